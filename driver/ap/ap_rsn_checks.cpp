// The three association checks of ap_mgmt_sanity_rsn.h.
#include "driver/ap/ap_mgmt_sanity_rsn.h"

#include <cstring>

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/security_ie.h"
#include "driver/peer/mac_table.h"
#include "driver/security/security_settings.h"

namespace {

// Body offsets of the group suite: the WPA element after its OUI, type and version, the RSN
// element after its version. Each suite list is a u16 count and that many suites.
constexpr ULONG WPA_GROUP_SUITE = 6;
constexpr ULONG RSN_GROUP_SUITE = 2;
constexpr ULONG SUITE_COUNT_BYTES = 2;
constexpr ULONG SUITE_TYPE = 3;   // after the OUI
constexpr ULONG NO_SLOT = 2;

enum class Kind { None, Wpa, Rsn };

Kind KindOf(const UCHAR* element) {
    if (element[0] == EID_RSN) return Kind::Rsn;
    if (element[0] == EID_VENDOR_SPECIFIC && element[1] >= sizeof(WPA_OUI_TYPE) &&
        std::memcmp(element + ELEMENT_HEADER_BYTES, WPA_OUI_TYPE, sizeof(WPA_OUI_TYPE)) == 0)
        return Kind::Wpa;
    return Kind::None;
}

// The selectors of one body, each null unless it (and for a list, the whole list) lies
// inside the body.
struct Selectors {
    const UCHAR* Group = nullptr;
    const UCHAR* Pairwise = nullptr;
    ULONG PairwiseCount = 0;
    const UCHAR* Akm = nullptr;
};

// A suite list at `*at`: its first suite when the count is non-zero and every suite fits.
const UCHAR* SuiteList(const UCHAR* body, ULONG length, ULONG* at, ULONG* count) {
    if (*at + SUITE_COUNT_BYTES > length) return nullptr;
    *count = GetLe16(body + *at);
    *at += SUITE_COUNT_BYTES;
    if (*count == 0 || *count * SUITE_LEN > length - *at) return nullptr;
    const UCHAR* first = body + *at;
    *at += *count * SUITE_LEN;
    return first;
}

Selectors Locate(Kind kind, const UCHAR* body, ULONG length) {
    Selectors s;
    ULONG at = kind == Kind::Wpa ? WPA_GROUP_SUITE : RSN_GROUP_SUITE;
    if (at + SUITE_LEN > length) return s;
    s.Group = body + at;
    at += SUITE_LEN;
    s.Pairwise = SuiteList(body, length, &at, &s.PairwiseCount);
    if (s.Pairwise == nullptr) return s;
    ULONG akmCount = 0;
    s.Akm = SuiteList(body, length, &at, &akmCount);
    return s;
}

Selectors OfStation(const UCHAR* element) {
    return Locate(KindOf(element), element + ELEMENT_HEADER_BYTES, element[1]);
}

// The slot that holds the access point's body of the station's kind: slot 0 the WPA body
// (the RSN body in the WPA2-only modes), slot 1 the RSN body of the mixed modes.
ULONG SlotFor(ULONG mode, Kind kind) {
    const bool mixed = mode == AUTH_MODE_WPA1_WPA2 || mode == AUTH_MODE_WPA1_PSK_WPA2_PSK;
    if (kind == Kind::Wpa && (mixed || mode == AUTH_MODE_WPA || mode == AUTH_MODE_WPA_PSK)) return 0;
    if (kind == Kind::Rsn && (mode == AUTH_MODE_WPA2 || mode == AUTH_MODE_WPA2_PSK)) return 0;
    if (kind == Kind::Rsn && mixed) return 1;
    return NO_SLOT;
}

Selectors Offered(QXMPAdapter* pAd, Kind kind) {
    const ULONG slot = SlotFor(pAd->Security.Cfg.AuthMode, kind);
    if (slot == NO_SLOT) return Selectors{};
    const ApSettings& ap = pAd->Ap.Cfg;
    return Locate(kind, ap.ApRsnIe[slot], ap.ApRsnIeLen[slot] <= MAX_RSN_IE_LEN ? ap.ApRsnIeLen[slot] : 0);
}

bool SameSuite(const UCHAR* a, const UCHAR* b) {
    return a != nullptr && b != nullptr && std::memcmp(a, b, SUITE_LEN) == 0;
}

// The station's mode in the mixed modes: the kind its element names.
ULONG StationAuthMode(ULONG apMode, Kind kind) {
    if (apMode == AUTH_MODE_WPA1_WPA2) return kind == Kind::Wpa ? AUTH_MODE_WPA : AUTH_MODE_WPA2;
    if (apMode == AUTH_MODE_WPA1_PSK_WPA2_PSK) return kind == Kind::Wpa ? AUTH_MODE_WPA_PSK : AUTH_MODE_WPA2_PSK;
    return apMode;
}

ULONG CipherOfSuite(const UCHAR* suite) {
    switch (suite[SUITE_TYPE]) {
    case CIPHER_SUITE_TKIP: return ENCRYPTION_TKIP_ENABLED;
    case CIPHER_SUITE_CCMP: return ENCRYPTION_AES_ENABLED;
    default: return ENCRYPTION_NOT_SUPPORTED;
    }
}

}  // namespace

BOOLEAN ApCheckGroupCipher(QXMPAdapter* pAd, const UCHAR* element, MacTableEntry* entry) {
    const ULONG apMode = pAd->Security.Cfg.AuthMode;
    entry->AuthMode = apMode;
    const Kind kind = KindOf(element);
    if (kind == Kind::None) return FALSE;
    entry->AuthMode = StationAuthMode(apMode, kind);
    return SameSuite(OfStation(element).Group, Offered(pAd, kind).Group) ? TRUE : FALSE;
}

BOOLEAN ApCheckPairwiseCipher(QXMPAdapter* pAd, const UCHAR* element, MacTableEntry* entry) {
    const ULONG apCipher = pAd->Security.Cfg.EncryptionStatus.Read();
    entry->WepStatus = apCipher;
    const Kind kind = KindOf(element);
    const UCHAR* chosen = OfStation(element).Pairwise;
    const Selectors offer = Offered(pAd, kind);
    if (chosen == nullptr || offer.Pairwise == nullptr) return FALSE;
    if (apCipher != ENCRYPTION_TKIP_AES_MIX) return SameSuite(chosen, offer.Pairwise) ? TRUE : FALSE;
    for (ULONG i = 0; i < offer.PairwiseCount; ++i) {
        if (!SameSuite(chosen, offer.Pairwise + i * SUITE_LEN)) continue;
        const ULONG cipher = CipherOfSuite(chosen);
        if (cipher == ENCRYPTION_NOT_SUPPORTED) return FALSE;
        entry->WepStatus = cipher;
        return TRUE;
    }
    return FALSE;
}

BOOLEAN ApCheckAkmSuite(QXMPAdapter* pAd, const UCHAR* element, MacTableEntry*) {
    const Kind kind = KindOf(element);
    return SameSuite(OfStation(element).Akm, Offered(pAd, kind).Akm) ? TRUE : FALSE;
}
