// The MAC and DMA status registers the driver drains before it switches the radio off: the
// MAC busy bits (0x1200), packet-buffer counts, transmit FIFO and queue status, the queue
// fill level, the USB DMA busy bits of the E1xx chips and the Ext1 DMA channel and power
// status bits. While the MAC runs (the host set the transmit or receive enable of MAC
// 0x1004) each of them reads busy when first polled and becomes idle once the device had
// `SettleTime` on the clock since that first poll; a MAC that was never enabled reads idle.
// A test can keep one register, or all, busy for ever (a chip that never drains).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/mutex.h"
#include "sim/device/chip_models.h"
#include "sim/device/device_behaviour.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {

class SimMacDrain final : public DeviceBehaviour {
public:
    enum class Space : uint8_t { MAC, EXT1 };
    struct DrainRegister {
        Space space;
        uint16_t offset;
        uint32_t mask;   // the bits this model owns; the others read as stored
        uint32_t idle;   // their value once drained
        uint32_t busy;   // ... and while busy
    };
    static constexpr qx::platform::Ticks DEFAULT_SETTLE = 50 * qx::platform::kTicksPerUs;

    explicit SimMacDrain(ChipGroup group);

    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;
    void BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) override;
    void BeforeExt1Read(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    // ---- fault injection ----
    void KeepAllBusy(bool busy);
    void KeepBusy(Space space, uint16_t offset, bool busy = true);
    void SetSettleTime(qx::platform::Ticks settle);

    // ---- what happened ----
    const std::vector<DrainRegister>& Registers() const { return registers_; }
    uint64_t PollCount(Space space, uint16_t offset);
    bool MacRunning();

private:
    void Serve(SimUsbDevice& device, Space space, uint16_t offset, uint32_t length);

    std::vector<DrainRegister> registers_;
    qx::platform::Mutex mutex_;
    bool running_ = false;   // transmit or receive enabled since the last drain
    bool allBusy_ = false;
    qx::platform::Ticks settle_ = DEFAULT_SETTLE;
    std::set<std::pair<Space, uint16_t>> stuck_;
    std::map<std::pair<Space, uint16_t>, qx::platform::Ticks> firstPoll_;
    std::map<std::pair<Space, uint16_t>, uint64_t> polls_;
};

}  // namespace qx::sim
