// AES-128-CMAC (RFC 4493, OpenSSL) and BIP, the integrity protection of group-addressed
// management frames: the management MIC element (id 76, length 16: key id, 6-byte IPN,
// 8-byte MIC) ends the body; the MIC is the CMAC, cut to 64 bits, of the additional data
// (frame control with Retry, Power Management and More Data cleared, the three addresses)
// and the body with the element's MIC field zero.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace qx::sim::crypto {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t EID_MANAGEMENT_MIC = 76;
constexpr size_t MMIE_LEN = 18;  // id, length, key id (2), IPN (6), MIC (8)

Bytes AesCmac(const Bytes& key, const Bytes& data);

// `frame` (a 24-byte management header and its body) with the management MIC element added.
Bytes BipProtect(const Bytes& frame, const std::array<uint8_t, 16>& igtk, uint16_t keyId, uint64_t ipn);

struct BipChecked {
    bool micGood = false;
    uint16_t keyId = 0;
    uint64_t ipn = 0;
};
// The element of a protected frame checked; nothing when the frame does not end with one.
std::optional<BipChecked> BipCheck(const Bytes& frame, const std::array<uint8_t, 16>& igtk);

}  // namespace qx::sim::crypto
