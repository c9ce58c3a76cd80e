// AES-CCM (RFC 3610) with a 2-byte length field (L = 2) as a stream: the payload may come in
// any number of pieces, and encryption or decryption runs in place. The context lives on the
// caller's stack for one message; the expanded key is the caller's and must outlive it.
#pragma once

#include "driver/security/crypto/aes.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG CCM_NONCE_LEN = 13;           // 15 - L
constexpr ULONG CCM_MIC_MAX = 16;
constexpr USHORT CCMP_CCM_MIC_LEN = 8;        // M of CCMP

struct AesCcmContext {
    UCHAR Mac[AES_BLOCK_LEN];        // running CBC-MAC
    UCHAR KeyStream[AES_BLOCK_LEN];  // key stream of the current counter block
    UCHAR Counter[AES_BLOCK_LEN];    // flags 0x01 (L - 1), the nonce, the counter (big-endian)
    const AesContext* Key;
    USHORT CounterValue;             // counter of the last block used
    USHORT Processed;                // payload bytes taken so far
    USHORT MicLength;                // M
};

// Starts a message: `micLength` M (even, 4 to 16), the 13-byte nonce, `aadLength` bytes of
// associated data and the payload length. FALSE (context unusable) when M is not allowed.
BOOLEAN AesCcmInit(const AesContext* key, const UCHAR nonce[CCM_NONCE_LEN], USHORT aadLength, const UCHAR* aad,
                   USHORT payloadLength, AesCcmContext* ctx, USHORT micLength = CCMP_CCM_MIC_LEN);
// The next `length` payload bytes, in place.
void AesCcmEncryptUpdate(AesCcmContext* ctx, USHORT length, UCHAR* data);
void AesCcmDecryptUpdate(AesCcmContext* ctx, USHORT length, UCHAR* data);
// The M-byte authentication value (the MIC, encrypted with counter block 0).
void AesCcmFinal(AesCcmContext* ctx, UCHAR* mic);
