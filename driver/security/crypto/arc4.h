// The ARC4 stream cipher (WEP, TKIP, the key data of version-1 EAPOL-Key frames).
//
// The state belongs to the caller (one Arc4Context per frame or key, on its own stack): nothing
// is shared between calls, threads or adapters.
#pragma once

#include "platform/kernel/nt_types.h"

struct Arc4Context {
    ULONG X;
    ULONG Y;
    UCHAR S[256];
};

// Key schedule; the key is used cyclically over the 256 steps. A key of length 0 is read as
// zero bytes (never read past).
void ARC4Init(Arc4Context* ctx, const UCHAR* key, ULONG keyLength);
// The next key-stream byte.
UCHAR ARC4Byte(Arc4Context* ctx);
// destination = source XOR key stream; destination may equal source or lie before it.
void ARC4Crypt(Arc4Context* ctx, UCHAR* destination, const UCHAR* source, ULONG length);
// Discards 256 key-stream bytes first.
void ARC4CryptDrop256(Arc4Context* ctx, UCHAR* destination, const UCHAR* source, ULONG length);
