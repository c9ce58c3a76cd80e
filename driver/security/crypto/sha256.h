// SHA-256 (FIPS 180-4), the implementation under the WPA key derivation's HMAC-SHA256 and
// KDF-SHA256 and the TDLS key derivation. (WPS and WAPI take the streaming one of
// sha256_stream.h.)
#pragma once

#include "driver/security/crypto/sha256_constants.h"
#include "platform/kernel/nt_types.h"

struct Sha256Context {
    ULONG H[8];
    ULONGLONG TotalBytes;          // message length so far
    UCHAR Block[SHA256_BLOCK_LEN]; // bytes waiting for a full block; cleared after each compression
    ULONG BlockBytes;              // bytes in Block
};

// Initial hash value, counts zero, buffer cleared.
void Sha256Init(Sha256Context* ctx);
// Fills the buffer and compresses each complete block.
void Sha256Update(Sha256Context* ctx, const UCHAR* data, ULONG length);
// Pads, writes H big-endian (32 bytes). The context is not cleared.
void Sha256Final(Sha256Context* ctx, UCHAR output[SHA256_DIGEST_LEN]);
// One compression of the buffer, which it then clears.
void Sha256Transform(Sha256Context* ctx);
// One-shot digest (a negative length counts as 0).
void Sha256(const UCHAR* data, int length, UCHAR output[SHA256_DIGEST_LEN]);
