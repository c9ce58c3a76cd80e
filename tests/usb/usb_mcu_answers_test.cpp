// What the simulated Vorn MCU answers and when, as the driver's done-bit waits see it: a
// tagged command of a served id is answered, an untagged one or an id the firmware lacks is
// not, an id that goes silent runs the sender's wait out, and a delayed answer is awaited on
// the virtual clock (or arrives after the sender gave up).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/support/usb_mcu_support.h"

using mcu_test::ClockNow;
using mcu_test::kTicksPerMs;
using mcu_test::kTicksPerUs;
using mcu_test::McuRig;
using mcu_test::Ticks;

namespace {

const UCHAR kPayload8[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// A command packet as the driver builds it (information word, payload, four zero bytes),
// with a packet type of the test's choosing.
std::vector<uint8_t> CommandPacket(uint8_t id, uint8_t tag, uint8_t type) {
    const uint32_t info = 8u | uint32_t(tag) << 16 | uint32_t(id) << 20 | uint32_t(type) << 27 | 1u << 30;
    std::vector<uint8_t> packet = {uint8_t(info), uint8_t(info >> 8), uint8_t(info >> 16), uint8_t(info >> 24)};
    packet.insert(packet.end(), std::begin(kPayload8), std::end(kPayload8));
    packet.insert(packet.end(), 4, 0);
    return packet;
}

}  // namespace

// Which packets get an answer: a command (type 2) with a tag and an id the firmware serves.
TEST(UsbMcuAnswers, OnlyTaggedCommandsOfServedIdsAreAnswered) {
    struct Row {
        const char* what;
        uint8_t id, tag, type;
        bool answered;
    };
    const Row rows[] = {
        {"calibration with tag 2", 31, 2, 2, true},
        {"switch channel with tag 1", 30, 1, 2, true},
        {"highest served id, tag 15", 34, 15, 2, true},
        {"LED command, tag 0: fire and forget", 16, 0, 2, false},
        {"power command, tag 0", 20, 0, 2, false},
        {"id 4: no handler in the firmware", 4, 3, 2, false},
        {"id 35: no handler", 35, 3, 2, false},
        {"not a command packet (type 1)", 31, 3, 1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        McuRig rig("E1F6", false);
        const std::vector<uint8_t> packet = CommandPacket(r.id, r.tag, r.type);
        const uint8_t endpoint = rig.Device().BulkOutEndpointAddresses().front();
        ASSERT_TRUE(rig.Mcu().OnBulkOut(rig.Device(), endpoint, packet.data(), packet.size()));
        ASSERT_EQ(1u, rig.Mcu().CommandCount());
        EXPECT_EQ(r.answered, rig.Mcu().Commands()[0].answered);
        EXPECT_EQ(r.answered ? 1u : 0u, rig.Mcu().AnswersSent());
        // An answer is one event: the information word and 16 payload bytes.
        EXPECT_EQ(r.answered ? 20u : 0u, rig.Device().QueuedBulkInBytes());
    }
}

// An id whose handler is gone: the driver's wait for its done bit runs the whole bound on
// the clock (FullCalibration: 3,000 polls 100 us apart) and goes on; other ids still answer.
TEST(UsbMcuAnswers, ASilentCommandIdRunsTheSendersWaitOut) {
    McuRig rig("E1B3");
    rig.Ad()->Usb.Mcu.CalWaitForDone.Write(1);
    rig.Mcu().SetSilentCommand(31, true);

    const Ticks start = ClockNow();
    FullCalibration(rig.Ad(), 1, 2, 3, 4, 0);
    const Ticks elapsed = ClockNow() - start;
    EXPECT_GE(elapsed, 3000 * 100 * kTicksPerUs);
    EXPECT_LT(elapsed, 3000 * 100 * kTicksPerUs + 10 * kTicksPerMs);
    EXPECT_EQ(0u, McuCmdDoneRead(rig.Ad()) & 0x1) << "tag 2 on a Jx4x chip is bit 0: never set";
    ASSERT_EQ(1u, rig.Mcu().CommandCount());
    EXPECT_EQ(31, rig.Mcu().Commands()[0].id);
    EXPECT_EQ(2, rig.Mcu().Commands()[0].tag);
    EXPECT_FALSE(rig.Mcu().Commands()[0].answered);

    // Another id with another tag is answered at once.
    const Ticks again = ClockNow();
    EXPECT_TRUE(McuSendCmdWaitDone(rig.Ad(), MCU_CMD_INIT_GAIN, 3, kPayload8, 8, 100));
    EXPECT_LT(ClockNow() - again, kTicksPerMs);

    // The handler is back: the calibration's answer ends the wait after one poll.
    rig.Mcu().SetSilentCommand(31, false);
    const Ticks restored = ClockNow();
    FullCalibration(rig.Ad(), 1, 2, 3, 4, 0);
    EXPECT_LT(ClockNow() - restored, kTicksPerMs);
    EXPECT_EQ(0x1u, McuCmdDoneRead(rig.Ad()) & 0x1);
}

// A delayed answer: awaited when it comes within the sender's bound, late otherwise; a
// late answer still sets its bit when it comes.
TEST(UsbMcuAnswers, DelayedAnswersAreAwaitedOnTheClock) {
    struct Row {
        uint64_t delayUs;
        ULONG polls;      // 100 us apart
        BOOLEAN answered;
    };
    const Row rows[] = {{50000, 3000, TRUE}, {1000, 3000, TRUE}, {400000, 3000, FALSE}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "delay " << r.delayUs << " us");
        McuRig rig("E1F6");
        rig.Mcu().SetAnswerDelayUs(r.delayUs);
        const Ticks start = ClockNow();
        EXPECT_EQ(r.answered, McuSendCmdWaitDone(rig.Ad(), MCU_CMD_CALIBRATION, 5, kPayload8, 8, r.polls));
        const Ticks elapsed = ClockNow() - start;
        if (r.answered) {
            EXPECT_GE(elapsed, Ticks(r.delayUs * kTicksPerUs));
            EXPECT_LT(elapsed, Ticks(r.delayUs * kTicksPerUs + kTicksPerMs)) << "the next poll after the answer";
            EXPECT_EQ(0u, rig.Mcu().AnswersOnTheirWay());
        } else {
            EXPECT_GE(elapsed, r.polls * 100 * kTicksPerUs);
            EXPECT_EQ(0u, McuCmdDoneRead(rig.Ad()) & 0x10);
            EXPECT_EQ(1u, rig.Mcu().AnswersOnTheirWay());
            rig.Settle(ULONG(r.delayUs / 1000));
            EXPECT_EQ(0u, rig.Mcu().AnswersOnTheirWay());
            EXPECT_EQ(0x10u, McuCmdDoneRead(rig.Ad()) & 0x10) << "tag 5 on the E1F6 class is bit 4";
        }
        EXPECT_EQ(1u, rig.Mcu().AnswersSent());
    }
}

// A device that goes away with an answer still on its way sends nothing afterwards (a late
// send would touch the freed device: the sanitizer run catches it).
TEST(UsbMcuAnswers, AnAnswerOnItsWayIsDroppedWithTheDevice) {
    auto rig = std::make_unique<McuRig>("E1F6");
    rig->Mcu().SetAnswerDelayUs(1000000);
    EXPECT_FALSE(McuSendCmdWaitDone(rig->Ad(), MCU_CMD_CALIBRATION, 6, kPayload8, 8, 10));
    EXPECT_EQ(1u, rig->Mcu().AnswersOnTheirWay());
    rig.reset();
    LARGE_INTEGER delay;
    delay.QuadPart = -2 * 1000 * kTicksPerMs;  // past the answer's due time
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
}
