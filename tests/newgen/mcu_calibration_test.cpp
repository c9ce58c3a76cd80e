// The MCU calibration commands seen from the device: for each chip group and routine the
// command, tag and payload, and how long the routine keeps its caller: until the device's
// answer, a full 300 ms poll (150 ms for TSSI compensation) when the answer does not come,
// or the routine's fixed delay. Expected packets and delays are the design's family tables.
#include <gtest/gtest.h>

#include <functional>

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/newgen/calibration_jx4x.h"
#include "driver/newgen/mcu_calibration_e1f6.h"
#include "sim/device/bbp_registers.h"
#include "sim/device/rf_registers.h"
#include "sim/device/rx_impairments.h"
#include "sim/device/vorn_calibration.h"
#include "tests/newgen/switch_channel_e1f6_rig.h"

using namespace e1f6_switch_test;

namespace {

using Routine = std::function<void(QXMPAdapter*)>;

// Splits each word into four bytes, low byte first, which is the payload layout the expected
// packets are built from: 0x201 becomes 01 02 00 00, and Words({1, 0}) gives eight bytes.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(w >> (8 * i)));
    }
    return bytes;
}

// How the routine ends.
enum class Ends { ON_ANSWER, FULL_POLL, FIXED };

// The timings of one routine call. sentToReturn stays 0 when no MCU packet was logged, and
// answerToReturn means something only when answered is true, so check mcu or answered before
// trusting them.
struct Outcome {
    std::vector<std::string> mcu;   // MCU packets the device saw
    Ticks took;                     // call to return
    Ticks sentToReturn;             // first packet to return
    Ticks answerToReturn;           // the answer leaving the device to return (answered only)
    bool answered;
};

// Runs one routine on the rig and collects what the device saw. The log is cleared first, so only
// this call's packets count even when a test runs several routines on the same rig.
Outcome RunRoutine(SwitchRig& rig, const Routine& routine) {
    rig.Log().Clear();
    const Ticks start = qx::platform::ClockNow();
    routine(rig.Ad());
    const Ticks end = qx::platform::ClockNow();
    Outcome run{{}, end - start, 0, 0, false};
    for (const Event& e : rig.Log().All()) {
        // rfind with position 0 is a prefix test: register accesses share the log with the MCU
        // packets and are skipped here.
        if (e.text.rfind("MCU ", 0) != 0) continue;
        // Must come before the push_back below: the list is empty only for the first packet, so
        // later packets do not move the starting point.
        if (run.mcu.empty()) run.sentToReturn = end - e.time;
        run.mcu.push_back(e.text);
    }
    // Only the newest calibration record is looked at, so after a repeated command it is the
    // latest one whose answer is timed. A record without answeredAt leaves the run unanswered.
    const auto calibrations = qx::sim::SimVornCalibration::Of(rig.Device())->Calibrations();
    if (!calibrations.empty() && calibrations.back().answeredAt) {
        run.answered = true;
        run.answerToReturn = end - *calibrations.back().answeredAt;
    }
    return run;
}

// One poll step plus the bulk-in delivery of the answer.
constexpr Ticks ANSWER_SLACK = 300 * kTicksPerUs;
// The sending and the register accesses around a wait.
constexpr Ticks SEND_SLACK = kTicksPerMs;

// Checks how a run ended, with a starting point that depends on the kind: the answer, the first
// packet, or the call itself. ON_ANSWER ignores wait. For example, FULL_POLL with POLL_300 accepts
// 300.0 to 300.3 ms after the packet, and FIXED with 61010 us accepts 61010 to 62010 us for the
// whole call. The function must return void because of the ASSERT, and that ASSERT leaves only
// this helper, not the calling test.
void ExpectEnds(const Outcome& run, Ends ends, Ticks wait) {
    switch (ends) {
        case Ends::ON_ANSWER:
            ASSERT_TRUE(run.answered);
            // A negative value would mean that the routine returned before its answer had left the
            // device.
            EXPECT_GE(run.answerToReturn, 0);
            EXPECT_LE(run.answerToReturn, ANSWER_SLACK);
            break;
        case Ends::FULL_POLL:
            // Measured from the packet, so the time spent before the sending cannot hide a poll
            // that is too short.
            EXPECT_GE(run.sentToReturn, wait);
            EXPECT_LE(run.sentToReturn, wait + ANSWER_SLACK);
            break;
        case Ends::FIXED:
            EXPECT_GE(run.took, wait);
            EXPECT_LE(run.took, wait + SEND_SLACK);
            break;
    }
}

