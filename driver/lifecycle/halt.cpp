#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/lifecycle/adapter_resources.h"
#include "driver/lifecycle/miniport.h"
#include "driver/lifecycle/system_threads.h"

void QXMPHalt(NDIS_HANDLE miniportAdapterContext) {
    auto* pAd = static_cast<QXMPAdapter*>(miniportAdapterContext);
    QXMPSetFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS);
    // From here no USB request reaches the device.
    QXMPSetFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST);
    // The threads end before anything they use is released: command, high-traffic, reset, MLME.
    if (!QXMPStopSystemThreads(pAd)) {
        // A thread that never ended may still use the context: keep it rather than free it
        // under the thread.
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_INIT, "halt: a system thread did not end; adapter context kept");
        return;
    }
    QXMPFreeBssIEStore(pAd);
    NICFreeAdapterResources(pAd);  // the context is gone after this
}
