/*
 * Rewrites the drain status registers just before the host reads them, so each poll sees bits
 * worked out from the clock. The constructor builds the register table for the chip group; both
 * read hooks hand their space to Serve, which stores the busy or idle bits of the matching rows. A
 * write that enables transmit or receive starts a new run, in which each register settles
 * separately from its own first poll. Switching the enables off does not end the run, so a drain
 * that follows still finds the registers busy at first.
 */
#include "sim/device/mac_drain.h"

#include "sim/device/register_hooks.h"
#include "sim/device/sim_usb_device.h"

namespace qx::sim {

// Each row gives space, offset, mask, idle bits and busy bits. Idle is not always zero: 0x0A0C
// shows 0x7F when idle and 0x3F while busy. A group that matches neither branch below keeps just
// the six common rows.
SimMacDrain::SimMacDrain(ChipGroup group) {
    using S = Space;
    // clang-format off
    registers_ = {
        {S::MAC, 0x1200, 0x00000003, 0x00000000, 0x00000003},   // MAC transmit / receive busy
        {S::MAC, 0x0A30, 0x0000FFFF, 0x00000000, 0x00000101},   // packet buffer counts
        {S::MAC, 0x0A34, 0xFFFF0000, 0x00000000, 0x01010000},
        {S::MAC, 0x0438, 0xFFFFFFFF, 0x00000000, 0x00000001},   // transmit FIFO
        {S::MAC, 0x0430, 0x00FF0000, 0x00000000, 0x00010000},   // transmit queues
        {S::MAC, 0x0A0C, 0x000000FF, 0x0000007F, 0x0000003F},   // queue fill level
    };
    // clang-format on
    if (group == ChipGroup::E1F6) {
        registers_.push_back({S::MAC, 0x2130, 0x000000FF, 0x00000000, 0x00000001});
        // These rows have the opposite sense to the common busy bits: bit 17 is set when idle and
        // clear while busy. The two bit-24 rows below work the same way.
        for (uint16_t reg : {0x2240, 0x2250, 0x2260, 0x2270, 0x2280, 0x2290})
            registers_.push_back({S::EXT1, reg, 1u << 17, 1u << 17, 0});
        registers_.push_back({S::EXT1, 0x9100, 0x07F00000, 0x00000000, 0x00100000});
        registers_.push_back({S::EXT1, 0x9110, 0x00003F00, 0x00000000, 0x00000100});
        registers_.push_back({S::EXT1, 0x2140, 1u << 24, 1u << 24, 0});
        registers_.push_back({S::EXT1, 0x2150, 1u << 24, 1u << 24, 0});
    } else if (group == ChipGroup::JX4X || group == ChipGroup::E1A4) {
        registers_.push_back({S::MAC, 0x0238, 0xC0000000, 0x00000000, 0xC0000000});   // USB DMA busy
        // The pair has opposite senses: within mask 0xC, 0x109C shows 0x4 when idle, while 0x10BC
        // shows 0x4 while busy.
        registers_.push_back({S::EXT1, 0x109C, 0x0000000C, 0x00000004, 0x00000000});
        registers_.push_back({S::EXT1, 0x10BC, 0x0000000C, 0x00000000, 0x00000004});
    }
}

void SimMacDrain::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    // A write that starts in the upper half of the register is ignored, so a word written as two
    // halves does not start the run twice.
    if (!TouchesRegister(offset, length, MAC_REG_SYS_CTRL) || offset > MAC_REG_SYS_CTRL + 1) return;
    if ((device.ReadMac32(MAC_REG_SYS_CTRL) & SYS_CTRL_TX_RX) == 0) return;
    qx::platform::MutexLock lock(mutex_);
    running_ = true;
    // With the old times kept, a register polled in an earlier run could read idle on the first
    // poll of this one.
    firstPoll_.clear();
}

void SimMacDrain::BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    Serve(device, Space::MAC, offset, length);
}

void SimMacDrain::BeforeExt1Read(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    Serve(device, Space::EXT1, offset, length);
}

void SimMacDrain::Serve(SimUsbDevice& device, Space space, uint16_t offset, uint32_t length) {
    const qx::platform::Ticks now = qx::platform::ClockNow();
    for (const DrainRegister& reg : registers_) {
        if (reg.space != space || !TouchesRegister(offset, length, reg.offset)) continue;
        const auto key = std::make_pair(space, reg.offset);
        bool busy;
        {
            qx::platform::MutexLock lock(mutex_);
            ++polls_[key];
            // A forced-busy poll records no first-poll time, so a register first polled while
            // stuck starts to settle only at the first poll after the fault is lifted. The fault
            // also applies to a MAC that never ran.
            if (allBusy_ || stuck_.count(key) != 0) {
                busy = true;
            } else if (!running_) {
                busy = false;
            } else {
                // try_emplace keeps the time of the first poll. With the default of 50 us, a poll
                // at 0 or 49 us reads busy and one at 50 us reads idle; a settle time of 0 reads
                // idle at once.
                auto first = firstPoll_.try_emplace(key, now).first;
                busy = now - first->second < settle_;
            }
        }
        const uint32_t bits = busy ? reg.busy : reg.idle;
        // Bits outside the mask keep their stored value. The lock is already released when the
        // device is accessed here.
        if (space == Space::MAC)
            device.WriteMac32(reg.offset, (device.ReadMac32(reg.offset) & ~reg.mask) | (bits & reg.mask));
        else
            device.WriteExt1_32(reg.offset, (device.ReadExt1_32(reg.offset) & ~reg.mask) | (bits & reg.mask));
    }
}

void SimMacDrain::KeepAllBusy(bool busy) {
    qx::platform::MutexLock lock(mutex_);
    allBusy_ = busy;
}

// The offset must be exactly that of a table row; Serve looks the fault up by the row's offset, so
// one inside the register has no effect.
void SimMacDrain::KeepBusy(Space space, uint16_t offset, bool busy) {
    qx::platform::MutexLock lock(mutex_);
    if (busy)
        stuck_.insert({space, offset});
    else
        stuck_.erase({space, offset});
}

void SimMacDrain::SetSettleTime(qx::platform::Ticks settle) {
    qx::platform::MutexLock lock(mutex_);
    settle_ = settle;
}

uint64_t SimMacDrain::PollCount(Space space, uint16_t offset) {
    qx::platform::MutexLock lock(mutex_);
    auto it = polls_.find({space, offset});
    return it == polls_.end() ? 0 : it->second;
}

bool SimMacDrain::MacRunning() {
    qx::platform::MutexLock lock(mutex_);
    return running_;
}

}  // namespace qx::sim
