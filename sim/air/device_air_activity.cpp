/*
 * Fills the air-activity register just before a MAC read touches it, from the radio's own sent
 * airtime.
 */
#include "sim/air/device_air_activity.h"

#include <algorithm>

#include "sim/device/register_hooks.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {

// Clamps before swapping, so long activity sticks at the maximum: 0x1234 us gives 0x3412, 70000 us
// gives 0xFFFF.
uint32_t DeviceAirActivity::CounterWord(uint64_t busyUs) {
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(busyUs, COUNTER_MAX));
    return (count & 0xFF) << 8 | count >> 8;
}

void DeviceAirActivity::BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (device.Model().group != ChipGroup::LEGACY || !CoversByte(offset, length, MAC_REG_TRAFFIC_ACTIVITY)) return;
    const qx::platform::Ticks now = qx::platform::ClockNow();
    // Held at 0 while the clock is younger than the window.
    const qx::platform::Ticks since = std::max<qx::platform::Ticks>(0, now - WINDOW);
    device.WriteMac32(MAC_REG_TRAFFIC_ACTIVITY, CounterWord(air_.SentUs(radio_, since)));
}

}  // namespace qx::sim
