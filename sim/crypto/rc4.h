// RC4 (OpenSSL's, from its legacy provider) for WEP, TKIP and the WPA key data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx::sim::crypto {

// The keystream of `key`, after `skip` bytes of it are dropped, XORed into `data` in place
// (the same call encrypts and decrypts).
void Rc4(const std::vector<uint8_t>& key, uint8_t* data, size_t length, size_t skip = 0);

}  // namespace qx::sim::crypto
