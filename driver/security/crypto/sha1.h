// SHA-1 (FIPS 180-4): the hash under HMAC-SHA1, PBKDF2 and the 802.11i PRF. The compression
// runs on the processor's SHA instructions where it has them (chosen at run time,
// sha1_ni.h), else on the portable rounds.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG SHA1_DIGEST_LEN = 20;
constexpr ULONG SHA1_BLOCK_LEN = 64;

struct Sha1Context {
    ULONG H[5];
    ULONG W[80];         // W[0..15]: the bytes of a partial block, shifted in one by one
    ULONG ByteIndex;     // bytes of the current block received
    ULONG BitCount[2];   // message length in bits: high, low
};

void Sha1Init(Sha1Context* ctx);
// Whole blocks are compressed straight from the data; the bytes of a partial block wait in W.
// A negative length counts as 0.
void Sha1Update(Sha1Context* ctx, const UCHAR* data, int length);
// Pads, writes H0-H4 big-endian (20 bytes) and re-initialises the context for a new message.
void Sha1Final(Sha1Context* ctx, UCHAR output[SHA1_DIGEST_LEN]);
// One compression of the block in W[0..15].
void Sha1Transform(Sha1Context* ctx);
// H = compression of each of `blocks` 64-byte blocks of `data` in turn (no padding, no count).
void Sha1CompressBlocks(ULONG h[5], const UCHAR* data, ULONG blocks);
