// Conversions between big-endian byte strings and multi-precision numbers.
#include "driver/security/crypto/nn.h"

void NnDecode(NnDigit* a, ULONG digits, const UCHAR* b, ULONG length) {
    // Walk the bytes from the least significant (last) one.
    ULONG remaining = length;
    for (ULONG i = 0; i < digits; ++i) {
        NnDigit digit = 0;
        for (ULONG shift = 0; shift < NN_DIGIT_BITS && remaining > 0; shift += 8)
            digit |= static_cast<NnDigit>(b[--remaining]) << shift;
        a[i] = digit;
    }
}

void NnEncode(UCHAR* a, ULONG length, const NnDigit* b, ULONG digits) {
    ULONG remaining = length;
    for (ULONG i = 0; i < digits && remaining > 0; ++i) {
        const NnDigit digit = b[i];
        for (ULONG shift = 0; shift < NN_DIGIT_BITS && remaining > 0; shift += 8)
            a[--remaining] = static_cast<UCHAR>(digit >> shift);
    }
    while (remaining > 0) a[--remaining] = 0;
}
