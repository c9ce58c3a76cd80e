// Fixed elements and templates of the station's (re)association requests: the client-extension
// elements, the fast-roaming security elements and the group management cipher suite. The
// client-extension version and the fast-roaming AKM suite (CCX_OUI) are placeholders of this
// driver; the other bytes are the ones the requests must carry.
#pragma once

#include <cstdint>

#include "driver/ext/ext_block.h"
#include "driver/include/ieee80211.h"
#include "driver/include/security_ie.h"
#include "driver/include/vendor_ie.h"

// ---- Client extensions ----
// Element 149 of a request: fixed body.
constexpr uint8_t CCX_AP_ADDRESS_REQUEST_BODY[CCX_AP_ADDRESS_LEN] = {0x00, 0x40, 0x96, 0x00, 0x00,
                                                                     0x00, 0x00, 0x00, 0x02, 0x00};

// Element 133 of a request: 30 bytes, zero but for these; byte CCX_CKIP_FLAGS carries the
// station's CKIP flags (key permutation and MIC only).
constexpr uint8_t CCX_CKIP_REQUEST_LEN = 30;
constexpr uint8_t CCX_CKIP_REQUEST_FLAG_MASK = CKIP_FLAG_MIC | CKIP_FLAG_KEY_PERMUTATION;
constexpr uint8_t CCX_CKIP_REQUEST_BODY[CCX_CKIP_REQUEST_LEN] = {
    0x00, 0x00, 0x66, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x22,
};
static_assert(CCX_CKIP_FLAGS < CCX_CKIP_REQUEST_LEN);

// The client-extension version the station announces (placeholder value).
constexpr uint8_t CCX_OWN_VERSION = 2;
constexpr uint8_t CCX_VERSION_ELEMENT[] = {EID_VENDOR_SPECIFIC, CCX_VENDOR_BODY_LEN, CCX_OUI[0], CCX_OUI[1],
                                           CCX_OUI[2], CCX_VENDOR_TYPE_VERSION, CCX_OWN_VERSION};
static_assert(sizeof(CCX_VERSION_ELEMENT) == 2 + CCX_VENDOR_BODY_LEN);

// Bits of the type-0x14 element's value that the requests set.
constexpr uint8_t CCX_ASSOC_FLAG_WPA2 = 0x01;     // from CCX_CONTROL_ASSOC_FLAG on WPA2 networks
constexpr uint8_t CCX_ASSOC_FLAG_REQUEST = 0x02;  // set by every association request

// The fast-roaming element: prefix, last beacon timestamp (8), request number (4), MIC (8).
constexpr uint8_t CCX_FAST_ROAM_PREFIX[] = {0x00, 0x40, 0x96, 0x00};
constexpr uint32_t CCX_FAST_ROAM_MIC_LEN = 8;
constexpr uint8_t CCX_FAST_ROAM_LEN = sizeof(CCX_FAST_ROAM_PREFIX) + 8 + 4 + CCX_FAST_ROAM_MIC_LEN;
static_assert(CCX_FAST_ROAM_LEN == 24);

// ---- Fast-roaming security elements ----
// The WPA and RSN elements of the client-extension key management: one group suite (patched
// per network), one pairwise suite and the AKM suite CCX_OUI type 0. The WPA TKIP one is
// CCKM_IE_TEMPLATE; the CKIP ones are CKIP_IE_TEMPLATES.
constexpr uint8_t CCKM_WPA_AES_IE_TEMPLATE[] = {
    221, 22, 0x00, 0x50, 0xF2, 0x01,
    0x01, 0x00,
    0x00, 0x50, 0xF2, CIPHER_SUITE_CCMP,
    0x01, 0x00, 0x00, 0x50, 0xF2, CIPHER_SUITE_CCMP,
    0x01, 0x00, CCX_OUI[0], CCX_OUI[1], CCX_OUI[2], 0x00,
};
constexpr uint8_t CCKM_RSN_TKIP_IE_TEMPLATE[] = {
    EID_RSN, 20, 0x01, 0x00,
    0x00, 0x0F, 0xAC, CIPHER_SUITE_TKIP,
    0x01, 0x00, 0x00, 0x0F, 0xAC, CIPHER_SUITE_TKIP,
    0x01, 0x00, CCX_OUI[0], CCX_OUI[1], CCX_OUI[2], 0x00,
    0x00, 0x00,
};
constexpr uint8_t CCKM_RSN_AES_IE_TEMPLATE[] = {
    EID_RSN, 20, 0x01, 0x00,
    0x00, 0x0F, 0xAC, CIPHER_SUITE_CCMP,
    0x01, 0x00, 0x00, 0x0F, 0xAC, CIPHER_SUITE_CCMP,
    0x01, 0x00, CCX_OUI[0], CCX_OUI[1], CCX_OUI[2], 0x00,
    0x00, 0x00,
};
static_assert(sizeof(CCKM_WPA_AES_IE_TEMPLATE) == sizeof(CCKM_IE_TEMPLATE) &&
              sizeof(CCKM_RSN_TKIP_IE_TEMPLATE) == sizeof(RSN_IE_TEMPLATE) &&
              sizeof(CCKM_RSN_AES_IE_TEMPLATE) == sizeof(RSN_IE_TEMPLATE));

// ---- RSN ----
// The group management cipher suite of a request with management frame protection.
constexpr uint8_t GROUP_MGMT_CIPHER_SUITE[SUITE_LEN] = {RSN_OUI[0], RSN_OUI[1], RSN_OUI[2], CIPHER_SUITE_BIP_CMAC_128};
