#include "sim/crypto/crc32.h"

namespace qx::sim::crypto {
namespace {

constexpr uint32_t CRC32_REFLECTED_POLY = 0xEDB88320;

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t n = 0; n < length; ++n) {
        crc ^= data[n];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (CRC32_REFLECTED_POLY & (0u - (crc & 1)));
    }
    return ~crc;
}

}  // namespace qx::sim::crypto
