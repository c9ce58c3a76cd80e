// The keyed hashes and key derivations of 802.11's RSNA, for the simulated peers (OpenSSL
// doing the hashing): HMAC-MD5, HMAC-SHA1 and HMAC-SHA256; the PRF-n of 802.11 (HMAC-SHA1 over
// prefix, a zero byte, the data and a counter byte); PBKDF2-SHA1 (4096 iterations, 32 bytes)
// that turns a WPA passphrase and SSID into the PMK; and the pairwise key expansion.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::sim::crypto {

using Bytes = std::vector<uint8_t>;

Bytes HmacMd5(const Bytes& key, const Bytes& data);
Bytes HmacSha1(const Bytes& key, const Bytes& data);
Bytes HmacSha256(const Bytes& key, const Bytes& data);

// PRF-`bits` of 802.11 (bits a multiple of 8).
Bytes Prf(const Bytes& key, const std::string& label, const Bytes& data, size_t bits);

// The PMK of a passphrase (8 to 63 characters) and an SSID.
std::array<uint8_t, 32> PassphrasePmk(const std::string& passphrase, const std::string& ssid);

// The PTK of a 4-way handshake: PRF over "Pairwise key expansion", the smaller then the
// larger address, the smaller then the larger nonce. `bits` 384 (CCMP) or 512 (TKIP).
Bytes PairwiseKeyExpansion(const Bytes& pmk, const std::array<uint8_t, 6>& aa, const std::array<uint8_t, 6>& spa,
                           const Bytes& aNonce, const Bytes& sNonce, size_t bits);

}  // namespace qx::sim::crypto
