// Multi-precision long division and reduction.
#include "driver/security/crypto/nn.h"

void NnDigitDiv(NnDigit* a, const NnDigit b[2], NnDigit c) {
    // Out of its domain (a quotient that would not fit) the answer saturates.
    if (b[1] >= c) {
        *a = NN_MAX_DIGIT;
        return;
    }
    const ULONGLONG dividend = static_cast<ULONGLONG>(b[1]) << NN_DIGIT_BITS | b[0];
    *a = static_cast<NnDigit>(dividend / c);
}

void NnDiv(NnDigit* a, NnDigit* b, const NnDigit* c, ULONG cDigits, const NnDigit* d, ULONG dDigits) {
    const ULONG divisorDigits = NnDigits(d, dDigits);
    if (divisorDigits == 0) {
        NnAssignZero(a, cDigits);
        NnAssignZero(b, dDigits);
        return;
    }

    // Normalise: shift both until the divisor's top digit has its top bit set. The dividend
    // gains one digit for the bits shifted out of its top.
    NnDigit remainder[2 * NN_MAX_DIGITS + 1];
    NnDigit divisor[NN_MAX_DIGITS];
    NnDigit quotient[2 * NN_MAX_DIGITS];
    NnAssignZero(remainder, 2 * NN_MAX_DIGITS + 1);
    NnAssignZero(quotient, 2 * NN_MAX_DIGITS);
    const ULONG shift = NN_DIGIT_BITS - NnDigitBits(d[divisorDigits - 1]);
    remainder[cDigits] = NnLShift(remainder, c, shift, cDigits);
    NnLShift(divisor, d, shift, divisorDigits);
    const NnDigit top = divisor[divisorDigits - 1];

    // One quotient digit per position, from the top. The estimate from the top two remainder
    // digits divided by top + 1 never exceeds the true digit; the loop raises it.
    for (ULONG i = cDigits >= divisorDigits ? cDigits - divisorDigits + 1 : 0; i-- > 0;) {
        NnDigit* window = &remainder[i];   // divisorDigits + 1 digits
        NnDigit estimate;
        if (top == NN_MAX_DIGIT) {
            estimate = window[divisorDigits];
        } else {
            const NnDigit high[2] = {window[divisorDigits - 1], window[divisorDigits]};
            NnDigitDiv(&estimate, high, top + 1);
        }
        window[divisorDigits] -= NnSubDigitMult(window, window, estimate, divisor, divisorDigits);
        while (window[divisorDigits] != 0 || NnCmp(window, divisor, divisorDigits) >= 0) {
            ++estimate;
            window[divisorDigits] -= NnSub(window, window, divisor, divisorDigits);
        }
        quotient[i] = estimate;
    }

    NnAssign(a, quotient, cDigits);
    NnAssignZero(b, dDigits);
    NnRShift(b, remainder, shift, divisorDigits);

    NnAssignZero(remainder, 2 * NN_MAX_DIGITS + 1);
    NnAssignZero(divisor, NN_MAX_DIGITS);
    NnAssignZero(quotient, 2 * NN_MAX_DIGITS);
}

void NnMod(NnDigit* a, const NnDigit* b, ULONG bDigits, const NnDigit* c, ULONG cDigits) {
    NnDigit quotient[2 * NN_MAX_DIGITS];
    NnDiv(quotient, a, b, bDigits, c, cDigits);
    NnAssignZero(quotient, 2 * NN_MAX_DIGITS);
}
