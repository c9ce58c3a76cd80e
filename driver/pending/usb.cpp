/*
 * Gives the command thread an entry point for each deferred command and passes the outcome back
 * through the CmdWork record, since the handlers return nothing. Each handler goes through one of
 * three local helpers, which differ in what they leave in that record: nothing changed, a refusal,
 * or a refusal that first checks for a stale request. The bulk-out restart stands apart and
 * returns its status directly.
 */
#include "driver/pending/usb.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/cmd_thread.h"

namespace {

// Status and Deliver stay as the caller set them, so the outcome of such a command is decided
// before its handler runs. The element must still be attached, because the trace reads its command
// code.
void NotBuilt(const CmdWork* work) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_CMD, "command 0x%08x: handler not built yet", work->Elem->Command);
}

// Nothing was installed or removed.
void KeyNotBuilt(CmdWork* work) {
    NotBuilt(work);
    work->Status = NDIS_STATUS_NOT_SUPPORTED;
}

// Nothing is read or written into the caller's buffer.
void ReadNotBuilt(QXMPAdapter* pAd, CmdWork* work) {
    NotBuilt(work);
    // The two outcomes exclude each other: a stale request loses its delivery and keeps its
    // Status, while a current one keeps Deliver and carries the refusal. The stale test needs the
    // adapter, which is why the read handlers pass it on.
    if (QXUSBCmdIsStale(pAd, work))
        work->Deliver = 0;
    else
        work->Status = NDIS_STATUS_NOT_SUPPORTED;
}

}  // namespace

// The context is not touched, so the start and length recorded for the request survive the call.
NTSTATUS QXUSBRestartBulkOutData(QXMPAdapter*, HtTxContext*, UCHAR queue, UCHAR slot) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "data restart of pipe %u request %u not built yet", queue, slot);
    return STATUS_NOT_IMPLEMENTED;
}

void QXUSBCmdPeriodicExec(QXMPAdapter*, CmdWork* work) { NotBuilt(work); }

void QXUSBCmdRateAdapt(QXMPAdapter*, CmdWork* work) { NotBuilt(work); }

void QXUSBCmdRxStallCheck(QXMPAdapter*, CmdWork* work) { NotBuilt(work); }

void QXUSBCmdCheckHwRadio(QXMPAdapter*, CmdWork* work) { NotBuilt(work); }

void QXUSBCmdChannelFixup(QXMPAdapter*, CmdWork* work) { NotBuilt(work); }

void QXUSBCmdSetKey(QXMPAdapter*, CmdWork* work) { KeyNotBuilt(work); }

void QXUSBCmdAddKey(QXMPAdapter*, CmdWork* work) { KeyNotBuilt(work); }

// Removal is refused like installation: a success here would tell the requester that a key is gone
// while it is still in place.
void QXUSBCmdRemoveKey(QXMPAdapter*, CmdWork* work) { KeyNotBuilt(work); }

void QXUSBCmdAddWep(QXMPAdapter*, CmdWork* work) { KeyNotBuilt(work); }

void QXUSBCmdRemoveWep(QXMPAdapter*, CmdWork* work) { KeyNotBuilt(work); }

void QXUSBCmdCcxKeyEntry(QXMPAdapter*, CmdWork* work) { KeyNotBuilt(work); }

void QXUSBCmdDisconnect(QXMPAdapter*, CmdWork* work) { NotBuilt(work); }

void QXUSBCmdMacTableUpdate(QXMPAdapter*, CmdWork* work) { NotBuilt(work); }

void QXUSBCmdPeerCipher(QXMPAdapter*, CmdWork* work) { NotBuilt(work); }

void QXUSBCmdWcidAttribute(QXMPAdapter*, CmdWork* work) { NotBuilt(work); }

void QXUSBCmdP2pStopGo(QXMPAdapter*, CmdWork* work) { NotBuilt(work); }

void QXUSBCmdP2pAbortConnect(QXMPAdapter*, CmdWork* work) { NotBuilt(work); }

void QXUSBCmdP2pNoaResume(QXMPAdapter*, CmdWork* work) { NotBuilt(work); }

void QXUSBCmdP2pTxAck(QXMPAdapter*, CmdWork* work) { NotBuilt(work); }

void QXUSBCmdApMcastPsTimer(QXMPAdapter*, CmdWork* work) { NotBuilt(work); }

void QXUSBCmdApSsid(QXMPAdapter*, CmdWork* work) { NotBuilt(work); }

void QXUSBCmdApConfig(QXMPAdapter*, CmdWork* work) { NotBuilt(work); }

void QXUSBCmdHtBandwidth(QXMPAdapter*, CmdWork* work) { NotBuilt(work); }

void QXUSBCmdHtPhyMode(QXMPAdapter*, CmdWork* work) { NotBuilt(work); }

void QXUSBCmdMacBlockWrite(QXMPAdapter*, CmdWork* work) { NotBuilt(work); }

void QXUSBCmdMacBlockRead(QXMPAdapter* pAd, CmdWork* work) { ReadNotBuilt(pAd, work); }

void QXUSBCmdEepromWrite(QXMPAdapter*, CmdWork* work) { NotBuilt(work); }

void QXUSBCmdEepromRead(QXMPAdapter* pAd, CmdWork* work) { ReadNotBuilt(pAd, work); }

// The buffer stays unfilled for these queries too, so a success status would pass off its old
// bytes as counters.
void QXUSBCmdStatistics(QXMPAdapter* pAd, CmdWork* work) { ReadNotBuilt(pAd, work); }

void QXUSBCmdWlanCounters(QXMPAdapter* pAd, CmdWork* work) { ReadNotBuilt(pAd, work); }

void QXUSBCmdRssi1(QXMPAdapter* pAd, CmdWork* work) { ReadNotBuilt(pAd, work); }

void QXUSBCmdRssi2(QXMPAdapter* pAd, CmdWork* work) { ReadNotBuilt(pAd, work); }
