/*
 * Builds the access point's WPA and RSN element bodies and checks a joining station's element
 * against them. ApMakeRsnIe writes the bodies into the two ApRsnIe slots through BodyWriter and
 * WriteSuites, and sets the group cipher. Each check pairs the station's element with the matching
 * slot in PairOf, locates the suites of both bodies with ReadSuites and compares them byte for
 * byte. PairOf picks the slot from the current AuthMode, so ApMakeRsnIe must have run for that
 * same mode before a station is checked.
 */
#include "driver/ap/ap_wpa_ie.h"

#include <cstring>

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/security_ie.h"

namespace {

constexpr ULONG WPA_PREFIX_LEN = sizeof(WPA_OUI_TYPE);
constexpr UCHAR WPA_OUI[OUI_LEN] = {WPA_OUI_TYPE[0], WPA_OUI_TYPE[1], WPA_OUI_TYPE[2]};

// The mixed modes count here and in RsnBodyMode as well, which is why ApMakeRsnIe fills both slots
// for them.
bool WpaBodyMode(ULONG mode) {
    return mode == AUTH_MODE_WPA || mode == AUTH_MODE_WPA_PSK || mode == AUTH_MODE_WPA1_WPA2 ||
           mode == AUTH_MODE_WPA1_PSK_WPA2_PSK;
}
bool RsnBodyMode(ULONG mode) {
    return mode == AUTH_MODE_WPA2 || mode == AUTH_MODE_WPA2_PSK || mode == AUTH_MODE_WPA1_WPA2 ||
           mode == AUTH_MODE_WPA1_PSK_WPA2_PSK;
}
bool MixedMode(ULONG mode) { return mode == AUTH_MODE_WPA1_WPA2 || mode == AUTH_MODE_WPA1_PSK_WPA2_PSK; }
bool PskMode(ULONG mode) {
    return mode == AUTH_MODE_WPA_PSK || mode == AUTH_MODE_WPA2_PSK || mode == AUTH_MODE_WPA1_PSK_WPA2_PSK;
}

// Appends to a slot. Length is both the next write position and the length of the finished body.
// Nothing checks the slot's size, so it must hold the longest body: WPA with both ciphers, 4 + 2 +
// 4 + 2 + 8 + 2 + 4 + 2 = 28 bytes.
struct BodyWriter {
    UCHAR* Body;
    ULONG Length;
    void Bytes(const UCHAR* b, ULONG n) {
        std::memcpy(Body + Length, b, n);
        Length += n;
    }
    void Le16(USHORT v) {
        PutLe16(Body + Length, v);
        Length += 2;
    }
    void Suite(const UCHAR* oui, UCHAR type) {
        Bytes(oui, OUI_LEN);
        Body[Length++] = type;
    }
};

// Group, pairwise and AKM suites and the capabilities after the version (and, for WPA, the
// prefix). FALSE for a cipher with no suite.
bool WriteSuites(BodyWriter& w, const UCHAR* oui, ULONG cipher, ULONG mode, USHORT capabilities) {
    switch (cipher) {
        case ENCRYPTION_TKIP_ENABLED:
            w.Suite(oui, CIPHER_SUITE_TKIP);
            w.Le16(1);
            w.Suite(oui, CIPHER_SUITE_TKIP);
            break;
        case ENCRYPTION_AES_ENABLED:
            w.Suite(oui, CIPHER_SUITE_CCMP);
            w.Le16(1);
            w.Suite(oui, CIPHER_SUITE_CCMP);
            break;
        case ENCRYPTION_TKIP_AES_MIX:
            // With both ciphers on offer the group suite is TKIP, the one that stations of either
            // kind can receive; it has to agree with the GroupCipher that ApMakeRsnIe sets.
            w.Suite(oui, CIPHER_SUITE_TKIP);
            w.Le16(2);
            w.Suite(oui, CIPHER_SUITE_TKIP);
            w.Suite(oui, CIPHER_SUITE_CCMP);
            break;
        // Nothing has been appended at this point, but the caller's prefix and version are already
        // in the slot. The caller leaves the slot's length at 0, which marks it as empty.
        default: return false;
    }
    w.Le16(1);
    w.Suite(oui, PskMode(mode) ? AKM_SUITE_PSK : AKM_SUITE_8021X);
    w.Le16(capabilities);
    return true;
}

// Where a WPA or RSN body's suites lie, read with the body's own counts.
struct Suites {
    const UCHAR* Group;
    const UCHAR* Pairwise;      // the first
    // The count stated in the body, at least 1 and checked to fit its length. It is set only when
    // the pairwise or AKM suite was asked for.
    ULONG PairwiseCount;
    const UCHAR* Akm;           // the first
};

// The suites of an element body; FALSE when the body ends before what is asked. The AKM is
// only looked for when `needAkm`.
bool ReadSuites(const UCHAR* body, ULONG length, bool wpa, bool needPairwise, bool needAkm, Suites* s) {
    ULONG at = wpa ? WPA_PREFIX_LEN + 2 : 2;   // prefix, version
    if (at + SUITE_LEN > length) return false;
    s->Group = body + at;
    at += SUITE_LEN;
    if (!needPairwise && !needAkm) return true;
    if (at + 2 + SUITE_LEN > length) return false;
    s->PairwiseCount = GetLe16(body + at);
    at += 2;
    // The check above leaves at least one suite's room after the count, so the subtraction cannot
    // wrap. In a 20-byte RSN body the list starts at 8 and (20 - 8) / 4 = 3, so a count of 4 is
    // refused.
    if (s->PairwiseCount == 0 || s->PairwiseCount > (length - at) / SUITE_LEN) return false;
    s->Pairwise = body + at;
    at += s->PairwiseCount * SUITE_LEN;
    if (!needAkm) return true;
    // The AKM list begins after all pairwise suites. Its count need only be nonzero, because only
    // the first suite is read and the length check covers that one.
    if (at + 2 + SUITE_LEN > length || GetLe16(body + at) == 0) return false;
    s->Akm = body + at + 2;
    return true;
}

// The station's element and the access point's slot body it is judged against.
struct Pair {
    bool Wpa;
    const UCHAR* StaBody;
    ULONG StaLength;
    const UCHAR* ApBody;
    ULONG ApLength;
};

// Takes the length byte as given, so the caller must make sure that the element's header and that
// many body bytes are in its buffer. A vendor element without the WPA prefix is refused.
bool PairOf(QXMPAdapter* pAd, const UCHAR* element, Pair* p) {
    if (element == nullptr) return false;
    const UCHAR id = element[0];
    p->StaBody = element + ELEMENT_HEADER_BYTES;
    p->StaLength = element[1];
    if (id == EID_VENDOR_SPECIFIC && p->StaLength >= WPA_PREFIX_LEN &&
        std::memcmp(p->StaBody, WPA_OUI_TYPE, WPA_PREFIX_LEN) == 0)
        p->Wpa = true;
    else if (id == EID_RSN)
        p->Wpa = false;
    else
        return false;
    // The RSN body lies in slot 1 only in the mixed modes, where WPA takes slot 0; in a pure WPA2
    // mode it is in slot 0.
    const UCHAR slot = !p->Wpa && MixedMode(pAd->Security.Cfg.AuthMode) ? 1 : 0;
    p->ApBody = pAd->Ap.Cfg.ApRsnIe[slot];
    // An empty slot has length 0, so ReadSuites fails on it and the station is refused.
    p->ApLength = pAd->Ap.Cfg.ApRsnIeLen[slot];
    return true;
}

bool SameSuite(const UCHAR* a, const UCHAR* b) { return std::memcmp(a, b, SUITE_LEN) == 0; }

}  // namespace

