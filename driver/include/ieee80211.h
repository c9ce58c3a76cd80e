// 802.11 frame facts: frame control, header layouts and field offsets, sequence and QoS
// control, element ids, reason and status codes. Values are the standard's. Multi-byte fields
// of a frame are little-endian (read them with driver/include/byte_order.h). Shared by the
// driver and the simulated device.
#pragma once

#include <cstdint>

// ---- Frame control ----
constexpr uint16_t FC_PROTOCOL_VERSION_MASK = 0x0003;
constexpr uint16_t FC_TYPE_SHIFT = 2;        // bits 2-3
constexpr uint16_t FC_TYPE_MASK = 0x3;
constexpr uint16_t FC_SUBTYPE_SHIFT = 4;     // bits 4-7
constexpr uint16_t FC_SUBTYPE_MASK = 0xF;
constexpr uint16_t FC_TO_DS = 0x0100;
constexpr uint16_t FC_FROM_DS = 0x0200;
constexpr uint16_t FC_MORE_FRAGMENTS = 0x0400;
constexpr uint16_t FC_RETRY = 0x0800;
constexpr uint16_t FC_POWER_MANAGEMENT = 0x1000;
constexpr uint16_t FC_MORE_DATA = 0x2000;
constexpr uint16_t FC_PROTECTED = 0x4000;
constexpr uint16_t FC_ORDER = 0x8000;         // +HTC in QoS data frames of an HT link

// Frame types.
constexpr uint8_t FC_TYPE_MGMT = 0;
constexpr uint8_t FC_TYPE_CONTROL = 1;
constexpr uint8_t FC_TYPE_DATA = 2;

// Management subtypes.
constexpr uint8_t SUBTYPE_ASSOC_REQ = 0;
constexpr uint8_t SUBTYPE_ASSOC_RESP = 1;
constexpr uint8_t SUBTYPE_REASSOC_REQ = 2;
constexpr uint8_t SUBTYPE_REASSOC_RESP = 3;
constexpr uint8_t SUBTYPE_PROBE_REQ = 4;
constexpr uint8_t SUBTYPE_PROBE_RESP = 5;
constexpr uint8_t SUBTYPE_BEACON = 8;
constexpr uint8_t SUBTYPE_ATIM = 9;
constexpr uint8_t SUBTYPE_DISASSOC = 10;
constexpr uint8_t SUBTYPE_AUTH = 11;
constexpr uint8_t SUBTYPE_DEAUTH = 12;
constexpr uint8_t SUBTYPE_ACTION = 13;
constexpr uint8_t SUBTYPE_ACTION_NO_ACK = 14;
// Control subtypes.
constexpr uint8_t SUBTYPE_VHT_NDP_ANNOUNCE = 5;
constexpr uint8_t SUBTYPE_BLOCK_ACK_REQ = 8;
constexpr uint8_t SUBTYPE_BLOCK_ACK = 9;
constexpr uint8_t SUBTYPE_PS_POLL = 10;
constexpr uint8_t SUBTYPE_RTS = 11;
constexpr uint8_t SUBTYPE_CTS = 12;
constexpr uint8_t SUBTYPE_ACK = 13;
constexpr uint8_t SUBTYPE_CF_END = 14;
// Data subtypes.
constexpr uint8_t SUBTYPE_DATA = 0;
constexpr uint8_t SUBTYPE_NULL = 4;           // no data
constexpr uint8_t SUBTYPE_QOS_DATA = 8;
constexpr uint8_t SUBTYPE_QOS_NULL = 12;
constexpr uint8_t SUBTYPE_QOS_BIT = 8;        // every QoS data subtype has it

// The frame control word of a type and subtype (protocol version 0, no flags).
constexpr uint16_t FrameControlOf(uint8_t type, uint8_t subtype) {
    return static_cast<uint16_t>(type << FC_TYPE_SHIFT | subtype << FC_SUBTYPE_SHIFT);
}
constexpr uint8_t FrameTypeOf(uint16_t fc) { return static_cast<uint8_t>(fc >> FC_TYPE_SHIFT & FC_TYPE_MASK); }
constexpr uint8_t FrameSubtypeOf(uint16_t fc) {
    return static_cast<uint8_t>(fc >> FC_SUBTYPE_SHIFT & FC_SUBTYPE_MASK);
}
constexpr bool IsQosDataFrame(uint16_t fc) {
    return FrameTypeOf(fc) == FC_TYPE_DATA && (FrameSubtypeOf(fc) & SUBTYPE_QOS_BIT) != 0;
}

