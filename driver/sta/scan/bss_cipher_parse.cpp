// The security offer of a BSS from its stored elements: the WPA vendor element (and the
// CKIP-style form whose group suite carries the Cisco-compatible OUI), the RSN element and
// the WAPI element. Every read stays inside the element and inside VarIes: an element whose
// length runs past the list ends the walk, and a suite list whose count claims more suites
// than the element holds ends that element's walk, keeping what was read.
#include "driver/sta/scan/bss_security_offer.h"
#include "driver/sta/scan/bss_table.h"

#include <algorithm>

#include "driver/include/byte_order.h"
#include "driver/include/security_ie.h"
#include "driver/pending/wps.h"
#include "driver/security/security_settings.h"
#include "driver/security/wapi_ie.h"

namespace {

// Marks a WAPI element leaves for the end of the walk.
constexpr ULONG WAPI_MARK_PSK = 0x1;
constexpr ULONG WAPI_MARK_CERT = 0x2;
constexpr ULONG WAPI_MARK_MATCH = 0x4;

bool Equal(const UCHAR* a, const UCHAR* b, ULONG length) { return std::equal(a, a + length, b); }

// The cipher a WPA or RSN suite type stands for.
ULONG CipherOfSuite(UCHAR type) {
    switch (type) {
    case CIPHER_SUITE_WEP40:
    case CIPHER_SUITE_WEP104: return ENCRYPTION_WEP_ENABLED;
    case CIPHER_SUITE_TKIP: return ENCRYPTION_TKIP_ENABLED;
    case CIPHER_SUITE_CCMP: return ENCRYPTION_AES_ENABLED;
    default: return ENCRYPTION_DISABLED;
    }
}

// The first mode offered goes to AuthMode, every later one to AuthModeAux.
void OfferAuthMode(BssEntry* entry, ULONG mode) {
    if (entry->AuthMode == 0)
        entry->AuthMode = mode;
    else
        entry->AuthModeAux = mode;
}

// Keeps the strongest pairwise cipher in `best` and the other one in `aux`.
void OfferPairwise(ULONG cipher, ULONG* best, ULONG* aux) {
    if (cipher > *best) {
        *aux = *best;
        *best = cipher;
    } else {
        *aux = cipher;
    }
}

// A group suite type: the cipher and, for WEP, the suite kept in GroupWepSuite.
void OfferGroup(BssEntry* entry, UCHAR type, ULONG* group) {
    switch (type) {
    case CIPHER_SUITE_WEP40:
    case CIPHER_SUITE_WEP104:
        *group = ENCRYPTION_WEP_ENABLED;
        entry->GroupWepSuite = type;
        break;
    case CIPHER_SUITE_TKIP: *group = ENCRYPTION_TKIP_ENABLED; break;
    case CIPHER_SUITE_CCMP: *group = ENCRYPTION_AES_ENABLED; break;
    default: break;
    }
}

// A position inside one element with the bytes that remain of it.
struct IeCursor {
    const UCHAR* e;
    ULONG pos;
    ULONG end;
    ULONG Remaining() const { return end - pos; }
    const UCHAR* At() const { return e + pos; }
    void Advance(ULONG n) { pos += n; }
};

// Reads the pairwise suite list at the cursor (a u16 count, then the suites), keeping the
// strongest cipher in `best` and the other in `aux` when `offer`. TRUE when the list was
// whole: its count and every suite it claims lie inside the element.
bool ReadPairwiseList(IeCursor& c, bool offer, ULONG* best, ULONG* aux) {
    if (c.Remaining() < 2) return false;
    ULONG count = GetLe16(c.At());
    c.Advance(2);
    for (; count > 0; --count) {
        if (c.Remaining() < SUITE_LEN) return false;
        if (offer) OfferPairwise(CipherOfSuite(c.At()[OUI_LEN]), best, aux);
        c.Advance(SUITE_LEN);
    }
    return true;
}

// The WPA vendor element, and the other vendor elements the driver reads (e: id onwards).
void ParseVendorIe(BssEntry* entry, const UCHAR* e, ULONG total) {
    const ULONG WPA_SUITES = 11;  // the group suite type of a WPA-shaped element
    bool ckip = false;
    if (total > 10 && Equal(e + 8, CCX_OUI, OUI_LEN)) {
        if (total <= WPA_SUITES) return;
        if (e[WPA_SUITES] <= 2) {
            entry->WepStatus = ENCRYPTION_WEP_ENABLED;
            entry->WpaPairwiseCipher = ENCRYPTION_WEP_ENABLED;
            entry->WpaGroupCipher = ENCRYPTION_WEP_ENABLED;
            ckip = true;
        }
    } else if (total >= 2 + OUI_LEN && Equal(e + 2, VENDOR_IE7_OUI, OUI_LEN) && e[1] == VENDOR_IE7_BODY_LEN) {
        entry->VendorIe7Seen = 1;
        return;
    } else if (!(total >= 2 + SUITE_LEN && Equal(e + 2, WPA_OUI_TYPE, SUITE_LEN))) {
        return;
    }
    if (total <= WPA_SUITES) return;

    IeCursor c{e, WPA_SUITES, total};
    if (!ckip) OfferGroup(entry, *c.At(), &entry->WpaGroupCipher);
    c.Advance(1);

    const bool complete = ReadPairwiseList(c, !ckip, &entry->WpaPairwiseCipher, &entry->WpaPairwiseCipherAux);
    if (complete && c.Remaining() >= 2) {
        ULONG count = GetLe16(c.At());
        c.Advance(2);
        for (; count > 0 && c.Remaining() >= SUITE_LEN; --count) {
            const UCHAR* suite = c.At();
            if (Equal(suite, CCX_OUI, OUI_LEN)) {
                entry->CckmAkm = 1;
                if (!ckip) OfferAuthMode(entry, AUTH_MODE_WPA);
            } else if (!ckip && suite[OUI_LEN] == AKM_SUITE_8021X) {
                OfferAuthMode(entry, AUTH_MODE_WPA);
            } else if (!ckip && suite[OUI_LEN] == AKM_SUITE_PSK) {
                OfferAuthMode(entry, AUTH_MODE_WPA_PSK);
            }
            c.Advance(SUITE_LEN);
        }
    }

    if (!ckip) {
        if (entry->BssType == BSS_TYPE_ADHOC) {
            entry->AuthMode = entry->AuthModeAux = AUTH_MODE_WPA_NONE;
            entry->WepStatus = entry->WpaGroupCipher;
            if (entry->WpaPairwiseCipherAux == ENCRYPTION_DISABLED) entry->WpaPairwiseCipherAux = entry->WpaGroupCipher;
        } else {
            entry->WepStatus = entry->WpaPairwiseCipher;
        }
    }
    if (entry->WpaGroupCipher != entry->WpaPairwiseCipher) entry->WpaMixedCiphers = 1;
}

// The RSN element (e: id onwards).
void ParseRsnIe(BssEntry* entry, const UCHAR* e, ULONG total) {
    if (total < 4 || GetLe16(e + 2) != RSN_VERSION) return;
    if (total < 4 + SUITE_LEN || !Equal(e + 4, RSN_OUI, OUI_LEN)) return;

    IeCursor c{e, 4, total};
    OfferGroup(entry, c.At()[OUI_LEN], &entry->RsnGroupCipher);
    c.Advance(SUITE_LEN);

    // Capabilities follow the lists only when these were whole.
    bool complete = ReadPairwiseList(c, true, &entry->RsnPairwiseCipher, &entry->RsnPairwiseCipherAux);
    complete = complete && c.Remaining() >= 2;
    if (complete) {
        ULONG count = GetLe16(c.At());
        c.Advance(2);
        for (; count > 0; --count) {
            if (c.Remaining() < SUITE_LEN) {
                complete = false;
                break;
            }
            const UCHAR* suite = c.At();
            c.Advance(SUITE_LEN);
            if (Equal(suite, CCX_OUI, OUI_LEN)) {
                // Cisco-compatible key management ends the list.
                entry->CckmAkm = 1;
                OfferAuthMode(entry, AUTH_MODE_WPA2);
                break;
            }
            if (!Equal(suite, RSN_OUI, OUI_LEN)) continue;
            switch (suite[OUI_LEN]) {
            case AKM_SUITE_8021X: OfferAuthMode(entry, AUTH_MODE_WPA2); break;
            case AKM_SUITE_PSK: OfferAuthMode(entry, AUTH_MODE_WPA2_PSK); break;
            case AKM_SUITE_8021X_SHA256:
                entry->RsnSha256Akm = 1;
                OfferAuthMode(entry, AUTH_MODE_WPA2);
                break;
            case AKM_SUITE_PSK_SHA256:
                entry->RsnSha256Akm = 1;
                OfferAuthMode(entry, AUTH_MODE_WPA2_PSK);
                break;
            default: break;
            }
        }
    }

    if (entry->BssType == BSS_TYPE_ADHOC) {
        entry->AuthMode = entry->AuthModeAux = AUTH_MODE_WPA_NONE;
        entry->WpaPairwiseCipherAux = entry->RsnPairwiseCipherAux;
        entry->WpaGroupCipher = entry->RsnGroupCipher;
        entry->WepStatus = entry->WpaGroupCipher;
        if (entry->WpaPairwiseCipherAux == ENCRYPTION_DISABLED) entry->WpaPairwiseCipherAux = entry->WpaGroupCipher;
    }
    entry->WepStatus = entry->RsnPairwiseCipher;
    entry->RsnCapability = complete && c.Remaining() >= 2 ? GetLe16(c.At()) : 0;
    if (entry->RsnGroupCipher != entry->RsnPairwiseCipher) entry->RsnMixedCiphers = 1;
}

// The WAPI element, compared with the driver's own two templates; returns the marks to add.
ULONG ParseWapiIe(const UCHAR* e, ULONG total) {
    const UCHAR* psk = WapiIeTemplate;
    const UCHAR* cert = WapiCertIeTemplate;
    ULONG marks = 0;
    if (e[1] < psk[1] - 2 || total < WAPI_IE_AKM_SUITE ||
        !Equal(e + WAPI_IE_VERSION, psk + WAPI_IE_VERSION, 2))
        return marks;

    IeCursor c{e, WAPI_IE_AKM_COUNT, total};
    // AKM suites: the first is examined whatever the count; an unknown suite stops the list there.
    ULONG count = GetLe16(c.At());
    c.Advance(2);
    ULONG examined = 0;
    do {
        if (c.Remaining() < SUITE_LEN) return marks;
        if (Equal(c.At(), psk + WAPI_IE_AKM_SUITE, SUITE_LEN))
            marks |= WAPI_MARK_PSK;
        else if (Equal(c.At(), cert + WAPI_IE_AKM_SUITE, SUITE_LEN))
            marks |= WAPI_MARK_CERT;
        else
            break;
        c.Advance(SUITE_LEN);
    } while (++examined < count);

    // Unicast suites: SMS4 only.
    if (c.Remaining() < 2) return marks;
    count = GetLe16(c.At());
    c.Advance(2);
    examined = 0;
    do {
        if (c.Remaining() < SUITE_LEN) return marks;
        if (!Equal(c.At(), psk + WAPI_IE_UNICAST_SUITE, SUITE_LEN)) break;
        c.Advance(SUITE_LEN);
    } while (++examined < count);

    if (c.Remaining() >= SUITE_LEN && Equal(c.At(), psk + WAPI_IE_MULTICAST_SUITE, SUITE_LEN)) marks |= WAPI_MARK_MATCH;
    return marks;
}

}  // namespace

