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
