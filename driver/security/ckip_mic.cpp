// The MMH integrity check of CKIP and the AES-128 that makes its coefficients.
#include "driver/security/ckip.h"

#include <cstring>

#include "driver/include/byte_order.h"

namespace {

constexpr ULONGLONG MMH_PRIME_EXCESS = 15;                 // the modulus is 2^32 + 15
constexpr LONGLONG MMH_PRIME = 0x10000000FLL;

// Gathers bytes into big-endian words of four. Each full word is multiplied by its own coefficient
// and added to Accumulator, which wraps modulo 2^64. Position moves on first because
// CkipMicCoefficient derives the number of the finished word from it.
void AbsorbByte(CkipMicContext* ctx, UCHAR byte) {
    ctx->Part[ctx->Position % 4] = byte;
    ++ctx->Position;
    if (ctx->Position % 4 != 0) return;
    ctx->Accumulator += static_cast<ULONGLONG>(GetBe32(ctx->Part)) * CkipMicCoefficient(ctx);
}

}  // namespace

void CkipAes128Encrypt(const UCHAR key[CKIP_KEY_LEN], const UCHAR input[AES_BLOCK_LEN],
                       UCHAR output[AES_BLOCK_LEN]) {
    AesContext aes;
    AesKeyExpansion(&aes, key, 128);
    AesEncryptBlock(&aes, input, output);
    std::memset(&aes, 0, sizeof(aes));
}

void CkipMicInit(CkipMicContext* ctx, const UCHAR key[CKIP_KEY_LEN]) {
    std::memset(ctx, 0, sizeof(*ctx));
    AesKeyExpansion(&ctx->Aes, key, 128);
}

// Words count from 0, and every fourth one encrypts a new counter block that yields four
// coefficients: word 5 reads bytes 4 to 7 of E(1). Words must come in order, since those between
// reuse the stored block.
ULONG CkipMicCoefficient(CkipMicContext* ctx) {
    const ULONG n = ctx->Position / 4 - 1;
    if (n % 4 == 0) {
        UCHAR counter[AES_BLOCK_LEN] = {};
        PutBe32(counter + 12, n / 4);
        AesEncryptBlock(&ctx->Aes, counter, ctx->Coefficients);
    }
    return GetBe32(ctx->Coefficients + 4 * (n % 4));
}

void CkipMicUpdate(CkipMicContext* ctx, const UCHAR* data, ULONG length) {
    for (ULONG i = 0; i < length; ++i) AbsorbByte(ctx, data[i]);
}

void CkipMicFinal(CkipMicContext* ctx, UCHAR cmic[CKIP_CMIC_LEN]) {
    while (ctx->Position % 4 != 0) AbsorbByte(ctx, 0);
    const ULONGLONG s = ctx->Accumulator;
    // 2^32 equals -15 modulo the prime, so the high half is folded in times -15. t can be
    // negative; the second fold then adds at most 225, which keeps u from going below zero.
    const LONGLONG t = static_cast<LONGLONG>(s & 0xFFFFFFFFu) - static_cast<LONGLONG>((s >> 32) * MMH_PRIME_EXCESS);
    const LONGLONG u = static_cast<LONGLONG>(t & 0xFFFFFFFF) - (t >> 32) * static_cast<LONGLONG>(MMH_PRIME_EXCESS);
    ULONG r = static_cast<ULONG>(u & 0xFFFFFFFF);
    // Peers reduce once more only above the modulus itself; so do we.
    if (u > MMH_PRIME) r -= static_cast<ULONG>(MMH_PRIME_EXCESS);
    PutBe32(cmic, r);
    std::memset(ctx, 0, sizeof(*ctx));
}
