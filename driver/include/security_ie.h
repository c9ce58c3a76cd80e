// Security elements as they appear on the air: the WPA vendor element and the RSN element
// (OUIs, suite types, the one-suite templates the driver synthesises), the OUI of the
// Cisco-compatible extensions (which also marks their AKM and cipher suites), and the
// vendor elements whose OUI the driver compares. The WPA and RSN values are the published
// ones; the vendor OUIs are placeholders of this driver.
#pragma once

#include <cstdint>

constexpr uint32_t OUI_LEN = 3;
constexpr uint32_t SUITE_LEN = 4;                 // OUI and type

// ---- WPA vendor element: id 221, OUI 00-50-F2, type 1 ----
constexpr uint8_t WPA_OUI_TYPE[] = {0x00, 0x50, 0xF2, 0x01};
// ---- RSN element (id 48) ----
constexpr uint8_t RSN_OUI[] = {0x00, 0x0F, 0xAC};
constexpr uint16_t RSN_VERSION = 1;

// Cipher suite types (WPA and RSN).
constexpr uint8_t CIPHER_SUITE_WEP40 = 1;
constexpr uint8_t CIPHER_SUITE_TKIP = 2;
constexpr uint8_t CIPHER_SUITE_CCMP = 4;
constexpr uint8_t CIPHER_SUITE_WEP104 = 5;
constexpr uint8_t CIPHER_SUITE_BIP_CMAC_128 = 6;    // group management cipher suite
// AKM suite types (WPA and RSN).
constexpr uint8_t AKM_SUITE_NONE = 0;                // WPA-None of ad hoc networks
constexpr uint8_t AKM_SUITE_8021X = 1;
constexpr uint8_t AKM_SUITE_PSK = 2;
constexpr uint8_t AKM_SUITE_8021X_SHA256 = 5;
constexpr uint8_t AKM_SUITE_PSK_SHA256 = 6;

// ---- Vendor OUIs compared by the driver (placeholder values) ----
// The Cisco-compatible extensions; their AKM and cipher suites carry it too.
constexpr uint8_t CCX_OUI[] = {0x02, 0x00, 0x01};
// A vendor element of exactly 7 body bytes with this OUI marks a BSS that takes WEP keys.
constexpr uint8_t VENDOR_IE7_OUI[] = {0x02, 0x00, 0x02};
constexpr uint8_t VENDOR_IE7_BODY_LEN = 7;
// The multiple-SSID vendor element: OUI and type at bytes 2-5, the record count at byte 7,
// records from byte 8 (see BssParseVendorSecurityIe).
constexpr uint8_t MULTI_SSID_OUI_TYPE[] = {0x02, 0x00, 0x03, 0x01};
constexpr uint32_t MULTI_SSID_RECORD_COUNT = 7;
constexpr uint32_t MULTI_SSID_FIRST_RECORD = 8;
// A record: one byte, the big-endian security word, the SSID length, the SSID.
constexpr uint32_t MULTI_SSID_RECORD_SSID_LEN = 5;
constexpr uint32_t MULTI_SSID_RECORD_FIXED = 6;

// ---- Templates of the elements the driver synthesises: one group, one pairwise and one AKM suite ----
// WPA: suite types at bytes 11 (group), 17 (pairwise) and 23 (AKM).
constexpr uint8_t WPA_IE_TEMPLATE[] = {
    221, 22, 0x00, 0x50, 0xF2, 0x01,  // id, length, OUI, type
    0x01, 0x00,                       // version 1
    0x00, 0x50, 0xF2, CIPHER_SUITE_TKIP,
    0x01, 0x00, 0x00, 0x50, 0xF2, CIPHER_SUITE_TKIP,
    0x01, 0x00, 0x00, 0x50, 0xF2, AKM_SUITE_PSK,
};
constexpr uint32_t WPA_IE_GROUP_TYPE = 11;
constexpr uint32_t WPA_IE_PAIRWISE_TYPE = 17;
constexpr uint32_t WPA_IE_AKM_TYPE = 23;

// RSN: suite types at bytes 7 (group), 13 (pairwise) and 19 (AKM); capabilities 0.
constexpr uint8_t RSN_IE_TEMPLATE[] = {
    48, 20, 0x01, 0x00,               // id, length, version 1
    0x00, 0x0F, 0xAC, CIPHER_SUITE_CCMP,
    0x01, 0x00, 0x00, 0x0F, 0xAC, CIPHER_SUITE_CCMP,
    0x01, 0x00, 0x00, 0x0F, 0xAC, AKM_SUITE_PSK,
    0x00, 0x00,
};
constexpr uint32_t RSN_IE_GROUP_TYPE = 7;
constexpr uint32_t RSN_IE_PAIRWISE_TYPE = 13;
constexpr uint32_t RSN_IE_AKM_TYPE = 19;

// Cisco-compatible key management: a WPA element with TKIP ciphers whose AKM suite carries CCX_OUI.
constexpr uint8_t CCKM_IE_TEMPLATE[] = {
    221, 22, 0x00, 0x50, 0xF2, 0x01,
    0x01, 0x00,
    0x00, 0x50, 0xF2, CIPHER_SUITE_TKIP,
    0x01, 0x00, 0x00, 0x50, 0xF2, CIPHER_SUITE_TKIP,
    0x01, 0x00, CCX_OUI[0], CCX_OUI[1], CCX_OUI[2], 0x00,
};

static_assert(sizeof(WPA_IE_TEMPLATE) == 2 + 22 && sizeof(RSN_IE_TEMPLATE) == 2 + 20 &&
              sizeof(CCKM_IE_TEMPLATE) == 2 + 22);

// ---- Fast-roaming CKIP elements ----
// A WPA element whose group and pairwise suites carry CCX_OUI with the CKIP flags as their
// type (0x10 key permutation, 0x08 MIC, both, neither) and the client-extension AKM suite.
// The association request sends the one of its CKIP flags; a peer's beacon announces its
// flags with the same first 22 body bytes. In the order the beacon parser compares them.
constexpr uint32_t CKIP_IE_BODY_LEN = 22;
constexpr uint32_t CKIP_IE_TEMPLATE_COUNT = 4;
struct CkipIeTemplate {
    uint8_t CkipFlags;
    uint8_t Element[2 + CKIP_IE_BODY_LEN];
};
constexpr CkipIeTemplate CkipIeOf(uint8_t flags) {
    return {flags,
            {221, 22, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00,               // id, length, WPA OUI and type, version 1
             CCX_OUI[0], CCX_OUI[1], CCX_OUI[2], flags,                 // group suite
             0x01, 0x00, CCX_OUI[0], CCX_OUI[1], CCX_OUI[2], flags,     // one pairwise suite
             0x01, 0x00, CCX_OUI[0], CCX_OUI[1], CCX_OUI[2], 0x00}};    // one AKM suite
}
constexpr CkipIeTemplate CKIP_IE_TEMPLATES[CKIP_IE_TEMPLATE_COUNT] = {
    CkipIeOf(0x10), CkipIeOf(0x18), CkipIeOf(0x08), CkipIeOf(0x00),
};
