// AES in CCM mode (RFC 3610) and CCMP, the 802.11 encapsulation over it, for the simulated
// device and peers: OpenSSL does the AES-CCM; the nonce and additional authentication data
// are built from the MAC header as 802.11 defines them (masked frame control, the addresses,
// the fragment number, the fourth address and the QoS TID; the management flag of the nonce
// for protected management frames). A CCMP frame is the MAC header, the 8-byte CCMP header
// (PN0, PN1, reserved, key id | Ext IV, PN2 .. PN5), the ciphertext and an 8-byte MIC.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qx::sim::crypto {

using Bytes = std::vector<uint8_t>;

constexpr size_t CCMP_HEADER_LEN = 8;
constexpr size_t CCMP_MIC_LEN = 8;
constexpr size_t CCMP_NONCE_LEN = 13;
constexpr uint8_t CCMP_EXT_IV = 0x20;
constexpr uint8_t KEY_ID_SHIFT = 6;
constexpr uint64_t PN_MASK = 0xFFFFFFFFFFFFULL;  // 48-bit packet numbers

// Generic CCM: `plaintext` sealed under `key` (16, 24 or 32 bytes) with a nonce of 7 to 13
// bytes and a tag of `tagLength` bytes; the result is ciphertext || tag.
Bytes AesCcmSeal(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& plaintext, size_t tagLength);
// The plaintext, or nothing when the tag does not verify.
std::optional<Bytes> AesCcmOpen(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& sealed,
                                size_t tagLength);

// The CCMP additional authentication data and nonce of a frame (`frame` starts with its MAC
// header; `headerLength` covers QoS and HT control).
Bytes CcmpAad(const uint8_t* frame, size_t headerLength);
Bytes CcmpNonce(const uint8_t* frame, size_t headerLength, uint64_t pn);

// The 8-byte CCMP header of a packet number and key id, and the packet number of one.
std::array<uint8_t, CCMP_HEADER_LEN> CcmpHeader(uint64_t pn, uint8_t keyId);
uint64_t CcmpPnOf(const uint8_t* ccmpHeader);

// `frame` (MAC header of `headerLength`, then the plaintext body) protected with CCMP: the
// Protected bit set, CCMP header inserted, body encrypted, MIC appended.
Bytes CcmpSeal(const Bytes& frame, size_t headerLength, const std::array<uint8_t, 16>& tk, uint64_t pn, uint8_t keyId);

struct CcmpOpened {
    bool micGood = false;
    uint64_t pn = 0;
    uint8_t keyId = 0;
    Bytes frame;  // the MAC header unchanged, then the plaintext (ciphertext when the MIC failed)
};
// A CCMP frame opened; nothing when it is too short or lacks the Ext IV bit.
std::optional<CcmpOpened> CcmpOpen(const Bytes& frame, size_t headerLength, const std::array<uint8_t, 16>& tk);

}  // namespace qx::sim::crypto
