#include "driver/core/system_threads.h"

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"

namespace {

bool ThreadRunning(const Shared<HANDLE>& handle) { return handle.Read() != nullptr; }

// The handle slot is written by the platform before the thread starts, so the thread always
// finds its own handle there.
bool CreateThread(QXMPAdapter* pAd, Shared<HANDLE>& slot, PKSTART_ROUTINE routine, const char* name) {
    slot.Write(nullptr);
    NTSTATUS status = PsCreateSystemThread(PlatformHandleSlot(slot), 0, nullptr, nullptr, nullptr, routine, pAd);
    if (!NT_SUCCESS(status)) {
        slot.Write(nullptr);
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "%s thread not created: 0x%08x", name, status);
        return false;
    }
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "%s thread created", name);
    return true;
}

// Wakes the thread and waits for it to end: on its thread object, 50 ms at a time, until the
// thread cleared its handle. `started`: the thread was running when the stop began (it may
// have ended since, and closed its handle: then the handle is polled alone).
bool StopThread(Shared<HANDLE>& slot, PKEVENT event, bool started, const char* name) {
    if (!started) return true;  // never started: nothing to wait for
    PVOID thread = nullptr;
    HANDLE handle = slot.Read();
    if (handle == nullptr || !NT_SUCCESS(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, nullptr, KernelMode, &thread, nullptr)))
        thread = nullptr;
    KeSetEvent(event, 0, FALSE);
    bool stopped = true;
    for (ULONG polls = 0; ThreadRunning(slot); ++polls) {
        if (polls == THREAD_STOP_MAX_POLLS) {
            QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "%s thread did not end", name);
            stopped = false;
            break;
        }
        LARGE_INTEGER poll;
        poll.QuadPart = -static_cast<LONGLONG>(THREAD_STOP_POLL_US) * 10;
        if (thread && KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &poll) == STATUS_SUCCESS) {
            ObDereferenceObject(thread);  // ended: only its handle slot is left to see
            thread = nullptr;
        } else if (!thread) {
            NdisMSleep(THREAD_STOP_POLL_US);
        }
    }
    if (thread) ObDereferenceObject(thread);
    if (stopped) QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "%s thread stopped", name);
    return stopped;
}

void RaisePriority() { KeSetPriorityThread(KeGetCurrentThread(), SYSTEM_THREAD_PRIORITY); }

// Loop top of the spin and reset threads: they also end with the adapter halting or gone.
bool HaltingOrGone(QXMPAdapter* pAd) { return QXMPTestFlag(pAd, ADAPTER_REFUSE_THREAD_LOOP) != 0; }

// Keeps the processor busy: eleven multiply-and-remainder steps whose result only feeds a
// sink the compiler cannot drop.
volatile ULONG gSpinSink;

void BusyPass(ULONG pass) {
    ULONG v = pass + 1;
    for (int i = 0; i < 11; ++i) v = (v * 2654435761u) % 1000003u + pass;
    gSpinSink = v;
}

void HighTrafficSpin(QXMPAdapter* pAd) {
    AdapterThreadBlock& t = pAd->Lifecycle.Threads;
    const ULONG spinCount = t.SpinCount;
    constexpr ULONG refuse = ADAPTER_REFUSE_HIGH_TRAFFIC_SPIN;
    ULONG pass = 0;
    ULONG pauseBudget = 0;
    for (;;) {
        const ULONG op = pAd->Mlme.OpStatusFlags.Read();
        if ((op & OP_STATUS_MEDIA_CONNECTED) == 0 || QXMPTestFlag(pAd, refuse) || QXMPThreadStopRequested(pAd))
            return;
        if (t.OneSecTxCount.Read() >= HIGH_TRAFFIC_FRAMES || t.OneSecRxCount.Read() >= HIGH_TRAFFIC_FRAMES)
            pauseBudget = HIGH_TRAFFIC_PAUSE_BUDGET;
        else if (pauseBudget == 0)
            return;
        BusyPass(pass);
        if (++pass > spinCount) {
            --pauseBudget;
            pass = 0;
            NdisMSleep(HIGH_TRAFFIC_PAUSE_US);
        }
    }
}

}  // namespace

