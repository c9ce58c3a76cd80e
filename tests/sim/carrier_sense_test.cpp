// The simulated chip's carrier sense while the run has interferers: 100 ms detection windows
// that set MAC 0x7024 bit 2 and queue a status entry (valid, id 1, bit 5 when an interferer
// was on the tuned channel) in the FIFO at 0x1718; energy detect in 0x1140, the microseconds of
// the last second an interferer on the tuned channel was heard at or above T = -67 + L dBm
// (L: BBP R61 on the older chips, bits 0-7 of 0x2308 on the newer baseband), duty x overlap
// summed, at most 1,000,000. And the transmit gate: 0x1328 bits 0-3, set at power-up.
#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/clock.h"
#include "sim/device/bbp_registers.h"
#include "sim/device/carrier_sense.h"
#include "sim/device/radio_tuning.h"
#include "sim/device/rx_gain_model.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/tx_pa_gate.h"

using qx::platform::kTicksPerMs;
using qx::platform::Ticks;
using qx::sim::SimInterferer;
using qx::sim::SimUsbDevice;

namespace {

constexpr Ticks SECOND = 1000 * kTicksPerMs;
constexpr Ticks WINDOW = 100 * kTicksPerMs;

void SleepTicks(Ticks ticks) {
    LARGE_INTEGER interval;
    interval.QuadPart = -static_cast<LONGLONG>(ticks);
    KeDelayExecutionThread(0, FALSE, &interval);
}

Ticks Now() { return qx::platform::ClockNow(); }

struct Bench {
    explicit Bench(const char* model) : device(*qx::sim::FindChipModel(model)) {
        sense = device.FindBehaviour<qx::sim::SimCarrierSense>();
        gain = device.FindBehaviour<qx::sim::SimRxGain>();
        channel = qx::sim::SimRadioTuning::Of(device).Current().PrimaryChannel();
    }
    // A host read of one register, through the hooks.
    uint32_t Read(uint16_t reg) {
        sense->BeforeMacRead(device, reg, 4);
        return device.ReadMac32(reg);
    }
    // A source on the tuned channel (or `other` channels away) from `from` to `to` ticks from now.
    SimInterferer Source(int dbm, double duty, Ticks from, Ticks to, int other = 0) {
        SimInterferer s;
        s.channel = static_cast<uint8_t>(channel + other);
        s.dbm = dbm;
        s.duty = duty;
        s.from = Now() + from;
        s.to = Now() + to;
        return s;
    }
    SimUsbDevice device;
    qx::sim::SimCarrierSense* sense = nullptr;
    qx::sim::SimRxGain* gain = nullptr;
    uint8_t channel = 0;
};

}  // namespace

TEST(SimCarrierSense, EnergyDetectCountsTheLastSecondAboveTheThreshold) {
    struct Source {
        int dbm;
        double duty;
        Ticks from;   // from the read, negative: before it
        Ticks to;
        int otherChannel;
    };
    struct Case {
        const char* name;
        const char* chip;
        uint8_t level;   // R61, or 0x2308 bits 0-7
        std::vector<Source> sources;
        uint32_t count;
        int thresholdDbm;
    };
    const Case cases[] = {
        {"R61 5: -62 dBm, a -64 dBm source is not counted", "D4B8", 5, {{-64, 0.5, -2 * SECOND, SECOND, 0}}, 0, -62},
        {"R61 1: -66 dBm, the same source counts its duty", "D4B8", 1, {{-64, 0.5, -2 * SECOND, SECOND, 0}}, 500000, -66},
        {"at the threshold counts", "D4B8", 5, {{-62, 0.25, -2 * SECOND, SECOND, 0}}, 250000, -62},
        {"the last quarter second only", "C8F1", 5, {{-40, 1, -SECOND / 4, SECOND, 0}}, 250000, -62},
        {"ended half a second ago", "D6BC", 0, {{-60, 1, -3 * SECOND, -SECOND / 2, 0}}, 500000, -67},
        {"two sources, capped at a second", "D4BC", 5, {{-50, 0.7, -2 * SECOND, SECOND, 0}, {-55, 0.6, -2 * SECOND, SECOND, 0}},
         1000000, -62},
        {"another channel is not heard", "D4B8", 0, {{-30, 1, -2 * SECOND, SECOND, 4}}, 0, -67},
        {"E1A4 reads R61", "E1A4", 3, {{-64, 0.8, -2 * SECOND, SECOND, 0}}, 800000, -64},
        {"newer baseband: 0x2308 low byte 0x0C is -55 dBm", "E1B3", 0x0C, {{-60, 1, -2 * SECOND, SECOND, 0}}, 0, -55},
        {"newer baseband: 0x2308 low byte 0x06", "E1F6", 0x06, {{-60, 0.9, -2 * SECOND, SECOND, 0}}, 900000, -61},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(c.chip);
        SleepTicks(5 * SECOND);   // the clock well past the sources' starts
        if (qx::sim::SimBbpRegisters* bbp = b.device.FindBehaviour<qx::sim::SimBbpRegisters>())
            bbp->SetRegister(61, c.level);
        else
            b.device.WriteMac32(0x2308, 0x4B300 | c.level);
        std::vector<SimInterferer> sources;
        for (const Source& s : c.sources) sources.push_back(b.Source(s.dbm, s.duty, s.from, s.to, s.otherChannel));
        b.gain->SetInterferers(sources);
        const Ticks at = Now();
        EXPECT_EQ(c.count, b.Read(0x1140));
        const auto report = b.sense->LastReportDuring(at - 1, at + SECOND);
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(c.count, report->count);
        EXPECT_EQ(c.thresholdDbm, report->thresholdDbm);
    }
}

