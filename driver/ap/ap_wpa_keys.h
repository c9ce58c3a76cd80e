// Key derivations and random values of the access point's authenticator (IEEE 802.11i).
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// PTK = PRF(PMK, "Pairwise key expansion", Min(AA, SPA) || Max(AA, SPA) || Min(ANonce, SNonce)
// || Max(ANonce, SNonce)), `length` bytes; PMK and nonces 32 bytes, addresses 6.
void ApWpaDerivePtk(QXMPAdapter* pAd, const UCHAR* pmk, const UCHAR* aNonce, const UCHAR* aa, const UCHAR* sNonce,
                    const UCHAR* spa, UCHAR* output, ULONG length);
// GTK = PRF(GMK, "Group key expansion", AA || GNonce); the first `length` bytes go to `output`.
// `gmk` and `gnonce` are 32 bytes, `address` (AA, the access point's own) 6.
void ApWpaDeriveGtk(const UCHAR* gmk, const UCHAR* gnonce, const UCHAR* address, UCHAR* output, ULONG length);
// The lesser (greater) of two n-byte strings compared as unsigned big-endian numbers; equal
// strings give their common value.
void CopyLesserBytes(const UCHAR* a, const UCHAR* b, UCHAR* out, ULONG n);
void CopyGreaterBytes(const UCHAR* a, const UCHAR* b, UCHAR* out, ULONG n);
// 32 random bytes (nonces, GMK, challenges) from the platform's cryptographic generator;
// FALSE, with the output zeroed, when the generator failed: the caller must not use it.
BOOLEAN ApWpaGenRandom(QXMPAdapter* pAd, UCHAR output[32]);
