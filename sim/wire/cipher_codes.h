// The cipher codes of the chip's key tables: the cipher field of a WCID attribute word (bits
// 1-3) and the nibble of a shared-key mode word. The device's cipher engine implements WEP,
// TKIP and AES-CCMP; every other code leaves a frame as it is.
#pragma once

#include <cstdint>

namespace qx::sim {

constexpr uint8_t CIPHER_NONE = 0;
constexpr uint8_t CIPHER_WEP64 = 1;
constexpr uint8_t CIPHER_WEP128 = 2;
constexpr uint8_t CIPHER_TKIP = 3;
constexpr uint8_t CIPHER_AES = 4;

}  // namespace qx::sim
