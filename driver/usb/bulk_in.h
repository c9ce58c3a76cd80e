// Bulk-in transfers: the single bulk-in pipe is kept busy by posting receive contexts 0-30 in
// rotation; each completed buffer goes to the receive parser. Context 31 (the large one) is
// never posted: the parser uses it to join data that spans transfers.
//
// Each context moves idle -> posted (submit guard 1) -> completing (guard 3) -> holds data
// until the parser consumes it (the parser clears HoldsData) -> idle. A cancellation sets
// the guard to 2 and the completion then drops the buffer.
//
// PendingBulkIns counts transfers handed to the USB stack whose completion has not run yet:
// it is raised before the IRP goes down (the completion may run first, on another thread,
// or at once when the stack refuses the request), so it never underflows.
#pragma once

#include "driver/include/usb_transfer.h"
#include "platform/kernel/io.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Submit guard of an RxContext.
constexpr LONG RX_GUARD_IDLE = 0;
constexpr LONG RX_GUARD_SUBMITTED = 1;
constexpr LONG RX_GUARD_CANCEL = 2;
constexpr LONG RX_GUARD_COMPLETING = 3;

constexpr ULONG BULKIN_TRANSFER_SIZE = RX_BUFFER_SIZE;       // 24,576 bytes
constexpr ULONG BULKIN_TRANSFER_SIZE_FULL_SPEED = 4096;      // bulk-in packet size 64
constexpr USHORT FULL_SPEED_BULK_PACKET_SIZE = 64;
constexpr UCHAR BULKIN_QUEUE_DEPTH_DUAL = 8;                 // with DualBulkOutMode at start-up
constexpr UCHAR BULKIN_QUEUE_DEPTH_SINGLE = 1;

// Posts the next receive context, or hands a context that still holds unparsed data to the
// parser. Callable up to dispatch level. Fill the pipe by calling it while
// QXUSBPendingBulkIns() is below BulkInQueueDepth, at most BulkInQueueDepth times.
void QXUSBBulkReceive(QXMPAdapter* pAd);
// Sets up the URB and IRP of a bulk-in transfer into the context's buffer.
void QXUSBInitRxDesc(QXMPAdapter* pAd, RxContext* ctx);
// Completion routine (context: the RxContext); dispatch level; returns
// STATUS_MORE_PROCESSING_REQUIRED.
NTSTATUS QXUSBBulkRxComplete(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
// Cancels every posted bulk-in transfer (radio off, halt).
void QXUSBCancelPendingBulkInIRP(QXMPAdapter* pAd);

// Transfers in flight (a snapshot).
ULONG QXUSBPendingBulkIns(QXMPAdapter* pAd);
// Bytes the transfer of the context delivered (the parser's length).
ULONG QXUSBRxTransferLength(const RxContext* ctx);
