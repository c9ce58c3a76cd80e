/*
 * Tracks TKIP MIC-failure reports and, when two arrive less than 60 s apart, disconnects the
 * stations and raises a flag until a quiet minute has passed. Each report restarts one timer; its
 * callback only queues a message, and the handler of that message clears the state.
 */
#include "driver/ap/ap_countermeasure.h"

#include "driver/ap/ap_wpa.h"
#include "driver/ap/ap_wpa_keys.h"
#include "driver/ap/ap_wpa_state.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

namespace {

constexpr ULONGLONG TICKS_PER_MS = 10000;   // system time counts 100 ns

ULONGLONG Now() {
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    return static_cast<ULONGLONG>(now.QuadPart);
}

}  // namespace

void ApWpaMicFailureAction(QXMPAdapter* pAd, MacTableEntry* entry) {
    if (entry == nullptr) return;
    ApWpaBlock& wpa = pAd->Ap.Wpa;
    entry->MicFailure = 1;
    ++wpa.MicFailureCount;
    const ULONGLONG now = Now();
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&pAd->Ap.Start.CounterMeasureTimer, &cancelled);
    // The limit is 60000 * 10000 = 600,000,000 ticks. The subtraction is unsigned, so a clock set
    // back gives a huge difference and the report counts as a first one.
    if (wpa.MicFailureRecent == 1 && now - wpa.LastMicFailureTime < AP_COUNTERMEASURE_MS * TICKS_PER_MS) {
        // The second within 60 s: every station leaves, the group key changes, and nobody
        // associates until 60 s pass without another report.
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "TKIP countermeasures: every station disconnected for 60 s");
        UCHAR gNonce[32];
        // Drawn into a local buffer first, so a failed draw leaves the old GNonce untouched.
        if (ApWpaGenRandom(pAd, gNonce)) NdisMoveMemory(pAd->Ap.Start.GNonce, gNonce, sizeof(gNonce));
        ApLogWirelessEvent(pAd, entry->Addr, AP_EVENT_MIC_FAILURE);
        for (MacTableEntry& e : pAd->Ap.MacTab.Content)
            if (e.ValidAsClient == 1) ApDisconnectStation(pAd, e.Addr, REASON_MIC_FAILURE);
        wpa.CountermeasureActive.Write(1);
        ++wpa.Countermeasures;
        wpa.GroupKeyPendingCount = 0;
    }
    // Armed after a first report too, since its expiry is what clears MicFailureRecent.
    QXMPSetTimer(pAd, &pAd->Ap.Start.CounterMeasureTimer, AP_COUNTERMEASURE_MS);
    wpa.MicFailureRecent = 1;
    wpa.PreviousMicFailureTime = wpa.LastMicFailureTime;
    wpa.LastMicFailureTime = now;
}

void ApTkipCounterMeasureEndTimer(PVOID, PVOID functionContext, PVOID, PVOID) {
    QXMPAdapter* pAd = static_cast<QXMPAdapter*>(functionContext);
    if (pAd == nullptr || QXMPTestFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS)) return;
    // The thread is woken only when the message was queued.
    if (MlmeEnqueue(pAd, MACHINE_AP_WPA, AP_MT2_COUNTERMEASURE_END, 0, nullptr))
        KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
}

void ApWpaCountermeasureEndAction(QXMPAdapter* pAd, MlmeQueueElem*) {
    ApWpaBlock& wpa = pAd->Ap.Wpa;
    wpa.CountermeasureActive.Write(0);
    // Only the marks are reset; the running totals stay.
    for (MacTableEntry& e : pAd->Ap.MacTab.Content)
        if (e.ValidAsClient == 1) e.MicFailure = 0;
    wpa.MicFailureRecent = 0;
}