constexpr Ticks POLL_300 = 300 * kTicksPerMs;
constexpr Ticks POLL_150 = 150 * kTicksPerMs;

// One routine of the class with the exact packet it must send; the same list serves the answered,
// the silenced and the wrong-chip tests.
struct E1F6Case {
    const char* name;
    Routine routine;
    std::string packet;
    Ticks silentWait;   // the full poll when the answer does not come
    // Reads the tag out of the packet text, so the case does not carry it twice: the digits after
    // the first slash, where stoul stops at the first non-digit. It relies on the text format that
    // Mcu() produces; without a slash, npos + 1 would wrap to 0 and the parse would begin at the
    // start of the text.
    uint32_t Id() const { return uint32_t(std::stoul(packet.substr(packet.find('/') + 1))); }  // its tag
};

// The first payload word repeats the tag and the next one carries the arguments. The packing
// differs between the two TSSI routines: calibration puts its first argument in the low byte (1, 2
// gives 0x201), compensation puts its first argument in the second byte (2, 3 gives 0x203) and its
// last four arguments low byte first (0x44332211). Two entries depend on the adapter's state: R
// needs ManualCalibrationEnable set, and LC sends 1 only while E1F6LinkActive is 0, so the tests
// set both before they run the list.
const std::vector<E1F6Case>& E1F6Cases() {
    static const std::vector<E1F6Case> cases = {
        {"R", [](QXMPAdapter* a) { PerformRCalibrationE1F6(a); }, Mcu(31, 1, Words({1, 0})), POLL_300},
        {"temperature sensor", [](QXMPAdapter* a) { PerformTempSensorCalibrationE1F6(a); }, Mcu(31, 2, Words({2, 0})), POLL_300},
        {"RX DCOC", [](QXMPAdapter* a) { PerformRxDCOCCalibrationE1F6(a, 36); }, Mcu(31, 3, Words({3, 36})), POLL_300},
        {"RC", [](QXMPAdapter* a) { PerformRCCalibrationE1F6(a, 1); }, Mcu(31, 4, Words({4, 1})), POLL_300},
        {"LC", [](QXMPAdapter* a) { PerformLCCalibrationE1F6(a); }, Mcu(31, 6, Words({6, 1})), POLL_300},
        {"LOFT", [](QXMPAdapter* a) { PerformLOFTCalibrationE1F6(a, 1); }, Mcu(31, 7, Words({7, 1})), POLL_300},
        {"TX IQ", [](QXMPAdapter* a) { PerformTXIQCalibrationE1F6(a, 0); }, Mcu(31, 8, Words({8, 0})), POLL_300},
        {"TSSI", [](QXMPAdapter* a) { PerformTSSICalibrationE1F6(a, 1, 2); }, Mcu(31, 9, Words({9, 0x201})), POLL_300},
        {"TSSI compensation",
         [](QXMPAdapter* a) { PerformTSSICompensationE1F6(a, 2, 3, 0x11, 0x22, 0x33, 0x44); },
         Mcu(31, 10, Words({10, 0x203, 0x44332211})), POLL_150},
        {"DPD", [](QXMPAdapter* a) { PerformDPDCalibrationE1F6(a, 149); }, Mcu(31, 11, Words({11, 149})), POLL_300},
        {"RX IQC FI", [](QXMPAdapter* a) { PerformRXIQCFIE1F6(a, 1); }, Mcu(31, 12, Words({12, 1})), POLL_300},
        {"RX IQC FD", [](QXMPAdapter* a) { PerformRXIQCFDE1F6(a); }, Mcu(31, 13, Words({13, 0})), POLL_300},
    };
    return cases;
}

}  // namespace

