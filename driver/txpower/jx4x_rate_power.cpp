/*
 * Builds the per-rate power sets of the TSSI-controlled chips and writes the active one to the
 * MAC. A set is a list of register and value pairs in which each rate group owns a signed 6-bit
 * field in half steps. The build starts from the EEPROM sets, then lowers each checked field until
 * base, rate and PA offset together fit the limit and the channel's ceiling. Limits come from the
 * loaded table in modes 2-4 and from fixed band-edge records otherwise. The register write is
 * separate and sends whatever set ActivePowerSet points to.
 */
#include "driver/txpower/jx4x_rate_power.h"

#include <algorithm>

#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/side_blocks.h"
#include "driver/include/trace_flags.h"
#include "driver/txpower/power_ceiling.h"
#include "driver/usb/register_access.h"

namespace {

// ---- The field map ----
constexpr ULONG FIELD_MASK = 0x3F;
// Each entry is the index of a register pair in the set and the shift of the field in its value.
// Rates with equal entries share one field: CCK 0 and 1 both use bits 0-5 of pair 0.
constexpr Jx4xRateField CCK_FIELDS[] = {{0, 0}, {0, 0}, {0, 8}, {0, 8}};
constexpr Jx4xRateField OFDM_FIELDS[] = {{0, 16}, {0, 16}, {0, 24}, {0, 24}, {1, 0}, {1, 0}, {1, 8}, {5, 0}};
// HT uses MCS 0-7, VHT 0-9.
constexpr Jx4xRateField HT_VHT_FIELDS[] = {{1, 16}, {1, 16}, {1, 24}, {1, 24}, {2, 0},
                                           {2, 0},  {2, 8},  {5, 16}, {7, 16}, {7, 24}};
// Keeps HT off the last two entries of the shared map, which belong to VHT 8 and 9.
constexpr UCHAR HT_RATES = 8;

// ---- RF/PA offsets: the PA mode of a rate, and its dB per band ----
constexpr UCHAR PA_OFFSET_DB[4][2] = {{0, 0}, {4, 0}, {0, 0}, {1, 1}};   // by PA mode: 2.4 GHz, 5 GHz
constexpr UCHAR PA_MODE_CCK = 3;
constexpr UCHAR PA_MODE_LOW_RATES = 1;     // OFDM, HT and VHT rate indices 0-3, VHT 8 and 9
constexpr UCHAR PA_MODE_HIGH_RATES = 0;

// The result is the row of PA_OFFSET_DB: OFDM rate 2 has mode 1, which adds 4 at 2.4 GHz and
// nothing at 5 GHz.
UCHAR PaModeOf(UCHAR txType, UCHAR rateIndex) {
    switch (txType) {
        case TX_TYPE_CCK: return rateIndex <= 3 ? PA_MODE_CCK : 0;
        case TX_TYPE_OFDM:
        case TX_TYPE_HT:
        case TX_TYPE_HT_ALT:
            if (rateIndex <= 3) return PA_MODE_LOW_RATES;
            return PA_MODE_HIGH_RATES;
        case TX_TYPE_VHT: return rateIndex <= 3 || rateIndex == 8 || rateIndex == 9 ? PA_MODE_LOW_RATES : PA_MODE_HIGH_RATES;
        default: return 0;
    }
}

// ---- Group leaders checked for each tx type ----
constexpr UCHAR CCK_LEADERS[] = {0, 2};
// One rate per field: 0, 2 and 4 stand for the pairs 0/1, 2/3 and 4/5, while 6 and 7 have fields
// of their own. Both rates of a pair have the same PA mode, so checking the first covers the
// second.
constexpr UCHAR OFDM_HT_LEADERS[] = {0, 2, 4, 6, 7};
// VHT 0-7 use the same fields as HT and are covered by the HT check; only 8 and 9 need their own.
constexpr UCHAR VHT_HIGH_LEADERS[] = {8, 9};

// Limits of one set: 0 leaves a group unchecked.
struct GroupLimits {
    UCHAR Cck, Ofdm, Ht, Vht89;
};

// The fields of the four kinds do not overlap, so each check leaves the results of the others
// alone.
void CheckGroups(QXMPAdapter* pAd, TxPwrRegSet* set, UCHAR band, UCHAR channel, const GroupLimits& limits) {
    if (limits.Cck != 0)
        for (UCHAR r : CCK_LEADERS) CheckTxPowerBoundaryE1XXTssi(pAd, set, band, channel, TX_TYPE_CCK, r, limits.Cck);
    if (limits.Ofdm != 0)
        for (UCHAR r : OFDM_HT_LEADERS) CheckTxPowerBoundaryE1XXTssi(pAd, set, band, channel, TX_TYPE_OFDM, r, limits.Ofdm);
    if (limits.Ht != 0)
        for (UCHAR r : OFDM_HT_LEADERS) CheckTxPowerBoundaryE1XXTssi(pAd, set, band, channel, TX_TYPE_HT, r, limits.Ht);
    if (limits.Vht89 != 0)
        for (UCHAR r : VHT_HIGH_LEADERS) CheckTxPowerBoundaryE1XXTssi(pAd, set, band, channel, TX_TYPE_VHT, r, limits.Vht89);
}

UCHAR BandOf(UCHAR channel) { return channel > LAST_2G_CHANNEL ? 1 : 0; }

// ---- The per-channel records under a limit table (modes 2-4) ----
struct RecordRun {
    UCHAR FirstRecord;
    UCHAR Bandwidth;
    UCHAR FirstChannel;
    UCHAR Step;       // 0: the channels are listed
    UCHAR Count;
    UCHAR Listed[5];
};
// The runs follow on without gaps and fill records 0-63. The second one, for example, puts the 40
// MHz centres 3 to 11 into records 13-21. Records below 22 must stay 2.4 GHz, because the base set
// and the link-up search both split there.
constexpr RecordRun TABLE_RECORDS[] = {
    {0, 0, 1, 1, 13, {}},
    {13, 1, 3, 1, 9, {}},
    {22, 0, 36, 4, 8, {}},
    {30, 0, 100, 4, 11, {}},
    {41, 0, 149, 4, 7, {}},
    {48, 1, 0, 0, 4, {38, 46, 54, 62}},
    {52, 1, 0, 0, 5, {102, 110, 118, 126, 134}},
    {57, 1, 0, 0, 2, {151, 159}},
    {59, 2, 0, 0, 5, {42, 58, 106, 122, 155}},
};

// ---- The fixed band-edge limits (other modes) ----
struct EdgeRecord {
    UCHAR Record, Channel, Bandwidth;
    GroupLimits Limits;
};
// The record numbers keep the same split at 22. CCK is 0 on the 5 GHz rows, so its fields are not
// checked there.
constexpr EdgeRecord EDGE_RECORDS[] = {
    {0, 1, 0, {16, 14, 13, 0}},   {1, 11, 0, {16, 14, 13, 0}},  {2, 3, 1, {16, 14, 12, 0}},
    {3, 9, 1, {50, 50, 12, 0}},   {4, 11, 1, {16, 14, 13, 0}},  {22, 36, 0, {0, 13, 13, 0}},
    {23, 64, 0, {0, 13, 13, 0}},  {24, 100, 0, {0, 13, 13, 0}}, {25, 140, 0, {0, 13, 13, 0}},
    {26, 38, 1, {0, 13, 13, 0}},  {27, 62, 1, {0, 13, 13, 0}},  {28, 102, 1, {0, 13, 13, 0}},
    {29, 134, 1, {0, 13, 13, 0}}, {30, 42, 2, {0, 13, 13, 13}}, {31, 58, 2, {0, 13, 13, 13}},
    {32, 106, 2, {0, 13, 13, 13}},
};

// ---- The default sets: checked as these channels, with no limit but the ceiling ----
constexpr UCHAR DEFAULT_SET_CHANNELS[DEFAULT_POWER_SETS] = {11, 36, 52, 100, 149};
// JX4X_NO_LIMIT is not the same as 0: the check still runs and applies the ceiling, whereas 0
// skips the group altogether.
constexpr GroupLimits DEFAULT_SET_LIMITS_2G = {JX4X_NO_LIMIT, JX4X_NO_LIMIT, JX4X_NO_LIMIT, 0};
constexpr GroupLimits DEFAULT_SET_LIMITS_5G = {0, JX4X_NO_LIMIT, JX4X_NO_LIMIT, 0};

constexpr ULONG FIRST_5G_RECORD = 22;

bool TableMode(UCHAR mode) { return mode == 2 || mode == 3 || mode == 4; }

// An empty table entry must not reach CheckGroups as 0, since that would skip the ceiling as well
// as the limit.
UCHAR LimitOrNone(UCHAR limit) { return limit == 0 ? JX4X_NO_LIMIT : limit; }

}  // namespace

