// Placeholders of the frame transmit and receive path, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/ndis/ndis.h"
#include "driver/include/phy_cfg.h"

struct QXMPAdapter;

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
// Frees every management frame still queued in the MgmtTxRing (its MLME buffers go back to
// the pool) and resets the ring positions.
void QXUSBCleanUpMgmtRing(QXMPAdapter* pAd);

// Restores data transmission suspended by a scan: clears ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS,
// restores the receive gain and request-to-send threshold, restarts dequeuing and kicks the
// bulk-out. Passive level. Placeholder: only the flag is cleared, the non-empty classes are
// dequeued and the bulk-out kicked; no register is restored.
void QXUSBResumeMsduTransmission(QXMPAdapter* pAd);

// The management send entry: queues a complete frame built in an MLME buffer on the
// MgmtTxRing and kicks bulk-out. Owns the buffer from the call on, in every outcome (a frame
// that finds its ring slot taken is dropped and its buffer freed). IRQL <= DISPATCH_LEVEL;
// takes the management-ring lock, never the MAC-table lock. Callers ignore the result.
// Placeholder: the frame is queued on the ring (or dropped); nothing drains the ring yet.
NDIS_STATUS MiniportMMRequest(QXMPAdapter* pAd, PUCHAR buffer, ULONG length);

// Frees every management frame held back while a Wi-Fi Direct peer is absent (their MLME
// buffers go back to the pool). The caller holds MgmtHoldQueueLock. Placeholder: nothing is
// held back yet (there is no hold path); nothing to free.
void QXMPFreeNoaHeldFrames(QXMPAdapter* pAd);

// ---- Seams of the transmit path between its parts ----

// Sends a driver-built Block Ack Request packet (source mark PKT_SRC_BAR) in the class's
// ring; the statuses of QXUSBHardTransmit for one packet. Placeholder: refused with
// NDIS_STATUS_FAILURE.
NDIS_STATUS QXMPSendBAR(QXMPAdapter* pAd, PNDIS_PACKET packet, UCHAR accessClass);

// ---- Receive indication (the data-frame steps of the receive path) ----

// Indicates one received 802.3 packet: writes the 14-byte header just before `data` (the
// receive buffer has room there), points CurrentRxPacket at the data, indicates the header
// with the whole packet as lookahead, then the receive-complete, and counts RxIndicatedCount.
// A packet longer than ETH_MAX_PAYLOAD is dropped silently. Dispatch level.
// Placeholder: the header write and the two NDIS calls only (no CurrentRxPacket, no count).
void QXMPIndicateRxPacket(QXMPAdapter* pAd, const UCHAR* ethHeader, PUCHAR data, ULONG length);

// Splits an A-MSDU body into its subframes and indicates each as an 802.3 packet. Dispatch
// level. Placeholder: nothing is indicated (traced).
void QXMPIndicateAmsdu(QXMPAdapter* pAd, PUCHAR body, ULONG length);
