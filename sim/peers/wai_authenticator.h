// The access point's WAI authenticator (AE) for one station, WAI with a pre-shared key,
// written from the WAI packet formats with OpenSSL's HMAC-SHA256 and SM4 (sim/crypto), never
// from the driver: it speaks WAI packets (from the 12-byte WAI header on) and keeps no air or
// thread of its own; the scripted access point carries them in data frames (LLC/SNAP type
// 88-B4) and calls it on its thread.
//
//   unicast key request (8: BKID, ADDID, AE challenge) -> response (9: checked for the
//   Length, BKID, ADDID, AE challenge, MIC and the station's WAPI element) -> confirmation
//   (10: the ASUE challenge and the AP's element) and multicast key announcement (11: the
//   NMK under SM4-OFB with the KEK, the announcement identifier as IV) -> multicast response
//   (12: the echoed fields and its MIC checked) -> the station's keys are in place.
//
// Keys: BK = KD-HMAC-SHA256(key, label, 16); BKID = KD(BK, ADDID, 16); USK = KD(BK, ADDID ||
// AE challenge || ASUE challenge || label, 96) = UEK, UCK, MAK, KEK, next challenge; the
// multicast key pair = KD(NMK, label, 32). The WAI MIC is the first 20 bytes of HMAC-SHA256
// under the MAK over the body before it. An unanswered request or announcement goes again
// after the timeout (a request with a fresh challenge), up to a number of sendings, then the
// exchange has failed. A packet that fails a check changes nothing (counted).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"

namespace qx::sim {

namespace wai {

using Bytes = std::vector<uint8_t>;

// WAI header: version, type, subtype, reserved, Length, sequence, fragment number, flag
// (big-endian fields).
constexpr size_t HEADER_LEN = 12;
constexpr size_t VERSION = 0, TYPE = 2, SUBTYPE = 3, LENGTH = 6, SEQUENCE = 8, FLAG = 11;
constexpr uint16_t WAI_VERSION = 1;
constexpr uint8_t WAI_TYPE = 1;
constexpr uint8_t SUBTYPE_UNICAST_REQUEST = 8;
constexpr uint8_t SUBTYPE_UNICAST_RESPONSE = 9;
constexpr uint8_t SUBTYPE_UNICAST_CONFIRM = 10;
constexpr uint8_t SUBTYPE_MULTICAST_ANNOUNCE = 11;
constexpr uint8_t SUBTYPE_MULTICAST_RESPONSE = 12;
constexpr uint16_t REQUEST_LEN = 74;
constexpr uint16_t RESPONSE_LEN = 150;
constexpr uint16_t CONFIRM_LEN = 116;
constexpr uint16_t ANNOUNCE_LEN = 96;
constexpr uint16_t MULTICAST_RESPONSE_LEN = 63;
// Body offsets (from the WAI header).
constexpr size_t BODY_FLAG = 12;
constexpr size_t BKID = 13, USKID = 29, ADDID = 30, CHALLENGE = 42;    // request, response, confirmation
constexpr size_t RESPONSE_AE_CHALLENGE = 74, RESPONSE_ELEMENT = 106;
constexpr size_t CONFIRM_ELEMENT = 74;
constexpr size_t MSKID = 13, MCAST_USKID = 14, MCAST_ADDID = 15;      // announcement, multicast response
constexpr size_t DATA_SERIAL = 27, ANNOUNCE_ID = 43, KEY_DATA_LENGTH = 59, KEY_DATA = 60;
constexpr size_t RESPONSE_ANNOUNCE_ID = 27;
constexpr size_t BKID_LEN = 16, CHALLENGE_LEN = 32, ANNOUNCE_ID_LEN = 16, NMK_KEY_DATA_LEN = 16;
constexpr size_t MIC_LEN = 20;
constexpr size_t ELEMENT_LEN = 22;              // the WAPI element of this network, whole
// The LLC/SNAP header of a WAI packet in a data frame.
const Bytes WAI_SNAP = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB4};

// USK layout.
constexpr size_t USK_LEN = 96, UEK = 0, UCK = 16, MAK = 32, KEK = 48;
constexpr size_t BK_LEN = 16, NMK_LEN = 16, MULTICAST_KEY_LEN = 32;

// KD-HMAC-SHA256: blocks of HMAC-SHA256 under `key`, the first over `text`, each later one
// over the block before, cut to `length`.
Bytes KdHmacSha256(const Bytes& key, const Bytes& text, size_t length);
Bytes BaseKey(const Bytes& presharedKey);
Bytes Bkid(const Bytes& bk, const Bytes& addid);
Bytes Usk(const Bytes& bk, const Bytes& addid, const Bytes& aeChallenge, const Bytes& asueChallenge);
Bytes MulticastKey(const Bytes& nmk);
// The MIC of a packet: over its body up to the MIC its Length places (empty when that Length
// is shorter than header and MIC or runs past the packet).
Bytes Mic(const Bytes& mak, const Bytes& packet);
uint16_t LengthOf(const Bytes& packet);

}  // namespace wai

