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

constexpr ULONG TXWI_MAX_SIZE = 20;   // bytes; 16 on the older chips but D6BC

// Fills a TxWI (up to TXWI_MAX_SIZE bytes, little-endian words): FRAG word 0 bit 0, CF-ACK
// bit 2, insert-timestamp bit 3, AMPDU bit 4, TXOP mode bits 8-9, PHY fields in bits 16-31;
// ACK word 1 bit 0, NSEQ bit 1, BA window bits 2-7, WCID bits 8-15, MPDU length from bit 16
// (12 bits; 14 on MacGen 2 but E1A4), packet id in word 1 bits 28-31 (MacGen 2 but E1A4:
// word 4 bits 24-31). Placeholder: places exactly these fields, with the low 16 bits of the
// PhyCfg as the PHY fields; the BA window is not capped, the rate-word update request of the
// E1F6 class and the option flags are not handled yet.
void QXMPWriteTxWI(QXMPAdapter* pAd, PUCHAR txwi, UCHAR frag, UCHAR insertTimestamp, UCHAR ampdu, UCHAR ack,
                   UCHAR nseq, UCHAR baWindow, UCHAR wcid, ULONG mpduLength, UCHAR packetId, UCHAR rateFlag,
                   UCHAR txopMode, UCHAR cfAck, PhyCfg phy, UCHAR option1, UCHAR option2, UCHAR option3);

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

// Writes one protocol packet (and, when it pairs, the offered second packet) as 802.11 data
// frames with their TxInfo and TxWI into the data ring of the access class. Returns
// NDIS_STATUS_SUCCESS (written and completed), NDIS_STATUS_NOT_COPIED (the second was not
// carried), NDIS_STATUS_RESOURCES (no room: nothing consumed), NDIS_STATUS_ADAPTER_NOT_READY
// (a key is being installed and the frame is not EAPOL) or NDIS_STATUS_FAILURE (not built;
// nothing completed). Dispatch level, no queue lock held. Placeholder: nothing is written;
// every packet is refused with NDIS_STATUS_FAILURE.
NDIS_STATUS QXUSBHardTransmit(QXMPAdapter* pAd, PNDIS_PACKET first, UCHAR fragmentCount, UCHAR accessClass,
                              PNDIS_PACKET second);

constexpr UCHAR TX_RESOURCE_DATA = 10;
constexpr UCHAR TX_RESOURCE_MGMT = 12;
// The room test: 0 when the data ring of the access class has room (kind TX_RESOURCE_DATA)
// or `count` management contexts are free (kind TX_RESOURCE_MGMT), else STATUS_UNSUCCESSFUL.
// Takes the ring's lock itself. Placeholder: no room anywhere.
NTSTATUS QXUSBCheckFreeTxResource(QXMPAdapter* pAd, UCHAR kind, UCHAR accessClass, ULONG count);

// Sends a driver-built Block Ack Request packet (source mark PKT_SRC_BAR) in the class's
// ring; the statuses of QXUSBHardTransmit for one packet. Placeholder: refused with
// NDIS_STATUS_FAILURE.
NDIS_STATUS QXMPSendBAR(QXMPAdapter* pAd, PNDIS_PACKET packet, UCHAR accessClass);

// Placeholder test hook: until the hard transmit, the room test and the block ack request
// sender are built, a test may answer for them (each entry a function with the seam's own
// signature; a null entry keeps the placeholder's answer). Set while no transmit runs.
struct TxSeamHooks {
    NDIS_STATUS (*HardTransmit)(QXMPAdapter* pAd, PNDIS_PACKET first, UCHAR fragmentCount, UCHAR accessClass,
                                PNDIS_PACKET second);
    NTSTATUS (*CheckFreeTxResource)(QXMPAdapter* pAd, UCHAR kind, UCHAR accessClass, ULONG count);
    NDIS_STATUS (*SendBAR)(QXMPAdapter* pAd, PNDIS_PACKET packet, UCHAR accessClass);
};
void QXSetTxSeamHooks(const TxSeamHooks* hooks);   // null: the placeholders' own answers
