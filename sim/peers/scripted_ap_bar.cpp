// The scripted access point's block-ack requests: a station that keeps getting the same
// BlockAckReq (802.11 clause 9.3.1.7) is one the originator believes has not answered, so
// repeats of one request are what the station's own answer is tested with. The requests go
// unacknowledged, once each, on the AP's channel at its basic rate.
#include <algorithm>
#include <limits>

#include "sim/peers/scripted_ap.h"
#include "sim/peers/scripted_ap_frames.h"

namespace qx::sim {
namespace {

using namespace ap_frames;

constexpr uint8_t FC_BLOCK_ACK_REQ = 0x84;      // control, subtype 8
constexpr uint16_t SEQUENCE_NUMBER_SHIFT = 4;
constexpr qx::platform::Ticks BAR_FIRST_DELAY = 500 * qx::platform::kTicksPerMs;
constexpr qx::platform::Ticks BAR_SPACING = 100 * qx::platform::kTicksPerMs;

// Frame control, duration, receiver, transmitter, BAR control, starting sequence control.
Bytes BlockAckRequest(const AirAddress& to, const AirAddress& from, uint16_t control, uint16_t startSequence) {
    Bytes f = {FC_BLOCK_ACK_REQ, 0, 0, 0};
    f.insert(f.end(), to.begin(), to.end());
    f.insert(f.end(), from.begin(), from.end());
    PutLe16(f, control);
    PutLe16(f, static_cast<uint16_t>(startSequence << SEQUENCE_NUMBER_SHIFT));
    return f;
}

}  // namespace

void ScriptedAp::StartBlockAckRequests(const AirAddress& station) {
    if (config_.barCount == 0) return;
    uint16_t start;
    {
        qx::platform::MutexLock lock(sequenceMutex_);
        start = sequence_;
    }
    qx::platform::MutexLock lock(mutex_);
    bars_[station] = BarPlan{qx::platform::ClockNow() + BAR_FIRST_DELAY, config_.barCount, start};
}

void ScriptedAp::PollBlockAckRequests(qx::platform::Ticks now) {
    std::vector<Bytes> due;
    {
        qx::platform::MutexLock lock(mutex_);
        for (auto it = bars_.begin(); it != bars_.end();) {
            BarPlan& plan = it->second;
            if (plan.next <= now) {
                due.push_back(BlockAckRequest(it->first, config_.bssid, config_.barControl, plan.startSequence));
                ++counts_.blockAckRequests;
                plan.next = now + BAR_SPACING;
                if (--plan.left == 0) {
                    it = bars_.erase(it);
                    continue;
                }
            }
            ++it;
        }
    }
    for (Bytes& frame : due) SendNumbered(std::move(frame), false);
}

qx::platform::Ticks ScriptedAp::BlockAckRequestDeadline() {
    qx::platform::Ticks deadline = std::numeric_limits<qx::platform::Ticks>::max();
    qx::platform::MutexLock lock(mutex_);
    for (const auto& [station, plan] : bars_) deadline = std::min(deadline, plan.next);
    return deadline;
}

}  // namespace qx::sim
