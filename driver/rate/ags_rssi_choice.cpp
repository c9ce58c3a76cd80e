/*
 * Names a rate row from the signal strength, for periods with too little traffic to judge by
 * errors. FillSlots first sorts the table's rows into rate slots with SlotOf, leaving out rates
 * that the table or the peer does not qualify for. PickRow then walks a list of RSSI lines from
 * the fastest rate down and returns the row of the first line that is met and has a filled slot.
 * The entry functions differ in the line list, the base added to its thresholds and the default
 * slot. Nothing is stored; the row and the new selector go back to the caller.
 */
#include "driver/rate/ags_rssi_choice.h"

#include <algorithm>

#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/chip_id.h"
#include "driver/include/e1f6_channel_group.h"
#include "driver/include/vht_elements.h"
#include "driver/peer/mac_table.h"
#include "driver/rate/rate_switch_tables.h"
#include "driver/rate/rate_table_select.h"

namespace {

// Rate slots a row can fill; a slot holding row 0 counts as empty.
enum Slot : UCHAR {
    // SlotOf reaches slots by adding the MCS to CCK0, M0, M8, V1MCS8 or V2MCS8, so each run must
    // stay unbroken and in this order. HT and VHT rows share the M slots.
    CCK0, CCK1, CCK2,
    M0, M1, M2, M3, M4, M5, M6, M7, M8, M9, M10, M11, M12, M13, M14, M15,
    M16, M17, M18, M19, M20, M21, M22, M23,
    V1MCS8, V1MCS9, V2MCS8, V2MCS9,
    SLOT_COUNT,
    NO_SLOT = 0xFF,
};

struct Slots {
    // Row index by slot. Because 0 means empty, row 0 can be the outcome of a choice only by
    // falling through to it, not by a filled slot.
    UCHAR Row[SLOT_COUNT];
};

// A line: the first non-empty of its slots when RSSI > base - Threshold.
struct Line {
    // Distance below the base in dB: a larger threshold accepts a weaker signal.
    UCHAR Threshold;
    // In order of preference, filled up with NO_SLOT. A second entry other than NO_SLOT marks a
    // line of several slots, which PickRow treats differently when all are empty.
    Slot Slots[3];
};

struct Rule {
    const Line* Lines;
    ULONG Count;
    // Taken when no line gives a row; if this slot is empty too, the result is row 0.
    Slot Default;
};

// The line count comes from the array type, so it follows the list when lines are added. The rule
// keeps a pointer to the array, which must outlive it.
template <size_t N>
constexpr Rule RuleOf(const Line (&lines)[N], Slot def) { return {lines, N, def}; }

// The first line met wins, so thresholds rise down the list. With base 3, an RSSI of -70 misses
// M21, which needs more than -69, and takes M20, which needs more than -71.
constexpr Line THREE_LINES[] = {{67, {M23, NO_SLOT, NO_SLOT}}, {69, {M22, NO_SLOT, NO_SLOT}},
                                {72, {M21, NO_SLOT, NO_SLOT}}, {74, {M20, NO_SLOT, NO_SLOT}},
                                {78, {M19, NO_SLOT, NO_SLOT}}, {80, {M18, NO_SLOT, NO_SLOT}},
                                {85, {M17, NO_SLOT, NO_SLOT}}};
// CCK0 (89) before M9 (87) as ordered; CCK MCS 0 is row 0 in every table, so its slot is empty
// and M9 stays reachable.
constexpr Line TWO_LINES_E1F6[] = {{69, {V2MCS9, V2MCS8, M15}}, {71, {M14, NO_SLOT, NO_SLOT}},
                                   {74, {M13, NO_SLOT, NO_SLOT}}, {76, {M12, NO_SLOT, NO_SLOT}},
                                   {80, {M11, NO_SLOT, NO_SLOT}}, {82, {M10, NO_SLOT, NO_SLOT}},
                                   {83, {M0, NO_SLOT, NO_SLOT}},  {84, {CCK2, NO_SLOT, NO_SLOT}},
                                   {86, {CCK1, NO_SLOT, NO_SLOT}}, {89, {CCK0, NO_SLOT, NO_SLOT}},
                                   {87, {M9, NO_SLOT, NO_SLOT}}};
// Two-stream VHT MCS 9 is preferred on the strongest line, then MCS 8, then M15, all at the same
// threshold.
constexpr Line TWO_LINES[] = {{69, {V2MCS9, V2MCS8, M15}}, {71, {M14, NO_SLOT, NO_SLOT}},
                              {74, {M13, NO_SLOT, NO_SLOT}}, {76, {M12, NO_SLOT, NO_SLOT}},
                              {80, {M11, NO_SLOT, NO_SLOT}}, {82, {M10, NO_SLOT, NO_SLOT}},
                              {87, {M9, NO_SLOT, NO_SLOT}}};
// No VHT slots are listed, so the 256-QAM rows are not chosen by RSSI on this chip.
constexpr Line ONE_LINES_E1A4[] = {{64, {M7, NO_SLOT, NO_SLOT}},   {66, {M6, NO_SLOT, NO_SLOT}},
                                   {70, {M5, NO_SLOT, NO_SLOT}},   {73, {M4, NO_SLOT, NO_SLOT}},
                                   {77, {M3, NO_SLOT, NO_SLOT}},   {79, {M2, NO_SLOT, NO_SLOT}},
                                   {81, {M1, NO_SLOT, NO_SLOT}},   {83, {M0, NO_SLOT, NO_SLOT}},
                                   {84, {CCK2, NO_SLOT, NO_SLOT}}, {86, {CCK1, NO_SLOT, NO_SLOT}}};
// One-stream slots in the first seven places, so MCS 5 to 9 can be chosen.
constexpr Line ONE_LINES_E1F6[] = {{60, {V1MCS9, NO_SLOT, NO_SLOT}}, {65, {V1MCS8, NO_SLOT, NO_SLOT}},
                                   {71, {M7, NO_SLOT, NO_SLOT}},     {73, {M6, NO_SLOT, NO_SLOT}},
                                   {75, {M6, NO_SLOT, NO_SLOT}},     {77, {M5, NO_SLOT, NO_SLOT}},
                                   {79, {M4, NO_SLOT, NO_SLOT}},     {81, {M4, NO_SLOT, NO_SLOT}},
                                   {83, {M3, NO_SLOT, NO_SLOT}},     {87, {M2, NO_SLOT, NO_SLOT}},
                                   {89, {M1, NO_SLOT, NO_SLOT}}};
// With base 3, an RSSI of -75 just misses M4, which needs more than 3 - 78 = -75, and takes M3,
// which needs more than -79.
constexpr Line ONE_LINES_OTHER[] = {{67, {V1MCS9, NO_SLOT, NO_SLOT}}, {69, {V1MCS8, NO_SLOT, NO_SLOT}},
                                    {71, {M7, NO_SLOT, NO_SLOT}},     {73, {M6, NO_SLOT, NO_SLOT}},
                                    {76, {M5, NO_SLOT, NO_SLOT}},     {78, {M4, NO_SLOT, NO_SLOT}},
                                    {82, {M3, NO_SLOT, NO_SLOT}},     {84, {M2, NO_SLOT, NO_SLOT}},
                                    {89, {M1, NO_SLOT, NO_SLOT}},     {91, {M0, NO_SLOT, NO_SLOT}},
                                    {92, {CCK2, NO_SLOT, NO_SLOT}},   {94, {CCK1, NO_SLOT, NO_SLOT}}};
// Same thresholds as TWO_LINES, but with a single slot on the first line: an empty M15 lets the
// search go on to M14 instead of ending it at row 0.
constexpr Line TWO_LINES_PLAIN[] = {{69, {M15, NO_SLOT, NO_SLOT}}, {71, {M14, NO_SLOT, NO_SLOT}},
                                   {74, {M13, NO_SLOT, NO_SLOT}}, {76, {M12, NO_SLOT, NO_SLOT}},
                                   {80, {M11, NO_SLOT, NO_SLOT}}, {82, {M10, NO_SLOT, NO_SLOT}},
                                   {87, {M9, NO_SLOT, NO_SLOT}}};
// The one-stream lines of C8F1 and the access point: VHT MCS 9 and 8 first (their slots stay
// empty without the 256-QAM classes).
constexpr Line ONE_LINES_PLAIN[] = {{67, {V1MCS9, NO_SLOT, NO_SLOT}}, {69, {V1MCS8, NO_SLOT, NO_SLOT}},
                                    {71, {M7, NO_SLOT, NO_SLOT}},     {73, {M6, NO_SLOT, NO_SLOT}},
                                    {76, {M5, NO_SLOT, NO_SLOT}},     {78, {M4, NO_SLOT, NO_SLOT}},
                                    {82, {M3, NO_SLOT, NO_SLOT}},     {84, {M2, NO_SLOT, NO_SLOT}},
                                    {89, {M1, NO_SLOT, NO_SLOT}}};

constexpr UCHAR HT_STREAM_MCS = 8;
constexpr ULONG CHANNEL_GROUP_HIGH_5G = 5;
constexpr LONG E1F6_ONE_BASE_HIGH_5G = 10;
// A lower base accepts weaker signals: -6 moves the first two-stream line from -69 to -75.
constexpr LONG E1F6_TWO_BASE_20 = -6;
constexpr LONG E1F6_TWO_BASE_OTHER = -3;

// Tells whether HT rows of this stream count may fill slots: three-stream rows from one table,
// two-stream rows from three, one-stream rows from any AGS HT table.
bool HtStreamTable(const UCHAR* t, ULONG streams) {
    if (streams == 3) return t == RateTableAgsHt3S;
    if (streams == 2) return t == RateTableAgsHt2S || t == RateTableAgsHt2S5G || t == RateTableAgsHt3S;
    return IsAgsHtRateTable(t);
}
// CCK exists on 2.4 GHz only, hence the 5G tables are not listed.
bool CckTable(const UCHAR* t) { return t == RateTableAgsHt1S || t == RateTableAgsHt2S || t == RateTableAgsHt3S; }
bool TwoStreamVhtTable(const UCHAR* t) {
    return t == RateTableAgsVht2S || t == RateTableAgsVht2S20 || t == RateTableAgsVht2S40 ||
           t == RateTableAgsVht2S80 || t == RateTableAgs2GVht2S20 || t == RateTableAgs2GVht2S40;
}
bool V1Qam256Table(const UCHAR* t) {
    return t == RateTableAgsVht1S20 || t == RateTableAgsVht1SWide || t == RateTableAgs2GVht1S20 ||
           t == RateTableAgs2GVht1S40;
}
// RateTableAgsVht2S is a two-stream table, but its MCS 8 and 9 rows get no slot.
bool V2Qam256Table(const UCHAR* t) { return TwoStreamVhtTable(t) && t != RateTableAgsVht2S; }

// 256-QAM agreement for `streams` (1 or 2): the peer receives MCS 0-9, or takes VHT rates on
// 2.4 GHz while we send MCS 0-9.
bool Qam256Agreement(const QXMPAdapter* pAd, const MacTableEntry* entry, ULONG streams) {
    if (VhtMcsMapField(EntryVhtRxMcsMap(entry), streams) == VHT_MCS_0_9) return true;
    return (entry->ClientFlags.Read() & CLIENT_FLAG_VHT_24G) != 0 &&
           VhtMcsMapField(pAd->Mlme.Cfg.OwnVhtCapability.TxMcsMap, streams) == VHT_MCS_0_9;
}

struct SlotRules {
    bool CckAndVht256;     // E1xx: CCK and VHT MCS 8-9 slots exist
    bool V1Agreement;
    bool V2Agreement;
};

// Maps a row to its slot, or to NO_SLOT when the row must not be chosen by RSSI. HT MCS 13 gives
// 13 / 8 + 1 = 2 streams and slot M13; VHT MCS 5 with stream field 1 (two streams) gives M8 + 5,
// the same M13. CCK MCS 3 has no slot.
Slot SlotOf(const UCHAR* table, const UCHAR* row, SlotRules rules) {
    const ULONG mode = RateRowMode(row), mcs = RateRowMcs(row), nss = RateRowNss(row);
    if (mode == PHYCFG_MODE_CCK)
        return rules.CckAndVht256 && CckTable(table) && mcs <= 2 ? static_cast<Slot>(CCK0 + mcs) : NO_SLOT;
    if (mode == PHYCFG_MODE_HTMIX || mode == PHYCFG_MODE_HTGF) {
        if (!IsAgsHtRateTable(table) || mcs >= 3 * HT_STREAM_MCS) return NO_SLOT;
        return HtStreamTable(table, mcs / HT_STREAM_MCS + 1) ? static_cast<Slot>(M0 + mcs) : NO_SLOT;
    }
    if (mode != PHYCFG_MODE_VHT || !IsVhtRateTable(table)) return NO_SLOT;
    if (mcs < HT_STREAM_MCS) {
        if (nss == 0) return static_cast<Slot>(M0 + mcs);
        if (nss == 1 && TwoStreamVhtTable(table)) return static_cast<Slot>(M8 + mcs);
        return NO_SLOT;
    }
    // VHT MCS 8 and 9 lie outside the eight-per-stream run of M slots; adding them to M0 would
    // land on the two-stream slots M8 and M9.
    if (!rules.CckAndVht256 || mcs > 9) return NO_SLOT;
    if (nss == 0 && V1Qam256Table(table) && rules.V1Agreement) return static_cast<Slot>(V1MCS8 + (mcs - 8));
    if (nss == 1 && V2Qam256Table(table) && rules.V2Agreement) return static_cast<Slot>(V2MCS8 + (mcs - 8));
    return NO_SLOT;
}

Slots FillSlots(const UCHAR* table, UCHAR rowCount, SlotRules rules) {
    Slots s = {};
    for (ULONG j = 0; j < rowCount; ++j) {
        const Slot slot = SlotOf(table, RateRow(table, RATE_ROW_SIZE_AGS, j), rules);
        // When two rows have the same rate, the later one keeps the slot. Storing row 0 leaves the
        // slot empty.
        if (slot != NO_SLOT) s.Row[slot] = static_cast<UCHAR>(j);
    }
    return s;
}

// The comparison is strict, so an RSSI equal to base minus threshold does not meet the line. A met
// line whose single slot is empty is passed over, and the next, slower line is tried; that line is
// met as well when the thresholds rise.
UCHAR PickRow(const Slots& s, const Rule& rule, LONG rssi, LONG base) {
    for (ULONG i = 0; i < rule.Count; ++i) {
        const Line& l = rule.Lines[i];
        if (rssi <= base - l.Threshold) continue;
        for (Slot slot : l.Slots)
            if (slot != NO_SLOT && s.Row[slot] != 0) return s.Row[slot];
        // A line of several slots, met with all of them empty, ends the choice at row 0.
        if (l.Slots[1] != NO_SLOT) return 0;
    }
    return s.Row[rule.Default];
}

LONG BaseByBandwidth(const QXMPAdapter* pAd, ULONG group) {
    // Any width above 2 is read as column 2, which keeps the index inside the three columns of the
    // base table.
    const ULONG bw = std::min<ULONG>(pAd->Mlme.Cfg.ChannelWidth, 2);
    return AgsRssiBaseTable[group][bw];
}

}  // namespace

