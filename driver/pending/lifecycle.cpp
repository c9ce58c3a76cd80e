/*
 * Answers the NDIS handlers with fixed results; only the shutdown handler changes adapter state.
 */
#include "driver/pending/lifecycle.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

BOOLEAN QXMPCheckForHang(NDIS_HANDLE) { return FALSE; }

NDIS_STATUS QXMPTransferData(PNDIS_PACKET, PUINT bytesTransferred, NDIS_HANDLE, NDIS_HANDLE, UINT, UINT) {
    // The count pointer may be null; otherwise it is zeroed so the caller does not read a stale
    // length beside the error status.
    if (bytesTransferred) *bytesTransferred = 0;
    return NDIS_STATUS_NOT_SUPPORTED;
}

void QXMPPnPEventNotify(NDIS_HANDLE, NDIS_DEVICE_PNP_EVENT pnpEvent, PVOID, ULONG) {
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "PnP event %d ignored", static_cast<int>(pnpEvent));
}

// The context is cast unchecked, so it must be the adapter pointer.
void QXMPAdapterShutdownHandler(PVOID shutdownContext) {
    auto* pAd = static_cast<QXMPAdapter*>(shutdownContext);
    QXMPSetFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS);
}

void QXMPRadioOffForPowerDown(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "power-down radio work not built yet");
}
