/*
 * Follows the amplifier bits of the TX pin register and keeps a time-stamped list of the moments
 * the gate opened or closed. AfterMacWrite adds to that list, and ClosedDuring replays it to
 * answer for a past interval.
 */
#include "sim/device/tx_pa_gate.h"

#include "sim/device/sim_usb_device.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {

SimTxPaGate::SimTxPaGate(SimUsbDevice& device) {
    device.WriteMac32(MAC_REG_TX_PIN_CFG, device.ReadMac32(MAC_REG_TX_PIN_CFG) | TX_PIN_PA_BITS);
}

void SimTxPaGate::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    // Passes any write that overlaps the four bytes of the register, even in part.
    if (offset >= MAC_REG_TX_PIN_CFG + 4 || uint32_t(offset) + length <= MAC_REG_TX_PIN_CFG) return;
    const bool open = (device.ReadMac32(MAC_REG_TX_PIN_CFG) & TX_PIN_PA_BITS) != 0;
    qx::platform::MutexLock lock(mutex_);
    // Writes that leave the state alone add nothing, so the entries of changes_ alternate between
    // closed and open.
    if (open == open_) return;
    open_ = open;
    changes_.push_back({qx::platform::ClockNow(), open});
}

bool SimTxPaGate::Open() {
    qx::platform::MutexLock lock(mutex_);
    return open_;
}

// Needs changes_ in time order. For (100, 200], a gate closed at 50 and reopened at 150 has
// openAtFrom false and counts as closed; one closed at 150 returns true inside the loop.
bool SimTxPaGate::ClosedDuring(qx::platform::Ticks from, qx::platform::Ticks to) {
    qx::platform::MutexLock lock(mutex_);
    bool openAtFrom = true;   // at power-up
    for (const Change& c : changes_) {
        if (c.at > to) break;
        if (c.at <= from)
            openAtFrom = c.open;
        else if (!c.open)
            return true;
    }
    return !openAtFrom;
}

void SimTxPaGate::CountHeld(uint64_t records) {
    qx::platform::MutexLock lock(mutex_);
    held_ += records;
}

uint64_t SimTxPaGate::Held() {
    qx::platform::MutexLock lock(mutex_);
    return held_;
}

}  // namespace qx::sim
