// The energy detect (EDCCA) of the newer baseband (E1B3, E1D9, E1F6 class) as the chip sees it:
//   - the gate: open while MAC 0x1340 bit 20 is set, on the E1F6 class also MAC 0x1608 bit 1.
//     Each change of the gate bits or of the threshold (MAC 0x2308 bits 0-7) is logged with its
//     virtual time; so is each completed channel switch, with the gate as it stood then. Every
//     entry carries the number of MCU calibrations the device had taken before it, so a
//     calibration falls exactly between two entries.
//   - the receive-gain readings the driver works the threshold out from, while the run has
//     interferers (without them both registers stay as written): the energy heard on the tuned
//     channel in dB above the noise floor (0-63), as the interferers of the receive-gain model
//     add up on it (duty x mW each). MAC 0x2310 gives it at the read in bits 16-21 and, as a
//     nine-bit field, in bits 5-13; MAC 0x2318 bits 5-10 give its mean over the second before
//     the read. The other bits stay as written.
//
// Attached with the ASIC behaviours (after the radio tuning it listens to) on the newer
// baseband only. Thread-safe: the hooks run under the device lock, reports come from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/mutex.h"
#include "sim/device/chip_models.h"
#include "sim/device/device_behaviour.h"
#include "sim/device/rx_gain_model.h"

namespace qx::sim {

struct EnergyDetectGateEntry {
    enum class Kind { CHANGE, RETUNE };
    Kind kind = Kind::CHANGE;
    qx::platform::Ticks at = 0;
    bool open = false;           // the gate after the change (at the retune)
    bool gateBit1608 = false;    // MAC 0x1608 bit 1 (E1F6 class; false elsewhere)
    bool gateBit1340 = false;    // MAC 0x1340 bit 20
    uint32_t threshold = 0;      // MAC 0x2308 bits 0-7
    uint8_t channel = 0;         // RETUNE: the centre channel switched to
    uint64_t calibrationsBefore = 0;
};

struct EnergyDetectGateState {
    bool open = false;
    uint32_t threshold = 0;
};

// The gate log of one device, kept apart from it so a run can report it after the device is gone.
class SimEnergyDetectGateLog {
public:
    // Appends an entry; a change that leaves the gate bits and the threshold as the last
    // change had them is dropped.
    void Add(const EnergyDetectGateEntry& entry);
    std::vector<EnergyDetectGateEntry> Entries();
    // The gate as the last change left it.
    EnergyDetectGateState State();

private:
    qx::platform::Mutex mutex_;
    std::vector<EnergyDetectGateEntry> entries_;
};

class SimEnergyDetectGate final : public DeviceBehaviour {
public:
    static constexpr int READING_MAX_DB = 63;
    static constexpr uint32_t READING_MASK = 0x3F;
    static constexpr uint32_t READING_NOW_SHIFT = 16;     // MAC 0x2310 bits 16-21
    static constexpr uint32_t READING_WIDE_SHIFT = 5;     // MAC 0x2310 bits 5-13
    static constexpr uint32_t READING_WIDE_MASK = 0x1FF;
    static constexpr uint32_t READING_SECOND_SHIFT = 5;   // MAC 0x2318 bits 5-10
    static constexpr uint32_t THRESHOLD_MASK = 0xFF;

    SimEnergyDetectGate(SimUsbDevice& device, ChipGroup group);

    // The device's gate, or null on a chip without the newer baseband.
    static SimEnergyDetectGate* Of(SimUsbDevice& device);

    void BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) override;
    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    std::shared_ptr<SimEnergyDetectGateLog> Log() { return log_; }
    EnergyDetectGateState State() { return log_->State(); }

    // The energy (dB above the noise floor, 0-63) that interferers on `channel` give: at `now`
    // when `window` is 0, else their mean over [now - window, now).
    static int ReadingDb(const std::vector<SimInterferer>& sources, uint8_t channel, qx::platform::Ticks now,
                         qx::platform::Ticks window);

private:
    void Record(SimUsbDevice& device, EnergyDetectGateEntry::Kind kind, uint8_t channel);

    const ChipGroup group_;
    std::shared_ptr<SimEnergyDetectGateLog> log_ = std::make_shared<SimEnergyDetectGateLog>();
    qx::platform::Mutex mutex_;
    uint64_t switches_ = 0;   // channel switches already logged
};

}  // namespace qx::sim
