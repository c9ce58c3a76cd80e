/*
 * Applies an E1F6-class channel-switch payload by reporting bandwidth, primary position and
 * channel to the device's SimRadioTuning, after all checks have passed.
 */
#include "sim/device/vorn_channel_switch.h"

#include "sim/device/channel_plan.h"
#include "sim/device/radio_tuning.h"

namespace qx::sim {

namespace {

constexpr size_t PAYLOAD_BYTES = 8;
constexpr size_t CHANNEL_BYTE = 0;
constexpr size_t BANDWIDTH_BYTE = 2;
constexpr size_t EXTENSION_BYTE = 6;
constexpr uint8_t PRIMARY_POSITIONS = 4;

}  // namespace

void CarryOutE1F6ChannelSwitch(SimUsbDevice& device, const std::vector<uint8_t>& payload) {
    if (payload.size() < PAYLOAD_BYTES) return;
    const uint8_t channel = payload[CHANNEL_BYTE];
    const uint8_t bandwidth = payload[BANDWIDTH_BYTE];
    const uint8_t extension = payload[EXTENSION_BYTE];
    if (!IsPlannedChannel(channel) || bandwidth > SIM_BW_80) return;

    SimRadioTuning& tuning = SimRadioTuning::Of(device);
    tuning.BandwidthProgrammed(bandwidth);
    // Extension 0xE2 gives position 2. 0xE4 is out of range, so it resets the position to 0 at 20
    // MHz and leaves it alone at 40 or 80.
    if (extension >= VORN_SWITCH_EXTENSION_PRIMARY && extension < VORN_SWITCH_EXTENSION_PRIMARY + PRIMARY_POSITIONS)
        tuning.PrimaryPositionProgrammed(static_cast<uint8_t>(extension - VORN_SWITCH_EXTENSION_PRIMARY));
    else if (bandwidth == SIM_BW_20)
        tuning.PrimaryPositionProgrammed(0);
    // Comes last, when bandwidth and position are already reported.
    tuning.ChannelProgrammed(channel);
}

}  // namespace qx::sim