// ---- Header layout (offsets from the first byte of the frame) ----
constexpr uint32_t MAC_ADDR_LEN = 6;
constexpr uint8_t BROADCAST_ADDR[MAC_ADDR_LEN] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint32_t HDR_FRAME_CONTROL = 0;
constexpr uint32_t HDR_DURATION = 2;          // duration, or the AID of a PS-Poll
constexpr uint32_t HDR_ADDR1 = 4;             // receiver
constexpr uint32_t HDR_ADDR2 = 10;            // transmitter
constexpr uint32_t HDR_ADDR3 = 16;
constexpr uint32_t HDR_SEQ_CTRL = 22;
constexpr uint32_t HDR_ADDR4 = 24;            // with both ToDS and FromDS
constexpr uint32_t HDR_QOS_CTRL = 24;         // QoS control of a three-address frame
constexpr uint32_t HDR_LEN_3ADDR = 24;        // management and data frames
constexpr uint32_t HDR_LEN_4ADDR = 30;
constexpr uint32_t QOS_CONTROL_BYTES = 2;     // after the last address
constexpr uint32_t HT_CONTROL_BYTES = 4;      // after QoS control when FC_ORDER is set
constexpr uint32_t FCS_BYTES = 4;
constexpr uint8_t GROUP_ADDRESS_BIT = 0x01;   // bit 0 of an address's first byte: a group address

// Control frames (without the FCS).
constexpr uint32_t CTS_FRAME_BYTES = 10;      // frame control, duration, receiver
constexpr uint32_t ACK_FRAME_BYTES = 10;
constexpr uint32_t RTS_FRAME_BYTES = 16;
constexpr uint32_t PS_POLL_FRAME_BYTES = 16;  // frame control, AID, BSSID, transmitter
constexpr uint32_t PS_POLL_AID_BITS = 0xC000; // the two top bits of the AID field are set
constexpr uint32_t BAR_CONTROL = 16;          // block-ack request: control, then starting sequence
constexpr uint32_t BAR_START_SEQ = 18;
constexpr uint32_t BAR_FRAME_BYTES = 20;
constexpr uint32_t BAR_CONTROL_TID_SHIFT = 12; // bits 12-15
constexpr uint16_t BAR_CONTROL_NO_ACK = 0x0001;             // bit 0: no acknowledgement
constexpr uint16_t BAR_CONTROL_COMPRESSED_BITMAP = 0x0004;  // bit 2
constexpr uint16_t BAR_CONTROL_RESERVED_BITS = 0x0FF8;      // bits 3-11

// The header length of a data frame: three or four addresses, QoS control, HT control.
constexpr uint32_t DataHeaderLength(uint16_t fc) {
    uint32_t length = (fc & (FC_TO_DS | FC_FROM_DS)) == (FC_TO_DS | FC_FROM_DS) ? HDR_LEN_4ADDR : HDR_LEN_3ADDR;
    if (IsQosDataFrame(fc)) {
        length += QOS_CONTROL_BYTES;
        if (fc & FC_ORDER) length += HT_CONTROL_BYTES;
    }
    return length;
}

// ---- Sequence control ----
constexpr uint16_t SEQ_FRAGMENT_MASK = 0x000F; // bits 0-3
constexpr uint16_t SEQ_NUMBER_SHIFT = 4;       // bits 4-15
constexpr uint32_t MAX_SEQUENCE_NUMBER = 4096;    // sequence numbers wrap here
constexpr uint16_t SequenceControlOf(uint16_t sequence, uint8_t fragment) {
    return static_cast<uint16_t>(sequence << SEQ_NUMBER_SHIFT | (fragment & SEQ_FRAGMENT_MASK));
}

