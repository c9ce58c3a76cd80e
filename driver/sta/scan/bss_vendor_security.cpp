// The security of a BSS announced inside the multiple-SSID vendor element: its record carries
// a big-endian security word instead of WPA or RSN elements. The word is decoded into the
// entry's security fields and a matching WPA, RSN or Cisco-compatible key-management element
// is synthesised into VarIes.
#include "driver/sta/scan/bss_security_offer.h"
#include "driver/sta/scan/bss_table.h"

#include <algorithm>

#include "driver/include/byte_order.h"
#include "driver/include/security_ie.h"
#include "driver/security/security_settings.h"
#include "platform/ndis/ndis.h"

namespace {

// The record: one byte not interpreted, the security word, the SSID length and the SSID.
constexpr ULONG RECORD_SECURITY_WORD = 1;
constexpr ULONG RECORD_MIN_LEN = RECORD_SECURITY_WORD + 4;

// Fields of the security word.
constexpr ULONG WORD_GROUP_MASK = 0xF;          // bits 0-3
constexpr ULONG WORD_PAIRWISE_SHIFT = 4;        // bits 4-18
constexpr ULONG WORD_PAIRWISE_MASK = 0x7FFF;
constexpr ULONG WORD_AKM_SHIFT = 25;            // bits 25-30
constexpr ULONG WORD_AKM_MASK = 0x3F;

// Group codes, the pairwise code of TKIP, AKM codes and the CKIP pairwise codes.
constexpr ULONG GROUP_NONE = 0;
constexpr ULONG GROUP_WEP40 = 1;
constexpr ULONG GROUP_WEP104 = 2;
constexpr ULONG GROUP_TKIP = 3;
constexpr ULONG PAIRWISE_TKIP = 8;
constexpr ULONG AKM_WPA = 1;
constexpr ULONG AKM_WPA_PSK = 2;
constexpr ULONG AKM_WPA2 = 4;
constexpr ULONG AKM_WPA2_PSK = 8;
constexpr ULONG AKM_CCKM_TKIP = 16;
constexpr ULONG AKM_CCKM_AES = 32;
struct CkipCode {
    ULONG pairwise;
    UCHAR flag;
};
constexpr CkipCode CKIP_CODES[] = {{32, 0x18}, {64, 0x10}, {128, 0x08}};

// Appends a whole element to VarIes when it fits.
void AppendIe(BssEntry* entry, const UCHAR* ie, ULONG length) {
    if (entry->VarIeLen + length > BSS_VAR_IES_LEN) return;
    NdisMoveMemory(entry->VarIes + entry->VarIeLen, ie, length);
    entry->VarIeLen = static_cast<USHORT>(entry->VarIeLen + length);
}

// The group suite type of a group code, with the group cipher, WEP suite and mixed flag it sets.
UCHAR GroupSuite(BssEntry* entry, ULONG g, ULONG* groupCipher, UCHAR* mixed) {
    switch (g) {
    case GROUP_WEP40:
    case GROUP_WEP104:
        *groupCipher = ENCRYPTION_WEP_ENABLED;
        entry->GroupWepSuite = g == GROUP_WEP40 ? CIPHER_SUITE_WEP40 : CIPHER_SUITE_WEP104;
        *mixed = 1;
        return static_cast<UCHAR>(entry->GroupWepSuite);
    case GROUP_TKIP: *groupCipher = ENCRYPTION_TKIP_ENABLED; return CIPHER_SUITE_TKIP;
    default: *groupCipher = ENCRYPTION_AES_ENABLED; return CIPHER_SUITE_CCMP;
    }
}

// The pairwise suite type of a pairwise code, with both pairwise cipher fields.
UCHAR PairwiseSuite(ULONG p, ULONG* pairwise, ULONG* aux) {
    const bool tkip = p == PAIRWISE_TKIP;
    *pairwise = *aux = tkip ? ENCRYPTION_TKIP_ENABLED : ENCRYPTION_AES_ENABLED;
    return tkip ? CIPHER_SUITE_TKIP : CIPHER_SUITE_CCMP;
}

}  // namespace

