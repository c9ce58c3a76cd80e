// Bodies of the HT Capabilities (26 bytes) and HT Operation (22 bytes) elements as the
// adapter keeps and advertises them (802.11 layout, little-endian fields).
#pragma once

#include "platform/kernel/nt_types.h"

#pragma pack(push, 1)
struct HtCapabilityIe {
    USHORT HtCapInfo;          // bits 2-3 SM power save, 10 delayed block ack, 11 maximum A-MSDU length
    UCHAR AmpduParams;         // bits 0-1 maximum A-MPDU length exponent, 2-4 minimum MPDU start spacing
    UCHAR McsSet[16];
    USHORT ExtHtCapInfo;
    ULONG TxBfCap;
    UCHAR AselCap;
};
#pragma pack(pop)
static_assert(sizeof(HtCapabilityIe) == 26);

constexpr ULONG HT_OPERATION_IE_LEN = 22;

// Field positions of the capability information and A-MPDU parameters.
constexpr USHORT HT_CAP_CHANNEL_WIDTH_40 = 0x0002;
constexpr USHORT HT_CAP_SM_PS_SHIFT = 2;
constexpr USHORT HT_CAP_SM_PS_MASK = 0x000C;
constexpr USHORT HT_CAP_DELAYED_BA = 0x0400;
constexpr USHORT HT_CAP_MAX_AMSDU = 0x0800;
constexpr UCHAR AMPDU_FACTOR_MASK = 0x03;
constexpr UCHAR AMPDU_DENSITY_SHIFT = 2;
constexpr UCHAR AMPDU_DENSITY_MASK = 0x1C;

// Further capability-information bits, the extended capabilities, the supported MCS set and
// the HT Operation byte that the negotiation reads.
constexpr USHORT HT_CAP_LDPC = 0x0001;
constexpr USHORT HT_CAP_GREENFIELD = 0x0010;
constexpr USHORT HT_CAP_SGI_20 = 0x0020;
constexpr USHORT HT_CAP_SGI_40 = 0x0040;
constexpr USHORT HT_CAP_TX_STBC = 0x0080;
constexpr USHORT HT_CAP_RX_STBC_SHIFT = 8;
constexpr USHORT HT_CAP_RX_STBC_MASK = 0x0300;
constexpr USHORT HT_EXT_CAP_PLUS_HTC = 0x0400;
constexpr USHORT HT_EXT_CAP_RD_RESPONDER = 0x0800;
constexpr USHORT HT_EXT_CAP_MCS_FEEDBACK_SHIFT = 8;   // bits 8-9: MCS feedback (2 unsolicited only, 3 both)
constexpr USHORT HT_EXT_CAP_MCS_FEEDBACK_MASK = 0x0300;
// McsSet indices: one byte per eight MCS (0-7, 8-15, 16-23), MCS 32 in bit 0 of byte 4.
constexpr ULONG HT_MCS_SET_1SS = 0;
constexpr ULONG HT_MCS_SET_2SS = 1;
constexpr ULONG HT_MCS_SET_3SS = 2;
constexpr ULONG HT_MCS_SET_MCS32 = 4;
// HT Operation body: byte 1 holds the secondary channel offset (bits 0-1) and the STA
// channel width (bit 2: any width allowed).
constexpr ULONG HT_OP_PRIMARY_CHANNEL_BYTE = 0;
constexpr ULONG HT_OP_INFO_BYTE = 1;
constexpr UCHAR HT_OP_SECONDARY_OFFSET_MASK = 0x03;   // 1 above, 3 below the primary
constexpr UCHAR HT_OP_STA_CHANNEL_WIDTH_ANY = 0x04;
// Bytes 2-3: the HT protection (operation) mode in bits 0-1, non-greenfield HT stations
// present in bit 2. Bytes 6-21: the basic MCS set.
constexpr ULONG HT_OPERATION_MODE_BYTE = 2;
constexpr UCHAR HT_OPERATION_MODE_MASK = 0x3;
constexpr UCHAR HT_OP_NON_GF_PRESENT = 0x04;
constexpr ULONG HT_OP_BASIC_MCS_SET = 6;
constexpr UCHAR MCS_ALL = 0xFF;   // a whole MCS-set byte
constexpr ULONG MCS_SET_BYTE_16_23 = 2;
