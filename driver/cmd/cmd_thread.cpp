#include "driver/cmd/cmd_thread.h"

#include "driver/core/cmd_queue.h"
#include "driver/core/system_threads.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/lifecycle/miniport.h"
#include "driver/ap/ap_startup.h"
#include "driver/radio/radar_channel.h"

namespace {

void RecordHistory(QXMPAdapter* pAd, InternalCmdCode code) {
    CmdThreadBlock& thread = pAd->Cmd.CmdThread;
    thread.CommandHistoryIndex = thread.CommandHistoryIndex % CMD_HISTORY_SLOTS + 1;
    thread.CommandHistory[thread.CommandHistoryIndex % CMD_HISTORY_SLOTS] = code;
}

// After a drain: a radar-check request waits until a drain ends in soft-access-point
// operation; the access point then restarts unless its channel is a radar channel.
void RadarCheckAfterDrain(QXMPAdapter* pAd) {
    CmdThreadBlock& thread = pAd->Cmd.CmdThread;
    if (!thread.RadarCheckRequest || pAd->Ap.OpMode.Read() != OP_MODE_SOFT_AP) return;
    thread.RadarCheckRequest = 0;
    if (pAd->Radio.RadarDetectMode.Read() == RADAR_MODE_SILENCE) QXMPAlwaysTrue(pAd);
    if (RadarChannelCheck(pAd, pAd->Sta.Cfg.Channel.Read())) {
        pAd->Radio.RadarDetectMode.Write(1);
        pAd->Radio.RadarDetectCount = 0;
    } else {
        pAd->Radio.RadarDetectMode.Write(0);
        pAd->Radio.RadarDetectCount = 0;
        APStop(pAd);
        APStartUp(pAd);
    }
}

}  // namespace

BOOLEAN QXUSBCompleteNdisRequest(QXMPAdapter* pAd, const InternalCmdElem* elem, NDIS_STATUS status) {
    const bool query = elem->IsSet == 0;
    if (!query && !InternalCmdIsPendingKeySet(elem->Command)) return FALSE;
    KIRQL oldIrql;
    KeRaiseIrql(DISPATCH_LEVEL, &oldIrql);
    if (query)
        NdisMQueryInformationComplete(pAd->Lifecycle.MiniportAdapterHandle, status);
    else
        NdisMSetInformationComplete(pAd->Lifecycle.MiniportAdapterHandle, status);
    KeLowerIrql(oldIrql);
    return TRUE;
}

ULONGLONG QXUSBCmdQueueResetTime(QXMPAdapter* pAd) {
    return pAd->Cmd.CmdQueueResetTime.Read();
}

BOOLEAN QXUSBCmdIsStale(QXMPAdapter* pAd, const CmdWork* work) {
    const InternalCmdElem* elem = work->Elem;
    if (work->FromReset || !elem->FromNdis || !InternalCmdIsByReference(elem->Command)) return FALSE;
    return elem->EnqueueTime < QXUSBCmdQueueResetTime(pAd) ? TRUE : FALSE;
}

void QXUSBExecuteCmd(QXMPAdapter* pAd, CmdWork* work) {
    const InternalCmdEntry* entry = QXUSBFindCmdHandler(work->Elem->Command);
    if (entry != nullptr) entry->Handler(pAd, work);
}

void QXUSBProcessCmd(QXMPAdapter* pAd, InternalCmdElem* elem) {
    CmdWork work{elem, NDIS_STATUS_SUCCESS, 1, 0};
    RecordHistory(pAd, elem->Command);

    // Runs before the gate: shutdown has already set ADAPTER_FLAG_HALT_IN_PROGRESS.
    if (elem->Command == INTCMD_SHUTDOWN) QXMPRadioOffForPowerDown(pAd);

    if (!QXMPTestFlag(pAd, ADAPTER_REFUSE_CMD_EXECUTE)) {
        QXUSBExecuteCmd(pAd, &work);
    } else if (elem->Command == OID_QX_HARDWARE_REGISTER_SET) {
        QXUSBExecuteCmd(pAd, &work);
    } else {
        // Nothing ran: a pending query or key set must not be answered with success.
        work.Status = CMD_GATED_STATUS;
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_CMD, "command 0x%08x dropped by the gate", elem->Command);
    }
    // A stale request was in this thread's hands while a reset drained the queue, so the
    // reset never saw it: it is completed here, once, as a failure (its handler wrote nothing).
    if (QXUSBCmdIsStale(pAd, &work)) {
        work.Deliver = 1;
        if (work.Status == NDIS_STATUS_SUCCESS) work.Status = CMD_STALE_STATUS;
    }

    if (elem->FromNdis && work.Deliver) QXUSBCompleteNdisRequest(pAd, elem, work.Status);
    QXUSBFreeCmdElem(pAd, elem);
}

void QXUSBCmdThread(PVOID context) {
    auto* pAd = static_cast<QXMPAdapter*>(context);
    AdapterThreadBlock& t = pAd->Lifecycle.Threads;
    while (!QXMPThreadStopRequested(pAd)) {
        KeWaitForSingleObject(&t.CmdEvent, Executive, KernelMode, FALSE, nullptr);
        // Posts made while a handler runs are taken in the same drain.
        for (InternalCmdElem* elem = QXUSBTakeCmd(pAd); elem != nullptr; elem = QXUSBTakeCmd(pAd))
            QXUSBProcessCmd(pAd, elem);
        RadarCheckAfterDrain(pAd);
    }
    QXMPEndSystemThread(&t.CmdThread);
}