void BssParseVendorSecurityIe(QXMPAdapter*, BssEntry* entry, const UCHAR* record, ULONG recordLen,
                              USHORT elementListLen, const UCHAR* elementList) {
    BssClearSecurityOffer(entry);
    entry->WepStatus = ENCRYPTION_DISABLED;
    entry->CkipFlag = 0;
    NdisZeroMemory(entry->VarIes, sizeof(entry->VarIes));
    entry->VarIeLen = 0;

    // The list's elements but the WPA ones become VarIes; a truncated element ends the copy.
    const ULONG listLen = elementList == nullptr ? 0 : elementListLen;
    for (ULONG pos = 0; pos + ELEMENT_HEADER_BYTES <= listLen;) {
        const UCHAR* e = elementList + pos;
        const ULONG total = ELEMENT_HEADER_BYTES + e[1];
        if (total > listLen - pos) break;
        const bool wpa = e[0] == EID_VENDOR_SPECIFIC && total >= 2 + SUITE_LEN &&
                         std::equal(e + 2, e + 2 + SUITE_LEN, WPA_OUI_TYPE);
        if (!wpa) {
            if (entry->VarIeLen + total > BSS_VAR_IES_LEN) break;
            AppendIe(entry, e, total);
        }
        pos += total;
    }

    if (record == nullptr || recordLen < RECORD_MIN_LEN) return;
    const ULONG word = GetBe32(record + RECORD_SECURITY_WORD);
    const ULONG g = word & WORD_GROUP_MASK;
    const ULONG p = word >> WORD_PAIRWISE_SHIFT & WORD_PAIRWISE_MASK;
    const ULONG a = word >> WORD_AKM_SHIFT & WORD_AKM_MASK;

    if (g == GROUP_NONE) {
        entry->CapabilityInfo &= static_cast<USHORT>(~CAP_INFO_PRIVACY);
        return;
    }
    entry->WepStatus = ENCRYPTION_WEP_ENABLED;
    entry->CapabilityInfo |= CAP_INFO_PRIVACY;
    entry->Privacy = 1;

    if (a == AKM_WPA || a == AKM_WPA_PSK) {
        UCHAR ie[sizeof(WPA_IE_TEMPLATE)];
        std::copy(std::begin(WPA_IE_TEMPLATE), std::end(WPA_IE_TEMPLATE), ie);
        ie[WPA_IE_GROUP_TYPE] = GroupSuite(entry, g, &entry->WpaGroupCipher, &entry->WpaMixedCiphers);
        ie[WPA_IE_PAIRWISE_TYPE] = PairwiseSuite(p, &entry->WpaPairwiseCipher, &entry->WpaPairwiseCipherAux);
        ie[WPA_IE_AKM_TYPE] = a == AKM_WPA ? AKM_SUITE_8021X : AKM_SUITE_PSK;
        entry->AuthMode = entry->AuthModeAux = a == AKM_WPA ? AUTH_MODE_WPA : AUTH_MODE_WPA_PSK;
        entry->WepStatus = entry->WpaPairwiseCipher;
        AppendIe(entry, ie, sizeof(ie));
    } else if (a == AKM_WPA2 || a == AKM_WPA2_PSK) {
        UCHAR ie[sizeof(RSN_IE_TEMPLATE)];
        std::copy(std::begin(RSN_IE_TEMPLATE), std::end(RSN_IE_TEMPLATE), ie);
        ie[RSN_IE_GROUP_TYPE] = GroupSuite(entry, g, &entry->RsnGroupCipher, &entry->RsnMixedCiphers);
        ie[RSN_IE_PAIRWISE_TYPE] = PairwiseSuite(p, &entry->RsnPairwiseCipher, &entry->RsnPairwiseCipherAux);
        ie[RSN_IE_AKM_TYPE] = a == AKM_WPA2 ? AKM_SUITE_8021X : AKM_SUITE_PSK;
        entry->AuthMode = entry->AuthModeAux = a == AKM_WPA2 ? AUTH_MODE_WPA2 : AUTH_MODE_WPA2_PSK;
        entry->WepStatus = entry->RsnPairwiseCipher;
        AppendIe(entry, ie, sizeof(ie));
    } else if (a == AKM_CCKM_TKIP) {
        entry->AuthMode = entry->AuthModeAux = AUTH_MODE_WPA;
        entry->WpaPairwiseCipher = entry->WpaPairwiseCipherAux = entry->WpaGroupCipher = ENCRYPTION_TKIP_ENABLED;
        entry->WepStatus = ENCRYPTION_TKIP_ENABLED;
        AppendIe(entry, CCKM_IE_TEMPLATE, sizeof(CCKM_IE_TEMPLATE));
    } else if (a == AKM_CCKM_AES) {
        entry->AuthMode = entry->AuthModeAux = AUTH_MODE_WPA2;
        entry->RsnPairwiseCipher = entry->RsnPairwiseCipherAux = entry->RsnGroupCipher = ENCRYPTION_AES_ENABLED;
        entry->WepStatus = ENCRYPTION_AES_ENABLED;
        AppendIe(entry, CCKM_IE_TEMPLATE, sizeof(CCKM_IE_TEMPLATE));
    } else {
        for (const CkipCode& code : CKIP_CODES)
            if (p == code.pairwise) entry->CkipFlag = code.flag;
    }
}
