// Numbered Ethernet frames through an adapter's send handler to hosts behind its access point,
// and what the driver indicates back: each frame carries its number, the host it went to and
// a pattern; whatever comes back is checked against them and counted once (received),
// again (duplicated), late (reordered) or not at all (lost). At most 64 frames are on their
// way at once; a full window without progress for 100 ms is written off so sending goes on,
// and the exchange ends when every frame is back or after a second without progress. A paced
// plan spreads the frames evenly over time instead of sending them in bursts; a timed plan
// keeps the window full for its time (a saturating sender). Shared
// by `qxsim traffic` and `qxsim connect`; between two adapters by the ad hoc run.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/ndis/ndis_host.h"

namespace qxsim {

using Address = std::array<uint8_t, 6>;

// The smallest and largest frame: the header, the frame's number and its peer; a full payload.
constexpr uint32_t EXCHANGE_MIN_SIZE = 14 + 5;
constexpr uint32_t EXCHANGE_MAX_SIZE = 14 + 1500;

struct ExchangePlan {
    uint32_t frames = 1000;
    uint32_t size = 1500;       // bytes of each Ethernet frame, its 14-byte header included
    uint32_t peers = 1;         // hosts behind the access point, addressed in turn
    uint32_t perSecond = 0;     // 0: as fast as the window allows; else frame k is handed on
                                // no sooner than k / perSecond seconds after the start
    uint32_t forMs = 0;         // non-zero: no frame is handed on this long after the start
                                // (`frames` is then an upper bound)
};

struct ExchangeCounts {
    uint64_t sent = 0;          // frames handed to the send handler
    uint64_t received = 0;      // distinct frames indicated back intact
    uint64_t lost = 0;          // sent and never indicated back intact
    uint64_t duplicated = 0;    // indications of a frame already received
    uint64_t reordered = 0;     // frames indicated after a frame sent later
    uint64_t corrupted = 0;     // indications whose bytes are not the frame's
    uint64_t bytes = 0;         // bytes of the frames received (802.3 header included)
    uint64_t foreign = 0;       // indications of another ether type: not the exchange's frames
    bool allBack = false;       // every packet came back from the send handler
};

// A frame the host was given that is not one of the exchange's: the 802.3 header and the data
// as indicated, the packet size the driver gave and the clock at the indication.
struct HostFrame {
    int64_t time = 0;
    uint32_t packetSize = 0;
    std::vector<uint8_t> bytes;
};

// While the exchange's receiver listens: `foreign` (when given) collects the frames of another
// ether type, and `afterwards` (when given) runs once the frames are back, the receiver still
// listening, so what arrives meanwhile is checked too (a repeat of an exchange frame counts as
// duplicated).
struct ExchangeListening {
    std::vector<HostFrame>* foreign = nullptr;
    std::function<void()> afterwards;
};

// The k-th host behind the access point (a neutral local address); a frame to it comes back
// from it.
Address HostAddress(uint32_t peer);

// Runs the exchange through an initialised adapter whose own address is `own`; a host thread
// at passive level. It uses the adapter's EthReceive and SendComplete callbacks meanwhile.
ExchangeCounts ExchangeFrames(qx::platform::ndis::MiniportAdapter& ndis, const Address& own, const ExchangePlan& plan,
                              const ExchangeListening& listening = {});

// The same frames from one adapter straight to another on the air (ad hoc peers): sent by
// `fromNdis`, counted at `toNdis`'s indications (one peer: `plan.peers` is not used).
ExchangeCounts PassFrames(qx::platform::ndis::MiniportAdapter& fromNdis, const Address& fromAddress,
                          qx::platform::ndis::MiniportAdapter& toNdis, const Address& toAddress, ExchangePlan plan);

// Lets `ms` of virtual time pass (a platform sleep).
void SleepMs(int64_t ms);

}  // namespace qxsim
