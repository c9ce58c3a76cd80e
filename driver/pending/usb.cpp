#include "driver/pending/usb.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/lifecycle/qxmp_alloc.h"

void QXUSBInitializeCmdQ(InternalCmdQueue* queue) {
    queue->Head = nullptr;
    queue->Tail = nullptr;
    queue->Count = 0;
}

void QXUSBDequeueCmd(InternalCmdQueue* queue, InternalCmdElem** element) {
    *element = queue->Head;
    if (*element == nullptr) return;
    queue->Head = (*element)->Next;
    queue->Count--;
    if (queue->Count == 0) queue->Tail = nullptr;
}

NTSTATUS QXUSB_AbortPipe(QXMPAdapter* pAd, ULONG pipeIndex) {
    QXMPSetFlag(pAd, ADAPTER_FLAG_PIPE_RESET);
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "pipe abort not built yet (pipe %u)", pipeIndex);
    QXMPClearFlag(pAd, ADAPTER_FLAG_PIPE_RESET);
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS QXUSB_ResetPipe(QXMPAdapter* pAd, ULONG pipeIndex) {
    QXMPSetFlag(pAd, ADAPTER_FLAG_PIPE_RESET);
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "pipe reset not built yet (pipe %u)", pipeIndex);
    QXMPClearFlag(pAd, ADAPTER_FLAG_PIPE_RESET);
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS QXUSB_ResetPort(QXMPAdapter* pAd) {
    QXMPSetFlag(pAd, ADAPTER_FLAG_PORT_RESET);
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "port reset not built yet");
    QXMPClearFlag(pAd, ADAPTER_FLAG_PORT_RESET);
    return STATUS_NOT_IMPLEMENTED;
}

void QXUSB_FreeDescriptors(QXMPAdapter* pAd) {
    QXMPFreeMemory(&pAd->Usb.Device.DeviceDescriptor, USB_DEVICE_DESCRIPTOR_SIZE);
}
