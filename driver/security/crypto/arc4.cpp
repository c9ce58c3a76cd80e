#include "driver/security/crypto/arc4.h"

namespace {
constexpr ULONG ARC4_DROP_COUNT = 256;
}

void ARC4Init(Arc4Context* ctx, const UCHAR* key, ULONG keyLength) {
    ctx->X = 0;
    ctx->Y = 0;
    for (ULONG i = 0; i < 256; ++i) ctx->S[i] = static_cast<UCHAR>(i);
    UCHAR j = 0;
    ULONG k = 0;
    for (ULONG i = 0; i < 256; ++i) {
        const UCHAR keyByte = keyLength != 0 ? key[k] : 0;
        j = static_cast<UCHAR>(j + ctx->S[i] + keyByte);
        const UCHAR swap = ctx->S[i];
        ctx->S[i] = ctx->S[j];
        ctx->S[j] = swap;
        if (++k >= keyLength) k = 0;
    }
}

UCHAR ARC4Byte(Arc4Context* ctx) {
    const ULONG x = (ctx->X + 1) & 0xFF;
    const UCHAR a = ctx->S[x];
    const ULONG y = (ctx->Y + a) & 0xFF;
    const UCHAR b = ctx->S[y];
    ctx->X = x;
    ctx->Y = y;
    ctx->S[y] = a;
    ctx->S[x] = b;
    return ctx->S[static_cast<UCHAR>(a + b)];
}

void ARC4Crypt(Arc4Context* ctx, UCHAR* destination, const UCHAR* source, ULONG length) {
    // Forward, one byte at a time: each source byte is read before its destination is written,
    // so the destination may equal the source or lie before it.
    for (ULONG i = 0; i < length; ++i) destination[i] = static_cast<UCHAR>(source[i] ^ ARC4Byte(ctx));
}

void ARC4CryptDrop256(Arc4Context* ctx, UCHAR* destination, const UCHAR* source, ULONG length) {
    for (ULONG i = 0; i < ARC4_DROP_COUNT; ++i) ARC4Byte(ctx);
    ARC4Crypt(ctx, destination, source, length);
}
