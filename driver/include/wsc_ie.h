// The WSC (WPS) vendor element: OUI 00-50-F2 type 4, then attributes of a big-endian u16
// type and a big-endian u16 length. Values are the published ones.
#pragma once

#include <cstdint>

constexpr uint8_t WSC_OUI_TYPE[] = {0x00, 0x50, 0xF2, 0x04};
constexpr uint32_t WSC_IE_ATTRS_OFFSET = 6;      // after id, length, OUI and type
constexpr uint32_t WSC_ATTR_HEADER_LEN = 4;      // type, length

constexpr uint16_t WSC_ATTR_REQUEST_TYPE = 0x103A;
constexpr uint16_t WSC_ATTR_VERSION = 0x104A;
constexpr uint16_t WSC_ATTR_VENDOR_EXTENSION = 0x1049;
constexpr uint8_t WSC_VERSION_1 = 0x10;
constexpr uint8_t WSC_REQUEST_TYPE_ENROLLEE = 1;           // an enrollee, open 802.1X
constexpr uint8_t WSC_REQUEST_TYPE_WLAN_MANAGER_REGISTRAR = 3;
constexpr uint16_t WSC_ATTR_AP_SETUP_LOCKED = 0x1057;

// The Wi-Fi Alliance vendor extension: its id, then subelements of an id byte and a length byte.
constexpr uint8_t WFA_VENDOR_EXTENSION_ID[] = {0x00, 0x37, 0x2A};
constexpr uint8_t WFA_SUBELEM_VERSION2 = 0;

constexpr uint16_t WSC_ATTR_DEVICE_PASSWORD_ID = 0x1012;
constexpr uint16_t WSC_ATTR_MESSAGE_TYPE = 0x1022;
constexpr uint16_t WSC_ATTR_UUID_E = 0x1047;
constexpr uint32_t WSC_UUID_LEN = 16;
constexpr uint8_t WSC_MSG_TYPE_M1 = 0x04;
constexpr uint16_t WSC_DEVICE_PASSWORD_PUSH_BUTTON = 4;
