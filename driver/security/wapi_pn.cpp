/*
 * Steps and compares packet numbers held least significant byte first.
 */
#include "driver/security/wapi_pn.h"

void WpiIncreasePn(UCHAR pn[16], ULONG count) {
    ULONGLONG carry = count;
    for (ULONG i = 0; i < 16 && carry != 0; ++i) {
        // With pn[0] = 0xFF and count 2 the sum is 0x101: 0x01 stays, 1 carries.
        carry += pn[i];
        pn[i] = static_cast<UCHAR>(carry);
        carry >>= 8;
    }
}

BOOLEAN WpiComparePn(const UCHAR a[16], const UCHAR b[16]) {
    for (ULONG i = 16; i-- > 0;) {
        if (a[i] != b[i]) return a[i] > b[i] ? TRUE : FALSE;
    }
    return TRUE;
}
