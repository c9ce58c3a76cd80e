// Indications and completions: each is recorded on the adapter's host record.
#include "platform/ndis/ndis_internal.h"

using namespace qx::platform::ndis;

namespace {

// A null pointer or zero size gives an empty vector, so a status without a buffer is recorded with
// no data.
std::vector<uint8_t> CopyBytes(const void* p, size_t n) {
    if (!p || n == 0) return {};
    const auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

// The bytes of a packet's buffer chain (a buffer that cannot be mapped contributes none).
std::vector<uint8_t> PacketBytes(PNDIS_PACKET packet) {
    std::vector<uint8_t> bytes;
    // Appends the buffers in chain order: lengths 14 and 46 give 60 bytes. An unmappable buffer is
    // skipped, not treated as the end, so later ones still count.
    for (PNDIS_BUFFER b = packet->Private.Head; b; b = b->Next) {
        if (b->MapFails || !b->VirtualAddress) continue;
        const auto* p = static_cast<const uint8_t*>(b->VirtualAddress);
        bytes.insert(bytes.end(), p, p + b->Length);
    }
    return bytes;
}

// Records an indication that carries nothing but its kind; the other fields keep their defaults
// until Record stamps them.
void RecordSimple(NDIS_HANDLE handle, const char* caller, IndicationKind kind) {
    MiniportAdapter::Impl* impl = detail::AdapterFromHandle(handle, caller);
    if (!impl) return;
    Indication indication;
    indication.kind = kind;
    impl->Record(indication);
}

}  // namespace

// The status buffer is copied before recording, so the driver may reuse its memory once the call
// returns.
void NdisMIndicateStatus(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS generalStatus, PVOID statusBuffer,
                         UINT statusBufferSize) {
    MiniportAdapter::Impl* impl = detail::AdapterFromHandle(miniportAdapterHandle, "NdisMIndicateStatus");
    if (!impl) return;
    Indication indication;
    indication.kind = IndicationKind::Status;
    indication.status = generalStatus;
    indication.data = CopyBytes(statusBuffer, statusBufferSize);
    impl->Record(indication);
}

void NdisMIndicateStatusComplete(NDIS_HANDLE miniportAdapterHandle) {
    RecordSimple(miniportAdapterHandle, "NdisMIndicateStatusComplete", IndicationKind::StatusComplete);
}

// Records one received frame as its header, the lookahead bytes and the full packet size. The
// adapter's callbacks run inside this call, on the driver's thread.
void NdisMEthIndicateReceive(NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE miniportReceiveContext,
                             PVOID headerBuffer, UINT headerBufferSize, PVOID lookaheadBuffer,
                             UINT lookaheadBufferSize, UINT packetSize) {
    MiniportAdapter::Impl* impl = detail::AdapterFromHandle(miniportAdapterHandle, "NdisMEthIndicateReceive");
    if (!impl) return;
    QX_PLATFORM_ASSERT(lookaheadBufferSize <= packetSize, "receive indication with more lookahead than packet");
    // The receive path indicates frame after frame: each indication on a thread lends its
    // buffers to the next (one made inside a callback of another takes its own).
    thread_local std::vector<uint8_t> spareHeader, spareData;
    Indication indication;
    indication.kind = IndicationKind::EthReceive;
    // Takes the thread's spare buffers for the length of this call. A receive indicated from a
    // callback meanwhile finds them taken and builds its own, so it cannot overwrite the bytes
    // still in use here.
    indication.header = std::move(spareHeader);
    indication.data = std::move(spareData);
    const auto* header = static_cast<const uint8_t*>(headerBuffer);
    const auto* lookahead = static_cast<const uint8_t*>(lookaheadBuffer);
    // A null pointer adds zero, giving an empty range whatever size was passed. Assigning into a
    // vector keeps its capacity, which is what saves the allocation.
    indication.header.assign(header, header + (header ? headerBufferSize : 0));
    indication.data.assign(lookahead, lookahead + (lookahead ? lookaheadBufferSize : 0));
    // The full size is kept apart from the bytes, since the lookahead may be shorter: 256 bytes of
    // a 1500-byte packet record 256 bytes of data and a size of 1500.
    indication.packetSize = packetSize;
    indication.receiveContext = miniportReceiveContext;
    impl->Record(indication);
    // The buffers go back only after Record has returned, when the callbacks are done with them.
    // The stored entry has its own copy, so reusing these does not change it.
    spareHeader = std::move(indication.header);
    spareData = std::move(indication.data);
}

void NdisMEthIndicateReceiveComplete(NDIS_HANDLE miniportAdapterHandle) {
    RecordSimple(miniportAdapterHandle, "NdisMEthIndicateReceiveComplete", IndicationKind::EthReceiveComplete);
}

// Makes a separate record for each packet, in array order, and runs its callbacks before looking
// at the next. Every entry must be a valid packet, as its fields are read without a check.
void NdisMIndicateReceivePacket(NDIS_HANDLE miniportAdapterHandle, PPNDIS_PACKET receivePackets,
                                UINT numberOfPackets) {
    MiniportAdapter::Impl* impl = detail::AdapterFromHandle(miniportAdapterHandle, "NdisMIndicateReceivePacket");
    if (!impl) return;
    for (UINT i = 0; i < numberOfPackets; ++i) {
        PNDIS_PACKET packet = receivePackets[i];
        Indication indication;
        indication.kind = IndicationKind::ReceivePacket;
        indication.packet = packet;
        // Status and header size come from the packet itself, so they are read here, before a
        // callback sees the packet.
        indication.status = NDIS_GET_PACKET_STATUS(packet);
        indication.headerSize = NDIS_GET_PACKET_HEADER_SIZE(packet);
        // The bytes are copied now, so the record keeps the content even if the driver later
        // reuses the packet. The packet pointer recorded above only identifies it.
        indication.data = PacketBytes(packet);
        impl->Record(indication);
    }
}

// Keeps the packet pointer and status but reads nothing from the packet, so the record has no data
// bytes.
void NdisMSendComplete(NDIS_HANDLE miniportAdapterHandle, PNDIS_PACKET packet, NDIS_STATUS status) {
    MiniportAdapter::Impl* impl = detail::AdapterFromHandle(miniportAdapterHandle, "NdisMSendComplete");
    if (!impl) return;
    Indication indication;
    indication.kind = IndicationKind::SendComplete;
    indication.packet = packet;
    indication.status = status;
    impl->Record(indication);
}

// Completions go through Complete, not straight to Record: it gets both the kind to record and the
// type of request being answered. FALSE fills the addressing argument, which only a reset
// supplies.
void NdisMQueryInformationComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status) {
    MiniportAdapter::Impl* impl = detail::AdapterFromHandle(miniportAdapterHandle, "NdisMQueryInformationComplete");
    if (impl) impl->Complete(IndicationKind::QueryComplete, PendingRequest::Query, status, FALSE);
}

void NdisMSetInformationComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status) {
    MiniportAdapter::Impl* impl = detail::AdapterFromHandle(miniportAdapterHandle, "NdisMSetInformationComplete");
    if (impl) impl->Complete(IndicationKind::SetComplete, PendingRequest::Set, status, FALSE);
}

// The one completion that passes on the driver's addressing flag.
void NdisMResetComplete(NDIS_HANDLE miniportAdapterHandle, NDIS_STATUS status, BOOLEAN addressingReset) {
    MiniportAdapter::Impl* impl = detail::AdapterFromHandle(miniportAdapterHandle, "NdisMResetComplete");
    if (impl) impl->Complete(IndicationKind::ResetComplete, PendingRequest::Reset, status, addressingReset);
}
