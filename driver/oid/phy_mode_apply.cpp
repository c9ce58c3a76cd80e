/*
 * Turns a requested wireless mode into station settings and radio state. The request is first
 * corrected against VHT support, the mode range, the cipher ban and the hardware, and the result
 * is stored in Sta.Cfg.PhyMode. The channel and rate list steps read that stored mode instead of
 * taking a parameter, so it has to be written before they run. HT setup follows for HT modes, and
 * the transmit rates and slot time come last. The HT element builder at the end stands apart: it
 * works only from the record it is given.
 */
#include "driver/oid/phy_mode_apply.h"

#include <cstring>
#include <initializer_list>

#include "driver/chip/eeprom_params.h"
#include "driver/include/adapter.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/phy_mode.h"
#include "driver/include/trace_flags.h"
#include "driver/oid/ht_vht_config.h"
#include "driver/oid/phy_mode_cipher.h"
#include "driver/oid/phy_mode_rate_lists.h"
#include "driver/radio/mac_setters.h"
#include "driver/rate/tx_rate_sets.h"
#include "driver/sta/scan/scan_channel_list.h"
#include "driver/usb/register_access.h"

namespace {

constexpr UCHAR PHYMODE_WITHOUT_VHT = PHYMODE_A_B_G_N;   // a VHT mode on an adapter without VHT
constexpr UCHAR PHYMODE_OUT_OF_RANGE = PHYMODE_B_G_N;    // a value above the table

// RF IC codes of 2.4 GHz-only radios: on every chip, and on the C5A1/C5A3/C6B8 family.
constexpr UCHAR RF_IC_24G_ONLY[] = {1, 3};
constexpr UCHAR RF_IC_24G_ONLY_C5_FAMILY[] = {5, 7, 8, 11};

// D6BC: RF registers 31 and 32 by mode.
constexpr UCHAR D6BC_RF_MODE_REG_A = 31;
constexpr UCHAR D6BC_RF_MODE_REG_B = 32;
constexpr UCHAR D6BC_RF_CCK_A = 0xF8;
constexpr UCHAR D6BC_RF_CCK_B = 0xC0;
constexpr UCHAR D6BC_RF_OFDM_A = 0x80;
constexpr UCHAR D6BC_RF_OFDM_B = 0x80;

constexpr UCHAR WCID_ADAPTER_ONLY = 0xFF;
constexpr ULONG HT_OP_BASIC_MCS_FROM_RECORD = 4;   // MCS 0-31 of the record's set

// The record keeps these capability and operation bits where the elements have them.
static_assert(HT_REC_CAP_SM_PS_MASK == HT_CAP_SM_PS_MASK && HT_REC_CAP_GREENFIELD == HT_CAP_GREENFIELD &&
              HT_REC_CAP_SGI_20 == HT_CAP_SGI_20 && HT_REC_CAP_SGI_40 == HT_CAP_SGI_40 &&
              HT_REC_CAP_TX_STBC == HT_CAP_TX_STBC && HT_REC_CAP_RX_STBC_MASK == HT_CAP_RX_STBC_MASK);
// QXMPUpdateHTIE copies these fields by mask without shifting them, so a layout that drifts apart
// must stop the build.
static_assert(HT_REC_AMPDU_FACTOR_MASK == AMPDU_FACTOR_MASK && HT_REC_AMPDU_DENSITY_MASK == AMPDU_DENSITY_MASK);
static_assert(HT_REC_OP_MODE_MASK == HT_OPERATION_MODE_MASK && HT_REC_OP_NON_GF_PRESENT == HT_OP_NON_GF_PRESENT);

template <size_t N>
bool OneOf(UCHAR value, const UCHAR (&set)[N]) {
    for (UCHAR v : set)
        if (v == value) return true;
    return false;
}

bool OneOf(UCHAR value, std::initializer_list<UCHAR> set) {
    for (UCHAR v : set)
        if (v == value) return true;
    return false;
}

bool ChipIsOneOf(const QXMPAdapter* pAd, std::initializer_list<USHORT> ids) {
    const USHORT chip = CHIP_ID_OF(pAd);
    for (USHORT id : ids)
        if (id == chip) return true;
    return false;
}

// What the radio can run: boards without HT, 2.4 GHz-only radios, and the E1A4.
UCHAR LimitModeByHardware(const QXMPAdapter* pAd, UCHAR m) {
    const ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    // Without HT, a C8D3 gets 11a/b/g whatever was asked. Other chips keep a pure 2.4 GHz legacy
    // mode and turn anything else into 11b/g, so a request for PHYMODE_A ends as PHYMODE_B_G.
    if (ee.RfIcType == RF_IC_NO_HT || ee.EfuseBoardId == EFUSE_BOARD_ID_NO_HT) {
        if (CHIP_ID_OF(pAd) == CHIP_ID_C8D3) return PHYMODE_A_B_G;
        return OneOf(m, {PHYMODE_B_G, PHYMODE_B, PHYMODE_G}) ? m : PHYMODE_B_G;
    }
    // The second RF list counts only together with its chip family: RF code 5 marks a 2.4 GHz-only
    // radio on a C5A1, but not on a chip outside that family.
    const bool only24G = OneOf(ee.RfIcType, RF_IC_24G_ONLY) || ChipIsOneOf(pAd, {CHIP_ID_D4B8, CHIP_ID_D4BC}) ||
                         (ChipIsOneOf(pAd, {CHIP_ID_C5A1, CHIP_ID_C5A3, CHIP_ID_C6B8}) &&
                          OneOf(ee.RfIcType, RF_IC_24G_ONLY_C5_FAMILY));
    if (only24G) return OneOf(m, {PHYMODE_A, PHYMODE_A_B_G, PHYMODE_A_B_G_N, PHYMODE_A_N}) ? PHYMODE_B_G_N : m;
    // HT and legacy requests are lowered separately here, so a mode that had no HT before this
    // step does not gain it.
    if (CHIP_ID_OF(pAd) == CHIP_ID_E1A4) {
        if (OneOf(m, {PHYMODE_A_B_G_N, PHYMODE_A_N, PHYMODE_A_G_N})) return PHYMODE_B_G_N;
        if (OneOf(m, {PHYMODE_A, PHYMODE_A_B_G})) return PHYMODE_B_G;
    }
    return m;
}

// The requested mode corrected against the configuration and the hardware, in this order.
UCHAR CorrectMode(const QXMPAdapter* pAd, UCHAR m) {
    // VHT is settled before the cipher ban because the ban's map returns mode 12 unchanged.
    // Without VHT, 12 becomes 5 here and the ban then makes it 3; in the opposite order 12 would
    // pass the map and end as 5, an HT mode under the ban.
    if (pAd->Chip.Vht.StaVhtEnabled != 1 && PhyModeIsVht(m)) m = PHYMODE_WITHOUT_VHT;
    // PHYMODE_UNNAMED_13 itself still passes. A larger value becomes 9, which the ban below can
    // lower further to 0.
    if (m > PHYMODE_UNNAMED_13) m = PHYMODE_OUT_OF_RANGE;
    if (HtBannedForCipher(pAd) && PhyModeIsHt(m)) m = PhyModeWithoutHtForCipher(m);
    return LimitModeByHardware(pAd, m);
}

// The channel list of the mode; a current channel outside it becomes the list's first.
void ApplyChannelList(QXMPAdapter* pAd) {
    StaSettings& cfg = pAd->Sta.Cfg;
    BuildChannelList(pAd);
    // The reversal has to come before FirstChannel, so that a replacement channel is taken from
    // the list in its final order.
    if (IS_E1F6_CLASS_CHIP(pAd) && pAd->Usb.Device.UsbVersionClass == USB_VERSION_CLASS_3)
        ReverseChannelList(pAd);
    if (ChannelIsInList(pAd, cfg.Channel.Read())) return;
    const UCHAR first = FirstChannel(pAd);
    if (first == 0) {
        // No channel at all (say a 5 GHz mode with 2.4 GHz band selection): keep the channel
        // the radio has rather than channel 0.
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "mode %u has no channels: channel %u kept", cfg.PhyMode, cfg.Channel.Read());
        return;
    }
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "channel %u not in the list of mode %u: channel %u", cfg.Channel.Read(),
             cfg.PhyMode, first);
    // Both channel numbers move together; otherwise the centre would still belong to the channel
    // just left.
    cfg.Channel.Write(first);
    cfg.CentralChannel = first;
}

}  // namespace

