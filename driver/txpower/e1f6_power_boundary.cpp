/*
 * Prepares clipped per-rate tables ahead of time and picks one of them when a link comes up. The
 * preparation copies the default table into each channel entry, then in the limit-file mode walks
 * the rate groups of each channel and bandwidth, looks up the group's limit and lowers the group's
 * offset until target plus offset fits. The selection only points ActiveRatePower at an entry, so
 * the default values must be loaded before the copies are made, and the copies made before one is
 * selected.
 */
#include "driver/txpower/e1f6_power_boundary.h"

#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/ieee80211.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/trace_flags.h"
#include "driver/txpower/e1f6_rate_power.h"

// The index here is also the index of the entry in ChannelRatePower2G, so both must keep the same
// length and order. A 40 MHz key such as {3, 1} is separate from the 20 MHz key {3, 0}.
const E1F6ChannelKey RatePowerChannels2G[E1F6_CHANNEL_ENTRIES_2G] = {
    {1, 0},  {2, 0},  {3, 0},  {4, 0},  {5, 0},  {6, 0},  {7, 0},  {8, 0},  {9, 0},  {10, 0}, {11, 0}, {12, 0},
    {13, 0}, {14, 0}, {3, 1},  {4, 1},  {5, 1},  {6, 1},  {7, 1},  {8, 1},  {9, 1},  {10, 1}, {11, 1},
};
const E1F6ChannelKey RatePowerChannels5G[E1F6_CHANNEL_ENTRIES_5G] = {
    {36, 0},  {40, 0},  {44, 0},  {48, 0},  {52, 0},  {56, 0},  {60, 0},  {64, 0},  {100, 0}, {104, 0}, {108, 0},
    {112, 0}, {116, 0}, {120, 0}, {124, 0}, {128, 0}, {132, 0}, {136, 0}, {140, 0}, {144, 0}, {149, 0}, {153, 0},
    {157, 0}, {161, 0}, {165, 0}, {38, 1},  {46, 1},  {54, 1},  {62, 1},  {102, 1}, {110, 1}, {118, 1}, {126, 1},
    {134, 1}, {142, 1}, {151, 1}, {159, 1}, {42, 2},  {58, 2},  {106, 2}, {122, 2}, {155, 2},
};

namespace {

constexpr UCHAR BW_20 = 0, BW_40 = 1, BW_80 = 2;

// The country ceilings of TxPowerCeiling5G: a byte for each channel range.
struct CeilingRange {
    // Both ends are inclusive; Shift locates the range's byte in the 32-bit setting.
    UCHAR First;
    UCHAR Last;
    UCHAR Shift;
};
// The lowest channels use the top byte: with 0x1E181414, channel 60 shifts by 16 and gets 0x18, a
// ceiling of 24 dB.
constexpr CeilingRange CEILING_RANGES_5G[] = {{36, 48, 24}, {52, 64, 16}, {100, 140, 8}, {149, 173, 0}};

// Channels in no range come out as unlimited. A ceiling byte of 0 counts as 0 dB, whereas a 0 in
// the limit file means no limit.
UCHAR CountryCeilingDb(const QXMPAdapter* pAd, UCHAR channel) {
    const TxPowerSettings& cfg = pAd->TxPower.Cfg;
    if (channel <= LAST_2G_CHANNEL) return static_cast<UCHAR>(cfg.TxPowerCeiling2G & 0xFF);
    for (const CeilingRange& r : CEILING_RANGES_5G)
        if (channel >= r.First && channel <= r.Last) return static_cast<UCHAR>((cfg.TxPowerCeiling5G >> r.Shift) & 0xFF);
    return E1F6_NO_LIMIT_DB;
}

// The limit of a group of two limit bytes: the smaller of those that limit (non-zero and
// below 50), else 50.
UCHAR PairLimit(UCHAR a, UCHAR b) {
    // Starting at 50 makes larger bytes drop out by themselves: {20, 18} gives 18, {0, 18} gives
    // 18, and {0, 0} or {60, 0} gives 50.
    UCHAR limit = E1F6_NO_LIMIT_DB;
    for (UCHAR v : {a, b})
        if (v != 0 && v < limit) limit = v;
    return limit;
}
// A single limit byte limits when non-zero, whatever its size.
UCHAR SingleLimit(UCHAR a) { return a != 0 ? a : E1F6_NO_LIMIT_DB; }

// The first record with the channel wins. The table must hold PWR_TAB_RECORDS_E1F6 records, since
// no end marker is looked for.
const PwrTabRecordE1F6* RecordOf(const PwrTabRecordE1F6* table, UCHAR channel) {
    for (ULONG i = 0; i < PWR_TAB_RECORDS_E1F6; ++i)
        if (table[i].Channel == channel) return &table[i];
    return nullptr;
}

// Limit of the rate group that starts at `first`: the pair first, first + 1 or first alone.
UCHAR GroupLimit(const UCHAR* bytes, UCHAR first, bool pair) {
    if (bytes == nullptr) return E1F6_NO_LIMIT_DB;
    // A pair reads the byte after first too, so the last rate of an array can only be a single
    // group.
    return pair ? PairLimit(bytes[first], bytes[first + 1]) : SingleLimit(bytes[first]);
}

// The rate groups the limits apply to: the first rate of each, and whether it spans a pair.
struct RateGroup {
    // Pairs match the per-rate table, where both rates of a pair share one entry; that is why the
    // stricter of their two limits has to apply.
    UCHAR Rate;
    bool Pair;
};
constexpr RateGroup CCK_GROUPS[] = {{0, true}, {2, true}};
constexpr RateGroup OFDM_GROUPS[] = {{0, true}, {2, true}, {4, true}, {6, false}, {7, false}};
constexpr RateGroup HT_GROUPS[] = {{0, true},  {2, true},  {4, true},   {6, false},  {7, false},
                                   {8, true},  {10, true}, {12, true},  {14, false}, {15, false}};
constexpr RateGroup VHT_GROUPS[] = {{0, true}, {2, true}, {4, true}, {6, false}, {7, false}, {8, false}};
// Kept apart from the other VHT groups because it is skipped at 20 MHz.
constexpr RateGroup VHT_MCS9_GROUP = {9, false};

}  // namespace

