// AES-128-CMAC (RFC 4493): BIP of protected management frames and the TDLS handshake.
#pragma once

#include "driver/security/crypto/aes.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG AES_CMAC_KEY_LEN = 16;
constexpr ULONG AES_CMAC_TAG_LEN = 16;
constexpr UCHAR AES_CMAC_RB = 0x87;

// The 16-byte value shifted left by one bit as one big-endian number.
void AesCmacLeftShift(const UCHAR input[AES_BLOCK_LEN], UCHAR output[AES_BLOCK_LEN]);
// The last `length` (0-15) bytes of a message, then 0x80, then zeros.
void AesCmacPad(const UCHAR* lastBlock, UCHAR output[AES_BLOCK_LEN], ULONG length);
// K1 and K2 of the 16-byte key.
void AesCmacSubKeys(const UCHAR key[AES_CMAC_KEY_LEN], UCHAR k1[AES_BLOCK_LEN], UCHAR k2[AES_BLOCK_LEN]);
// The 16-byte tag of the message (a negative length counts as 0).
void AesCmac(const UCHAR key[AES_CMAC_KEY_LEN], const UCHAR* message, int length, UCHAR output[AES_CMAC_TAG_LEN]);
