// Receive gain of the older chips and E1A4: the initial gain of the band, the strongest
// path's RSSI, and the once-a-second tuning (ladders, C5A1 false-CCA hysteresis, E1A4 by its
// threshold word, D6BC and the follow-up registers). Expected gains are worked out by hand
// from the ladders: G is the band's LNA gain.
#include <gtest/gtest.h>

#include <optional>

#include "driver/radio/rx_gain.h"
#include "driver/include/shared_field.h"
#include "sim/device/bbp_registers.h"
#include "tests/support/chip_asic_support.h"

using namespace asic_test;

namespace {

// The same gain goes into the whole LnaGain array, so the expected numbers hold whichever entry
// the driver picks for the tuned channel. A negative gain is stored as its bit pattern: -3 becomes
// 0xFD, and the driver has to read it back as signed.
void SetLnaGains(AsicRig& rig, CHAR g) {
    for (UCHAR& v : rig->Chip.EepromSettings.LnaGain) v = static_cast<UCHAR>(g);
}
// Replaces just the low four bits of the antenna word and keeps the others. The argument is not
// masked, so it must stay within 0 to 15 or it would spill into the neighbouring bits.
void SetPaths(AsicRig& rig, USHORT paths) {
    rig->Chip.EepromSettings.AntennaWord = static_cast<USHORT>((rig->Chip.EepromSettings.AntennaWord & ~0xF) | paths);
}
// Keeps write order and repeats, so a chip that writes R66 once per receive path shows up as two
// or three equal entries. An empty result means the register was not written at all, which the
// tuning tests rely on.
std::vector<uint8_t> BbpValues(AsicRig& rig, uint8_t id) {
    std::vector<uint8_t> out;
    for (const Write& w : rig.Writes().Of(Kind::BBP))
        if (w.reg == id) out.push_back(uint8_t(w.value));
    return out;
}

}  // namespace

// ---- Initial gain ----

TEST(RxGainInit, GainOfTheTunedBandByChip) {
    struct Case {
        const char* chip;
        UCHAR channel;
        CHAR g;
        UCHAR bandwidth;
        std::vector<uint8_t> r66;   // every R66 write (one per receive path on the per-path chips)
    };
    const Case cases[] = {
        {"C5A1", 6, 3, 0, {34}},             // 2G + 28
        {"C5A1", 0, 2, 0, {32}},             // no switch yet: the 2.4 GHz rule
        {"C8D3", 1, -2, 0, {24, 24}},        // 2G + 28 on both paths
        {"C3D1", 11, 5, 0, {51}},            // G + 46
        {"D6BC", 36, 4, 0, {44, 44}},        // 2G + 36
        {"C8F1", 100, 6, 0, {44, 44, 44}},   // 5G/3 + 34 on three paths
        {"C5A3", 36, -3, 0, {45}},           // -15/3 = -5, + 50
        {"C5A3", 36, -3, 1, {53}},           // + 58 at 40 MHz
        {"C3D1", 149, 4, 0, {56}},           // 20/3 = 6, + 50
        {"E1B3", 6, 3, 0, {}},
        {"E1F6", 36, 3, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " channel " << int(c.channel));
        AsicRig rig(c.chip);
        SetLnaGains(rig, c.g);
        // The band is taken from TunedChannel, so it has to be set before the call; the bandwidth
        // is passed as an argument here, whereas the tuning tests put it in CurrentBandwidth.
        rig->Radio.TunedChannel.Write(c.channel);
        QXMPSetAgcInitValue(rig.Ad(), c.bandwidth);
        EXPECT_EQ(c.r66, BbpValues(rig, 66));
    }
}

// Register 135 is reached indirectly: BBP 195 takes its number, then BBP 196 its value, so the
// order of that pair matters. With G = 3, R66 gets 2 x 3 + 4 = 10 and register 135 gets 2 x 3 + 8
// = 14.
TEST(RxGainInit, E1A4SetsR66AndIndirectRegister135) {
    AsicRig rig("E1A4");
    SetLnaGains(rig, 3);
    rig->Radio.TunedChannel.Write(6);
    QXMPSetAgcInitValue(rig.Ad(), 0);
    EXPECT_EQ((std::vector<Write>{Bbp(66, 10), Bbp(195, 135), Bbp(196, 14)}), rig.Writes().Of(Kind::BBP));
}

