// WAPI packet numbers: 16-byte little-endian counters, one per key, stepped for every frame
// sent (by 1 for group frames, by 2 for unicast frames) and compared on receipt against the
// last one accepted.
#pragma once

#include "platform/kernel/nt_types.h"

// Adds `count` to the 128-bit little-endian number `pn`, wrapping at 2^128. Any IRQL; the
// caller owns `pn`.
void WpiIncreasePn(UCHAR pn[16], ULONG count);

// TRUE when a >= b as 128-bit little-endian numbers, FALSE when a < b.
BOOLEAN WpiComparePn(const UCHAR a[16], const UCHAR b[16]);
