// The WAPI element (id 68) in the published WAPI format: version 1, an AKM suite count and
// list, a unicast cipher suite count and list, the multicast cipher suite and the WAPI
// capability field. Suites are the WAPI OUI 00-14-72 and a type byte; counts, version and
// capability are little-endian u16.
#pragma once

#include <cstdint>

namespace qx::sim {

constexpr uint8_t EID_WAPI = 68;
constexpr uint8_t WAPI_OUI[] = {0x00, 0x14, 0x72};
constexpr uint8_t WAPI_AKM_PSK = 2;     // authentication and key management by pre-shared key
constexpr uint8_t WAPI_CIPHER_SMS4 = 1;

// The element an access point of the pre-shared-key kind advertises: one AKM suite (PSK), one
// unicast suite (SMS4), the multicast suite (SMS4), no capabilities.
constexpr uint8_t WAPI_PSK_ELEMENT[] = {
    EID_WAPI, 20,
    0x01, 0x00,                                                    // version 1
    0x01, 0x00, WAPI_OUI[0], WAPI_OUI[1], WAPI_OUI[2], WAPI_AKM_PSK,  // one AKM suite
    0x01, 0x00, WAPI_OUI[0], WAPI_OUI[1], WAPI_OUI[2], WAPI_CIPHER_SMS4,  // one unicast suite
    WAPI_OUI[0], WAPI_OUI[1], WAPI_OUI[2], WAPI_CIPHER_SMS4,       // multicast suite
    0x00, 0x00,                                                    // capabilities
};
static_assert(sizeof(WAPI_PSK_ELEMENT) == 2 + 20);

}  // namespace qx::sim