// Returns false for a type or rate without a field and leaves the output untouched, so callers
// must test the result before using it.
bool Jx4xRateFieldOf(UCHAR txType, UCHAR rateIndex, Jx4xRateField* field) {
    switch (txType) {
        case TX_TYPE_CCK:
            if (rateIndex >= std::size(CCK_FIELDS)) return false;
            *field = CCK_FIELDS[rateIndex];
            return true;
        case TX_TYPE_OFDM:
            if (rateIndex >= std::size(OFDM_FIELDS)) return false;
            *field = OFDM_FIELDS[rateIndex];
            return true;
        case TX_TYPE_HT:
        case TX_TYPE_VHT:
            if (rateIndex >= (txType == TX_TYPE_HT ? HT_RATES : std::size(HT_VHT_FIELDS))) return false;
            *field = HT_VHT_FIELDS[rateIndex];
            return true;
        default: return false;
    }
}

// Takes the low six bits as two's complement: 0x3E is 62, which becomes 62 - 64 = -2. Higher bits
// are masked off, so the caller only has to shift.
CHAR Jx4xSignedField(ULONG bits) {
    const LONG f = LONG(bits & FIELD_MASK);
    return CHAR(f > JX4X_FIELD_MAX ? f - 64 : f);
}

CHAR GetPerRateTxPowerE1XXTssi(QXMPAdapter*, const TxPwrRegSet* set, UCHAR, UCHAR txType, UCHAR rateIndex) {
    Jx4xRateField f;
    if (!Jx4xRateFieldOf(txType, rateIndex, &f)) return 0;
    // The field counts half steps and the result whole ones, rounded toward zero: 5 gives 2 and -3
    // gives -1. The setter takes half steps, so a value read here must be doubled before it is
    // written back.
    return CHAR(Jx4xSignedField(set->Pair[f.Pair].Value >> f.Shift) / 2);
}

