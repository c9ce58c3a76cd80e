#include "driver/security/crypto/sha256_stream.h"

#include <cstring>

#include "driver/include/byte_order.h"
#include "driver/security/crypto/sha256_round.h"

namespace {

// Places one byte at block position `position` (0-63): word position / 4, most significant
// byte first.
void PutBlockByte(Sha256StreamContext* ctx, ULONG position, UCHAR byte) {
    ctx->Words[position / 4] |= static_cast<ULONG>(byte) << (24 - 8 * (position % 4));
}

ULONG BlockPosition(const Sha256StreamContext* ctx) { return ctx->Count[0] & (SHA256_BLOCK_LEN - 1); }

// The byte count in two words, with carry.
void AddBytes(Sha256StreamContext* ctx, ULONG bytes) {
    const ULONG low = ctx->Count[0] + bytes;
    if (low < ctx->Count[0]) ++ctx->Count[1];
    ctx->Count[0] = low;
}

}  // namespace

void Sha256Begin(Sha256StreamContext* ctx) {
    ctx->Count[0] = ctx->Count[1] = 0;
    std::memcpy(ctx->H, SHA256_INITIAL_H, sizeof(ctx->H));
    std::memset(ctx->Words, 0, sizeof(ctx->Words));
}

void Sha256Compile(Sha256StreamContext* ctx) {
    Sha256CompressWords(ctx->H, ctx->Words);
    std::memset(ctx->Words, 0, sizeof(ctx->Words));
}

// Bytes of a partial block go into the words one at a time; whole blocks are compressed
// straight from the data.
void Sha256Hash(const UCHAR* data, ULONG length, Sha256StreamContext* ctx) {
    while (length > 0) {
        const ULONG blocks = BlockPosition(ctx) == 0 ? length / SHA256_BLOCK_LEN : 0;
        if (blocks > 0) {
            Sha256CompressBlocks(ctx->H, data, blocks);
            AddBytes(ctx, blocks * SHA256_BLOCK_LEN);
            data += blocks * SHA256_BLOCK_LEN;
            length -= blocks * SHA256_BLOCK_LEN;
            continue;
        }
        PutBlockByte(ctx, BlockPosition(ctx), *data++);
        --length;
        AddBytes(ctx, 1);
        if (BlockPosition(ctx) == 0) Sha256Compile(ctx);
    }
}

void Sha256Finish(UCHAR* output, Sha256StreamContext* ctx, ULONG n) {
    // The block behind the buffered bytes is already zero (Compile clears it).
    const ULONG position = BlockPosition(ctx);
    PutBlockByte(ctx, position, 0x80);
    if (position >= SHA256_LENGTH_OFFSET) Sha256Compile(ctx);
    ctx->Words[14] = (ctx->Count[1] << 3) | (ctx->Count[0] >> 29);
    ctx->Words[15] = ctx->Count[0] << 3;
    Sha256Compile(ctx);
    UCHAR digest[SHA256_DIGEST_LEN];
    for (int i = 0; i < 8; ++i) PutBe32(digest + 4 * i, ctx->H[i]);
    std::memcpy(output, digest, n < SHA256_DIGEST_LEN ? n : SHA256_DIGEST_LEN);
}

void Sha256End(UCHAR output[SHA256_DIGEST_LEN], Sha256StreamContext* ctx) {
    Sha256Finish(output, ctx, SHA256_DIGEST_LEN);
}

void Sha256Digest(UCHAR output[SHA256_DIGEST_LEN], const UCHAR* data, int length) {
    Sha256StreamContext ctx;
    Sha256Begin(&ctx);
    if (length > 0) Sha256Hash(data, static_cast<ULONG>(length), &ctx);
    Sha256End(output, &ctx);
}