// ---- QoS control ----
constexpr uint8_t QOS_TID_MASK = 0x0F;         // bits 0-3
constexpr uint8_t QOS_EOSP = 0x10;             // bit 4
constexpr uint8_t QOS_ACK_POLICY_SHIFT = 5;    // bits 5-6
constexpr uint8_t QOS_ACK_POLICY_MASK = 0x60;
constexpr uint8_t QOS_AMSDU_PRESENT = 0x80;    // bit 7
constexpr uint8_t NUM_TIDS = 16;

// ---- Beacon and probe-response body (offsets from the first byte after the header) ----
constexpr uint32_t BEACON_TIMESTAMP = 0;       // u64
constexpr uint32_t BEACON_INTERVAL = 8;        // u16, time units
constexpr uint32_t BEACON_CAPABILITY = 10;     // u16 capability information
constexpr uint32_t BEACON_FIXED_BYTES = 12;    // the elements follow
constexpr uint16_t CAP_INFO_ESS = 0x0001;      // an infrastructure BSS (else ad hoc)
constexpr uint16_t CAP_INFO_IBSS = 0x0002;     // an ad hoc BSS
constexpr uint16_t CAP_INFO_PRIVACY = 0x0010;
constexpr uint16_t CAP_INFO_SHORT_PREAMBLE = 0x0020;
constexpr uint16_t CAP_INFO_SHORT_SLOT = 0x0400;

// ---- Element ids ----
constexpr uint8_t EID_SSID = 0;
constexpr uint8_t EID_SUPPORTED_RATES = 1;
constexpr uint8_t EID_FH_PARAMS = 2;
constexpr uint8_t EID_DS_PARAMS = 3;
constexpr uint8_t EID_CF_PARAMS = 4;
constexpr uint8_t EID_TIM = 5;
constexpr uint8_t TIM_MIN_LEN = 4;             // DTIM count, period, bitmap control, one bitmap byte
constexpr uint8_t EID_IBSS_PARAMS = 6;
constexpr uint8_t EID_COUNTRY = 7;
constexpr uint8_t EID_BSS_LOAD = 11;
constexpr uint8_t EID_CHALLENGE_TEXT = 16;
constexpr uint8_t EID_POWER_CONSTRAINT = 32;
constexpr uint8_t EID_POWER_CAPABILITY = 33;
constexpr uint8_t EID_CHANNEL_SWITCH = 37;
constexpr uint8_t EID_QUIET = 40;
constexpr uint8_t EID_ERP = 42;
constexpr uint8_t EID_HT_CAPABILITIES = 45;
constexpr uint8_t EID_QOS_CAPABILITY = 46;
constexpr uint8_t EID_RSN = 48;
constexpr uint8_t EID_EXT_SUPPORTED_RATES = 50;
constexpr uint8_t EID_FAST_BSS_TRANSITION = 55;
constexpr uint8_t EID_TIMEOUT_INTERVAL = 56;
constexpr uint8_t EID_SUPPORTED_OPERATING_CLASSES = 59;
constexpr uint8_t EID_EXT_CHANNEL_SWITCH = 60;
constexpr uint8_t EID_HT_OPERATION = 61;
constexpr uint8_t EID_SECONDARY_CHANNEL_OFFSET = 62;
constexpr uint8_t EID_BSS_COEXISTENCE_2040 = 72;
constexpr uint8_t EID_INTOLERANT_CHANNEL_REPORT = 73;
constexpr uint8_t EID_OVERLAP_BSS_SCAN_PARAMS = 74;
constexpr uint8_t EID_MANAGEMENT_MIC = 76;
constexpr uint8_t EID_LINK_IDENTIFIER = 101;
constexpr uint8_t EID_EXT_CAPABILITIES = 127;
constexpr uint8_t EID_VHT_CAPABILITIES = 191;
constexpr uint8_t EID_VHT_OPERATION = 192;
constexpr uint8_t EID_VHT_TX_POWER_ENVELOPE = 195;
constexpr uint8_t EID_OPERATING_MODE_NOTIFICATION = 199;
// VHT capability information: SU beamformee capable.
constexpr uint32_t VHT_CAP_SU_BEAMFORMEE = 0x00001000;
constexpr uint8_t EID_VENDOR_SPECIFIC = 221;
// Timeout Interval element: a type byte, then a u32 interval.
constexpr uint8_t TIMEOUT_INTERVAL_BODY_LEN = 5;
constexpr uint8_t TIMEOUT_INTERVAL_ASSOC_COMEBACK = 3;   // the association comeback time
constexpr uint32_t ELEMENT_HEADER_BYTES = 2;   // id, length
constexpr uint32_t MAX_SSID_LEN = 32;

