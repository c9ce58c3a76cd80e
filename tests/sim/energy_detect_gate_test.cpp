// The simulated newer baseband's energy detect: the receive-gain readings of MAC 0x2310 and
// 0x2318 (the energy heard on the tuned channel in dB above the -95 dBm noise floor, 0-63, from
// the interferers: at the read in 0x2310 bits 16-21 and 5-13, its mean over the second before
// in 0x2318 bits 5-10; the registers' other bits kept, nothing touched without interferers) and
// the gate log (a change of MAC 0x1608 bit 1, MAC 0x1340 bit 20 or the threshold byte of 0x2308;
// each channel switch with the gate as it stood).
#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/clock.h"
#include "sim/device/energy_detect_gate.h"
#include "sim/device/radio_tuning.h"
#include "sim/device/rx_gain_model.h"
#include "sim/device/sim_usb_device.h"

using qx::platform::kTicksPerMs;
using qx::platform::Ticks;
using qx::sim::EnergyDetectGateEntry;
using qx::sim::SimEnergyDetectGate;
using qx::sim::SimInterferer;
using qx::sim::SimUsbDevice;

namespace {

constexpr Ticks SECOND = 1000 * kTicksPerMs;
constexpr uint16_t READINGS_A = 0x2310, READINGS_B = 0x2318, THRESHOLD = 0x2308, GATE = 0x1608, TXOP = 0x1340;

Ticks Now() { return qx::platform::ClockNow(); }

struct Bench {
    explicit Bench(const char* model) : device(*qx::sim::FindChipModel(model)) {
        gate = SimEnergyDetectGate::Of(device);
        gain = device.FindBehaviour<qx::sim::SimRxGain>();
        channel = qx::sim::SimRadioTuning::Of(device).Current().PrimaryChannel();
    }
    uint32_t Read(uint16_t reg) {
        gate->BeforeMacRead(device, reg, 4);
        return device.ReadMac32(reg);
    }
    void Write(uint16_t reg, uint32_t value) {
        device.WriteMac32(reg, value);
        gate->AfterMacWrite(device, reg, 4);
    }
    SimUsbDevice device;
    SimEnergyDetectGate* gate = nullptr;
    qx::sim::SimRxGain* gain = nullptr;
    uint8_t channel = 0;
};

}  // namespace

TEST(SimEnergyDetectGate, OnlyTheNewerBasebandHasIt) {
    for (const char* model : {"E1B3", "E1D9", "E1F6"}) {
        SimUsbDevice device(*qx::sim::FindChipModel(model));
        EXPECT_NE(nullptr, SimEnergyDetectGate::Of(device)) << model;
    }
    for (const char* model : {"E1A4", "D4BC", "C5A1"}) {
        SimUsbDevice device(*qx::sim::FindChipModel(model));
        EXPECT_EQ(nullptr, SimEnergyDetectGate::Of(device)) << model;
    }
}

