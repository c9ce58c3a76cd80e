// The scripted access point's data to a station, as 802.11's fragmentation has a transmitter
// send it: an MSDU longer than the fragmentation threshold leaves in fragments of that many
// bytes (the last the rest), sharing one sequence number, fragment numbers 0, 1, ..., More
// Fragments on all but the last. A protected network seals each fragment on its own: WEP with
// a fresh IV, CCMP and TKIP with consecutive packet numbers (TKIP after its Michael MIC was
// computed over the whole MSDU and appended, so the MIC travels in the last fragments), WPI
// with the next packet numbers of the station's link.
#include <algorithm>

#include "sim/device/wep_codec.h"
#include "sim/peers/scripted_ap.h"
#include "sim/peers/scripted_ap_frames.h"

namespace qx::sim {
namespace {

constexpr uint8_t FLAG_MORE_FRAGMENTS = 0x04;
constexpr uint8_t FLAG_PROTECTED = 0x40;
constexpr size_t SEQUENCE_CONTROL = 22;
constexpr uint8_t FRAGMENT_NUMBER_MASK = 0x0F;
constexpr uint8_t DATA_RETRIES = 7;

}  // namespace

std::vector<std::vector<uint8_t>> ScriptedAp::Fragments(const std::vector<uint8_t>& frame, size_t header) const {
    const size_t body = frame.size() - header;
    const size_t piece = config_.fragThreshold;
    if (piece == 0 || body <= piece) return {frame};
    std::vector<std::vector<uint8_t>> fragments;
    for (size_t from = 0; from < body; from += piece) {
        const size_t length = std::min(piece, body - from);
        std::vector<uint8_t> f(frame.begin(), frame.begin() + static_cast<long>(header));
        f.insert(f.end(), frame.begin() + static_cast<long>(header + from),
                 frame.begin() + static_cast<long>(header + from + length));
        if (from + length < body) f[1] |= FLAG_MORE_FRAGMENTS;
        f[SEQUENCE_CONTROL] = static_cast<uint8_t>((f[SEQUENCE_CONTROL] & ~FRAGMENT_NUMBER_MASK) |
                                                   (fragments.size() & FRAGMENT_NUMBER_MASK));
        fragments.push_back(std::move(f));
    }
    return fragments;
}

std::vector<std::vector<uint8_t>> ScriptedAp::ForStation(const AirAddress& station, std::vector<uint8_t> frame,
                                                         size_t header) {
    Number(frame);
    if (ap_frames::HasWpa(config_.security) || ap_frames::HasRsn(config_.security))
        return SealForStation(station, std::move(frame), header);
    if (config_.security == ApSecurity::WapiPsk) return SealWpiForStation(station, std::move(frame), header);
    std::vector<std::vector<uint8_t>> fragments = Fragments(frame, header);
    if (wepKey_.empty()) return fragments;
    for (std::vector<uint8_t>& f : fragments) {
        const std::vector<uint8_t> body(f.begin() + static_cast<long>(header), f.end());
        const std::vector<uint8_t> sealed = WepSeal(wepKey_, NextIv(), config_.wepKeyIndex, body);
        f.resize(header);
        f[1] |= FLAG_PROTECTED;
        f.insert(f.end(), sealed.begin(), sealed.end());
    }
    return fragments;
}

void ScriptedAp::SendOrHold(const AirAddress& station, std::vector<std::vector<uint8_t>> fragments) {
    for (std::vector<uint8_t>& f : fragments) {
        if (!HoldForDozing(station, f)) SendNumbered(std::move(f), true, DATA_RETRIES);
    }
}

}  // namespace qx::sim
