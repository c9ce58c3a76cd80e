// The SHA-256 compression, shared by both SHA-256 implementations: the processor's SHA
// instructions where it has them (chosen at run time, sha256_ni.h), else the portable rounds.
#pragma once

#include "driver/security/crypto/sha256_constants.h"
#include "platform/kernel/nt_types.h"

// H = H + compression(H, block) for one block of sixteen big-endian words.
void Sha256CompressWords(ULONG h[8], const ULONG block[16]);
// The same for each of `blocks` 64-byte blocks of `data` in turn.
void Sha256CompressBlocks(ULONG h[8], const UCHAR* data, ULONG blocks);
