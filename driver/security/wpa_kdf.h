// The key derivation of the WPA handshakes: HMAC-SHA1, the 802.11i PRF, the PTK, nonces, AES key
// unwrap, HMAC-SHA256 and the 802.11 SHA-256 KDF.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

constexpr ULONG SHA1_DIGEST_LEN = 20;

// HMAC-SHA1 (RFC 2104, 64-byte block): the full 20-byte tag.
void HmacSha1(const UCHAR* data, ULONG dataLength, const UCHAR* key, ULONG keyLength,
              UCHAR output[SHA1_DIGEST_LEN]);
