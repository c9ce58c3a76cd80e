#include "driver/pending/mlme.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

void CancelUSBSwitchExec(PVOID, PVOID functionContext, PVOID, PVOID) {
    auto* pAd = static_cast<QXMPAdapter*>(functionContext);
    QXMPClearFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST);
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "USB switch over; radio-on step not built yet");
}
