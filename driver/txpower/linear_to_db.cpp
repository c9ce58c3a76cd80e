#include "driver/txpower/linear_to_db.h"

namespace {

constexpr SHORT LINEAR_ZERO_DB = -10000;

}  // namespace

// Normalises x x 16 to a 16-bit mantissa in [0x8000, 0xFFFF] with exponent e, approximates
// the mantissa's logarithm by two line pieces and scales the sum to 640 x log10.
SHORT Linear2dBd(USHORT x) {
    ULONG v = ULONG(x) * 16;
    LONG e = -4;
    if (v < 0x8000) {
        do {
            v *= 2;
            if (--e < -20) return LINEAR_ZERO_DB;
        } while (v < 0x8000);
    } else {
        while (v > 0xFFFF) {
            v /= 2;
            if (++e > 20) return LINEAR_ZERO_DB;
        }
    }
    LONG a = v <= 0xB800 ? LONG(v + v / 8 + v / 16) - 0x9600 : LONG(v - v / 8 - v / 64) - 0x5A00;
    if (a < 0) a = 0;
    const LONG d = ((e + 15) << 15) + a;
    return SHORT((6 * d + (d >> 6) + (d >> 7)) >> 10);
}