// Energy: 10 log10 of the noise floor's and the sources' mW (duty x mW each), less -95 dBm,
// rounded, 0 to 63.
TEST(SimEnergyDetectGate, ReadingsFromTheInterferersOnTheTunedChannel) {
    struct Source {
        int dbm;
        double duty;
        Ticks from;   // from the read, negative: before it
        Ticks to;
        int otherChannel;
    };
    struct Case {
        const char* name;
        std::vector<Source> sources;
        uint32_t now;      // 0x2310 bits 16-21 and 5-13
        uint32_t second;   // 0x2318 bits 5-10
    };
    const Case cases[] = {
        {"one source at -60 dBm all along", {{-60, 1, -2 * SECOND, SECOND, 0}}, 35, 35},
        {"half the time on the air", {{-60, 0.5, -2 * SECOND, SECOND, 0}}, 32, 32},
        {"two sources of -70 dBm", {{-70, 1, -2 * SECOND, SECOND, 0}, {-70, 1, -2 * SECOND, SECOND, 0}}, 28, 28},
        {"started half a second ago", {{-60, 1, -SECOND / 2, SECOND, 0}}, 35, 32},
        {"stopped half a second ago", {{-60, 1, -2 * SECOND, -SECOND / 2, 0}}, 0, 32},
        {"on another channel", {{-40, 1, -2 * SECOND, SECOND, 1}}, 0, 0},
        {"at the noise floor", {{-95, 1, -2 * SECOND, SECOND, 0}}, 3, 3},
        {"strong: capped at 63", {{-20, 1, -2 * SECOND, SECOND, 0}}, 63, 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b("E1F6");
        b.device.WriteMac32(READINGS_A, 0xFFFFFFFF);
        b.device.WriteMac32(READINGS_B, 0xFFFFFFFF);
        std::vector<SimInterferer> sources;
        const Ticks t = Now();
        for (const Source& s : c.sources)
            sources.push_back({static_cast<uint8_t>(b.channel + s.otherChannel), s.dbm, s.duty, t + s.from, t + s.to});
        b.gain->SetInterferers(sources);
        const uint32_t a = b.Read(READINGS_A);
        EXPECT_EQ(c.now, (a >> 16) & 0x3F);
        EXPECT_EQ(c.now, (a >> 5) & 0x1FF);
        EXPECT_EQ(0xFFC0001Fu, a & 0xFFC0001F) << "bits outside the fields kept";
        const uint32_t second = b.Read(READINGS_B);
        EXPECT_EQ(c.second, (second >> 5) & 0x3F);
        EXPECT_EQ(0xFFFFF81Fu, second & 0xFFFFF81F);
    }
}

TEST(SimEnergyDetectGate, WithoutInterferersTheReadingsStayAsWritten) {
    Bench b("E1D9");
    b.device.WriteMac32(READINGS_A, 0x12345678);
    b.device.WriteMac32(READINGS_B, 0x9ABCDEF0);
    EXPECT_EQ(0x12345678u, b.Read(READINGS_A));
    EXPECT_EQ(0x9ABCDEF0u, b.Read(READINGS_B));
}

// The gate: on the E1F6 class both bits, on E1B3/E1D9 0x1340 bit 20 alone; a write that
// changes neither bit nor the threshold byte is no entry.
TEST(SimEnergyDetectGate, GateChangesAreLoggedInOrder) {
    struct Step {
        uint16_t reg;
        uint32_t value;
    };
    struct Case {
        const char* model;
        std::vector<Step> steps;
        std::vector<bool> open;   // of the entries after the power-up one
        std::vector<uint32_t> thresholds;
    };
    const Case cases[] = {
        {"E1F6",
         {{TXOP, 1u << 20}, {GATE, 0x2}, {GATE, 0xA}, {THRESHOLD, 0x0808}, {GATE, 0x8}, {TXOP, 0x81}},
         {false, true, true, false, false},
         {0, 0, 8, 8, 8}},
        {"E1D9",
         {{GATE, 0x2}, {TXOP, 1u << 20}, {TXOP, 1u << 20 | 0x80}, {THRESHOLD, 0x3030}, {TXOP, 0}},
         {true, true, false},
         {0, 0x30, 0x30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Bench b(c.model);
        b.Write(GATE, 0);
        b.Write(TXOP, 0);
        b.Write(THRESHOLD, 0);
        const size_t start = b.gate->Log()->Entries().size();
        for (const Step& s : c.steps) {
            b.Write(s.reg, s.value);
        }
        const std::vector<EnergyDetectGateEntry> log = b.gate->Log()->Entries();
        std::vector<bool> open;
        std::vector<uint32_t> thresholds;
        Ticks last = 0;
        for (size_t i = start; i < log.size(); ++i) {
            EXPECT_EQ(EnergyDetectGateEntry::Kind::CHANGE, log[i].kind);
            EXPECT_GE(log[i].at, last);
            last = log[i].at;
            open.push_back(log[i].open);
            thresholds.push_back(log[i].threshold);
        }
        EXPECT_EQ(c.open, open);
        EXPECT_EQ(c.thresholds, thresholds);
        EXPECT_EQ(c.open.back(), b.gate->State().open);
    }
}

TEST(SimEnergyDetectGate, EachChannelSwitchIsLoggedWithTheGateThen) {
    Bench b("E1F6");
    qx::sim::SimRadioTuning& tuning = qx::sim::SimRadioTuning::Of(b.device);
    b.Write(TXOP, 1u << 20);
    b.Write(GATE, 0x2);
    tuning.ChannelProgrammed(36);
    tuning.BandwidthProgrammed(1);   // not a channel switch
    b.Write(GATE, 0);
    tuning.ChannelProgrammed(36);    // a repeated channel is a switch too
    std::vector<std::pair<int, bool>> retunes;
    for (const EnergyDetectGateEntry& e : b.gate->Log()->Entries())
        if (e.kind == EnergyDetectGateEntry::Kind::RETUNE) retunes.push_back({e.channel, e.open});
    EXPECT_EQ((std::vector<std::pair<int, bool>>{{36, true}, {36, false}}), retunes);
}