TEST(RxGainInit, StrongestRssiOfThePathsTheBoardHas) {
    struct Case {
        USHORT paths;
        CHAR expected;
    };
    // No path gives the floor of -100, one path uses the first value alone, and three paths bring
    // in the third. The values 4 and 15 behave like 2: the third path's -50 is ignored and the
    // result is -60.
    const Case cases[] = {{0, -100}, {1, -70}, {2, -60}, {3, -50}, {4, -60}, {15, -60}};
    AsicRig rig("C8F1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paths);
        SetPaths(rig, c.paths);
        EXPECT_EQ(c.expected, QXMPMaxRssi(rig.Ad(), -70, -60, -50));
    }
}

// ---- Once-a-second tuning ----

namespace {

// The defaults describe a plain 2.4 GHz, 20 MHz, one-path link, so a case names only what it
// changes. 100 false CCAs lie between the limits 50 and 300, where the C5A1 hysteresis does
// nothing, and an old R66 of 0 differs from each target in the ladder table, so a write is due.
struct Link {
    UCHAR channel = 6;
    CHAR g = 0;
    UCHAR bandwidth = 0;
    CHAR rssi0 = -60;
    CHAR rssi1 = -60;
    USHORT paths = 1;
    ULONG falseCca = 100;
    uint8_t oldR66 = 0;
    ULONG edcca = 0;
};

// Puts the rig into the state in which tuning runs. The old R66 is set straight in the simulated
// register and does not count as a driver write; otherwise the cases that expect no writes could
// not pass.
void Connect(AsicRig& rig, const Link& l) {
    SetLnaGains(rig, l.g);
    SetPaths(rig, l.paths);
    rig->Radio.TunedChannel.Write(l.channel);
    rig->Radio.CurrentBandwidth = l.bandwidth;
    rig->Radio.Cfg.RxGainTuningEnable = 1;
    rig->Mlme.OpStatusFlags.Write(OP_STATUS_MEDIA_CONNECTED | OP_STATUS_INFRA_ON);
    rig->Data.RxSignal.AvgRssi0.Write(l.rssi0);
    rig->Data.RxSignal.AvgRssi1.Write(l.rssi1);
    rig->Chip.Asic.RxCounters.FalseCcaCount.Write(l.falseCca);
    rig->TxPower.Cfg.EdccaEnable = l.edcca;
    rig.BbpRegisters()->SetRegister(66, l.oldR66);
}

}  // namespace

