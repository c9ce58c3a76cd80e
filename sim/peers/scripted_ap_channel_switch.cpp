// The scripted access point's channel switch announcement (802.11 clause 9.4.2.18): mode 1
// (stations stop sending until the switch), the new channel and the count of beacons before
// the switch, decreasing with each beacon; the announcement ends after the beacon with count 0.
#include "sim/peers/scripted_ap.h"

namespace qx::sim {
namespace {

constexpr uint8_t SWITCH_MODE_STOP_TRANSMITTING = 1;

}  // namespace

void ScriptedAp::AnnounceChannelSwitch(uint8_t newChannel, uint8_t count) {
    qx::platform::MutexLock lock(mutex_);
    switchChannel_ = newChannel;
    switchCount_ = count;
}

std::vector<uint8_t> ScriptedAp::ChannelSwitchBody() {
    qx::platform::MutexLock lock(mutex_);
    if (switchCount_ < 0) return {};
    const std::vector<uint8_t> body = {SWITCH_MODE_STOP_TRANSMITTING, switchChannel_,
                                       static_cast<uint8_t>(switchCount_)};
    --switchCount_;
    return body;
}

}  // namespace qx::sim
