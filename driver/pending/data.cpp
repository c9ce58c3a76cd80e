#include "driver/pending/data.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

void QXMPDeQueueDpc(PKDPC, PVOID, PVOID, PVOID) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "dequeue not built yet");
}

void QXMPSendPackets(NDIS_HANDLE miniportAdapterContext, PPNDIS_PACKET packetArray, UINT numberOfPackets) {
    auto* pAd = static_cast<QXMPAdapter*>(miniportAdapterContext);
    for (UINT i = 0; i < numberOfPackets; ++i) {
        NDIS_SET_PACKET_STATUS(packetArray[i], NDIS_STATUS_FAILURE);
        NdisMSendComplete(pAd->Lifecycle.MiniportAdapterHandle, packetArray[i], NDIS_STATUS_FAILURE);
    }
}
