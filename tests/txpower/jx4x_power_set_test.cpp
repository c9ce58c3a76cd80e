// The active per-rate power set of the E1B3/E1D9: the set link up names for the centre channel
// and bandwidth in the table and band-edge modes, the band's default set at link down and
// power-on, the TSSI compensation table refreshed from it, nothing without TSSI control, and
// one writer at a time when link changes meet the periodic correction.
#include <gtest/gtest.h>

#include <vector>

#include "driver/include/side_blocks.h"
#include "driver/txpower/jx4x_power_set.h"
#include "driver/txpower/jx4x_rate_power.h"
#include "platform/kernel/host_thread.h"
#include "tests/support/chip_asic_support.h"
#include "tests/support/schedule_scope.h"

using namespace asic_test;

namespace {

constexpr USHORT SET_REGS[8] = {0x1314, 0x1318, 0x131C, 0x1320, 0x1324, 0x13D4, 0x13DC, 0x13D8};

TxPwrRegSet SetOf(ULONG fill, ULONG count) {
    TxPwrRegSet set = {};
    set.Count = UCHAR(count);
    for (ULONG i = 0; i < count; ++i) set.Pair[i] = {SET_REGS[i], fill};
    return set;
}

// An E1D9 with TSSI control whose sets were built in `mode` (without a limit table in the
// table modes: the records get their channels, the fields stay).
struct SetRig {
    explicit SetRig(UCHAR mode, UCHAR channelSets = 1) : rig("E1D9") {
        rig->TxPower.Cfg.InternalTxAlcEnable = 1;
        rig->TxPower.Cfg.ChannelPowerSetEnable = channelSets;
        rig->TxPower.Cfg.TxPowerLimitMode = mode;
        rig->TxPower.Cfg.TxPowerCeiling2G = 0x32;
        rig->TxPower.Cfg.TxPowerCeiling5G = 0x32323232;
        rig->NewGen.PerRatePower.Set2G = SetOf(0x02020202, 7);
        rig->NewGen.PerRatePower.Set5G = SetOf(0x04040404, 8);
        CheckTxPowerConstraintOnRegulatoryE1XXTssi(rig.Ad());
        rig.Writes().Clear();
    }
    void LinkUp(UCHAR centre, UCHAR bandwidth) {
        rig->Sta.Cfg.CentralChannel = centre;
        rig->Radio.CurrentBandwidth = bandwidth;
        SelectPerRateTxPowerCtrlOverMacTableE1XXTssi(rig.Ad(), TRUE);
    }
    void LinkDown(UCHAR tuned) {
        rig->Radio.TunedChannel.Write(tuned);
        SelectPerRateTxPowerCtrlOverMacTableE1XXTssi(rig.Ad(), FALSE);
    }
    E1xxTssiBlock& Tssi() { return *rig->Lifecycle.E1xxTssi; }
    const TxPwrRegSet* Record(ULONG i) { return &Tssi().ChannelPowerSet[i].Regs; }
    const TxPwrRegSet* Default(ULONG i) { return &Tssi().DefaultPowerSet[i]; }
    // The writes the active set must have caused.
    std::vector<Write> WritesOf(const TxPwrRegSet* set) {
        std::vector<Write> out;
        for (ULONG i = 0; i < set->Count; ++i) out.push_back(Mac(set->Pair[i].Register, set->Pair[i].Value));
        return out;
    }
    AsicRig rig;
};

constexpr int DEFAULT_SET = 100;   // + index

}  // namespace

