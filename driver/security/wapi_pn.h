// WAPI packet numbers: 16-byte little-endian counters, one per key, stepped for every frame
// sent (by 1 for group frames, by 2 for unicast frames).
#pragma once

#include "platform/kernel/nt_types.h"

// Adds `count` to the 128-bit little-endian number `pn`, wrapping at 2^128. Any IRQL; the
// caller owns `pn`.
void WpiIncreasePn(UCHAR pn[16], ULONG count);
