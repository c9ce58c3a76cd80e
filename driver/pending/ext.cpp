#include "driver/pending/ext.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/ap/mac_table.h"

void UAPSDBulkOutDone(QXMPAdapter*, UCHAR accessClass, ULONG startPosition, ULONG nextPosition) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "class %u: %u..%u, no U-APSD service periods yet", accessClass,
             startPosition, nextPosition);
}

void QXMPDeQueueUAPSDPacket(QXMPAdapter*, UCHAR accessClass, MacTableEntry*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "class %u: no U-APSD delivery yet", accessClass);
}

void CcxSetDefaultTspec(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "no admission control yet: default TSPEC not set");
}

void CcxResetApHistory(CcxApHistory* history) {
    history->NewestIndex = 0;
    history->EntryCount = 0;
    NdisZeroMemory(history->Entry, sizeof(history->Entry));
}

void CcxSendMultiChannelFrames(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "multi-channel burst not built yet"); }

void InitMDSMCtrl(QXMPAdapter*, UCHAR, UCHAR) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "power-capability set-up not built yet"); }

void UAPSDFlushQueues(QXMPAdapter* pAd, MacTableEntry* entry, BOOLEAN) {
    QX_ASSERT_HELD(&pAd->Locks.UapsdLock);
    for (PacketQueue& queue : entry->UapsdQueue) ApFlushPacketQueue(pAd, &queue);
}

void UAPSDPeriodicCheck(QXMPAdapter*, MacTableEntry*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "U-APSD upkeep not built yet");
}
