// Bulk-out transfers: the scheduler that starts pending work in a fixed pipe order, the
// aggregated data transfers cut from the byte ring of each access class (with the 802.11
// sequence numbers fixed at that moment), the single-frame transfers (Null frame, PS-Poll,
// management frame, MCU command), their completion routines and the cancellation of what
// is outstanding.
//
// Producers mark work and kick:
//   - data frames: the ring writers append records to HtTxContext[class] (under RingLock,
//     RingWriteBusy while copying), set BULKOUT_FLAG_DATA(class), call QXUSBKickBulkOut;
//   - Null frame / PS-Poll: fill NullTx / PsPollTx (buffer + 4 on, TransferLength, InUse),
//     set BULKOUT_FLAG_NULL_FRAME / BULKOUT_FLAG_PSPOLL, kick;
//   - management frames: fill MgmtTx[MgmtFillIndex] (InUse, Ready = 1), advance the fill
//     index, MgmtPendingCount + 1, set BULKOUT_FLAG_MGMT, kick;
//   - MCU commands (driver/usb/mcu.h) and firmware chunks: own McuCmdTx through its InUse
//     byte (McuCmdLock), write the packet at TransferBuffer + 4, set TransferLength to the
//     packet length (QXUSBBulkOutPktCmd sends 4 more bytes, which the packet builder zeroed),
//     set BulkOut.McuCmdPending under McuDoneLock, kick. The completion clears InUse under
//     McuCmdLock and sets the MCU-command-done event; on a failed transfer it clears
//     BulkOut.VornFwDownloadActive.
//
// Pipes: data of access class p on bulk-out pipe p (0-3); Null frame and PS-Poll on pipe 0;
// management frames and MCU commands on pipe 4 of E1xx chips and pipe 0 of the others.
//
// Failures are never retried in place: a failed Null, PS-Poll, management or data transfer
// sets ADAPTER_FLAG_BULKOUT_RESET and posts one INTCMD_RESET_BULK_OUT; the command thread
// repairs the pipe, restarts what was cancelled (QXUSBInitHTTxDesc with IrpStart/IrpLength)
// and clears FailedPipeMask and the flag.
#pragma once


#include "driver/include/usb_transfer.h"
#include "platform/kernel/io.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// ---- BulkOutFlags ----
constexpr ULONG BULKOUT_FLAG_NULL_FRAME = 0x00000001;  // Null frame prepared
constexpr ULONG BULKOUT_FLAG_MGMT = 0x00000004;        // management frame prepared
constexpr ULONG BULKOUT_FLAG_PSPOLL = 0x00000020;      // PS-Poll prepared
constexpr ULONG BULKOUT_FLAG_DATA_0 = 0x00010000;      // data waiting in the ring of pipe 0
constexpr ULONG BULKOUT_FLAG_DATA_3 = 0x00080000;      // pipe 3 is tested apart from 0-2
constexpr ULONG BULKOUT_FLAG_DATA(ULONG pipe) { return BULKOUT_FLAG_DATA_0 << pipe; }

// Sets / clears bits without losing a concurrent change of another bit; tests any of them.
void QXUSBSetBulkOutFlag(QXMPAdapter* pAd, ULONG bits);
void QXUSBClearBulkOutFlag(QXMPAdapter* pAd, ULONG bits);
BOOLEAN QXUSBTestBulkOutFlag(QXMPAdapter* pAd, ULONG bits);

// ---- Pipes and sizes ----
constexpr UCHAR BULKOUT_DATA_PIPES = 4;
constexpr UCHAR BULKOUT_NULL_PIPE = 0;               // Null frame and PS-Poll
constexpr UCHAR BULKOUT_MGMT_PIPE_E1XX = 4;          // management and MCU commands on E1xx chips
constexpr UCHAR BULKOUT_MGMT_PIPE_LEGACY = 0;
// Pipe of management frames and MCU commands on this chip.
UCHAR QXUSBMgmtPipe(QXMPAdapter* pAd);

constexpr ULONG BULK_AGGREGATION_LIMIT_DEFAULT = 0x7000;  // configuration default
constexpr ULONG BULK_AGGREGATION_FULL_SPEED = 2048;       // a full-speed transfer stops at this
constexpr ULONG FULL_SPEED_PACKET_LIMIT = 512;            // packet size below this: full speed
constexpr ULONG SINGLE_FRAME_OFFSET = 4;                  // single-frame transfers start 4 bytes in
constexpr ULONG MCU_CMD_EXTRA_BYTES = 4;                  // sent after an MCU packet
constexpr ULONG DATA_RING_GAP = 8;                        // the gap/terminator area after a record
constexpr ULONG DATA_TRANSFER_ZERO_TAIL = 4;              // zero bytes that end a data transfer
constexpr ULONG DATA_RING_LAST_SEGMENT = 15;
constexpr ULONG DATA_RING_WRAP_POSITION = 8;              // segment index 15: next record at 8
constexpr ULONG BULKOUT_CANCEL_WAIT_US = 200;
constexpr ULONG BULKOUT_CANCEL_WAIT_STEPS = 331;

