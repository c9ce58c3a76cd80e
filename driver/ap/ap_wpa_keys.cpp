/*
 * Supplies the authenticator's keys and random values. The pairwise key comes from the shared
 * WpaDerivePtk, the group key from Prf over the address and the nonce, and the two Copy functions
 * order byte strings through Compare.
 */
#include "driver/ap/ap_wpa_keys.h"

#include <cstring>

#include "driver/include/trace_flags.h"
#include "driver/security/wpa_kdf.h"
#include "platform/kernel/random.h"
#include "platform/ndis/ndis.h"

namespace {

constexpr UCHAR GROUP_KEY_LABEL[] = "Group key expansion";
// Leaves out the terminating zero, which is not part of the PRF label: 19 bytes.
constexpr ULONG GROUP_KEY_LABEL_LEN = sizeof(GROUP_KEY_LABEL) - 1;
constexpr ULONG KEY_SEED_LEN = 32;
constexpr ULONG ADDRESS_LEN = 6;

// -1, 0 or 1 as a is below, equal to or above b.
int Compare(const UCHAR* a, const UCHAR* b, ULONG n) {
    // The first differing byte decides, as the most significant one.
    for (ULONG i = 0; i < n; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

}  // namespace

void ApWpaDerivePtk(QXMPAdapter* pAd, const UCHAR* pmk, const UCHAR* aNonce, const UCHAR* aa, const UCHAR* sNonce,
                    const UCHAR* spa, UCHAR* output, ULONG length) {
    WpaDerivePtk(pAd, pmk, aNonce, aa, sNonce, spa, output, length);
}

void ApWpaDeriveGtk(const UCHAR* gmk, const UCHAR* gnonce, const UCHAR* address, UCHAR* output, ULONG length) {
    // The order is fixed by the derivation: 6 address bytes, then 32 nonce bytes, 38 in all.
    UCHAR data[ADDRESS_LEN + KEY_SEED_LEN];
    NdisMoveMemory(data, address, ADDRESS_LEN);
    NdisMoveMemory(data + ADDRESS_LEN, gnonce, KEY_SEED_LEN);
    Prf(gmk, KEY_SEED_LEN, GROUP_KEY_LABEL, GROUP_KEY_LABEL_LEN, data, sizeof(data), output, length);
}

void CopyLesserBytes(const UCHAR* a, const UCHAR* b, UCHAR* out, ULONG n) {
    // A memmove, so out may overlap either input.
    std::memmove(out, Compare(a, b, n) <= 0 ? a : b, n);
}

void CopyGreaterBytes(const UCHAR* a, const UCHAR* b, UCHAR* out, ULONG n) {
    std::memmove(out, Compare(a, b, n) >= 0 ? a : b, n);
}

BOOLEAN ApWpaGenRandom(QXMPAdapter*, UCHAR output[32]) {
    if (qx::platform::RandomBytes(output, 32)) return TRUE;
    std::memset(output, 0, 32);
    QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "random generator failed");
    return FALSE;
}