// Every run starts again from the default table, so clipping never builds up over repeated calls
// and a raised limit takes effect.
void CheckTxPowerConstraintOnRegulatoryE1F6Tssi(QXMPAdapter* pAd) {
    E1F6CalBlock* cal = pAd->Lifecycle.E1F6Cal;
    for (ChannelRatePowerEntry& e : cal->ChannelRatePower2G) e.Rates = cal->DefaultRatePower;
    for (ChannelRatePowerEntry& e : cal->ChannelRatePower5G) e.Rates = cal->DefaultRatePower;
    // In other modes the entries keep the plain default values and their keys are not written
    // here.
    if (pAd->TxPower.Cfg.TxPowerLimitMode != TX_POWER_LIMIT_MODE_E1F6_FILE) return;
    auto clip = [&](ChannelRatePowerEntry* entries, const E1F6ChannelKey* keys, ULONG count) {
        for (ULONG i = 0; i < count; ++i) {
            entries[i].Channel = keys[i].Channel;
            entries[i].Bandwidth = keys[i].Bandwidth;
            TxPowerBoundaryTableE1F6(pAd, &entries[i].Rates, keys[i].Channel, keys[i].Bandwidth);
        }
    };
    clip(cal->ChannelRatePower2G, RatePowerChannels2G, E1F6_CHANNEL_ENTRIES_2G);
    clip(cal->ChannelRatePower5G, RatePowerChannels5G, E1F6_CHANNEL_ENTRIES_5G);
}

