// Reference WAPI cryptography for the tests and the fuzz harness, on OpenSSL (HMAC-SHA256 and
// SM4), written from the published formats rather than from the driver: KD-HMAC-SHA256, the
// WAI MIC, SMS4 output feedback and CBC-MAC, and the protection of a WPI data frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace wapi_ref {

using Bytes = std::vector<uint8_t>;

// Block 1 = HMAC(key, text), block n+1 = HMAC(key, block n); the first `length` bytes.
Bytes KdHmacSha256(const Bytes& key, const Bytes& text, size_t length);
// The first 20 bytes of HMAC-SHA256(mak, data).
Bytes WaiMic(const uint8_t* mak, const uint8_t* data, size_t length);
// BK from a pre-shared key, BKID from BK and ADDID, the 96-byte USK, the multicast key pair.
Bytes Bk(const Bytes& psk);
Bytes Bkid(const Bytes& bk, const Bytes& addId);
Bytes Usk(const Bytes& bk, const Bytes& addId, const Bytes& aeChallenge, const Bytes& asueChallenge);
Bytes MulticastKeyPair(const Bytes& nmk);

// SM4 output feedback over `length` bytes in place, IV and key 16 bytes.
void Sm4Ofb(const uint8_t* iv, const uint8_t* key, uint8_t* data, size_t length);
// state = E(iv); per 16-byte block state = E(state ^ block); the final state.
Bytes Sm4CbcMac(const uint8_t* iv, const uint8_t* key, const Bytes& data);

// A WPI frame: `header` (the 802.11 data header, 24 bytes or 26 with QoS), key index, a zero
// byte, the 16-byte packet number (least significant byte first), then payload and MIC
// encrypted with `uek`, the MIC over the pseudo-header and the payload keyed with `uck`.
// `qos` is the QoS byte of the pseudo-header (used when the header's subtype has the QoS bit).
Bytes WpiProtect(const Bytes& header, uint8_t keyIndex, const uint8_t* pn, const Bytes& payload, const uint8_t* uek,
                 const uint8_t* uck, uint8_t qos);

}  // namespace wapi_ref
