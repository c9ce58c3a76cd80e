/*
 * Puts a level set by SetFramesWaiting into the upper byte of the FIFO status register just before
 * a host read that covers that byte, and counts such reads.
 */
#include "sim/device/rx_queue_level.h"

#include <memory>

#include "sim/device/register_hooks.h"
#include "sim/device/sim_usb_device.h"

namespace qx::sim {

SimRxQueueLevel& SimRxQueueLevel::Attach(SimUsbDevice& device) {
    auto level = std::unique_ptr<SimRxQueueLevel>(new SimRxQueueLevel());
    SimRxQueueLevel& ref = *level;
    device.AddBehaviour(std::move(level));
    return ref;
}

void SimRxQueueLevel::BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    // Only reads that reach the upper byte.
    if (!CoversByte(offset, length, MAC_REG_FIFO_STATUS + 3)) return;
    uint8_t frames;
    {
        qx::platform::MutexLock lock(mutex_);
        frames = frames_;
        ++reads_;
    }
    // mutex_ is released by now, so it is not held across the device's register calls. The lower
    // 24 bits go back as they were read.
    const uint32_t value = device.ReadMac32(MAC_REG_FIFO_STATUS);
    device.WriteMac32(MAC_REG_FIFO_STATUS, (value & 0x00FFFFFFu) | uint32_t(frames) << 24);
}

void SimRxQueueLevel::SetFramesWaiting(uint8_t frames) {
    qx::platform::MutexLock lock(mutex_);
    frames_ = frames;
}

uint64_t SimRxQueueLevel::ReadCount() {
    qx::platform::MutexLock lock(mutex_);
    return reads_;
}

}  // namespace qx::sim
