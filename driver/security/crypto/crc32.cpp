/*
 * Computes a reflected CRC-32 one byte at a time, with a lookup table replacing eight single-bit
 * steps.
 */
#include "driver/security/crypto/crc32.h"

#include <array>

namespace {

constexpr ULONG CRC32_POLYNOMIAL = 0xEDB88320;  // 0x04C11DB7 bit-reversed

// The byte table, computed once by the compiler.
constexpr std::array<ULONG, 256> MakeCrc32Table() {
    std::array<ULONG, 256> table{};
    for (ULONG n = 0; n < 256; ++n) {
        ULONG c = n;
        // For n = 0x80, seven shifts bring c to 1 and the eighth step leaves the polynomial
        // itself.
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ CRC32_POLYNOMIAL : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<ULONG, 256> CRC32_TABLE = MakeCrc32Table();

}  // namespace

ULONG QXMPCalcCrc32(ULONG value, const UCHAR* data, ULONG length) {
    for (ULONG i = 0; i < length; ++i) value = (value >> 8) ^ CRC32_TABLE[(value ^ data[i]) & 0xFF];
    return value;
}
