// The station's hard transmit: runs the step chain over one TxBuild, then completes the
// packet (and a paired second packet), counts it and, after the third MIC failure, leaves
// the network.
#include "driver/data/hard_transmit.h"

#include "driver/core/role_ops.h"
#include "driver/data/rx_mic_failure.h"
#include "driver/data/send_entry.h"
#include "driver/data/tx_build.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"

namespace {

// The operating system's supplicant sends its MIC failure report as an EAPOL frame: the count
// reaches this once the access point has been told of the second failure.
constexpr ULONG MIC_FAILURE_DISASSOCIATE = 3;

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

    if (pAd->Data.Cfg.TxPathTrace.Read())
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_TX, "class %u: data frame sent, wcid %u", accessClass, b.TxWcid);
    QXMPFinishTxPacket(pAd, first, NDIS_STATUS_SUCCESS);
    if (pAd->Data.MicFailureCount.Read() >= MIC_FAILURE_DISASSOCIATE) RoleOf(pAd).MicCountermeasureLeave(pAd);
    if (b.Pairing != TX_PAIRING_NONE) {
        QXMPFinishTxPacket(pAd, second, NDIS_STATUS_SUCCESS);
        pAd->Data.PairedFrameCount.Add(1);
    } else if (second != nullptr) {
        return NDIS_STATUS_NOT_COPIED;
    }
    pAd->Data.Counters.TransmittedFragmentCount.Add(b.FragmentCount);
    return NDIS_STATUS_SUCCESS;
}
