// The E1F6-class channel switch seen from the device: the band registers, the MAC quiesce and
// its bounded polls, MCU commands 30 and 3 with their payloads, the calibrations, the
// restart, energy detection around the switch, the suppressed-calibration form, and the
// channel the device's radio ends on for every E1F6-class model.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/core/mlme_queue.h"
#include "driver/include/shared_field.h"
#include "driver/newgen/switch_channel_e1f6.h"
#include "tests/newgen/switch_channel_e1f6_rig.h"

using namespace e1f6_switch_test;

namespace {

// The ones in the upper three bytes show up any bit the band write fails to replace: 2.4 GHz must
// give 0x35160A00 | 0x5A = 0x35160A5A, and 5 GHz 0x1B0F0400 | 0x5A = 0x1B0F045A.
constexpr uint32_t OLD_13A8 = 0xFFFFFF5A;   // its low byte survives the band write
// The quiesce clears the low byte, 0x00FFFF1F to 0x00FFFF00, and the end of the switch writes the
// old word back. A nonzero low byte makes both steps visible in the log.
constexpr uint32_t OLD_RTS_CFG = 0x00FFFF1F;
// Stopping clears bits 2 and 3 (0x1C & ~0xC = 0x10) and restarting sets them again. Bit 4 is there
// to show that the driver changes the register by read-modify-write and keeps the other bits.
constexpr uint32_t RUNNING_SYS_CTRL = 0x1C; // transmit and receive on, bit 4 besides

// The band registers in the order they are written, from the design's table; 0x13A8 keeps
// the low byte of OLD_13A8.
const std::vector<std::string> BAND_2G = {
    R(0x13A8, OLD_13A8),   W(0x13A8, 0x35160A5A), W(0x13AC, 0x35160A06), W(0x13C0, 0x00000606),
    W(0x1214, 0x010055FF), W(0x1218, 0x00550055), W(0x121C, 0x010055FF), W(0x1220, 0x00550055),
    W(0x13A0, 0x0F3C3C3C), W(0x13A4, 0x0F3C3C3C), W(0x1228, 0xF4000200), W(0x122C, 0xFA000200),
};
// Lists the same registers in the same order as BAND_2G but with other values, so a switch that
// takes the wrong band already differs at its first write, 0x13A8.
const std::vector<std::string> BAND_5G = {
    R(0x13A8, OLD_13A8),   W(0x13A8, 0x1B0F045A), W(0x13AC, 0x1B0F0476), W(0x13C0, 0x00000000),
    W(0x1214, 0x0000FFFF), W(0x1218, 0x00FF00FF), W(0x121C, 0x0000FFFF), W(0x1220, 0x00FF00FF),
    W(0x13A0, 0x383C023C), W(0x13A4, 0x24282E28), W(0x1228, 0x00000000), W(0x122C, 0x00000000),
};

// Packs two 32-bit values low byte first, the layout of the payloads of commands 3 and 31.
// Words(3, 165) gives 03 00 00 00 A5 00 00 00.
std::vector<uint8_t> Words(uint32_t a, uint32_t b) {
    return {uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16), uint8_t(a >> 24),
            uint8_t(b), uint8_t(b >> 8), uint8_t(b >> 16), uint8_t(b >> 24)};
}

// The whole exchange of a switch with calibrations, energy detection not configured, the MAC
// running and draining in one extra poll per register.
std::vector<std::string> FullSwitch(uint8_t channel, bool band5G, const std::vector<uint8_t>& cmd30, uint32_t lc) {
    std::vector<std::string> s = band5G ? BAND_5G : BAND_2G;
    // These steps are the same in both bands. Their order is part of the expectation: the MAC is
    // stopped and both idle registers read zero before command 30 retunes the radio, and the
    // calibration commands follow the retune.
    const std::vector<std::string> rest = {
        R(0x1004, RUNNING_SYS_CTRL), W(0x1004, RUNNING_SYS_CTRL & ~0xCu),
        R(0x1344, OLD_RTS_CFG),      W(0x1344, OLD_RTS_CFG & ~0xFFu),
        R(0x1200, 0x3),              R(0x1200, 0x0),
        R(0x2130, 0x1),              R(0x2130, 0x0),
        Mcu(30, 0, cmd30),
        Mcu(3, 14, Words(channel, 0)),
        Mcu(31, 3, Words(3, channel)),
    };
    s.insert(s.end(), rest.begin(), rest.end());
    // A 5 GHz switch has one more calibration command, and lc is its second word. In a 2.4 GHz
    // case lc is therefore unused.
    if (band5G) s.push_back(Mcu(31, 6, Words(6, lc)));
    // The restart reads the stopped value 0x10 back and writes 0x1C. The saved 0x1344 word is
    // restored after that, which makes it the last entry in the log.
    s.push_back(R(0x1004, RUNNING_SYS_CTRL & ~0xCu));
    s.push_back(W(0x1004, RUNNING_SYS_CTRL));
    s.push_back(W(0x1344, OLD_RTS_CFG));
    return s;
}

