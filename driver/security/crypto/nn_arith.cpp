// Multi-precision addition, subtraction, multiplication, shifts and comparison.
#include "driver/security/crypto/nn.h"

void NnAssign(NnDigit* a, const NnDigit* b, ULONG n) {
    for (ULONG i = 0; i < n; ++i) a[i] = b[i];
}

// Writing through a volatile pointer keeps the compiler from dropping stores to arrays that are
// about to go out of scope.
void NnAssignZero(NnDigit* a, ULONG n) {
    volatile NnDigit* digits = a;
    for (ULONG i = 0; i < n; ++i) digits[i] = 0;
}

NnDigit NnSub(NnDigit* a, const NnDigit* b, const NnDigit* c, ULONG n) {
    NnDigit borrow = 0;
    for (ULONG i = 0; i < n; ++i) {
        const ULONGLONG difference = static_cast<ULONGLONG>(b[i]) - c[i] - borrow;
        a[i] = static_cast<NnDigit>(difference);
        // A difference that is not negative stays below 2^32, so bit 63 is set only on a wrap: 0 -
        // 1 stores 0xFFFFFFFF and borrows 1.
        borrow = static_cast<NnDigit>(difference >> 63);   // the subtraction wrapped
    }
    return borrow;
}

void NnMult(NnDigit* a, const NnDigit* b, const NnDigit* c, ULONG n) {
    // The product is built in t because the rows still read b and c after the first digits are
    // written, and a may alias either.
    NnDigit t[2 * NN_MAX_DIGITS];
    NnAssignZero(t, 2 * n);
    const ULONG bDigits = NnDigits(b, n);
    const ULONG cDigits = NnDigits(c, n);
    // Row i adds b[i] x c at digit i. Its carry lands in t[i + cDigits], which no earlier row has
    // reached and is still 0, so the addition cannot overflow.
    for (ULONG i = 0; i < bDigits; ++i) t[i + cDigits] += NnAddDigitMult(&t[i], &t[i], b[i], c, cDigits);
    NnAssign(a, t, 2 * n);
    NnAssignZero(t, 2 * n);
}

NnDigit NnLShift(NnDigit* a, const NnDigit* b, ULONG bits, ULONG n) {
    // A count of 0 must not reach the loop, where the carry would be shifted by the full 32 bits,
    // which is undefined.
    if (bits == 0 || bits >= NN_DIGIT_BITS) {
        NnAssign(a, b, n);
        return 0;
    }
    NnDigit carry = 0;
    for (ULONG i = 0; i < n; ++i) {
        const NnDigit digit = b[i];
        a[i] = digit << bits | carry;
        carry = digit >> (NN_DIGIT_BITS - bits);
    }
    return carry;
}

NnDigit NnRShift(NnDigit* a, const NnDigit* b, ULONG bits, ULONG n) {
    if (bits == 0 || bits >= NN_DIGIT_BITS) {
        NnAssign(a, b, n);
        return 0;
    }
    // Taken before the loop, which overwrites b[0] when a aliases b. Shifting 0x13 right by 4
    // leaves 1 and returns 3.
    const NnDigit shiftedOut = n > 0 ? b[0] & ((NnDigit{1} << bits) - 1) : 0;
    NnDigit carry = 0;
    // Runs from the top digit down, since the bits leaving each digit enter the one below it.
    for (ULONG i = n; i-- > 0;) {
        const NnDigit digit = b[i];
        a[i] = digit >> bits | carry;
        carry = digit << (NN_DIGIT_BITS - bits);
    }
    return shiftedOut;
}

int NnCmp(const NnDigit* a, const NnDigit* b, ULONG n) {
    for (ULONG i = n; i-- > 0;) {
        if (a[i] > b[i]) return 1;
        if (a[i] < b[i]) return -1;
    }
    return 0;
}

NnDigit NnAddDigitMult(NnDigit* a, const NnDigit* b, NnDigit digit, const NnDigit* c, ULONG n) {
    // digit x c[i] + b[i] + carry stays below 2^64.
    NnDigit carry = 0;
    for (ULONG i = 0; i < n; ++i) {
        // The largest case, (2^32 - 1)^2 + 2 x (2^32 - 1), is exactly 2^64 - 1. The cast is needed
        // to make the multiplication 64 bits wide.
        const ULONGLONG sum = static_cast<ULONGLONG>(digit) * c[i] + b[i] + carry;
        a[i] = static_cast<NnDigit>(sum);
        carry = static_cast<NnDigit>(sum >> NN_DIGIT_BITS);
    }
    return carry;
}

NnDigit NnSubDigitMult(NnDigit* a, const NnDigit* b, NnDigit digit, const NnDigit* c, ULONG n) {
    NnDigit borrow = 0;
    for (ULONG i = 0; i < n; ++i) {
        // The borrow is a full digit here, not just 0 or 1, as it carries the high half of the
        // previous product.
        const ULONGLONG product = static_cast<ULONGLONG>(digit) * c[i] + borrow;
        const NnDigit low = static_cast<NnDigit>(product);
        NnDigit high = static_cast<NnDigit>(product >> NN_DIGIT_BITS);
        const NnDigit difference = b[i] - low;
        if (difference > b[i]) ++high;   // cannot wrap: a low digit of 0 never borrows
        a[i] = difference;
        borrow = high;
    }
    return borrow;
}

ULONG NnDigits(const NnDigit* a, ULONG n) {
    ULONG digits = n;
    while (digits > 0 && a[digits - 1] == 0) --digits;
    return digits;
}

// NnDiv derives its normalising shift from this: 0x00010000 has 17 bits, giving a shift of 15.
ULONG NnDigitBits(NnDigit digit) {
    ULONG bits = 0;
    for (; digit != 0; digit >>= 1) ++bits;
    return bits;
}

void NnDigitMult(NnDigit a[2], NnDigit b, NnDigit c) {
    const ULONGLONG product = static_cast<ULONGLONG>(b) * c;
    a[0] = static_cast<NnDigit>(product);
    a[1] = static_cast<NnDigit>(product >> NN_DIGIT_BITS);
}
