// Link-up tuning of the radio for the new link: the older chips' transmit-ALC reference, the
// C8F1 three-path and D6BC RF settings, the E1F6-class transmit power and its reference, and
// the link calibrations of E1B3, E1D9 and E1A4.
#include "driver/newgen/calibration_sets_jx4x.h"
#include "driver/sta/link/link_tuning.h"

#include "driver/chip/asic_access.h"
#include "driver/chip/asic_init.h"
#include "driver/include/adapter.h"
#include "driver/include/ht_elements.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/peer/mac_table.h"
#include "driver/newgen/calibration_jx4x.h"
#include "driver/txpower/e1f6_link_power.h"
#include "driver/txpower/e1f6_power_boundary.h"

namespace {

// The reference power a channel-list byte may give, per band; anything outside becomes 0.
struct AlcRange {
    // The bounds are inclusive. A High5G below Low makes the range empty, as in ALC_RANGE_OTHER:
    // nothing is both at least -30 and at most -31, so each 5 GHz power becomes 0.
    CHAR Low, High24G, High5G;   // High5G < Low: no reference at 5 GHz
};
constexpr AlcRange ALC_RANGE_D4 = {-30, 69, 73};      // D4B8, D4BC, D6BC: chains 0 and 1
constexpr AlcRange ALC_RANGE_OTHER = {-30, 45, -31};  // the other older chips: chain 0 only

// C8F1 with three transmit paths on an MCS 16-23 infrastructure link.
constexpr UCHAR C8F1_TX_PATHS = 3;
constexpr UCHAR C8F1_TX_ALC_STEP = 0x1F;
constexpr ULONG C8F1_TX_PIN_24G = 0x32050F0A;
constexpr ULONG C8F1_TX_PIN_5G = 0x31050F05;

// D6BC RF register 0x37 by the number of supported rates of the BSS.
constexpr UCHAR D6BC_RF_LINK_REG = 0x37;
constexpr UCHAR D6BC_RF_FEW_RATES = 0x47;
constexpr UCHAR D6BC_RF_MANY_RATES = 0x43;
constexpr UCHAR D6BC_FEW_RATES_MAX = 4;

// E1F6 class.
constexpr ULONG E1F6_TX_PWR_80M_VALUE = 0x7070;
constexpr ULONG E1F6_TX_SW_CFG0_BW20 = 0x101001;
constexpr ULONG E1F6_TX_SW_CFG0_WIDE = 0x0B0B01;
constexpr ULONG E1F6_TX_PWR_24G_VALUE = 0xB9FF9FF9;
constexpr UCHAR BW_80 = 2;

bool InfraLink(const QXMPAdapter* pAd) { return (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0; }

bool IsChip(const QXMPAdapter* pAd, USHORT chip) {
    return CHIP_GROUP_OF(pAd) == CHIP_GROUP_LEGACY && CHIP_ID_OF(pAd) == chip;
}

// Out of range means 0, not the nearest bound: with ALC_RANGE_D4 on 5 GHz, 73 is kept while 74 and
// -31 both give 0.
CHAR WithinRange(CHAR power, bool band24G, const AlcRange& range) {
    const CHAR high = band24G ? range.High24G : range.High5G;
    return power >= range.Low && power <= high ? power : 0;
}

// Returns null for a channel the EEPROM list does not hold; LinkTuneTxAlcReference then keeps the
// reference values it had.
const ChannelPowerEntry* ChannelEntry(const QXMPAdapter* pAd, UCHAR channel) {
    for (const ChannelPowerEntry& entry : pAd->Chip.EepromSettings.ChannelList)
        if (entry.Channel == channel) return &entry;
    return nullptr;
}

}  // namespace

void LinkTuneTxAlcReference(QXMPAdapter* pAd) {
    if (IS_E1XX_CHIP(pAd)) return;
    const bool d4Family = AsicIsD4Family(pAd);
    // D4BC and D6BC can have internal ALC switched on by the EEPROM word alone. Other chips that
    // get this far need InternalTxAlcEnable set to 1.
    const bool internalAlc = AsicChipIsOneOf(pAd, {CHIP_ID_D4BC, CHIP_ID_D6BC}) &&
                             (pAd->Chip.EepromSettings.NicConfig1Clean & NIC_CFG1_INTERNAL_ALC) != 0;
    if (pAd->TxPower.Cfg.InternalTxAlcEnable != 1 && !internalAlc) return;
    const UCHAR channel = pAd->Sta.Cfg.Channel.Read();
    const ChannelPowerEntry* entry = ChannelEntry(pAd, channel);
    if (entry == nullptr) return;
    const bool band24G = channel <= LAST_2G_CHANNEL;
    LinkTuningState& t = pAd->Sta.Tuning;
    // The D4 family takes a reference for both chains and starts their compensation again from 0.
    // For the other chips only element 0 of the reference changes, and the compensation is left
    // alone.
    if (d4Family) {
        t.TxAlcCompensation[0] = 0;
        t.TxAlcCompensation[1] = 0;
        t.TxAlcRefPower[0] = WithinRange(entry->Power, band24G, ALC_RANGE_D4);
        t.TxAlcRefPower[1] = WithinRange(entry->Power2, band24G, ALC_RANGE_D4);
    } else {
        t.TxAlcRefPower[0] = WithinRange(entry->Power, band24G, ALC_RANGE_OTHER);
    }
}

void LinkTuneC8f1ThreePath(QXMPAdapter* pAd) {
    // All four conditions must hold. The MCS 16-23 byte comes from the current link's HT record,
    // so that record has to be filled in before this runs; a zero byte means that no three-stream
    // rate is in use.
    if (!IsChip(pAd, CHIP_ID_C8F1) || AntennaTxPaths(pAd->Chip.EepromSettings.AntennaWord) != C8F1_TX_PATHS ||
        pAd->Sta.CurrentLinkParams.Ht.McsSet[MCS_SET_BYTE_16_23] == 0 || !InfraLink(pAd))
        return;
    pAd->Sta.Tuning.TxAlcStep = C8F1_TX_ALC_STEP;
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_PIN_CFG,
                          pAd->Sta.Cfg.Channel.Read() <= LAST_2G_CHANNEL ? C8F1_TX_PIN_24G : C8F1_TX_PIN_5G);
}

