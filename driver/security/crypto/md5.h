// MD5 (RFC 1321) and HMAC-MD5 (RFC 2104): the MICs of version-1 EAPOL-Key frames, the STAKey
// exchange and the reassociation request.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG MD5_DIGEST_LEN = 16;
constexpr ULONG MD5_BLOCK_LEN = 64;

struct Md5Context {
    ULONG State[4];              // A, B, C, D
    ULONG BitCount[2];           // message length in bits: low, high
    UCHAR Block[MD5_BLOCK_LEN];  // bytes of the block being filled
};

// The initial state, length 0.
void Md5Init(Md5Context* ctx);
// Any length, in any number of calls.
void Md5Update(Md5Context* ctx, const UCHAR* data, ULONG length);
// Pads, writes the 16-byte digest (each state word least significant byte first), then clears
// the whole context: Md5Init before the next message.
void Md5Final(UCHAR output[MD5_DIGEST_LEN], Md5Context* ctx);
// One compression of a 64-byte block.
void Md5Transform(Md5Context* ctx, const UCHAR block[MD5_BLOCK_LEN]);

// HMAC-MD5 with a 64-byte block; a key longer than 64 bytes is replaced by its MD5 digest.
void HmacMd5(const UCHAR* key, ULONGLONG keyLength, const UCHAR* data, ULONGLONG dataLength,
             UCHAR output[MD5_DIGEST_LEN]);
