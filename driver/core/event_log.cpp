/*
 * Keeps the event log as one byte buffer that holds either a run of records behind a running total
 * or a single stored message. Both writers work between BeginWrite and EndWrite, which hold
 * EventLogLock and raise Busy, and the reader gives up at once while Busy is set. A successful
 * read erases nothing: it sets ResetPending, and the next writer clears the buffer before adding
 * its own data.
 */
#include "driver/core/event_log.h"

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"

namespace {

// Writer entry: the lock, the busy byte for readers, and the lazy clear after a read.
void BeginWrite(QXMPAdapter* pAd) {
    // The lock comes first, so Busy, Used and ResetPending change under one owner at a time. Busy
    // is raised before the buffer is touched.
    NdisAcquireSpinLock(&pAd->Locks.EventLogLock);
    EventRecordLog& log = pAd->Lifecycle.State.EventLog;
    log.Busy.Write(1);
    if (log.ResetPending.Read() == 1) {
        NdisZeroMemory(log.Buffer, sizeof(log.Buffer));
        log.Used = 0;
    }
}

void EndWrite(QXMPAdapter* pAd) {
    EventRecordLog& log = pAd->Lifecycle.State.EventLog;
    // ResetPending drops even when the writer stored nothing: a refused record or message still
    // empties a log that was already read, while an unread log stays as it was.
    log.ResetPending.Write(0);
    log.Busy.Write(0);
    NdisReleaseSpinLock(&pAd->Locks.EventLogLock);
}

}  // namespace

void QXMPAddEventRecord(QXMPAdapter* pAd, ULONG statusCode, UCHAR value1, UCHAR value2, USHORT value3,
                        const UCHAR* address) {
    EventRecordLog& log = pAd->Lifecycle.State.EventLog;
    const bool ccx = (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_ENABLE) != 0;
    if (!ccx && log.Enable.Read() == 0) return;

    BeginWrite(pAd);
    const ULONG recordLength = address != nullptr ? EVENT_RECORD_WITH_ADDRESS_SIZE : EVENT_RECORD_HEAD_SIZE;
    // The total's 4 bytes are added at every check, although Used already includes them once a
    // record is stored. This keeps the empty-log case, where the record starts at offset 4, within
    // bounds.
    if (log.Used + recordLength + EVENT_LOG_TOTAL_SIZE > EVENT_LOG_SIZE) {
        EndWrite(pAd);
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "event log full (%u bytes): record 0x%02x/0x%02x dropped", log.Used,
                 value1, value2);
        return;
    }
    // Used counts the leading total. In an empty log a 12-byte record goes to offset 4 and Used
    // becomes 16; a following 6-byte record starts at 16 and leaves Used at 22.
    UCHAR* record = log.Buffer + (log.Used == 0 ? EVENT_LOG_TOTAL_SIZE : log.Used);
    PutLe16(record, static_cast<USHORT>(recordLength));
    record[2] = value1;
    record[3] = value2;
    PutLe16(record + 4, value3);
    if (address != nullptr) NdisMoveMemory(record + EVENT_RECORD_HEAD_SIZE, address, 6);
    log.Used = static_cast<ULONG>(record + recordLength - log.Buffer);
    PutLe32(log.Buffer, log.Used);
    EndWrite(pAd);

    // Indicated after EndWrite, so the record is complete and the spin lock released before NDIS
    // is called.
    UCHAR status[PRIVATE_EVENT_RECORD_SIZE] = {};
    PutLe32(status, statusCode);
    NdisMIndicateStatus(pAd->Lifecycle.MiniportAdapterHandle, NDIS_STATUS_QX_PRIVATE_EVENT, status, sizeof(status));
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "event record 0x%02x/0x%02x/0x%04x, code %u", value1, value2, value3,
             statusCode);
}

void QXMPIndicatePrivateEvent(QXMPAdapter* pAd, const void* message, ULONG length) {
    EventRecordLog& log = pAd->Lifecycle.State.EventLog;
    BeginWrite(pAd);
    if (length + EVENT_LOG_TOTAL_SIZE > EVENT_LOG_SIZE || (length != 0 && message == nullptr)) {
        EndWrite(pAd);
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "private event of %u bytes dropped", length);
        return;
    }
    log.Used = length;
    if (length != 0)
        NdisMoveMemory(log.Buffer, message, length);
    else
        NdisZeroMemory(log.Buffer, sizeof(log.Buffer));
    EndWrite(pAd);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "private event of %u bytes stored", length);
}

NDIS_STATUS QXMPReadEventLog(QXMPAdapter* pAd, PVOID buffer, ULONG length, PULONG bytesWritten, PULONG bytesNeeded) {
    EventRecordLog& log = pAd->Lifecycle.State.EventLog;
    *bytesWritten = 0;
    *bytesNeeded = 0;
    // Tested before the lock is taken, so a reader returns instead of spinning behind a writer.
    if (log.Busy.Read() == 1) return NDIS_STATUS_RESOURCES;
    NdisAcquireSpinLock(&pAd->Locks.EventLogLock);
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    // A short buffer leaves ResetPending alone, so a retry with *bytesNeeded bytes can still fetch
    // the content.
    if (length < log.Used) {
        *bytesNeeded = log.Used;
        status = NDIS_STATUS_BUFFER_TOO_SHORT;
    } else {
        if (log.Used != 0) NdisMoveMemory(buffer, log.Buffer, log.Used);
        *bytesWritten = log.Used;
        log.ResetPending.Write(1);
    }
    NdisReleaseSpinLock(&pAd->Locks.EventLogLock);
    return status;
}
