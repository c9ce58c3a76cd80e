/*
 * Builds the adapter context with its two side blocks and takes all of it apart again. The side
 * blocks hang off pointers inside the context, so the context is allocated first and freed last.
 * Each step of the set-up stops at its first failure and returns that status.
 */
#include "driver/core/qxmp_alloc.h"
#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/lifecycle/adapter_resources.h"
#include "driver/sta/link/joined_bss_record.h"
#include "driver/usb/usb_config.h"

NDIS_STATUS QXMPAllocAdapterBlock(QXMPAdapter** adapter) {
    *adapter = nullptr;
    QXMPAdapter* pAd = nullptr;
    NDIS_STATUS status = QXMPAllocTyped(&pAd, sizeof(QXMPAdapter), QX_TAG_ADAPTER);
    if (status != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "adapter context: 0x%08x", status);
        return status;
    }
    // Zeroed before the pointer is handed out, so that a release after a failed side block reads
    // null, not leftover memory, in the fields not yet set.
    NdisZeroMemory(pAd, sizeof(QXMPAdapter));
    *adapter = pAd;  // from here the caller can release what exists

    status = QXMPAllocTyped(&pAd->Lifecycle.E1xxTssi, sizeof(E1xxTssiBlock), QX_TAG_E1XX_TSSI);
    if (status != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "E1xx TSSI block: 0x%08x", status);
        return status;
    }
    NdisZeroMemory(pAd->Lifecycle.E1xxTssi, sizeof(E1xxTssiBlock));

    status = QXMPAllocTyped(&pAd->Lifecycle.E1F6Cal, sizeof(E1F6CalBlock), QX_TAG_DRIVER);
    if (status != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "E1F6 calibration block: 0x%08x", status);
        return status;
    }
    NdisZeroMemory(pAd->Lifecycle.E1F6Cal, sizeof(E1F6CalBlock));
    return NDIS_STATUS_SUCCESS;
}

void QXMPFreeBssIEStore(QXMPAdapter* pAd) {
    QXMPFreeMemory(&pAd->Mlme.BssIEStore, BSS_IE_STORE_SIZE);
}

void NICFreeAdapterResources(QXMPAdapter* pAd) {
    QXUSB_FreeDescriptors(pAd);
    NICFreeRecv(pAd);
    FreeNICTransmit(pAd);
    QXMPFreeMemory(&pAd->Lifecycle.E1xxTssi, sizeof(E1xxTssiBlock));
    QXMPFreeMemory(&pAd->Lifecycle.E1F6Cal, sizeof(E1F6CalBlock));
    JoinedBssRecordFree(pAd);  // an ad hoc network's record no query took
    // DriverObject is read from the context, so this must precede the final free.
    if (pAd->Lifecycle.DriverObject != nullptr) qx::trace::TraceCleanup(pAd->Lifecycle.DriverObject);
    // Only the local pointer is passed, so the caller's copy keeps its old value and must not be
    // used again.
    NdisFreeMemory(pAd, sizeof(QXMPAdapter), 0);
}
