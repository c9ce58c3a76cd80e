// The 4-byte TxInfo word that starts every bulk-out record, in its two layouts (older: MAC
// generation 1; newer: MAC generation 2), and the TxWI word that carries the data ring's
// segment index on the newer layout. Writers and the bulk-out scheduler use these marks.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG TXINFO_SIZE = 4;

struct TxInfoLayout {
    bool newer;             // segment index in TxWI word 4 instead of the TxInfo
    ULONG lengthMask;
    ULONG nextValid;
    ULONG burst;
    ULONG segmentEnd;
    ULONG oddPad;           // record padded by 1 or 3 bytes
    ULONG nonQos;           // no QoS Control: the scheduler numbers the frame
};
constexpr TxInfoLayout TXINFO_LAYOUT_NEWER{true, 0x3FFF, 1u << 16, 1u << 17, 1u << 18, 1u << 22, 1u << 23};
constexpr TxInfoLayout TXINFO_LAYOUT_OLDER{false, 0xFFFF, 1u << 30, 1u << 31, 1u << 27, 1u << 28, 1u << 29};

constexpr ULONG TXINFO_WIV = 1u << 24;
constexpr ULONG TXINFO_NEWER_FIXED_ONE = 1u << 19;             // always set on the newer layout
constexpr ULONG TXINFO_NEWER_CLEARED = 3u << 20 | 3u << 30;     // always clear on the newer layout
constexpr ULONG TXINFO_QSEL_SHIFT = 25;
constexpr ULONG TXINFO_QSEL_MASK = 0x3;

// Segment index: TxInfo bits 16-21 (older), TxWI word 4 bits 20-23 (newer).
constexpr ULONG TXINFO_OLDER_SEGMENT_INDEX_SHIFT = 16;
constexpr ULONG TXINFO_OLDER_SEGMENT_INDEX_MASK = 0x3F;
constexpr ULONG TXWI_SEGMENT_INDEX_SHIFT = 20;
constexpr ULONG TXWI_SEGMENT_INDEX_MASK = 0xF;
constexpr ULONG TXWI_WORD4_OFFSET = 16;

inline const TxInfoLayout& TxInfoLayoutFor(UCHAR macGen) {
    return macGen == 2 ? TXINFO_LAYOUT_NEWER : TXINFO_LAYOUT_OLDER;
}
