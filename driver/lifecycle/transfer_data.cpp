// Transfer data: copies the rest of the frame being indicated (from the given offset) into a
// protocol's packet, buffer by buffer.
#include "driver/include/adapter.h"
#include "driver/lifecycle/miniport.h"

NDIS_STATUS QXMPTransferData(PNDIS_PACKET packet, PUINT bytesTransferred, NDIS_HANDLE miniportAdapterContext,
                             NDIS_HANDLE /*receive context: not used*/, UINT byteOffset, UINT bytesToTransfer) {
    auto* pAd = static_cast<QXMPAdapter*>(miniportAdapterContext);
    *bytesTransferred = 0;
    PNDIS_BUFFER buffer = nullptr;
    UINT total = 0;
    NdisQueryPacket(packet, nullptr, nullptr, &buffer, &total);
    if (total < bytesToTransfer) return NDIS_STATUS_FAILURE;

    // Only the frame being indicated can be copied, and never past its end.
    const LifecycleState& s = pAd->Lifecycle.State;
    const PUCHAR frame = s.CurrentRxFrame;
    if (frame == nullptr || byteOffset > s.CurrentRxFrameLength ||
        bytesToTransfer > s.CurrentRxFrameLength - byteOffset)
        return NDIS_STATUS_FAILURE;

    PVOID address = nullptr;
    UINT length = 0;
    NdisQueryBufferSafe(buffer, &address, &length, NormalPagePriority);
    if (address == nullptr) return NDIS_STATUS_FAILURE;
    const UCHAR* source = frame + byteOffset;
    UINT remaining = bytesToTransfer;
    for (;;) {
        if (length >= remaining) {
            NdisMoveMemory(address, source, remaining);
            *bytesTransferred += remaining;
            return NDIS_STATUS_SUCCESS;
        }
        NdisMoveMemory(address, source, length);
        *bytesTransferred += length;
        source += length;
        remaining -= length;
        PNDIS_BUFFER next = nullptr;
        NdisGetNextBuffer(buffer, &next);
        buffer = next;
        if (buffer == nullptr) return NDIS_STATUS_FAILURE;
        NdisQueryBufferSafe(buffer, &address, &length, NormalPagePriority);
        if (address == nullptr || length == 0) return NDIS_STATUS_FAILURE;
    }
}
