/*
 * Compresses 64-byte blocks into the eight-word SHA-256 state, given either as words or as bytes.
 * Each entry point asks the processor first and hands the work to Sha256NiBlocks when it can;
 * otherwise PortableCompress runs 64 rounds, unrolled at compile time as eight groups of eight. No
 * state is kept between calls apart from the caller's h.
 */
#include "driver/security/crypto/sha256_round.h"

#include <cstring>
#include <utility>

#include "driver/include/byte_order.h"
#include "driver/security/crypto/sha256_ni.h"
#include "platform/kernel/cpu_features.h"

namespace {

constexpr ULONG BLOCK_WORDS = 16;

// n has to be 1 to 31: a shift by 32 is undefined for a 32-bit value.
constexpr ULONG Rotr(ULONG x, int n) { return (x >> n) | (x << (32 - n)); }
constexpr ULONG BigSigma0(ULONG x) { return Rotr(x, 2) ^ Rotr(x, 13) ^ Rotr(x, 22); }
constexpr ULONG BigSigma1(ULONG x) { return Rotr(x, 6) ^ Rotr(x, 11) ^ Rotr(x, 25); }
constexpr ULONG SmallSigma0(ULONG x) { return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3); }
constexpr ULONG SmallSigma1(ULONG x) { return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10); }
// Where a bit of e is 1 the result takes f's bit, else g's, without a branch.
constexpr ULONG Choose(ULONG e, ULONG f, ULONG g) { return g ^ (e & (f ^ g)); }
constexpr ULONG Majority(ULONG a, ULONG b, ULONG c) { return (a & b) | (c & (a | b)); }

// Schedule word t in a ring of sixteen: from t = 16 on each replaces the one sixteen back.
template <int kT>
ULONG ScheduleWord(ULONG w[BLOCK_WORDS]) {
    // The slot still holds the word sixteen back, so += supplies that term. For t = 16, slot 0
    // gains words 14, 9 and 1. The rounds must therefore run in ascending order, each once.
    if constexpr (kT >= 16)
        w[kT & 15] += SmallSigma1(w[(kT + 14) & 15]) + w[(kT + 9) & 15] + SmallSigma0(w[(kT + 1) & 15]);
    return w[kT & 15];
}

// Round t with the working variables renamed instead of moved: d and h take the new e and a.
template <int kT>
void Round(ULONG a, ULONG b, ULONG c, ULONG& d, ULONG e, ULONG f, ULONG g, ULONG& h, ULONG w[BLOCK_WORDS]) {
    const ULONG t1 = h + BigSigma1(e) + Choose(e, f, g) + SHA256_K[kT] + ScheduleWord<kT>(w);
    d += t1;
    h = t1 + BigSigma0(a) + Majority(a, b, c);
}

// Eight rounds, after which the variables are back in their places.
template <int kT>
void EightRounds(ULONG v[8], ULONG w[BLOCK_WORDS]) {
    ULONG &a = v[0], &b = v[1], &c = v[2], &d = v[3], &e = v[4], &f = v[5], &g = v[6], &h = v[7];
    Round<kT>(a, b, c, d, e, f, g, h, w);
    // The arguments rotate by one place per round: the h just written is the new a, and the d just
    // written is the new e.
    Round<kT + 1>(h, a, b, c, d, e, f, g, w);
    Round<kT + 2>(g, h, a, b, c, d, e, f, w);
    Round<kT + 3>(f, g, h, a, b, c, d, e, w);
    Round<kT + 4>(e, f, g, h, a, b, c, d, w);
    Round<kT + 5>(d, e, f, g, h, a, b, c, w);
    Round<kT + 6>(c, d, e, f, g, h, a, b, w);
    Round<kT + 7>(b, c, d, e, f, g, h, a, w);
}

template <int... kGroup>
void AllRounds(ULONG v[8], ULONG w[BLOCK_WORDS], std::integer_sequence<int, kGroup...>) {
    (EightRounds<8 * kGroup>(v, w), ...);
}

// One compression; `w` (the block's sixteen words) is used up as the schedule.
void PortableCompress(ULONG h[8], ULONG w[BLOCK_WORDS]) {
    ULONG v[8];
    std::memcpy(v, h, sizeof(v));
    AllRounds(v, w, std::make_integer_sequence<int, 8>{});
    // Adding the old state to the result is part of the compression, so v has to be a copy and h
    // stay untouched until here.
    for (int i = 0; i < 8; ++i) h[i] += v[i];
}

bool UseShaInstructions() { return qx::platform::CpuHas(qx::platform::CPU_SHA); }

}  // namespace

void Sha256CompressWords(ULONG h[8], const ULONG block[16]) {
    if (UseShaInstructions()) {
        UCHAR bytes[SHA256_BLOCK_LEN];
        // Sha256NiBlocks reads message bytes and swaps them itself, so the words go back to
        // big-endian order first.
        for (ULONG i = 0; i < BLOCK_WORDS; ++i) PutBe32(bytes + 4 * i, block[i]);
        Sha256NiBlocks(h, bytes, 1);
        std::memset(bytes, 0, sizeof(bytes));
        return;
    }
    ULONG w[BLOCK_WORDS];
    std::memcpy(w, block, sizeof(w));
    PortableCompress(h, w);
    std::memset(w, 0, sizeof(w));
}

void Sha256CompressBlocks(ULONG h[8], const UCHAR* data, ULONG blocks) {
    if (UseShaInstructions()) {
        Sha256NiBlocks(h, data, blocks);
        return;
    }
    ULONG w[BLOCK_WORDS];
    for (ULONG b = 0; b < blocks; ++b, data += SHA256_BLOCK_LEN) {
        // Reloaded for each block because PortableCompress overwrites w with later schedule words.
        for (ULONG i = 0; i < BLOCK_WORDS; ++i) w[i] = GetBe32(data + 4 * i);
        PortableCompress(h, w);
    }
    std::memset(w, 0, sizeof(w));
}
