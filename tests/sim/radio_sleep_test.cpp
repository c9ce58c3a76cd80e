// The simulated radio's sleep: each chip group's sleep and wake commands, the wake-up at the
// TBTT MAC 0x1208 names on the grid of the beacons heard (beacon interval from MAC 0x1114),
// the E1F6 class's MAC enables switched back on at that wake-up, and the time asleep. Expected
// times are worked from a 100 TU beacon interval (102.4 ms).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "driver/include/byte_order.h"
#include "platform/kernel/clock.h"
#include "sim/device/radio_sleep.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/vorn_mcu.h"

using qx::platform::kTicksPerMs;
using qx::platform::kTicksPerUs;
using qx::platform::Ticks;
using qx::sim::SimRadioSleep;
using qx::sim::SimUsbDevice;

namespace {

constexpr Ticks TBTT = 102400 * kTicksPerUs;   // 100 TU
constexpr uint32_t INTERVAL_100_TU = 100 * 16;  // MAC 0x1114 bits 0-15, 1/16 TU

void SleepTicks(Ticks ticks) {
    LARGE_INTEGER interval;
    interval.QuadPart = -static_cast<LONGLONG>(ticks);
    KeDelayExecutionThread(0, FALSE, &interval);
}

Ticks Now() { return qx::platform::ClockNow(); }

// A device whose register writes reach the sleep model as the host's would.
struct Bench {
    explicit Bench(const char* model) : device(*qx::sim::FindChipModel(model)) {
        sleep = device.FindBehaviour<SimRadioSleep>();
    }
    void Write(uint16_t reg, uint32_t value) {
        device.WriteMac32(reg, value);
        sleep->AfterMacWrite(device, reg, 4);
    }
    // The MCU power command: 4-byte payload (E1F6 class) or 16-byte (level in the second word).
    void PowerCommand(uint32_t operation, bool longForm) {
        std::vector<uint8_t> packet(4 + (longForm ? 16 : 4), 0);
        const uint32_t length = longForm ? 16 : 4;
        PutLe32(packet.data(), length | 20u << 20 | 2u << 27 | 1u << 30);
        PutLe32(packet.data() + 4, operation);
        if (longForm) PutLe32(packet.data() + 8, operation == 0x30 ? 1 : 0);
        qx::sim::SimVornMcu* mcu = device.FindBehaviour<qx::sim::SimVornMcu>();
        mcu->OnBulkOut(device, device.BulkOutEndpointAddresses().front(), packet.data(), packet.size());
    }
    void Mailbox(uint8_t command) { Write(0x0404, command); }

    SimUsbDevice device;
    SimRadioSleep* sleep = nullptr;
};

struct GroupCase {
    const char* model;
    std::function<void(Bench&)> sleepCommand;
    std::function<void(Bench&)> wakeCommand;
};

const std::vector<GroupCase>& GroupCases() {
    static const std::vector<GroupCase> cases = {
        {"C3E4", [](Bench& b) { b.Mailbox(0x30); }, [](Bench& b) { b.Mailbox(0x31); }},
        {"E1B3", [](Bench& b) { b.PowerCommand(0x30, true); }, [](Bench& b) { b.PowerCommand(0x31, true); }},
        {"E1A4", [](Bench& b) { b.PowerCommand(0x30, true); }, [](Bench& b) { b.PowerCommand(0x31, true); }},
        {"E1F6", [](Bench& b) { b.PowerCommand(0x30, false); }, [](Bench& b) { b.PowerCommand(0x31, false); }},
    };
    return cases;
}

}  // namespace

TEST(SimRadioSleep, EachGroupSleepsOnItsCommandAndWakesAtTheArmedTbtt) {
    for (const GroupCase& c : GroupCases()) {
        SCOPED_TRACE(c.model);
        Bench b(c.model);
        ASSERT_NE(nullptr, b.sleep);
        b.Write(0x1004, 0x0C);
        b.Write(0x1114, INTERVAL_100_TU);
        const Ticks beacon = Now();
        b.sleep->NoteBeacon(beacon);
        SleepTicks(5 * kTicksPerMs);
        // The third TBTT after the write: bits 8-14 = 2.
        b.Write(0x1208, 0);
        b.Write(0x1208, 0x8000 | 2 << 8 | 5);
        const Ticks wake = beacon + 3 * TBTT;
        ASSERT_TRUE(b.sleep->WakeupDue().has_value());
        EXPECT_EQ(wake, *b.sleep->WakeupDue());
        EXPECT_FALSE(b.sleep->AsleepAt(Now())) << "armed, but not asleep before the command";

        c.sleepCommand(b);
        const Ticks slept = Now();
        EXPECT_TRUE(b.sleep->AsleepAt(slept));
        SleepTicks(wake - kTicksPerMs - Now());
        b.sleep->Settle(b.device);
        EXPECT_TRUE(b.sleep->AsleepAt(Now())) << "a millisecond before the TBTT";
        EXPECT_TRUE(b.sleep->AsleepAt(wake - 1));
        EXPECT_FALSE(b.sleep->AsleepAt(wake)) << "awake at the TBTT itself";
        SleepTicks(2 * kTicksPerMs);
        b.sleep->Settle(b.device);
        EXPECT_FALSE(b.sleep->AsleepAt(Now()));

        const std::vector<qx::sim::RadioSleepSpan> spans = b.sleep->Spans();
        ASSERT_EQ(1u, spans.size());
        EXPECT_EQ(slept, spans[0].from);
        EXPECT_EQ(wake, spans[0].to);
        EXPECT_TRUE(spans[0].atTbtt);
        EXPECT_EQ(wake - slept, b.sleep->AsleepBetween(beacon, Now()));
        EXPECT_EQ(wake - slept - 100 * kTicksPerMs, b.sleep->AsleepBetween(slept + 100 * kTicksPerMs, Now()));
        EXPECT_FALSE(b.sleep->WakeupDue().has_value()) << "the wake-up is spent";
    }
}

