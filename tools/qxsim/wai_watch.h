// A listener on the air that picks out, from every frame it hears on its channel, the WAI
// packets (unprotected data frames whose LLC/SNAP EtherType is 0x88B4, WAI version 1, type 1)
// and the WPI-protected data frames (key index and 128-bit packet number after the 802.11
// header), read from the frame bytes as the WAPI formats lay them out, independently of the
// driver. It times the two key exchanges of an AE and an ASUE: the unicast key negotiation
// (request 8, response 9, confirmation 10) and the multicast key announcement (11, answered
// by 12). Its radio acknowledges nothing. Host thread.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/kernel/clock.h"
#include "sim/air/air.h"

namespace qxsim {

using WaiAddress = std::array<uint8_t, 6>;

constexpr uint8_t WAI_SUBTYPE_UNICAST_REQUEST = 8;
constexpr uint8_t WAI_SUBTYPE_UNICAST_RESPONSE = 9;
constexpr uint8_t WAI_SUBTYPE_UNICAST_CONFIRM = 10;
constexpr uint8_t WAI_SUBTYPE_MULTICAST_ANNOUNCE = 11;
constexpr uint8_t WAI_SUBTYPE_MULTICAST_RESPONSE = 12;

struct WaiPacketSeen {
    qx::platform::Ticks time = 0;
    WaiAddress from{};        // the transmitter (address 2)
    WaiAddress to{};          // the receiver (address 1)
    uint8_t subtype = 0;
    uint16_t length = 0;      // the WAI header's Length field
};

struct WpiFrameSeen {
    qx::platform::Ticks time = 0;
    WaiAddress from{};
    WaiAddress to{};
    bool group = false;       // address 1 is a group address
    uint8_t keyIndex = 0;
    std::array<uint8_t, 16> pn{};   // least significant byte first, as sent
};

// The two exchanges of one AE toward one ASUE, in virtual seconds (negative: not seen): the
// last request before the first confirmation to that confirmation; the last announcement
// before the first multicast response after it to that response.
struct WaiPhases {
    double unicast = -1;
    double multicast = -1;
};

class WaiWatch {
public:
    WaiWatch(qx::sim::Air& air, uint8_t channel);
    WaiWatch(const WaiWatch&) = delete;
    WaiWatch& operator=(const WaiWatch&) = delete;

    // Takes what the radio heard since the last call (it keeps at most the air's limit, so a
    // long run calls this between its steps).
    void Collect();
    const std::vector<WaiPacketSeen>& Packets() const { return packets_; }
    const std::vector<WpiFrameSeen>& WpiFrames() const { return wpi_; }
    WaiPhases PhasesOf(const WaiAddress& ae, const WaiAddress& asue) const;
    // The packets of one subtype from `from` to `to`.
    size_t CountOf(uint8_t subtype, const WaiAddress& from, const WaiAddress& to) const;

private:
    qx::sim::Air& air_;
    qx::sim::RadioId radio_;
    std::vector<WaiPacketSeen> packets_;
    std::vector<WpiFrameSeen> wpi_;
};

// Reads one 802.11 frame; false when it is neither a WAI packet nor a WPI frame.
bool ReadWaiPacket(const std::vector<uint8_t>& frame, qx::platform::Ticks time, WaiPacketSeen* out);
bool ReadWpiFrame(const std::vector<uint8_t>& frame, qx::platform::Ticks time, WpiFrameSeen* out);

}  // namespace qxsim