// ---- The E1F6 class ----

TEST(McuCalibrationE1F6, EachMemberSendsItsIdAsTagAndReturnsWhenTheDeviceAnswers) {
    for (const E1F6Case& c : E1F6Cases()) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case, so no answer bit or calibration record of the case before can
        // end this wait.
        SwitchRig rig("E1F6");
        rig.Ad()->NewGen.Cfg.ManualCalibrationEnable = 1;
        rig.Ad()->NewGen.Cfg.E1F6LinkActive = 0;
        const Outcome run = RunRoutine(rig, c.routine);
        EXPECT_EQ(std::vector<std::string>{c.packet}, run.mcu);
        ExpectEnds(run, Ends::ON_ANSWER, 0);
    }
}

TEST(McuCalibrationE1F6, ASilencedCalibrationCostsItsFullPoll) {
    for (const E1F6Case& c : E1F6Cases()) {
        SCOPED_TRACE(c.name);
        SwitchRig rig("E1C7");
        rig.Ad()->NewGen.Cfg.ManualCalibrationEnable = 1;
        rig.Ad()->NewGen.Cfg.E1F6LinkActive = 0;
        // Silencing takes away only the answer: the packet still reaches the device and its log,
        // which is why the packet check below stays the same as in the answered test.
        rig.VornMcu().SetSilentCommand(31, c.Id(), true);
        const Outcome run = RunRoutine(rig, c.routine);
        EXPECT_EQ(std::vector<std::string>{c.packet}, run.mcu);
        EXPECT_FALSE(run.answered);
        // The length comes from the case, because TSSI compensation gives up after 150 ms where
        // the others take 300 ms.
        ExpectEnds(run, Ends::FULL_POLL, c.silentWait);
    }
}

// The command goes out with tag 0 and counts as unanswered even when the device is not silenced,
// so both rounds must show the same full poll.
TEST(McuCalibrationE1F6, TxShapingIsUntaggedAndAlwaysTakesThreeHundredMilliseconds) {
    for (bool silenced : {false, true}) {
        SCOPED_TRACE(silenced ? "silenced" : "answering");
        SwitchRig rig("E1A8");
        rig.VornMcu().SetSilentCommand(31, silenced);
        const Outcome run = RunRoutine(rig, [](QXMPAdapter* a) { PerformTXSHAPINGE1F6(a); });
        EXPECT_EQ(std::vector<std::string>{Mcu(31, 0, Words({15, 0}))}, run.mcu);
        EXPECT_FALSE(run.answered);
        ExpectEnds(run, Ends::FULL_POLL, POLL_300);
    }
}

// The answer bit of a tag survives the call that waited for it. A routine that did not clear it
// before sending again would see the old bit and return at once.
TEST(McuCalibrationE1F6, ARepeatedTagWaitsForItsOwnAnswer) {
    SwitchRig rig("E1F6");
    RunRoutine(rig, [](QXMPAdapter* a) { PerformLOFTCalibrationE1F6(a, 0); });
    // Tag 7 is kept in bit 6: the bits count from 0 and the tags from 1.
    ASSERT_TRUE(McuCmdDoneTestBit(rig.Ad(), 6));   // the first answer left its bit set
    // The delay makes the two outcomes easy to tell apart: a return on the stale bit comes well
    // before 50 ms, a return on the new answer cannot.
    rig.VornMcu().SetAnswerDelayUs(50000);
    const Outcome run = RunRoutine(rig, [](QXMPAdapter* a) { PerformLOFTCalibrationE1F6(a, 0); });
    EXPECT_GE(run.sentToReturn, 50 * kTicksPerMs);
    ExpectEnds(run, Ends::ON_ANSWER, 0);
}

// Relies on a new rig leaving ManualCalibrationEnable at 0; nothing is sent then, although the
// chip belongs to the class.
TEST(McuCalibrationE1F6, RCalibrationOnlyWhenManualCalibrationIsEnabled) {
    SwitchRig rig("E1B5");
    EXPECT_TRUE(RunRoutine(rig, [](QXMPAdapter* a) { PerformRCalibrationE1F6(a); }).mcu.empty());
}

