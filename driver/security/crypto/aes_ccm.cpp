#include "driver/security/crypto/aes_ccm.h"

#include <cstring>

#include "driver/include/byte_order.h"

namespace {

constexpr UCHAR CCM_FLAG_ADATA = 0x40;
constexpr UCHAR CCM_FLAGS_L2 = 0x01;               // L - 1
constexpr ULONG CCM_LONG_AAD = 0xFF00;              // from here the AAD length takes 6 octets
constexpr UCHAR CCM_LONG_AAD_MARK[2] = {0xFF, 0xFE};

// Feeds bytes into the CBC-MAC; `fill` is the position inside the current block. Whole blocks
// go to the block cipher together.
void MacAbsorb(AesCcmContext* ctx, ULONG* fill, const UCHAR* data, ULONG length) {
    while (length > 0) {
        if (*fill == 0 && length >= AES_BLOCK_LEN) {
            const ULONG blocks = length / AES_BLOCK_LEN;
            AesCbcMacBlocks(ctx->Key, ctx->Mac, data, blocks);
            data += blocks * AES_BLOCK_LEN;
            length -= blocks * AES_BLOCK_LEN;
            continue;
        }
        const ULONG take = length < AES_BLOCK_LEN - *fill ? length : AES_BLOCK_LEN - *fill;
        for (ULONG i = 0; i < take; ++i) ctx->Mac[*fill + i] ^= data[i];
        *fill += take;
        data += take;
        length -= take;
        if (*fill == AES_BLOCK_LEN) {
            AesEncryptBlock(ctx->Key, ctx->Mac, ctx->Mac);
            *fill = 0;
        }
    }
}

void NextKeyStream(AesCcmContext* ctx) {
    ++ctx->CounterValue;
    PutBe16(ctx->Counter + AES_BLOCK_LEN - 2, ctx->CounterValue);
    AesEncryptBlock(ctx->Key, ctx->Counter, ctx->KeyStream);
}

// Bytes of a partial block: the key stream of their block at `at`, the MAC over their
// plaintext. The MAC is encrypted when the block fills.
template <bool kEncrypt>
void UpdateBytes(AesCcmContext* ctx, ULONG at, ULONG length, UCHAR* data) {
    for (ULONG i = 0; i < length; ++i) {
        const UCHAR plain = kEncrypt ? data[i] : static_cast<UCHAR>(data[i] ^ ctx->KeyStream[at + i]);
        data[i] = kEncrypt ? static_cast<UCHAR>(plain ^ ctx->KeyStream[at + i]) : plain;
        ctx->Mac[at + i] ^= plain;
    }
    ctx->Processed = static_cast<USHORT>(ctx->Processed + length);
    if (at + length == AES_BLOCK_LEN) AesEncryptBlock(ctx->Key, ctx->Mac, ctx->Mac);
}

// A block left partial by an earlier call is completed first, whole blocks go to the block
// cipher together, and a trailing partial block takes a fresh key stream.
template <bool kEncrypt>
void Update(AesCcmContext* ctx, USHORT length, UCHAR* data) {
    ULONG rest = length;
    const ULONG at = ctx->Processed % AES_BLOCK_LEN;
    if (at != 0 && rest > 0) {
        const ULONG take = rest < AES_BLOCK_LEN - at ? rest : AES_BLOCK_LEN - at;
        UpdateBytes<kEncrypt>(ctx, at, take, data);
        data += take;
        rest -= take;
    }
    const ULONG blocks = rest / AES_BLOCK_LEN;
    if (blocks > 0) {
        AesCcmBlocks(ctx->Key, ctx->Counter, ctx->Mac, data, blocks, kEncrypt ? TRUE : FALSE);
        ctx->CounterValue = static_cast<USHORT>(ctx->CounterValue + blocks);
        ctx->Processed = static_cast<USHORT>(ctx->Processed + blocks * AES_BLOCK_LEN);
        data += blocks * AES_BLOCK_LEN;
        rest -= blocks * AES_BLOCK_LEN;
    }
    if (rest > 0) {
        NextKeyStream(ctx);
        UpdateBytes<kEncrypt>(ctx, 0, rest, data);
    }
}

}  // namespace

BOOLEAN AesCcmInit(const AesContext* key, const UCHAR nonce[CCM_NONCE_LEN], USHORT aadLength, const UCHAR* aad,
                   USHORT payloadLength, AesCcmContext* ctx, USHORT micLength) {
    std::memset(ctx, 0, sizeof(*ctx));
    if (micLength < 4 || micLength > CCM_MIC_MAX || micLength % 2 != 0) return FALSE;
    ctx->Key = key;
    ctx->MicLength = micLength;

    // B0: flags (Adata, (M - 2) / 2, L - 1), the nonce, the payload length.
    UCHAR b0[AES_BLOCK_LEN];
    b0[0] = static_cast<UCHAR>((aadLength != 0 ? CCM_FLAG_ADATA : 0) | ((micLength - 2) / 2) << 3 | CCM_FLAGS_L2);
    std::memcpy(b0 + 1, nonce, CCM_NONCE_LEN);
    PutBe16(b0 + AES_BLOCK_LEN - 2, payloadLength);
    AesEncryptBlock(key, b0, ctx->Mac);

    if (aadLength != 0) {
        ULONG fill = 0;
        UCHAR prefix[6];
        ULONG prefixLength = 2;
        if (aadLength < CCM_LONG_AAD) {
            PutBe16(prefix, aadLength);
        } else {
            std::memcpy(prefix, CCM_LONG_AAD_MARK, 2);
            PutBe32(prefix + 2, aadLength);
            prefixLength = 6;
        }
        MacAbsorb(ctx, &fill, prefix, prefixLength);
        MacAbsorb(ctx, &fill, aad, aadLength);
        if (fill != 0) AesEncryptBlock(key, ctx->Mac, ctx->Mac);   // zero padding of the last block
    }

    ctx->Counter[0] = CCM_FLAGS_L2;
    std::memcpy(ctx->Counter + 1, nonce, CCM_NONCE_LEN);
    return TRUE;
}

void AesCcmEncryptUpdate(AesCcmContext* ctx, USHORT length, UCHAR* data) { Update<true>(ctx, length, data); }

void AesCcmDecryptUpdate(AesCcmContext* ctx, USHORT length, UCHAR* data) { Update<false>(ctx, length, data); }

void AesCcmFinal(AesCcmContext* ctx, UCHAR* mic) {
    if (ctx->Processed % AES_BLOCK_LEN != 0) AesEncryptBlock(ctx->Key, ctx->Mac, ctx->Mac);
    ctx->CounterValue = 0;
    PutBe16(ctx->Counter + AES_BLOCK_LEN - 2, 0);
    AesEncryptBlock(ctx->Key, ctx->Counter, ctx->KeyStream);
    for (USHORT i = 0; i < ctx->MicLength; ++i) mic[i] = static_cast<UCHAR>(ctx->Mac[i] ^ ctx->KeyStream[i]);
}
