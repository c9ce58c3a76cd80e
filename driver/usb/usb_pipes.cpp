// Pipe reset and abort, and the mask of recently busy data pipes.
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/usb_config.h"
#include "driver/usb/vendor_request.h"

namespace {

constexpr ULONG PIPE_RESET_ATTEMPTS = 10;
constexpr ULONG PIPE_RESET_RETRY_PAUSE_US = 1000;
constexpr ULONG ABORT_WAIT_POLL_US = 10;
constexpr ULONG ABORT_WAIT_POLLS = 331;
constexpr ULONG DECAY_PERIOD_SECONDS = 10;

struct PipeRef {
    USBD_PIPE_HANDLE handle;
    bool bulkIn;
    ULONG pipe;  // within its direction
};

// Resolves a pipe index (bulk-in pipes first). False for an index that names no pipe.
bool ResolvePipe(QXMPAdapter* pAd, ULONG pipeIndex, PipeRef* ref) {
    const UsbDeviceInfo& info = pAd->Usb.Device;
    if (pipeIndex < info.BulkInPipeCount) {
        *ref = {info.BulkInPipes[pipeIndex], true, pipeIndex};
    } else {
        // Cannot wrap, since the index is at least the bulk-in count here. With 2 bulk-in pipes,
        // index 3 gives bulk-out pipe 1.
        const ULONG pipe = pipeIndex - info.BulkInPipeCount;
        if (pipe >= info.BulkOutPipeCount || pipe >= MAX_BULKOUT_PIPES) return false;
        *ref = {info.BulkOutPipes[pipe], false, pipe};
    }
    return ref->handle != nullptr;
}

bool EndsPipeResetAttempts(NTSTATUS status) {
    // STATUS_TIMEOUT passes NT_SUCCESS, so without this test a reset that timed out would end the
    // attempts as if it had worked.
    if (status == STATUS_TIMEOUT) return false;
    return NT_SUCCESS(status) || status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_DEVICE_REMOVED ||
           status == STATUS_NO_SUCH_DEVICE;
}

// The caller must own the control path. The URB can live on this stack because QXUSB_SubmitUrbSync
// waits for the IRP to finish, even after a timeout.
NTSTATUS SendPipeRequest(QXMPAdapter* pAd, USHORT function, USBD_PIPE_HANDLE handle) {
    URB urb{};
    urb.UrbHeader.Length = sizeof(URB_PIPE_REQUEST);
    urb.UrbHeader.Function = function;
    urb.UrbPipeRequest.PipeHandle = handle;
    return QXUSB_SubmitUrbSync(pAd, &urb);
}

// Transfers of the pipe still with the stack: data bulk-outs of that class, or bulk-ins.
ULONG PendingOnPipe(QXMPAdapter* pAd, const PipeRef& ref) {
    if (ref.bulkIn) return pAd->Usb.PendingBulkIns.Read();
    if (ref.pipe >= NUM_ACCESS_CLASSES) return 0;  // not a data pipe: nothing is counted
    return pAd->Usb.PendingDataBulkOuts[ref.pipe].Read();
}

}  // namespace

NTSTATUS QXUSB_ResetPipe(QXMPAdapter* pAd, ULONG pipeIndex) {
    PipeRef ref{};
    if (!ResolvePipe(pAd, pipeIndex, &ref)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "reset of pipe %u: no such pipe", pipeIndex);
        return STATUS_INVALID_PARAMETER;
    }
    // Tested after the index, so a bad index is refused even while resets are switched off.
    if (pAd->Usb.Control.PipeResetOff == 1) return STATUS_SUCCESS;

    QXMPSetFlag(pAd, ADAPTER_FLAG_PIPE_RESET);
    // With FALSE the call waits until the path is free, even for a device that is gone, so its
    // result needs no check. The path stays owned across the retries, which keeps vendor requests
    // from running between them.
    QXUSBAcquireControlPath(pAd, FALSE);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    for (ULONG attempt = 0; attempt < PIPE_RESET_ATTEMPTS; ++attempt) {
        status = SendPipeRequest(pAd, URB_FUNCTION_RESET_PIPE, ref.handle);
        if (EndsPipeResetAttempts(status)) break;
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "reset of pipe %u: attempt %u 0x%08x", pipeIndex, attempt, status);
        NdisMSleep(PIPE_RESET_RETRY_PAUSE_US);
    }
    QXUSBReleaseControlPath(pAd);
    QXMPClearFlag(pAd, ADAPTER_FLAG_PIPE_RESET);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "reset of %s pipe %u: 0x%08x", ref.bulkIn ? "bulk-in" : "bulk-out",
             ref.pipe, status);
    return status;
}

