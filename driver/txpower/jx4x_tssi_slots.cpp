#include "driver/txpower/jx4x_tssi_slots.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/txpower/jx4x_rate_power.h"

namespace {

// Slots of one band.
struct BandSlots {
    UCHAR FirstLegacy, LegacyCount;   // CCK (2.4 GHz only) and OFDM
    UCHAR FirstHt;                    // HT MCS 0-7
    UCHAR HtCopy;                     // a copy of HT MCS 0
    UCHAR FirstVht;                   // VHT MCS 0-7: copies of the HT slots
    UCHAR Vht89;                      // VHT MCS 8 and 9
};
constexpr BandSlots SLOTS_2G = {2, 12, 22, 0, 38, 46};
constexpr BandSlots SLOTS_5G = {14, 8, 30, 1, 48, 56};
constexpr ULONG HT_SLOTS = 8;
constexpr ULONG CCK_SLOTS = 4;

// The field of each legacy slot: CCK 1, 2, 5.5, 11, then OFDM 6 ... 54.
struct SlotField {
    UCHAR TxType, RateIndex;
};
constexpr SlotField LEGACY_SLOT_FIELDS[12] = {{TX_TYPE_CCK, 0},  {TX_TYPE_CCK, 1},  {TX_TYPE_CCK, 2},  {TX_TYPE_CCK, 3},
                                              {TX_TYPE_OFDM, 0}, {TX_TYPE_OFDM, 1}, {TX_TYPE_OFDM, 2}, {TX_TYPE_OFDM, 3},
                                              {TX_TYPE_OFDM, 4}, {TX_TYPE_OFDM, 5}, {TX_TYPE_OFDM, 6}, {TX_TYPE_OFDM, 7}};

// PA modes, two bits a slot: CCK/OFDM slots 2-13 from bit 0 (5 GHz OFDM 14-21 as 6-13), slots
// 0 and 1 both bits 24-25; HT slots 22-29 (and 30-37) from bit 0, VHT 8/9 bits 16-19.
constexpr ULONG PA_MODES_LEGACY = 0x010055FF;
constexpr ULONG PA_MODES_HT = 0x00550055;
constexpr ULONG PA_COPY_SHIFT = 24;
constexpr ULONG PA_VHT89_SHIFT = 16;

UCHAR PaModeAt(ULONG word, ULONG index) { return UCHAR((word >> (2 * index)) & 3); }

// A field of a pair the set does not list (0x13D8 of a 2.4 GHz set) reads 0.
CHAR SlotPower(const TxPwrRegSet& set, UCHAR txType, UCHAR rateIndex) {
    Jx4xRateField f;
    if (!Jx4xRateFieldOf(txType, rateIndex, &f) || f.Pair >= set.Count) return 0;
    return Jx4xSignedField(set.Pair[f.Pair].Value >> f.Shift);
}

void SetPower(RatePowerItem* slots, ULONG i, CHAR power) {
    slots[i].Power = power;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "TSSI slot %u: power %d", i, power);
}

}  // namespace

void RefreshBandSlots(RatePowerItem* slots, const TxPwrRegSet& set, bool on2G) {
    const BandSlots& s = on2G ? SLOTS_2G : SLOTS_5G;
    const ULONG skip = on2G ? 0 : CCK_SLOTS;
    for (ULONG i = 0; i < s.LegacyCount; ++i) {
        const SlotField& f = LEGACY_SLOT_FIELDS[skip + i];
        SetPower(slots, s.FirstLegacy + i, SlotPower(set, f.TxType, f.RateIndex));
    }
    for (ULONG m = 0; m < HT_SLOTS; ++m) SetPower(slots, s.FirstHt + m, SlotPower(set, TX_TYPE_HT, UCHAR(m)));
    SetPower(slots, s.HtCopy, slots[s.FirstHt].Power);
    for (ULONG m = 0; m < HT_SLOTS; ++m) SetPower(slots, s.FirstVht + m, slots[s.FirstHt + m].Power);
    SetPower(slots, s.Vht89, SlotPower(set, TX_TYPE_VHT, 8));
    SetPower(slots, s.Vht89 + 1, SlotPower(set, TX_TYPE_VHT, 9));
}

void FillRatePowerTable(QXMPAdapter* pAd) {
    RatePowerItem* slots = pAd->Lifecycle.E1xxTssi->RatePower;
    const TxPwrRegSet& set5G = pAd->NewGen.PerRatePower.Set5G;
    RefreshBandSlots(slots, pAd->NewGen.PerRatePower.Set2G, true);
    RefreshBandSlots(slots, set5G, false);
    SetPower(slots, SLOTS_2G.Vht89, SlotPower(set5G, TX_TYPE_VHT, 8));
    SetPower(slots, SLOTS_2G.Vht89 + 1, SlotPower(set5G, TX_TYPE_VHT, 9));

    for (ULONG i = 0; i < SLOTS_2G.LegacyCount; ++i) slots[SLOTS_2G.FirstLegacy + i].PaMode = PaModeAt(PA_MODES_LEGACY, i);
    for (ULONG i = 0; i < SLOTS_5G.LegacyCount; ++i)
        slots[SLOTS_5G.FirstLegacy + i].PaMode = PaModeAt(PA_MODES_LEGACY, CCK_SLOTS + i);
    slots[SLOTS_2G.HtCopy].PaMode = PaModeAt(PA_MODES_LEGACY, PA_COPY_SHIFT / 2);
    slots[SLOTS_5G.HtCopy].PaMode = PaModeAt(PA_MODES_LEGACY, PA_COPY_SHIFT / 2);
    for (const BandSlots* s : {&SLOTS_2G, &SLOTS_5G}) {
        for (ULONG m = 0; m < HT_SLOTS; ++m) {
            slots[s->FirstHt + m].PaMode = PaModeAt(PA_MODES_HT, m);
            slots[s->FirstVht + m].PaMode = slots[s->FirstHt + m].PaMode;
        }
        slots[s->Vht89].PaMode = PaModeAt(PA_MODES_HT, PA_VHT89_SHIFT / 2);
        slots[s->Vht89 + 1].PaMode = PaModeAt(PA_MODES_HT, PA_VHT89_SHIFT / 2 + 1);
    }
}
