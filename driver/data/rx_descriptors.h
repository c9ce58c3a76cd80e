// The descriptors of a bulk-in receive record, as field tables: the RxDmaHeader (length
// prefix), the RxInfo (receive status word) and the RxWI (receive wireless information) in
// each of its layouts. The station parser and the soft access point's parser read records
// through these tables only. All words little-endian.
//
// A record, MAC generation 2 (E1xx chips): RxDmaHeader, RxInfo, RxWI, frame, padding.
// A record, MAC generation 1 (legacy chips): RxDmaHeader, RxWI, frame, padding, RxInfo.
// DmaLength counts the RxWI, the frame and the padding; the next record starts DmaLength + 8
// bytes after this one.
#pragma once

#include "driver/include/tx_info.h"
#include "platform/kernel/nt_types.h"

// The receive descriptors use the field type of the transmit descriptors.
using RxDescField = TxDescField;
constexpr RxDescField RXDESC_FIELD_NONE = TXDESC_FIELD_NONE;
// A field absent from the layout reads 0.
inline ULONG RxDescGet(const UCHAR* desc, RxDescField field) { return TxDescGet(desc, field); }

constexpr ULONG RX_DMA_HEADER_SIZE = 4;
constexpr ULONG RXINFO_SIZE = 4;
constexpr ULONG RX_RECORD_OVERHEAD = RX_DMA_HEADER_SIZE + RXINFO_SIZE;  // bytes besides DmaLength
constexpr ULONG RXWI_MIN_SIZE = 16;   // every layout reads four words
constexpr ULONG RXWI_MAX_SIZE = 28;

// ---- RxDmaHeader ----
// Bits 30-31 of a buffer's first word mark a microcontroller packet: IsMcuRxEventWord.
constexpr RxDescField RXDMA_LENGTH = {0, 0, 0xFFFF};   // always a multiple of 4
constexpr ULONG RXDMA_LENGTH_ALIGN = 4;

// ---- RxInfo (the same bits in both MAC generations) ----
constexpr ULONG RXINFO_BA = 1u << 0;          // frame of an established block-ack session
constexpr ULONG RXINFO_U2M = 1u << 4;         // unicast to this station
constexpr ULONG RXINFO_MCAST = 1u << 5;       // group address other than broadcast
constexpr ULONG RXINFO_BCAST = 1u << 6;
constexpr ULONG RXINFO_MY_BSS = 1u << 7;      // from the BSS the MAC is set to
constexpr ULONG RXINFO_CRC = 1u << 8;         // FCS error
constexpr RxDescField RXINFO_CIPHER_ERR = {0, 9, 3};
constexpr ULONG RXINFO_L2PAD = 1u << 14;      // two pad bytes follow the 802.11 header
constexpr ULONG RXINFO_AMPDU = 1u << 15;
constexpr ULONG RXINFO_DECRYPTED = 1u << 16;  // the hardware decrypted the frame

// RxInfo cipher error codes.
constexpr ULONG RX_CIPHER_ERR_NONE = 0;
constexpr ULONG RX_CIPHER_ERR_ICV = 1;
constexpr ULONG RX_CIPHER_ERR_MIC = 2;

// ---- RxWI ----
constexpr UCHAR RXWI_WCID_UNKNOWN = 255;
constexpr UCHAR RXWI_WCID_UNKNOWN_E1A4 = 127;  // E1A4 reports 127 or 255

enum RxWiLayoutId : UCHAR {
    RXWI_LAYOUT_OLDER = 0,   // legacy chips (16, 20 or 24 bytes) and E1A4 (24 bytes)
    RXWI_LAYOUT_NEWER = 1,   // every other E1xx chip (28 bytes)
};

struct RxWiLayout {
    RxWiLayoutId Id;
    RxDescField Wcid, KeyIdx, MpduLength, Tid, Sn;
    RxDescField Mcs;         // the whole MCS field (older: 7 bits; newer: 6 bits)
    RxDescField VhtMcs;      // newer layout, VHT frames: the MCS part of the field
    RxDescField VhtStreams;  // newer layout, VHT frames: the stream part of the field
    RxDescField Bw, Sgi, Stbc, PhyMode;
    RxDescField Rssi0, Rssi1, Rssi2, Snr0, Snr1, Snr2, FreqOffset, AgcGain;
};

// Word 0 and word 1 of the older layout; chips differ in word 2 and 3 only.
#define QX_RXWI_OLDER_WORDS_0_1                                                              \
    RXWI_LAYOUT_OLDER, {0, 0, 0xFF}, {0, 8, 3}, {0, 16, 0xFFF}, {0, 28, 0xF}, {1, 4, 0xFFF}, \
        {1, 16, 0x7F}, RXDESC_FIELD_NONE, RXDESC_FIELD_NONE, {1, 23, 1}, {1, 24, 1}, {1, 25, 3}, {1, 30, 3}

