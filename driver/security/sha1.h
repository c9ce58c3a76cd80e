// SHA-1 (FIPS 180-4): the hash under HMAC-SHA1 and the 802.11i PRF.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG SHA1_DIGEST_LEN = 20;
constexpr ULONG SHA1_BLOCK_LEN = 64;

struct Sha1Context {
    ULONG H[5];
    ULONG W[80];         // message schedule; the block is shifted into W[0..15] byte by byte
    ULONG ByteIndex;     // bytes of the current block received
    ULONG BitCount[2];   // message length in bits: high, low
};

void Sha1Init(Sha1Context* ctx);
// Takes the data one byte at a time (handshake-sized messages, not bulk data). A negative
// length counts as 0.
void Sha1Update(Sha1Context* ctx, const UCHAR* data, int length);
// Pads, writes H0-H4 big-endian (20 bytes) and re-initialises the context for a new message.
void Sha1Final(Sha1Context* ctx, UCHAR output[SHA1_DIGEST_LEN]);
// One compression of the block in W[0..15].
void Sha1Transform(Sha1Context* ctx);