NTSTATUS QXUSB_AbortPipe(QXMPAdapter* pAd, ULONG pipeIndex) {
    PipeRef ref{};
    if (!ResolvePipe(pAd, pipeIndex, &ref)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "abort of pipe %u: no such pipe", pipeIndex);
        return STATUS_INVALID_PARAMETER;
    }
    QXMPSetFlag(pAd, ADAPTER_FLAG_PIPE_RESET);
    QXUSBAcquireControlPath(pAd, FALSE);
    NTSTATUS status = SendPipeRequest(pAd, URB_FUNCTION_ABORT_PIPE, ref.handle);
    // Released before the wait, so that control transfers can go on while the aborted transfers
    // come back. The pipe-reset flag stays set until the wait ends.
    QXUSBReleaseControlPath(pAd);

    ULONG sleeps = 0;
    // Ends early when the device is gone. Running out of polls is visible only in the trace: the
    // returned status is that of the abort request alone.
    while (sleeps < ABORT_WAIT_POLLS && PendingOnPipe(pAd, ref) > 0 &&
           !QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) {
        NdisMSleep(ABORT_WAIT_POLL_US);
        ++sleeps;
    }
    QXMPClearFlag(pAd, ADAPTER_FLAG_PIPE_RESET);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "abort of %s pipe %u: 0x%08x after %u sleeps",
             ref.bulkIn ? "bulk-in" : "bulk-out", ref.pipe, status, sleeps);
    return status;
}

NTSTATUS QXUSBDecayBulkOutCounters(QXMPAdapter* pAd) {
    if (pAd->Mlme.OneSecondCycleCount.Read() % DECAY_PERIOD_SECONDS != DECAY_PERIOD_SECONDS - 1) return STATUS_SUCCESS;

    UCHAR mask = 1;  // class 0 always counts as active
    for (ULONG ac = 1; ac < NUM_ACCESS_CLASSES; ++ac) {
        Shared<ULONG>& state = pAd->Usb.HtTx[ac].TransferState;
        // Lower it by one unless a submission or completion changed it meanwhile.
        ULONG current = state.Read();
        // On a lost race CompareExchange returns the newer value and the loop tries again from it;
        // at 0 it stops without writing, so the counter cannot wrap.
        for (ULONG seen; current > 0 && (seen = state.CompareExchange(current, current - 1)) != current;)
            current = seen;
        // current still holds the value before the decrement: a class lowered from 1 to 0 keeps
        // its bit for this period and loses it at the next one if it stays idle. With classes 1
        // and 3 active the mask is 1 + 2 + 8 = 0x0B.
        if (current > 0) mask |= static_cast<UCHAR>(1u << ac);
    }
    pAd->Usb.Control.BulkOutHoldMask.Write(mask);
    pAd->Data.PiggyBackSwitch.Write(mask == 1 ? pAd->Data.PiggyBackConfigured : 0);

    auto pending = [&](ULONG ac) {
        return pAd->Usb.PendingDataBulkOuts[ac].Read();
    };
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "bulk-out hold mask 0x%02x, pending %u %u %u %u", mask, pending(0),
             pending(1), pending(2), pending(3));
    return STATUS_SUCCESS;
}
