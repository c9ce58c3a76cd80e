// The HT capability record: the adapter keeps two, the configured HT capabilities
// (Mlme.Cfg.CfgHt) and the link's (Sta.CurrentLinkParams.Ht). The capability bits are the
// driver's own layout, not the 802.11 HT Capabilities Information: bits 0-1 carry the 40 MHz
// capability, bits 12 and 13 LDPC.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG HT_REC_MCS_SET_LEN = 16;

#pragma pack(push, 1)
struct HtCapRecord {
    UCHAR Enabled;              // configured: HT enabled; link: the link uses HT
    UCHAR SecondFlag;
    UCHAR McsSet[HT_REC_MCS_SET_LEN];   // bit j of byte k = MCS 8k+j; byte 4 bit 0 = MCS 32
    USHORT CapBits;             // HT_REC_CAP_*
    UCHAR AmpduChannel;         // HT_REC_AMPDU_* / HT_REC_EXT_CHANNEL_* / HT_REC_RECOMMENDED_WIDTH
    USHORT OpBits;              // HT_REC_OP_*
};
#pragma pack(pop)
static_assert(sizeof(HtCapRecord) == 23);

// CapBits.
constexpr USHORT HT_REC_CAP_WIDTH_MASK = 0x0003;     // 0 20 MHz, 1 40 MHz
constexpr USHORT HT_REC_CAP_WIDTH_40 = 0x0001;
constexpr USHORT HT_REC_CAP_SM_PS_MASK = 0x000C;     // as in the HT capability information
constexpr USHORT HT_REC_CAP_SM_PS_SHIFT = 2;
constexpr USHORT HT_REC_CAP_GREENFIELD = 0x0010;
constexpr USHORT HT_REC_CAP_SGI_20 = 0x0020;
constexpr USHORT HT_REC_CAP_SGI_40 = 0x0040;
constexpr USHORT HT_REC_CAP_TX_STBC = 0x0080;
constexpr USHORT HT_REC_CAP_RX_STBC_MASK = 0x0300;
constexpr USHORT HT_REC_CAP_RX_STBC_SHIFT = 8;
constexpr USHORT HT_REC_CAP_AMSDU = 0x0400;
constexpr USHORT HT_REC_CAP_AMSDU_SIZE = 0x0800;     // maximum A-MSDU length
constexpr USHORT HT_REC_CAP_LDPC_TX = 0x1000;        // link record: LDPC in use
constexpr USHORT HT_REC_CAP_LDPC_ADVERTISED = 0x2000;

// AmpduChannel.
constexpr UCHAR HT_REC_AMPDU_FACTOR_MASK = 0x03;     // maximum A-MPDU length exponent
constexpr UCHAR HT_REC_AMPDU_DENSITY_MASK = 0x1C;    // minimum MPDU start spacing
constexpr UCHAR HT_REC_AMPDU_DENSITY_SHIFT = 2;
constexpr UCHAR HT_REC_EXT_CHANNEL_MASK = 0x60;      // extension channel offset
constexpr UCHAR HT_REC_EXT_CHANNEL_SHIFT = 5;
constexpr UCHAR HT_REC_RECOMMENDED_WIDTH = 0x80;

// OpBits.
constexpr USHORT HT_REC_OP_MODE_MASK = 0x0003;
constexpr USHORT HT_REC_OP_NON_GF_PRESENT = 0x0004;
