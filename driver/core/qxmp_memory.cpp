/*
 * Compares, tests, clears and copies short byte ranges with plain loops that touch nothing when
 * length is 0.
 */
#include "driver/core/qxmp_memory.h"

ULONG QXMPEqualMemory(const void* first, const void* second, ULONG length) {
    const UCHAR* a = static_cast<const UCHAR*>(first);
    const UCHAR* b = static_cast<const UCHAR*>(second);
    ULONG i = 0;
    while (i < length && a[i] == b[i]) ++i;
    return i == length ? 1 : 0;
}

bool QXMPAllZero(const void* buffer, ULONG length) {
    const UCHAR* bytes = static_cast<const UCHAR*>(buffer);
    for (ULONG i = 0; i < length; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

ULONG QXMPCompareMemory(const void* first, const void* second, ULONG length) {
    const UCHAR* a = static_cast<const UCHAR*>(first);
    const UCHAR* b = static_cast<const UCHAR*>(second);
    for (ULONG i = 0; i < length; ++i) {
        // Unlike memcmp the result has no sign: 0x80 against 0x7F gives 1, the reverse gives 2.
        if (a[i] > b[i]) return 1;
        if (a[i] < b[i]) return 2;
    }
    return 0;
}

void QXMPZeroMemory(void* buffer, ULONG length) {
    UCHAR* p = static_cast<UCHAR*>(buffer);
    for (ULONG i = 0; i < length; ++i) p[i] = 0;
}

void QXMPMoveMemory(void* destination, const void* source, ULONG length) {
    // Forward, byte by byte, on purpose: overlapping callers rely on the forward order.
    volatile UCHAR* d = static_cast<volatile UCHAR*>(destination);
    // The volatile accesses keep the compiler from turning the loop into a library copy with
    // another order. Copying two bytes of 1 2 3 one place up gives 1 1 1.
    const volatile UCHAR* s = static_cast<const volatile UCHAR*>(source);
    for (ULONG i = 0; i < length; ++i) d[i] = s[i];
}
