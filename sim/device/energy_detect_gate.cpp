/*
 * Supplies the energy-detect readings from the simulated interferers and records how the driver
 * sets the transmit gate. BeforeMacRead refreshes the reading registers just before their value is
 * taken, so they follow the clock without a timer. Writes to the gate or threshold registers and
 * channel switches both end in Record, which samples the registers and passes an entry to the log.
 * The log has its own lock, filters out repeats, and answers State from its latest CHANGE entry.
 */
#include "sim/device/energy_detect_gate.h"

#include <algorithm>
#include <cmath>

#include "sim/device/radio_tuning.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/vorn_calibration.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {
namespace {

// Tests byte ranges for overlap: a two-byte access at reg + 2 counts, one at reg + 4 does not.
bool Covers(uint16_t offset, uint32_t length, uint16_t reg) {
    return offset < reg + 4 && uint32_t(offset) + length > reg;
}

// Powers add up in milliwatts, not in dB: two sources of -60 dBm make about -57 dBm.
double MilliwattsOf(double dbm) { return std::pow(10.0, dbm / 10.0); }

// A source that ended before the window or starts after it gives a negative difference, which the
// clamp turns into 0.
qx::platform::Ticks Overlap(const SimInterferer& s, qx::platform::Ticks from, qx::platform::Ticks to) {
    return std::max<qx::platform::Ticks>(0, std::min(to, s.to) - std::max(from, s.from));
}

uint64_t CalibrationsSoFar(SimUsbDevice& device) {
    SimVornCalibration* calibration = SimVornCalibration::Of(device);
    return calibration != nullptr ? calibration->Calibrations().size() : 0;
}

}  // namespace

SimEnergyDetectGate::SimEnergyDetectGate(SimUsbDevice& device, ChipGroup group) : group_(group) {
    // Recorded before any write arrives, so State has a CHANGE entry to answer from at once.
    Record(device, EnergyDetectGateEntry::Kind::CHANGE, 0);   // the power-up registers
    SimRadioTuning& tuning = SimRadioTuning::Of(device);
    // The callback holds this object and references to the device and the tuning, so all three
    // must live as long as it can be called.
    tuning.Listen([this, &device, &tuning](const SimTuning& now) {
        const uint64_t switches = tuning.SwitchCount();
        {
            // The lock covers only the switch counter and is released before Record reads
            // registers and takes the log's lock.
            qx::platform::MutexLock lock(mutex_);
            if (switches == switches_) return;   // a bandwidth or primary change
            switches_ = switches;
        }
        Record(device, EnergyDetectGateEntry::Kind::RETUNE, now.centreChannel);
    });
}

SimEnergyDetectGate* SimEnergyDetectGate::Of(SimUsbDevice& device) { return device.FindBehaviour<SimEnergyDetectGate>(); }

int SimEnergyDetectGate::ReadingDb(const std::vector<SimInterferer>& sources, uint8_t channel, qx::platform::Ticks now,
                                   qx::platform::Ticks window) {
    // Starting from the noise floor keeps the logarithm's argument above zero and makes a quiet
    // channel read 0. A constant source 10 dB above a whole-dB floor gives 10 log10(1 + 10) =
    // 10.4, read as 10; at half duty it gives 7.8, read as 8.
    double mw = MilliwattsOf(SimRxGain::NOISE_FLOOR_DBM);
    for (const SimInterferer& s : sources) {
        if (s.channel != channel) continue;
        // A zero window samples the instant, with the source's end excluded. Otherwise a source
        // present for a quarter of the window counts with a quarter of its power.
        const double share = window == 0 ? (now >= s.from && now < s.to ? 1.0 : 0.0)
                                         : double(Overlap(s, now - window, now)) / double(window);
        mw += s.duty * share * MilliwattsOf(s.dbm);
    }
    const long above = std::lround(10.0 * std::log10(mw)) - SimRxGain::NOISE_FLOOR_DBM;
    return static_cast<int>(std::clamp<long>(above, 0, READING_MAX_DB));
}

