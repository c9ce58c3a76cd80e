// Carrier sense of the chip while the run has interferers (qxsim --interferer; without them
// the registers below are left as they are):
//   - detection windows: the virtual clock is cut into windows of 100 ms (ending at each
//     multiple of 100 ms). After each window MAC 0x7024 bit 2 is set (the host writes 0 to
//     clear it) and an entry is queued in the status FIFO MAC 0x1718: bit 0 valid, id 1 in
//     bits 1-4, bit 5 set when an interferer was on the tuned channel during the window. The
//     FIFO holds 16 entries (later ones are dropped); a read pops one, 0 when it is empty.
//     The false CCAs of the window are those of the receive-gain model (MAC 0x1704).
//   - energy detect: a read of MAC 0x1140 gives the microseconds of the second before the read
//     during which an interferer on the tuned channel was heard at or above the threshold the
//     driver programmed: the sum over those sources of duty x overlap, at most 1,000,000.
//     The threshold is T dBm = -67 + L, L being BBP R61 on the older chips and E1A4, bits 0-7
//     of MAC 0x2308 on the newer baseband (so R61 = 5 is -62 dBm, R61 = 1 is -66 dBm).
// Windows are evaluated lazily, at reads of 0x7024 and 0x1718; the windows that ended before
// the first such read with interferers set are not counted.
//
// Thread-safe: the hooks run under the device lock, the timeline asks from another thread.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/mutex.h"
#include "sim/device/chip_models.h"
#include "sim/device/device_behaviour.h"
#include "sim/device/rx_gain_model.h"

namespace qx::sim {

// One read of MAC 0x1140: when, the count it gave and the threshold it applied.
struct EnergyDetectReport {
    qx::platform::Ticks at = 0;
    uint32_t count = 0;
    int thresholdDbm = 0;
};

class SimCarrierSense final : public DeviceBehaviour {
public:
    static constexpr qx::platform::Ticks WINDOW_TICKS = qx::platform::kTicksPerSecond / 10;
    static constexpr int ED_THRESHOLD_BASE_DBM = -67;
    static constexpr uint32_t FIFO_ENTRIES = 16;
    static constexpr uint32_t FIFO_WINDOW_ENTRY = 0x1 | 1u << 1;   // valid, id 1
    static constexpr uint32_t FIFO_WINDOW_BUSY = 1u << 5;

    explicit SimCarrierSense(ChipGroup group) : group_(group) {}

    void BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    // Queues an entry in the status FIFO (tests: an entry the windows do not make).
    void QueueStatus(uint32_t entry);
    // The last read of 0x1140 in (from, to], if any.
    std::optional<EnergyDetectReport> LastReportDuring(qx::platform::Ticks from, qx::platform::Ticks to);

private:
    void EndWindows(SimUsbDevice& device, const std::vector<SimInterferer>& sources);
    int ThresholdDbm(SimUsbDevice& device);

    const ChipGroup group_;
    qx::platform::Mutex mutex_;
    std::optional<int64_t> lastWindow_;   // index of the last window accounted
    std::deque<uint32_t> fifo_;
    std::vector<EnergyDetectReport> reports_;
};

}  // namespace qx::sim
