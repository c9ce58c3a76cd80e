/*
 * Logs the traffic states the host posts, stamped with the clock, by watching the host command
 * register. Entries are appended as the commands arrive, so they lie in time order, and StateAt
 * relies on that order.
 */
#include "sim/device/mcu_traffic_state.h"

#include <memory>

#include "sim/device/register_hooks.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {

SimMcuTrafficState& SimMcuTrafficState::Attach(SimUsbDevice& device) {
    auto log = std::unique_ptr<SimMcuTrafficState>(new SimMcuTrafficState());
    SimMcuTrafficState& ref = *log;
    device.AddBehaviour(std::move(log));
    return ref;
}

void SimMcuTrafficState::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (!CoversByte(offset, length, MAC_REG_HOST_CMD)) return;
    // The mailbox model changes only the owner byte of the word, so the state byte read below is
    // the same before and after it has taken the command.
    if (static_cast<uint8_t>(device.ReadMac32(MAC_REG_HOST_CMD)) != TRAFFIC_STATE_COMMAND) return;
    // Mailbox word: owner, token, argument 1, argument 0 from the top.
    const uint8_t state = static_cast<uint8_t>(device.ReadMac32(MAC_REG_MCU_MAILBOX) >> 8);
    qx::platform::MutexLock lock(mutex_);
    states_.push_back({qx::platform::ClockNow(), state});
}

std::vector<McuTrafficState> SimMcuTrafficState::States() {
    qx::platform::MutexLock lock(mutex_);
    return states_;
}

std::optional<uint8_t> SimMcuTrafficState::StateAt(qx::platform::Ticks at) {
    qx::platform::MutexLock lock(mutex_);
    std::optional<uint8_t> state;
    // With state 2 posted at 10 and state 0 at 30, time 20 gives 2, time 30 gives 0 and time 5
    // gives none. Of several entries with the same time, the last one counts.
    for (const McuTrafficState& s : states_) {
        if (s.at > at) break;
        state = s.state;
    }
    return state;
}

}  // namespace qx::sim
