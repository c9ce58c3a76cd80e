// Per-rate power of the E1B3/E1D9 with TSSI control: the field map and its accessors, the
// RF/PA offsets, the clipping of one group (worked example, whole-dB rewrite, no wrap below
// the field's floor, never above min(limit, ceiling)), the building of the per-channel and
// default sets in the table and band-edge modes, and the writing of the active set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/include/side_blocks.h"
#include "driver/txpower/jx4x_rate_power.h"
#include "tests/support/chip_asic_support.h"

using namespace asic_test;

namespace {

// The order is the contract: the pair numbers in the field map index this array. 0x13D8 stands
// last so that a set of Count 7, the 2.4 GHz form, simply stops before it, while a 5 GHz set has
// all eight.
constexpr USHORT SET_REGS[8] = {0x1314, 0x1318, 0x131C, 0x1320, 0x1324, 0x13D4, 0x13DC, 0x13D8};

// Value-initialising the set leaves the pairs past Count at zero, so a set of 7 has no register
// name in its last pair. One byte of `fill` is one rate field: six bits of signed half dB steps
// under two unused bits.
TxPwrRegSet SetOf(ULONG fill, ULONG count) {
    TxPwrRegSet set = {};
    set.Count = UCHAR(count);
    for (ULONG i = 0; i < count; ++i) set.Pair[i] = {SET_REGS[i], fill};
    return set;
}

// The search stops at Count, so a register outside the set gives 0xDEADBEEF. No expectation here
// uses that value, so a missing register fails the comparison instead of passing as a zero field.
ULONG RegOf(const TxPwrRegSet& set, USHORT reg) {
    for (ULONG i = 0; i < set.Count; ++i)
        if (set.Pair[i].Register == reg) return set.Pair[i].Value;
    return 0xDEADBEEF;
}

// A rig whose block has the given target powers and no adjustment, and no ceiling.
struct PowerRig {
    // Targets are in half dB steps: 32 gives a base of 16 dB. The ceilings are whole dB, 0x32 =
    // 50, one byte per 5 GHz sub-band. The highest total here is 20 + 15 + 4 = 39 dB, so a ceiling
    // clips only where a test lowers it.
    explicit PowerRig(UCHAR target2G = 32, UCHAR target5G = 32) : rig("E1D9") {
        E1xxTssiBlock& t = *rig->Lifecycle.E1xxTssi;
        t.TargetPower2G = target2G;
        t.TargetPower5G = target5G;
        rig->TxPower.Cfg.TxPowerCeiling2G = 0x32;
        rig->TxPower.Cfg.TxPowerCeiling5G = 0x32323232;
    }
    QXMPAdapter* Ad() { return rig.Ad(); }
    E1xxTssiBlock& Tssi() { return *rig->Lifecycle.E1xxTssi; }
    AsicRig rig;
};

}  // namespace

// ---- The field map ----