TEST(Jx4xPowerSetSelect, LinkUpLoadsTheNamedSet) {
    struct Case {
        UCHAR mode, channelSets, centre, bandwidth;
        int expected;   // record, or DEFAULT_SET + default index
        const char* tag;
    };
    const Case cases[] = {
        {2, 1, 6, 0, 5, "record (6, 20)"},
        {2, 1, 14, 0, DEFAULT_SET + 0, "no record for 14"},
        {2, 1, 46, 1, 49, "record (46, 40)"},
        {2, 1, 42, 2, 59, "record (42, 80)"},
        {0, 1, 6, 0, DEFAULT_SET + 0, "no band-edge record for 6"},
        {0, 1, 14, 0, DEFAULT_SET + 0, "no band-edge record for 14"},
        {0, 1, 46, 1, DEFAULT_SET + 1, "no band-edge record for 46"},
        {0, 1, 42, 2, 30, "band-edge record (42, 80)"},
        {2, 0, 6, 0, DEFAULT_SET + 0, "per-channel sets off"},
        {2, 0, 58, 2, DEFAULT_SET + 2, "per-channel sets off, 52-64"},
        {3, 1, 104, 0, 31, "record (104, 20)"},
        {4, 1, 118, 1, 54, "record (118, 40)"},
        {0, 1, 157, 0, DEFAULT_SET + 4, "149-173"},
        {0, 1, 120, 0, DEFAULT_SET + 3, "100-140"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        SetRig r(c.mode, c.channelSets);
        r.LinkUp(c.centre, c.bandwidth);
        const TxPwrRegSet* expected = c.expected >= DEFAULT_SET ? r.Default(c.expected - DEFAULT_SET) : r.Record(c.expected);
        EXPECT_EQ(expected, r.Tssi().ActivePowerSet);
        EXPECT_EQ(r.WritesOf(expected), r.rig.Writes().All());
        EXPECT_EQ(c.centre > 14 ? 8u : 7u, r.rig.Writes().All().size());
        const ActivePowerSetName name = ActivePowerSetNameOf(r.rig->TxPower.ActivePowerSetTag.Read());
        EXPECT_TRUE(name.Known);
        EXPECT_EQ(c.expected >= DEFAULT_SET, name.Default);
        if (name.Default) {
            EXPECT_EQ(c.expected - DEFAULT_SET, name.Index);
        } else {
            EXPECT_EQ(c.centre, name.Channel);
            EXPECT_EQ(c.bandwidth, name.Bandwidth);
        }
    }
}

TEST(Jx4xPowerSetSelect, LinkUpOnAChannelInNoBandKeepsTheActiveSet) {
    SetRig r(2);
    r.LinkUp(46, 1);
    r.rig.Writes().Clear();
    r.LinkUp(144, 0);
    EXPECT_EQ(r.Record(49), r.Tssi().ActivePowerSet);
    EXPECT_EQ(r.WritesOf(r.Record(49)), r.rig.Writes().All()) << "the kept set is written again";
}

// Link down and power-on take the default set of the band the radio is on (the power-on
// calibration leaves it on 36: set 1).
TEST(Jx4xPowerSetSelect, LinkDownTakesTheDefaultSetOfTheRadiosBand) {
    struct Case {
        UCHAR tuned;
        ULONG set;
    };
    const Case cases[] = {{1, 0}, {11, 0}, {36, 1}, {64, 2}, {100, 3}, {165, 4}, {144, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "on channel " << int(c.tuned));
        SetRig r(2);
        r.LinkUp(46, 1);
        r.rig.Writes().Clear();
        r.LinkDown(c.tuned);
        EXPECT_EQ(r.Default(c.set), r.Tssi().ActivePowerSet);
        EXPECT_EQ(r.WritesOf(r.Default(c.set)), r.rig.Writes().All());
    }
}

// The slots of the channel's band take the active set's fields (sign-extended half steps);
// the other band's slots and every PA mode stay.
TEST(Jx4xPowerSetSelect, CompensationTableFollowsTheActiveSetOfItsBand) {
    SetRig r(2);
    r.rig->NewGen.PerRatePower.Set2G = SetOf(0, 7);
    r.rig->NewGen.PerRatePower.Set5G = SetOf(0, 8);
    CheckTxPowerConstraintOnRegulatoryE1XXTssi(r.rig.Ad());
    E1xxTssiBlock& t = r.Tssi();
    // Record 5 (6, 20 MHz): CCK 1/2 = 3, CCK 5.5/11 = -3, OFDM 6/9 = 0x20 (-32), HT 0/1 = 5,
    // HT 7 = -1; 0x13D8 is no pair of a 2.4 GHz set.
    TxPwrRegSet& six = t.ChannelPowerSet[5].Regs;
    six.Pair[0].Value = 0x00203D03;
    six.Pair[1].Value = 0x00050000;
    six.Pair[5].Value = 0x003F0000;
    six.Pair[7].Value = 0x0A0A0000;
    for (RatePowerItem& slot : t.RatePower) slot = {CHAR(9), UCHAR(2)};
    r.LinkUp(6, 0);

    struct Slot {
        ULONG index;
        CHAR power;
    };
    const Slot slots[] = {{0, 5},  {2, 3},   {3, 3},  {4, -3}, {5, -3},  {6, -32}, {7, -32}, {8, 0},  {13, 0},
                          {22, 5}, {23, 5},  {29, -1}, {38, 5}, {45, -1}, {46, 0},  {47, 0},   {14, 9}, {30, 9},
                          {1, 9},  {48, 9},  {56, 9}};
    for (const Slot& s : slots) {
        EXPECT_EQ(s.power, t.RatePower[s.index].Power) << "slot " << s.index;
        EXPECT_EQ(2, t.RatePower[s.index].PaMode) << "slot " << s.index;
    }
}

TEST(Jx4xPowerSetSelect, NothingWithoutTssiControlOrOnOtherChips) {
    {
        SetRig r(2);
        r.rig->TxPower.Cfg.InternalTxAlcEnable = 0;
        r.LinkUp(6, 0);
        r.LinkDown(1);
        EXPECT_EQ(nullptr, r.Tssi().ActivePowerSet);
        EXPECT_TRUE(r.rig.Writes().All().empty());
        EXPECT_FALSE(ActivePowerSetNameOf(r.rig->TxPower.ActivePowerSetTag.Read()).Known);
    }
    AsicRig other("E1A4");
    other->TxPower.Cfg.InternalTxAlcEnable = 1;
    other->TxPower.Cfg.ChannelPowerSetEnable = 1;
    SelectPerRateTxPowerCtrlOverMacTableE1XXTssi(other.Ad(), TRUE);
    SelectPerRateTxPowerCtrlOverMacTableE1XXTssi(other.Ad(), FALSE);
    EXPECT_TRUE(other.Writes().All().empty());
}

// Link up and down on one thread while another writes the active set again as the periodic
// correction does: under the lock every run of per-rate writes is one whole set. Under the
// run token a sweep of seeds tries interleavings; the free schedule runs once.
TEST(Jx4xPowerSetSelect, SelectionsAndPeriodicWritesNeverInterleave) {
    constexpr int ROUNDS = 12;
    auto contend = [](uint64_t seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        SetRig r(2);
        for (ULONG i = 0; i < CHANNEL_POWER_SETS; ++i) {
            TxPwrRegSet& set = r.Tssi().ChannelPowerSet[i].Regs;
            for (ULONG p = 0; p < set.Count; ++p) set.Pair[p].Value = 0x1000 * i + p;
        }
        for (ULONG d = 0; d < DEFAULT_POWER_SETS; ++d) {
            TxPwrRegSet& set = r.Tssi().DefaultPowerSet[d];
            for (ULONG p = 0; p < set.Count; ++p) set.Pair[p].Value = 0x100000 * (d + 1) + p;
        }
        r.LinkUp(6, 0);
        r.rig.Writes().Clear();
        {
            qx::platform::HostThread linker([&] {
                for (int i = 0; i < ROUNDS; ++i) {
                    r.LinkUp(i % 2 == 0 ? 46 : 6, i % 2 == 0 ? 1 : 0);
                    r.LinkDown(i % 3 == 0 ? 1 : 36);
                }
            });
            qx::platform::HostThread periodic([&] {
                for (int i = 0; i < ROUNDS; ++i) {
                    const PowerSetLockGuard lock(r.rig.Ad());
                    AdjustPerRateTxPowerE1XXTssi(r.rig.Ad());
                }
            });
        }
        // Split at each 0x1314: a run lists the registers in set order, all of one set (value -
        // pair index is the set's own base).
        std::vector<std::vector<Write>> runs;
        for (const Write& w : r.rig.Writes().All()) {
            if (w.reg == SET_REGS[0]) runs.emplace_back();
            ASSERT_FALSE(runs.empty());
            runs.back().push_back(w);
        }
        EXPECT_EQ(size_t(3 * ROUNDS), runs.size());
        for (const std::vector<Write>& run : runs) {
            ASSERT_TRUE(run.size() == 7 || run.size() == 8) << run.size();
            for (size_t p = 0; p < run.size(); ++p) {
                EXPECT_EQ(SET_REGS[p], run[p].reg);
                EXPECT_EQ(run[0].value, run[p].value - p) << "pair " << p << " of another set";
            }
        }
    };
    if (qx::platform::CurrentScheduleMode() == qx::platform::ScheduleMode::Free) {
        contend(qx::platform::RunSeed());
        return;
    }
    for (uint64_t seed = 1; seed <= 24; ++seed) {
        ScopedSchedule schedule(qx::platform::ScheduleMode::Token, seed);
        contend(seed);
    }
}
