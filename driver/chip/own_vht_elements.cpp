/*
 * Builds the VHT capability and operation bodies that the adapter advertises as a station and as a
 * soft access point, and answers two lookups on channel blocks and MCS maps. InitVhtCapIE and
 * InitVhtOpIE first zero both bodies in Mlme.Cfg, then let VhtGroupOf sort the chip into one of
 * two VHT groups or none. The E1F6 group derives its streams and rates from the antenna word,
 * while the Jx4x group gets fixed one-stream values. The antenna word and the beamforming setting
 * are read at the time of the call, so a later change shows only after the functions run again.
 */
#include "driver/chip/own_vht_elements.h"

#include <algorithm>

#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/vht_elements.h"

namespace {

constexpr UCHAR BW40 = static_cast<UCHAR>(PHY_BW_40);
constexpr UCHAR BW80 = static_cast<UCHAR>(PHY_BW_80);

// Highest supported data rates advertised, in Mb/s.
constexpr USHORT RATE_292 = 292;
constexpr USHORT RATE_390 = 390;
constexpr USHORT RATE_433 = 433;
constexpr USHORT RATE_585 = 585;
constexpr USHORT RATE_866 = 866;

// Transmit-beamforming configuration values that limit the station to one role.
constexpr ULONG TXBF_BEAMFORMEE_ONLY = 2;
constexpr ULONG TXBF_BEAMFORMER_ONLY = 3;

constexpr ULONG VHT_CAP_RX_STBC_1 = 1u << VHT_CAP_RX_STBC_SHIFT;
// In the standard this field and the sounding dimensions below hold the count minus one, so the
// value 1 stands for two.
constexpr ULONG VHT_CAP_BFEE_STS_1 = 1u << VHT_CAP_BFEE_STS_SHIFT;
constexpr ULONG VHT_CAP_SOUNDING_DIMS_1 = 1u << VHT_CAP_SOUNDING_DIMS_SHIFT;
// By the standard the limit is 2^(13 + exponent) - 1 octets, so exponent 7 allows A-MPDUs of up to
// 1048575 octets.
constexpr ULONG VHT_CAP_MAX_AMPDU_EXP_7 = 7u << VHT_CAP_MAX_AMPDU_EXP_SHIFT;
constexpr ULONG VHT_CAP_ANTENNA_PATTERNS = VHT_CAP_RX_ANTENNA_PATTERN | VHT_CAP_TX_ANTENNA_PATTERN;

// What both groups advertise on both sides: short GI at 80 MHz, one RX STBC stream, A-MPDU
// exponent 7, fixed antenna patterns.
constexpr ULONG VHT_CAP_COMMON = VHT_CAP_SGI_80 | VHT_CAP_RX_STBC_1 | VHT_CAP_MAX_AMPDU_EXP_7 | VHT_CAP_ANTENNA_PATTERNS;

enum VhtGroup { VHT_GROUP_NONE, VHT_GROUP_E1F6, VHT_GROUP_JX4X };

// The default arm also takes in the legacy and E1A4 groups, so a new chip group stays without VHT
// until it gets a case here.
VhtGroup VhtGroupOf(const QXMPAdapter* pAd) {
    switch (CHIP_GROUP_OF(pAd)) {
    case CHIP_GROUP_E1F6: return VHT_GROUP_E1F6;
    case CHIP_GROUP_JX4X: return VHT_GROUP_JX4X;
    default: return VHT_GROUP_NONE;
    }
}

// The antenna word holds numbers of paths, not a bit per path, which is why callers compare the
// result with 2.
ULONG RxPaths(const QXMPAdapter* pAd) { return pAd->Chip.EepromSettings.AntennaWord & ANTENNA_RX_PATH_MASK; }
ULONG TxPaths(const QXMPAdapter* pAd) {
    return (pAd->Chip.EepromSettings.AntennaWord & ANTENNA_TX_PATH_MASK) >> ANTENNA_TX_PATH_SHIFT;
}

// MCS 0-9 for one stream, for two when `twoStreams`, nothing beyond.
USHORT McsMap(bool twoStreams) {
    // Starting from "none" matters because a zero field means MCS 0-7, not unsupported. In the
    // standard's coding, two bits per stream count with 2 for MCS 0-9 and 3 for unsupported, one
    // stream gives 0xFFFE and two give 0xFFFA.
    USHORT map = VhtMcsMapWithField(VHT_MCS_MAP_NONE, 1, VHT_MCS_0_9);
    return twoStreams ? VhtMcsMapWithField(map, 2, VHT_MCS_0_9) : map;
}

// Replaces only the rate bits, so whatever shares the 16-bit field with them survives.
USHORT WithRate(USHORT field, USHORT rate) {
    return static_cast<USHORT>((field & ~VHT_HIGHEST_RATE_MASK) | (rate & VHT_HIGHEST_RATE_MASK));
}

// The station's beamforming roles by the beamforming configuration.
ULONG StationBeamforming(ULONG config) {
    // Any value other than 0, 2 and 3 turns on both roles; 1, for example, yields beamformer and
    // beamformee.
    if (config == 0) return 0;
    const ULONG sts = VHT_CAP_BFEE_STS_1 | VHT_CAP_SOUNDING_DIMS_1;
    if (config == TXBF_BEAMFORMEE_ONLY) return sts | VHT_CAP_SU_BEAMFORMEE;
    if (config == TXBF_BEAMFORMER_ONLY) return sts | VHT_CAP_SU_BEAMFORMER;
    return sts | VHT_CAP_SU_BEAMFORMER | VHT_CAP_SU_BEAMFORMEE;
}

void FillE1F6(QXMPAdapter* pAd) {
    MlmeSettings& cfg = pAd->Mlme.Cfg;
    const bool twoRx = RxPaths(pAd) >= 2;
    const bool twoTx = TxPaths(pAd) >= 2;

    // Both LDPC flags are set first and then taken away by capability, so a second run ends with
    // the same result whatever the flags were before. The receive flag must be final before
    // VhtCapInfo is built from it below.
    cfg.CfgVhtPhy |= CFG_VHT_PHY_LDPC_TX | CFG_VHT_PHY_LDPC_RX;
    if (cfg.ChipCapability & CHIP_CAP_NO_LDPC_TX) cfg.CfgVhtPhy &= ~CFG_VHT_PHY_LDPC_TX;
    if (cfg.ChipCapability & CHIP_CAP_NO_LDPC_RX) cfg.CfgVhtPhy &= ~CFG_VHT_PHY_LDPC_RX;

    VhtCapabilityIe& sta = cfg.OwnVhtCapability;
    sta.VhtCapInfo = VHT_CAP_COMMON | VHT_CAP_TX_STBC | StationBeamforming(pAd->Radio.Cfg.TxBf.ETxBfEn.Read()) |
                     ((cfg.CfgVhtPhy & CFG_VHT_PHY_LDPC_RX) ? VHT_CAP_RX_LDPC : 0);
    sta.RxMcsMap = McsMap(twoRx);
    sta.RxHighestRate = WithRate(sta.RxHighestRate, twoRx ? RATE_866 : RATE_292);
    sta.TxMcsMap = McsMap(twoTx);
    // The station's transmit highest rate follows the receive paths.
    sta.TxHighestRate = WithRate(sta.TxHighestRate, twoRx ? RATE_866 : RATE_433);

    VhtCapabilityIe& ap = cfg.ApVhtCapability;
    // The access point's word is fixed: neither the beamforming configuration nor the LDPC flags
    // change it.
    ap.VhtCapInfo = VHT_CAP_COMMON | VHT_CAP_TX_STBC;
    ap.RxMcsMap = McsMap(twoRx);
    ap.RxHighestRate = WithRate(ap.RxHighestRate, twoRx ? RATE_585 : RATE_292);
    ap.TxMcsMap = McsMap(twoTx);
    ap.TxHighestRate = WithRate(ap.TxHighestRate, twoTx ? RATE_866 : RATE_433);
}

// Serves both roles with identical contents. The antenna word is not consulted, and the only
// variable part is the beamformee bit, set for any non-zero beamforming configuration.
void FillJx4x(QXMPAdapter* pAd, VhtCapabilityIe* cap) {
    cap->VhtCapInfo = VHT_CAP_COMMON | VHT_CAP_MAX_MPDU_11454 |
                      (pAd->Radio.Cfg.TxBf.ETxBfEn.Read() != 0 ? VHT_CAP_SU_BEAMFORMEE : 0);
    cap->RxMcsMap = McsMap(false);
    cap->RxHighestRate = WithRate(cap->RxHighestRate, RATE_390);
    cap->TxMcsMap = McsMap(false);
    cap->TxHighestRate = WithRate(cap->TxHighestRate, RATE_390);
}

}  // namespace