void LinkTuneD6bcRf(QXMPAdapter* pAd) {
    if (!IsChip(pAd, CHIP_ID_D6BC)) return;
    // Only the supported-rates list is counted, not the extended one. A BSS listing just 1, 2, 5.5
    // and 11 Mb/s has 4 and gets 0x47; one listing 8 gets 0x43, even if it has no extended rates.
    const bool fewRates = pAd->Sta.CurrentLinkParams.SupRateLen <= D6BC_FEW_RATES_MAX;
    QXUSBWriteRFReg(pAd, D6BC_RF_LINK_REG, fewRates ? D6BC_RF_FEW_RATES : D6BC_RF_MANY_RATES);
}

void LinkTuneE1f6Power(QXMPAdapter* pAd) {
    if (!IS_E1F6_CLASS_CHIP(pAd)) return;
    // The calibration block may be absent, and the power steps below run without it as well. Only
    // its LinkPower part is cleared, so its other contents carry over to the new link.
    if (pAd->Lifecycle.E1F6Cal != nullptr) NdisZeroMemory(pAd->Lifecycle.E1F6Cal->LinkPower, sizeof(E1F6CalBlock::LinkPower));
    const UCHAR centre = pAd->Sta.Cfg.CentralChannel;
    const UCHAR bandwidth = pAd->Chip.Asic.Link.Bandwidth;
    AsicAdjustTxPwrGainE1F6(pAd, centre, bandwidth);
    SelectPerRateTxPowerCtrlOverMacTableE1F6(pAd, TRUE);
    // The access point's rate table is passed on only while rates switch automatically; with a
    // fixed rate the power adjustment gets null in its place.
    const UCHAR* table = pAd->Rate.Cfg.AutoRateSwitch == 1
                             ? pAd->Ap.MacTab.Content[STATION_AP_WCID].RateSwitchTable
                             : nullptr;
    AsicAdjustTxPowerE1F6(pAd, centre, table);
    const bool band24G = pAd->Sta.Cfg.Channel.Read() <= LAST_2G_CHANNEL;
    if (!band24G && bandwidth >= BW_80) {
        ULONG value = 0;
        // Writes only when the register differs, and not at all after a failed read, since value
        // would then prove nothing about the chip.
        if (NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_E1F6_TX_PWR_80M, &value)) && value != E1F6_TX_PWR_80M_VALUE)
            QXUSBWriteMACRegister(pAd, MAC_REG_E1F6_TX_PWR_80M, E1F6_TX_PWR_80M_VALUE);
    }
    // Unlike its neighbours, this write does not depend on the band: bandwidth 0 takes the BW20
    // word, anything wider the other one.
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_SW_CFG0, bandwidth == 0 ? E1F6_TX_SW_CFG0_BW20 : E1F6_TX_SW_CFG0_WIDE);
    if (band24G) QXUSBWriteMACRegister(pAd, MAC_REG_E1F6_TX_PWR_24G, E1F6_TX_PWR_24G_VALUE);
}

void LinkTuneCalibrations(QXMPAdapter* pAd) {
    const ULONG auth = pAd->Security.Cfg.AuthMode;
    if (auth != AUTH_MODE_OPEN && auth != AUTH_MODE_SHARED) return;   // WPA: the key installer runs them
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    // The two groups differ in scope: JX4X calibrates on infrastructure links only, while E1A4
    // below does so on an ad hoc link too.
    if (group == CHIP_GROUP_JX4X && InfraLink(pAd)) LinkUpFullCalibration(pAd, 0);
    if (group == CHIP_GROUP_E1A4) {
        DPDCalibrationE1A4(pAd, static_cast<ULONG>(pAd->TxPower.TempDeltaE1A4));
        PerformRxDCOCCalibrationJx4x(pAd, 0);
    }
}