// Applies the limits by modulation. With a limit file but no record for the channel the groups are
// still visited, because the country ceiling must be enforced through the same path.
void TxPowerBoundaryTableE1F6(QXMPAdapter* pAd, RatePowerE1F6* table, UCHAR channel, UCHAR bandwidth) {
    const PwrTabRecordE1F6* file = pAd->Chip.EepromSettings.Limits.ActivePwrTabE1F6;
    if (file == nullptr) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "no E1F6 power-limit table: channel %u not clipped", channel);
        return;
    }
    const PwrTabRecordE1F6* record = RecordOf(file, channel);
    const UCHAR band5G = channel > LAST_2G_CHANNEL ? 1 : 0;
    auto apply = [&](UCHAR txType, const RateGroup& g, const UCHAR* bytes) {
        const UCHAR limit = record != nullptr ? GroupLimit(bytes, g.Rate, g.Pair) : E1F6_NO_LIMIT_DB;
        CheckTxPowerBoundaryE1F6(pAd, table, band5G, channel, bandwidth, txType, g.Rate, limit);
    };
    // CCK exists only on 2.4 GHz; on 5 GHz the setter would write into the 2.4 GHz entries.
    if (band5G == 0)
        for (const RateGroup& g : CCK_GROUPS) apply(PHYCFG_MODE_CCK, g, record != nullptr ? record->Cck : nullptr);
    for (const RateGroup& g : OFDM_GROUPS) apply(PHYCFG_MODE_OFDM, g, record != nullptr ? record->Ofdm : nullptr);
    // The record has separate HT bytes for 20 and 40 MHz; 80 MHz carries no HT groups.
    if (bandwidth == BW_20 || bandwidth == BW_40) {
        const UCHAR* ht = record == nullptr ? nullptr : bandwidth == BW_20 ? record->Ht20M : record->Ht40M;
        for (const RateGroup& g : HT_GROUPS) apply(PHYCFG_MODE_HTMIX, g, ht);
    }
    if (bandwidth > BW_80) return;   // no VHT limits for another code
    // Codes above 80 MHz have already returned, so the last branch can only mean 80 MHz.
    const UCHAR* vht = record == nullptr     ? nullptr
                       : bandwidth == BW_20 ? record->Vht20M
                       : bandwidth == BW_40 ? record->Vht40M
                                            : record->Vht80M;
    for (const RateGroup& g : VHT_GROUPS) apply(PHYCFG_MODE_VHT, g, vht);
    if (bandwidth != BW_20) apply(PHYCFG_MODE_VHT, VHT_MCS9_GROUP, vht);
}

// Limits are in dB and powers in half-dB steps, so limits are doubled. With target 36, offset 6
// and a limit of 20 dB, 42 is cut to 40 and the offset stored is 4.
void CheckTxPowerBoundaryE1F6(QXMPAdapter* pAd, RatePowerE1F6* table, UCHAR band5G, UCHAR channel, UCHAR bandwidth,
                              UCHAR txType, UCHAR rate, UCHAR limitDb) {
    const int ceiling = CountryCeilingDb(pAd, channel);
    // The stronger path's target is used, so the weaker path stays within the limit as well.
    const CHAR t = GetMaxTxPowerTargetE1F6(pAd, channel, bandwidth);
    const CHAR d = GetPerRateTxPowerE1F6(pAd, table, band5G, txType, rate);
    int p = static_cast<CHAR>(t + d);
    if (p >= 2 * int(limitDb)) p = 2 * int(limitDb);
    if (p >= 2 * ceiling) p = 2 * ceiling;
    // Only the offset is stored, not the power, and the setter holds it to -32..31: a target of 40
    // under a 2 dB limit needs -36 and gets -32.
    SetPerRateTxPowerE1F6(pAd, table, band5G, txType, rate, static_cast<CHAR>(p - t));
}

void SelectPerRateTxPowerCtrlOverMacTableE1F6(QXMPAdapter* pAd, BOOLEAN enable) {
    if (!IS_E1F6_CLASS_CHIP(pAd)) return;
    E1F6CalBlock* cal = pAd->Lifecycle.E1F6Cal;
    // Set before anything can return, so a disabled control or a failed search leaves the default
    // table active.
    cal->ActiveRatePower = &cal->DefaultRatePower;
    // Any value other than TRUE counts as off.
    if (enable != TRUE) return;
    const UCHAR centre = pAd->Sta.Cfg.CentralChannel;
    const UCHAR bandwidth = pAd->Radio.CurrentBandwidth;
    const bool band24G = centre <= LAST_2G_CHANNEL;
    const ChannelRatePowerEntry* entries = band24G ? cal->ChannelRatePower2G : cal->ChannelRatePower5G;
    const ULONG count = band24G ? E1F6_CHANNEL_ENTRIES_2G : E1F6_CHANNEL_ENTRIES_5G;
    for (ULONG i = 0; i < count; ++i) {
        if (entries[i].Channel == centre && entries[i].Bandwidth == bandwidth) {
            // Points into the calibration block and copies nothing, so a later clipping run
            // changes the active table in place.
            cal->ActiveRatePower = &entries[i].Rates;
            return;
        }
    }
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "no E1F6 per-rate copy for (%u, bw %u): EEPROM values", centre, bandwidth);
}