TEST(Jx4xRateFields, EachTypeAndRateHasItsRegisterAndBits) {
    struct Case {
        UCHAR type, rate;
        int pair, shift;   // -1: no field
    };
    // Neighbouring rates share a field, so writing rate 1 also changes rate 0. Rate 7 of types 1
    // and 2 sits apart, in the two halves of pair 5. Type 4 uses type 2's fields for rates 0 to 7
    // and adds 8 and 9 in pair 7; type 3 has no field at all.
    const Case cases[] = {
        {0, 0, 0, 0},   {0, 1, 0, 0},   {0, 2, 0, 8},   {0, 3, 0, 8},   {0, 4, -1, 0},
        {1, 0, 0, 16},  {1, 1, 0, 16},  {1, 2, 0, 24},  {1, 3, 0, 24},  {1, 4, 1, 0},
        {1, 5, 1, 0},   {1, 6, 1, 8},   {1, 7, 5, 0},   {1, 8, -1, 0},  {2, 0, 1, 16},
        {2, 1, 1, 16},  {2, 2, 1, 24},  {2, 3, 1, 24},  {2, 4, 2, 0},   {2, 5, 2, 0},
        {2, 6, 2, 8},   {2, 7, 5, 16},  {2, 8, -1, 0},  {4, 0, 1, 16},  {4, 7, 5, 16},
        {4, 8, 7, 16},  {4, 9, 7, 24},  {4, 10, -1, 0}, {3, 0, -1, 0},  {5, 0, -1, 0},
    };
    PowerRig r;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " rate " << int(c.rate));
        // A zeroed set per case makes a bit stored in a wrong pair or at a wrong shift visible.
        TxPwrRegSet set = SetOf(0, 8);
        SetPerRateTxPowerE1XXTssi(r.Ad(), &set, 0, c.type, c.rate, 0x15);
        for (ULONG p = 0; p < 8; ++p) {
            // With pair -1 no index matches, so all eight values must stay 0: a store to a rate
            // without a field leaves the set untouched.
            const ULONG expected = int(p) == c.pair ? ULONG(0x15) << c.shift : 0;
            EXPECT_EQ(expected, ULONG(set.Pair[p].Value)) << "pair " << p;
        }
        // The read returns whole dB while the store took half steps: 0x15 is 21, and 21 / 2 gives
        // 10. A rate without a field reads as 0.
        const CHAR read = GetPerRateTxPowerE1XXTssi(r.Ad(), &set, 0, c.type, c.rate);
        EXPECT_EQ(c.pair < 0 ? 0 : 10, read) << "0x15 half steps is 10 dB";
    }
}

TEST(Jx4xRateFields, ReadSignExtendsAndHalvesTowardZeroWriteKeepsOtherBits) {
    struct Case {
        ULONG bits;
        CHAR whole;
    };
    // Bit 5 is the sign. 0x3D is 61 - 64 = -3 half steps and reads as -1; an arithmetic right
    // shift would give -2. For the same reason 0x3F, which is -1, reads as 0.
    const Case reads[] = {{0x20, -16}, {0x1F, 15}, {0x3F, 0}, {0x3D, -1}, {0x07, 3}, {0x00, 0}};
    PowerRig r;
    for (const Case& c : reads) {
        // OFDM rate 2 lies in the top byte of pair 0. The two unused bits above it are set, so a
        // read that failed to mask them would return a wrong number.
        TxPwrRegSet set = SetOf(0xC0C0C0C0 | c.bits << 24, 7);
        EXPECT_EQ(c.whole, GetPerRateTxPowerE1XXTssi(r.Ad(), &set, 0, TX_TYPE_OFDM, 2)) << std::hex << c.bits;
    }
    struct Store {
        CHAR value;
        ULONG bits;
    };
    // Values past the field's range are held at its ends, never wrapped.
    const Store stores[] = {{-32, 0x20}, {31, 0x1F}, {-40, 0x20}, {-128, 0x20}, {40, 0x1F}, {-3, 0x3D}};
    for (const Store& s : stores) {
        TxPwrRegSet set = SetOf(0xFFFFFFFF, 7);
        SetPerRateTxPowerE1XXTssi(r.Ad(), &set, 1, TX_TYPE_HT, 6, s.value);
        // HT 6 lies in bits 8 to 13 of pair 2, and just those six may change. For -3 the result is
        // 0xFFFFC0FF | 0x3D00 = 0xFFFFFDFF, with the two bits above the field still set.
        EXPECT_EQ(0xFFFFC0FF | s.bits << 8, ULONG(set.Pair[2].Value)) << int(s.value);
    }
}