void PhyModeFillRateLists(QXMPAdapter* pAd) {
    StaSettings& cfg = pAd->Sta.Cfg;
    // The copies below write only the used length, so old entries must go first: changing from
    // 11b/g to 11b fills 4 supported rates where 8 stood.
    std::memset(cfg.SupRate, 0, sizeof(cfg.SupRate));
    std::memset(cfg.ExtRate, 0, sizeof(cfg.ExtRate));
    std::memset(pAd->Rate.DesiredRates, 0, sizeof(pAd->Rate.DesiredRates));
    cfg.SupRateLen = 0;
    cfg.ExtRateLen = 0;
    const LegacyRateLists* lists = LegacyRateListsOfMode(cfg.PhyMode);
    // A mode without lists leaves here with all three lists empty and the transmit mode untouched.
    if (lists == nullptr) return;
    static_assert(sizeof(lists->SupRate) <= sizeof(cfg.SupRate) && sizeof(lists->ExtRate) <= sizeof(cfg.ExtRate) &&
                  sizeof(lists->DesiredRates) <= sizeof(pAd->Rate.DesiredRates));
    std::memcpy(cfg.SupRate, lists->SupRate, lists->SupRateLen);
    cfg.SupRateLen = lists->SupRateLen;
    std::memcpy(cfg.ExtRate, lists->ExtRate, lists->ExtRateLen);
    cfg.ExtRateLen = lists->ExtRateLen;
    // The desired rates carry no length, so the whole array is copied and its zero entries mark
    // the unused places.
    std::memcpy(pAd->Rate.DesiredRates, lists->DesiredRates, sizeof(lists->DesiredRates));
    if (lists->SetsTxMode) WRITE_PHY_CFG_MODE(pAd, &pAd->Rate.Cfg.HtTxPhy, lists->TxMode);
}

