// SHA-256 (FIPS 180-4), the streaming implementation of the WPS hashes and of HMAC-SHA256
// (hmac_sha256.h). Digests equal those of sha256.h.
#pragma once

#include "driver/security/crypto/sha256_constants.h"
#include "platform/kernel/nt_types.h"

struct Sha256StreamContext {
    ULONG Count[2];      // message length in bytes: low, high (with carry)
    ULONG H[8];
    ULONG Words[16];     // the block being filled, as big-endian words
};

void Sha256Begin(Sha256StreamContext* ctx);
// Appends bytes; compiles each time the block fills.
void Sha256Hash(const UCHAR* data, ULONG length, Sha256StreamContext* ctx);
// Pads and writes the 32-byte digest.
void Sha256End(UCHAR output[SHA256_DIGEST_LEN], Sha256StreamContext* ctx);
// Pads and writes the first n bytes of the digest (n above 32 counts as 32).
void Sha256Finish(UCHAR* output, Sha256StreamContext* ctx, ULONG n);
// One compression of the block, which it then clears.
void Sha256Compile(Sha256StreamContext* ctx);
// One-shot digest (a negative length counts as 0).
void Sha256Digest(UCHAR output[SHA256_DIGEST_LEN], const UCHAR* data, int length);
