// The descriptor words before every bulk-out frame, as fields: the 4-byte TxInfo in its two
// layouts (older: MAC generation 1; newer: MAC generation 2), and the TxWI field that carries
// the data ring's segment index on the newer layout. The descriptor writers, the data ring and
// the bulk-out scheduler all read and write these fields through TxDescGet and TxDescSet.
// All words little-endian.
#pragma once

#include "driver/include/byte_order.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG TXINFO_SIZE = 4;
constexpr ULONG TXWI_MAX_SIZE = 20;   // bytes; 16 on the older chips but D6BC and E1A4

enum TxDescLayout : UCHAR { TXDESC_LAYOUT_OLDER = 0, TXDESC_LAYOUT_NEWER = 1 };

// A field of a descriptor: word index, shift and width mask (0: not in this layout).
struct TxDescField {
    UCHAR Word;
    UCHAR Shift;
    ULONG Mask;
};
constexpr TxDescField TXDESC_FIELD_NONE = {0, 0, 0};

struct TxInfoLayout {
    TxDescField Length, SegmentIndex, NextValid, Burst, SegmentEnd, OddPad, NonQos, Wiv, QueueSelect, Port;
};

// OddPad: the record was padded by 1 or 3 bytes. NonQos: no QoS Control, the scheduler numbers
// the frame. SegmentEnd closes a ring zone. The newer layout keeps the segment index in the TxWI.
constexpr TxInfoLayout TXINFO_OLDER = {
    {0, 0, 0xFFFF}, {0, 16, 0x3F}, {0, 30, 1}, {0, 31, 1}, {0, 27, 1},
    {0, 28, 1},     {0, 29, 1},    {0, 24, 1}, {0, 25, 3}, TXDESC_FIELD_NONE,
};
constexpr TxInfoLayout TXINFO_NEWER = {
    {0, 0, 0x3FFF}, TXDESC_FIELD_NONE, {0, 16, 1}, {0, 17, 1}, {0, 18, 1},
    {0, 22, 1},     {0, 23, 1},        {0, 24, 1}, {0, 25, 3}, {0, 27, 7},
};
constexpr ULONG TXINFO_E1XX_SET_BITS = 1u << 19;                 // always set on the E1xx chips
constexpr ULONG TXINFO_E1XX_CLEAR_BITS = 3u << 20 | 3u << 30;    // always clear there

// The segment index of a newer-layout record: TxWI word 4 bits 20-23.
constexpr TxDescField TXWI_SEGMENT_INDEX = {4, 20, 0xF};

inline TxDescLayout TxInfoLayoutOfMacGen(UCHAR macGen) { return macGen == 2 ? TXDESC_LAYOUT_NEWER : TXDESC_LAYOUT_OLDER; }
inline const TxInfoLayout& TxInfoFields(TxDescLayout layout) {
    return layout == TXDESC_LAYOUT_NEWER ? TXINFO_NEWER : TXINFO_OLDER;
}

// Field access on a descriptor. A field absent from the layout reads 0 and is not written.
// Writes cut the value to the field's width.
inline ULONG TxDescGet(const UCHAR* desc, TxDescField field) {
    return GetLe32(desc + 4 * field.Word) >> field.Shift & field.Mask;
}
inline void TxDescSet(PUCHAR desc, TxDescField field, ULONG value) {
    if (field.Mask == 0) return;
    PUCHAR p = desc + 4 * field.Word;
    PutLe32(p, (GetLe32(p) & ~(field.Mask << field.Shift)) | (value & field.Mask) << field.Shift);
}
