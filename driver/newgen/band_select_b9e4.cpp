// Band, power-amplifier, static RF and IQ-compensation steps of the E1B3/E1D9 channel switch.
#include "driver/newgen/switch_channel_b9e4.h"

#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/newgen/jx4x_rf_regs.h"
#include "driver/radio/edcca_monitor.h"
#include "driver/usb/register_access.h"

namespace {

// Band select values of RF banks 5 and 6 R0, MAC 0x132C and the transmit pin word.
struct BandSelect {
    UCHAR Bank5R0;
    UCHAR Bank6R0;
    ULONG TxBandSet;       // MAC 0x132C bit set ...
    ULONG TxBandClear;     // ... and the bit cleared
    ULONG TxPinCfg;        // MAC 0x1328
};
// The two rows mirror each other: the R0 values of banks 5 and 6 change places, and so do the set
// and clear masks. Selecting one band therefore undoes the selection of the other.
constexpr BandSelect BAND_SELECT_2G = {0x45, 0x44, TX_BAND_CFG_24G, TX_BAND_CFG_5G, 0x00150202};
constexpr BandSelect BAND_SELECT_5G = {0x44, 0x45, TX_BAND_CFG_5G, TX_BAND_CFG_24G, 0x00150101};

// MAC 0x518 bits 2-3 by PaConfig: {2.4 GHz, 5 GHz}.
constexpr ULONG PA_SELECT_MASK = 0xC;
// The row is PaConfig and the column is 0 for 2.4 GHz, 1 for 5 GHz. Entries must stay inside
// PA_SELECT_MASK, because they are ORed in without further masking.
constexpr ULONG PA_SELECT_BY_CONFIG[4][2] = {{0x8, 0x4}, {0x0, 0x4}, {0x8, 0x0}, {0x0, 0x0}};
constexpr ULONG TX_ALC_BAND_MASK = 0x00300000;  // MAC 0x13B4 bits 20-21
constexpr ULONG TX_ALC_BAND_2G = 0x00200000;

constexpr UCHAR RF_STATIC_CFG = 0x0C;
constexpr ULONG IQ_COMP_CTRL_BIT = 1u << 7;
constexpr ULONG IQ_COMP_SEL_MASK = 0xF;

bool IsJx4x(QXMPAdapter* pAd) { return CHIP_GROUP_OF(pAd) == CHIP_GROUP_JX4X; }

void ClearMacBits(QXMPAdapter* pAd, USHORT reg, ULONG bits) {
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, reg, &value);
    QXUSBWriteMACRegister(pAd, reg, value & ~bits);
}

}  // namespace

void SelectBandB9E4(QXMPAdapter* pAd, UCHAR channel) {
    if (!IsJx4x(pAd)) return;
    const BandSelect& band = channel <= LAST_2G_CHANNEL ? BAND_SELECT_2G : BAND_SELECT_5G;
    WriteRfRegExt(pAd, RF_BANK_5, RF_R0_BAND_SELECT, band.Bank5R0);
    WriteRfRegExt(pAd, RF_BANK_6, RF_R0_BAND_SELECT, band.Bank6R0);
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_TX_BAND_CFG, &value);
    // Both band bits change in one write, so the register does not pass through a state with both
    // set or both clear. Its other bits keep the value just read.
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_BAND_CFG, (value | band.TxBandSet) & ~band.TxBandClear);
    ULONG pins = band.TxPinCfg;
    // While energy detection holds the power amplifier off, a band change must not switch it on
    // again. The full word of the new band is saved before the PA bits are removed, so the later
    // release restores this band's pins and not those of the band just left.
    if (pAd->TxPower.Cfg.EdccaEnable != 0 && pAd->TxPower.Cfg.EdccaPaStopped != 0) {
        // The energy-detect monitor writes the saved word back when it releases transmission.
        pAd->Mlme.StaPeriodic.Edcca.SavedPaConfig = pins;
        pins &= ~TX_PIN_PA_BITS;
    }
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_PIN_CFG, pins);
}

void SelectPAB9E4(QXMPAdapter* pAd, UCHAR channel) {
    if (!IsJx4x(pAd)) return;
    const ULONG band = channel <= LAST_2G_CHANNEL ? 0 : 1;
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_PA_SELECT_JX4X, &value);
    // The & 3 keeps the index inside the four rows. With PaConfig 2, a register value of 0xF
    // becomes 0xB on a 2.4 GHz channel (0x3 | 0x8) and 0x3 on a 5 GHz channel.
    value = (value & ~PA_SELECT_MASK) | PA_SELECT_BY_CONFIG[pAd->Chip.EepromSettings.E1xxPaConfig & 3][band];
    QXUSBWriteMACRegister(pAd, MAC_REG_PA_SELECT_JX4X, value);

    ULONG alc = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_TX_ALC_CFG, &alc);
    // For 5 GHz both bits of the field stay 0. Unlike the PA select above, this register is
    // written only when its value changes.
    const ULONG wanted = (alc & ~TX_ALC_BAND_MASK) | (band == 0 ? TX_ALC_BAND_2G : 0);
    if (wanted != alc) QXUSBWriteMACRegister(pAd, MAC_REG_TX_ALC_CFG, wanted);
}

// The channel argument is ignored: both RF banks get the same value on either band.
void RfStaticCfgCtrlB9E4(QXMPAdapter* pAd, UCHAR) {
    if (!IsJx4x(pAd)) return;
    WriteRfRegExt(pAd, RF_BANK_5, RF_R2_STATIC_CFG, RF_STATIC_CFG);
    WriteRfRegExt(pAd, RF_BANK_6, RF_R2_STATIC_CFG, RF_STATIC_CFG);
}

void PerformIQCompensationB9E4(QXMPAdapter* pAd, UCHAR) {
    if (!IsJx4x(pAd)) return;
    ClearMacBits(pAd, BB_REG_IQ_COMP_CTRL, IQ_COMP_CTRL_BIT);
    ClearMacBits(pAd, BB_REG_IQ_COMP_SEL, IQ_COMP_SEL_MASK);
}