using WaiAddress = std::array<uint8_t, 6>;

struct WaiAuthenticatorConfig {
    std::vector<uint8_t> presharedKey;       // the WAPI key as configured (its bytes)
    WaiAddress ae{};
    WaiAddress asue{};
    std::vector<uint8_t> ownElement;         // the WAPI element of the beacon, whole (22 bytes)
    std::vector<uint8_t> nmk;                // the network's NMK (16 bytes are announced)
    std::array<uint8_t, wai::ANNOUNCE_ID_LEN> announceId{};  // data serial number and identifier
    qx::platform::Ticks timeout = 1024 * qx::platform::kTicksPerMs;
    int tries = 4;                           // sendings of one packet before giving up
};

// Clock times (-1: not yet) and tallies of one station's exchanges.
struct WaiRecord {
    qx::platform::Ticks request = -1, response = -1, confirm = -1, announce = -1, multicastResponse = -1;
    uint32_t requestsSent = 0, confirmsSent = 0, announcementsSent = 0;
    uint32_t responsesAccepted = 0, multicastResponsesAccepted = 0;
    uint32_t rejected = 0;                   // station packets dropped by a check
    uint32_t badMic = 0;                     // of those, for their MIC
    uint32_t badElement = 0;                 // responses whose WAPI element differed
    bool failed = false;
};

enum class WaiState { Idle, WaitResponse, WaitMulticastResponse, Done, Failed };

class WaiAuthenticator {
public:
    // `random` fills the AE challenges (the simulation's seeded source).
    WaiAuthenticator(const WaiAuthenticatorConfig& config, std::function<void(uint8_t*, size_t)> random);

    // The unicast key request of a new exchange.
    wai::Bytes Start(qx::platform::Ticks now);
    // A station's WAI packet: the packets to send in answer.
    std::vector<wai::Bytes> Receive(const wai::Bytes& packet, qx::platform::Ticks now);
    // The resend due at `now`, if any (the state turns Failed after the last try).
    std::optional<wai::Bytes> Poll(qx::platform::Ticks now);

    WaiState State() const { return state_; }
    qx::platform::Ticks ResendAt() const { return resendAt_; }
    bool Secured() const { return state_ == WaiState::Done; }
    const WaiRecord& Record() const { return record_; }
    const wai::Bytes& Bk() const { return bk_; }
    const wai::Bytes& Usk() const { return usk_; }       // empty before a good response
    const wai::Bytes& MulticastKey() const { return multicastKey_; }
    uint8_t Uskid() const { return uskid_; }

private:
    wai::Bytes Request(qx::platform::Ticks now);
    wai::Bytes Confirmation(qx::platform::Ticks now);
    wai::Bytes Announcement(qx::platform::Ticks now);
    wai::Bytes Header(uint8_t subtype, uint16_t length);
    wai::Bytes Sent(wai::Bytes packet, qx::platform::Ticks now);
    bool AcceptResponse(const wai::Bytes& p);
    bool AcceptMulticastResponse(const wai::Bytes& p);

    const WaiAuthenticatorConfig config_;
    std::function<void(uint8_t*, size_t)> random_;
    WaiState state_ = WaiState::Idle;
    uint16_t sequence_ = 0;
    wai::Bytes bk_, bkid_, addid_;
    wai::Bytes aeChallenge_, asueChallenge_;
    wai::Bytes usk_, multicastKey_;
    uint8_t flag_ = 0, uskid_ = 0;
    qx::platform::Ticks resendAt_ = -1;
    int sent_ = 0;
    WaiRecord record_;
};

}  // namespace qx::sim
