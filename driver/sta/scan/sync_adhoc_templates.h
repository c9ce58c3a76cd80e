// The WPA-None elements of an ad hoc network's probe responses: the WPA vendor element with
// one group and one pairwise suite of the same cipher and the "none" AKM suite. The ad hoc
// RSN element is RSN_IE_TEMPLATE (CCMP, CCMP, PSK) and the WAPI element comes from
// driver/security/wapi_ie.h.
#pragma once

#include <cstdint>

#include "driver/include/ieee80211.h"
#include "driver/include/security_ie.h"

constexpr uint8_t WPA_NONE_TKIP_IE[] = {
    EID_VENDOR_SPECIFIC, 22, 0x00, 0x50, 0xF2, 0x01,  // id, length, OUI, type
    0x01, 0x00,                                        // version 1
    0x00, 0x50, 0xF2, CIPHER_SUITE_TKIP,               // group
    0x01, 0x00, 0x00, 0x50, 0xF2, CIPHER_SUITE_TKIP,   // one pairwise
    0x01, 0x00, 0x00, 0x50, 0xF2, AKM_SUITE_NONE,      // one AKM
};
constexpr uint8_t WPA_NONE_AES_IE[] = {
    EID_VENDOR_SPECIFIC, 22, 0x00, 0x50, 0xF2, 0x01,
    0x01, 0x00,
    0x00, 0x50, 0xF2, CIPHER_SUITE_CCMP,
    0x01, 0x00, 0x00, 0x50, 0xF2, CIPHER_SUITE_CCMP,
    0x01, 0x00, 0x00, 0x50, 0xF2, AKM_SUITE_NONE,
};
static_assert(sizeof(WPA_NONE_TKIP_IE) == 24 && sizeof(WPA_NONE_AES_IE) == 24);
