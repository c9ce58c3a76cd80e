#include "driver/security/crypto/sha1.h"

#include <cstring>
#include <utility>

#include "driver/include/byte_order.h"
#include "driver/security/crypto/sha1_ni.h"
#include "platform/kernel/cpu_features.h"

namespace {

constexpr ULONG SHA1_INITIAL_H[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
constexpr ULONG SHA1_K[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
constexpr ULONG SHA1_LENGTH_OFFSET = 56;   // the bit count fills the block's last 8 bytes
constexpr ULONG SHA1_BLOCK_WORDS = 16;

constexpr ULONG Rotl(ULONG x, int n) { return (x << n) | (x >> (32 - n)); }

// The round functions of the four stages of twenty steps.
constexpr ULONG Choose(ULONG b, ULONG c, ULONG d) { return d ^ (b & (c ^ d)); }
constexpr ULONG Parity(ULONG b, ULONG c, ULONG d) { return b ^ c ^ d; }
constexpr ULONG Majority(ULONG b, ULONG c, ULONG d) { return (b & c) | (d & (b | c)); }

// Schedule word t of the block, kept in a ring of sixteen: from t = 16 on, each word replaces
// the one sixteen steps back.
template <int kT>
ULONG ScheduleWord(ULONG w[SHA1_BLOCK_WORDS]) {
    if constexpr (kT >= 16)
        w[kT & 15] = Rotl(w[(kT + 13) & 15] ^ w[(kT + 8) & 15] ^ w[(kT + 2) & 15] ^ w[kT & 15], 1);
    return w[kT & 15];
}

// Step t with the working variables renamed instead of moved: e takes the new a, b is rotated.
template <int kT>
void Step(ULONG a, ULONG& b, ULONG c, ULONG d, ULONG& e, ULONG w[SHA1_BLOCK_WORDS]) {
    constexpr int stage = kT / 20;
    const ULONG f = stage == 0 ? Choose(b, c, d) : stage == 2 ? Majority(b, c, d) : Parity(b, c, d);
    e += Rotl(a, 5) + f + SHA1_K[stage] + ScheduleWord<kT>(w);
    b = Rotl(b, 30);
}

// Five steps, after which the variables are back in their places.
template <int kT>
void FiveSteps(ULONG& a, ULONG& b, ULONG& c, ULONG& d, ULONG& e, ULONG w[SHA1_BLOCK_WORDS]) {
    Step<kT>(a, b, c, d, e, w);
    Step<kT + 1>(e, a, b, c, d, w);
    Step<kT + 2>(d, e, a, b, c, w);
    Step<kT + 3>(c, d, e, a, b, w);
    Step<kT + 4>(b, c, d, e, a, w);
}

template <int... kGroup>
void AllSteps(ULONG& a, ULONG& b, ULONG& c, ULONG& d, ULONG& e, ULONG w[SHA1_BLOCK_WORDS],
              std::integer_sequence<int, kGroup...>) {
    (FiveSteps<5 * kGroup>(a, b, c, d, e, w), ...);
}

// One compression; `w` (the block's sixteen words) is used up as the schedule.
void CompressWords(ULONG h[5], ULONG w[SHA1_BLOCK_WORDS]) {
    ULONG a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    AllSteps(a, b, c, d, e, w, std::make_integer_sequence<int, 16>{});
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

void UpdateByte(Sha1Context* ctx, UCHAR byte) {
    ULONG& word = ctx->W[ctx->ByteIndex / 4];
    word = (word << 8) | byte;
    if (++ctx->ByteIndex == SHA1_BLOCK_LEN) {
        Sha1Transform(ctx);
        ctx->ByteIndex = 0;
    }
}

void AddBits(Sha1Context* ctx, ULONG bytes) {
    const ULONGLONG bits = (ULONGLONG(ctx->BitCount[0]) << 32 | ctx->BitCount[1]) + ULONGLONG(bytes) * 8;
    ctx->BitCount[0] = static_cast<ULONG>(bits >> 32);
    ctx->BitCount[1] = static_cast<ULONG>(bits);
}

}  // namespace

void Sha1Init(Sha1Context* ctx) {
    std::memcpy(ctx->H, SHA1_INITIAL_H, sizeof(ctx->H));
    std::memset(ctx->W, 0, sizeof(ctx->W));
    ctx->ByteIndex = 0;
    ctx->BitCount[0] = ctx->BitCount[1] = 0;
}

void Sha1CompressBlocks(ULONG h[5], const UCHAR* data, ULONG blocks) {
    if (qx::platform::CpuHas(qx::platform::CPU_SHA)) {
        Sha1NiBlocks(h, data, blocks);
        return;
    }
    ULONG w[SHA1_BLOCK_WORDS];
    for (ULONG b = 0; b < blocks; ++b, data += SHA1_BLOCK_LEN) {
        for (ULONG i = 0; i < SHA1_BLOCK_WORDS; ++i) w[i] = GetBe32(data + 4 * i);
        CompressWords(h, w);
    }
    std::memset(w, 0, sizeof(w));
}

void Sha1Transform(Sha1Context* ctx) {
    if (qx::platform::CpuHas(qx::platform::CPU_SHA)) {
        UCHAR block[SHA1_BLOCK_LEN];
        for (ULONG i = 0; i < SHA1_BLOCK_WORDS; ++i) PutBe32(block + 4 * i, ctx->W[i]);
        Sha1NiBlocks(ctx->H, block, 1);
        std::memset(block, 0, sizeof(block));
    } else {
        CompressWords(ctx->H, ctx->W);
    }
}

// A block begun by an earlier call is filled byte by byte; whole blocks are compressed straight
// from the data; the rest waits in W.
void Sha1Update(Sha1Context* ctx, const UCHAR* data, int length) {
    if (length <= 0) return;
    ULONG rest = static_cast<ULONG>(length);
    AddBits(ctx, rest);
    while (rest > 0 && ctx->ByteIndex != 0) {
        UpdateByte(ctx, *data++);
        --rest;
    }
    const ULONG blocks = rest / SHA1_BLOCK_LEN;
    if (blocks > 0) {
        Sha1CompressBlocks(ctx->H, data, blocks);
        data += blocks * SHA1_BLOCK_LEN;
        rest -= blocks * SHA1_BLOCK_LEN;
    }
    while (rest-- > 0) UpdateByte(ctx, *data++);
}

void Sha1Final(Sha1Context* ctx, UCHAR output[SHA1_DIGEST_LEN]) {
    UCHAR lengthField[8];
    PutBe32(lengthField, ctx->BitCount[0]);
    PutBe32(lengthField + 4, ctx->BitCount[1]);
    UpdateByte(ctx, 0x80);
    while (ctx->ByteIndex != SHA1_LENGTH_OFFSET) UpdateByte(ctx, 0);
    for (UCHAR byte : lengthField) UpdateByte(ctx, byte);
    for (int i = 0; i < 5; ++i) PutBe32(output + 4 * i, ctx->H[i]);
    Sha1Init(ctx);
}
