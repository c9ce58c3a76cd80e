#include "driver/security/crypto/hmac_sha256.h"

#include <cstring>

namespace {

// XOR of the inner and outer pads: turns the inner-padded key block into the outer one.
constexpr UCHAR HMAC_PAD_SWITCH = HMAC_INNER_PAD ^ HMAC_OUTER_PAD;

bool KeyOutgrewBlock(const HmacSha256Context* ctx) { return ctx->KeyLength > HMAC_BLOCK_LEN; }

// Ends the key phase: a long key becomes its digest, the block is padded with zeros and XORed
// with the inner pad, and the inner hash begins over it.
void EndKeyPhase(HmacSha256Context* ctx) {
    if (ctx->KeyLength == HMAC_SHA256_IN_DATA) return;
    if (KeyOutgrewBlock(ctx)) {
        std::memset(ctx->KeyBlock, 0, sizeof(ctx->KeyBlock));
        Sha256End(ctx->KeyBlock, &ctx->Hash);
    }
    for (UCHAR& byte : ctx->KeyBlock) byte ^= HMAC_INNER_PAD;
    Sha256Begin(&ctx->Hash);
    Sha256Hash(ctx->KeyBlock, HMAC_BLOCK_LEN, &ctx->Hash);
    ctx->KeyLength = HMAC_SHA256_IN_DATA;
}

}  // namespace

void HmacSha256Init(HmacSha256Context* ctx) { std::memset(ctx, 0, sizeof(*ctx)); }

int HmacSha256Key(const UCHAR* key, ULONG length, HmacSha256Context* ctx) {
    if (ctx->KeyLength == HMAC_SHA256_IN_DATA) return -1;
    if (length == 0) return 0;
    const ULONG total = ctx->KeyLength + length;
    if (total < ctx->KeyLength || total >= HMAC_SHA256_IN_DATA) return -1;  // absurd key length
    if (KeyOutgrewBlock(ctx)) {
        Sha256Hash(key, length, &ctx->Hash);
    } else if (total > HMAC_BLOCK_LEN) {
        // The key outgrows the block: hash what the block holds and everything after it.
        Sha256Begin(&ctx->Hash);
        Sha256Hash(ctx->KeyBlock, ctx->KeyLength, &ctx->Hash);
        Sha256Hash(key, length, &ctx->Hash);
    } else {
        std::memcpy(ctx->KeyBlock + ctx->KeyLength, key, length);
    }
    ctx->KeyLength = total;
    return 0;
}

void HmacSha256Data(const UCHAR* data, int length, HmacSha256Context* ctx) {
    EndKeyPhase(ctx);
    if (length > 0) Sha256Hash(data, static_cast<ULONG>(length), &ctx->Hash);
}

void HmacSha256End(UCHAR* output, ULONG n, HmacSha256Context* ctx) {
    EndKeyPhase(ctx);
    UCHAR inner[SHA256_DIGEST_LEN];
    Sha256End(inner, &ctx->Hash);
    for (UCHAR& byte : ctx->KeyBlock) byte ^= HMAC_PAD_SWITCH;
    Sha256Begin(&ctx->Hash);
    Sha256Hash(ctx->KeyBlock, HMAC_BLOCK_LEN, &ctx->Hash);
    Sha256Hash(inner, SHA256_DIGEST_LEN, &ctx->Hash);
    Sha256Finish(output, &ctx->Hash, n);
    std::memset(ctx->KeyBlock, 0, sizeof(ctx->KeyBlock));
}

void HmacSha256Digest(const UCHAR* key, ULONG keyLength, const UCHAR* data, ULONG dataLength, UCHAR* output,
                      ULONG outputLength) {
    HmacSha256Context ctx;
    HmacSha256Init(&ctx);
    HmacSha256Key(key, keyLength, &ctx);
    EndKeyPhase(&ctx);
    Sha256Hash(data, dataLength, &ctx.Hash);
    HmacSha256End(output, outputLength, &ctx);
}

void KdHmacSha256(const UCHAR* key, ULONG keyLength, const UCHAR* text, ULONG textLength, UCHAR* output,
                  ULONG outputLength) {
    UCHAR block[SHA256_DIGEST_LEN];
    HmacSha256Digest(key, keyLength, text, textLength, block, SHA256_DIGEST_LEN);
    for (ULONG done = 0;;) {
        const ULONG take = outputLength - done < SHA256_DIGEST_LEN ? outputLength - done : SHA256_DIGEST_LEN;
        std::memcpy(output + done, block, take);
        done += take;
        if (done == outputLength) break;
        HmacSha256Digest(key, keyLength, block, SHA256_DIGEST_LEN, block, SHA256_DIGEST_LEN);
    }
    std::memset(block, 0, sizeof(block));
}
