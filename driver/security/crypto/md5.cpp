/*
 * Computes MD5 digests of messages fed in pieces, and HMAC-MD5 on top of them. Md5Init comes
 * first; Md5Update gathers bytes in the context's block and hands each full one to Md5Transform,
 * which folds it into the state; Md5Final pads through Md5Update too. The bit count doubles as the
 * fill position of the block, so no separate index is kept. HmacMd5 runs the generic HMAC template
 * through the Md5Hash adapter.
 */
#include "driver/security/crypto/md5.h"

#include <cstring>

#include "driver/include/byte_order.h"
#include "driver/security/crypto/hmac.h"

namespace {

constexpr ULONG MD5_INITIAL_STATE[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};

// T[i] = floor(2^32 * |sin(i + 1)|).
constexpr ULONG MD5_T[64] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};

// Rotation amounts: four per round, repeated over its sixteen steps.
constexpr int MD5_SHIFT[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must be 1 to 31, because shifting a 32-bit value by 32 is undefined; the amounts in MD5_SHIFT
// run from 4 to 23.
constexpr ULONG Rotl(ULONG x, int n) { return (x << n) | (x >> (32 - n)); }

// Bytes of the current block already filled: the bit count mod 512, in bytes.
ULONG BlockFill(const Md5Context* ctx) { return (ctx->BitCount[0] >> 3) & (MD5_BLOCK_LEN - 1); }

// Adds bytes x 8 to the 64-bit count. The shift by 3 loses the top three bits of the byte count,
// so they go to the high word separately: 0x20000000 bytes give bits = 0 and raise the high word
// by 1.
void AddBits(Md5Context* ctx, ULONG bytes) {
    const ULONG bits = bytes << 3;
    ctx->BitCount[0] += bits;
    if (ctx->BitCount[0] < bits) ++ctx->BitCount[1];
    ctx->BitCount[1] += bytes >> 29;
}

// MD5 under the generic HMAC.
struct Md5Hash {
    using Context = Md5Context;
    static constexpr ULONG DIGEST_LEN = MD5_DIGEST_LEN;
    static void Init(Context* ctx) { Md5Init(ctx); }
    static void Update(Context* ctx, const UCHAR* data, ULONG length) { Md5Update(ctx, data, length); }
    static void Final(Context* ctx, UCHAR* output) { Md5Final(output, ctx); }
};

}  // namespace

void Md5Init(Md5Context* ctx) {
    std::memcpy(ctx->State, MD5_INITIAL_STATE, sizeof(ctx->State));
    ctx->BitCount[0] = ctx->BitCount[1] = 0;
    std::memset(ctx->Block, 0, sizeof(ctx->Block));
}

void Md5Transform(Md5Context* ctx, const UCHAR block[MD5_BLOCK_LEN]) {
    ULONG x[16];
    for (int i = 0; i < 16; ++i) x[i] = GetLe32(block + 4 * i);
    ULONG a = ctx->State[0], b = ctx->State[1], c = ctx->State[2], d = ctx->State[3];
    for (int step = 0; step < 64; ++step) {
        const int round = step / 16;
        ULONG f;
        int k;
        switch (round) {
        case 0: f = (b & c) | (~b & d); k = step; break;
        // step runs on from round to round; this is harmless because sixteen steps add a multiple
        // of 16 to each index. Step 16 reads word 81 % 16 = 1.
        case 1: f = (b & d) | (c & ~d); k = (1 + 5 * step) % 16; break;
        case 2: f = b ^ c ^ d; k = (5 + 3 * step) % 16; break;
        default: f = c ^ (b | ~d); k = (7 * step) % 16; break;
        }
        const ULONG rotated = b + Rotl(a + f + x[k] + MD5_T[step], MD5_SHIFT[round][step % 4]);
        a = d;
        d = c;
        c = b;
        b = rotated;
    }
    ctx->State[0] += a;
    ctx->State[1] += b;
    ctx->State[2] += c;
    ctx->State[3] += d;
}

void Md5Update(Md5Context* ctx, const UCHAR* data, ULONG length) {
    // Must be read before AddBits, which advances the count the fill is derived from.
    ULONG fill = BlockFill(ctx);
    AddBits(ctx, length);
    while (length > 0) {
        const ULONG take = length < MD5_BLOCK_LEN - fill ? length : MD5_BLOCK_LEN - fill;
        std::memcpy(ctx->Block + fill, data, take);
        fill += take;
        data += take;
        length -= take;
        // A full block is compressed at once, so between calls the fill is 0 to 63 and there is
        // always room for a byte.
        if (fill == MD5_BLOCK_LEN) {
            Md5Transform(ctx, ctx->Block);
            fill = 0;
        }
    }
}

void Md5Final(UCHAR output[MD5_DIGEST_LEN], Md5Context* ctx) {
    UCHAR lengthField[8];
    // The count is saved before padding, since the padding also passes through Md5Update and
    // raises it.
    PutLe32(lengthField, ctx->BitCount[0]);
    PutLe32(lengthField + 4, ctx->BitCount[1]);
    // 0x80, zeros up to 56 bytes mod 64, then the bit count.
    static constexpr UCHAR PADDING[MD5_BLOCK_LEN] = {0x80};
    const ULONG fill = BlockFill(ctx);
    // At least one byte is added: a fill of 55 takes 1, while 56 leaves no room for the marker and
    // takes 64, the whole of PADDING.
    const ULONG padLength = fill < 56 ? 56 - fill : 120 - fill;
    Md5Update(ctx, PADDING, padLength);
    Md5Update(ctx, lengthField, sizeof(lengthField));
    for (int i = 0; i < 4; ++i) PutLe32(output + 4 * i, ctx->State[i]);
    std::memset(ctx, 0, sizeof(*ctx));
}

void HmacMd5(const UCHAR* key, ULONGLONG keyLength, const UCHAR* data, ULONGLONG dataLength,
             UCHAR output[MD5_DIGEST_LEN]) {
    static_assert(HMAC_BLOCK_LEN == MD5_BLOCK_LEN);
    // Keys and data of 64-bit length go to Md5Update in 32-bit pieces.
    constexpr ULONGLONG PIECE = 0x10000000;
    if (keyLength > MD5_BLOCK_LEN) {
        UCHAR keyDigest[MD5_DIGEST_LEN];
        Md5Context ctx;
        Md5Init(&ctx);
        for (ULONGLONG done = 0; done < keyLength; done += PIECE)
            Md5Update(&ctx, key + done, static_cast<ULONG>(keyLength - done < PIECE ? keyLength - done : PIECE));
        Md5Final(keyDigest, &ctx);
        // The digest is shorter than a block, so this recursion goes one level deep.
        HmacMd5(keyDigest, MD5_DIGEST_LEN, data, dataLength, output);
        std::memset(keyDigest, 0, sizeof(keyDigest));
        return;
    }
    Hmac<Md5Hash> hmac(key, static_cast<ULONG>(keyLength));
    for (ULONGLONG done = 0; done < dataLength; done += PIECE)
        hmac.Update(data + done, static_cast<ULONG>(dataLength - done < PIECE ? dataLength - done : PIECE));
    hmac.Final(output);
}
