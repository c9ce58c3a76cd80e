#include "driver/security/wapi_pn.h"

void WpiIncreasePn(UCHAR pn[16], ULONG count) {
    ULONGLONG carry = count;
    for (ULONG i = 0; i < 16 && carry != 0; ++i) {
        carry += pn[i];
        pn[i] = static_cast<UCHAR>(carry);
        carry >>= 8;
    }
}
