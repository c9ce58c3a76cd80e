// HMAC-SHA256 (RFC 2104) over the streaming SHA-256, with a key that may arrive in pieces, and
// WAPI's iterated KD-HMAC-SHA256. Users: the WPS authenticators, hashes and key derivation, the
// WAI MIC and the WAPI key hierarchy.
#pragma once

#include "driver/security/crypto/hmac.h"
#include "driver/security/crypto/sha256_stream.h"
#include "platform/kernel/nt_types.h"

// KeyLength while the key is still being supplied; once data has begun it holds this mark.
constexpr ULONG HMAC_SHA256_IN_DATA = 0xFFFFFFFF;

struct HmacSha256Context {
    UCHAR KeyBlock[HMAC_BLOCK_LEN];
    Sha256StreamContext Hash;
    ULONG KeyLength;     // bytes of key supplied, or HMAC_SHA256_IN_DATA
};

// Clears the whole context (an empty key so far).
void HmacSha256Init(HmacSha256Context* ctx);
// Supplies (a piece of) the key: appended to the key block while the key fits in 64 bytes,
// hashed once it outgrows them. -1 without effect once data has been supplied, else 0.
int HmacSha256Key(const UCHAR* key, ULONG length, HmacSha256Context* ctx);
// Ends the key phase on its first call, then hashes the data (length 0 only ends the key phase;
// a negative length counts as 0).
void HmacSha256Data(const UCHAR* data, int length, HmacSha256Context* ctx);
// Writes the first n bytes of the tag (n above 32 counts as 32).
void HmacSha256End(UCHAR* output, ULONG n, HmacSha256Context* ctx);
// Init, Key, Data and End in one call.
void HmacSha256Digest(const UCHAR* key, ULONG keyLength, const UCHAR* data, ULONG dataLength, UCHAR* output,
                      ULONG outputLength);

// KD-HMAC-SHA256: block 1 = HMAC(key, text), each later block = HMAC(key, previous block); the
// output is the first outputLength bytes of the blocks.
void KdHmacSha256(const UCHAR* key, ULONG keyLength, const UCHAR* text, ULONG textLength, UCHAR* output,
                  ULONG outputLength);
