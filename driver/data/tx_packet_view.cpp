// Reading a packet of the hard transmit: its query (every buffer must map) and a cursor over
// its buffers.
#include "driver/data/tx_build.h"

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/peer/mac_table.h"

// Lets the frame builder read a chain of NDIS buffers by byte offset, and resolves a wcid to its
// MAC-table entry, with the STATION_AP_WCID entry standing in for an out-of-range index.
// TxQueryPacket has to succeed first, because it fills the view the other packet helpers start
// from. TxCursorAt then places a cursor, and TxCopyFromPacket advances it while copying, so a
// further call continues where the last one stopped.
MacTableEntry* TxEntryOf(QXMPAdapter* pAd, UCHAR wcid) {
    return &pAd->Ap.MacTab.Content[wcid < MAX_MAC_TABLE_ENTRIES ? wcid : STATION_AP_WCID];
}

NDIS_STATUS TxQueryPacket(PNDIS_PACKET packet, TxPacketView* view) {
    *view = TxPacketView{};
    view->Packet = packet;
    PVOID va = nullptr;
    UINT firstLength = 0;
    NdisGetFirstBufferFromPacketSafe(packet, &view->FirstBuffer, &va, &firstLength, &view->TotalLength,
                                     NormalPagePriority);
    if (va == nullptr) return NDIS_STATUS_RESOURCES;
    // The Ethernet header is copied from the first buffer alone, so it must lie there whole; a
    // header split over two buffers is refused.
    if (firstLength < ETH_HEADER_BYTES) return NDIS_STATUS_FAILURE;
    // The copy reads every buffer later: one that cannot be mapped refuses the frame now,
    // before anything is written.
    PNDIS_BUFFER buffer = view->FirstBuffer;
    NdisGetNextBuffer(buffer, &buffer);
    while (buffer != nullptr) {
        PVOID address = nullptr;
        UINT length = 0;
        NdisQueryBufferSafe(buffer, &address, &length, NormalPagePriority);
        if (address == nullptr) return NDIS_STATUS_RESOURCES;
        NdisGetNextBuffer(buffer, &buffer);
    }
    NdisMoveMemory(view->EthHeader, va, ETH_HEADER_BYTES);
    view->EtherType = GetBe16(view->EthHeader + ETH_TYPE_OFFSET);
    return NDIS_STATUS_SUCCESS;
}

// Takes whole buffers off the offset until it falls inside one: with buffers of 14 and 100 bytes,
// offset 20 gives the second buffer at offset 6. An offset at or past the end gives a null Buffer,
// from which TxCopyFromPacket copies nothing.
TxPacketCursor TxCursorAt(const TxPacketView& view, ULONG offset) {
    TxPacketCursor cursor{view.FirstBuffer, 0};
    while (cursor.Buffer != nullptr) {
        PVOID va = nullptr;
        UINT length = 0;
        NdisQueryBufferSafe(cursor.Buffer, &va, &length, NormalPagePriority);
        if (offset < length) {
            cursor.Offset = offset;
            break;
        }
        offset -= length;
        NdisGetNextBuffer(cursor.Buffer, &cursor.Buffer);
    }
    return cursor;
}

ULONG TxCopyFromPacket(TxPacketCursor* cursor, PUCHAR to, ULONG limit) {
    ULONG copied = 0;
    while (cursor->Buffer != nullptr && copied < limit) {
        PVOID va = nullptr;
        UINT length = 0;
        NdisQueryBufferSafe(cursor->Buffer, &va, &length, NormalPagePriority);
        if (va == nullptr) {   // checked at the query; never read from such a buffer
            cursor->Buffer = nullptr;
            break;
        }
        const ULONG available = length > cursor->Offset ? length - cursor->Offset : 0;
        const ULONG take = available < limit - copied ? available : limit - copied;
        NdisMoveMemory(to + copied, static_cast<PUCHAR>(va) + cursor->Offset, take);
        copied += take;
        cursor->Offset += take;
        // A zero-length buffer also ends up here with nothing taken, so the loop moves on instead
        // of spinning.
        if (cursor->Offset >= length) {
            NdisGetNextBuffer(cursor->Buffer, &cursor->Buffer);
            cursor->Offset = 0;
        }
    }
    return copied;
}

// Returns 0 for an offset past the end, which a caller cannot tell from a real zero byte.
UCHAR TxPacketByte(const TxPacketView& view, ULONG offset) {
    TxPacketCursor cursor = TxCursorAt(view, offset);
    UCHAR byte = 0;
    TxCopyFromPacket(&cursor, &byte, 1);
    return byte;
}
