#include "driver/rate/protection.h"

#include "driver/chip/chip_id.h"
#include "driver/core/cmd_queue.h"
#include "driver/data/rate_airtime.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"

static_assert(PROTECT_WORD_COUNT == SAVED_PROTECT_REGISTERS, "one shadow per protection register");

namespace {

// Protection rates of the two encodings. New: mode in bits 13-15 (OFDM 0x2000), bandwidth in
// bits 7-8. Old: mode in bits 14-15 (OFDM 0x4000), bandwidth in bit 7, no 80 MHz value.
constexpr ULONG PROTECT_RATE_OFDM_NEW = 0x2000;
constexpr ULONG PROTECT_RATE_OFDM_OLD = 0x4000;
constexpr ULONG PROTECT_RATE_CCK_1M = 0x0000;

constexpr ULONG LEGACY_BASE_WORD =
    PROTECT_TXOP_ALLOW_ALL | PROTECT_RTS_THRESHOLD_ENABLE | PROTECT_NAV_DEFAULT;

// Protection rates of MM20, MM40, VHT20, VHT40 and VHT80 (GF20/GF40 copy MM20/MM40).
struct HtProtectRates {
    ULONG Mm20, Mm40, Vht20, Vht40, Vht80;
};

enum RateRule : ULONG { RULE_NON_ERP, RULE_OFDM_9M, RULE_OFDM_18M, RULE_OFDM_6M, RULE_OFDM_36M, RULE_COUNT };

// By rule: new encoding, old encoding.
constexpr HtProtectRates HT_PROTECT_RATES[RULE_COUNT][2] = {
    {{0x0000, 0x0003, 0x0003, 0x0003, 0x0003}, {0x0000, 0x0003, 0x0003, 0x0003, 0x0003}},
    {{0x2001, 0x2081, 0x2001, 0x2081, 0x2101}, {0x4001, 0x4081, 0x4001, 0x4081, 0xFFFF}},
    {{0x2003, 0x2083, 0x2003, 0x2083, 0x2103}, {0x4003, 0x4083, 0x4003, 0x4083, 0xFFFF}},
    {{0x2000, 0x2080, 0x2000, 0x2080, 0x2100}, {0x4000, 0x4080, 0x4000, 0x4080, 0xFFFF}},
    {{0x2005, 0x2085, 0x2005, 0x2085, 0x2105}, {0x4005, 0x4085, 0x4005, 0x4085, 0xFFFF}},
};

// Controls by mode: MM20, MM40, GF20, GF40, VHT20, VHT40, VHT80 (GF and VHT of mode 0 follow
// nonGreenfieldPresent and are built in code).
constexpr ULONG CONTROLS_HALF[7] = {0, 1, 0, 1, 0, 1, 1};   // mode 2: the 40 and 80 MHz classes
constexpr ULONG CONTROLS_FULL[7] = {1, 1, 1, 1, 1, 1, 1};   // modes 1, 3, 8, 9

constexpr USHORT PROTECT_BLOCK_HEADER = 4;   // u16 first register, u16 byte count
constexpr USHORT PROTECT_LEGACY_WORDS = 2;
constexpr USHORT PROTECT_HT_WORDS = 4;
constexpr USHORT PROTECT_VHT_WORDS = 3;

bool NewRateEncoding(QXMPAdapter* pAd) {
    return pAd->Chip.HwVersion.MacGen == MAC_GEN_NEW && CHIP_GROUP_OF(pAd) != CHIP_GROUP_E1A4;
}

ULONG OfdmRate(bool newEncoding) { return newEncoding ? PROTECT_RATE_OFDM_NEW : PROTECT_RATE_OFDM_OLD; }

// Fields of a protection rate besides its mode: the MCS (a legacy rate of its modulation)
// and, for OFDM, the bandwidth of a duplicate frame.
constexpr ULONG PROTECT_RATE_MCS_MASK = 0x7F;
constexpr ULONG PROTECT_RATE_BW_MASK_NEW = 0x180;
constexpr ULONG PROTECT_RATE_BW_MASK_OLD = 0x080;
constexpr ULONG PROTECT_RATE_NONE = 0xFFFF;   // the old encoding's 80 MHz word

// The highest basic rate of `bitmap` among indices [first, last] not above `index`, else the
// lowest basic rate there; -1 when none of them is basic.
LONG BasicRateNear(ULONG bitmap, UCHAR first, UCHAR last, UCHAR index) {
    LONG below = -1, lowest = -1;
    for (UCHAR i = first; i <= last; ++i) {
        if (!(bitmap & (1u << i))) continue;
        if (lowest < 0) lowest = i;
        if (i <= index) below = i;
    }
    return below >= 0 ? below : lowest;
}

// Protection frames open a TXOP every station of the BSS must hear: they go at a basic rate
// of the BSS, the highest of the rate's modulation not above it (else the lowest one). An
// OFDM rate in a BSS with only DSSS/CCK basic rates becomes the highest of those, which every
// station decodes. Without a basic rate set (no link) the rate stays.
ULONG BasicProtectionRate(QXMPAdapter* pAd, ULONG rate, bool newEncoding) {
    const ULONG basic = pAd->Rate.BasicRateBitmap.Read();
    if (basic == 0 || rate == PROTECT_RATE_NONE) return rate;
    const ULONG ofdm = OfdmRate(newEncoding);
    const ULONG bwMask = newEncoding ? PROTECT_RATE_BW_MASK_NEW : PROTECT_RATE_BW_MASK_OLD;
    const ULONG modeMask = PROTECT_RATE_MASK & ~(bwMask | PROTECT_RATE_MCS_MASK);
    const bool isOfdm = (rate & modeMask) == ofdm;
    const ULONG mcs = rate & PROTECT_RATE_MCS_MASK;
    if (isOfdm && mcs < LEGACY_RATE_COUNT - LEGACY_RATE_FIRST_OFDM) {
        const UCHAR index = static_cast<UCHAR>(LEGACY_RATE_FIRST_OFDM + mcs);
        const LONG near = BasicRateNear(basic, LEGACY_RATE_FIRST_OFDM, LEGACY_RATE_COUNT - 1, index);
        if (near >= 0) return ofdm | (rate & bwMask) | ULONG(near - LEGACY_RATE_FIRST_OFDM);
        const LONG cck = BasicRateNear(basic, LEGACY_RATE_1M, LEGACY_RATE_FIRST_OFDM - 1, LEGACY_RATE_FIRST_OFDM - 1);
        return cck >= 0 ? PROTECT_RATE_CCK_1M | ULONG(cck) : rate;
    }
    if ((rate & modeMask) == PROTECT_RATE_CCK_1M && mcs < LEGACY_RATE_FIRST_OFDM) {
        const LONG near = BasicRateNear(basic, LEGACY_RATE_1M, LEGACY_RATE_FIRST_OFDM - 1, static_cast<UCHAR>(mcs));
        if (near >= 0) return PROTECT_RATE_CCK_1M | ULONG(near);
    }
    return rate;
}

// The rate of the CCK/OFDM protection words: OFDM 6 Mb/s on 5 GHz or when the adapter sends
// no CCK rate, else CCK 1 Mb/s; a basic rate of the BSS.
ULONG LegacyProtectionRate(QXMPAdapter* pAd, bool newEncoding) {
    const bool ofdmBase = pAd->Sta.Cfg.Channel.Read() > LAST_2G_CHANNEL || pAd->Rate.MinTxRate >= LEGACY_RATE_FIRST_OFDM;
    return BasicProtectionRate(pAd, ofdmBase ? OfdmRate(newEncoding) : PROTECT_RATE_CCK_1M, newEncoding);
}

ULONG WithRateAndControl(ULONG word, ULONG rate, ULONG control) {
    return (word & ~(PROTECT_RATE_MASK | PROTECT_CTRL_MASK | PROTECT_NAV_MASK)) | (rate & PROTECT_RATE_MASK) |
           (control << PROTECT_CTRL_SHIFT) | PROTECT_NAV_DEFAULT;
}

ULONG WithRate(ULONG word, ULONG rate) {
    return (word & ~(PROTECT_RATE_MASK | PROTECT_NAV_MASK)) | (rate & PROTECT_RATE_MASK) | PROTECT_NAV_DEFAULT;
}

// Posts `count` words to consecutive registers from `first`; the shadows from `index` take
// them only when the block was queued, so they never claim what the MAC was not sent.
bool PostWords(QXMPAdapter* pAd, USHORT first, const ULONG* words, USHORT count, ULONG index) {
    UCHAR block[PROTECT_BLOCK_HEADER + 4 * PROTECT_HT_WORDS];
    const USHORT bytes = static_cast<USHORT>(4 * count);
    PutLe16(block, first);
    PutLe16(block + 2, bytes);
    for (USHORT n = 0; n < count; ++n) PutLe32(block + PROTECT_BLOCK_HEADER + 4 * n, words[n]);
    const NDIS_STATUS status = QXUSBEnqueueInternalCmd(pAd, OID_QX_MAC_BLOCK_WRITE, block, PROTECT_BLOCK_HEADER + bytes);
    if (status != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "protection block 0x%x not posted (0x%x)", first, status);
        return false;
    }
    ULONG* shadows = ProtectionWords(pAd);
    for (USHORT n = 0; n < count; ++n) shadows[index + n] = words[n];
    return true;
}

