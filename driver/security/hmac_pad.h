// The pad bytes of HMAC (RFC 2104), shared by HMAC-MD5, HMAC-SHA1 and both HMAC-SHA256s.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr UCHAR HMAC_INNER_PAD = 0x36;
constexpr UCHAR HMAC_OUTER_PAD = 0x5C;
constexpr ULONG HMAC_BLOCK_LEN = 64;   // the block of MD5, SHA-1 and SHA-256
