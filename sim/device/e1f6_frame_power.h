// The transmit power of the E1F6 class's frames on the device's own law (it never reads the
// driver's tables). All powers below are in half-dB steps; a code of n puts n / 2 dBm at a
// chain's port.
//
// A chain's power = its gain code (MAC 0x13B0 bits 0-5 chain 0, bits 8-13 chain 1, 0-63)
// + the step of the gain stage the code reaches (E1F6_GAIN_STEP_HALF_DB from code 24 and again
// from code 28: the amplifier switches to its higher-gain stages there) + the chain's power
// offset (signed six bits: 0x13B4 chain 0, 0x13A8 chain 1) + the frame rate's per-rate field
// (signed six bits, below). A frame's power is that of chain 0, the port the capture reports.
//
// Per-rate fields (register, byte): CCK 1/2 (0x1314, 0), 5.5/11 (0x1314, 1); OFDM 6/9
// (0x1314, 2), 12/18 (0x1314, 3), 24/36 (0x1318, 0), 48 (0x1318, 1), 54 (0x13D4, 0); one
// stream (HT MCS 0-7, VHT MCS 0-7 one stream) 0/1 (0x1318, 2), 2/3 (0x1318, 3), 4/5 (0x131C, 0),
// 6 (0x131C, 1), 7 (0x13D4, 2); two streams (HT MCS 8-15, VHT two streams) 0/1 (0x131C, 2),
// 2/3 (0x131C, 3), 4/5 (0x1320, 0), 6 (0x1320, 1), 7 (0x13D8, 0); VHT MCS 8 and 9 one stream
// (0x13D4, 1 and 3), two streams (0x13D8, 2 and 3).
#pragma once

#include <cstdint>
#include <optional>

#include "sim/air/air_phy.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimUsbDevice;

constexpr int E1F6_GAIN_STAGE_CODES[2] = {24, 28};
constexpr int E1F6_GAIN_STEP_HALF_DB = 4;
constexpr double E1F6_DBM_PER_HALF_DB_STEP = 0.5;

// The per-rate field of a frame's rate: register and byte.
struct E1F6RateField {
    uint16_t reg;
    uint8_t byte;
};
std::optional<E1F6RateField> E1F6RateFieldOf(const AirPhy& phy);

// The registers the law reads, in the order the timeline reports them.
constexpr uint16_t E1F6_POWER_REGISTERS[11] = {0x13B0, 0x13B4, 0x13A8, 0x1314, 0x1318, 0x131C,
                                               0x1320, 0x1324, 0x13D4, 0x13D8, 0x13DC};

class SimE1F6FramePower final : public DeviceBehaviour {
public:
    // The power (dBm) of chain `chain` (0 or 1) for a frame at `phy`, from the registers now
    // (device lock held); nothing for a rate without a field.
    std::optional<double> ChainDbm(SimUsbDevice& device, int chain, const AirPhy& phy) const;
    // The frame's power: chain 0's.
    std::optional<double> FrameDbm(SimUsbDevice& device, const AirPhy& phy) const { return ChainDbm(device, 0, phy); }
};

}  // namespace qx::sim
