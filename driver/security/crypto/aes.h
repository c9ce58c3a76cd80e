// AES (FIPS-197) for 128-, 192- and 256-bit keys, with separate encryption and decryption
// round keys (the equivalent inverse cipher). Two paths give the same results: the processor's
// AES instructions where it has them (chosen at run time, aes_ni.h), else 32-bit tables.
// RFC 3394 key unwrap and wrap, AES-CMAC, the CCM engines of software CCMP and CKIP's key
// permutation all run on this key schedule and these rounds; only WPS's CBC context
// (aes_cbc.h) uses the OpenSSL library's.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG AES_BLOCK_LEN = 16;
constexpr ULONG AES_ROUND_KEY_WORDS = 64;   // room for the 60 words of a 256-bit key

struct AesContext {
    ULONG EncRoundKeys[AES_ROUND_KEY_WORDS];
    ULONG DecRoundKeys[AES_ROUND_KEY_WORDS];
    ULONG Rounds;                 // 10, 12 or 14; 0 after a refused key size
    // The same round keys as the AES instructions take them: each word's bytes most significant
    // first (the key bytes in order), so that a block costs no byte shuffling of its keys.
    UCHAR EncKeyBytes[4 * AES_ROUND_KEY_WORDS];
    UCHAR DecKeyBytes[4 * AES_ROUND_KEY_WORDS];
};

// 0 on success; 1 when keyBits is not 128, 192 or 256 (the context is then cleared, without a
// round count). The tables are constants built by the compiler: callable from any thread.
int AesKeyExpansion(AesContext* ctx, const UCHAR* key, ULONG keyBits);
// One 16-byte block; output may equal input. A context without a round count writes zeros.
void AesEncryptBlock(const AesContext* ctx, const UCHAR input[AES_BLOCK_LEN], UCHAR output[AES_BLOCK_LEN]);
void AesDecryptBlock(const AesContext* ctx, const UCHAR input[AES_BLOCK_LEN], UCHAR output[AES_BLOCK_LEN]);

// ---- Whole blocks, for the CBC-MAC and counter mode of CCM and CMAC ----
// For each of `blocks` 16-byte blocks: mac = E(mac XOR block).
void AesCbcMacBlocks(const AesContext* ctx, UCHAR mac[AES_BLOCK_LEN], const UCHAR* data, ULONG blocks);
// CCM over `blocks` whole blocks in place: for each, the 16-bit big-endian counter in the last
// two bytes of `counter` is incremented, the block XORed with E(counter), and mac = E(mac XOR
// the plaintext block) (the input when encrypting, the output when decrypting).
void AesCcmBlocks(const AesContext* ctx, UCHAR counter[AES_BLOCK_LEN], UCHAR mac[AES_BLOCK_LEN], UCHAR* data,
                  ULONG blocks, BOOLEAN encrypt);

// ---- AES-128 from the bare key, one block at a time ----
// For callers that keep no expanded key: each call expands the 16-byte key itself (and clears
// it again). These are entry points over the core above, not a second AES: the round
// steps use its S-box and column mixing, the key step its schedule.

constexpr ULONG AES128_KEY_LEN = 16;
constexpr ULONG AES128_ROUNDS = 10;
constexpr ULONG AES128_KEY_BITS = 128;

// One block with a 16-byte key; output may equal input. CKIP's CkipAes128Encrypt calls this.
void Aes128Encrypt(const UCHAR key[AES128_KEY_LEN], const UCHAR input[AES_BLOCK_LEN], UCHAR output[AES_BLOCK_LEN]);
// Turns round key `round` - 1 into round key `round` (1 to 10) in place.
void Aes128NextRoundKey(UCHAR roundKey[AES128_KEY_LEN], ULONG round);
// The round steps on a 16-byte state stored column by column (byte r + 4c is row r, column c).
void Aes128ByteSub(UCHAR state[AES_BLOCK_LEN]);
void Aes128ShiftRow(UCHAR state[AES_BLOCK_LEN]);
void Aes128MixColumn(UCHAR state[AES_BLOCK_LEN]);
