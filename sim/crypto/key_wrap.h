// AES key wrap (RFC 3394, the default IV A6A6A6A6A6A6A6A6) for the key data of EAPOL-Key
// frames, over OpenSSL's AES block cipher.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace qx::sim::crypto {

using Bytes = std::vector<uint8_t>;

// `plain` a multiple of 8 bytes, at least 16; the result is 8 bytes longer.
Bytes AesKeyWrap(const Bytes& kek, const Bytes& plain);
// The unwrapped key data, or nothing when the length is wrong or the IV does not check.
std::optional<Bytes> AesKeyUnwrap(const Bytes& kek, const Bytes& wrapped);

}  // namespace qx::sim::crypto
