/*
 * Moves the older chips between the 2.4 and 5 GHz bands. SwitchBandLegacy writes the AGC bias, the
 * baseband registers and the band bits first, and the transmit pins after them. TxPinConfigOfBand
 * only computes a value from chip, band and path counts, without touching the hardware. The pin
 * value also depends on state shared with the energy-detect monitor, which may be holding the
 * amplifiers off during the switch.
 */
#include "driver/newgen/baseband_ctrl.h"
#include "driver/radio/channel_band_switch.h"

#include "driver/chip/asic_access.h"
#include "driver/chip/asic_init.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/radio/channel_legacy_rf.h"
#include "driver/radio/edcca_monitor.h"

namespace {

constexpr ULONG TX_BAND_CFG_BITS = TX_BAND_CFG_5G | TX_BAND_CFG_24G;
constexpr ULONG PIN_TX_PATH_2 = 0x0000000C;  // bits 2-3: second transmit path
constexpr ULONG PIN_RX_PATH_2 = 0x00000C00;  // bits 10-11: second receive path
constexpr ULONG PIN_C8F1_PATH_3 = 0x30000000;  // bits 28-29: the third path of C8F1
// Keep mask: the four named bits are cleared on each switch. Bit 4 is then set for both bands and
// bit 16 for 2.4 GHz only, while 12 and 24 stay 0.
constexpr ULONG C8F1_GPIO_BAND_KEEP = ~0x01011010u;  // bits 4, 12, 16, 24
constexpr ULONG C8F1_GPIO_BAND_24G = 0x00010000;
constexpr ULONG C8F1_GPIO_BAND_SET = 0x00000010;

bool C8f1DriverProgrammed(const QXMPAdapter* pAd) {
    return AsicChipOf(pAd) == CHIP_ID_C8F1 && pAd->Chip.Fw.C8F1FwMode != 1;
}

// At 2.4 GHz a firmware-switched C8F1 gets nothing here, as its parameter block carries R75, R77,
// R82 and R83; D4B8, D4BC and D6BC are left alone too. At 5 GHz R75 is written for every chip, the
// firmware-switched C8F1 included.
void BasebandForBand(QXMPAdapter* pAd, bool at24) {
    const USHORT chip = AsicChipOf(pAd);
    const USHORT nic1 = pAd->Chip.EepromSettings.NicConfig1Clean;
    if (at24) {
        const bool extLna = (nic1 & NIC_CFG1_EXT_LNA) != 0;
        if (C8f1DriverProgrammed(pAd)) {
            QXUSBWriteBBPRegister(pAd, 77, 0x98);
            QXUSBWriteBBPRegister(pAd, 82, 0x62);
            QXUSBWriteBBPRegister(pAd, 83, 0x8A);
            QXUSBWriteBBPRegister(pAd, 75, extLna ? 0x46 : 0x50);
        } else if (!AsicChipIsOneOf(pAd, {CHIP_ID_C8F1, CHIP_ID_D4B8, CHIP_ID_D4BC, CHIP_ID_D6BC})) {
            QXUSBWriteBBPRegister(pAd, 82, extLna ? 0x62 : 0x84);
            QXUSBWriteBBPRegister(pAd, 75, extLna ? 0x46 : 0x50);
        }
        return;
    }
    if (C8f1DriverProgrammed(pAd)) {
        QXUSBWriteBBPRegister(pAd, 77, 0x98);
        QXUSBWriteBBPRegister(pAd, 82, pAd->Radio.Cfg.ChipModeCfg == 1 ? 0x62 : 0x82);
        QXUSBWriteBBPRegister(pAd, 83, 0x9A);
    } else if (chip != CHIP_ID_C8F1) {
        QXUSBWriteBBPRegister(pAd, 82, chip == CHIP_ID_C8D3 ? 0x94 : chip == CHIP_ID_D6BC ? 0x92 : 0xF2);
    }
    QXUSBWriteBBPRegister(pAd, 75, (nic1 & NIC_CFG1_EXT_LNA_5G) ? 0x46 : 0x50);
}

}  // namespace