void ApMakeRsnIe(QXMPAdapter* pAd, ULONG authMode, ULONG encryptionStatus) {
    ApWpaBlock& wpa = pAd->Ap.Wpa;
    // Set before the mode is tested, so the group cipher follows the encryption status even in
    // modes that have no element.
    wpa.GroupCipher = encryptionStatus == ENCRYPTION_TKIP_AES_MIX ? ENCRYPTION_TKIP_ENABLED : encryptionStatus;
    if (!WpaBodyMode(authMode) && !RsnBodyMode(authMode)) return;
    ApSettings& ap = pAd->Ap.Cfg;
    // Both slots are cleared first, so that a change from a mixed mode to a single one leaves no
    // old RSN body in slot 1.
    std::memset(ap.ApRsnIeLen, 0, sizeof(ap.ApRsnIeLen));
    std::memset(ap.ApRsnIe, 0, sizeof(ap.ApRsnIe));
    if (WpaBodyMode(authMode)) {
        BodyWriter w{ap.ApRsnIe[0], 0};
        w.Bytes(WPA_OUI_TYPE, WPA_PREFIX_LEN);
        w.Le16(1);
        if (WriteSuites(w, WPA_OUI, encryptionStatus, authMode, 0)) ap.ApRsnIeLen[0] = static_cast<UCHAR>(w.Length);
    }
    if (RsnBodyMode(authMode)) {
        const UCHAR slot = MixedMode(authMode) ? 1 : 0;
        BodyWriter w{ap.ApRsnIe[slot], 0};
        w.Le16(RSN_VERSION);
        // No pre-authentication is offered: the capabilities stay 0.
        if (WriteSuites(w, RSN_OUI, encryptionStatus, authMode, 0)) ap.ApRsnIeLen[slot] = static_cast<UCHAR>(w.Length);
    }
}

