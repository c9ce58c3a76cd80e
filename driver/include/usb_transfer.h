// USB transfer contexts: single-frame bulk-out, per-access-class data bulk-out with its
// byte ring, and bulk-in. Each owns a URB buffer and an IRP allocated once and reused.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/io.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

constexpr ULONG NUM_ACCESS_CLASSES = 4;
// AcIndex: the access class of a send queue; it also selects the data ring and pipe.
constexpr ULONG AC_BE = 0;   // best effort
constexpr ULONG AC_BK = 1;   // background
constexpr ULONG AC_VI = 2;   // video
constexpr ULONG AC_VO = 3;   // voice
constexpr ULONG MGMT_TX_CONTEXT_COUNT = 40;
constexpr ULONG RX_CONTEXT_COUNT = 32;
constexpr ULONG RX_POSTED_CONTEXT_COUNT = 31;        // context 31 is never posted
constexpr ULONG RX_JOIN_CONTEXT_INDEX = 31;          // holds data joined across transfers
constexpr ULONG URB_BUFFER_SIZE = 128;
constexpr ULONG TX_BUFFER_SIZE = 4100;
constexpr ULONG MCU_CMD_BUFFER_SIZE = 14348;
constexpr ULONG DATA_RING_HEAD_SIZE = 4;             // never sent
constexpr ULONG DATA_RING_DATA_SIZE = 460800;        // 15 segments of 30,720 bytes
constexpr ULONG DATA_RING_SEGMENT_SIZE = 30720;
constexpr ULONG DATA_RING_BUFFER_SIZE = DATA_RING_HEAD_SIZE + DATA_RING_DATA_SIZE;
constexpr ULONG RX_BUFFER_SIZE = 0x6000;
constexpr ULONG RX_JOIN_BUFFER_SIZE = 0x30000;
constexpr ULONG AC_SCRATCH_BUFFER_SIZE = 4096;
constexpr ULONG BULKOUT_PIPE_LOCK_COUNT = 6;
constexpr ULONG MAX_BULKIN_PIPES = 2;
constexpr ULONG MAX_BULKOUT_PIPES = 10;
constexpr ULONG USB_DEVICE_DESCRIPTOR_SIZE = 18;
constexpr USHORT FULL_SPEED_BULK_PACKET = 64;   // bulk packet size of a USB 1.1 (full-speed) link
constexpr ULONG TRANSFER_END_BYTES = 4;   // zero bytes after a bulk-out record

static_assert(DATA_RING_DATA_SIZE == 15 * DATA_RING_SEGMENT_SIZE);

// Single-frame bulk-out context (management, Null frame, PS-Poll, MCU command).
struct TxContext {
    QXMPAdapter* Adapter;
    PVOID UrbBuffer;          // URB_BUFFER_SIZE bytes
    PIRP Irp;
    PUCHAR TransferBuffer;    // the transfer starts 4 bytes in
    ULONG TransferBufferSize; // TX_BUFFER_SIZE, or MCU_CMD_BUFFER_SIZE for the MCU context
    ULONG TransferLength;
    Shared<UCHAR> InUse;              // frame prepared until its bulk-out completes
    Shared<UCHAR> Ready;              // management frame waits for its bulk-out
    Shared<UCHAR> TransferPending;    // IRP is with the USB stack
    UCHAR PipeNumber;
    Shared<UCHAR> PsPollStatus[2];    // PS-Poll context only: restored to 1 and 0 by a recovery
};

// Data bulk-out context of one access class.
struct HtTxContext {
    QXMPAdapter* Adapter;
    PVOID UrbBuffer[2];
    PIRP Irp[2];
    ULONG IrpStart[2];
    ULONG IrpLength[2];
    PUCHAR TransferRing;      // DATA_RING_BUFFER_SIZE bytes; positions count from the head's end
    ULONG LastTransferLength;
    UCHAR AcIndex;            // own index, also the bulk-out pipe
    Shared<UCHAR> IrpInFlight[2];
    Shared<UCHAR> RingWriteBusy;
    Shared<UCHAR> DataRingSavedTailValid;
    ULONG WritePosition;
    ULONG BulkOutStart;
    ULONG NextBulkOutPosition;
    UCHAR CancelRecord;
    Shared<ULONG> TransferState;
    UCHAR DataRingSavedTail[8];
    Shared<UCHAR> PipeNumber;
};

// Bulk-in context.
struct RxContext {
    PUCHAR TransferBuffer;
    ULONG TransferBufferSize; // RX_BUFFER_SIZE, or RX_JOIN_BUFFER_SIZE for the join context
    QXMPAdapter* Adapter;
    PIRP Irp;
    PVOID UrbBuffer;
    Shared<ULONG> ParserWord;
    ULONG Index;
    Shared<UCHAR> TransferPending;
    Shared<UCHAR> HoldsData;
    Shared<UCHAR> InUse;
    Shared<LONG> SubmitGuard;         // changed by atomic exchange only: 0 idle, 1 submitted,
                              // 2 cancel requested, 3 completion running
};
