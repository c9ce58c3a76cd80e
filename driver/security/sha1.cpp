/*
 * Hashes a message as a byte stream: UpdateByte packs bytes into the schedule's first 16 words and
 * runs Sha1Transform whenever 64 have arrived. Sha1Init must come before the first update, and
 * Sha1Final pads through the same path.
 */
#include "driver/security/sha1.h"

#include <cstring>

#include "driver/include/byte_order.h"

namespace {

constexpr ULONG SHA1_INITIAL_H[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
constexpr ULONG SHA1_K[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
constexpr ULONG SHA1_LENGTH_OFFSET = 56;   // the bit count fills the block's last 8 bytes

constexpr ULONG Rotl(ULONG x, int n) { return (x << n) | (x >> (32 - n)); }

void UpdateByte(Sha1Context* ctx, UCHAR byte) {
    ULONG& word = ctx->W[ctx->ByteIndex / 4];
    // Four shifts push out the word's old content, so W needs no clearing between blocks; 61 62 63
    // 80 becomes 0x61626380.
    word = (word << 8) | byte;
    if (++ctx->ByteIndex == SHA1_BLOCK_LEN) {
        Sha1Transform(ctx);
        ctx->ByteIndex = 0;
    }
}

}  // namespace

void Sha1Init(Sha1Context* ctx) {
    std::memcpy(ctx->H, SHA1_INITIAL_H, sizeof(ctx->H));
    std::memset(ctx->W, 0, sizeof(ctx->W));
    ctx->ByteIndex = 0;
    ctx->BitCount[0] = ctx->BitCount[1] = 0;
}

void Sha1Transform(Sha1Context* ctx) {
    ULONG* w = ctx->W;
    for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    ULONG a = ctx->H[0], b = ctx->H[1], c = ctx->H[2], d = ctx->H[3], e = ctx->H[4];
    for (int t = 0; t < 80; ++t) {
        ULONG f;
        if (t < 20) f = (b & c) | (~b & d);
        else if (t < 40 || t >= 60) f = b ^ c ^ d;
        else f = (b & c) | (b & d) | (c & d);
        const ULONG temp = Rotl(a, 5) + f + e + w[t] + SHA1_K[t / 20];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    }
    ctx->H[0] += a;
    ctx->H[1] += b;
    ctx->H[2] += c;
    ctx->H[3] += d;
    ctx->H[4] += e;
}

void Sha1Update(Sha1Context* ctx, const UCHAR* data, int length) {
    for (int i = 0; i < length; ++i) {
        UpdateByte(ctx, data[i]);
        ctx->BitCount[1] += 8;
        // A low word below 8 after adding 8 has wrapped, so the carry goes to the high word.
        if (ctx->BitCount[1] < 8) ++ctx->BitCount[0];
    }
}

void Sha1Final(Sha1Context* ctx, UCHAR output[SHA1_DIGEST_LEN]) {
    UCHAR lengthField[8];
    PutBe32(lengthField, ctx->BitCount[0]);
    PutBe32(lengthField + 4, ctx->BitCount[1]);
    // Padding bypasses BitCount. With 55 bytes held, 0x80 reaches offset 56 at once; with 60,
    // zeros finish this block and fill 56 bytes of the next.
    UpdateByte(ctx, 0x80);
    while (ctx->ByteIndex != SHA1_LENGTH_OFFSET) UpdateByte(ctx, 0);
    // The eighth length byte completes the block and triggers the last compression, so H is final
    // before it is written out.
    for (UCHAR byte : lengthField) UpdateByte(ctx, byte);
    for (int i = 0; i < 5; ++i) PutBe32(output + 4 * i, ctx->H[i]);
    Sha1Init(ctx);
}
