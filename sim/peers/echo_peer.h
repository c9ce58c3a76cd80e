// A peer on the air with an address of its own that answers every data frame addressed to it
// with the same payload back, so that traffic a driver sends comes home:
//
//   qx::sim::EchoPeer echo(air, "echo-ap", 6, {0x02, 0xEC, 0, 0, 0, 1});
//   ... the driver sends to it; its echoes arrive at the driver's device ...
//   echo.Counts().echoed
//
// The echo keeps the frame's type, subtype, QoS control and body; Address 1 and Address 2 swap
// places (the echo goes to the transmitter, from the peer) and Address 3 stays, so a frame sent
// to the peer as access point (ToDS: BSSID, SA, DA) comes back from the distribution system
// (FromDS: SA, BSSID, DA as source), a FromDS frame goes back ToDS, and an ad hoc frame keeps
// its BSSID. Sequence numbers are the peer's own (one counter per TID, one for non-QoS frames).
// The peer acknowledges every unicast frame to its address (Air::SetAckAddress), drops the
// repeats of a frame it has (RetryFilter), and sends each echo until acknowledged or its retry
// limit is spent. Not echoed, only counted: group-addressed frames, frames without data (Null,
// QoS Null), protected frames (the peer holds no keys) and four-address frames.
//
// With the block-ack option the peer is also a block-ack recipient (sim/peers/
// block_ack_responder.h): it answers ADDBA requests as configured, ends agreements on DELBA,
// and answers Block Ack Requests and A-MPDU frames of its agreements with Block Acks.
//
// A platform thread does the work; Stop() (or the destructor) ends it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/kernel/host_thread.h"
#include "platform/kernel/mutex.h"
#include "sim/air/air.h"
#include "sim/air/retry_filter.h"
#include "sim/peers/block_ack_responder.h"

namespace qx::sim {

struct EchoPeerOptions {
    int8_t powerDbm = 20;
    AirPhy phy{AirMode::OFDM, 7};  // 54 Mb/s
    uint8_t retryLimit = 7;
    std::optional<BlockAckOptions> blockAck;  // none: no block-ack agreements
};

struct EchoCounts {
    uint64_t received = 0;      // unicast data frames to the peer, repeats not counted
    uint64_t echoed = 0;        // echoes sent (acknowledged or not)
    uint64_t notEchoed = 0;     // received but of a kind the peer does not echo
    uint64_t repeats = 0;       // retries of a frame already received
    uint64_t undelivered = 0;   // echoes that ran out of retries
};

class EchoPeer {
public:
    EchoPeer(Air& air, const std::string& name, uint8_t channel, const AirAddress& address,
             const EchoPeerOptions& options = {});
    ~EchoPeer();
    EchoPeer(const EchoPeer&) = delete;
    EchoPeer& operator=(const EchoPeer&) = delete;

    void Stop();
    RadioId Radio() const { return radio_; }
    const AirAddress& Address() const { return address_; }
    EchoCounts Counts();
    // The block-ack recipient, with the block-ack option; null without.
    BlockAckResponder* BlockAck() { return blockAck_.get(); }

    // The echo of `frame` from a peer at `address`, with sequence control `sequenceControl`;
    // nothing when the frame is not one the peer echoes.
    static std::optional<std::vector<uint8_t>> EchoOf(const std::vector<uint8_t>& frame, const AirAddress& address,
                                                      uint16_t sequenceControl);

private:
    void Run();
    void Answer(const HeardFrame& heard);
    void AnswerManagement(const HeardFrame& heard);

    Air& air_;
    const RadioId radio_;
    const uint8_t channel_;
    const AirAddress address_;
    const EchoPeerOptions options_;
    const std::unique_ptr<BlockAckResponder> blockAck_;
    RetryFilter retries_;                 // the peer thread's own
    std::array<uint16_t, 17> sequence_{}; // per TID, [16] for non-QoS frames
    qx::platform::Mutex mutex_;
    EchoCounts counts_;
    std::atomic<bool> stop_{false};
    std::unique_ptr<qx::platform::HostThread> thread_;
};

}  // namespace qx::sim
