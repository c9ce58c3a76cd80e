// The access point's once-a-second work on a simulated chip: the MAC hang check against the
// device's model of a hung MAC (0x10F4), the receive-path evaluation's schedule and windows,
// the evaluation's decision, and CF-ACK piggy-backing. Values are worked from the design:
// every 10th second with more than 50 frames sent, else every 3rd; 20 ms and 300 ms windows;
// the third path dropped only when more than 20 dB below the better of the other two.
#include <gtest/gtest.h>

#include <vector>

#include "driver/ap/ap_path_eval.h"
#include "driver/ap/ap_periodic.h"
#include "driver/ap/ap_tx_cf_ack.h"
#include "driver/include/chip_id.h"
#include "sim/device/mac_hang.h"
#include "tests/ap/ap_auth_rig.h"

namespace {

using namespace ap_test;

constexpr uint16_t SYS_CTRL = 0x1004;
constexpr uint16_t TX_LINK_CFG = 0x1350;
// The low digit counts receive paths and the next one transmit paths, so 0x0023 is two transmit
// and three receive; the cases 0x0022 and 0x0013 below each lower one of them.
constexpr USHORT TWO_TX_THREE_RX = 0x0023;

// Fetches the model from this rig's own simulated device, so hang state, recorded writes and reset
// count are never shared between rigs.
qx::sim::SimMacHang& Hang(ApRig& rig) { return *rig.Station().Device().FindBehaviour<qx::sim::SimMacHang>(); }

bool EvalArmed(ApRig& rig) { return machine_rig::Armed(rig->Mlme.Core.RxAntEvalTimer); }

// The evaluation timer, initialised as MlmeInit does (its command is not wanted here),
// cancelled at the end.
class EvalTimer {
public:
    explicit EvalTimer(QXMPAdapter* pAd) : pAd_(pAd) {
        // The callback is empty, so an expiry only disarms the timer and leaves the receive-path
        // settings as the code under test wrote them.
        QXMPInitTimer(pAd, &pAd->Mlme.Core.RxAntEvalTimer, [](PVOID, PVOID, PVOID, PVOID) {}, 0, pAd);
    }
    // The tests declare this object after the rig, so it is destroyed first and cancels the timer
    // while the adapter still exists.
    ~EvalTimer() {
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&pAd_->Mlme.Core.RxAntEvalTimer, &cancelled);
    }
    // The period last given to the timer in milliseconds; it tells which window was chosen without
    // waiting for it to pass.
    ULONG ArmedMs() const { return pAd_->Mlme.Core.RxAntEvalTimer.Period.Read(); }

private:
    QXMPAdapter* pAd_;
};

