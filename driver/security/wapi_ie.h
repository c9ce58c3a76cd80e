// The driver's own WAPI element (id 68) as association requests carry it: version 1, one
// AKM suite, one unicast suite (SMS4), the multicast suite (SMS4), capabilities 0. Suites of
// the published WAPI format, OUI 00-14-72. WapiCertIeTemplate is the same element with the
// certificate AKM suite.
#pragma once

#include <cstdint>

constexpr uint8_t EID_WAPI = 68;
constexpr uint8_t WAPI_OUI[] = {0x00, 0x14, 0x72};
constexpr uint8_t WAPI_AKM_CERT = 1;
constexpr uint8_t WAPI_AKM_PSK = 2;
constexpr uint8_t WAPI_CIPHER_SMS4 = 1;

// Offsets in the templates.
constexpr uint32_t WAPI_IE_VERSION = 2;
constexpr uint32_t WAPI_IE_AKM_COUNT = 4;
constexpr uint32_t WAPI_IE_AKM_SUITE = 6;
constexpr uint32_t WAPI_IE_UNICAST_SUITE = 12;
constexpr uint32_t WAPI_IE_MULTICAST_SUITE = 16;

constexpr uint8_t WapiIeTemplate[] = {
    EID_WAPI, 20, 0x01, 0x00,
    0x01, 0x00, 0x00, 0x14, 0x72, WAPI_AKM_PSK,
    0x01, 0x00, 0x00, 0x14, 0x72, WAPI_CIPHER_SMS4,
    0x00, 0x14, 0x72, WAPI_CIPHER_SMS4,
    0x00, 0x00,
};
constexpr uint8_t WapiCertIeTemplate[] = {
    EID_WAPI, 20, 0x01, 0x00,
    0x01, 0x00, 0x00, 0x14, 0x72, WAPI_AKM_CERT,
    0x01, 0x00, 0x00, 0x14, 0x72, WAPI_CIPHER_SMS4,
    0x00, 0x14, 0x72, WAPI_CIPHER_SMS4,
    0x00, 0x00,
};
static_assert(sizeof(WapiIeTemplate) == 2 + 20 && sizeof(WapiCertIeTemplate) == sizeof(WapiIeTemplate));