// Brings the device to the state FullSwitch expects to start from. MacRunning writes through the
// driver and is logged, so the log has to be cleared last; otherwise that write would stand in
// front of the expected sequence.
void PrepareRunning(SwitchRig& rig) {
    rig.Preset(0x13A8, OLD_13A8);
    rig.Preset(0x1344, OLD_RTS_CFG);
    rig.MacRunning(RUNNING_SYS_CTRL);
    rig.Log().Clear();
}

// Finds the event number nth, counted from zero, whose text starts with prefix. nth is decremented
// only on a match, because && skips it otherwise. With no such event the test is marked failed but
// runs on with time 0, so a later timing check may fail as well.
Ticks TimeOf(const std::vector<Event>& events, const std::string& prefix, size_t nth = 0) {
    for (const Event& e : events) {
        if (e.text.rfind(prefix, 0) == 0 && nth-- == 0) return e.time;
    }
    ADD_FAILURE() << "no event " << prefix;
    return 0;
}

// Matching by prefix counts accesses to a register whatever the value: "R 1200" takes in both R
// 1200=00000003 and R 1200=00000000.
size_t CountOf(const std::vector<std::string>& texts, const std::string& prefix) {
    return size_t(std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; }));
}

}  // namespace

// ---- The sequence ----

TEST(SwitchChannelE1F6Sequence, BandRegistersQuiesceCommandsCalibrationsAndRestartInOrder) {
    // One switch and the command bytes it must produce. In cmd30 the bytes are channel, scan flag,
    // bandwidth, zero, then the two low nibbles of the antenna word, lowest first, and two zeros.
    struct Case {
        const char* name;
        uint8_t channel;
        uint8_t scan;
        uint8_t bandwidth;       // CurrentBandwidth
        uint16_t antenna;        // the working antenna word
        ULONG cntlState;
        UCHAR linkActive;        // E1F6LinkActive: selects the LC parameter
        bool band5G;
        std::vector<uint8_t> cmd30;
        uint32_t lc;
    };
    // Channels 14 and 15 sit on either side of the band border. Antenna word 0x0012 becomes the
    // bytes 2, 1, and 0x7F22 becomes 2, 2, so its upper byte must not leak in. While the control
    // machine waits for a disassociation the bandwidth byte is 0 whatever CurrentBandwidth holds
    // (2 and 1 here). lc is 1 when E1F6LinkActive is 0.
    const Case cases[] = {
        {"ch1", 1, 0, 0, 0x0011, CNTL_IDLE, 1, false, {1, 0, 0, 0, 1, 1, 0, 0}, 0},
        {"ch14 scan 40MHz", 14, 1, 1, 0x0022, CNTL_IDLE, 1, false, {14, 1, 1, 0, 2, 2, 0, 0}, 0},
        {"ch15 first 5GHz", 15, 0, 0, 0x0011, CNTL_IDLE, 1, true, {15, 0, 0, 0, 1, 1, 0, 0}, 0},
        {"ch36 80MHz 2x1", 36, 0, 2, 0x0012, CNTL_IDLE, 1, true, {36, 0, 2, 0, 2, 1, 0, 0}, 0},
        {"ch165 link down", 165, 1, 1, 0x7F22, CNTL_IDLE, 0, true, {165, 1, 1, 0, 2, 2, 0, 0}, 1},
        {"disassociating", 6, 0, 2, 0x0022, CNTL_WAIT_DISASSOC, 1, false, {6, 0, 0, 0, 2, 2, 0, 0}, 0},
        {"disassociating 5GHz", 149, 0, 1, 0x0022, CNTL_WAIT_DISASSOC, 0, true, {149, 0, 0, 0, 2, 2, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        // With energy detection configured the switch would also write 0x1608 and 0x1340, and the
        // exact comparison below would fail.
        pAd->TxPower.Cfg.EdccaEnable = 0;
        pAd->Radio.CurrentBandwidth = c.bandwidth;
        pAd->Chip.EepromSettings.AntennaWord = c.antenna;
        pAd->Mlme.Machines.Record[MACHINE_CNTL].CurrState.Write(c.cntlState);
        pAd->NewGen.Cfg.E1F6LinkActive = c.linkActive;
        PrepareRunning(rig);

        SwitchChannelE1F6(pAd, c.channel, c.scan);

        // Compares the complete log, so an extra, missing or reordered register access or command
        // fails the test, not just a wrong value.
        EXPECT_EQ(FullSwitch(c.channel, c.band5G, c.cmd30, c.lc), rig.Log().Texts());
        EXPECT_EQ(c.channel, pAd->Radio.TunedChannel.Read());
    }
}

TEST(SwitchChannelE1F6Sequence, CommandThirtyIsFollowedByATenMillisecondSettle) {
    SwitchRig rig("E1F6");
    PrepareRunning(rig);
    SwitchChannelE1F6(rig.Ad(), 11, 0);
    const std::vector<Event> events = rig.Log().All();
    // The slash in the prefix matters: "MCU 3" alone would also match commands 30 and 31. The gap
    // runs from the submission of command 30 to that of command 3 and so contains the settle time.
    const Ticks gap = TimeOf(events, "MCU 3/") - TimeOf(events, "MCU 30/");
    EXPECT_GE(gap, 10 * kTicksPerMs);
    EXPECT_LT(gap, 11 * kTicksPerMs);
}

TEST(SwitchChannelE1F6Sequence, TunedChannelIsRecordedBeforeCommandThirtyReachesTheDevice) {
    SwitchRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    std::vector<UCHAR> seen;
    // The listener runs when the simulated radio tunes and notes what the driver's TunedChannel
    // holds at that moment. Recording the channel after sending the command would leave the old
    // value in seen.
    qx::sim::SimRadioTuning::Of(rig.Device()).Listen([&seen, pAd](const qx::sim::SimTuning&) {
        seen.push_back(pAd->Radio.TunedChannel.Read());
    });
    pAd->NewGen.StrongSignalTuneFlags[0] = 1;
    pAd->NewGen.StrongSignalTuneFlags[1] = 1;
    SwitchChannelE1F6(pAd, 44, 0);
    // Without this check an empty list would let the loop below pass having compared nothing.
    ASSERT_FALSE(seen.empty()) << "the device never tuned";
    for (UCHAR tuned : seen) EXPECT_EQ(44, tuned);
    EXPECT_EQ(0, pAd->NewGen.StrongSignalTuneFlags[0]);
    EXPECT_EQ(0, pAd->NewGen.StrongSignalTuneFlags[1]);
}

TEST(SwitchChannelE1F6Sequence, SuppressedCalibrationWritesTheBandAndSwitchesOnly) {
    for (bool band5G : {false, true}) {
        SCOPED_TRACE(band5G ? "5 GHz" : "2.4 GHz");
        SwitchRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        pAd->NewGen.Cfg.SuppressRfCalibration = 1;
        pAd->TxPower.Cfg.EdccaEnable = 1;
        pAd->Chip.EepromSettings.AntennaWord = 0x0022;
        // Both energy detection registers start with their enabling bits set, and EdccaEnable is
        // on, so a suppressed switch that still turned detection off would change them.
        rig.Preset(0x1608, 0x2);
        rig.Preset(0x1340, 1u << 20);
        PrepareRunning(rig);
        const uint8_t channel = band5G ? 52 : 3;

        const Ticks start = qx::platform::ClockNow();
        SwitchChannelE1F6(pAd, channel, 0);
        const Ticks took = qx::platform::ClockNow() - start;

        std::vector<std::string> expected = band5G ? BAND_5G : BAND_2G;
        // The log ends with command 30: no MAC stop, no idle polls, no command 3 or 31 and no
        // restart. The settle time remains, which is why the whole call takes between 10 and 11
        // ms.
        expected.push_back(Mcu(30, 0, {channel, 0, 0, 0, 2, 2, 0, 0}));
        EXPECT_EQ(expected, rig.Log().Texts());
        EXPECT_GE(took, 10 * kTicksPerMs);
        EXPECT_LT(took, 11 * kTicksPerMs);
        EXPECT_EQ(0x2u, rig.Device().ReadMac32(0x1608));
        EXPECT_EQ(1u << 20, rig.Device().ReadMac32(0x1340));
        EXPECT_EQ(channel, rig.Tuning().centreChannel);
    }
}

TEST(SwitchChannelE1F6Sequence, ChipsOutsideTheClassAreLeftAlone) {
    for (const char* model : {"E1B3", "E1A4"}) {
        SCOPED_TRACE(model);
        SwitchRig rig(model);
        // The three entry points are each called on a chip of another class. The rig clears its
        // log once set up, so an empty log means that none of them touched a MAC register or sent
        // a command.
        SwitchChannelE1F6(rig.Ad(), 6, 0);
        SwitchChannelOperationE1F6(rig.Ad(), 6, 0xE1, 0);
        UpdateInitAgcGain(rig.Ad(), 6);
        EXPECT_TRUE(rig.Log().Texts().empty());
        EXPECT_EQ(0, rig.Ad()->Radio.TunedChannel.Read());
    }
}

// ---- Energy detection around the switch ----

TEST(SwitchChannelE1F6Edcca, OffDuringTheSwitchAndBackOnlyWhileLinkedOrHeldOff) {
    struct Case {
        const char* name;
        ULONG edccaEnable;
        bool connected;
        UCHAR heldOff;       // the EDCCA monitor holds transmission off
        uint32_t final1608;
        uint32_t final1340;
    };
    // Unconfigured detection keeps the preset values even when linked and held off. When
    // configured, it is switched off for the switch and comes back if the link is up or
    // transmission is held off; with neither, both registers stay 0.
    const Case cases[] = {
        {"not configured", 0, true, 1, 0x2, 1u << 20},
        {"link down", 1, false, 0, 0x0, 0},
        {"linked", 1, true, 0, 0x2, 1u << 20},
        {"held off, link down", 1, false, 1, 0x2, 1u << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchRig rig("E1C7");
        QXMPAdapter* pAd = rig.Ad();
        pAd->TxPower.Cfg.EdccaEnable = c.edccaEnable;
        pAd->TxPower.Cfg.EdccaPaStopped = c.heldOff;
        if (c.connected) pAd->Mlme.OpStatusFlags.Or(OP_STATUS_MEDIA_CONNECTED);
        rig.Preset(0x1608, 0x2);
        rig.Preset(0x1340, 1u << 20);
        rig.Preset(0x110C, 0x1);
        PrepareRunning(rig);

        SwitchChannelE1F6(pAd, 100, 0);

        EXPECT_EQ(c.final1608, rig.Device().ReadMac32(0x1608));
        EXPECT_EQ(c.final1340, rig.Device().ReadMac32(0x1340));
        EXPECT_EQ(0x1u, rig.Device().ReadMac32(0x110C)) << "the switch leaves 0x110C alone";
        const std::vector<std::string> log = rig.Log().Texts();
        EXPECT_EQ(0u, CountOf(log, "W 110C"));
        if (c.edccaEnable != 0) {
            // Off before the MAC stops.
            const auto off = std::find(log.begin(), log.end(), W(0x1608, 0x0));
            const auto stop = std::find(log.begin(), log.end(), W(0x1004, RUNNING_SYS_CTRL & ~0xCu));
            // If the turn-off was never written, off is log.end(), which lies before nothing, so
            // the comparison fails in that case too.
            EXPECT_TRUE(off < stop);
        } else {
            EXPECT_EQ(0u, CountOf(log, "W 1608") + CountOf(log, "W 1340"));
        }
    }
}

// ---- The quiesce polls ----

TEST(SwitchChannelE1F6Quiesce, EachIdleWaitGivesUpAfterSixtyPollsOneMillisecondApart) {
    struct Case {
        uint16_t stuck;
        uint16_t next;    // what comes right after the stuck wait
    };
    // A stuck 0x1200 is timed up to the first poll of 0x2130. After 0x2130 there is no further
    // wait, so next is 0 and the time runs to command 30.
    const Case cases[] = {{0x1200, 0x2130}, {0x2130, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex16(c.stuck));
        SwitchRig rig("E1A8");
        PrepareRunning(rig);
        rig.Drain().KeepBusy(qx::sim::SimMacDrain::Space::MAC, c.stuck);

        SwitchChannelE1F6(rig.Ad(), 9, 0);

        const std::vector<Event> events = rig.Log().All();
        const std::vector<std::string> texts = rig.Log().Texts();
        EXPECT_EQ(60u, CountOf(texts, "R " + Hex16(c.stuck)));
        const Ticks first = TimeOf(events, "R " + Hex16(c.stuck));
        const Ticks after = c.next != 0 ? TimeOf(events, "R " + Hex16(c.next)) : TimeOf(events, "MCU 30/");
        // The delay follows the last poll as well: polls fall at 0, 1, ... 59 ms and the next step
        // at 60 ms.
        EXPECT_EQ(60 * kTicksPerMs, after - first);
        EXPECT_EQ(9, rig.Tuning().centreChannel) << "running out of polls is not an error";
    }
}

// The device goes away while the MAC drains: the first wait ends at its next test, and the
// commands that follow are refused.
class VanishOnFirstPoll final : public qx::sim::DeviceBehaviour {
public:
    explicit VanishOnFirstPoll(QXMPAdapter* pAd) : pAd_(pAd) {}
    // Sets the flag while the first status read is still under way, so the driver finds the device
    // gone when it next tests its wait condition.
    void BeforeMacRead(qx::sim::SimUsbDevice&, uint16_t offset, uint32_t) override {
        if (offset == MAC_REG_MAC_STATUS) QXMPSetFlag(pAd_, ADAPTER_FLAG_NIC_NOT_EXIST);
    }

private:
    QXMPAdapter* pAd_;
};

TEST(SwitchChannelE1F6Quiesce, AGoneDeviceEndsTheMacIdleWaitAtOnce) {
    SwitchRig rig("E100");
    PrepareRunning(rig);
    // The status register never goes idle by itself here, so the wait can end early only through
    // the flag; otherwise it would make 60 polls.
    rig.Drain().KeepBusy(qx::sim::SimMacDrain::Space::MAC, MAC_REG_MAC_STATUS);
    rig.Device().AddBehaviour(std::make_unique<VanishOnFirstPoll>(rig.Ad()));

    SwitchChannelE1F6(rig.Ad(), 40, 0);

    const std::vector<std::string> texts = rig.Log().Texts();
    EXPECT_EQ(1u, CountOf(texts, "R 1200"));
    EXPECT_EQ(0u, CountOf(texts, "MCU ")) << "no command reaches a gone device";
    // The channel is recorded before command 30 is sent, so it changes even though the command is
    // refused.
    EXPECT_EQ(40, rig.Ad()->Radio.TunedChannel.Read());
}

// ---- Command 3 ----

TEST(SwitchChannelE1F6InitGain, AwaitsItsAnswerForAtMostTenMilliseconds) {
    struct Case {
        const char* name;
        bool answered;
        bool staleBit;       // done bit 13 left set by an earlier answer
        Ticks minWait;
        Ticks maxWait;
    };
    // The stale-bit case shows that the driver clears done bit 13 before it waits. If the old bit
    // were kept, the wait would end at once instead of after 10 ms.
    const Case cases[] = {
        {"answered", true, false, 0, kTicksPerMs},
        {"silent", false, false, 10 * kTicksPerMs, 11 * kTicksPerMs},
        {"silent with a stale bit", false, true, 10 * kTicksPerMs, 11 * kTicksPerMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchRig rig("E1B5");
        PrepareRunning(rig);
        rig.VornMcu().SetSilentCommand(MCU_CMD_INIT_GAIN, !c.answered);
        if (c.staleBit) McuCmdDoneSetBit(rig.Ad(), 13);

        SwitchChannelE1F6(rig.Ad(), 48, 0);

        const std::vector<Event> events = rig.Log().All();
        // Command 31 with tag 3 is the next one sent after command 3, so the time between the two
        // is the wait for the answer.
        const Ticks wait = TimeOf(events, "MCU 31/3") - TimeOf(events, "MCU 3/14");
        EXPECT_GE(wait, c.minWait);
        EXPECT_LE(wait, c.maxWait);
        // After a silent command the bit must be clear, including where the test had set it
        // beforehand.
        EXPECT_EQ(c.answered, McuCmdDoneTestBit(rig.Ad(), 13) != FALSE);
        // Nothing else changes: the rest of the switch runs as always.
        EXPECT_EQ(48, rig.Tuning().centreChannel);
        EXPECT_EQ(W(0x1344, OLD_RTS_CFG), rig.Log().Texts().back());
    }
}

// ---- Where the device's radio ends ----

TEST(SwitchChannelE1F6Tuning, EveryModelEndsOnEveryChannelOfItsBands) {
    const uint8_t channels[] = {1,  2,  3,  4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  14,
                                36, 40, 44, 48,  52,  56,  60,  64,  100, 104, 108, 112, 116, 120,
                                124, 128, 132, 136, 140, 144, 149, 153, 157, 161, 165};
    for (const char* model : {"E1F6", "E1B5", "E1A8", "E1C7", "E100"}) {
        SCOPED_TRACE(model);
        // One rig serves the whole channel list, so the switches run back to back and cross from
        // channel 14 to 36 without a fresh device.
        SwitchRig rig(model);
        const uint64_t before = qx::sim::SimRadioTuning::Of(rig.Device()).SwitchCount();
        for (uint8_t channel : channels) {
            SCOPED_TRACE(int(channel));
            SwitchChannelE1F6(rig.Ad(), channel, 0);
            const qx::sim::SimTuning tuning = rig.Tuning();
            EXPECT_EQ(channel, tuning.centreChannel);
            EXPECT_EQ(qx::sim::SIM_BW_20, tuning.bandwidth);
            EXPECT_EQ(channel, tuning.PrimaryChannel());
        }
        // Each call must tune the device exactly once. A repeated command 30 for the same channel
        // would pass the checks above and show up only in this count.
        EXPECT_EQ(before + std::size(channels), qx::sim::SimRadioTuning::Of(rig.Device()).SwitchCount());
    }
}

// The bandwidth switch's second command carries the primary position: the device reports the
// centre, the width and the primary channel it hears on.
TEST(SwitchChannelE1F6Tuning, WideSwitchWithThePrimaryPositionCommand) {
    struct Case {
        uint8_t bandwidth;
        uint8_t centre;
        uint8_t position;
        uint8_t primary;
    };
    // At 40 MHz position 1 is the centre minus 2 and position 3 the centre plus 2: centre 38 gives
    // 36 and 40. At 80 MHz the primary is centre - 6 + 4 * position, so centre 155 with position 3
    // gives 161.
    const Case cases[] = {
        {1, 38, 1, 36}, {1, 38, 3, 40}, {1, 6, 1, 4}, {1, 6, 3, 8},
        {2, 42, 0, 36}, {2, 42, 1, 40}, {2, 42, 2, 44}, {2, 155, 3, 161},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bw " << int(c.bandwidth) << " centre " << int(c.centre) << " position "
                                        << int(c.position));
        SwitchRig rig("E1F6");
        rig.Ad()->Radio.CurrentBandwidth = c.bandwidth;
        rig.Ad()->Chip.EepromSettings.AntennaWord = 0x0022;
        SwitchChannelE1F6(rig.Ad(), c.centre, 0);
        // The position travels as 0xE0 + position in the seventh payload byte, which is 0 in the
        // first command. The other bytes must be the same in both.
        SwitchChannelOperationE1F6(rig.Ad(), c.centre, UCHAR(0xE0 + c.position), 0);

        std::vector<std::string> switches;
        // The first call also logs band registers and calibration commands, so only the command 30
        // packets are kept for the comparison.
        for (const std::string& t : rig.Log().Texts())
            if (t.rfind("MCU 30/", 0) == 0) switches.push_back(t);
        const std::vector<std::string> expected = {
            Mcu(30, 0, {c.centre, 0, c.bandwidth, 0, 2, 2, 0, 0}),
            Mcu(30, 0, {c.centre, 0, c.bandwidth, 0, 2, 2, uint8_t(0xE0 + c.position), 0}),
        };
        EXPECT_EQ(expected, switches);
        const qx::sim::SimTuning tuning = rig.Tuning();
        EXPECT_EQ(c.centre, tuning.centreChannel);
        EXPECT_EQ(c.bandwidth, tuning.bandwidth);
        EXPECT_EQ(c.position, tuning.primaryPosition);
        EXPECT_EQ(c.primary, tuning.PrimaryChannel());
    }
}