TEST(Jx4xRateFields, RfPaOffsetsByTypeRateAndBand) {
    struct Case {
        UCHAR type, rate, on2G, on5G;
    };
    // CCK rates 0 to 3 add 1 dB in both bands. The other types add 4 dB for their low rates on 2.4
    // GHz only, and type 4 adds it again for rates 8 and 9. A type or rate out of range gives 0.
    const Case cases[] = {{0, 0, 1, 1}, {0, 3, 1, 1}, {0, 4, 0, 0}, {1, 0, 4, 0}, {1, 3, 4, 0}, {1, 4, 0, 0},
                          {1, 7, 0, 0}, {2, 2, 4, 0}, {2, 5, 0, 0}, {3, 1, 4, 0}, {3, 6, 0, 0}, {4, 3, 4, 0},
                          {4, 7, 0, 0}, {4, 8, 4, 0}, {4, 9, 4, 0}, {2, 8, 0, 0}, {5, 0, 0, 0}};
    PowerRig r;
    for (const Case& c : cases) {
        EXPECT_EQ(c.on2G, GetRfPaPowerE1XXTssi(r.Ad(), 0, c.type, c.rate)) << int(c.type) << "/" << int(c.rate);
        EXPECT_EQ(c.on5G, GetRfPaPowerE1XXTssi(r.Ad(), 1, c.type, c.rate)) << int(c.type) << "/" << int(c.rate);
        EXPECT_EQ(0, GetTxTypePowerE1XXTssi(r.Ad(), c.type));
    }
}

// ---- Clipping one group ----