void BssClearSecurityOffer(BssEntry* entry) {
    entry->AuthMode = 0;
    entry->AuthModeAux = 0;
    entry->GroupWepSuite = 0;
    entry->WpaPairwiseCipher = entry->WpaPairwiseCipherAux = entry->WpaGroupCipher = ENCRYPTION_DISABLED;
    entry->WpaMixedCiphers = 0;
    entry->RsnPairwiseCipher = entry->RsnPairwiseCipherAux = entry->RsnGroupCipher = ENCRYPTION_DISABLED;
    entry->RsnCapability = 0;
    entry->RsnMixedCiphers = 0;
}

void BssCipherParse(BssEntry* entry) {
    WscCheckWPSAP(entry);

    BssClearSecurityOffer(entry);
    entry->WepStatus = entry->Privacy == 1 ? ENCRYPTION_WEP_ENABLED : ENCRYPTION_DISABLED;
    entry->RsnSha256Akm = 0;
    entry->CckmAkm = 0;
    ULONG wapi = 0;

    const ULONG length = std::min<ULONG>(entry->VarIeLen, BSS_VAR_IES_LEN);
    for (ULONG pos = 0; pos + ELEMENT_HEADER_BYTES <= length;) {
        const UCHAR* e = entry->VarIes + pos;
        const ULONG total = ELEMENT_HEADER_BYTES + e[1];
        if (total > length - pos) break;
        switch (e[0]) {
        case EID_RSN: ParseRsnIe(entry, e, total); break;
        case EID_WAPI: wapi |= ParseWapiIe(e, total); break;
        case EID_VENDOR_SPECIFIC: ParseVendorIe(entry, e, total); break;
        default: break;
        }
        pos += total;
    }

    if (wapi & WAPI_MARK_MATCH) {
        if (wapi & WAPI_MARK_CERT) entry->AuthMode = AUTH_MODE_WAI_CERT;
        if (wapi & WAPI_MARK_PSK) entry->AuthMode = AUTH_MODE_WAI_PSK;
        if ((wapi & WAPI_MARK_CERT) && (wapi & WAPI_MARK_PSK)) entry->AuthMode = AUTH_MODE_WAI_PSK_CERT;
        entry->AuthModeAux = entry->AuthMode;
        entry->GroupWepSuite = 0;
        entry->WpaPairwiseCipher = ENCRYPTION_SMS4_ENABLED;
        entry->WpaPairwiseCipherAux = ENCRYPTION_DISABLED;
        entry->WpaGroupCipher = ENCRYPTION_SMS4_ENABLED;
        entry->WpaMixedCiphers = 0;
        entry->WepStatus = ENCRYPTION_SMS4_ENABLED;
    }
}
