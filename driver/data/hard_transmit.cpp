// The station's hard transmit: runs the step chain over one TxBuild, then completes the
// packet (and a paired second packet), counts it and, after the third MIC failure, leaves
// the network.
#include "driver/data/hard_transmit.h"

#include "driver/data/send_entry.h"
#include "driver/data/tx_build.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/mlme/mlme_messages.h"
#include "driver/mlme/mlme_queue.h"
#include "driver/pending/sta.h"
#include "driver/sta/mlme_requests.h"

namespace {

constexpr ULONG MIC_FAILURE_DISASSOCIATE = 3;

// TKIP countermeasures: the station disassociates from its access point.
void DisassociateAfterMicFailures(QXMPAdapter* pAd) {
    MlmeDisassocReq request{};
    UCHAR bssid[MAC_ADDR_LEN];
    CopySharedBytes(bssid, pAd->Sta.Bssid, MAC_ADDR_LEN);
    DisassocParmFill(pAd, &request, bssid, REASON_MIC_FAILURE);
    if (MlmeEnqueue(pAd, MACHINE_ASSOC, ASSOC_MSG_MLME_DISASSOC_REQ, sizeof(request), &request))
        KeSetEvent(&pAd->Lifecycle.Threads.MlmeEvent, 0, FALSE);
    SetCntlState(pAd, CNTL_WAIT_DISASSOC);
    pAd->Security.TkipCountermeasureActive = 1;
}

}  // namespace

NDIS_STATUS QXUSBHardTransmit(QXMPAdapter* pAd, PNDIS_PACKET first, UCHAR, UCHAR accessClass, PNDIS_PACKET second) {
    TxBuild b;
    TxBuildInit(pAd, &b, first, accessClass, second);
    for (TxStep step : TX_STEPS) {
        const TxStepResult result = step(pAd, &b);
        if (result == TX_STEP_DROP) {
            QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "class %u: frame not sent (0x%08x)", accessClass, b.Status);
            return b.Status;
        }
        if (result == TX_STEP_QUEUED) break;
    }

    QXMPFinishTxPacket(pAd, first, NDIS_STATUS_SUCCESS);
    if (ReadShared(pAd->Data.MicFailureCount) >= MIC_FAILURE_DISASSOCIATE) DisassociateAfterMicFailures(pAd);
    if (b.Pairing != TX_PAIRING_NONE) {
        QXMPFinishTxPacket(pAd, second, NDIS_STATUS_SUCCESS);
        AddShared(pAd->Data.PairedFrameCount, 1);
    } else if (second != nullptr) {
        return NDIS_STATUS_NOT_COPIED;
    }
    AddShared(pAd->Data.Counters.TransmittedFragmentCount, b.FragmentCount);
    return NDIS_STATUS_SUCCESS;
}
