// IEEE 802.11 frame fields as the simulated devices, the air and the peers read and write
// them: frame control, header layout, sequence and QoS control, control frames, block-ack
// action frames and the few elements and codes the simulator looks at. Values are the
// standard's; multi-byte fields are little-endian.
#pragma once

#include <cstdint>

namespace qx::sim {

// ---- Frame control ----
constexpr uint16_t FC_TYPE_SHIFT = 2;        // bits 2-3
constexpr uint16_t FC_TYPE_MASK = 0x3;
constexpr uint16_t FC_SUBTYPE_SHIFT = 4;     // bits 4-7
constexpr uint16_t FC_SUBTYPE_MASK = 0xF;
constexpr uint16_t FC_TO_DS = 1u << 8;
constexpr uint16_t FC_FROM_DS = 1u << 9;
constexpr uint16_t FC_MORE_FRAGMENTS = 1u << 10;
constexpr uint16_t FC_RETRY = 1u << 11;
constexpr uint16_t FC_POWER_MANAGEMENT = 1u << 12;
constexpr uint16_t FC_MORE_DATA = 1u << 13;
constexpr uint16_t FC_PROTECTED = 1u << 14;
constexpr uint16_t FC_ORDER = 1u << 15;      // +HTC in a QoS data frame

constexpr uint8_t FC_TYPE_MGMT = 0;
constexpr uint8_t FC_TYPE_CONTROL = 1;
constexpr uint8_t FC_TYPE_DATA = 2;

// Management subtypes.
constexpr uint8_t SUBTYPE_PROBE_RESP = 5;
constexpr uint8_t SUBTYPE_BEACON = 8;
constexpr uint8_t SUBTYPE_ACTION = 13;
// Control subtypes.
constexpr uint8_t SUBTYPE_BLOCK_ACK_REQ = 8;
constexpr uint8_t SUBTYPE_BLOCK_ACK = 9;
constexpr uint8_t SUBTYPE_RTS = 11;
constexpr uint8_t SUBTYPE_CTS = 12;
constexpr uint8_t SUBTYPE_ACK = 13;
// Data subtypes: bit 3 of the subtype marks every QoS data subtype.
constexpr uint8_t SUBTYPE_QOS_BIT = 8;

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
constexpr uint8_t GROUP_ADDRESS_BIT = 0x01;  // bit 0 of an address's first byte
constexpr uint32_t HDR_DURATION = 2;
constexpr uint32_t HDR_ADDR1 = 4;            // receiver
constexpr uint32_t HDR_ADDR2 = 10;           // transmitter
constexpr uint32_t HDR_ADDR3 = 16;
constexpr uint32_t HDR_SEQ_CTRL = 22;
constexpr uint32_t HDR_ADDR4 = 24;           // with both ToDS and FromDS
constexpr uint32_t HDR_QOS_CTRL = 24;        // QoS control of a three-address frame
constexpr uint32_t HDR_LEN_3ADDR = 24;
constexpr uint32_t HDR_LEN_4ADDR = 30;
constexpr uint32_t QOS_CONTROL_BYTES = 2;
constexpr uint32_t HT_CONTROL_BYTES = 4;
constexpr uint32_t FCS_BYTES = 4;

// Header length of a data frame: three or four addresses, QoS control, HT control.
constexpr uint32_t DataHeaderLength(uint16_t fc) {
    uint32_t length = (fc & (FC_TO_DS | FC_FROM_DS)) == (FC_TO_DS | FC_FROM_DS) ? HDR_LEN_4ADDR : HDR_LEN_3ADDR;
    if (IsQosDataFrame(fc)) {
        length += QOS_CONTROL_BYTES;
        if (fc & FC_ORDER) length += HT_CONTROL_BYTES;
    }
    return length;
}

// ---- Sequence and QoS control ----
constexpr uint16_t SEQ_FRAGMENT_MASK = 0x000F;  // bits 0-3
constexpr uint16_t SEQ_NUMBER_SHIFT = 4;        // bits 4-15
constexpr uint32_t MAX_SEQUENCE_NUMBER = 4096;  // sequence numbers count modulo this
constexpr uint16_t SequenceControlOf(uint16_t sequence, uint8_t fragment) {
    return static_cast<uint16_t>(sequence << SEQ_NUMBER_SHIFT | (fragment & SEQ_FRAGMENT_MASK));
}
constexpr uint8_t QOS_TID_MASK = 0x0F;

// ---- Control frames (without the FCS) ----
constexpr uint32_t ACK_FRAME_BYTES = 10;     // frame control, duration, receiver
constexpr uint32_t CTS_FRAME_BYTES = 10;
constexpr uint32_t RTS_FRAME_BYTES = 16;     // ... and transmitter
// Block Ack Request: BAR control, then the starting sequence control.
constexpr uint32_t BAR_CONTROL = 16;
constexpr uint32_t BAR_START_SEQ = 18;
constexpr uint32_t BAR_FRAME_BYTES = 20;
constexpr uint16_t BAR_CONTROL_NO_ACK = 1u << 0;
constexpr uint16_t BAR_CONTROL_COMPRESSED_BITMAP = 1u << 2;
constexpr uint32_t BAR_CONTROL_TID_SHIFT = 12;  // bits 12-15
// Compressed Block Ack: BA control (laid out as BAR control), starting sequence, bitmap.
constexpr uint32_t BA_CONTROL = 16;
constexpr uint32_t BA_START_SEQ = 18;
constexpr uint32_t BA_BITMAP = 20;
constexpr uint32_t BA_BITMAP_BYTES = 8;
constexpr uint32_t BA_COMPRESSED_FRAME_BYTES = 28;

// ---- Management frame bodies ----
// Beacon and probe response: timestamp (8), beacon interval (2), capability (2), elements.
constexpr uint32_t BEACON_FIXED_BYTES = 12;
constexpr uint32_t ELEMENT_HEADER_BYTES = 2;    // id, length
constexpr uint8_t EID_DS_PARAMS = 3;
constexpr uint8_t EID_RSN = 48;
constexpr uint8_t EID_MANAGEMENT_MIC = 76;

// Action frames: category, action code, the action's fields.
constexpr uint32_t BODY_ACTION_CATEGORY = 0;
constexpr uint32_t BODY_ACTION_CODE = 1;
constexpr uint8_t CATEGORY_BLOCK_ACK = 3;
constexpr uint8_t BA_ACTION_ADDBA_REQ = 0;
constexpr uint8_t BA_ACTION_ADDBA_RSP = 1;
constexpr uint8_t BA_ACTION_DELBA = 2;
// ADDBA request: dialog token, parameter set, timeout, starting sequence control.
constexpr uint32_t ADDBA_REQ_TOKEN = 2;
constexpr uint32_t ADDBA_REQ_PARAM = 3;
constexpr uint32_t ADDBA_REQ_TIMEOUT = 5;
constexpr uint32_t ADDBA_REQ_START_SEQ = 7;
// ADDBA response: dialog token, status, parameter set, timeout.
constexpr uint32_t ADDBA_RSP_TOKEN = 2;
constexpr uint32_t ADDBA_RSP_STATUS = 3;
constexpr uint32_t ADDBA_RSP_PARAM = 5;
constexpr uint32_t ADDBA_RSP_TIMEOUT = 7;
constexpr uint32_t ADDBA_FRAME_BYTES = HDR_LEN_3ADDR + 9;   // request and response
// DELBA: parameter set, reason code.
constexpr uint32_t DELBA_PARAM = 2;
constexpr uint32_t DELBA_FRAME_BYTES = HDR_LEN_3ADDR + 6;
// Block Ack Parameter Set.
constexpr uint16_t BA_PARAM_IMMEDIATE = 1u << 1;
constexpr uint32_t BA_PARAM_TID_SHIFT = 2;      // bits 2-5
constexpr uint16_t BA_PARAM_TID_MASK = 0xFu << BA_PARAM_TID_SHIFT;
constexpr uint32_t BA_PARAM_BUF_SIZE_SHIFT = 6; // bits 6-15
// DELBA Parameter Set.
constexpr uint16_t DELBA_PARAM_INITIATOR = 1u << 11;
constexpr uint32_t DELBA_PARAM_TID_SHIFT = 12;  // bits 12-15

constexpr uint16_t STATUS_CODE_SUCCESS = 0;
constexpr uint16_t STATUS_CODE_REQUEST_DECLINED = 37;

// ---- Bands ----
// Channels 1 to 14 lie in the 2.4 GHz band, every higher channel number in the 5 GHz band.
constexpr uint8_t LAST_2G_CHANNEL = 14;

// ---- Protocols after the LLC/SNAP header ----
constexpr uint16_t ETHERTYPE_EAPOL = 0x888E;

}  // namespace qx::sim
