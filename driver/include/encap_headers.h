// Headers that open the body of data frames carrying the client extensions' IAPP messages and
// TDLS action frames. One constant each serves the frame builders and the receive
// classifier.
#pragma once

#include <cstdint>

#include "driver/include/ieee80211.h"

// OUI of the client extensions' IAPP SNAP header: a neutral placeholder for the maker's value.
constexpr uint8_t CCX_IAPP_OUI_PLACEHOLDER[3] = {0x00, 0x00, 0x5A};

constexpr uint32_t CCX_IAPP_SNAP_HEADER_LEN = 8;
// LLC (AA AA 03), the IAPP OUI and a zero protocol id.
constexpr uint8_t CcxIappSnapHeader[CCX_IAPP_SNAP_HEADER_LEN] = {
    0xAA, 0xAA, 0x03, CCX_IAPP_OUI_PLACEHOLDER[0], CCX_IAPP_OUI_PLACEHOLDER[1], CCX_IAPP_OUI_PLACEHOLDER[2],
    0x00, 0x00};

// The fixed 2-byte field after the addresses of an IAPP frame in Ethernet form, the same in
// every IAPP frame: a neutral placeholder for the value the access points expect. The transmit
// path recognises IAPP frames by their SNAP header, not by this field.
constexpr uint16_t CCX_IAPP_ETH_FIELD_PLACEHOLDER = 0x0000;

constexpr uint32_t TDLS_ENCAP_HEADER_LEN = 10;
// RFC 1042 LLC/SNAP with the TDLS EtherType, the TDLS payload type and the TDLS category.
constexpr uint8_t TdlsEncapHeader[TDLS_ENCAP_HEADER_LEN] = {
    0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, ETHERTYPE_TDLS >> 8, ETHERTYPE_TDLS & 0xFF, TDLS_PAYLOAD_TYPE,
    CATEGORY_TDLS};

// ---- 802.3 to 802.11 conversion of data frames ----
constexpr uint32_t LLC_SNAP_HEADER_BYTES = 6;          // AA AA 03 and the OUI, before the EtherType
constexpr uint8_t Rfc1042Header[LLC_SNAP_HEADER_BYTES] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
constexpr uint8_t BridgeTunnelHeader[LLC_SNAP_HEADER_BYTES] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8};
// The two EtherTypes sent with the 802.1H bridge-tunnel header.
constexpr uint16_t ETHERTYPE_IPX = 0x8137;
constexpr uint16_t ETHERTYPE_AARP = 0x80F3;

// ---- CKIP encapsulation ----
// LLC (AA AA 03), the client extensions' OUI and a placeholder protocol id; the transmit path
// writes it, followed by MIC, sequence and EtherType, in place of the LLC/SNAP header, and the
// receive path recognises CKIP payloads by it.
constexpr uint32_t CKIP_SNAP_HEADER_LEN = 8;
constexpr uint8_t CKIP_PROTOCOL_ID_PLACEHOLDER[2] = {0x00, 0x01};
constexpr uint8_t CkipSnapHeader[CKIP_SNAP_HEADER_LEN] = {
    0xAA, 0xAA, 0x03, CCX_IAPP_OUI_PLACEHOLDER[0], CCX_IAPP_OUI_PLACEHOLDER[1], CCX_IAPP_OUI_PLACEHOLDER[2],
    CKIP_PROTOCOL_ID_PLACEHOLDER[0], CKIP_PROTOCOL_ID_PLACEHOLDER[1]};
constexpr uint32_t CKIP_MIC_LEN = 4;
constexpr uint32_t CKIP_SEQUENCE_LEN = 4;
