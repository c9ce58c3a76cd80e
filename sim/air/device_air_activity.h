// The older chips' air-activity counter (MAC 0x7030) as the air fills it: at each read of it,
// the microseconds the radio itself held the air in the last 100 ms (the airtime of its own
// transmissions that started then: frames, ACKs and protection; others' frames, beacons
// included, do not count), at most 0xFFFF, with the two bytes of bits 0-15 swapped; bits
// 16-31 read 0.
#pragma once

#include <cstdint>

#include "sim/air/air.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

class DeviceAirActivity final : public DeviceBehaviour {
public:
    static constexpr qx::platform::Ticks WINDOW = qx::platform::kTicksPerSecond / 10;
    static constexpr uint32_t COUNTER_MAX = 0xFFFF;

    DeviceAirActivity(Air& air, RadioId radio) : air_(air), radio_(radio) {}

    void BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    // The counter's word for `busyUs` microseconds of activity.
    static uint32_t CounterWord(uint64_t busyUs);

private:
    Air& air_;
    RadioId radio_;
};

}  // namespace qx::sim
