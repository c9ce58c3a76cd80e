// The station's hard transmit: runs the step chain over one TxBuild and completes the packet.
#include "driver/data/hard_transmit.h"

#include "driver/data/tx_build.h"
#include "driver/data/tx_wait_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/packet_queue.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"

namespace {

using TxStep = TxStepResult (*)(QXMPAdapter*, TxBuild*);

constexpr TxStep TX_STEPS[] = {
    TxStepQueryPacket, TxStepPeer,       TxStepEapol,  TxStepKeyInstall,
    TxStepPortControl, TxStepAckAndKeyClass, TxStepSnapHeader, TxStepHeader,
    TxStepQos,         TxStepSecurity,   TxStepWriteFragments,
};

void CompletePacket(QXMPAdapter* pAd, PNDIS_PACKET packet) {
    if (TxReserved(packet)->SourceMark == PKT_SRC_NDIS) {
        NdisMSendComplete(pAd->Lifecycle.MiniportAdapterHandle, packet, NDIS_STATUS_SUCCESS);
        SubShared(pAd->Data.PendingSendCount, 1);
        AddShared(pAd->Data.CompletedSendCount, 1);
    } else {
        QXMPFreeNdisPacket(pAd, packet);
    }
}

}  // namespace

NDIS_STATUS QXUSBHardTransmit(QXMPAdapter* pAd, PNDIS_PACKET first, UCHAR, UCHAR accessClass, PNDIS_PACKET second) {
    TxBuild b{};
    b.Packet = first;
    b.Ring = accessClass < NUM_ACCESS_CLASSES ? accessClass : 0;
    b.QueueSelect = TX_QUEUE_SELECT_DATA;
    b.RateIndex = pAd->Rate.Cfg.TxRate;
    b.Status = NDIS_STATUS_FAILURE;

    for (TxStep step : TX_STEPS) {
        const TxStepResult result = step(pAd, &b);
        if (result == TX_STEP_DROP) {
            QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "class %u: frame not sent (0x%08x)", accessClass, b.Status);
            return b.Status;
        }
        if (result == TX_STEP_QUEUED) break;
    }
    CompletePacket(pAd, first);
    // Pairing of a second packet is not built: it goes back to its queue untouched.
    return second != nullptr ? NDIS_STATUS_NOT_COPIED : NDIS_STATUS_SUCCESS;
}