void UpdateLegacyWords(QXMPAdapter* pAd, UCHAR noBgProtection, bool newEncoding) {
    const MacTableEntry& ap = pAd->Ap.MacTab.Content[STATION_AP_WCID];
    if (pAd->Ap.OpMode.Read() == OP_MODE_STA && ap.RateAdapt.LegacyProtectProbe == 1) return;  // the probe's words stay
    const ULONG base = LEGACY_BASE_WORD | LegacyProtectionRate(pAd, newEncoding);
    const ULONG ofdmControl = noBgProtection ? PROTECT_CTRL_NONE : PROTECT_CTRL_CTS_SELF;
    const ULONG words[PROTECT_LEGACY_WORDS] = {base, base | (ofdmControl << PROTECT_CTRL_SHIFT)};
    PostWords(pAd, MAC_REG_PROTECT_FIRST, words, PROTECT_LEGACY_WORDS, PROTECT_CCK);
}

RateRule PickRateRule(QXMPAdapter* pAd, USHORT mode) {
    const ULONG status = pAd->Mlme.OpStatusFlags.Read();
    // Non-ERP stations decode only DSSS/CCK: so must the frames that protect against them.
    if (status & (OP_STATUS_NON_ERP_PRESENT | OP_STATUS_BG_PROTECTION)) return RULE_NON_ERP;
    if ((status & OP_STATUS_INFRA_ON) == 0) return RULE_OFDM_36M;
    const PhyCfg* ap = &pAd->Ap.MacTab.Content[STATION_AP_WCID].HTPhyMode;
    const ULONG mcs = READ_PHY_CFG_MCS(pAd, ap);
    const bool bw20 = READ_PHY_CFG_BW(pAd, ap) == PHY_BW_20;
    if (mcs == 1 || (bw20 && mcs == 9)) return RULE_OFDM_9M;
    if (bw20 && (mcs == 2 || mcs == 3)) return RULE_OFDM_18M;
    if (mode == PROTECT_MODE_KEEP_CONTROLS || mcs == 0 || mcs == 8 || mcs == 16) return RULE_OFDM_6M;
    return RULE_OFDM_36M;
}