// The 5 GHz channel plan: 40 MHz blocks 36+40 .. 173+177 and 80 MHz blocks 36-48 .. 165-177.
const VhtCentreChannelRow VhtCentreChannelTable[VHT_CENTRE_CHANNEL_ROWS] = {
    {36, 38, BW40},   {40, 38, BW40},   {44, 46, BW40},   {48, 46, BW40},   {52, 54, BW40},   {56, 54, BW40},
    {60, 62, BW40},   {64, 62, BW40},   {100, 102, BW40}, {104, 102, BW40}, {108, 110, BW40}, {112, 110, BW40},
    {116, 118, BW40}, {120, 118, BW40}, {124, 126, BW40}, {128, 126, BW40}, {132, 134, BW40}, {136, 134, BW40},
    {140, 142, BW40}, {144, 142, BW40}, {149, 151, BW40}, {153, 151, BW40}, {157, 159, BW40}, {161, 159, BW40},
    {165, 167, BW40}, {169, 167, BW40}, {173, 175, BW40}, {177, 175, BW40},
    {36, 42, BW80},   {40, 42, BW80},   {44, 42, BW80},   {48, 42, BW80},   {52, 58, BW80},   {56, 58, BW80},
    {60, 58, BW80},   {64, 58, BW80},   {100, 106, BW80}, {104, 106, BW80}, {108, 106, BW80}, {112, 106, BW80},
    {116, 122, BW80}, {120, 122, BW80}, {124, 122, BW80}, {128, 122, BW80}, {132, 138, BW80}, {136, 138, BW80},
    {140, 138, BW80}, {144, 138, BW80}, {149, 155, BW80}, {153, 155, BW80}, {157, 155, BW80}, {161, 155, BW80},
    {165, 171, BW80}, {169, 171, BW80}, {173, 171, BW80}, {177, 171, BW80},
};

