/*
 * Walks an NDIS buffer chain and hands each mapped piece to a callback. The copy routine is one
 * such callback, which gathers a byte range into a flat buffer.
 */
#include "driver/security/tkip_packet_bytes.h"

#include <cstring>

namespace {

struct CopyTarget {
    UCHAR* Destination;
    ULONG Wanted;
    ULONG Copied;
};

void CopySink(void* context, const UCHAR* bytes, ULONG count) {
    CopyTarget* t = static_cast<CopyTarget*>(context);
    const ULONG room = t->Wanted - t->Copied;
    // With 14 bytes wanted, pieces of 10 and 100 give 10 and then 4; later pieces copy nothing.
    const ULONG n = count < room ? count : room;
    std::memcpy(t->Destination + t->Copied, bytes, n);
    t->Copied += n;
}

}  // namespace

BOOLEAN PacketForEachPiece(PNDIS_PACKET packet, ULONG offset, PacketByteSink sink, void* context) {
    PNDIS_BUFFER buffer = nullptr;
    NdisQueryPacket(packet, nullptr, nullptr, &buffer, nullptr);
    ULONG skip = offset;
    while (buffer != nullptr) {
        PVOID va = nullptr;
        UINT length = 0;
        NdisQueryBufferSafe(buffer, &va, &length, NormalPagePriority);
        // An empty buffer may have no address; it falls through to the skip branch.
        if (va == nullptr && length != 0) return FALSE;
        if (skip >= length) {
            skip -= length;
        } else {
            // Offset 14 over buffers of 10 and 100 bytes skips the first and passes 96 bytes from
            // byte 4 of the second.
            sink(context, static_cast<const UCHAR*>(va) + skip, length - skip);
            skip = 0;
        }
        NdisGetNextBuffer(buffer, &buffer);
    }
    return TRUE;
}

BOOLEAN PacketCopyBytes(PNDIS_PACKET packet, ULONG offset, UCHAR* destination, ULONG count) {
    CopyTarget target{destination, count, 0};
    if (!PacketForEachPiece(packet, offset, CopySink, &target)) return FALSE;
    return target.Copied == count;
}
