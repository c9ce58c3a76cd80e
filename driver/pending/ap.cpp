#include "driver/pending/ap.h"

#include "driver/core/mlme_machines.h"
#include "driver/core/mlme_pool.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/encap_headers.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/security/supplicant.h"
#include "driver/security/wapi_retry.h"
#include "platform/kernel/random.h"



void ApWpaRetryTimer(PVOID, PVOID functionContext, PVOID, PVOID) {
    MacTableEntry* entry = static_cast<MacTableEntry*>(functionContext);
    if (entry != nullptr && entry->AuthMode == AUTH_MODE_WAI_PSK) {
        WapiRetryTimerExpired(entry->Adapter, entry);
        return;
    }
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "authenticator retry not built yet");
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
    if (pAd->Ap.OpMode.Read() == OP_MODE_SOFT_AP) {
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

void ApMakeSecurityIe(QXMPAdapter*, ULONG authMode, ULONG encryptionStatus) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "security elements for %u/%u not built yet", authMode, encryptionStatus);
}

void GREKEYPeriodicExec(PVOID, PVOID, PVOID, PVOID) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "group rekey not built yet");
}

void ApTkipCounterMeasureEndTimer(PVOID, PVOID, PVOID, PVOID) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "countermeasure end not built yet");
}

void GOBuildAssociation(QXMPAdapter*, MacTableEntry*, const UCHAR*, UCHAR, const UCHAR*, ULONG, const UCHAR*, ULONG,
                        const UCHAR*, UCHAR) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "group owner's admission not built yet");
}
