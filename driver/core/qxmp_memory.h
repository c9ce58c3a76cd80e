// Byte-wise memory routines used on small records (addresses, keys, SSIDs, frame fields).
// All work one byte at a time in ascending address order.
#pragma once

#include "platform/kernel/nt_types.h"

// 1 when the first length bytes are equal (also for length 0), else 0.
ULONG QXMPEqualMemory(const void* first, const void* second, ULONG length);
// TRUE when the first length bytes are all zero (also for length 0).
bool QXMPAllZero(const void* buffer, ULONG length);
// 0 when equal; at the first differing byte (compared unsigned) 1 when first's byte is
// greater, 2 when it is smaller.
ULONG QXMPCompareMemory(const void* first, const void* second, ULONG length);
void QXMPZeroMemory(void* buffer, ULONG length);
// Forward copy: a destination starting inside the source sees bytes already overwritten.
void QXMPMoveMemory(void* destination, const void* source, ULONG length);
