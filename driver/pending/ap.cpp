#include "driver/pending/ap.h"

#include "driver/core/mlme_machines.h"
#include "driver/core/mlme_pool.h"
#include "driver/core/random_byte.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/encap_headers.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/security/supplicant.h"
#include "driver/security/wapi_retry.h"
#include "driver/usb/bulk_in.h"
#include "platform/kernel/random.h"

NTSTATUS QXUSBAPHandleRxPacket(QXMPAdapter* pAd, UCHAR reEntry, ULONG rxIndex) {
    if (rxIndex >= RX_CONTEXT_COUNT) return STATUS_MORE_PROCESSING_REQUIRED;
    RxContext* ctx = &pAd->Usb.Rx[rxIndex];
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "context %u: %u bytes dropped, no access-point receive path yet", rxIndex,
             QXUSBRxTransferLength(ctx));
    ctx->HoldsData.Write(0);
    if (reEntry == 1) QXUSBBulkReceive(pAd);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void ApRxAntennaDiversityStart(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "access point antenna evaluation start not built yet");
}

void ApRxAntennaDiversityEnd(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "access point antenna evaluation not built yet"); }

void APStop(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "access point stop not built yet"); }

void APStartUp(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "access point start not built yet"); }

void ApMlmeDynamicTxRateSwitching(QXMPAdapter*, ULONG, ULONG) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "access point rate adaptation not built yet");
}

void ApQuickResponeForRateUpExec(QXMPAdapter*, ULONG, ULONG) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "access point quick rate check not built yet");
}

void ApUpdateCapabilityAndErp(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "capability and ERP update not built yet");
}

void APInitialize(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "access point set-up not built yet"); }

void APShutdown(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "access point shutdown not built yet"); }

BOOLEAN APMsgTypeSubst(QXMPAdapter*, const UCHAR*, ULONG frameLen, ULONG*, ULONG*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "access-point classifier not built yet: frame of %u bytes dropped",
             frameLen);
    return FALSE;
}

void ApWpaRetryTimer(PVOID, PVOID functionContext, PVOID, PVOID) {
    MacTableEntry* entry = static_cast<MacTableEntry*>(functionContext);
    if (entry != nullptr && entry->AuthMode == AUTH_MODE_WAI_PSK) {
        WapiRetryTimerExpired(entry->Adapter, entry);
        return;
    }
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "authenticator retry not built yet");
}

void ApLogWirelessEvent(QXMPAdapter*, const UCHAR*, USHORT code) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "access point event %u not logged: no event log yet", code);
}

NDIS_STATUS APHardTransmit(QXMPAdapter*, PNDIS_PACKET, UCHAR, UCHAR accessClass, PNDIS_PACKET) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "access point hard transmit not built yet: class %u", accessClass);
    return NDIS_STATUS_FAILURE;
}

void APAssocStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, AP_ASSOC_DIMS.NrState, AP_ASSOC_DIMS.NrMsg, DropAction, 0, 0);
}

void APAuthStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, AP_AUTH_DIMS.NrState, AP_AUTH_DIMS.NrMsg, DropAction, 0, 0);
}

void APAuthRspStateMachineInit(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, AP_AUTH_RSP_DIMS.NrState, AP_AUTH_RSP_DIMS.NrMsg, DropAction, 0, 0);
    LfsrSeedRandom(pAd);
}

void APSyncStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, AP_SYNC_DIMS.NrState, AP_SYNC_DIMS.NrMsg, DropAction, 0, 0);
}

void APWpaStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, AP_WPA_DIMS.NrState, AP_WPA_DIMS.NrMsg, DropAction, 0, 0);
}

void APToWirelessSta(QXMPAdapter* pAd, UCHAR wcid, const UCHAR* ethernetHeader, ULONG headerLength, const UCHAR* body,
                     ULONG bodyLength) {
    const ULONG length = HDR_LEN_3ADDR + LLC_SNAP_BYTES + bodyLength;
    if (headerLength < ETH_HEADER_BYTES || length > MLME_BUFFER_SIZE) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "WCID %u: frame of %u bytes refused", wcid, bodyLength);
        return;
    }
    PUCHAR frame = nullptr;
    if (MlmeAllocateMemory(pAd, &frame) != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "WCID %u: no buffer, %u bytes dropped", wcid, bodyLength);
        return;
    }
    // Soft access point: from the distribution system, the source in Address 3. Ad hoc: no DS
    // bits, the BSSID in Address 3.
    const UCHAR* destination = ethernetHeader;
    const UCHAR* source = ethernetHeader + MAC_ADDR_LEN;
    WpaMacHeaderInit(pAd, frame, FALSE, destination);
    if (pAd->Ap.OpMode == OP_MODE_SOFT_AP) {
        PutLe16(frame + HDR_FRAME_CONTROL, static_cast<USHORT>(GetLe16(frame + HDR_FRAME_CONTROL) | FC_FROM_DS));
        NdisMoveMemory(frame + HDR_ADDR3, source, MAC_ADDR_LEN);
    }
    NdisMoveMemory(frame + HDR_LEN_3ADDR, Rfc1042Header, LLC_SNAP_HEADER_BYTES);
    NdisMoveMemory(frame + HDR_LEN_3ADDR + LLC_SNAP_ETHERTYPE, ethernetHeader + ETH_TYPE_OFFSET, 2);
    NdisMoveMemory(frame + HDR_LEN_3ADDR + LLC_SNAP_BYTES, body, bodyLength);
    MiniportMMRequest(pAd, frame, length);
}

BOOLEAN ApWpaGenRandom(QXMPAdapter*, UCHAR output[32]) {
    if (qx::platform::RandomBytes(output, 32)) return TRUE;
    QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "random generator failed");
    return FALSE;
}

void ApDisconnectStation(QXMPAdapter*, const UCHAR*, USHORT reason) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "no soft-access-point station to disconnect (reason %u)", reason);
}

NDIS_STATUS APQueryInformation(QXMPAdapter*, NDIS_OID oid, PVOID, ULONG, PULONG, PULONG) {
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "access point query 0x%08x not built yet", oid);
    return NDIS_STATUS_NOT_SUPPORTED;
}

NDIS_STATUS APSetInformation(QXMPAdapter*, NDIS_OID oid, PVOID, ULONG, PULONG, PULONG) {
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "access point set 0x%08x not built yet", oid);
    return NDIS_STATUS_NOT_SUPPORTED;
}

void ApUpdateHtOperationMode(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "HT operation mode update not built yet"); }
