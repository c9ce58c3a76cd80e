#include "driver/pending/oid.h"

#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/include/adapter.h"
#include "driver/security/pmf.h"
#include "driver/security/supplicant.h"
NDIS_STATUS QXMPQueryInformation(NDIS_HANDLE, NDIS_OID oid, PVOID, ULONG, PULONG bytesWritten, PULONG bytesNeeded) {
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "query 0x%08x not supported yet", oid);
    if (bytesWritten) *bytesWritten = 0;
    if (bytesNeeded) *bytesNeeded = 0;
    return NDIS_STATUS_NOT_SUPPORTED;
}

NDIS_STATUS QXMPSetInformation(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length, PULONG bytesRead,
                               PULONG bytesNeeded) {
    auto* pAd = static_cast<QXMPAdapter*>(context);
    NDIS_STATUS status = NDIS_STATUS_NOT_SUPPORTED;
    // The handlers check the buffer themselves (lengths, key length, the test switch).
    if (oid == OID_QX_PMK) status = SupplicantSetPmk(pAd, buffer, length);
    else if (oid == OID_QX_PMF_TEST) status = PmfTestOidSet(pAd, buffer, length);
    else QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "set 0x%08x not supported yet", oid);
    if (bytesRead) *bytesRead = status == NDIS_STATUS_SUCCESS ? length : 0;
    if (bytesNeeded) *bytesNeeded = 0;
    return status;
}

NDIS_STATUS QXUSBQueryHardWareRegister(QXMPAdapter* pAd, ULONGLONG enqueueTime, PVOID) {
    if (enqueueTime <= ReadShared(pAd->Cmd.CmdQueueResetTime))
        return NDIS_STATUS_INVALID_DATA;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "register peek not built yet");
    return NDIS_STATUS_NOT_SUPPORTED;
}

NDIS_STATUS QXUSBSetHardWareRegister(QXMPAdapter*, PVOID) {
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_OID, "register poke not built yet");
    return NDIS_STATUS_NOT_SUPPORTED;
}

void QXMPOPModeSwitching(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_OID, "operation mode switch not built yet"); }

void STAPeerAgingCheck(QXMPAdapter*, UCHAR flag) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "peer aging %u not built yet", flag); }
