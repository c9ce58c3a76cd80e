// Placeholders of the frame transmit and receive path, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/ndis/ndis.h"
#include "driver/include/phy_cfg.h"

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

// Key chosen for a data frame by the transmit security steps.
struct TxKeyChoice {
    UCHAR KeyIndex;          // 255: none
    UCHAR CipherAlg;
    UCHAR SecurityOverhead;  // bytes the cipher adds to the frame
    BOOLEAN Protected;       // set the Protected bit
};
// Chooses the key of a data frame from its cipher setting (an ENCRYPTION_* value), EAPOL
// mark, group receiver and fragment count; FALSE when the frame cannot be protected.
// Placeholder: protects nothing; every frame whose cipher setting is not ENCRYPTION_DISABLED
// is refused (FALSE), so that no frame leaves in clear that should not.
BOOLEAN QXMPTxSelectKey(QXMPAdapter* pAd, ULONG frameCipherSetting, BOOLEAN isEapol, BOOLEAN groupReceiver,
                        UCHAR fragmentCount, TxKeyChoice* choice);

// ---- Clean-up of the transmit side (check-for-hang, halt) ----
// Empties the four TxAcQueues (protocol packets completed with failure, driver-built packets
// freed), the power-save and U-APSD queues, and sets PendingSendCount to 0. Placeholder: no
// send path queues a packet yet, so only PendingSendCount is reset.
void QXMPCleanUpTxQueues(QXMPAdapter* pAd);
// Frees every management frame still queued in the MgmtTxRing (its MLME buffers go back to
// the pool) and resets the ring positions.
void QXUSBCleanUpMgmtRing(QXMPAdapter* pAd);

// Restores data transmission suspended by a scan: clears ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS
// and restarts dequeuing. Passive level. Placeholder: only the flag is cleared.
void QXUSBResumeMsduTransmission(QXMPAdapter* pAd);

// The management send entry: queues a complete frame built in an MLME buffer on the
// MgmtTxRing and kicks bulk-out. Owns the buffer from the call on, in every outcome (a frame
// that finds its ring slot taken is dropped and its buffer freed). IRQL <= DISPATCH_LEVEL;
// takes the management-ring lock, never the MAC-table lock. Callers ignore the result.
// Placeholder: the frame is queued on the ring (or dropped); nothing drains the ring yet.
NDIS_STATUS MiniportMMRequest(QXMPAdapter* pAd, PUCHAR buffer, ULONG length);

// Frees a driver-built packet (buffer chain, data memory, descriptor) back to the driver's
// pools. Placeholder: driver-built packets carry no buffers yet; the descriptor is freed.
void QXMPFreeNdisPacket(QXMPAdapter* pAd, PNDIS_PACKET packet);

// Frees every management frame held back while a Wi-Fi Direct peer is absent (their MLME
// buffers go back to the pool). The caller holds MgmtHoldQueueLock. Placeholder: nothing is
// held back yet (there is no hold path); nothing to free.
void QXMPFreeNoaHeldFrames(QXMPAdapter* pAd);

// ---- Seams of the transmit path between its parts ----

// Sends a driver-built Block Ack Request packet (source mark PKT_SRC_BAR) in the class's
// ring; the statuses of QXUSBHardTransmit for one packet. Placeholder: refused with
// NDIS_STATUS_FAILURE.
NDIS_STATUS QXMPSendBAR(QXMPAdapter* pAd, PNDIS_PACKET packet, UCHAR accessClass);
