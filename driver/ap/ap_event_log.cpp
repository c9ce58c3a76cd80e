/*
 * Keeps events in a fixed array under ApRecordsLock. ApLogWirelessEvent appends until the array is
 * full, and ApTakeEventLog copies the filled part out and empties it, so new events fit again.
 */
#include "driver/ap/ap_event_log.h"

#include "driver/include/adapter.h"
#include "driver/include/mac_address.h"
#include "driver/include/trace_flags.h"

void ApLogWirelessEvent(QXMPAdapter* pAd, const UCHAR* address, USHORT code) {
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    ApEventLog& log = pAd->Ap.EventLog;
    bool logged = false;
    NdisAcquireSpinLock(&pAd->Locks.ApRecordsLock);
    if (log.Count < AP_EVENT_LOG_SLOTS) {
        ApWirelessEvent& slot = log.Event[log.Count];
        slot.SystemTime = static_cast<ULONGLONG>(now.QuadPart);
        NdisMoveMemory(slot.Addr, address, MAC_ADDR_LEN);
        slot.EventCode = code;
        ++log.Count;
        logged = true;
    }
    NdisReleaseSpinLock(&pAd->Locks.ApRecordsLock);
    // The trace runs after the lock is released, with the outcome carried in a local.
    if (logged)
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "access point event %u for %02x:%02x:%02x:%02x:%02x:%02x", code,
                 address[0], address[1], address[2], address[3], address[4], address[5]);
    else
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "access point event %u dropped: the log is full", code);
}

ULONG ApTakeEventLog(QXMPAdapter* pAd, ApEventLog* out) {
    ApEventLog& log = pAd->Ap.EventLog;
    NdisAcquireSpinLock(&pAd->Locks.ApRecordsLock);
    // Three events give 8 + 3 x 16 = 56 bytes; the length is taken under the lock so it matches
    // the records copied.
    const ULONG length = AP_EVENT_LOG_HEADER_LEN + log.Count * sizeof(ApWirelessEvent);
    NdisMoveMemory(out, &log, length);
    NdisZeroMemory(&log, sizeof(log));
    NdisReleaseSpinLock(&pAd->Locks.ApRecordsLock);
    return length;
}
