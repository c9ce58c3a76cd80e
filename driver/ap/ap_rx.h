// The soft access point's receive handler: takes a completed bulk-in buffer apart (gathering
// full-length transfers as the station parser does), checks and counts each frame, keeps the
// signal statistics and the stations' power-save state, hands management frames to the MLME
// queue, block-ack requests and PS-Polls to their handlers and data frames to the data branch.
// Bulk-in completion (dispatch level) or QXUSBBulkReceive; one parse at a time (the parse
// lock); never blocks and never touches the chip.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Consumes the buffer of receive context `rxIndex` (clears its HoldsData) and, with reEntry 1,
// calls QXUSBBulkReceive before it returns. Returns STATUS_MORE_PROCESSING_REQUIRED.
NTSTATUS QXUSBAPHandleRxPacket(QXMPAdapter* pAd, UCHAR reEntry, ULONG rxIndex);

// STATUS_UNSUCCESSFUL when the RxInfo word reports a CRC or cipher error, else 0.
NTSTATUS ApCheckRxError(QXMPAdapter* pAd, const ULONG* rxInfo);
