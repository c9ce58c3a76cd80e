// The scripted access point's power-save service, as 802.11 clause 11.2 has an access point
// do for stations in power-save mode: the power-management bit of each frame a station sends
// tells whether it dozes; frames for a dozing station are held and announced by its AID bit in
// the TIM's partial virtual bitmap; each PS-Poll brings one held frame (More Data set while
// others wait); a frame with the bit clear wakes the station and releases what is held. Held
// frames are numbered (and fragments sealed) when they are made, and keep their numbers.
#include <algorithm>

#include "sim/peers/scripted_ap.h"
#include "sim/peers/scripted_ap_frames.h"

namespace qx::sim {
namespace {

using namespace ap_frames;

constexpr uint8_t FC_PS_POLL = 0xA4;            // control, subtype 10
constexpr uint8_t FC_DATA = 0x08;
constexpr uint8_t FLAG_FROM_DS = 0x02;
constexpr uint8_t FLAG_POWER_MANAGEMENT = 0x10;
constexpr uint8_t FLAG_MORE_DATA = 0x20;
constexpr uint8_t TYPE_MASK = 0x0C;
constexpr uint8_t TYPE_CONTROL = 0x04;
constexpr size_t PS_POLL_LEN = 16;              // frame control, AID, BSSID, transmitter
constexpr size_t HEADER_LEN = 24;
constexpr size_t ADDR1 = 4;
constexpr size_t ADDR2 = 10;
constexpr uint16_t AID_MASK = 0x3FFF;
constexpr uint8_t DATA_RETRIES = 7;
// LLC/SNAP header of an IPv4 payload: what a host's frame carries first.
constexpr uint8_t LLC_SNAP_IPV4[] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};

AirAddress AddressIn(const std::vector<uint8_t>& f, size_t at) {
    AirAddress a{};
    std::copy_n(f.begin() + static_cast<long>(at), a.size(), a.begin());
    return a;
}

}  // namespace

void ScriptedAp::NotePowerManagement(const std::vector<uint8_t>& frame) {
    if (frame.size() < HEADER_LEN || (frame[0] & TYPE_MASK) == TYPE_CONTROL) return;
    const AirAddress station = AddressIn(frame, ADDR2);
    std::deque<std::vector<uint8_t>> release;
    {
        qx::platform::MutexLock lock(mutex_);
        const auto known = stations_.find(station);
        if (known == stations_.end() || known->second.state != ApStationState::Associated) return;
        if (frame[1] & FLAG_POWER_MANAGEMENT) {
            dozing_.insert(station);
            return;
        }
        dozing_.erase(station);
        release.swap(held_[station]);
        counts_.bufferedDelivered += release.size();
    }
    for (std::vector<uint8_t>& f : release) SendNumbered(std::move(f), true, DATA_RETRIES);
}

bool ScriptedAp::AnswerPsPoll(const std::vector<uint8_t>& frame) {
    if (frame.size() < PS_POLL_LEN || frame[0] != FC_PS_POLL ||
        !std::equal(config_.bssid.begin(), config_.bssid.end(), frame.begin() + ADDR1))
        return false;
    const AirAddress station = AddressIn(frame, ADDR2);
    const uint16_t aid = static_cast<uint16_t>((frame[2] | frame[3] << 8) & AID_MASK);
    std::vector<uint8_t> answer;
    {
        qx::platform::MutexLock lock(mutex_);
        const auto known = stations_.find(station);
        if (known == stations_.end() || known->second.state != ApStationState::Associated || known->second.aid != aid)
            return true;
        ++counts_.psPolls;
        std::deque<std::vector<uint8_t>>& queue = held_[station];
        if (queue.empty()) return true;
        answer = std::move(queue.front());
        queue.pop_front();
        if (!queue.empty()) answer[1] |= FLAG_MORE_DATA;
        ++counts_.bufferedDelivered;
    }
    SendNumbered(std::move(answer), true, DATA_RETRIES);
    return true;
}

bool ScriptedAp::HoldForDozing(const AirAddress& station, std::vector<uint8_t>& frame) {
    qx::platform::MutexLock lock(mutex_);
    if (dozing_.count(station) == 0) return false;
    held_[station].push_back(std::move(frame));
    return true;
}

std::vector<uint8_t> ScriptedAp::TimBody(uint8_t dtimCount) {
    // Bitmap control 0 (offset 0, no group traffic held); octet n bit b stands for AID 8n + b.
    std::vector<uint8_t> bitmap(1, 0);
    {
        qx::platform::MutexLock lock(mutex_);
        for (const auto& [station, queue] : held_) {
            const auto known = stations_.find(station);
            if (queue.empty() || known == stations_.end() || known->second.aid == 0) continue;
            const uint16_t aid = known->second.aid;
            if (bitmap.size() <= aid / 8u) bitmap.resize(aid / 8u + 1, 0);
            bitmap[aid / 8u] = static_cast<uint8_t>(bitmap[aid / 8u] | (1u << (aid % 8u)));
        }
    }
    // Reserved whole first: GCC 12 at -O3 misreads a list-built vector that then grows (-Warray-bounds).
    std::vector<uint8_t> body;
    body.reserve(3 + bitmap.size());
    body = {dtimCount, std::max<uint8_t>(config_.dtimPeriod, 1), 0};
    body.insert(body.end(), bitmap.begin(), bitmap.end());
    return body;
}

void ScriptedAp::DeliverToStation(const AirAddress& station, const AirAddress& host,
                                  const std::vector<uint8_t>& payload) {
    // Reserved whole first: GCC 12 at -O3 misreads a list-built vector that then grows (-Warray-bounds).
    std::vector<uint8_t> f;
    f.reserve(HEADER_LEN + sizeof(LLC_SNAP_IPV4) + payload.size());
    f = {FC_DATA, FLAG_FROM_DS, 0, 0};
    f.insert(f.end(), station.begin(), station.end());
    f.insert(f.end(), config_.bssid.begin(), config_.bssid.end());
    f.insert(f.end(), host.begin(), host.end());
    PutLe16(f, 0);
    f.insert(f.end(), std::begin(LLC_SNAP_IPV4), std::end(LLC_SNAP_IPV4));
    f.insert(f.end(), payload.begin(), payload.end());
    Number(f);
    if (!HoldForDozing(station, f)) SendNumbered(std::move(f), true, DATA_RETRIES);
}

size_t ScriptedAp::HeldFor(const AirAddress& station) {
    qx::platform::MutexLock lock(mutex_);
    const auto it = held_.find(station);
    return it == held_.end() ? 0 : it->second.size();
}

bool ScriptedAp::Dozing(const AirAddress& station) {
    qx::platform::MutexLock lock(mutex_);
    return dozing_.count(station) != 0;
}

}  // namespace qx::sim
