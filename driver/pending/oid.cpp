#include "driver/pending/oid.h"

#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/include/adapter.h"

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