void UpdateHtWords(QXMPAdapter* pAd, USHORT mode, UCHAR nonGreenfieldPresent, bool newEncoding) {
    MlmeSettings& mlme = pAd->Mlme.Cfg;
    mlme.HtBaConfig = (mlme.HtBaConfig & ~BA_CAP_RX_WIN_MASK) | (mlme.HtBaConfigSaved & BA_CAP_RX_WIN_MASK);

    const ULONG* shadows = ProtectionWords(pAd);
    const bool e1xx = IS_E1XX_CHIP(pAd);
    const ULONG mm20 = shadows[PROTECT_MM20];
    const ULONG mm40 = shadows[PROTECT_MM40];
    const ULONG start[7] = {mm20, mm40, mm20, mm40, e1xx ? shadows[PROTECT_VHT20] : 0,
                            e1xx ? shadows[PROTECT_VHT40] : 0, e1xx ? shadows[PROTECT_VHT80] : 0};
    const HtProtectRates& r = HT_PROTECT_RATES[PickRateRule(pAd, mode)][newEncoding ? 0 : 1];
    ULONG rates[7] = {r.Mm20, r.Mm40, r.Mm20, r.Mm40, r.Vht20, r.Vht40, r.Vht80};
    for (ULONG& rate : rates) rate = BasicProtectionRate(pAd, rate, newEncoding);

    if (pAd->Ap.MacTab.AnyStationBaOriginator) mode = PROTECT_BA_PEER;
    // Under the BSS's ERP protection the stations it protects (non-ERP ones) cannot hear HT
    // frames either: the HT and VHT classes are protected as for non-HT stations.
    if ((pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_BG_PROTECTION) &&
        (mode == PROTECT_MODE_NONE || mode == PROTECT_20MHZ_PEER))
        mode = PROTECT_NON_HT_PEER;

    ULONG words[7];
    const ULONG* controls = nullptr;
    ULONG mode0Controls[7] = {};
    UCHAR fullProtection = 0;
    switch (mode) {
    case PROTECT_MODE_NONE: {
        const ULONG greenfield = nonGreenfieldPresent ? PROTECT_CTRL_RTS_CTS : PROTECT_CTRL_NONE;
        for (ULONG n = 2; n < 7; ++n) mode0Controls[n] = greenfield;
        controls = mode0Controls;
        break;
    }
    case PROTECT_NON_MEMBER_PEER:
    case PROTECT_NON_HT_PEER:
    case PROTECT_MODE_FORCED:
    case PROTECT_BA_PEER:
        controls = CONTROLS_FULL;
        fullProtection = 1;
        break;
    case PROTECT_20MHZ_PEER:
        controls = CONTROLS_HALF;
        break;
    default:   // 7 (and any mode no caller passes): new rates, controls kept
        break;
    }
    if (controls != nullptr) {
        for (ULONG n = 0; n < 7; ++n) words[n] = WithRateAndControl(start[n], rates[n], controls[n]);
    } else {
        for (ULONG n = 0; n < 7; ++n) words[n] = WithRate(start[n], rates[n]);
        words[2] = words[0];
        words[3] = words[1];
    }

    if (PostWords(pAd, MAC_REG_PROTECT_FIRST + 4 * PROTECT_MM20, words, PROTECT_HT_WORDS, PROTECT_MM20) &&
        controls != nullptr) {
        pAd->Chip.Asic.RxCounters.HtProtectionOn = fullProtection;
        pAd->Cmd.Periodic.ProtectionByte = fullProtection;
    }
    PostWords(pAd, MAC_REG_PROTECT_E1XX, words + 4, PROTECT_VHT_WORDS, PROTECT_VHT20);
}

}  // namespace

