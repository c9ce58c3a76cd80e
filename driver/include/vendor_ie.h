// Vendor-specific elements (id 221) that beacons and probe responses carry and the driver
// recognises by the start of their body: the published WMM prefixes, the Wi-Fi Direct prefix
// (WFA_OUI and its type, ieee80211.h), and this driver's own vendor OUIs. OUIs without a
// published value are placeholders of this driver.
#pragma once

#include <cstdint>

#include "driver/include/ieee80211.h"

// WMM: OUI 00-50-F2, type 2, then subtype (0 information, 1 parameter) and version 1.
constexpr uint8_t WMM_INFO_PREFIX[] = {0x00, 0x50, 0xF2, 0x02, 0x00, 0x01};
constexpr uint8_t WMM_PARAM_PREFIX[] = {0x00, 0x50, 0xF2, 0x02, 0x01, 0x01};
constexpr uint8_t WMM_INFO_BODY_LEN = 7;
constexpr uint8_t WMM_PARAM_BODY_LEN = 24;
constexpr uint32_t WMM_QOS_INFO = 6;              // body offset of the QoS info byte
constexpr uint32_t WMM_AC_RECORDS = 8;            // body offset of the four 4-byte AC records
constexpr uint8_t WMM_QOS_INFO_UAPSD = 0x80;
constexpr uint8_t WMM_QOS_INFO_COUNT_MASK = 0x0F;

// Wi-Fi Direct element: the WFA OUI and the P2P type.
constexpr uint8_t P2P_IE_PREFIX[] = {WFA_OUI[0], WFA_OUI[1], WFA_OUI[2], WFA_OUI_TYPE_P2P};

// The peer-capability element: this OUI, then one capability byte (body length 7).
constexpr uint8_t PEER_CAPABILITY_OUI[] = {0x02, 0x5C, 0x31};
constexpr uint8_t PEER_CAPABILITY_BODY_LEN = 7;
constexpr uint32_t PEER_CAPABILITY_VALUE = 3;          // body offset of the capability byte
constexpr uint32_t PEER_CAPABILITY_ZERO = 0xF0000000;  // reported for a capability byte of 0
constexpr uint32_t PEER_CAPABILITY_VHT_24G = 0x08;     // capability bit 3: VHT rates on 2.4 GHz

// Pre-standard HT elements: this OUI, a type byte, then the HT Capabilities (type 51) or HT
// Operation (type 52) body; type 4 with byte 4 equal to 8 carries VHT elements inside.
constexpr uint8_t PRE_STANDARD_HT_OUI[] = {0x00, 0x90, 0x4C};
constexpr uint8_t PRE_STANDARD_HT_CAP_TYPE = 51;
constexpr uint8_t PRE_STANDARD_HT_OP_TYPE = 52;
constexpr uint8_t PRE_STANDARD_VHT_TYPE = 4;
constexpr uint8_t PRE_STANDARD_VHT_SUBTYPE = 8;
constexpr uint32_t PRE_STANDARD_BODY = 4;         // body offset of the carried HT body
constexpr uint32_t PRE_STANDARD_VHT_ELEMENTS = 5; // body offset of the carried VHT elements

// Access points whose beacons announce one of these OUIs get per-chip interoperability
// adjustments (the five peer-vendor flags, numbered 1 to 5). Placeholders.
constexpr uint32_t PEER_VENDOR_FLAG_COUNT = 5;
constexpr uint8_t PEER_VENDOR_FLAG_OUIS[PEER_VENDOR_FLAG_COUNT][3] = {
    {0x02, 0x00, 0x11}, {0x02, 0x00, 0x12}, {0x02, 0x00, 0x13}, {0x02, 0x00, 0x14}, {0x02, 0x00, 0x15},
};

// Element ids of the pre-standard HT drafts, read in association responses.
constexpr uint8_t EID_HT_CAPABILITIES_PRE_N = 52;
constexpr uint8_t EID_HT_OPERATION_PRE_N = 53;

// Element ids of the client extensions.
constexpr uint8_t EID_CCX_CKIP = 133;             // body byte 8: CKIP flags, from byte 10 the AP's name
constexpr uint32_t CCX_CKIP_MIN_LEN = 28;
constexpr uint32_t CCX_CKIP_FLAGS = 8;
constexpr uint32_t CCX_CKIP_AP_NAME = 10;
constexpr uint8_t EID_CCX_AP_ADDRESS = 149;       // 10 bytes: client-extension OUI, a type, the address at body 4
constexpr uint8_t CCX_AP_ADDRESS_LEN = 10;
constexpr uint32_t CCX_AP_ADDRESS_BYTES = 4;
constexpr uint8_t EID_CCX_CELL_POWER = 150;       // body: client-extension OUI, then byte 4 the limit
// The client-extension vendor element of body length 5: OUI, a type, a value.
constexpr uint8_t CCX_VENDOR_BODY_LEN = 5;
constexpr uint8_t CCX_VENDOR_TYPE_VERSION = 3;
constexpr uint8_t CCX_VENDOR_TYPE_20 = 20;
constexpr uint8_t CCX_VERSION_KEEP_CHANNEL = 2;   // an access point of this version keeps the channel at a join
// The capability element of the station's probe requests: OUI, type 1, then the u16 1.
constexpr uint8_t CCX_VENDOR_TYPE_CAPABILITY = 1;
