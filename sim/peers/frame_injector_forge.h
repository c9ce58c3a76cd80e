// Frames an attacker on the air makes, for the frame injector to send: replays of frames it
// heard, EAPOL-Key frames changed after the fact (a bad MIC, another RSN element re-signed
// with a known KCK), and channel switch announcements from a BSSID that is not the station's.
// Frame layouts from 802.11 (data and management headers, 12.7.2 EAPOL-Key frames, 9.4.2.18
// Channel Switch Announcement); the crypto of sim/crypto (OpenSSL), never the driver's.
//
//   auto heard = injector.TakeHeard();                        // what its radio heard
//   auto replay = qx::sim::forge::Replayed(frame.bytes, 4000); // new sequence, Retry clear
//   injector.Inject(replay);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/air/air.h"

namespace qx::sim::forge {

using Bytes = std::vector<uint8_t>;

// EAPOL-Key frame fields, from the start of the 802.1X header (802.11 12.7.2).
constexpr size_t EAPOL_HEADER = 4;
constexpr size_t KEY_INFO = EAPOL_HEADER + 1;
constexpr size_t KEY_REPLAY_COUNTER = EAPOL_HEADER + 5;
constexpr size_t KEY_NONCE = EAPOL_HEADER + 13;
constexpr size_t KEY_MIC = EAPOL_HEADER + 77;
constexpr size_t KEY_DATA_LENGTH = EAPOL_HEADER + 93;
constexpr size_t KEY_DATA = EAPOL_HEADER + 95;
constexpr size_t KEY_MIC_LEN = 16;
constexpr size_t KEY_NONCE_LEN = 32;
constexpr uint16_t KEY_INFO_VERSION = 0x0007;   // 1: HMAC-MD5 + ARC4, 2: HMAC-SHA1 + AES key wrap
constexpr uint16_t KEY_INFO_PAIRWISE = 0x0008;
constexpr uint16_t KEY_INFO_INSTALL = 0x0040;
constexpr uint16_t KEY_INFO_ACK = 0x0080;
constexpr uint16_t KEY_INFO_MIC = 0x0100;
constexpr uint16_t KEY_INFO_SECURE = 0x0200;
constexpr uint16_t KEY_INFO_ENCRYPTED_DATA = 0x1000;

// The header length of a data or management frame (QoS control, fourth address, HT control
// under +HTC/order counted); 0 when the frame is shorter than its header.
size_t HeaderLength(const Bytes& frame);

// Where the 802.1X header of an EAPOL frame in a data frame starts (after the LLC/SNAP header
// with type 88-8E); nothing when the frame carries no EAPOL-Key frame whose length fits.
std::optional<size_t> EapolKeyOffset(const Bytes& frame);

// The key information word and replay counter of an EAPOL-Key frame in a data frame.
uint16_t KeyInfoOf(const Bytes& frame);
uint64_t ReplayCounterOf(const Bytes& frame);

// The 4-way handshake message of a frame (1 to 4), 0 when it is none: 1 ACK without MIC,
// 3 ACK with MIC, 2 and 4 MIC without ACK (2 carries a nonce, 4 a zero one); group messages
// (pairwise bit clear) are 0.
int PairwiseMessageOf(const Bytes& frame);

// A heard frame sent again as it was, but with `sequence` as its sequence number and the
// Retry bit clear, so duplicate detection (sequence and Retry) lets it through and only the
// cipher's replay counter can stop it. Neither change touches what CCMP or TKIP protect.
Bytes Replayed(const Bytes& frame, uint16_t sequence);

// An EAPOL-Key frame with its replay counter moved on by `advance` and one MIC bit flipped:
// what an attacker without the KCK can send.
Bytes WithBadEapolMic(const Bytes& frame, uint64_t advance = 1);

// The frame's EAPOL-Key MIC computed again under `kck` (version 1 HMAC-MD5, 2 HMAC-SHA1-128).
Bytes Resigned(const Bytes& frame, const std::array<uint8_t, 16>& kck);

// A WPA2 message 3 (key data wrapped under `kek`) whose RSN element is replaced by
// `rsnElement` (id, length, body), re-wrapped and re-signed; nothing when the key data does
// not unwrap or holds no RSN element.
std::optional<Bytes> WithRsnElement(const Bytes& frame, const std::array<uint8_t, 16>& kck,
                                    const std::array<uint8_t, 16>& kek, const Bytes& rsnElement);

// The RSN element of a beacon or probe response (id, length, body); empty when none.
Bytes RsnElementOf(const Bytes& beacon);

// A beacon sent as if by `bssid` (Address 2 and 3 replaced) with a Channel Switch
// Announcement element added at the end (mode 1: no transmissions until the switch, the new
// channel, count 1): another access point of the same SSID, or an impostor, announcing a
// switch.
Bytes WithChannelSwitch(const Bytes& beacon, const AirAddress& bssid, uint8_t newChannel);

}  // namespace qx::sim::forge