TEST(ApPeriodic, AHungMacIsResetAndRestarted) {
    struct Case {
        const char* name;
        uint32_t causes;
        bool hang;
        // Control register writes expected after the hang, in order: 0x1, then 0xC. An empty list
        // means that the check must not touch the register.
        std::vector<uint32_t> writes;
    };
    // Either cause bit, or both together, must lead to one and the same sequence. The fourth row
    // calls Hang with no cause bit: no reset may follow, and the model must not report a hung MAC
    // afterwards.
    const Case cases[] = {
        {"stuck in transmission", 1u << 7, true, {0x1, 0xC}},
        {"stuck in reception", 1u << 5, true, {0x1, 0xC}},
        {"both", (1u << 7) | (1u << 5), true, {0x1, 0xC}},
        {"bit 29 alone", 0, true, {}},
        {"running", 0, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApRig rig;
        const EvalTimer timer(rig.Ad());
        if (c.hang) Hang(rig).Hang(rig.Station().Device(), c.causes);
        APMlmePeriodicExec(rig.Ad());
        EXPECT_EQ(c.writes, Hang(rig).ControlWritesSinceHang());
        EXPECT_FALSE(Hang(rig).Hung(rig.Station().Device()));
        // One reset for each row that expects writes, so a sequence that resets the MAC twice
        // fails here.
        EXPECT_EQ(c.writes.empty() ? 0u : 1u, Hang(rig).ResetCount());
    }
}

TEST(ApPeriodic, ReceivePathEvaluationSchedule) {
    struct Case {
        ULONG second;
        ULONG framesSent;
        UCHAR ppad, evalEnable;
        const char* chip;
        bool armed;
        UCHAR longWindow;
    };
    // With 50 frames the every-third-second rule holds, so second 10 does not arm (10 % 3 is 1).
    // With 51 the tenth-second rule holds instead, so second 3 does not arm and second 10 does.
    // The last three rows switch off one precondition each: ppad, the enable flag, the chip.
    const Case cases[] = {
        {3, 50, 0, 1, "D4BC", true, 1},  {9, 50, 0, 1, "D4BC", true, 1},   {10, 50, 0, 1, "D4BC", false, 0},
        {10, 51, 0, 1, "D4BC", true, 0}, {3, 51, 0, 1, "D4BC", false, 0},  {20, 900, 0, 1, "D4BC", true, 0},
        {3, 50, 1, 1, "D4BC", false, 0}, {3, 50, 0, 0, "D4BC", false, 0},  {3, 50, 0, 1, "C8F1", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " second " << c.second << " frames " << c.framesSent << " ppad "
                                        << int(c.ppad) << " enable " << int(c.evalEnable));
        ApRig rig(c.chip);
        const EvalTimer timer(rig.Ad());
        rig->Cmd.Periodic.PeriodicSecondCount.Write(c.second);
        rig->Cmd.Periodic.RateTxLastSecondCount[0] = c.framesSent;
        rig->Radio.Cfg.PpadEnable = c.ppad;
        rig->Radio.Cfg.RxPathEvalEnable = c.evalEnable;
        APMlmePeriodicExec(rig.Ad());
        EXPECT_EQ(c.armed, EvalArmed(rig));
        // Without an armed timer no window was chosen, so the flag and the period have no expected
        // value.
        if (!c.armed) continue;
        EXPECT_EQ(c.longWindow, rig->Radio.Cfg.RxPathEvalLong);
        EXPECT_EQ(c.longWindow ? 300u : 20u, timer.ArmedMs());
    }
}

TEST(ApPeriodic, TheWindowEndsAfterTwentyOrThreeHundredMilliseconds) {
    // 50 and 51 lie on either side of the "more than 50 frames" limit: 50 gives the 300 ms window,
    // 51 the 20 ms one.
    for (ULONG frames : {50UL, 51UL}) {
        ApRig rig;
        const EvalTimer timer(rig.Ad());
        rig->Cmd.Periodic.RateTxLastSecondCount[0] = frames;
        ApRxAntennaDiversityStart(rig.Ad());
        const ULONG window = frames > 50 ? 20 : 300;
        // Stopping one millisecond short and then adding the last one pins the end exactly: after
        // 299 ms still armed, after 300 ms not.
        rig.Wait(window - 1);
        EXPECT_TRUE(EvalArmed(rig)) << frames;
        rig.Wait(1);
        EXPECT_FALSE(EvalArmed(rig)) << frames;
    }
}

TEST(ApPeriodic, EvaluationDropsAThirdPathMoreThanTwentyDecibelsBelow) {
    struct Case {
        USHORT antennaWord;
        // Chooses the readings to compare: 1 takes the last values, 0 the averages.
        UCHAR longWindow;
        // Rows 1 and 4 would give the other answer if the wrong set were read. In row 1 the
        // averages make the third path the strongest, yet the last values (-40 against -61) drop
        // it.
        CHAR last[3], average[3];
        UCHAR count;   // RxPathCount afterwards (start 9: untouched)
    };
    const Case cases[] = {
        {TWO_TX_THREE_RX, 1, {-40, -50, -61}, {-90, -90, -30}, 2},   // last values: 21 dB
        {TWO_TX_THREE_RX, 1, {-50, -40, -60}, {-90, -90, -90}, 3},   // exactly 20 dB
        {TWO_TX_THREE_RX, 0, {-40, -40, -90}, {-45, -60, -66}, 2},   // averages: 21 dB
        {TWO_TX_THREE_RX, 0, {-40, -40, -90}, {-45, -60, -65}, 3},
        {0x0022, 1, {-40, -40, -90}, {-40, -40, -90}, 9},             // two receive paths: no decision
        {0x0013, 1, {-40, -40, -90}, {-40, -40, -90}, 9},             // one transmit path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.antennaWord << std::dec << " long " << int(c.longWindow)
                                        << " expect " << int(c.count));
        ApRig rig;
        rig->Chip.EepromSettings.AntennaWord = c.antennaWord;
        rig->Radio.Cfg.RxPathEvalLong = c.longWindow;
        // 9 is no possible path count, so finding it afterwards proves that the function made no
        // decision. The last two rows need this: their 50 dB gap would otherwise drop the third
        // path.
        rig->Radio.Cfg.RxPathCount = 9;
        for (int i = 0; i < 3; ++i) {
            rig->Ap.Rx.Signal.LastRssi[i].Write(c.last[i]);
            rig->Ap.Rx.Signal.AvgRssi[i].Write(c.average[i]);
        }
        ApRxAntennaDiversityEnd(rig.Ad());
        EXPECT_EQ(c.count, rig->Radio.Cfg.RxPathCount);
    }
}

TEST(ApPeriodic, CfAckPiggyBackingSwitchesBitTwelveOnly) {
    struct Case {
        uint32_t before;
        UCHAR on;
        uint32_t after;
    };
    // The all-ones row shows that clearing leaves the other 31 bits alone. In 0x12345678 bit 12 is
    // already set, so switching on must leave the word as it was.
    const Case cases[] = {
        {0x00000000, 1, 0x00001000}, {0xFFFFFFFF, 0, 0xFFFFEFFF}, {0x12345678, 1, 0x12345678 | 0x1000},
        {0x00001800, 2, 0x00000800},   // any value other than 1 clears it
    };
    for (const Case& c : cases) {
        ApRig rig;
        rig.Station().SetMac(TX_LINK_CFG, c.before);
        ApSetTxCfAck(rig.Ad(), c.on);
        EXPECT_EQ(c.after, rig.Station().Mac(TX_LINK_CFG)) << std::hex << c.before << " on " << int(c.on);
    }
}

}  // namespace