// The candidate count of the table picks the line set and is also returned as the new selector, so
// the next upward search starts at the highest candidate.
AgsRssiChoice AgsV2RssiChoice(const QXMPAdapter* pAd, const MacTableEntry* entry, const UCHAR* table,
                              UCHAR rowCount, CHAR avgRssi) {
    const SlotRules rules{true, Qam256Agreement(pAd, entry, 1), Qam256Agreement(pAd, entry, 2)};
    const Slots s = FillSlots(table, rowCount, rules);
    const bool e1f6 = IS_E1F6_CLASS_CHIP(pAd);
    const UCHAR count = AgsCandidateCount(table);
    if (count == 3) return {PickRow(s, RuleOf(THREE_LINES, M16), avgRssi, BaseByBandwidth(pAd, 2)), 3};
    if (count == 2) {
        LONG base = BaseByBandwidth(pAd, 1);
        // On E1F6 the base by bandwidth is replaced, not added to. The offset learned from errors
        // then goes on top on every chip: -6 with an offset of 10 gives 4, and the first line
        // needs more than -65.
        if (e1f6)
            base = table == RateTableAgsVht2S20 || table == RateTableAgs2GVht2S20 ? E1F6_TWO_BASE_20
                                                                                 : E1F6_TWO_BASE_OTHER;
        base += pAd->Rate.AgsRssiOffset;
        const Rule rule = e1f6 ? RuleOf(TWO_LINES_E1F6, M8) : RuleOf(TWO_LINES, M8);
        return {PickRow(s, rule, avgRssi, base), 2};
    }
    if (e1f6) {
        const LONG base =
            GetChannelGroupE1F6(pAd->Sta.Cfg.CentralChannel) == CHANNEL_GROUP_HIGH_5G ? E1F6_ONE_BASE_HIGH_5G : 0;
        return {PickRow(s, RuleOf(ONE_LINES_E1F6, M0), avgRssi, base), 1};
    }
    const LONG base = BaseByBandwidth(pAd, 0);
    if (CHIP_ID_OF(pAd) == CHIP_ID_E1A4) return {PickRow(s, RuleOf(ONE_LINES_E1A4, CCK0), avgRssi, base), 1};
    return {PickRow(s, RuleOf(ONE_LINES_OTHER, CCK0), avgRssi, base), 1};
}

AgsRssiChoice AgsC8F1RssiChoice(const UCHAR* table, UCHAR rowCount, CHAR avgRssi) {
    // With false, the CCK and 256-QAM slots stay empty, and base 0 makes the thresholds plain
    // levels: M15 needs more than -69.
    return AgsGroupRssiChoice(table, rowCount, AgsCandidateCount(table), false, avgRssi, 0);
}

AgsRssiChoice AgsGroupRssiChoice(const UCHAR* table, UCHAR rowCount, UCHAR group, bool vhtQam256, CHAR avgRssi,
                                 LONG base) {
    // The third flag is false, so two-stream VHT MCS 8 and 9 rows get no slot here. CCK slots may
    // fill when `vhtQam256` is set, but no plain line names one.
    const Slots s = FillSlots(table, rowCount, {vhtQam256, vhtQam256, false});
    switch (group) {
    case 3: return {PickRow(s, RuleOf(THREE_LINES, M16), avgRssi, base), 3};
    case 2: return {PickRow(s, RuleOf(TWO_LINES_PLAIN, M8), avgRssi, base), 2};
    default: return {PickRow(s, RuleOf(ONE_LINES_PLAIN, M0), avgRssi, base), 1};
    }
}
