// The hard transmit of both roles: one runner takes a step list over one TxBuild, then
// completes the packet (and a paired second packet) and counts it. The station's list is
// TX_STEPS (driver/data/tx_build.h), the access point's TX_AP_STEPS (tx_ap_steps.h); both
// end in the same fragment writer and data rings.
#include "driver/data/hard_transmit.h"

#include "driver/core/role_ops.h"
#include "driver/data/rx_mic_failure.h"
#include "driver/data/send_entry.h"
#include "driver/data/tx_ap_steps.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"

namespace {

// The operating system's supplicant sends its MIC failure report as an EAPOL frame: the count
// reaches this once the access point has been told of the second failure.
constexpr ULONG MIC_FAILURE_DISASSOCIATE = 3;

// Runs the steps; NDIS_STATUS_SUCCESS once the frames are in the ring, else the status of the
// step that dropped the frame (nothing completed).
template <size_t N>
NDIS_STATUS RunSteps(QXMPAdapter* pAd, TxBuild* b, const TxStep (&steps)[N]) {
    for (TxStep step : steps) {
        const TxStepResult result = step(pAd, b);
        if (result == TX_STEP_DROP) {
            QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "class %u: frame not sent (0x%08x)", b->AccessClass, b->Status);
            return b->Status;
        }
        if (result == TX_STEP_QUEUED) break;
    }
    if (pAd->Data.Cfg.TxPathTrace.Read())
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_TX, "class %u: data frame sent, wcid %u", b->AccessClass, b->TxWcid);
    return NDIS_STATUS_SUCCESS;
}

// Completes what was sent: the second packet too when it travelled, else NOT_COPIED for it
// (the fragments are counted only when the whole call succeeds).
NDIS_STATUS CompleteSent(QXMPAdapter* pAd, const TxBuild& b, PNDIS_PACKET first, PNDIS_PACKET second) {
    QXMPFinishTxPacket(pAd, first, NDIS_STATUS_SUCCESS);
    if (b.Pairing != TX_PAIRING_NONE) {
        QXMPFinishTxPacket(pAd, second, NDIS_STATUS_SUCCESS);
        pAd->Data.PairedFrameCount.Add(1);
    } else if (second != nullptr) {
        return NDIS_STATUS_NOT_COPIED;
    }
    pAd->Data.Counters.TransmittedFragmentCount.Add(b.FragmentCount);
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

NDIS_STATUS QXUSBHardTransmit(QXMPAdapter* pAd, PNDIS_PACKET first, UCHAR, UCHAR accessClass, PNDIS_PACKET second) {
    TxBuild b;
    TxBuildInit(pAd, &b, first, accessClass, second);
    const NDIS_STATUS status = RunSteps(pAd, &b, TX_STEPS);
    if (status != NDIS_STATUS_SUCCESS) return status;
    const NDIS_STATUS result = CompleteSent(pAd, b, first, second);
    if (pAd->Data.MicFailureCount.Read() >= MIC_FAILURE_DISASSOCIATE) RoleOf(pAd).MicCountermeasureLeave(pAd);
    return result;
}

NDIS_STATUS APHardTransmit(QXMPAdapter* pAd, PNDIS_PACKET first, UCHAR, UCHAR accessClass, PNDIS_PACKET second) {
    TxBuild b;
    TxApBuildInit(pAd, &b, first, accessClass, second);
    const NDIS_STATUS status = RunSteps(pAd, &b, TX_AP_STEPS);
    if (status != NDIS_STATUS_SUCCESS) return status;
    return CompleteSent(pAd, b, first, second);
}
