// MCU command 30 as the E1F6-class firmware carries it out: its 8-byte payload names the
// channel (byte 0), the scan flag (byte 1), the bandwidth (byte 2: 0 20, 1 40, 2 80 MHz), the
// receive and transmit path counts (bytes 4 and 5) and an extension (byte 6). The firmware
// tunes the synthesiser to the channel, a 20 MHz channel or the centre of a 40/80 MHz one,
// programs the bandwidth and, for an extension 0xE0-0xE3, the primary 20 MHz position
// (extension - 0xE0); a 20 MHz switch has primary position 0, any other extension leaves the
// position as it was. A channel outside the 802.11 plan, a bandwidth byte above 2 or a
// shorter payload tunes nothing. This is the class's only tuning path.
#pragma once

#include <cstdint>
#include <vector>

namespace qx::sim {

class SimUsbDevice;

constexpr uint8_t VORN_CMD_SWITCH_CHANNEL = 30;
constexpr uint8_t VORN_SWITCH_EXTENSION_PRIMARY = 0xE0;

// Reports the completed switch to the device's SimRadioTuning. Called by the MCU model for
// every command 30 on an E1F6-class device.
void CarryOutE1F6ChannelSwitch(SimUsbDevice& device, const std::vector<uint8_t>& payload);

}  // namespace qx::sim