void SetPerRateTxPowerE1XXTssi(QXMPAdapter*, TxPwrRegSet* set, UCHAR, UCHAR txType, UCHAR rateIndex, CHAR value) {
    Jx4xRateField f;
    if (!Jx4xRateFieldOf(txType, rateIndex, &f)) return;
    // Clamping comes before the mask, because a value out of range would otherwise wrap to the
    // other sign. -2 is stored as 0x3E.
    const ULONG bits = ULONG(std::clamp<LONG>(value, JX4X_FIELD_MIN, JX4X_FIELD_MAX)) & FIELD_MASK;
    const ULONG reg = set->Pair[f.Pair].Value;   // packed: no reference to it
    set->Pair[f.Pair].Value = (reg & ~(FIELD_MASK << f.Shift)) | bits << f.Shift;
}

UCHAR GetTxTypePowerE1XXTssi(QXMPAdapter*, UCHAR) { return 0; }

UCHAR GetRfPaPowerE1XXTssi(QXMPAdapter*, UCHAR band, UCHAR txType, UCHAR rateIndex) {
    return PA_OFFSET_DB[PaModeOf(txType, rateIndex)][band != 0 ? 1 : 0];
}

// Adds up the power of one rate, cuts it to the lower of limit and ceiling, and turns the rest
// back into a field. With target 30 and adjust 2 the base is 14; a field of 4 adds 2 and a PA
// offset of 4 makes 20. A limit of 16 then leaves 16 - 14 - 4 = -2, written as -4 half steps.
void CheckTxPowerBoundaryE1XXTssi(QXMPAdapter* pAd, TxPwrRegSet* set, UCHAR band, UCHAR channel, UCHAR txType,
                                  UCHAR rateIndex, UCHAR limit) {
    const E1xxTssiBlock& tssi = *pAd->Lifecycle.E1xxTssi;
    UCHAR ceiling = JX4X_NO_LIMIT;
    // The return value is not looked at, so the preset above is what counts if the call writes no
    // ceiling.
    CeilingByteOf(pAd->TxPower.Cfg, channel, &ceiling);

    const LONG target = band == 0 ? tssi.TargetPower2G : tssi.TargetPower5G;
    const LONG adjust = band == 0 ? tssi.TargetPowerAdj2G : tssi.TargetPowerAdj5G;
    // Target and adjustment are in half steps like the fields, and are halved here to add up with
    // the whole-step values.
    const UCHAR base = UCHAR((target - adjust) / 2);
    const CHAR rate = GetPerRateTxPowerE1XXTssi(pAd, set, band, txType, rateIndex);
    const UCHAR type = GetTxTypePowerE1XXTssi(pAd, txType);
    const UCHAR pa = GetRfPaPowerE1XXTssi(pAd, band, txType, rateIndex);

    CHAR total = CHAR(base + rate + type + pa);
    if (total >= limit) total = CHAR(limit);
    if (total >= ceiling) total = CHAR(ceiling);
    // Below -32 half steps the field stays at its lowest power instead of wrapping high.
    const LONG field = std::clamp<LONG>((LONG(total) - base - type - pa) * 2, JX4X_FIELD_MIN, JX4X_FIELD_MAX);
    SetPerRateTxPowerE1XXTssi(pAd, set, band, txType, rateIndex, CHAR(field));
}