// The parameter is 1 when there is no link, or when EDCCA is enabled and has stopped the PA;
// otherwise it is 0. The last row shows that the stopped flag alone, with EDCCA off, does not
// count.
TEST(McuCalibrationE1F6, LcParameterFollowsTheLinkAndTheEnergyDetectHold) {
    struct Case {
        const char* name;
        UCHAR linkActive, edccaEnable, edccaStopped;
        uint32_t parameter;
    };
    const Case cases[] = {
        {"after link down", 0, 0, 0, 1},
        {"linked", 1, 0, 0, 0},
        {"linked, EDCCA on, not holding", 1, 1, 0, 0},
        {"linked, EDCCA holding", 1, 1, 1, 1},
        {"linked, holding without EDCCA", 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchRig rig("E100");
        rig.Ad()->NewGen.Cfg.E1F6LinkActive = c.linkActive;
        rig.Ad()->TxPower.Cfg.EdccaEnable = c.edccaEnable;
        rig.Ad()->TxPower.Cfg.EdccaPaStopped = c.edccaStopped;
        const Outcome run = RunRoutine(rig, [](QXMPAdapter* a) { PerformLCCalibrationE1F6(a); });
        EXPECT_EQ(std::vector<std::string>{Mcu(31, 6, Words({6, c.parameter}))}, run.mcu);
    }
}

// On these chips each routine of the class must return without sending, even when its other
// conditions are met.
TEST(McuCalibrationE1F6, OtherChipsAreLeftAlone) {
    for (const char* model : {"E1B3", "E1A4"}) {
        SCOPED_TRACE(model);
        SwitchRig rig(model);
        // Without this the R calibration would be silent because of its own switch, and the test
        // would not show that the chip is what stops it.
        rig.Ad()->NewGen.Cfg.ManualCalibrationEnable = 1;
        for (const E1F6Case& c : E1F6Cases()) EXPECT_TRUE(RunRoutine(rig, c.routine).mcu.empty()) << c.name;
        const Outcome shaping = RunRoutine(rig, [](QXMPAdapter* a) { PerformTXSHAPINGE1F6(a); });
        EXPECT_TRUE(shaping.mcu.empty());
        // TX shaping otherwise takes its full 300 ms, so the bound proves that the wait is skipped
        // together with the packet.
        EXPECT_LT(shaping.took, kTicksPerMs);
    }
}

// ---- E1B3/E1D9 and E1A4 ----

namespace {

// wait is the poll length or the fixed delay and has no effect with ON_ANSWER. When packet is
// empty, neither ends nor wait is checked.
struct Jx4xCase {
    const char* name;
    const char* model;
    UCHAR waitForDone;
    Routine routine;
    std::string packet;   // empty: nothing is sent
    Ends ends;
    Ticks wait;
};

constexpr Ticks Us(long us) { return us * kTicksPerUs; }

}  // namespace

// With CalWaitForDone set, a routine tags its command and returns on the answer; with it clear,
// the tag is 0 and a fixed delay follows. The tag is not the command word: LOFT is command 4 under
// tag 7. One routine can serve two commands, such as IQ, where 5 takes tag 8 and 71280 us but 8
// takes tag 10 and 7030 us. E1A4 differs: its LOFT stays untagged, while its group delay and LC
// tank commands are tagged but run the whole poll.
TEST(McuCalibrationJx4x, CommandTagPayloadAndWaitByChipRoutineAndCalWaitForDone) {
    const Jx4xCase cases[] = {
        {"LOFT awaited", "E1B3", 1, [](QXMPAdapter* a) { PerformLOFTCalibrationJx4x(a, 1); }, Mcu(31, 7, Words({4, 1})), Ends::ON_ANSWER, 0},
        {"LOFT fixed", "E1B3", 0, [](QXMPAdapter* a) { PerformLOFTCalibrationJx4x(a, 1); }, Mcu(31, 0, Words({4, 1})), Ends::FIXED, Us(61010)},
        {"LOFT on E1A4 is never awaited", "E1A4", 1, [](QXMPAdapter* a) { PerformLOFTCalibrationJx4x(a, 2); }, Mcu(31, 0, Words({4, 0})), Ends::FIXED, Us(61010)},
        {"LOFT on the E1F6 class", "E1F6", 0, [](QXMPAdapter* a) { PerformLOFTCalibrationJx4x(a, 1); }, Mcu(31, 0, Words({4, 1})), Ends::FIXED, Us(61010)},
        {"RX DCOC awaited", "E1D9", 1, [](QXMPAdapter* a) { PerformRxDCOCCalibrationJx4x(a, 1); }, Mcu(31, 5, Words({2, 1})), Ends::ON_ANSWER, 0},
        {"RX DCOC fixed", "E1D9", 0, [](QXMPAdapter* a) { PerformRxDCOCCalibrationJx4x(a, 0); }, Mcu(31, 0, Words({2, 0})), Ends::FIXED, Us(1010)},
        {"TX IQ awaited", "E1B3", 1, [](QXMPAdapter* a) { PerformIQCalibrationJx4x(a, 5, 1); }, Mcu(31, 8, Words({5, 1})), Ends::ON_ANSWER, 0},
        {"TX IQ fixed", "E1B3", 0, [](QXMPAdapter* a) { PerformIQCalibrationJx4x(a, 5, 1); }, Mcu(31, 0, Words({5, 1})), Ends::FIXED, Us(71280)},
        {"RX IQ awaited", "E1D9", 1, [](QXMPAdapter* a) { PerformIQCalibrationJx4x(a, 8, 0); }, Mcu(31, 10, Words({8, 0})), Ends::ON_ANSWER, 0},
        {"RX IQ fixed", "E1D9", 0, [](QXMPAdapter* a) { PerformIQCalibrationJx4x(a, 8, 0); }, Mcu(31, 0, Words({8, 0})), Ends::FIXED, Us(7030)},
        {"TX group delay awaited", "E1B3", 1, [](QXMPAdapter* a) { PerformGroupDelayJx4x(a, 11, 1); }, Mcu(31, 9, Words({11, 1})), Ends::ON_ANSWER, 0},
        {"RX group delay awaited", "E1B3", 1, [](QXMPAdapter* a) { PerformGroupDelayJx4x(a, 10, 0); }, Mcu(31, 11, Words({10, 0})), Ends::ON_ANSWER, 0},
        {"group delay fixed", "E1D9", 0, [](QXMPAdapter* a) { PerformGroupDelayJx4x(a, 10, 1); }, Mcu(31, 0, Words({10, 1})), Ends::FIXED, Us(14060)},
        {"group delay on E1A4 waits in full", "E1A4", 1, [](QXMPAdapter* a) { PerformGroupDelayJx4x(a, 10, 0); }, Mcu(31, 11, Words({10, 0})), Ends::FULL_POLL, POLL_300},
        {"LC tank on E1A4 waits in full", "E1A4", 1, [](QXMPAdapter* a) { PerformLCTankCalibrationJx4x(a); }, Mcu(31, 6, Words({3, 0})), Ends::FULL_POLL, POLL_300},
        {"LC tank awaited", "E1B3", 1, [](QXMPAdapter* a) { PerformLCTankCalibrationJx4x(a); }, Mcu(31, 6, Words({3, 0})), Ends::ON_ANSWER, 0},
        {"LC tank fixed", "E1B3", 0, [](QXMPAdapter* a) { PerformLCTankCalibrationJx4x(a); }, Mcu(31, 0, Words({3, 0})), Ends::FIXED, Us(8950)},
        {"TX DCOC is never awaited", "E1B3", 1, [](QXMPAdapter* a) { PerformTXDCOCCalibrationJx4x(a, 9); }, Mcu(31, 0, Words({9, 0})), Ends::FIXED, Us(100)},
        {"TX DCOC not on the E1F6 class", "E1F6", 0, [](QXMPAdapter* a) { PerformTXDCOCCalibrationJx4x(a, 9); }, "", Ends::FIXED, 0},
        {"BW on E1A4", "E1A4", 1, [](QXMPAdapter* a) { PerformBWCalibrationJx4x(a, 0x00123456); }, Mcu(31, 0, Words({6, 0x00123456})), Ends::FIXED, Us(1000)},
        {"BW only on E1A4", "E1B3", 0, [](QXMPAdapter* a) { PerformBWCalibrationJx4x(a, 1); }, "", Ends::FIXED, 0},
        {"DPD", "E1D9", 1, [](QXMPAdapter* a) { DPDCalibrationE1A4(a, 0xFFFFFFFD); }, Mcu(31, 0, Words({7, 0xFFFFFFFD})), Ends::FIXED, Us(3070)},
        {"function select", "E1B3", 1, [](QXMPAdapter* a) { PerformFunctionSet(a, 5); }, Mcu(1, 0, Words({5, 1})), Ends::FIXED, 0},
    };
    for (const Jx4xCase& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchRig rig(c.model);
        rig.Ad()->Usb.Mcu.CalWaitForDone.Write(c.waitForDone);
        // Channel 6 pins the LC tank parameter to 0, as that routine derives it from the tuned
        // channel.
        rig.Ad()->Radio.TunedChannel.Write(6);
        const Outcome run = RunRoutine(rig, c.routine);
        EXPECT_EQ(c.packet.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.packet}, run.mcu);
        if (!c.packet.empty()) ExpectEnds(run, c.ends, c.wait);
    }
}