TEST(Jx4xBoundary, WorkedCasesOfOneGroup) {
    // Total in dB is (target - adjust) / 2 + field / 2 + PA offset, and the excess over min(limit,
    // ceiling) is taken off the field. First case: 16 + 0 + 4 = 20 against 14 is 6 dB too much, so
    // the field becomes -12 half steps, 0x34.
    struct Case {
        const char* what;
        UCHAR target, channel, type, rate;
        CHAR adjust;
        ULONG field;          // half steps, 6 bits
        UCHAR limit, ceiling;
        ULONG stored;
    };
    // With ceiling 0 the field would need -20 dB, or -40 half steps. Cut to six bits that is 0x18,
    // read back as +24, so the store has to stop at -32 (0x20). In the adjustment case the base is
    // (32 + 4) / 2 = 18, and 19 against 16 gives -6, 0x3A.
    const Case cases[] = {
        {"the worked example", 32, 1, TX_TYPE_OFDM, 0, 0, 0x00, 14, 18, 0x34},
        {"-3 comes back -2", 32, 1, TX_TYPE_OFDM, 4, 0, 0x3D, 50, 50, 0x3E},
        {"7 comes back 6", 32, 1, TX_TYPE_OFDM, 4, 0, 0x07, 50, 50, 0x06},
        {"-32 unclipped stays", 32, 1, TX_TYPE_OFDM, 4, 0, 0x20, 50, 50, 0x20},
        {"ceiling 0 stores the floor, not +24", 32, 1, TX_TYPE_OFDM, 0, 0, 0x00, 50, 0, 0x20},
        {"ceiling below the limit", 32, 6, TX_TYPE_HT, 4, 0, 0x04, 14, 12, 0x38},
        {"adjustment raises the base", 32, 1, TX_TYPE_CCK, 0, -4, 0x00, 16, 50, 0x3A},
        {"5 GHz: no PA offset", 30, 36, TX_TYPE_OFDM, 0, 0, 0x02, 13, 50, 0x3C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PowerRig r(c.target, c.target);
        r.Tssi().TargetPowerAdj2G = c.adjust;
        // The single 5 GHz case uses channel 36, whose ceiling is the top byte; the other three
        // sub-bands stay at 50.
        if (c.channel <= 14) r.rig->TxPower.Cfg.TxPowerCeiling2G = c.ceiling;
        else r.rig->TxPower.Cfg.TxPowerCeiling5G = ULONG(c.ceiling) << 24 | 0x323232;
        TxPwrRegSet set = SetOf(0, 8);
        // Turns the raw six bits into the signed value the setter expects: 0x3D - 64 wraps as
        // unsigned, and its low byte as CHAR is -3.
        SetPerRateTxPowerE1XXTssi(r.Ad(), &set, 0, c.type, c.rate, CHAR(c.field & 0x20 ? c.field - 64 : c.field));
        Jx4xRateField f;
        // The field must exist before f is used below, since f has no initial value.
        ASSERT_TRUE(Jx4xRateFieldOf(c.type, c.rate, &f));
        CheckTxPowerBoundaryE1XXTssi(r.Ad(), &set, c.channel > 14 ? 1 : 0, c.channel, c.type, c.rate, c.limit);
        EXPECT_EQ(c.stored, (set.Pair[f.Pair].Value >> f.Shift) & 0x3F);
    }
}

// Total power = (target - adjustment) / 2 + field / 2 + PA offset, for every field, limit and
// ceiling: after the clip it never exceeds min(limit, ceiling) unless the field stands at -32.
TEST(Jx4xBoundary, NoFieldPassesTheLimitOrCeilingAboveTheFloor) {
    struct Group {
        UCHAR channel, type, rate, pa;
    };
    // The `pa` values repeat the expected PA offsets by hand, so the total is computed
    // independently of the code under test. The groups cover offsets 1, 4 and 0 on 2.4 GHz and 0
    // on 5 GHz.
    const Group groups[] = {{1, TX_TYPE_CCK, 2, 1}, {11, TX_TYPE_OFDM, 0, 4}, {6, TX_TYPE_HT, 7, 0}, {100, TX_TYPE_OFDM, 2, 0}};
    // Target 40 is the 20 dB base that appears as a literal in the totals below.
    PowerRig r(40, 40);
    for (const Group& g : groups) {
        const UCHAR band = g.channel > 14 ? 1 : 0;
        for (UCHAR ceiling : {UCHAR(0), UCHAR(6), UCHAR(17), UCHAR(50)}) {
            r.rig->TxPower.Cfg.TxPowerCeiling2G = ceiling;
            r.rig->TxPower.Cfg.TxPowerCeiling5G = ULONG(ceiling) << 8;   // 100-140
            for (UCHAR limit = 0; limit <= 30; limit += 3) {
                // Runs through the whole range of a six-bit signed field, both ends included.
                for (int field = -32; field <= 31; ++field) {
                    TxPwrRegSet set = SetOf(0, 8);
                    SetPerRateTxPowerE1XXTssi(r.Ad(), &set, band, g.type, g.rate, CHAR(field));
                    CheckTxPowerBoundaryE1XXTssi(r.Ad(), &set, band, g.channel, g.type, g.rate, limit);
                    Jx4xRateField f;
                    ASSERT_TRUE(Jx4xRateFieldOf(g.type, g.rate, &f));
                    const int stored = Jx4xSignedField(set.Pair[f.Pair].Value >> f.Shift);
                    const int total = 20 + stored / 2 + g.pa;
                    const int cap = std::min<int>(limit, ceiling);
                    // The floor is exempt because some caps can't be reached: for HT 7 the lowest
                    // total is 20 - 16 + 0 = 4 dB, still above a cap of 0.
                    EXPECT_TRUE(total <= cap || stored == -32)
                        << "channel " << int(g.channel) << " field " << field << " limit " << int(limit) << " ceiling "
                        << int(ceiling) << ": stored " << stored << ", total " << total;
                    // An untouched field only loses its odd half step.
                    if (20 + field / 2 + g.pa < cap) EXPECT_EQ(field / 2 * 2, stored);
                }
            }
        }
    }
}

// ---- The per-channel and default sets ----

namespace {

// Limits of channel 6 only; the prepared sets carry 0 fields and ones in the unused bits.
PwrTabRecordJx4x kTable[PWR_TAB_RECORDS_JX4X] = {{6, 15, 14, 13, 12, 0, 0, 0}, {46, 0, 11, 0, 0, 13, 10, 9}};

// Call this before CheckTxPowerConstraintOnRegulatoryE1XXTssi, which builds the records and
// defaults from Set2G and Set5G. A null table stands for a mode 2 setup without limits.
void Prepare(PowerRig& r, UCHAR mode, const PwrTabRecordJx4x* table) {
    r.rig->TxPower.Cfg.TxPowerLimitMode = mode;
    r.rig->Chip.EepromSettings.Limits.ActivePwrTabJx4x = table;
    r.rig->NewGen.PerRatePower.Set2G = SetOf(0xC0C0C0C0, 7);
    r.rig->NewGen.PerRatePower.Set5G = SetOf(0xC0C0C0C0, 8);
}

// The set of base 16 with all fields 0 under CCK, OFDM and HT limits (whole dB), by hand.
struct Expected {
    // The expected words keep the unused bits: 0xC0 | 0x34 = 0xF4 and 0xC0 | 0x3C = 0xFC. In
    // 0x1314 the low two bytes are CCK and the high two OFDM; in 0x1318 they are OFDM and HT.
    ULONG r1314, r1318, r131C, r13D4;
};
// CCK 15 (PA 1): -4 = 0x3C; OFDM 14: leaders 0, 2 (PA 4) -12 = 0x34, 4, 6, 7 -4 = 0x3C;
// HT 13: 0, 2 (PA 4) -14 = 0x32, 4, 6, 7 -6 = 0x3A.
constexpr Expected kChannel6 = {0xF4F4FCFC, 0xF2F2FCFC, 0xC0C0FAFA, 0xC0FAC0FC};

}  // namespace

TEST(Jx4xConstraint, TableModeClipsEachRecordToItsChannelsLimits) {
    PowerRig r;
    Prepare(r, 2, kTable);
    CheckTxPowerConstraintOnRegulatoryE1XXTssi(r.Ad());
    const E1xxTssiBlock& t = r.Tssi();

    struct Keyed {
        ULONG record;
        UCHAR channel, bandwidth;
    };
    // The keys probe the edges of the record blocks: 0 to 12 and 13 to 21 are 2.4 GHz at 20 and 40
    // MHz, 22 to 47, 48 to 58 and 59 to 63 are 5 GHz at 20, 40 and 80 MHz. A shifted block would
    // load another channel's power.
    const Keyed keys[] = {{0, 1, 0},   {5, 6, 0},    {12, 13, 0},  {13, 3, 1},  {21, 11, 1},  {22, 36, 0},
                          {29, 64, 0}, {30, 100, 0}, {40, 140, 0}, {41, 149, 0}, {47, 173, 0}, {48, 38, 1},
                          {49, 46, 1}, {51, 62, 1},  {52, 102, 1}, {56, 134, 1}, {57, 151, 1}, {58, 159, 1},
                          {59, 42, 2}, {63, 155, 2}};
    for (const Keyed& k : keys) {
        EXPECT_EQ(k.channel, t.ChannelPowerSet[k.record].Channel) << "record " << k.record;
        EXPECT_EQ(k.bandwidth, t.ChannelPowerSet[k.record].Bandwidth) << "record " << k.record;
    }
    const TxPwrRegSet& six = t.ChannelPowerSet[5].Regs;
    EXPECT_EQ(kChannel6.r1314, RegOf(six, 0x1314));
    EXPECT_EQ(kChannel6.r1318, RegOf(six, 0x1318));
    EXPECT_EQ(kChannel6.r131C, RegOf(six, 0x131C));
    EXPECT_EQ(kChannel6.r13D4, RegOf(six, 0x13D4));
    EXPECT_EQ(0xC0C0C0C0u, RegOf(six, 0x1320));
    EXPECT_EQ(7, six.Count);
    // Channel 6 at 40 MHz takes the 40 MHz HT limit; channel 7 has no record: only the rewrite.
    EXPECT_EQ(0xF4F4FCFCu, RegOf(t.ChannelPowerSet[16].Regs, 0x1314));
    // The 40 MHz limit is 12, so HT 0 and 2 get (12 - 20) x 2 = -16 half steps: 0x30, or 0xF0 with
    // the unused bits.
    EXPECT_EQ(0xF0F0FCFCu, RegOf(t.ChannelPowerSet[16].Regs, 0x1318));
    EXPECT_EQ(0xC0C0C0C0u, RegOf(t.ChannelPowerSet[17].Regs, 0x1314));
    // 46 at 40 MHz: OFDM 11, HT 10 (5 GHz, no PA offset): -10 and -12; VHT 8/9 unclipped.
    const TxPwrRegSet& f46 = t.ChannelPowerSet[49].Regs;
    // The base is 16 without an offset: OFDM (11 - 16) x 2 = -10 is 0x36, and HT (10 - 16) x 2 =
    // -12 is 0x34.
    EXPECT_EQ(0xF4F4F6F6u, RegOf(f46, 0x1318));
    EXPECT_EQ(0xC0C0C0C0u, RegOf(f46, 0x13D8));
    EXPECT_EQ(8, f46.Count);
}

TEST(Jx4xConstraint, CeilingOf36To48CapsTheirSetsAndTheFirst5GDefault) {
    PowerRig r;
    Prepare(r, 2, kTable);
    r.rig->TxPower.Cfg.TxPowerCeiling5G = 0x0C323232;   // 12 dB on 36-48
    CheckTxPowerConstraintOnRegulatoryE1XXTssi(r.Ad());
    const E1xxTssiBlock& t = r.Tssi();
    // Checks a set against an upper bound, as a table limit may push it lower: record 49 is held
    // to 10 and 11 dB. With cap 50 the fields must also still be 0, which shows that the lowered
    // ceiling doesn't leak into other sub-bands.
    auto capped = [&](const TxPwrRegSet& set, UCHAR channel, int cap) {
        // One rate for each OFDM or HT field; the rates left out share a field with one of these.
        for (UCHAR rate : {0, 2, 4, 6, 7}) {
            for (UCHAR type : {TX_TYPE_OFDM, TX_TYPE_HT}) {
                Jx4xRateField f;
                Jx4xRateFieldOf(type, rate, &f);
                const int whole = Jx4xSignedField(set.Pair[f.Pair].Value >> f.Shift) / 2;
                EXPECT_LE(16 + whole, cap) << "channel " << int(channel) << " type " << int(type) << " rate " << int(rate);
                if (cap == 50) EXPECT_EQ(0, whole) << "channel " << int(channel);
            }
        }
    };
    for (ULONG rec : {22, 23, 24, 25, 48, 49, 59}) capped(t.ChannelPowerSet[rec].Regs, t.ChannelPowerSet[rec].Channel, 12);
    for (ULONG rec : {26, 30, 41, 50, 60}) capped(t.ChannelPowerSet[rec].Regs, t.ChannelPowerSet[rec].Channel, 50);
    capped(t.DefaultPowerSet[1], 36, 12);
    capped(t.DefaultPowerSet[3], 100, 50);
}

TEST(Jx4xConstraint, TableModeWithoutTableLeavesTheSetsButRewritesTheDefaults) {
    PowerRig r;
    Prepare(r, 2, nullptr);
    r.rig->NewGen.PerRatePower.Set2G = SetOf(0x07070707, 7);   // 3.5 dB: the defaults drop the half
    r.rig->NewGen.PerRatePower.Set5G = SetOf(0x07070707, 8);
    CheckTxPowerConstraintOnRegulatoryE1XXTssi(r.Ad());
    const E1xxTssiBlock& t = r.Tssi();
    for (ULONG i = 0; i < CHANNEL_POWER_SETS; ++i) {
        // The first 22 records are copies of the 2.4 GHz set, the rest of the 5 GHz set. Comparing
        // whole structs covers Count and the register names as well, and shows that even the odd
        // half step survives when no table is present.
        const TxPwrRegSet& prepared = i < 22 ? r.rig->NewGen.PerRatePower.Set2G : r.rig->NewGen.PerRatePower.Set5G;
        EXPECT_EQ(0, std::memcmp(&prepared, &t.ChannelPowerSet[i].Regs, sizeof(TxPwrRegSet))) << "record " << i;
    }
    // Default 2.4 GHz: CCK, OFDM, HT leaders rewritten; 0x1320/0x1324 hold no leader.
    EXPECT_EQ(0x06060606u, RegOf(t.DefaultPowerSet[0], 0x1314));
    EXPECT_EQ(0x07070707u, RegOf(t.DefaultPowerSet[0], 0x1320));
    // Default 5 GHz: CCK fields are no group there.
    EXPECT_EQ(0x06060707u, RegOf(t.DefaultPowerSet[2], 0x1314));
    // This register holds type 4's rates 8 and 9, which the default pass doesn't rewrite, so 7
    // stays 7 instead of becoming 6.
    EXPECT_EQ(0x07070707u, RegOf(t.DefaultPowerSet[2], 0x13D8));
}

TEST(Jx4xConstraint, BandEdgeModeClipsSixteenRecordsOnly) {
    PowerRig r;
    Prepare(r, 0, kTable);
    CheckTxPowerConstraintOnRegulatoryE1XXTssi(r.Ad());
    const E1xxTssiBlock& t = r.Tssi();
    struct Keyed {
        ULONG record;
        UCHAR channel, bandwidth;
    };
    // Records 0 to 4 and 22 to 32 make up the sixteen. The last four keys lie outside them and
    // must have channel 0, so that a lookup by channel can't match them.
    const Keyed keys[] = {{0, 1, 0},   {1, 11, 0},   {2, 3, 1},   {3, 9, 1},   {4, 11, 1},  {22, 36, 0},
                          {25, 140, 0}, {26, 38, 1}, {29, 134, 1}, {30, 42, 2}, {32, 106, 2}, {5, 0, 0},
                          {21, 0, 0},  {33, 0, 0},   {63, 0, 0}};
    for (const Keyed& k : keys) {
        EXPECT_EQ(k.channel, t.ChannelPowerSet[k.record].Channel) << "record " << k.record;
        EXPECT_EQ(k.bandwidth, t.ChannelPowerSet[k.record].Bandwidth) << "record " << k.record;
    }
    // Record 0: CCK 16 (total 17 clipped: -2), OFDM 14 (-12).
    EXPECT_EQ(0xF4F4FEFEu, RegOf(t.ChannelPowerSet[0].Regs, 0x1314));
    // Record 3 (9, 40 MHz): CCK and OFDM at 50 keep their fields; HT clipped to 12.
    EXPECT_EQ(0xC0C0C0C0u, RegOf(t.ChannelPowerSet[3].Regs, 0x1314));
    EXPECT_EQ(0xF0F0C0C0u, RegOf(t.ChannelPowerSet[3].Regs, 0x1318));   // HT 0, 2: (12 - 20) x 2 = -16
    // VHT 8/9 only on the 80 MHz records: 13 dB with base 16 is -6.
    EXPECT_EQ(0xFAFAC0C0u, RegOf(t.ChannelPowerSet[30].Regs, 0x13D8));
    EXPECT_EQ(0xC0C0C0C0u, RegOf(t.ChannelPowerSet[26].Regs, 0x13D8));
    EXPECT_EQ(0xC0C0C0C0u, RegOf(t.ChannelPowerSet[40].Regs, 0x1314));   // no channel: unclipped copy
}

TEST(Jx4xConstraint, ActiveSetWritesSevenOrEightRegistersInSetOrder) {
    for (ULONG count : {ULONG(7), ULONG(8)}) {
        PowerRig r;
        TxPwrRegSet set = SetOf(0, count);
        // A different value in each pair makes a swapped or repeated write show up.
        for (ULONG i = 0; i < count; ++i) set.Pair[i].Value = 0x01010101 * (i + 1);
        r.Tssi().ActivePowerSet = &set;
        // Drops whatever the rig's set-up wrote, so that the comparison sees the active set alone.
        r.rig.Writes().Clear();
        AdjustPerRateTxPowerE1XXTssi(r.Ad());
        std::vector<Write> expected;
        for (ULONG i = 0; i < count; ++i) expected.push_back(Mac(SET_REGS[i], 0x01010101 * (i + 1)));
        // Comparing the complete list checks order, values and number at once: an eighth write for
        // a set of 7 would fail.
        EXPECT_EQ(expected, r.rig.Writes().All());
        // `set` is declared after the rig and so is destroyed before it; clearing the pointer
        // keeps the block from referring to a dead local during the rig's teardown.
        r.Tssi().ActivePowerSet = nullptr;
    }
}