TEST(SimCarrierSense, WindowsSetTheStatusBitAndQueueEntries) {
    Bench b("E1F6");
    SleepTicks(WINDOW - Now() % WINDOW + WINDOW / 2);   // mid-window
    // On the air from the next window for 150 ms, then quiet.
    b.gain->SetInterferers({b.Source(-60, 1, WINDOW / 2, 2 * WINDOW, 0)});
    EXPECT_EQ(0u, b.Read(0x7024));   // the first look only starts the count
    SleepTicks(4 * WINDOW);           // four windows end: quiet, busy, busy, quiet
    EXPECT_EQ(0x4u, b.Read(0x7024) & 0x4);
    const std::vector<uint32_t> expected = {0x03, 0x23, 0x23, 0x03, 0x00};
    for (uint32_t entry : expected) EXPECT_EQ(entry, b.Read(0x1718));
    b.device.WriteMac32(0x7024, 0);   // the host clears it
    EXPECT_EQ(0u, b.Read(0x7024));    // the window under way has not ended
    SleepTicks(WINDOW);
    EXPECT_EQ(0x4u, b.Read(0x7024));
}

TEST(SimCarrierSense, FifoHoldsSixteen) {
    Bench b("E1B3");
    b.gain->SetInterferers({b.Source(-60, 1, 0, SECOND, 3)});
    b.Read(0x7024);
    b.sense->QueueStatus(0x31);
    SleepTicks(30 * WINDOW);
    b.Read(0x7024);
    EXPECT_EQ(0x31u, b.Read(0x1718));
    for (int i = 0; i < 15; ++i) EXPECT_EQ(0x03u, b.Read(0x1718)) << i;
    EXPECT_EQ(0u, b.Read(0x1718));
}

TEST(SimCarrierSense, WithoutInterferersTheRegistersAreLeftAlone) {
    Bench b("D4B8");
    b.device.WriteMac32(0x1140, 1234);
    b.device.WriteMac32(0x1718, 0x77);
    b.Read(0x7024);
    SleepTicks(5 * WINDOW);
    EXPECT_EQ(0u, b.Read(0x7024));
    EXPECT_EQ(1234u, b.Read(0x1140));
    EXPECT_EQ(0x77u, b.Read(0x1718));
    EXPECT_FALSE(b.sense->LastReportDuring(0, Now() + SECOND).has_value());
}

TEST(SimTxPaGate, AmplifierBitsOpenAndCloseTheGate) {
    for (const char* chip : {"C5A1", "D4B8", "E1A4", "E1F6"}) {
        SCOPED_TRACE(chip);
        SimUsbDevice device(*qx::sim::FindChipModel(chip));
        qx::sim::SimTxPaGate* gate = device.FindBehaviour<qx::sim::SimTxPaGate>();
        EXPECT_EQ(0xFu, device.ReadMac32(0x1328) & 0xF);
        EXPECT_TRUE(gate->Open());
        auto write = [&](uint32_t value) {
            device.WriteMac32(0x1328, value);
            gate->AfterMacWrite(device, 0x1328, 4);
        };
        SleepTicks(SECOND);
        const Ticks beforeClose = Now();
        write(0x00050F0A);
        EXPECT_TRUE(gate->Open());
        SleepTicks(SECOND);
        const Ticks closeAt = Now();
        write(0x00050F00);
        EXPECT_FALSE(gate->Open());
        SleepTicks(SECOND);
        write(0x00050F01);   // one amplifier is enough
        EXPECT_TRUE(gate->Open());
        const Ticks openAt = Now();
        SleepTicks(SECOND);
        EXPECT_FALSE(gate->ClosedDuring(beforeClose - SECOND, closeAt - 1));
        EXPECT_TRUE(gate->ClosedDuring(closeAt - 1, closeAt));
        EXPECT_TRUE(gate->ClosedDuring(closeAt + 1, closeAt + 2));   // closed throughout
        EXPECT_TRUE(gate->ClosedDuring(closeAt + 1, openAt + SECOND));
        EXPECT_FALSE(gate->ClosedDuring(openAt, Now()));
    }
}
