// MD5 (RFC 1321) and HMAC-MD5 (RFC 2104).
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG MD5_DIGEST_LEN = 16;

// HMAC-MD5 with a 64-byte block; a key longer than 64 bytes is replaced by its MD5 digest.
void HmacMd5(const UCHAR* key, ULONGLONG keyLength, const UCHAR* data, ULONGLONG dataLength,
             UCHAR output[MD5_DIGEST_LEN]);