void InitVhtMimoCtrlField(QXMPAdapter*) {}

void InitVhtCapIE(QXMPAdapter* pAd) {
    MlmeSettings& cfg = pAd->Mlme.Cfg;
    // Clearing comes before the fill because WithRate carries over the old upper bits of the rate
    // fields, and because a chip without a VHT group must end with zeros.
    cfg.OwnVhtCapability = {};
    cfg.ApVhtCapability = {};
    switch (VhtGroupOf(pAd)) {
    case VHT_GROUP_E1F6: FillE1F6(pAd); break;
    case VHT_GROUP_JX4X:
        FillJx4x(pAd, &cfg.OwnVhtCapability);
        FillJx4x(pAd, &cfg.ApVhtCapability);
        break;
    case VHT_GROUP_NONE: break;
    }
}

void InitVhtOpIE(QXMPAdapter* pAd) {
    MlmeSettings& cfg = pAd->Mlme.Cfg;
    cfg.OwnVhtOperation = {};
    cfg.ApVhtOperation = {};
    const VhtGroup group = VhtGroupOf(pAd);
    if (group == VHT_GROUP_NONE) return;
    VhtOperationIe op = {};
    op.ChannelWidth = VHT_OP_WIDTH_80;
    // The basic set asks for two streams only where the adapter itself can receive two; Jx4x is
    // held to one.
    op.BasicMcsMap = McsMap(group == VHT_GROUP_E1F6 && RxPaths(pAd) >= 2);
    cfg.OwnVhtOperation = op;
    cfg.ApVhtOperation = op;
}

void InitVhtExtBssLoadIE(QXMPAdapter* pAd) { NdisZeroMemory(pAd->Mlme.Cfg.ApVhtExtBssLoad, VHT_EXT_BSS_LOAD_BODY_LEN); }

void VhtGetCentralChannel(QXMPAdapter*, UCHAR primary, UCHAR bandwidth, UCHAR* centre) {
    *centre = 0;
    // No centre exists below 5 GHz, so the zero already stored is the answer. A bandwidth without
    // rows ends in the same zero after the full scan.
    if (primary <= LAST_2G_CHANNEL) return;
    for (const VhtCentreChannelRow& row : VhtCentreChannelTable) {
        // Both columns must match, since each primary has a 40 MHz and an 80 MHz row: channel 36
        // gives 38 for the first and 42 for the second.
        if (row.Primary == primary && row.Bandwidth == bandwidth) {
            *centre = row.Centre;
            return;
        }
    }
}

void VhtMcsMapIntersect(USHORT* out, USHORT a, USHORT b) {
    USHORT result = 0;
    for (ULONG n = 1; n <= VHT_MCS_MAP_STREAMS; ++n) {
        const USHORT fa = VhtMcsMapField(a, n);
        const USHORT fb = VhtMcsMapField(b, n);
        // "Not supported" is the largest code, so a plain minimum would pick the other side's
        // range. With a = 0xFFFA and b = 0xFFFE, stream 2 compares 2 with 3 and must become 3,
        // giving 0xFFFE.
        const USHORT f = (fa == VHT_MCS_NOT_SUPPORTED || fb == VHT_MCS_NOT_SUPPORTED) ? VHT_MCS_NOT_SUPPORTED : std::min(fa, fb);
        result = VhtMcsMapWithField(result, n, f);
    }
    *out = result;
}