// ---- Supported Rates entries ----
// Bits 0-6 the rate in 500 kb/s units, bit 7 marks a basic rate of the BSS.
constexpr uint8_t SUPPORTED_RATE_VALUE_MASK = 0x7F;
constexpr uint8_t SUPPORTED_RATE_BASIC = 0x80;

// ---- Bands ----
// Channels 1 to 14 are the 2.4 GHz band, every higher channel number the 5 GHz band.
constexpr uint8_t LAST_2G_CHANNEL = 14;
constexpr uint32_t CHANNEL_14_KHZ = 2484000;     // its centre frequency
constexpr bool SameBand(uint8_t channel1, uint8_t channel2) {
    return (channel1 <= LAST_2G_CHANNEL) == (channel2 <= LAST_2G_CHANNEL);
}

// ---- Reason codes ----
constexpr uint16_t REASON_UNSPECIFIED = 1;
constexpr uint16_t REASON_PREV_AUTH_NOT_VALID = 2;
constexpr uint16_t REASON_DEAUTH_LEAVING = 3;            // the station leaves (deauthentication)
constexpr uint16_t REASON_DISASSOC_INACTIVITY = 4;
constexpr uint16_t REASON_DISASSOC_AP_BUSY = 5;
constexpr uint16_t REASON_CLASS2_FRAME_FROM_NONAUTH = 6;
constexpr uint16_t REASON_CLASS3_FRAME_FROM_NONASSOC = 7;
constexpr uint16_t REASON_DISASSOC_STA_LEAVING = 8;      // the station leaves (disassociation)
constexpr uint16_t REASON_STA_NOT_AUTHENTICATED = 9;
constexpr uint16_t REASON_INVALID_IE = 13;              // an element unlike the one announced
constexpr uint16_t REASON_MIC_FAILURE = 14;
constexpr uint16_t REASON_4WAY_HANDSHAKE_TIMEOUT = 15;
constexpr uint16_t REASON_GROUP_KEY_HANDSHAKE_TIMEOUT = 16;
constexpr uint16_t REASON_INVALID_GROUP_CIPHER = 18;
constexpr uint16_t REASON_INVALID_PAIRWISE_CIPHER = 19;
constexpr uint16_t REASON_TDLS_TEARDOWN_UNSPECIFIED = 26;
constexpr uint16_t REASON_ROBUST_MGMT_POLICY_VIOLATION = 31;
constexpr uint16_t REASON_QOS_UNSPECIFIED = 32;            // a QoS-related reason (DLS teardown by request)
constexpr uint16_t REASON_QOS_MECHANISM_REFUSED = 37;   // the peer does not want the mechanism (DLS teardown)

// ---- Status codes ----
constexpr uint16_t STATUS_CODE_SUCCESS = 0;
constexpr uint16_t STATUS_CODE_UNSPECIFIED_FAILURE = 1;
constexpr uint16_t STATUS_CODE_CAPS_UNSUPPORTED = 10;
constexpr uint16_t STATUS_CODE_NOT_SUPPORTED_AUTH_ALG = 13;
constexpr uint16_t STATUS_CODE_UNKNOWN_AUTH_TRANSACTION = 14;
constexpr uint16_t STATUS_CODE_CHALLENGE_FAIL = 15;
constexpr uint16_t STATUS_CODE_AUTH_TIMEOUT = 16;
constexpr uint16_t STATUS_CODE_AP_UNABLE_TO_HANDLE_NEW_STA = 17;
constexpr uint16_t STATUS_CODE_ASSOC_DENIED_RATES = 18;
constexpr uint16_t STATUS_CODE_ASSOC_REJECTED_TEMPORARILY = 30;   // try again after the comeback time
constexpr uint16_t STATUS_CODE_ROBUST_MGMT_POLICY_VIOLATION = 31;
constexpr uint16_t STATUS_CODE_INVALID_RSN_CAPABILITIES = 45;

