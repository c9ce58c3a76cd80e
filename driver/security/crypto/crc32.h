// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320): the WEP and TKIP integrity check value.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG CRC32_INITIAL = 0xFFFFFFFF;

// value = (value >> 8) ^ table[(value ^ byte) & 0xFF] for each byte. The caller starts from
// CRC32_INITIAL and complements the result; a running value may be carried over pieces.
ULONG QXMPCalcCrc32(ULONG value, const UCHAR* data, ULONG length);