BOOLEAN QXMPThreadStopRequested(QXMPAdapter* pAd) {
    return pAd->Lifecycle.Threads.StopFlag.Read() != 0;
}

void QXMPEndSystemThread(Shared<HANDLE>* handleSlot) {
    HANDLE self = handleSlot->Read();
    if (self != nullptr) ZwClose(self);
    // After this store halt may release the adapter context: nothing of it is touched again.
    handleSlot->Write(nullptr);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

NDIS_STATUS QXMPCreateSystemThreads(QXMPAdapter* pAd) {
    AdapterThreadBlock& t = pAd->Lifecycle.Threads;
    bool created = CreateThread(pAd, t.CmdThread, QXUSBCmdThread, "command") &&
                   CreateThread(pAd, t.MlmeThread, MlmeThread, "MLME");
    if (created) {
        t.HighTrafficThread.Write(nullptr);
        if (t.SpinCount != 0) created = CreateThread(pAd, t.HighTrafficThread, QXMPHighTrafficSpinThread, "high-traffic");
    }
    created = created && CreateThread(pAd, t.ResetThread, WLANResetThread, "reset");
    if (created) return NDIS_STATUS_SUCCESS;
    // The threads already running must not outlive the adapter context that the failure
    // path of initialise releases.
    QXMPStopSystemThreads(pAd);
    return NDIS_STATUS_FAILURE;
}

BOOLEAN QXMPStopSystemThreads(QXMPAdapter* pAd) {
    AdapterThreadBlock& t = pAd->Lifecycle.Threads;
    const bool cmd = ThreadRunning(t.CmdThread);
    const bool highTraffic = ThreadRunning(t.HighTrafficThread);
    const bool reset = ThreadRunning(t.ResetThread);
    const bool mlme = ThreadRunning(t.MlmeThread);
    t.StopFlag.Write(1);
    KeSetEvent(&t.CmdEvent, 0, FALSE);
    KeSetEvent(&t.HighTrafficEvent, 0, FALSE);
    bool stopped = StopThread(t.CmdThread, &t.CmdEvent, cmd, "command");
    stopped = StopThread(t.HighTrafficThread, &t.HighTrafficEvent, highTraffic, "high-traffic") && stopped;
    stopped = StopThread(t.ResetThread, &t.ResetEvent, reset, "reset") && stopped;
    stopped = StopThread(t.MlmeThread, &t.MlmeEvent, mlme, "MLME") && stopped;
    return stopped ? TRUE : FALSE;
}

void QXMPWakeResetThread(QXMPAdapter* pAd) {
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_RESET_IN_PROGRESS)) return;
    pAd->Lifecycle.State.ResetRecoveryRequested.Write(1);
    KeSetEvent(&pAd->Lifecycle.Threads.ResetEvent, 0, FALSE);
}

void MlmeThread(PVOID context) {
    auto* pAd = static_cast<QXMPAdapter*>(context);
    AdapterThreadBlock& t = pAd->Lifecycle.Threads;
    RaisePriority();
    while (!QXMPThreadStopRequested(pAd)) {
        const NTSTATUS waited = KeWaitForSingleObject(&t.MlmeEvent, Executive, KernelMode, FALSE, nullptr);
        if (waited != STATUS_SUCCESS) QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "MLME event wait failed: 0x%08x", waited);
        if (QXMPThreadStopRequested(pAd)) break;  // halt's wake-up: MLME resources are gone
        MlmeHandler(pAd);
    }
    QXMPEndSystemThread(&t.MlmeThread);
}

void QXMPHighTrafficSpinThread(PVOID context) {
    auto* pAd = static_cast<QXMPAdapter*>(context);
    AdapterThreadBlock& t = pAd->Lifecycle.Threads;
    RaisePriority();
    while (!QXMPThreadStopRequested(pAd) && !HaltingOrGone(pAd) && t.SpinCount != 0) {
        KeWaitForSingleObject(&t.HighTrafficEvent, Executive, KernelMode, FALSE, nullptr);
        HighTrafficSpin(pAd);
    }
    QXMPEndSystemThread(&t.HighTrafficThread);
}
