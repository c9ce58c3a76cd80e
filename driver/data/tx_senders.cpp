/*
 * Picks the function table a frame is sent through: the adapter's own if one is set, otherwise a
 * constant table of the real USB senders.
 */
#include "driver/data/tx_senders.h"

#include "driver/data/ba/bar_send.h"
#include "driver/data/hard_transmit.h"
#include "driver/data/mgmt_hard_transmit.h"
#include "driver/data/tx_ring.h"
#include "driver/include/adapter.h"

namespace {

// Positional initialisers: the order has to match the members of TxSenders.
constexpr TxSenders REAL_SENDERS = {QXUSBHardTransmit, QXUSBCheckFreeTxResource, QXMPSendBAR,
                                       QXUSBMlmeHardTransmit};

}  // namespace

const TxSenders& TxSendersOf(const QXMPAdapter* pAd) {
    return pAd->Data.Senders != nullptr ? *pAd->Data.Senders : REAL_SENDERS;
}

NDIS_STATUS SendersHardTransmit(QXMPAdapter* pAd, PNDIS_PACKET first, UCHAR fragmentCount, UCHAR accessClass,
                                PNDIS_PACKET second) {
    return TxSendersOf(pAd).HardTransmit(pAd, first, fragmentCount, accessClass, second);
}
