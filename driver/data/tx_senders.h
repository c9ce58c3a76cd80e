// The senders the transmit side hands frames to: the hard transmit, the room test of a ring
// and the Block Ack Request sender (called by the access-class dequeue), and the management
// hard transmit (called by the management-ring drain). Callers go through the adapter's
// table, which is the real one unless a test stands in for them on that adapter (set before
// any transmit runs on it, never changed while one does).
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;
struct MgmtTxRingSlot;

struct TxSenders {
    NDIS_STATUS (*HardTransmit)(QXMPAdapter* pAd, PNDIS_PACKET first, UCHAR fragmentCount, UCHAR accessClass,
                                PNDIS_PACKET second);
    NTSTATUS (*CheckFreeTxResource)(QXMPAdapter* pAd, UCHAR kind, UCHAR accessClass, ULONG count);
    NDIS_STATUS (*SendBAR)(QXMPAdapter* pAd, PNDIS_PACKET packet, UCHAR accessClass);
    NDIS_STATUS (*MgmtHardTransmit)(QXMPAdapter* pAd, MgmtTxRingSlot* slot);
};

// The table the adapter uses: the real senders when none was set.
const TxSenders& TxSendersOf(const QXMPAdapter* pAd);

// The hard transmit of the adapter's table: the station's hard transmit of a data frame.
NDIS_STATUS SendersHardTransmit(QXMPAdapter* pAd, PNDIS_PACKET first, UCHAR fragmentCount, UCHAR accessClass,
                                PNDIS_PACKET second);
