/*
 * Turns a message into a SHA-256 digest, leaving the compression itself to Sha256CompressBlocks.
 * The context carries the chaining value, up to 63 waiting bytes and the total length between
 * calls. Sha256Init has to run first, then Sha256Update as often as needed, then Sha256Final;
 * Sha256 runs all three on a local context.
 */
#include "driver/security/crypto/sha256.h"

#include <cstring>

#include "driver/include/byte_order.h"
#include "driver/security/crypto/sha256_round.h"

void Sha256Init(Sha256Context* ctx) {
    std::memcpy(ctx->H, SHA256_INITIAL_H, sizeof(ctx->H));
    ctx->TotalBytes = 0;
    std::memset(ctx->Block, 0, sizeof(ctx->Block));
    ctx->BlockBytes = 0;
}

void Sha256Transform(Sha256Context* ctx) {
    Sha256CompressBlocks(ctx->H, ctx->Block, 1);
    std::memset(ctx->Block, 0, sizeof(ctx->Block));
    ctx->BlockBytes = 0;
}

// Whole blocks are compressed straight from the data; the bytes of a partial block wait in the
// buffer.
void Sha256Update(Sha256Context* ctx, const UCHAR* data, ULONG length) {
    ctx->TotalBytes += length;
    while (length > 0) {
        // The direct path needs an empty buffer, or bytes would be hashed out of order. With 10
        // bytes waiting, a 150-byte input first fills the buffer with 54, then compresses 64
        // directly and leaves 32 waiting.
        if (ctx->BlockBytes == 0 && length >= SHA256_BLOCK_LEN) {
            const ULONG blocks = length / SHA256_BLOCK_LEN;
            Sha256CompressBlocks(ctx->H, data, blocks);
            data += blocks * SHA256_BLOCK_LEN;
            length -= blocks * SHA256_BLOCK_LEN;
            continue;
        }
        const ULONG room = SHA256_BLOCK_LEN - ctx->BlockBytes;
        const ULONG take = length < room ? length : room;
        std::memcpy(ctx->Block + ctx->BlockBytes, data, take);
        ctx->BlockBytes += take;
        data += take;
        length -= take;
        if (ctx->BlockBytes == SHA256_BLOCK_LEN) Sha256Transform(ctx);
    }
}

void Sha256Final(Sha256Context* ctx, UCHAR output[SHA256_DIGEST_LEN]) {
    // The buffer behind the buffered bytes is already zero (Transform clears it).
    ctx->Block[ctx->BlockBytes] = 0x80;
    // From 56 waiting bytes on, the marker leaves no room for the 8-byte length, which then goes
    // into a second, otherwise zero block.
    if (ctx->BlockBytes >= SHA256_LENGTH_OFFSET) Sha256Transform(ctx);
    PutBe64(ctx->Block + SHA256_LENGTH_OFFSET, ctx->TotalBytes * 8);
    Sha256Transform(ctx);
    for (int i = 0; i < 8; ++i) PutBe32(output + 4 * i, ctx->H[i]);
}

void Sha256(const UCHAR* data, int length, UCHAR output[SHA256_DIGEST_LEN]) {
    Sha256Context ctx;
    Sha256Init(&ctx);
    if (length > 0) Sha256Update(&ctx, data, static_cast<ULONG>(length));
    Sha256Final(&ctx, output);
}