// Older layout, legacy chips (C8F1, C8D3 and E1A4 aside).
inline constexpr RxWiLayout RXWI_OLDER_LEGACY = {
    QX_RXWI_OLDER_WORDS_0_1,
    {2, 0, 0xFF}, {2, 8, 0xFF}, {2, 16, 0xFF}, {3, 0, 0xFF}, {3, 8, 0xFF}, RXDESC_FIELD_NONE,
    {3, 24, 0xFF}, RXDESC_FIELD_NONE,
};
// C8F1: a third SNR in word 3.
inline constexpr RxWiLayout RXWI_OLDER_C8F1 = {
    QX_RXWI_OLDER_WORDS_0_1,
    {2, 0, 0xFF}, {2, 8, 0xFF}, {2, 16, 0xFF}, {3, 0, 0xFF}, {3, 8, 0xFF}, {3, 16, 0xFF},
    {3, 24, 0xFF}, RXDESC_FIELD_NONE,
};
// C8D3: the frequency offset takes the place of the second SNR.
inline constexpr RxWiLayout RXWI_OLDER_C8D3 = {
    QX_RXWI_OLDER_WORDS_0_1,
    {2, 0, 0xFF}, {2, 8, 0xFF}, {2, 16, 0xFF}, {3, 0, 0xFF}, RXDESC_FIELD_NONE, RXDESC_FIELD_NONE,
    {3, 8, 0xFF}, RXDESC_FIELD_NONE,
};
// E1A4: word 2 is not read; one RSSI in word 3, and the second SNR byte is also the gain.
inline constexpr RxWiLayout RXWI_OLDER_E1A4 = {
    QX_RXWI_OLDER_WORDS_0_1,
    {3, 16, 0xFF}, RXDESC_FIELD_NONE, RXDESC_FIELD_NONE, {3, 0, 0xFF}, {3, 8, 0xFF}, RXDESC_FIELD_NONE,
    {3, 24, 0xFF}, {3, 8, 0xFF},
};
#undef QX_RXWI_OLDER_WORDS_0_1

// Newer layout: its PHY fields do not follow the second PhyCfg layout (mode in bits 29-31,
// a two-bit bandwidth at 23-24).
inline constexpr RxWiLayout RXWI_NEWER = {
    RXWI_LAYOUT_NEWER,
    {0, 0, 0xFF}, {0, 8, 3}, {0, 16, 0x3FFF}, {1, 0, 0xF}, {1, 4, 0xFFF},
    {1, 16, 0x3F}, {1, 16, 0xF}, {1, 20, 3}, {1, 23, 3}, {1, 25, 1}, {1, 26, 1}, {1, 29, 7},
    {2, 0, 0xFF}, {2, 8, 0xFF}, {2, 16, 0xFF}, {3, 16, 0xFF}, {3, 24, 0xFF}, RXDESC_FIELD_NONE,
    {3, 8, 0xFF}, RXDESC_FIELD_NONE,
};

// The RxWI of one record, decoded. Fields absent from the chip's layout are 0.
struct RxWiFields {
    UCHAR Wcid;
    UCHAR KeyIdx;
    USHORT MpduLength;
    UCHAR Tid;
    USHORT Sn;
    UCHAR Mcs;          // the raw MCS field
    UCHAR Bw;
    UCHAR Sgi;
    UCHAR Stbc;
    UCHAR PhyMode;      // a PHYCFG_MODE_* value
    UCHAR Rssi0, Rssi1, Rssi2;   // raw
    UCHAR Snr0, Snr1, Snr2;
    UCHAR FreqOffset;
    UCHAR AgcGain;
    UCHAR PhyMcs;       // the MCS a PhyCfg takes (VHT: without the stream part)
    UCHAR Nss;          // spatial streams for the PhyCfg writers
};

// The RxWI layout of a chip: the newer one on MAC generation 2 unless the chip id is E1A4.
const RxWiLayout& RxWiLayoutOfChip(UCHAR macGen, ULONG asicVersionId);
// Decodes an RxWI; `e1f6Class` selects the VHT stream rule of the E1F6 class.
RxWiFields RxWiDecode(const RxWiLayout& layout, const UCHAR* rxwi, bool e1f6Class);

struct QXMPAdapter;
struct PhyCfg;
// Writes the PHY setting a frame was received with (streams, MCS, bandwidth, guard interval,
// mode) into `cfg`, in the adapter's PhyCfg layout.
void WritePhyCfgOfRxWi(const QXMPAdapter* pAd, PhyCfg* cfg, const RxWiFields& wi);
