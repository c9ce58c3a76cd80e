// AES key unwrap (RFC 3394): the group key of WPA key data and the key data of WPA2 messages.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG AES_KEY_WRAP_BLOCK_LEN = 8;     // a 64-bit block
constexpr ULONG AES_KEY_WRAP_OVERHEAD = 8;      // the integrity block in front of the key data

// Unwraps `inputLength` bytes (the integrity block and at least two 64-bit blocks, a multiple
// of 8) under the KEK of kekLength bytes (16, 24 or 32) into inputLength - 8 bytes of output.
// TRUE only when the recovered integrity value is the default A6A6A6A6A6A6A6A6. Lengths out of
// range (input or KEK): FALSE, output untouched; a wrong KEK or damaged input: FALSE, output
// zeroed. Input and output may not overlap.
BOOLEAN AesKeyUnwrap(const UCHAR* kek, ULONG kekLength, const UCHAR* input, ULONG inputLength, UCHAR* output);