BOOLEAN ApCheckGroupCipher(QXMPAdapter* pAd, const UCHAR* element, MacTableEntry* entry) {
    const ULONG mode = pAd->Security.Cfg.AuthMode;
    // Set before anything can fail, so even a refused station's entry carries the access point's
    // mode.
    entry->AuthMode = mode;
    Pair p{};
    if (!PairOf(pAd, element, &p)) return FALSE;
    // The kind of element the station sent settles a mixed mode: an RSN element under
    // AUTH_MODE_WPA1_WPA2 gives AUTH_MODE_WPA2.
    if (mode == AUTH_MODE_WPA1_WPA2) entry->AuthMode = p.Wpa ? AUTH_MODE_WPA : AUTH_MODE_WPA2;
    if (mode == AUTH_MODE_WPA1_PSK_WPA2_PSK) entry->AuthMode = p.Wpa ? AUTH_MODE_WPA_PSK : AUTH_MODE_WPA2_PSK;
    Suites sta{};
    Suites ap{};
    if (!ReadSuites(p.StaBody, p.StaLength, p.Wpa, false, false, &sta) ||
        !ReadSuites(p.ApBody, p.ApLength, p.Wpa, false, false, &ap))
        return FALSE;
    return SameSuite(sta.Group, ap.Group) ? TRUE : FALSE;
}

BOOLEAN ApCheckPairwiseCipher(QXMPAdapter* pAd, const UCHAR* element, MacTableEntry* entry) {
    entry->WepStatus = pAd->Security.Cfg.EncryptionStatus.Read();
    Pair p{};
    Suites sta{};
    Suites ap{};
    if (!PairOf(pAd, element, &p) || !ReadSuites(p.StaBody, p.StaLength, p.Wpa, true, false, &sta) ||
        !ReadSuites(p.ApBody, p.ApLength, p.Wpa, true, false, &ap))
        return FALSE;
    // The station's first pairwise suite decides; it must be one the access point offers.
    for (ULONG i = 0; i < ap.PairwiseCount; ++i) {
        const UCHAR* offered = ap.Pairwise + i * SUITE_LEN;
        if (!SameSuite(sta.Pairwise, offered)) continue;
        // Only a mixed setting needs narrowing. A station listing TKIP before CCMP ends up with
        // TKIP, since its later suites are not looked at.
        if (entry->WepStatus == ENCRYPTION_TKIP_AES_MIX)
            entry->WepStatus = offered[OUI_LEN] == CIPHER_SUITE_CCMP ? ENCRYPTION_AES_ENABLED : ENCRYPTION_TKIP_ENABLED;
        return TRUE;
    }
    return FALSE;
}

// Compares the first AKM suite of each side. WriteSuites puts exactly one in the access point's
// body, so a station that lists the matching suite second is refused.
BOOLEAN ApCheckAkmSuite(QXMPAdapter* pAd, const UCHAR* element, MacTableEntry*) {
    Pair p{};
    Suites sta{};
    Suites ap{};
    if (!PairOf(pAd, element, &p) || !ReadSuites(p.StaBody, p.StaLength, p.Wpa, true, true, &sta) ||
        !ReadSuites(p.ApBody, p.ApLength, p.Wpa, true, true, &ap))
        return FALSE;
    return SameSuite(sta.Akm, ap.Akm) ? TRUE : FALSE;
}