HtPhyModeParams PhyModeHtParams(const QXMPAdapter* pAd, UCHAR mode) {
    const ULONG word = pAd->Rate.Cfg.HtTransmitSetting.Read();
    HtPhyModeParams params{};
    params.PhyMode = mode;
    params.TxPaths = static_cast<UCHAR>(AntennaTxPaths(pAd->Chip.EepromSettings.AntennaWord));
    params.HtFormat = static_cast<UCHAR>((word & TX_SETTING_HT_FORMAT_MASK) >> TX_SETTING_HT_FORMAT_SHIFT);
    params.ExtChannel = static_cast<UCHAR>((word & TX_SETTING_EXT_CHANNEL_MASK) >> TX_SETTING_EXT_CHANNEL_SHIFT);
    params.Mcs = static_cast<UCHAR>((word & TX_SETTING_MCS_MASK) >> TX_SETTING_MCS_SHIFT);
    params.Bandwidth = static_cast<UCHAR>((word & TX_SETTING_BW_MASK) >> TX_SETTING_BW_SHIFT);
    params.Stbc = (word & TX_SETTING_STBC) ? 1 : 0;
    params.ShortGi = (word & TX_SETTING_SHORT_GI) ? 1 : 0;
    return params;
}

void QXMPSetPhyMode(QXMPAdapter* pAd, UCHAR wirelessMode, UCHAR force) {
    QX_ASSERT_MAY_BLOCK("QXMPSetPhyMode");
    StaSettings& cfg = pAd->Sta.Cfg;
    const UCHAR m = CorrectMode(pAd, wirelessMode);
    // The corrected mode is compared, not the requested one: a request that is corrected to the
    // mode already in effect changes nothing unless forced.
    if (m == cfg.PhyMode && force == 0) return;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "wireless mode %u (asked %u, force %u): %s", m, wirelessMode, force,
             PhyModeName(m));

    cfg.PhyMode = m;
    // SetHtVht only ever sets these two; leaving an HT or VHT mode clears them here.
    pAd->Mlme.Cfg.CfgHt.Enabled = PhyModeIsHt(m) ? 1 : 0;
    pAd->Mlme.Cfg.VhtEnabled = PhyModeIsVht(m) && pAd->Chip.Vht.StaVhtEnabled == 1 ? 1 : 0;

    ApplyChannelList(pAd);
    PhyModeFillRateLists(pAd);

    HtPhyModeParams params = PhyModeHtParams(pAd, m);
    if (PhyModeIsHt(m)) SetHtVht(pAd, &params);

    // The rates are derived only now, when the legacy lists and, for an HT mode, the HT
    // configuration are in place.
    MlmeUpdateTxRates(pAd, 0);
    MlmeUpdateHtVhtTxRates(pAd, WCID_ADAPTER_ONLY);
    AsicSetSlotTime(pAd, TRUE);

    if (CHIP_ID_OF(pAd) == CHIP_ID_D6BC) {
        // Only pure 11b takes the CCK pair; mixed modes such as 11b/g use the OFDM values.
        const bool cck = m == PHYMODE_B;
        QXUSBWriteRFReg(pAd, D6BC_RF_MODE_REG_A, cck ? D6BC_RF_CCK_A : D6BC_RF_OFDM_A);
        QXUSBWriteRFReg(pAd, D6BC_RF_MODE_REG_B, cck ? D6BC_RF_CCK_B : D6BC_RF_OFDM_B);
    }
}

