// AES key wrap and unwrap (RFC 3394): the key data of WPA2 messages and WPA group keys.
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

// Wraps `inputLength` bytes (whole 64-bit blocks, at least two) under the KEK of kekLength
// bytes (16, 24 or 32) with the default integrity value into inputLength + 8 bytes of output.
// FALSE, output untouched, for lengths out of range. Input and output may not overlap.
BOOLEAN AesKeyWrap(const UCHAR* kek, ULONG kekLength, const UCHAR* input, ULONG inputLength, UCHAR* output);
