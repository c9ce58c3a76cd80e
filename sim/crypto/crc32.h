// The CRC-32 of 802.3 and 802.11 (reflected, polynomial 0x04C11DB7): the ICV of WEP and TKIP.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::sim::crypto {

uint32_t Crc32(const uint8_t* data, size_t length);

}  // namespace qx::sim::crypto