// Channels up to 14 send 0 whatever PaConfig holds. On the 5 GHz channels tested, PaConfig 3 sends
// 1, while 0 and 2 send 2. The expected tag 0 relies on the rig leaving CalWaitForDone clear.
TEST(McuCalibrationJx4x, LcTankParameterByChannelAndPaConfig) {
    struct Case {
        UCHAR channel;
        USHORT paConfig;
        uint32_t parameter;
    };
    const Case cases[] = {{6, 3, 0}, {14, 0, 0}, {36, 0, 2}, {36, 2, 2}, {36, 3, 1}, {149, 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << int(c.channel) << " PaConfig " << c.paConfig);
        SwitchRig rig("E1D9");
        rig.Ad()->Radio.TunedChannel.Write(c.channel);
        rig.Ad()->Chip.EepromSettings.E1xxPaConfig = c.paConfig;
        const Outcome run = RunRoutine(rig, [](QXMPAdapter* a) { PerformLCTankCalibrationJx4x(a); });
        EXPECT_EQ(std::vector<std::string>{Mcu(31, 0, Words({3, c.parameter}))}, run.mcu);
    }
}

// Both options are set for every case, so the rows show what each one reaches: on E1A4, RX IQ (8)
// and DPD are dropped while TX IQ (5) still goes out, and E1B3 ignores the options.
TEST(McuCalibrationJx4x, E1A4OptionsSuppressRxIqAndDpdOnE1A4Only) {
    struct Case {
        const char* model;
        Routine routine;
        bool sends;
    };
    const Case cases[] = {
        {"E1A4", [](QXMPAdapter* a) { PerformIQCalibrationJx4x(a, 8, 0); }, false},
        {"E1A4", [](QXMPAdapter* a) { PerformIQCalibrationJx4x(a, 5, 0); }, true},
        {"E1A4", [](QXMPAdapter* a) { DPDCalibrationE1A4(a, 3); }, false},
        {"E1B3", [](QXMPAdapter* a) { PerformIQCalibrationJx4x(a, 8, 0); }, true},
        {"E1B3", [](QXMPAdapter* a) { DPDCalibrationE1A4(a, 3); }, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        SwitchRig rig(cases[i].model);
        rig.Ad()->NewGen.Cfg.E1A4CalOptions = E1A4_CAL_OPTION_NO_DPD | E1A4_CAL_OPTION_NO_RXIQ;
        EXPECT_EQ(cases[i].sends, !RunRoutine(rig, cases[i].routine).mcu.empty());
    }
}

// With the device flagged as gone, a routine must neither touch a register nor wait.
TEST(McuCalibrationJx4x, AGoneDeviceIsLeftAlone) {
    for (const char* model : {"E1B3", "E1A4"}) {
        SCOPED_TRACE(model);
        SwitchRig rig(model);
        QXMPSetFlag(rig.Ad(), ADAPTER_FLAG_NIC_NOT_EXIST);
        // Ten routines share one run, and together they must stay under a millisecond: a single
        // fixed delay left in, such as the 61 ms of LOFT, breaks the bound. BW calibration sends
        // only on E1A4, so the second model is needed to exercise it.
        const Outcome run = RunRoutine(rig, [](QXMPAdapter* a) {
            PerformRCalibrationJx4x(a);
            PerformRxDCOCCalibrationJx4x(a, 0);
            PerformLCTankCalibrationJx4x(a);
            PerformLOFTCalibrationJx4x(a, 0);
            PerformIQCalibrationJx4x(a, 5, 0);
            PerformGroupDelayJx4x(a, 10, 0);
            PerformTXDCOCCalibrationJx4x(a, 9);
            PerformBWCalibrationJx4x(a, 0);
            DPDCalibrationE1A4(a, 0);
            PerformFunctionSet(a, 1);
        });
        EXPECT_TRUE(run.mcu.empty());
        EXPECT_TRUE(rig.Log().Texts().empty());
        EXPECT_LT(run.took, kTicksPerMs);
    }
}

// The R calibration ends as soon as its RF register moves; the register is the one the
// chip's calibration leaves its code in.
TEST(McuCalibrationJx4x, RCalibrationEndsWhenItsRegisterMoves) {
    struct Case {
        const char* model;
        UCHAR waitForDone;
        std::string packet;
        uint8_t reg;
    };
    // E1A4 keeps tag 0 even with CalWaitForDone set, and its code is in register 7 instead of 14.
    const Case cases[] = {
        {"E1B3", 0, Mcu(31, 0, Words({1, 0})), 14},
        {"E1D9", 1, Mcu(31, 3, Words({1, 0})), 14},
        {"E1A4", 1, Mcu(31, 0, Words({1, 0})), 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        SwitchRig rig(c.model);
        rig.Ad()->Usb.Mcu.CalWaitForDone.Write(c.waitForDone);
        auto* rf = rig.Device().FindBehaviour<qx::sim::SimRfControl>();
        ASSERT_NE(nullptr, rf);
        // A known starting value is needed for the check after the run, which takes anything other
        // than 0x40 as proof that the calibration moved the register.
        rf->SetRegister(0, c.reg, 0x40);
        const Outcome run = RunRoutine(rig, [](QXMPAdapter* a) { PerformRCalibrationJx4x(a); });
        EXPECT_EQ(std::vector<std::string>{c.packet}, run.mcu);
        EXPECT_NE(0x40, rf->Register(0, c.reg));
        // Ten checks 100 us apart would take longer than the model's calibration plus a check.
        EXPECT_LT(run.took, Us(qx::sim::SimVornCalibration::SettleUs(qx::sim::ChipGroup::E1A4, 1)) + Us(10 * 100));
    }
}

namespace {

// Baseband commands on the E1A4 control register as they land: "B W 158=8D", "B R 159".
class BbpCommandLogger final : public qx::sim::DeviceBehaviour {
public:
    // The log is shared because the device takes ownership of the logger, while the test still has
    // to read the entries after the run.
    explicit BbpCommandLogger(std::shared_ptr<EventLog> log) : log_(std::move(log)) {}
    void AfterMacWrite(qx::sim::SimUsbDevice& device, uint16_t offset, uint32_t length) override {
        const uint16_t control = qx::sim::SimBbpRegisters::CONTROL_E1A4;
        // A command counts once the upper half of the control register is written; a write to the
        // lower half alone is not logged, so one command gives one entry.
        if (!qx::sim::WroteUpperHalf(offset, length, control)) return;
        // The whole register is read back, as the write may have carried only part of it. Bits
        // 8-15 hold the baseband register and bits 0-7 the value: low bits 0x9E8D give "B W
        // 158=8D". For a read command the low byte is left out of the text.
        const uint32_t command = device.ReadMac32(control);
        char text[24];
        if (command & qx::sim::SimBbpRegisters::READ)
            std::snprintf(text, sizeof(text), "B R %u", (command >> 8) & 0xFF);
        else
            std::snprintf(text, sizeof(text), "B W %u=%02X", (command >> 8) & 0xFF, command & 0xFF);
        log_->Add(text);
    }

private:
    std::shared_ptr<EventLog> log_;
};

}  // namespace

// On E1A4 this calibration is done by the driver through baseband registers, without any MCU
// packet. The test follows two logs: the rig's for the system control register 0x1004, and its own
// for the baseband commands.
TEST(McuCalibrationJx4x, E1A4RxDcocRunsTheBasebandProcedureAndRestoresSystemControl) {
    SwitchRig rig("E1A4");
    auto log = std::make_shared<EventLog>();
    rig.Device().AddBehaviour(std::make_unique<BbpCommandLogger>(log));
    // Both bits the procedure clears start out set, so each step shows in the log. The log is
    // cleared afterwards to keep the preset out of the expected sequence.
    rig.Preset(0x1004, 0xC);
    rig.Log().Clear();
    PerformRxDCOCCalibrationJx4x(rig.Ad(), 1);

    std::vector<std::string> sys;
    for (const std::string& t : rig.Log().Texts()) {
        if (t.rfind("W 1004=", 0) == 0 || t.rfind("R 1004=", 0) == 0) sys.push_back(t);
        EXPECT_EQ(std::string::npos, t.find("MCU")) << t;
    }
    // From 0xC, bit 2 is cleared first (0x8), then bit 3 (0), and at the end the value read at the
    // start is written back.
    EXPECT_EQ((std::vector<std::string>{R(0x1004, 0xC), W(0x1004, 0x8), W(0x1004, 0), W(0x1004, 0xC)}), sys);

    std::vector<std::string> bbp = log->Texts();
    const std::vector<std::string> start = {"B W 158=8D", "B W 159=FC", "B W 158=8C", "B W 159=4C"};
    const std::vector<std::string> end = {"B W 158=8D", "B W 159=E0"};
    // The 2 stands for at least one poll, which is a write of 158 and a read of 159. The check
    // also keeps the slices below from overlapping or running past the ends.
    ASSERT_GE(bbp.size(), start.size() + end.size() + 2);
    EXPECT_EQ(start, std::vector<std::string>(bbp.begin(), bbp.begin() + 4));
    EXPECT_EQ(end, std::vector<std::string>(bbp.end() - 2, bbp.end()));
    const std::vector<std::string> polls(bbp.begin() + 4, bbp.end() - 2);
    // Polls come in pairs; an odd count would make polls[i + 1] read past the end in the loop.
    ASSERT_EQ(0u, polls.size() % 2);
    for (size_t i = 0; i < polls.size(); i += 2) {
        EXPECT_EQ("B W 158=8C", polls[i]);
        EXPECT_EQ("B R 159", polls[i + 1]);
    }
    // The device reaches 0x0C before the tenth poll: the procedure stops there.
    EXPECT_LT(polls.size() / 2, 10u);
    // The right register sequence is not enough: the simulated device must also have taken it as a
    // DC offset calibration.
    EXPECT_TRUE(qx::sim::SimRxImpairments::Of(rig.Device())->LastCalibration(qx::sim::SimRxImpairment::DC_OFFSET));
}

// For this class the routine only reads 0x1004 and writes the same value back. The whole log is
// compared, so any MCU packet or further logged register access fails the test.
TEST(McuCalibrationJx4x, E1F6ClassRxDcocOnlyKeepsAndRestoresSystemControl) {
    SwitchRig rig("E1F6");
    rig.Preset(0x1004, 0xC);
    rig.Log().Clear();
    PerformRxDCOCCalibrationJx4x(rig.Ad(), 1);
    EXPECT_EQ((std::vector<std::string>{R(0x1004, 0xC), W(0x1004, 0xC)}), rig.Log().Texts());
}