// Starts from the value with the paths on and clears those the board lacks. A C8F1 with one path
// each way at 2.4 GHz goes from 0x30050F02 to 0x00050302; another chip with the same paths reaches
// that value from 0x00050F0A. On C8F1 a transmit count other than 1 or 2 takes the three-path
// value.
ULONG TxPinConfigOfBand(const QXMPAdapter* pAd, bool at24) {
    const UCHAR tx = BoardTxPaths(pAd);
    const UCHAR rx = BoardRxPaths(pAd);
    if (AsicChipOf(pAd) == CHIP_ID_C8F1) {
        ULONG v = at24 ? (tx == 1 ? 0x30050F02 : tx == 2 ? 0x30050F0A : 0x32050F0A)
                       : (tx == 1 ? 0x30050F01 : tx == 2 ? 0x30050F05 : 0x31050F05);
        if (rx == 1) v &= ~(PIN_RX_PATH_2 | PIN_C8F1_PATH_3);
        else if (rx == 2) v &= ~PIN_C8F1_PATH_3;
        return v;
    }
    ULONG v = at24 ? 0x00050F0A : 0x00050F05;
    if (tx == 1) v &= ~PIN_TX_PATH_2;
    if (rx == 1) v &= ~PIN_RX_PATH_2;
    return v;
}

void SwitchBandLegacy(QXMPAdapter* pAd, UCHAR channel) {
    const bool at24 = channel <= LAST_2G_CHANNEL;
    const USHORT chip = AsicChipOf(pAd);
    // The gain is looked up for Radio.TunedChannel, not for the channel argument, so the result
    // depends on whether the new channel has been recorded yet. A gain of 10 gives a bias of 45.
    const UCHAR bias = static_cast<UCHAR>(55 - BandLnaGain(pAd, pAd->Radio.TunedChannel.Read()));

    if (!(chip == CHIP_ID_C8F1 && pAd->Chip.Fw.C8F1FwMode == 1)) BbSetRxAgcWeightingBias(pAd, bias, bias, bias);
    BasebandForBand(pAd, at24);
    AsicMacUpdate(pAd, MAC_REG_TX_BAND_CFG, ~TX_BAND_CFG_BITS, at24 ? TX_BAND_CFG_24G : TX_BAND_CFG_5G);

    ULONG pins = TxPinConfigOfBand(pAd, at24);
    // On C8D3 the pin write is bracketed by RF R8: 0x00 before it, 0x80 after it. Keep the three
    // writes in this order.
    if (chip == CHIP_ID_C8D3) QXUSBWriteRFReg(pAd, 8, 0x00);
    // While the energy-detect monitor holds transmission, the amplifiers stay off; the
    // monitor puts the saved value back when it releases them.
    if (pAd->TxPower.Cfg.EdccaEnable != 0 && AsicChipIsOneOf(pAd, {CHIP_ID_D4B8, CHIP_ID_D4BC, CHIP_ID_D6BC, CHIP_ID_C8F1}) &&
        pAd->TxPower.Cfg.EdccaPaStopped != 0) {
        // Saved before the amplifier bits are masked out, so the value restored later is complete
        // and belongs to the new band, not the one just left.
        pAd->Mlme.StaPeriodic.Edcca.SavedPaConfig = pins;
        pins &= ~TX_PIN_PA_BITS;
        if (chip == CHIP_ID_C8F1) pins &= ~TX_PIN_PA_BITS_C8F1;
    }
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_PIN_CFG, pins);
    if (chip == CHIP_ID_C8D3) QXUSBWriteRFReg(pAd, 8, 0x80);
    if (chip == CHIP_ID_C8F1)
        AsicMacUpdate(pAd, MAC_REG_GPIO_CTRL, C8F1_GPIO_BAND_KEEP, (at24 ? C8F1_GPIO_BAND_24G : 0) | C8F1_GPIO_BAND_SET);
}