// ---- Management frame bodies (offsets from the first body byte) ----
constexpr uint32_t BODY_REASON_CODE = 0;              // deauthentication, disassociation
constexpr uint32_t BODY_AUTH_TRANSACTION_SEQ = 2;     // authentication: after the algorithm
constexpr uint32_t BODY_ACTION_CATEGORY = 0;
constexpr uint32_t BODY_ACTION_CODE = 1;
constexpr uint32_t BODY_ACTION_FIELDS = 2;            // the action's own fields follow the code
constexpr uint8_t ACTION_CATEGORY_ERROR_BIT = 0x80;    // set in an action frame returned as refused

// Action categories.
constexpr uint8_t CATEGORY_SPECTRUM = 0;
constexpr uint8_t CATEGORY_QOS = 1;
constexpr uint8_t CATEGORY_DLS = 2;
constexpr uint8_t CATEGORY_BLOCK_ACK = 3;
constexpr uint8_t CATEGORY_PUBLIC = 4;
constexpr uint8_t CATEGORY_RADIO_MEASUREMENT = 5;
constexpr uint8_t CATEGORY_HT = 7;
constexpr uint8_t CATEGORY_SA_QUERY = 8;
constexpr uint8_t CATEGORY_WNM = 10;
constexpr uint8_t CATEGORY_UNPROTECTED_WNM = 11;
constexpr uint8_t CATEGORY_TDLS = 12;
constexpr uint8_t CATEGORY_WMM = 17;
constexpr uint8_t CATEGORY_VHT = 21;
constexpr uint8_t CATEGORY_VENDOR_PROTECTED = 126;
constexpr uint8_t CATEGORY_VENDOR = 127;

// Block Ack action frames: action codes, body offsets from the first body byte (after
// category and action), and the fields of their parameter sets.
constexpr uint8_t BA_ACTION_ADDBA_REQ = 0;
constexpr uint8_t BA_ACTION_ADDBA_RSP = 1;
constexpr uint8_t BA_ACTION_DELBA = 2;
constexpr uint32_t ADDBA_REQ_TOKEN = 2;                // request: token, parameters, timeout, SSC
constexpr uint32_t ADDBA_REQ_PARAM = 3;
constexpr uint32_t ADDBA_REQ_TIMEOUT = 5;
constexpr uint32_t ADDBA_REQ_START_SEQ = 7;
constexpr uint32_t ADDBA_FRAME_BYTES = 33;             // request and response with the 24-byte header
constexpr uint32_t ADDBA_RSP_TOKEN = 2;                // response: token, status, parameters, timeout
constexpr uint32_t ADDBA_RSP_STATUS = 3;
constexpr uint32_t ADDBA_RSP_PARAM = 5;
constexpr uint32_t ADDBA_RSP_TIMEOUT = 7;
constexpr uint32_t DELBA_PARAM = 2;                    // DELBA: parameters, reason
constexpr uint32_t DELBA_REASON = 4;
constexpr uint32_t DELBA_FRAME_BYTES = 30;
constexpr uint16_t BA_PARAM_AMSDU = 0x0001;            // Block Ack Parameter Set
constexpr uint16_t BA_PARAM_IMMEDIATE = 0x0002;
constexpr uint32_t BA_PARAM_TID_SHIFT = 2;             // bits 2-5
constexpr uint16_t BA_PARAM_TID_MASK = 0x003C;
constexpr uint32_t BA_PARAM_BUF_SIZE_SHIFT = 6;        // bits 6-15
constexpr uint16_t DELBA_PARAM_INITIATOR = 0x0800;     // DELBA Parameter Set: bit 11
constexpr uint32_t DELBA_PARAM_TID_SHIFT = 12;         // bits 12-15
constexpr uint16_t STATUS_CODE_REQUEST_DECLINED = 37;

// RSN capabilities.
constexpr uint16_t RSN_CAP_MFPR = 0x0040;              // management frame protection required
constexpr uint16_t RSN_CAP_MFPC = 0x0080;              // management frame protection capable

