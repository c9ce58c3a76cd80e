// Vendor-specific (221) and pre-standard elements the station reads in beacons, probe and
// association responses: the WMM prefixes (published values), the peer-capability element,
// the pre-standard HT and VHT elements and the client-extension element ids. The OUIs of
// the peer-capability and pre-standard elements are this driver's own values; the
// client-extension OUI is CCX_OUI (driver/include/security_ie.h).
#pragma once

#include <cstdint>

#include "driver/include/ieee80211.h"

// ---- WMM (OUI 00-50-F2, type 2) ----
constexpr uint8_t WMM_PARAM_PREFIX[] = {0x00, 0x50, 0xF2, 0x02, 0x01, 0x01};   // subtype 1, version 1
constexpr uint8_t WMM_INFO_PREFIX[] = {0x00, 0x50, 0xF2, 0x02, 0x00, 0x01};    // subtype 0, version 1
constexpr uint8_t WMM_PARAM_BODY_LEN = 24;
constexpr uint8_t WMM_INFO_BODY_LEN = 7;
constexpr uint32_t WMM_QOS_INFO = 6;             // body offset: QoS info (bit 7 U-APSD, bits 0-3 count)
constexpr uint32_t WMM_AC_RECORDS = 8;           // body offset: four 4-byte access-category records
constexpr uint32_t WMM_AC_RECORD_LEN = 4;
constexpr uint8_t WMM_QOS_INFO_UAPSD = 0x80;
constexpr uint8_t WMM_QOS_INFO_COUNT_MASK = 0x0F;
constexpr uint8_t WMM_ACI_SHIFT = 5;             // ACI/AIFSN byte: bits 5-6 ACI, 4 ACM, 0-3 AIFSN
constexpr uint8_t WMM_ACI_MASK = 0x60;
constexpr uint8_t WMM_ACM = 0x10;
constexpr uint8_t WMM_AIFSN_MASK = 0x0F;
constexpr uint8_t WMM_ECW_MIN_MASK = 0x0F;       // ECW byte: low nibble ECWmin, high nibble ECWmax
constexpr uint8_t WMM_ECW_MAX_SHIFT = 4;

// ---- Peer-capability element: 221, 7, OUI, capability byte, three zero bytes ----
constexpr uint8_t PEER_CAP_OUI[] = {0x02, 0x5C, 0x31};
constexpr uint8_t PEER_CAP_BODY_LEN = 7;
constexpr uint32_t PEER_CAP_BYTE = 3;            // body offset of the capability byte
constexpr uint32_t PEER_CAP_NONE_ANNOUNCED = 0xF0000000;   // the element came with capability 0

// ---- Pre-standard HT and VHT elements: 221, length, OUI, type ----
constexpr uint8_t PRE_N_HT_OUI[] = {0x02, 0x5C, 0x32};
constexpr uint8_t PRE_N_TYPE_HT_CAPABILITY = 51;
constexpr uint8_t PRE_N_TYPE_HT_OPERATION = 52;
// The vendor VHT element: body bytes 3 and 4 are 4 and 8, then from byte 5 an embedded VHT
// Capabilities element (191, 12) followed by a VHT Operation element (192, 5).
constexpr uint8_t VENDOR_VHT_TYPE = 4;
constexpr uint8_t VENDOR_VHT_SUBTYPE = 8;
constexpr uint32_t VENDOR_VHT_EMBEDDED = 5;
constexpr uint8_t VENDOR_VHT_MIN_BODY_LEN = 26;
constexpr uint32_t PRE_N_BODY = 4;               // body offset of the carried HT body (after OUI and type)

// ---- Element ids of the pre-standard HT drafts and of the client extensions ----
constexpr uint8_t EID_HT_CAPABILITIES_PRE_N = 52;
constexpr uint8_t EID_HT_OPERATION_PRE_N = 53;
constexpr uint8_t EID_CCX_AP_NAME = 133;         // CKIP flags at body 8, the name at body 10
constexpr uint8_t EID_CCX_AP_ADDRESS = 149;      // 10 bytes: CCX_OUI, a type, the address at body 4
constexpr uint8_t CCX_AP_NAME_MIN_LEN = 28;
constexpr uint32_t CCX_AP_NAME_CKIP = 8;
constexpr uint32_t CCX_AP_NAME_TEXT = 10;
constexpr uint8_t CCX_AP_ADDRESS_LEN = 10;
constexpr uint32_t CCX_AP_ADDRESS_BYTES = 4;
// Client-extension vendor elements (221, CCX_OUI, type): the version element keeps the
// channel at a join when its version (body 4) is 2 or more; the capability element of probe
// requests carries the u16 1.
constexpr uint8_t CCX_IE_TYPE_CAPABILITY = 1;
constexpr uint8_t CCX_IE_TYPE_VERSION = 3;
constexpr uint8_t CCX_VERSION_KEEP_CHANNEL = 2;
constexpr uint8_t CCX_IE_TYPE_20 = 20;            // its value byte is kept for the association
constexpr uint8_t CCX_VENDOR_BODY_LEN = 5;       // OUI, a type, a value
constexpr uint8_t EID_CCX_CELL_POWER = 150;      // body: client-extension OUI, then byte 4 the limit
constexpr uint8_t CCX_CELL_POWER_LEN = 6;
constexpr uint32_t CCX_CELL_POWER_VALUE = 4;

// Wi-Fi Direct element: the WFA OUI and the P2P type.
constexpr uint8_t P2P_IE_PREFIX[] = {WFA_OUI[0], WFA_OUI[1], WFA_OUI[2], WFA_OUI_TYPE_P2P};

// Access points whose beacons announce one of these OUIs get per-chip interoperability
// adjustments (the five peer-vendor flags, numbered 1 to 5). Placeholders.
constexpr uint32_t PEER_VENDOR_FLAG_COUNT = 5;
constexpr uint8_t PEER_VENDOR_FLAG_OUIS[PEER_VENDOR_FLAG_COUNT][3] = {
    {0x02, 0x00, 0x11}, {0x02, 0x00, 0x12}, {0x02, 0x00, 0x13}, {0x02, 0x00, 0x14}, {0x02, 0x00, 0x15},
};