TEST(SimRadioSleep, AWakeCommandEndsTheSleepAtOnce) {
    for (const GroupCase& c : GroupCases()) {
        SCOPED_TRACE(c.model);
        Bench b(c.model);
        b.Write(0x1114, INTERVAL_100_TU);
        b.sleep->NoteBeacon(Now());
        b.Write(0x1208, 0x8005);
        c.sleepCommand(b);
        const Ticks slept = Now();
        SleepTicks(30 * kTicksPerMs);
        c.wakeCommand(b);
        EXPECT_FALSE(b.sleep->AsleepAt(Now()));
        const std::vector<qx::sim::RadioSleepSpan> spans = b.sleep->Spans();
        ASSERT_EQ(1u, spans.size());
        EXPECT_EQ(slept, spans[0].from);
        EXPECT_EQ(slept + 30 * kTicksPerMs, spans[0].to);
        EXPECT_FALSE(spans[0].atTbtt);
        EXPECT_EQ(1u, b.sleep->Counts().commandWakes);
    }
}

TEST(SimRadioSleep, WithoutAnArmedWakeupItSleepsUntilWoken) {
    // 0x1208 = 0 disarms; a radio switched off stays off over any number of TBTTs.
    Bench b("E1F6");
    b.Write(0x1114, INTERVAL_100_TU);
    b.sleep->NoteBeacon(Now());
    b.Write(0x1208, 0x8005);
    b.Write(0x1208, 0);
    b.PowerCommand(0x30, false);
    SleepTicks(5 * TBTT);
    b.sleep->Settle(b.device);
    EXPECT_TRUE(b.sleep->AsleepAt(Now()));
    EXPECT_EQ(0u, b.sleep->Counts().tbttWakes);
}

TEST(SimRadioSleep, TheTbttIsCountedFromTheNextOneAfterTheWrite) {
    struct Case {
        Ticks writeAfterBeacon;
        uint32_t word;
        Ticks wakeAfterBeacon;
    };
    const Case cases[] = {
        {100 * kTicksPerMs, 0x8005, TBTT},         // just before the first TBTT: that one
        {103 * kTicksPerMs, 0x8005, 2 * TBTT},     // just after it: the second
        {10 * kTicksPerMs, 0x8105, 2 * TBTT},      // bits 8-14 = 1: the second
        {10 * kTicksPerMs, 0xFF05, 128 * TBTT},    // the largest count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        Bench b("E1B3");
        b.Write(0x1114, INTERVAL_100_TU);
        const Ticks beacon = Now();
        b.sleep->NoteBeacon(beacon);
        SleepTicks(c.writeAfterBeacon);
        b.Write(0x1208, c.word);
        ASSERT_TRUE(b.sleep->WakeupDue().has_value());
        EXPECT_EQ(beacon + c.wakeAfterBeacon, *b.sleep->WakeupDue());
    }
}

TEST(SimRadioSleep, TheE1F6MacEnablesComeBackOnlyWithTheTbttWakeup) {
    // The sleep switches transmit and receive off after arming the wake-up; the wake-up at the
    // TBTT switches them on as they were (the traffic-monitor bits written with them stay).
    Bench b("E1F6");
    b.Write(0x1004, 0x0C);
    b.Write(0x1114, INTERVAL_100_TU);
    const Ticks beacon = Now();
    b.sleep->NoteBeacon(beacon);
    SleepTicks(5 * kTicksPerMs);
    b.Write(0x1208, 0x8005);
    b.Write(0x1004, 0x240);
    b.PowerCommand(0x30, false);
    SleepTicks(beacon + TBTT - kTicksPerMs - Now());
    b.sleep->Settle(b.device);
    EXPECT_EQ(0x240u, b.device.ReadMac32(0x1004));
    SleepTicks(2 * kTicksPerMs);
    b.sleep->Settle(b.device);
    EXPECT_EQ(0x24Cu, b.device.ReadMac32(0x1004));

    // The next sleep, one beacon later, finds them on and switches them off again; asked to
    // sleep again while asleep, it is disarmed, armed and switched off once more (the MAC off
    // already): the wake-up still brings the enables back.
    b.sleep->NoteBeacon(beacon + TBTT);
    b.Write(0x1208, 0x8005);
    b.Write(0x1004, 0x240);
    b.PowerCommand(0x30, false);
    SleepTicks(20 * kTicksPerMs);
    b.Write(0x1208, 0);
    b.Write(0x1208, 0x8005);
    b.Write(0x1004, 0x240);
    b.PowerCommand(0x30, false);
    SleepTicks(beacon + 2 * TBTT + kTicksPerMs - Now());
    b.sleep->Settle(b.device);
    EXPECT_EQ(0x24Cu, b.device.ReadMac32(0x1004));

    // Switched off with no wake-up armed (radio off): nothing brings them back.
    b.Write(0x1004, 0x240);
    b.PowerCommand(0x30, false);
    SleepTicks(3 * TBTT);
    b.sleep->Settle(b.device);
    EXPECT_EQ(0x240u, b.device.ReadMac32(0x1004));
}