void QXMPUpdateHTIE(const HtCapRecord* record, HtCapabilityIe* htCapability, UCHAR htOperation[HT_OPERATION_IE_LEN]) {
    // Both bodies are cleared first because the code below sets only some fields and ORs nothing
    // into old contents.
    NdisZeroMemory(htCapability, sizeof(*htCapability));
    NdisZeroMemory(htOperation, HT_OPERATION_IE_LEN);

    // Capability information: the record keeps its 40 MHz bit in bit 0; the rest sits where
    // the element has it.
    const USHORT bits = record->CapBits;
    USHORT info = 0;
    if (bits & HT_REC_CAP_WIDTH_40) info |= HT_CAP_CHANNEL_WIDTH_40;
    info |= bits & (HT_REC_CAP_SM_PS_MASK | HT_REC_CAP_GREENFIELD | HT_REC_CAP_SGI_20 | HT_REC_CAP_SGI_40 |
                    HT_REC_CAP_TX_STBC | HT_REC_CAP_RX_STBC_MASK);
    htCapability->HtCapInfo = info;
    htCapability->AmpduParams =
        static_cast<UCHAR>(record->AmpduChannel & (HT_REC_AMPDU_FACTOR_MASK | HT_REC_AMPDU_DENSITY_MASK));

    // AmpduChannel holds A-MPDU parameters and channel information in one field. The extension
    // channel is shifted down to bit 0 for the operation element, while the A-MPDU bits above were
    // copied in place.
    UCHAR opInfo = static_cast<UCHAR>((record->AmpduChannel & HT_REC_EXT_CHANNEL_MASK) >> HT_REC_EXT_CHANNEL_SHIFT);
    if (record->AmpduChannel & HT_REC_RECOMMENDED_WIDTH) opInfo |= HT_OP_STA_CHANNEL_WIDTH_ANY;
    htOperation[HT_OP_INFO_BYTE] = opInfo;
    htOperation[HT_OPERATION_MODE_BYTE] =
        static_cast<UCHAR>(record->OpBits & (HT_REC_OP_MODE_MASK | HT_REC_OP_NON_GF_PRESENT));
    // Four bytes cover 32 MCS indexes; the rest of the 16-byte basic set stays 0 from the clearing
    // above.
    std::memcpy(&htOperation[HT_OP_BASIC_MCS_SET], record->McsSet, HT_OP_BASIC_MCS_FROM_RECORD);
}
