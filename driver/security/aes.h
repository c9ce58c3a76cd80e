// AES (FIPS-197) for 128-, 192- and 256-bit keys, table-driven, with separate encryption and
// decryption round keys (the equivalent inverse cipher). Serves RFC 3394 key unwrap and wrap
// and AES-CMAC.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG AES_BLOCK_LEN = 16;
constexpr ULONG AES_ROUND_KEY_WORDS = 64;   // room for the 60 words of a 256-bit key

struct AesContext {
    ULONG EncRoundKeys[AES_ROUND_KEY_WORDS];
    ULONG DecRoundKeys[AES_ROUND_KEY_WORDS];
    ULONG Rounds;                 // 10, 12 or 14; 0 after a refused key size
};

// 0 on success; 1 when keyBits is not 128, 192 or 256 (the context is then cleared, without a
// round count). The tables are constants built by the compiler: callable from any thread.
int AesKeyExpansion(AesContext* ctx, const UCHAR* key, ULONG keyBits);
// One 16-byte block; output may equal input. A context without a round count writes zeros.
void AesEncryptBlock(const AesContext* ctx, const UCHAR input[AES_BLOCK_LEN], UCHAR output[AES_BLOCK_LEN]);
void AesDecryptBlock(const AesContext* ctx, const UCHAR input[AES_BLOCK_LEN], UCHAR output[AES_BLOCK_LEN]);
