// WAI packets of the WAPI pre-shared-key exchanges: the 12-byte header and the five bodies of
// the unicast key negotiation (request, response, confirmation) and the multicast key
// announcement (announcement, response). Multi-byte fields big-endian; offsets count from the
// start of the WAI packet. On the air a WAI packet follows a 24-byte data header and the 8-byte
// LLC/SNAP header with EtherType 0x88B4, so it starts at frame byte 32.
#pragma once

#include "platform/kernel/nt_types.h"

// Header.
constexpr ULONG WAI_HDR_VERSION = 0;          // 2 bytes: 1
constexpr ULONG WAI_HDR_TYPE = 2;             // 1: WAI protocol
constexpr ULONG WAI_HDR_SUBTYPE = 3;
constexpr ULONG WAI_HDR_RESERVED = 4;
constexpr ULONG WAI_HDR_LENGTH = 6;           // the whole packet: header, body and MIC
constexpr ULONG WAI_HDR_SEQUENCE = 8;
constexpr ULONG WAI_HDR_FRAGMENT = 10;
constexpr ULONG WAI_HDR_FLAG = 11;
constexpr ULONG WAI_HEADER_LEN = 12;
constexpr UCHAR WAI_HDR_FLAG_USK_REKEY = 0x10;   // header Flag bit 4
constexpr UCHAR WAI_HDR_FLAG_STAKEY = 0x20;      // header Flag bit 5

constexpr ULONG WAI_FRAME_OFFSET = 32;        // 24-byte data header + 8-byte LLC/SNAP
constexpr ULONG WAI_FRAME_SUBTYPE = WAI_FRAME_OFFSET + WAI_HDR_SUBTYPE;   // frame byte 35
constexpr ULONG WAI_MIC_LEN = 20;
// The MIC covers Length - 32 bytes from the first body byte (the body before the MIC).
constexpr ULONG WAI_MIC_COVERAGE_OFFSET = WAI_HEADER_LEN;
constexpr ULONG WAI_MIC_UNCOVERED = WAI_HEADER_LEN + WAI_MIC_LEN;

// WaiSubtype.
constexpr UCHAR WAI_UNICAST_KEY_REQUEST = 8;      // AE to ASUE
constexpr UCHAR WAI_UNICAST_KEY_RESPONSE = 9;     // ASUE to AE
constexpr UCHAR WAI_UNICAST_KEY_CONFIRM = 10;     // AE to ASUE
constexpr UCHAR WAI_MULTICAST_KEY_ANNOUNCE = 11;  // AE to ASUE
constexpr UCHAR WAI_MULTICAST_KEY_RESPONSE = 12;  // ASUE to AE

// Unicast key negotiation request (Length 74).
constexpr USHORT WAI_REQUEST_LEN = 74;
constexpr ULONG WAI_REQ_FLAG = 12;
constexpr ULONG WAI_REQ_BKID = 13;
constexpr ULONG WAI_REQ_USKID = 29;
constexpr ULONG WAI_REQ_ADDID = 30;
constexpr ULONG WAI_REQ_AE_CHALLENGE = 42;

// Unicast key negotiation response (Length 150).
constexpr USHORT WAI_RESPONSE_LEN = 150;
constexpr ULONG WAI_RSP_FLAG = 12;
constexpr ULONG WAI_RSP_BKID = 13;
constexpr ULONG WAI_RSP_USKID = 29;
constexpr ULONG WAI_RSP_ADDID = 30;
constexpr ULONG WAI_RSP_ASUE_CHALLENGE = 42;
constexpr ULONG WAI_RSP_AE_CHALLENGE = 74;
constexpr ULONG WAI_RSP_WAPI_IE = 106;        // 24 bytes: the element with length octet 22, then 0, 0
constexpr ULONG WAI_RSP_WAPI_IE_LEN = 24;
constexpr ULONG WAI_RSP_UNICAST_SUITE = 118;  // the element's first unicast cipher suite
constexpr ULONG WAI_RSP_MIC = 130;

