#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/lifecycle/adapter_resources.h"
#include "driver/lifecycle/miniport.h"

void QXMPHalt(NDIS_HANDLE miniportAdapterContext) {
    auto* pAd = static_cast<QXMPAdapter*>(miniportAdapterContext);
    QXMPSetFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS);
    QXMPFreeBssIEStore(pAd);
    NICFreeAdapterResources(pAd);  // the context is gone after this
}
