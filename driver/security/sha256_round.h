// The SHA-256 compression of one block of sixteen big-endian words, shared by both SHA-256
// implementations.
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/security/sha256_constants.h"

// H = H + compression(H, block).
void Sha256CompressWords(ULONG h[8], const ULONG block[16]);
