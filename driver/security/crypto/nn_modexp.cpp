// Modular multiplication and exponentiation.
#include "driver/security/crypto/nn.h"

// The full 2n-digit product is formed before reducing, so b and c need not be below d. With d =
// 10, 7 x 8 gives 56, then 6.
void NnModMult(NnDigit* a, const NnDigit* b, const NnDigit* c, const NnDigit* d, ULONG n) {
    NnDigit product[2 * NN_MAX_DIGITS];
    NnMult(product, b, c, n);
    NnMod(a, product, 2 * n, d, n);
    NnAssignZero(product, 2 * NN_MAX_DIGITS);
}

void NnModExp(NnDigit* a, const NnDigit* b, const NnDigit* c, ULONG cDigits, const NnDigit* d, ULONG dDigits) {
    constexpr ULONG WINDOW_BITS = 2;

    // powers[w - 1] = b^w mod d for the window values w = 1, 2, 3.
    NnDigit powers[3][NN_MAX_DIGITS];
    NnMod(powers[0], b, dDigits, d, dDigits);
    NnModMult(powers[1], powers[0], powers[0], d, dDigits);
    NnModMult(powers[2], powers[1], powers[0], d, dDigits);

    // t = 1 mod d (0 when d is 1).
    NnDigit one[NN_MAX_DIGITS];
    NnDigit t[NN_MAX_DIGITS];
    NnAssignZero(one, dDigits);
    one[0] = 1;
    NnMod(t, one, dDigits, d, dDigits);

    const ULONG exponentDigits = NnDigits(c, cDigits);
    for (ULONG i = exponentDigits; i-- > 0;) {
        NnDigit digit = c[i];
        ULONG bits = NN_DIGIT_BITS;
        // The leading zero windows of the top digit are skipped.
        if (i == exponentDigits - 1) {
            // Ends because NnDigits made the top digit nonzero. An exponent of 13 skips 14 windows
            // and leaves bits = 4.
            while (digit >> (NN_DIGIT_BITS - WINDOW_BITS) == 0) {
                digit <<= WINDOW_BITS;
                bits -= WINDOW_BITS;
            }
        }
        for (; bits > 0; bits -= WINDOW_BITS, digit <<= WINDOW_BITS) {
            // Two squarings raise t to the fourth power, making room for the next two exponent
            // bits. For 13 (binary 11 01), t becomes b^3, then b^12 x b = b^13.
            NnModMult(t, t, t, d, dDigits);
            NnModMult(t, t, t, d, dDigits);
            const NnDigit window = digit >> (NN_DIGIT_BITS - WINDOW_BITS);
            if (window != 0) NnModMult(t, t, powers[window - 1], d, dDigits);
        }
    }
    // Written only at the end, so a may alias b, c or d. A zero exponent skips the loop and yields
    // 1 mod d.
    NnAssign(a, t, dDigits);

    NnAssignZero(&powers[0][0], 3 * NN_MAX_DIGITS);
    NnAssignZero(one, NN_MAX_DIGITS);
    NnAssignZero(t, NN_MAX_DIGITS);
}