void TxPowerBoundaryTable(QXMPAdapter* pAd, TxPwrRegSet* set, UCHAR channel, UCHAR bandwidth) {
    const PwrTabRecordJx4x* table = pAd->Chip.EepromSettings.Limits.ActivePwrTabJx4x;
    // Without a table the set keeps its EEPROM values, and not even the ceiling is applied.
    if (table == nullptr) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "no power-limit table for channel %u", channel);
        return;
    }
    const PwrTabRecordJx4x* record = nullptr;
    for (ULONG i = 0; i < PWR_TAB_RECORDS_JX4X && record == nullptr; ++i)
        if (table[i].Channel == channel) record = &table[i];

    const UCHAR band = BandOf(channel);
    // These values stand when the table has no record for the channel: the groups are still
    // checked, but only against the ceiling. CCK is switched on for 2.4 GHz alone.
    GroupLimits limits = {0, JX4X_NO_LIMIT, JX4X_NO_LIMIT, 0};
    if (band == 0) limits.Cck = JX4X_NO_LIMIT;
    if (record != nullptr) {
        if (band == 0) limits.Cck = LimitOrNone(record->Cck);
        limits.Ofdm = LimitOrNone(record->Ofdm);
        // A bandwidth without a column in the band, such as 80 MHz at 2.4 GHz, gives 0 and so no
        // HT limit.
        UCHAR ht = 0;
        if (band == 0) ht = bandwidth == 0 ? record->Ht20M24G : bandwidth == 1 ? record->Ht40M24G : 0;
        else ht = bandwidth == 0 ? record->Ht20M5G : bandwidth == 1 ? record->Ht40M5G : bandwidth == 2 ? record->Ht80M5G : 0;
        limits.Ht = LimitOrNone(ht);
    }
    CheckGroups(pAd, set, band, channel, limits);
}

void CheckTxPowerConstraintOnRegulatoryE1XXTssi(QXMPAdapter* pAd) {
    E1xxTssiBlock& tssi = *pAd->Lifecycle.E1xxTssi;
    const PerRatePowerSets& eeprom = pAd->NewGen.PerRatePower;
    // Every set is first reloaded from the EEPROM values. The checks only work on what is in the
    // set, so without this a second run would start from fields already cut by the first.
    for (ULONG i = 0; i < CHANNEL_POWER_SETS; ++i)
        tssi.ChannelPowerSet[i].Regs = i < FIRST_5G_RECORD ? eeprom.Set2G : eeprom.Set5G;
    for (ULONG i = 0; i < DEFAULT_POWER_SETS; ++i) tssi.DefaultPowerSet[i] = i == 0 ? eeprom.Set2G : eeprom.Set5G;

    if (TableMode(pAd->TxPower.Cfg.TxPowerLimitMode)) {
        for (const RecordRun& run : TABLE_RECORDS) {
            for (UCHAR k = 0; k < run.Count; ++k) {
                ChannelPowerSetRecord& r = tssi.ChannelPowerSet[run.FirstRecord + k];
                // The run {22, 0, 36, 4, 8} at k = 3 gives record 25 and channel 36 + 3 * 4 = 48.
                r.Channel = run.Step != 0 ? UCHAR(run.FirstChannel + k * run.Step) : run.Listed[k];
                r.Bandwidth = run.Bandwidth;
                TxPowerBoundaryTable(pAd, &r.Regs, r.Channel, r.Bandwidth);
            }
        }
    } else {
        for (const EdgeRecord& e : EDGE_RECORDS) {
            ChannelPowerSetRecord& r = tssi.ChannelPowerSet[e.Record];
            r.Channel = e.Channel;
            r.Bandwidth = e.Bandwidth;
            CheckGroups(pAd, &r.Regs, BandOf(e.Channel), e.Channel, e.Limits);
        }
    }

    // Runs in every limit mode. A default set serves a whole channel group but is checked as one
    // channel of it, whose ceiling then counts for the group: 36 for set 1, 52 for set 2.
    for (ULONG i = 0; i < DEFAULT_POWER_SETS; ++i) {
        const UCHAR channel = DEFAULT_SET_CHANNELS[i];
        CheckGroups(pAd, &tssi.DefaultPowerSet[i], BandOf(channel), channel,
                    i == 0 ? DEFAULT_SET_LIMITS_2G : DEFAULT_SET_LIMITS_5G);
    }
}

void AdjustPerRateTxPowerE1XXTssi(QXMPAdapter* pAd) {
    const TxPwrRegSet* set = pAd->Lifecycle.E1xxTssi->ActivePowerSet;
    // Nothing has been chosen yet, so the registers keep what they hold.
    if (set == nullptr) return;
    for (ULONG i = 0; i < set->Count; ++i) {
        QXUSBWriteMACRegister(pAd, set->Pair[i].Register, set->Pair[i].Value);
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "per-rate power 0x%04x = 0x%08x", set->Pair[i].Register, set->Pair[i].Value);
    }
}