TEST(BbpTuning, LaddersByChipBandAndRssi) {
    struct Case {
        const char* name;
        const char* chip;
        Link link;
        std::vector<uint8_t> r66;   // R66 writes; empty: none
    };
    // The limits are strict: on C5A1 with G = 1 the base is 28 + 2 = 30, -50 adds 48 for 78, but
    // exactly -55 falls to the next rung, 30 + 32 = 62. Division truncates toward zero, so G = -4
    // gives -20 / 3 = -6. The two-path average is a right shift: -129 / 2 would give -64 and the
    // strong rung, while the shift gives -65 and the weak one. 80 MHz uses the 40 MHz offset: -5 +
    // 58 = 53.
    const Case cases[] = {
        {"C8F1 5 GHz strong", "C8F1", {.channel = 36, .g = 4, .rssi0 = -50}, {54, 54, 54}},   // 20/3 = 6, + 48
        {"C8F1 5 GHz weak", "C8F1", {.channel = 36, .g = -4, .rssi0 = -70}, {26, 26, 26}},    // -6 + 32
        {"C5A1 above -55", "C5A1", {.g = 1, .rssi0 = -50}, {78}},
        {"C5A1 -65 < r <= -55", "C5A1", {.g = 1, .rssi0 = -55}, {62}},
        {"C5A1 -75 < r <= -65", "C5A1", {.g = 1, .rssi0 = -65}, {46}},
        {"C5A1 rung already held", "C5A1", {.g = 1, .rssi0 = -50, .oldR66 = 78}, {}},
        {"C5A3 strong", "C5A3", {.g = 2, .rssi0 = -64}, {64}},
        {"C5A3 weak", "C5A3", {.g = 2, .rssi0 = -65}, {32}},
        {"C8D3 strong, per path", "C8D3", {.g = 2, .rssi0 = -60}, {64, 64}},
        {"C3D1 adds G once", "C3D1", {.g = 2, .rssi0 = -60}, {64}},
        {"C3D1 weak", "C3D1", {.g = 2, .rssi0 = -70}, {48}},
        {"C3D1 two paths shift right: -129 >> 1 = -65", "C3D1", {.g = 0, .rssi0 = -64, .rssi1 = -65, .paths = 2}, {46}},
        {"C3D1 one path reads path 0 alone", "C3D1", {.g = 0, .rssi0 = -64, .rssi1 = -90, .paths = 1}, {62}},
        {"C5A3 5 GHz 20 MHz strong", "C5A3", {.channel = 36, .g = 3, .rssi0 = -60}, {71}},
        {"C5A3 5 GHz 40 MHz strong", "C5A3", {.channel = 36, .g = 3, .bandwidth = 1, .rssi0 = -60}, {79}},
        {"C5A3 5 GHz 20 MHz weak", "C5A3", {.channel = 36, .g = 3, .rssi0 = -70}, {55}},
        {"C3D1 5 GHz 80 MHz weak", "C3D1", {.channel = 149, .g = -3, .bandwidth = 2, .rssi0 = -70}, {53}},
        {"D6BC writes every second", "D6BC", {.g = 1, .rssi0 = -60, .oldR66 = 30}, {30, 30}},
        {"D6BC 5 GHz", "D6BC", {.channel = 36, .g = 1, .rssi0 = -60}, {38, 38}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig(c.chip);
        Connect(rig, c.link);
        AsicBbpTuning(rig.Ad());
        EXPECT_EQ(c.r66, BbpValues(rig, 66));
    }
}

TEST(BbpTuning, C5A1MovesByFalseCcasBelowMinus75) {
    // G = 0: base 28; the gain steps by 4 and stays inside (28, 44).
    struct Case {
        ULONG falseCca;
        uint8_t oldR66;
        std::optional<uint8_t> written;
    };
    // Both count limits are exclusive, as 300 and 50 change nothing. The result of the step is
    // checked, not the old gain: 39 + 4 = 43 is allowed, 40 + 4 = 44 is not. 5000 false CCAs still
    // move the gain by a single step of 4.
    const Case cases[] = {
        {301, 40, std::nullopt},   // 44 is not below base + 16
        {301, 39, 43},
        {300, 30, std::nullopt},   // 50 to 300: nothing
        {50, 36, std::nullopt},
        {49, 33, 29},
        {49, 32, std::nullopt},    // 28 is not above the base
        {5000, 28, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.falseCca << " false CCAs, old " << int(c.oldR66));
        AsicRig rig("C5A1");
        Connect(rig, {.rssi0 = -80, .falseCca = c.falseCca, .oldR66 = c.oldR66});
        AsicBbpTuning(rig.Ad());
        const std::vector<uint8_t> r66 = BbpValues(rig, 66);
        if (c.written)
            EXPECT_EQ(std::vector<uint8_t>{*c.written}, r66);
        else
            EXPECT_TRUE(r66.empty());
    }
}

TEST(BbpTuning, E1A4ByItsThresholdWord) {
    struct Case {
        CHAR rssi;
        ULONG word;
        ULONG edcca;
        std::vector<Write> writes;   // BBP writes after the read of register 135
    };
    // G = 2: 2G + 4 = 8 and 2G + 8 = 12 before the offset.
    const Case cases[] = {
        {-59, 0, 0, {Bbp(66, 40), Bbp(195, 135), Bbp(196, 44)}},     // above -60: + 32
        {-60, 0, 0, {Bbp(66, 24), Bbp(195, 135), Bbp(196, 28)}},     // -70 < r <= -60: + 16
        {-70, 0, 0, {Bbp(66, 8), Bbp(195, 135), Bbp(196, 12)}},      // + 0
        // override: -50 dBm / 10 above, -80 dBm / 6 between
        {-55, 0xCE0AB006, 0, {Bbp(66, 14), Bbp(195, 135), Bbp(196, 18)}},
        {-45, 0xCE0AB006, 0, {Bbp(66, 18), Bbp(195, 135), Bbp(196, 22)}},
        {-59, 0, 1, {}},                                              // EDCCA on: not tuned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.rssi) << " dBm, word " << c.word);
        AsicRig rig("E1A4");
        Connect(rig, {.g = 2, .rssi0 = c.rssi, .edcca = c.edcca});
        // The override replaces both limits and offsets. With the word set, -55 dBm is no longer
        // in the top range: it lies between -80 and -50, so R66 becomes 8 + 6 = 14 instead of the
        // 40 it would get from the built-in ladder.
        rig->Radio.Cfg.RxAgcThresholdWord = c.word;
        AsicBbpTuning(rig.Ad());
        std::vector<Write> bbp = rig.Writes().Of(Kind::BBP);
        // Only a leading select is dropped; the later one belongs to the write of register 135 and
        // stays in the comparison. The emptiness check is needed because front() on an empty
        // vector is undefined, and the EDCCA case expects no writes.
        if (!bbp.empty() && bbp.front() == Bbp(195, 135)) bbp.erase(bbp.begin());   // selects 135 for its read
        EXPECT_EQ(c.writes, bbp);
    }
}

// R66 is written twice, once with R27 at 0 and once at 0x20. R83 follows with each new gain, but
// R61 only if its value differs. When R66 already holds the target nothing is sent, even though
// R61 still holds 5 and the strong setting is 1. EDCCA is on in these cases and, unlike on E1A4,
// does not stop the tuning.
TEST(BbpTuning, D4bcFollowUpsOnlyWhenTheGainChanged) {
    struct Case {
        const char* name;
        CHAR rssi;
        uint8_t oldR66;
        uint8_t r61;
        std::vector<Write> writes;
    };
    const Case cases[] = {
        {"strong, R61 to change", -60, 0, 5, {Bbp(27, 0), Bbp(66, 60), Bbp(27, 0x20), Bbp(66, 60), Bbp(83, 0x4A), Bbp(61, 1)}},
        {"weak, R61 already 5", -70, 0, 5, {Bbp(27, 0), Bbp(66, 28), Bbp(27, 0x20), Bbp(66, 28), Bbp(83, 0x7A)}},
        {"target held", -60, 60, 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("D4BC");
        Connect(rig, {.g = 0, .rssi0 = c.rssi, .oldR66 = c.oldR66, .edcca = 1});
        rig.BbpRegisters()->SetRegister(61, c.r61);
        rig.BbpRegisters()->SetRegister(27, 0);
        AsicBbpTuning(rig.Ad());
        EXPECT_EQ(c.writes, rig.Writes().Of(Kind::BBP));
    }
}

TEST(BbpTuning, C5A1EarlyRevisionsSetRfR27AndC6B8SetsR67) {
    struct Case {
        CHAR rssi;
        // In the second loop this field holds the expected BBP R67 value instead.
        uint8_t rf27;
    };
    for (const Case& c : {Case{-35, 0xFB}, Case{-34, 0xF8}}) {
        SCOPED_TRACE(int(c.rssi));
        AsicRig rig("C5A1");
        rig->Chip.AsicVersionId = 0xC5A10200;
        Connect(rig, {.rssi0 = c.rssi});
        // Starting from 0xFC shows that only the low three bits change: they become 3 at -35 dBm
        // (0xFB) and 0 from -34 dBm (0xF8), while the upper five are kept.
        rig.RfRegisters()->SetRegister(0, 27, 0xFC);
        AsicBbpTuning(rig.Ad());
        EXPECT_EQ(c.rf27, rig.RfRegisters()->Register(0, 27));
    }
    for (const Case& c : {Case{-29, 0x98}, Case{-30, 0xA0}}) {
        SCOPED_TRACE(int(c.rssi));
        AsicRig rig("C6B8");
        Connect(rig, {.rssi0 = c.rssi});
        // 0xFF matches neither expected value, so a missing write would show. The limit is strict:
        // -29 gives 0x98, -30 already 0xA0.
        rig.BbpRegisters()->SetRegister(67, 0xFF);
        AsicBbpTuning(rig.Ad());
        EXPECT_EQ(c.rf27, rig.BbpRegisters()->Register(67));
    }
}

TEST(BbpTuning, NothingWhenNotAConnectedIdleStation) {
    struct Case {
        const char* name;
        void (*change)(QXMPAdapter*);
    };
    const Case cases[] = {
        {"not connected", [](QXMPAdapter* a) { a->Mlme.OpStatusFlags.Write(OP_STATUS_INFRA_ON); }},
        {"tuning disabled", [](QXMPAdapter* a) { a->Radio.Cfg.RxGainTuningEnable = 0; }},
        {"not allowed", [](QXMPAdapter* a) { a->Radio.Cfg.BbpTuningAllowed = 0; }},
        {"access point", [](QXMPAdapter* a) { a->Ap.OpMode.Write(OP_MODE_SOFT_AP); }},
        {"group owner", [](QXMPAdapter* a) { a->P2p.P2pRole = P2P_ROLE_GO; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("C5A1");
        rig->Chip.AsicVersionId = 0xC5A10100;
        Connect(rig, {.rssi0 = -50});
        // The change has to come after Connect, which sets the status flags and the tuning switch
        // itself and would undo it. Without the change, -50 dBm over an old R66 of 0 would call
        // for 28 + 48 = 76.
        c.change(rig.Ad());
        AsicBbpTuning(rig.Ad());
        // Looks at writes of all kinds, not just BBP, so an RF register update would fail the test
        // as well.
        EXPECT_TRUE(rig.Writes().All().empty());
    }
}
