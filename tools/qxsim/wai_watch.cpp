/*
 * Recognises WAI packets and WPI-protected data frames from their raw 802.11 bytes and measures
 * how long the key exchanges took. The constructor adds a radio whose filter keeps just the frames
 * one of the two readers accepts; Collect drains that radio into two lists that grow for the life
 * of the watch. PhasesOf and CountOf look at collected packets alone, so Collect has to run before
 * them. PhasesOf also relies on the packets being stored in time order.
 */
#include "tools/qxsim/wai_watch.h"

#include <algorithm>

namespace qxsim {
namespace {

constexpr size_t HEADER_LEN = 24;
constexpr size_t QOS_LEN = 2;
constexpr size_t ADDR4_LEN = 6;
// The type and QoS masks apply to the first Frame Control byte, f[0]; the DS and protected masks
// below apply to the second, f[1].
constexpr uint8_t FC_TYPE_MASK = 0x0C, FC_TYPE_DATA = 0x08;
constexpr uint8_t FC_QOS = 0x80;
constexpr uint8_t FC_TO_FROM_DS = 0x03;
constexpr uint8_t FC_PROTECTED = 0x40;
constexpr uint8_t LLC_SNAP_WAI[8] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB4};
constexpr size_t WAI_HEADER_LEN = 12;
constexpr size_t WAI_SUBTYPE_AT = 3, WAI_LENGTH_AT = 6;
constexpr size_t WPI_HEADER_LEN = 18, WPI_PN_AT = 2, WPI_MIC_LEN = 16;
constexpr uint8_t GROUP_BIT = 0x01;
constexpr uint8_t LISTENER_CHANNEL_POWER_DBM = 0;   // it sends nothing

double Seconds(qx::platform::Ticks t) { return static_cast<double>(t) / qx::platform::kTicksPerSecond; }

// The 802.11 header length of a data frame, 0 for any other frame.
size_t DataHeaderLength(const std::vector<uint8_t>& f) {
    if (f.size() < HEADER_LEN || (f[0] & FC_TYPE_MASK) != FC_TYPE_DATA) return 0;
    // A plain data frame gives 24, a QoS frame 26, one with both DS bits set 30, and one with both
    // features 32.
    size_t length = HEADER_LEN;
    if (f[0] & FC_QOS) length += QOS_LEN;
    if ((f[1] & FC_TO_FROM_DS) == FC_TO_FROM_DS) length += ADDR4_LEN;
    // A frame too short for its own header also gives 0, so callers need one test before indexing
    // past the header.
    return f.size() >= length ? length : 0;
}

// Does no length check of its own: the frame must already have passed DataHeaderLength, which
// guarantees at least 24 bytes.
void Addresses(const std::vector<uint8_t>& f, WaiAddress& to, WaiAddress& from) {
    std::copy(f.begin() + 4, f.begin() + 10, to.begin());
    std::copy(f.begin() + 10, f.begin() + 16, from.begin());
}

}  // namespace

bool ReadWaiPacket(const std::vector<uint8_t>& f, qx::platform::Ticks time, WaiPacketSeen* out) {
    const size_t header = DataHeaderLength(f);
    // The size test keeps the reads below in bounds: without QoS a frame needs 24 + 8 + 12 = 44
    // bytes. Every refusal comes before the first write to `out`.
    if (header == 0 || (f[1] & FC_PROTECTED) || f.size() < header + sizeof(LLC_SNAP_WAI) + WAI_HEADER_LEN) return false;
    if (!std::equal(std::begin(LLC_SNAP_WAI), std::end(LLC_SNAP_WAI), f.begin() + header)) return false;
    const uint8_t* wai = f.data() + header + sizeof(LLC_SNAP_WAI);
    if (wai[0] != 0 || wai[1] != 1 || wai[2] != 1) return false;   // version 1, type 1
    out->time = time;
    Addresses(f, out->to, out->from);
    out->subtype = wai[WAI_SUBTYPE_AT];
    // The field is big-endian: bytes 0x01 0x2C give 300.
    out->length = static_cast<uint16_t>(wai[WAI_LENGTH_AT] << 8 | wai[WAI_LENGTH_AT + 1]);
    return true;
}