// Wi-Fi Alliance OUI and the Wi-Fi Direct (P2P) OUI type.
constexpr uint8_t WFA_OUI[3] = {0x50, 0x6F, 0x9A};
constexpr uint8_t WFA_OUI_TYPE_P2P = 0x09;

// ---- Protocols carried in data frames, after the LLC/SNAP header ----
constexpr uint32_t LLC_SNAP_BYTES = 8;                 // AA AA 03, OUI, EtherType
constexpr uint32_t LLC_SNAP_ETHERTYPE = 6;             // offset of the EtherType in it
constexpr uint16_t ETHERTYPE_EAPOL = 0x888E;
constexpr uint16_t ETHERTYPE_WAI = 0x88B4;
constexpr uint16_t ETHERTYPE_TDLS = 0x890D;            // 802.11 data frames encapsulating TDLS
constexpr uint16_t ETHERTYPE_IPV4 = 0x0800;
constexpr uint16_t ETHERTYPE_ARP = 0x0806;

// ---- 802.3 frames as the stack hands them over ----
constexpr uint32_t ETH_HEADER_BYTES = 14;              // destination, source, type/length
constexpr uint32_t ETH_TYPE_OFFSET = 12;               // big-endian
constexpr uint16_t ETH_MAX_LENGTH_FIELD = 1500;        // at most this: a length, not a type
constexpr uint32_t ETH_MAX_PAYLOAD = 1500;             // longest packet indicated to the stack

// EAPOL (802.1X) header after LLC/SNAP: version, packet type, body length; then an EAP packet.
constexpr uint32_t EAPOL_PACKET_TYPE = 1;
constexpr uint32_t EAPOL_HEADER_BYTES = 4;
constexpr uint8_t EAPOL_TYPE_EAP = 0;
constexpr uint8_t EAPOL_TYPE_START = 1;
constexpr uint8_t EAPOL_TYPE_LOGOFF = 2;
constexpr uint8_t EAPOL_TYPE_KEY = 3;
constexpr uint8_t EAPOL_TYPE_ASF_ALERT = 4;
constexpr uint8_t EAPOL_TYPE_LAST = EAPOL_TYPE_ASF_ALERT;
constexpr uint8_t EAP_CODE_REQUEST = 1;
constexpr uint8_t EAP_CODE_RESPONSE = 2;
constexpr uint8_t EAP_CODE_SUCCESS = 3;
constexpr uint8_t EAP_CODE_FAILURE = 4;

// WAI header after LLC/SNAP: version (2 bytes), type, subtype.
constexpr uint32_t WAI_VERSION = 0;
constexpr uint32_t WAI_TYPE = 2;
constexpr uint32_t WAI_SUBTYPE = 3;
constexpr uint16_t WAI_VERSION_1 = 0x0001;
constexpr uint8_t WAI_TYPE_PROTOCOL = 1;
constexpr uint8_t WAI_SUBTYPE_FIRST = 1;
constexpr uint8_t WAI_SUBTYPE_LAST = 12;

// TDLS encapsulation after LLC/SNAP: payload type, then the action category.
constexpr uint8_t TDLS_PAYLOAD_TYPE = 2;

// ---- Compressed Block Ack ----
// Header, BA Control (laid out as BAR Control), starting sequence control, bitmap.
constexpr uint32_t BA_CONTROL = 16;
constexpr uint32_t BA_START_SEQ = 18;
constexpr uint32_t BA_BITMAP = 20;
constexpr uint32_t BA_BITMAP_BYTES = 8;           // one bit per sequence number from the start
constexpr uint32_t BA_COMPRESSED_FRAME_BYTES = 28;

// ---- Protected frames ----
constexpr uint8_t AAD_FC1_MASK = 0xC7;         // AAD: retry, power management and more data cleared
constexpr uint8_t IV_KEY_ID_SHIFT = 6;         // IV byte 3: key index in bits 6-7
constexpr uint32_t WEP40_KEY_LEN = 5;
constexpr uint32_t WEP104_KEY_LEN = 13;
constexpr uint32_t TKIP_MIC_BYTES = 8;