// Unicast key negotiation confirmation (Length 116).
constexpr USHORT WAI_CONFIRM_LEN = 116;
constexpr ULONG WAI_CONF_FLAG = 12;
constexpr ULONG WAI_CONF_BKID = 13;
constexpr ULONG WAI_CONF_USKID = 29;
constexpr ULONG WAI_CONF_ADDID = 30;
constexpr ULONG WAI_CONF_ASUE_CHALLENGE = 42;
constexpr ULONG WAI_CONF_WAPI_IE = 74;        // the AE's own element as stored (22 bytes)
constexpr ULONG WAI_CONF_MIC = 96;

// Multicast key announcement (Length 96).
constexpr USHORT WAI_ANNOUNCE_LEN = 96;
constexpr ULONG WAI_ANN_FLAG = 12;
constexpr ULONG WAI_ANN_MSKID = 13;
constexpr ULONG WAI_ANN_USKID = 14;
constexpr ULONG WAI_ANN_ADDID = 15;
constexpr ULONG WAI_ANN_DATA_SERIAL = 27;     // 16 bytes
constexpr ULONG WAI_ANN_ANNOUNCE_ID = 43;     // 16 bytes
constexpr ULONG WAI_ANN_KEY_DATA_LEN = 59;    // 16
constexpr ULONG WAI_ANN_KEY_DATA = 60;        // the first 16 NMK bytes, encrypted
constexpr ULONG WAI_ANN_KEY_LEN = 16;
constexpr ULONG WAI_ANN_MIC = 76;

// Multicast key response (Length 63).
constexpr USHORT WAI_MCAST_RESPONSE_LEN = 63;
constexpr ULONG WAI_MRSP_FLAG = 12;
constexpr ULONG WAI_MRSP_MSKID = 13;
constexpr ULONG WAI_MRSP_USKID = 14;
constexpr ULONG WAI_MRSP_ADDID = 15;
constexpr ULONG WAI_MRSP_ANNOUNCE_ID = 27;
constexpr ULONG WAI_MRSP_MIC = 43;

// WpaState of a MAC-table entry in the exchanges: the AE's ...
constexpr ULONG WAPI_AE_STATE_START = 15;
constexpr ULONG WAPI_AE_STATE_UCAST_REQ_SENT = 16;
constexpr ULONG WAPI_AE_STATE_UCAST_CONF_SENT = 17;
constexpr ULONG WAPI_AE_STATE_MCAST_SENT = 18;
constexpr ULONG WAPI_AE_STATE_DONE = 19;
// ... and the ASUE's.
constexpr ULONG WAPI_ASUE_STATE_UCAST_REQ = 7;
constexpr ULONG WAPI_ASUE_STATE_UCAST_RSP_SENT = 9;
constexpr ULONG WAPI_ASUE_STATE_UCAST_DONE = 10;
constexpr ULONG WAPI_ASUE_STATE_DONE = 11;

// Timing of both ends.
constexpr ULONG WAI_RETRY_PERIOD_MS = 1024;   // a resend every period, three times
constexpr ULONG WAI_RETRY_LIMIT = 3;          // the fourth expiry ends the peer
constexpr ULONG WAI_ADHOC_ROLE_WAIT_MS = 2048;   // ad hoc: before the larger address starts its AE role
constexpr ULONG WAI_START_DELAY_US = 200000;  // before a unicast key negotiation starts

// The 16-bit patterns repeated eight times: the announcement's data serial number and key
// announcement identifier, and the first transmit packet numbers. The packet-number pattern's
// first byte is even, so the two ends of an ad hoc pair send unicast numbers of opposite parity.
constexpr UCHAR WAI_ANNOUNCE_PATTERN[2] = {0x5C, 0x36};
constexpr UCHAR WAI_PN_PATTERN[2] = {0x36, 0x5C};
