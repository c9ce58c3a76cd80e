// AES-128-CBC with PKCS#7 padding as a stream, on OpenSSL's AES: the cipher of the WPS
// encrypted settings. A context serves one message in one direction: Init, any number of
// Updates, one Final. Final ends the message and wipes the key from the context, whether the
// message was good or not (only a Final refused for want of output room leaves it); a caller
// that abandons a message calls AesCbcClear.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG AES_CBC_BLOCK_LEN = 16;
constexpr ULONG AES_CBC_KEY_BITS = 128;
constexpr ULONG AES_CBC_KEY_LEN = AES_CBC_KEY_BITS / 8;

constexpr ULONG AES_CBC_DECRYPT = 0;
constexpr ULONG AES_CBC_ENCRYPT = 1;

struct AesCbcContext {
    ULONG Active;                               // 1 from Init to Final
    ULONG KeyBits;                              // always AES_CBC_KEY_BITS
    ULONG Direction;                            // AES_CBC_ENCRYPT or AES_CBC_DECRYPT
    UCHAR Key[AES_CBC_KEY_LEN];
    UCHAR ChainingValue[AES_CBC_BLOCK_LEN];     // the IV, then the last ciphertext block
    // Encrypting: the 0 to 15 plaintext bytes not yet in a whole block. Decrypting: 0, or 16
    // when the last block decrypted is held back for Final's padding check.
    ULONG PendingLength;
    UCHAR PendingBlock[AES_CBC_BLOCK_LEN];
};

// The key size the context takes: 128.
ULONG AesCbcKeyBits();

// Clear the context and start a message under the 16-byte key and IV. 0 on success; non-zero
// (context cleared, inactive) when keyBits is not 128 or the library refuses the key.
int AesCbcEncryptInit(AesCbcContext* ctx, ULONG keyBits, const UCHAR* key, const UCHAR iv[AES_CBC_BLOCK_LEN]);
int AesCbcDecryptInit(AesCbcContext* ctx, ULONG keyBits, const UCHAR* key, const UCHAR iv[AES_CBC_BLOCK_LEN]);

// Encrypts every whole block of the bytes kept from earlier calls followed by the input and
// keeps the rest (0 to 15 bytes) for later: *outputLength is a multiple of 16. FALSE without
// effect (*outputLength 0) when the context is not an active encryption, the input is empty or
// the blocks do not fit in outputCapacity. Output and input must not overlap. A failure of the
// library ends the message (FALSE, context cleared); so it does in every routine below.
BOOLEAN AesCbcEncryptUpdate(AesCbcContext* ctx, UCHAR* output, ULONG outputCapacity, ULONG* outputLength,
                            const UCHAR* input, ULONG inputLength);
// Pads the kept bytes (PKCS#7: 16 - r bytes of value 16 - r) and writes the last block, 16
// bytes. FALSE (*outputLength 0) when the context is not an active encryption, or without
// effect when outputCapacity is below 16.
BOOLEAN AesCbcEncryptFinal(AesCbcContext* ctx, UCHAR* output, ULONG outputCapacity, ULONG* outputLength);

// Decrypts the input, a non-zero multiple of 16 bytes: writes the block held back by the
// previous call, then every new block but the last, which is held back for Final.
// FALSE without effect (*outputLength 0) when the context is not an active decryption, the
// input is empty or not whole blocks, or the output does not fit in outputCapacity. Output and
// input must not overlap.
BOOLEAN AesCbcDecryptUpdate(AesCbcContext* ctx, UCHAR* output, ULONG outputCapacity, ULONG* outputLength,
                            const UCHAR* input, ULONG inputLength);
// Checks the held-back block's PKCS#7 padding (last byte p from 1 to 16, the last p bytes all
// p) and writes its 16 - p data bytes. FALSE (*outputLength 0, nothing written) when the
// context is not an active decryption, no block is held back or the padding is wrong; FALSE
// without effect when the data does not fit in outputCapacity.
BOOLEAN AesCbcDecryptFinal(AesCbcContext* ctx, UCHAR* output, ULONG outputCapacity, ULONG* outputLength);

// Wipes the context (key, chaining value and held bytes) and makes it inactive.
void AesCbcClear(AesCbcContext* ctx);