ULONG* ProtectionWords(QXMPAdapter* pAd) { return pAd->Chip.Asic.SavedProtect; }

void AsicProtectLegacyProbe(QXMPAdapter* pAd) {
    const ULONG rate = LegacyProtectionRate(pAd, NewRateEncoding(pAd));
    const ULONG words[PROTECT_LEGACY_WORDS] = {PROTECT_PROBE_CCK_WORD | rate, PROTECT_PROBE_OFDM_WORD | rate};
    PostWords(pAd, MAC_REG_PROTECT_FIRST, words, PROTECT_LEGACY_WORDS, PROTECT_CCK);
}

void AsicUpdateProtect(QXMPAdapter* pAd, USHORT operatingMode, ULONG registerMask, UCHAR noBgProtection,
                       UCHAR nonGreenfieldPresent) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "mode %u, mask 0x%x, no b/g %u, non-GF %u", operatingMode, registerMask,
             noBgProtection, nonGreenfieldPresent);
    const bool newEncoding = NewRateEncoding(pAd);
    if (registerMask & PROTECT_LEGACY_REGISTERS) UpdateLegacyWords(pAd, noBgProtection, newEncoding);
    if (registerMask & PROTECT_REGISTER_MASK) UpdateHtWords(pAd, operatingMode, nonGreenfieldPresent, newEncoding);
}
