/*
 * Runs one SHA-256 compression, adding the result to the eight state words in h; the caller
 * supplies the initial state, the padding and the block as 16 ready-made words.
 */
#include "driver/security/sha256_round.h"

namespace {

constexpr ULONG Rotr(ULONG x, int n) { return (x >> n) | (x << (32 - n)); }
constexpr ULONG BigSigma0(ULONG x) { return Rotr(x, 2) ^ Rotr(x, 13) ^ Rotr(x, 22); }
constexpr ULONG BigSigma1(ULONG x) { return Rotr(x, 6) ^ Rotr(x, 11) ^ Rotr(x, 25); }
constexpr ULONG SmallSigma0(ULONG x) { return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3); }
constexpr ULONG SmallSigma1(ULONG x) { return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10); }

}  // namespace

void Sha256CompressWords(ULONG h[8], const ULONG block[16]) {
    // The schedule is a local copy, so the caller's block is not altered.
    ULONG w[64];
    for (int t = 0; t < 16; ++t) w[t] = block[t];
    for (int t = 16; t < 64; ++t) w[t] = SmallSigma1(w[t - 2]) + w[t - 7] + SmallSigma0(w[t - 15]) + w[t - 16];
    ULONG a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int t = 0; t < 64; ++t) {
        const ULONG t1 = hh + BigSigma1(e) + ((e & f) ^ (~e & g)) + SHA256_K[t] + w[t];
        const ULONG t2 = BigSigma0(a) + ((a & b) ^ (a & c) ^ (b & c));
        // The moves run from hh down, so each variable takes its neighbour's value from before
        // this round.
        hh = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
}