bool ReadWpiFrame(const std::vector<uint8_t>& f, qx::platform::Ticks time, WpiFrameSeen* out) {
    const size_t header = DataHeaderLength(f);
    if (header == 0 || !(f[1] & FC_PROTECTED) || f.size() < header + WPI_HEADER_LEN + WPI_MIC_LEN) return false;
    out->time = time;
    Addresses(f, out->to, out->from);
    out->group = (f[4] & GROUP_BIT) != 0;
    out->keyIndex = f[header];
    // The 16 bytes start at offset 2 and so end exactly at the 18-byte WPI header's end.
    std::copy(f.begin() + header + WPI_PN_AT, f.begin() + header + WPI_PN_AT + out->pn.size(), out->pn.begin());
    return true;
}

WaiWatch::WaiWatch(qx::sim::Air& air, uint8_t channel)
    : air_(air), radio_(air.AddRadio("wai-watch", channel, LISTENER_CHANNEL_POWER_DBM)) {
    // It keeps what Collect reads, not a copy of every frame on the channel.
    air_.FilterHeard(radio_, [](const std::vector<uint8_t>& f) {
        // Both results are scratch and just the verdict counts, hence time 0; Collect reads the
        // frame again with its real time.
        WaiPacketSeen packet;
        WpiFrameSeen wpi;
        return ReadWaiPacket(f, 0, &packet) || ReadWpiFrame(f, 0, &wpi);
    });
}

void WaiWatch::Collect() {
    for (const qx::sim::HeardFrame& h : air_.TakeHeard(radio_)) {
        WaiPacketSeen packet;
        WpiFrameSeen wpi;
        // The readers demand opposite values of the protected bit, so a frame lands in at most one
        // list.
        if (ReadWaiPacket(h.frame.bytes, h.time, &packet)) packets_.push_back(packet);
        else if (ReadWpiFrame(h.frame.bytes, h.time, &wpi)) wpi_.push_back(wpi);
    }
}

WaiPhases WaiWatch::PhasesOf(const WaiAddress& ae, const WaiAddress& asue) const {
    WaiPhases phases;
    // The time of the latest packet of `subtype` from `from` to `to` before `until`, and of
    // the first one at or after `from`.
    const auto lastBefore = [&](uint8_t subtype, const WaiAddress& from, const WaiAddress& to,
                                qx::platform::Ticks until) -> qx::platform::Ticks {
        // There is no early return: each later match overwrites `t`, so the last one wins. -1
        // means none, since 0 is a valid time.
        qx::platform::Ticks t = -1;
        for (const WaiPacketSeen& p : packets_)
            if (p.subtype == subtype && p.from == from && p.to == to && p.time <= until) t = p.time;
        return t;
    };
    const auto firstAfter = [&](uint8_t subtype, const WaiAddress& from, const WaiAddress& to,
                                qx::platform::Ticks after) -> qx::platform::Ticks {
        for (const WaiPacketSeen& p : packets_)
            if (p.subtype == subtype && p.from == from && p.to == to && p.time >= after) return p.time;
        return -1;
    };
    // The search starts from the confirmation and goes back, so a retried request counts from its
    // last transmission: requests at 1.0 and 1.5 s with a confirmation at 1.6 s give 0.1 s.
    const qx::platform::Ticks confirm = firstAfter(WAI_SUBTYPE_UNICAST_CONFIRM, ae, asue, 0);
    if (confirm < 0) return phases;
    const qx::platform::Ticks request = lastBefore(WAI_SUBTYPE_UNICAST_REQUEST, ae, asue, confirm);
    if (request >= 0) phases.unicast = Seconds(confirm - request);
    // Responses before the confirmation are ignored. When none follows it, the unicast time
    // already found is still returned.
    const qx::platform::Ticks response = firstAfter(WAI_SUBTYPE_MULTICAST_RESPONSE, asue, ae, confirm);
    if (response < 0) return phases;
    const qx::platform::Ticks announce = lastBefore(WAI_SUBTYPE_MULTICAST_ANNOUNCE, ae, asue, response);
    if (announce >= 0) phases.multicast = Seconds(response - announce);
    return phases;
}

size_t WaiWatch::CountOf(uint8_t subtype, const WaiAddress& from, const WaiAddress& to) const {
    return static_cast<size_t>(std::count_if(packets_.begin(), packets_.end(), [&](const WaiPacketSeen& p) {
        return p.subtype == subtype && p.from == from && p.to == to;
    }));
}

}  // namespace qxsim
