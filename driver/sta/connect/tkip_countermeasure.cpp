#include "driver/sta/connect/tkip_countermeasure.h"

#include "driver/core/mlme_messages.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/sta/connect/cntl_state.h"
#include "driver/sta/connect/mlme_requests.h"

void QXMPTkipCountermeasureDisassociate(QXMPAdapter* pAd) {
    MlmeDisassocReq request{};
    UCHAR bssid[MAC_ADDR_LEN];
    pAd->Sta.Bssid.CopyTo(bssid);
    DisassocParmFill(pAd, &request, bssid, REASON_MIC_FAILURE);
    // Connect control waits for the confirm before the MLME thread can give it: this runs on
    // a receive or transmit path, and a confirm that finds connect control idle is dropped.
    SetCntlState(pAd, CNTL_WAIT_DISASSOC);
    if (!MlmeEnqueue(pAd, MACHINE_ASSOC, ASSOC_MSG_MLME_DISASSOC_REQ, sizeof(request), &request)) {
        SetCntlState(pAd, CNTL_IDLE);   // no confirm can come
        return;
    }
    KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
    pAd->Security.TkipCountermeasureActive.Write(static_cast<UCHAR>(1));
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_RX, "TKIP countermeasures: leaving the network for 60 s");
}
