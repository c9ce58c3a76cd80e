// WEP as 802.11 defines it, for the simulated hardware and peers (test equipment, written
// from 802.11 and using OpenSSL's RC4 from its legacy provider): the body of a protected frame
// is the 4-byte IV field (three IV bytes, the key id in bits 6-7 of the fourth), then the
// RC4-encrypted plaintext and its CRC-32 (the ICV), RC4 keyed with IV || key. Keys are 5 bytes
// (WEP-40) or 13 bytes (WEP-104).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace qx::sim {

constexpr size_t WEP_IV_FIELD_BYTES = 4;
constexpr size_t WEP_ICV_BYTES = 4;
constexpr uint8_t WEP_KEY_ID_SHIFT = 6;

// The CRC-32 of 802.3 and 802.11 (reflected, polynomial 0x04C11DB7).
uint32_t WepCrc32(const uint8_t* data, size_t length);

// RC4 applied in place (OpenSSL; the same call encrypts and decrypts).
void WepRc4(const std::vector<uint8_t>& key, uint8_t* data, size_t length);

// The protected body of `plaintext`: IV field, ciphertext, encrypted ICV.
std::vector<uint8_t> WepSeal(const std::vector<uint8_t>& key, const std::array<uint8_t, 3>& iv, uint8_t keyId,
                             const std::vector<uint8_t>& plaintext);

// The plaintext of a protected body, or nothing when it is too short or its ICV is wrong.
std::optional<std::vector<uint8_t>> WepOpen(const std::vector<uint8_t>& key, const uint8_t* body, size_t length);

// The key id of a protected body (bits 6-7 of the IV field's fourth byte).
inline uint8_t WepKeyIdOf(const uint8_t* body) { return static_cast<uint8_t>(body[3] >> WEP_KEY_ID_SHIFT); }

}  // namespace qx::sim
