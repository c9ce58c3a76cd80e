// Bodies of the VHT Capabilities (12 bytes), VHT Operation (5 bytes) and VHT extended BSS
// load (5 bytes) elements as the adapter keeps, advertises and negotiates them (802.11
// layout, little-endian fields, without element id and length), and the VHT MCS map.
#pragma once

#include "driver/include/ieee80211.h"
#include "platform/kernel/nt_types.h"

#pragma pack(push, 1)
struct VhtCapabilityIe {
    ULONG VhtCapInfo;          // VHT_CAP_* fields
    USHORT RxMcsMap;
    USHORT RxHighestRate;      // Mb/s in bits 0-12
    USHORT TxMcsMap;
    USHORT TxHighestRate;      // Mb/s in bits 0-12
};

struct VhtOperationIe {
    UCHAR ChannelWidth;        // VHT_OP_WIDTH_*
    UCHAR CentreSeg0;          // channel centre frequency segment 0 (a channel number)
    UCHAR CentreSeg1;
    USHORT BasicMcsMap;
};
#pragma pack(pop)
static_assert(sizeof(VhtCapabilityIe) == 12);
static_assert(sizeof(VhtOperationIe) == 5);

constexpr ULONG VHT_EXT_BSS_LOAD_BODY_LEN = 5;

// Fields of the VHT capability information (VHT_CAP_SU_BEAMFORMEE is in ieee80211.h).
constexpr ULONG VHT_CAP_MAX_MPDU_MASK = 0x00000003;
constexpr ULONG VHT_CAP_MAX_MPDU_11454 = 0x00000002;
constexpr ULONG VHT_CAP_WIDTH_SET_SHIFT = 2;              // supported channel width set
constexpr ULONG VHT_CAP_WIDTH_SET_MASK = 0x0000000C;
constexpr ULONG VHT_CAP_RX_LDPC = 0x00000010;
constexpr ULONG VHT_CAP_SGI_80 = 0x00000020;
constexpr ULONG VHT_CAP_SGI_160 = 0x00000040;
constexpr ULONG VHT_CAP_TX_STBC = 0x00000080;
constexpr ULONG VHT_CAP_RX_STBC_SHIFT = 8;
constexpr ULONG VHT_CAP_RX_STBC_MASK = 0x00000700;
constexpr ULONG VHT_CAP_SU_BEAMFORMER = 0x00000800;
constexpr ULONG VHT_CAP_BFEE_STS_SHIFT = 13;
constexpr ULONG VHT_CAP_BFEE_STS_MASK = 0x0000E000;
constexpr ULONG VHT_CAP_SOUNDING_DIMS_SHIFT = 16;
constexpr ULONG VHT_CAP_SOUNDING_DIMS_MASK = 0x00070000;
constexpr ULONG VHT_CAP_MAX_AMPDU_EXP_SHIFT = 23;
constexpr ULONG VHT_CAP_MAX_AMPDU_EXP_MASK = 0x03800000;
constexpr ULONG VHT_CAP_RX_ANTENNA_PATTERN = 0x10000000;
constexpr ULONG VHT_CAP_TX_ANTENNA_PATTERN = 0x20000000;
// The single-user beamforming fields: beamformer, beamformee, beamformee STS, sounding dimensions.
constexpr ULONG VHT_CAP_SU_BEAMFORMING_MASK =
    VHT_CAP_SU_BEAMFORMER | VHT_CAP_SU_BEAMFORMEE | VHT_CAP_BFEE_STS_MASK | VHT_CAP_SOUNDING_DIMS_MASK;

// The highest-supported-data-rate fields use 13 bits; the top 3 are reserved.
constexpr USHORT VHT_HIGHEST_RATE_MASK = 0x1FFF;

// Channel width of the VHT Operation element.
constexpr UCHAR VHT_OP_WIDTH_20_40 = 0;
constexpr UCHAR VHT_OP_WIDTH_80 = 1;

// VHT MCS map: a 2-bit field per stream count 1-8 (streams n in bits 2n-2 and 2n-1).
constexpr USHORT VHT_MCS_0_7 = 0;
constexpr USHORT VHT_MCS_0_8 = 1;
constexpr USHORT VHT_MCS_0_9 = 2;
constexpr USHORT VHT_MCS_NOT_SUPPORTED = 3;
constexpr ULONG VHT_MCS_MAP_STREAMS = 8;
constexpr USHORT VHT_MCS_MAP_NONE = 0xFFFF;   // every stream count unsupported

inline USHORT VhtMcsMapField(USHORT map, ULONG streams) {
    return static_cast<USHORT>((map >> (2 * (streams - 1))) & 0x3);
}
inline USHORT VhtMcsMapWithField(USHORT map, ULONG streams, USHORT value) {
    const ULONG shift = 2 * (streams - 1);
    return static_cast<USHORT>((map & ~(0x3u << shift)) | ((value & 0x3u) << shift));
}
