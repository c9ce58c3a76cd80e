// Placeholders of the frame transmit and receive path, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/ndis/ndis.h"

// Routine of the adapter's dequeue DPC (context = adapter). Placeholder: dequeues nothing;
// only starts the bulk-outs already pending (QXUSBKickBulkOut), as the DPC does last.
void QXMPDeQueueDpc(PKDPC dpc, PVOID deferredContext, PVOID systemArgument1, PVOID systemArgument2);

// NDIS send-packets handler. Placeholder: no send path yet, so every packet is completed
// at once with NDIS_STATUS_FAILURE, as the handler does while it cannot send.
void QXMPSendPackets(NDIS_HANDLE miniportAdapterContext, PPNDIS_PACKET packetArray, UINT numberOfPackets);

struct QXMPAdapter;

// Moves frames of the class's TxAcQueue (0-3) into its data ring through the hard-transmit
// step (at most 64) and marks the ring pending. Dispatch level. Placeholder: there is no
// hard-transmit step yet, so the packets stay queued; the call is only traced.
void QXMPDeQueuePacket(QXMPAdapter* pAd, ULONG accessClass);

// Moves frames of the MgmtTxRing into free management TxContexts (one drainer at a time).
// Dispatch level. Placeholder: there is no management ring yet; the call is only traced.
void QXUSBDeQueueMgmtRing(QXMPAdapter* pAd);

// Receive parser of the station: parses the buffer of receive context `rxIndex` (its length
// is the URB's transfer length), clears the context's HoldsData when the buffer is consumed
// and, with reEntry 1, calls QXUSBBulkReceive before it returns. Returns
// STATUS_MORE_PROCESSING_REQUIRED (not read). Placeholder: only a buffer that is one MCU
// packet (VornMcuFlag set, port 1 in its first word) is handled, by RxRspEvtHandle; every
// other buffer is dropped unparsed (traced). The context contract above is kept.
NTSTATUS QXUSBRxPacket(QXMPAdapter* pAd, UCHAR reEntry, ULONG rxIndex);

// Writes a Null (or QoS-Null) frame into the Null-frame context, marks it and kicks the
// bulk-out. Placeholder: sends nothing.
void QXMPSendNullFrame(QXMPAdapter* pAd, UCHAR txRate, UCHAR powerManagement);