// ---- CancelRecord of an HtTxContext ----
constexpr UCHAR CANCEL_RECORD_FIRST = 0x10;   // one request completed as cancelled
constexpr UCHAR CANCEL_RECORD_SECOND = 0x20;  // a second one
// bit 0: the first cancelled request was request 1; bit 1: the second was request 1.

// ---- Scheduler ----
// Starts every pending transfer it may start: MCU command; PS-Poll, else management frame;
// data of pipes 0, 1, 2; data of pipe 3, else the Null frame. Nothing but the MCU command
// while the adapter halts, resets, sleeps, has its radio off or waits for a bulk-out
// recovery (and not even that while the device is gone or its port or pipes are reset).
// A connected station holds its data back during a scan. Callable up to dispatch level.
void QXUSBKickBulkOut(QXMPAdapter* pAd);

// ---- Submitters (the scheduler calls them; each refusal has no effect) ----
// Assembles one aggregated transfer from the ring of data pipe 0-3 and submits it.
void QXUSBBulkOutDataPacket(QXMPAdapter* pAd, UCHAR pipe);
// Clears the driver marks of the record at *position of the pipe's ring and gives it its
// sequence number; advances *position and *gathered by the record's size. Returns the
// record's segment-end mark in bit 0 and its segment index in bits 8 and up. The caller
// holds the pipe's RingLock.
ULONG QXUSBBulkOutFrameFixup(QXMPAdapter* pAd, UCHAR pipe, ULONG* position, ULONG* gathered);
void QXUSBBulkOutNullFrame(QXMPAdapter* pAd);
void QXUSBBulkOutPsPoll(QXMPAdapter* pAd);
void QXUSBBulkOutMLMEPacket(QXMPAdapter* pAd, UCHAR index);
// Submits the MCU-command context (its TransferLength + 4 bytes) and clears McuCmdPending.
// When the submission fails at once it frees the context and releases a waiting loader.
void QXUSBBulkOutPktCmd(QXMPAdapter* pAd);

// ---- Transfer request set-up ----
// Single frame: buffer + 4, the context's TransferLength.
void QXUSBInitTxDesc(QXMPAdapter* pAd, TxContext* ctx, UCHAR pipe, PIO_COMPLETION_ROUTINE completion);
// Data: request `request` (0 or 1) of the context, `length` bytes from ring position `start`.
void QXUSBInitHTTxDesc(QXMPAdapter* pAd, HtTxContext* ctx, UCHAR pipe, ULONG length, UCHAR request,
                       PIO_COMPLETION_ROUTINE completion, ULONG start);

// ---- Completion routines (dispatch level; always STATUS_MORE_PROCESSING_REQUIRED) ----
// Data (context: the HtTxContext): success dequeues more of its class; an error asks for
// recovery once and leaves the pipe marked failed until it has run.
NTSTATUS QXUSBBulkOutDataPacketComplete(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
// Null frame and PS-Poll (context: their TxContext): success dequeues class 0.
NTSTATUS QXUSBBulkOutNullFrameComplete(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
NTSTATUS QXUSBBulkOutPsPollComplete(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
// Management (context: the TxContext): advances the queue; success drains the management ring.
NTSTATUS QXUSBBulkOutMLMEPacketComplete(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);
// MCU command (context: the TxContext): frees the context, sets the MCU-command event;
// dequeues nothing and asks for no recovery.
NTSTATUS QXUSBBulkOutPktCmdComplete(PDEVICE_OBJECT deviceObject, PIRP irp, PVOID context);

// ---- Clean-up and cancellation ----
// Drops the ring contents written after the start of each pipe's last transfer.
void QXUSBCleanUpDataBulkOutQueue(QXMPAdapter* pAd);
// Drops the management transfers not yet completed.
void QXUSBCleanUpMLMEBulkOutQueue(QXMPAdapter* pAd);
// Cancels every outstanding bulk-out and waits (bounded) for the data requests. Passive level.
void QXUSBCancelPendingBulkOutIRP(QXMPAdapter* pAd);
// QXUSBCancelPendingBulkInIRP, then QXUSBCancelPendingBulkOutIRP. Passive level (halt).
void QXUSBCancelPendingIRPs(QXMPAdapter* pAd);