void SimEnergyDetectGate::BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    const bool now = Covers(offset, length, BB_REG_ED_READINGS_A);
    const bool second = Covers(offset, length, BB_REG_ED_READINGS_B);
    if (!now && !second) return;
    SimRxGain* gain = device.FindBehaviour<SimRxGain>();
    const std::vector<SimInterferer> sources = gain != nullptr ? gain->Interferers() : std::vector<SimInterferer>{};
    if (sources.empty()) return;
    const uint8_t channel = SimRadioTuning::Of(device).Current().PrimaryChannel();
    const qx::platform::Ticks at = qx::platform::ClockNow();
    if (now) {
        const auto e = static_cast<uint32_t>(ReadingDb(sources, channel, at, 0));
        uint32_t value = device.ReadMac32(BB_REG_ED_READINGS_A);
        // Both fields are cleared before the OR, or bits of the previous reading would survive;
        // the register's other bits are kept.
        value &= ~(READING_MASK << READING_NOW_SHIFT | READING_WIDE_MASK << READING_WIDE_SHIFT);
        device.WriteMac32(BB_REG_ED_READINGS_A, value | e << READING_NOW_SHIFT | e << READING_WIDE_SHIFT);
    }
    if (second) {
        // This reading averages over the last second, so a short burst weighs less here than in
        // the instantaneous one.
        const auto e = static_cast<uint32_t>(ReadingDb(sources, channel, at, qx::platform::kTicksPerSecond));
        const uint32_t value = device.ReadMac32(BB_REG_ED_READINGS_B) & ~(READING_MASK << READING_SECOND_SHIFT);
        device.WriteMac32(BB_REG_ED_READINGS_B, value | e << READING_SECOND_SHIFT);
    }
}

void SimEnergyDetectGate::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    // One access may span several of these registers and still makes one record; writes that
    // change nothing are dropped later by the log.
    if (!Covers(offset, length, MAC_REG_ED_GATE_E1F6) && !Covers(offset, length, MAC_REG_ED_GATE_TXOP) &&
        !Covers(offset, length, BB_REG_ED_THRESHOLDS))
        return;
    Record(device, EnergyDetectGateEntry::Kind::CHANGE, 0);
}

void SimEnergyDetectGate::Record(SimUsbDevice& device, EnergyDetectGateEntry::Kind kind, uint8_t channel) {
    EnergyDetectGateEntry e;
    e.kind = kind;
    e.at = qx::platform::ClockNow();
    e.gateBit1608 = group_ == ChipGroup::E1F6 && (device.ReadMac32(MAC_REG_ED_GATE_E1F6) & ED_GATE_E1F6_ON) != 0;
    e.gateBit1340 = (device.ReadMac32(MAC_REG_ED_GATE_TXOP) & ED_GATE_TXOP_ON) != 0;
    // Outside the E1F6 group gateBit1608 stays false and is ignored, so the gate follows
    // gateBit1340 alone. On E1F6 both bits must be set.
    e.open = e.gateBit1340 && (group_ != ChipGroup::E1F6 || e.gateBit1608);
    e.threshold = device.ReadMac32(BB_REG_ED_THRESHOLDS) & THRESHOLD_MASK;
    e.channel = channel;
    e.calibrationsBefore = CalibrationsSoFar(device);
    log_->Add(e);
}

void SimEnergyDetectGateLog::Add(const EnergyDetectGateEntry& entry) {
    qx::platform::MutexLock lock(mutex_);
    if (entry.kind == EnergyDetectGateEntry::Kind::CHANGE) {
        // Only the latest CHANGE entry is compared, passing over RETUNE entries. Settings A, A, B,
        // A thus leave three entries, and a retune between two equal settings does not make the
        // second one count as new.
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            if (it->kind != EnergyDetectGateEntry::Kind::CHANGE) continue;
            if (it->gateBit1608 == entry.gateBit1608 && it->gateBit1340 == entry.gateBit1340 &&
                it->threshold == entry.threshold)
                return;
            break;
        }
    }
    entries_.push_back(entry);
}

std::vector<EnergyDetectGateEntry> SimEnergyDetectGateLog::Entries() {
    qx::platform::MutexLock lock(mutex_);
    // Returns a copy made under the lock, so the caller can walk it while new entries arrive.
    return entries_;
}

EnergyDetectGateState SimEnergyDetectGateLog::State() {
    qx::platform::MutexLock lock(mutex_);
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->kind == EnergyDetectGateEntry::Kind::CHANGE) return {it->open, it->threshold};
    return {};
}

}  // namespace qx::sim
