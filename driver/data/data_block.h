// Block of the frame transmit and receive path: software send queues, the management
// ring, per-class scratch buffers, the held-back receive frame, statistics and the
// receive-sample log.
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/data/data_settings.h"
#include "driver/data/rx_duplicates.h"
#include "driver/data/tx_descriptor_state.h"
#include "driver/include/packet_queue.h"
#include "driver/include/usb_transfer.h"

struct TxSenders;

constexpr ULONG MGMT_RING_SIZE = 40;
constexpr ULONG HELD_RX_FRAME_SIZE = 2346;
constexpr ULONG RX_SAMPLE_RECORDS = 256;

// One per access class; its lock and dequeue lock are in the lock inventory.
struct TxAcQueue {
    PacketQueue Queue;
    UCHAR DequeueRunning;                    // under the class's dequeue lock only
    ULONG QueuedCount;                       // packets ever queued (plain increments)
};

struct MgmtTxRingSlot {
    PVOID Buffer;
    ULONG Length;
};

struct MgmtTxRing {
    MgmtTxRingSlot Slot[MGMT_RING_SIZE];
    ULONG EnqueueIndex;
    ULONG DequeueIndex;
    ULONG QueuedCount;
};

// The thirteen 802.11 counters, in the order of the standard's counters table.
struct WlanCounters {
    ULONGLONG TransmittedFragmentCount;
    ULONGLONG MulticastTransmittedFrameCount;
    ULONGLONG FailedCount;
    ULONGLONG RetryCount;
    ULONGLONG MultipleRetryCount;
    ULONGLONG FrameDuplicateCount;
    ULONGLONG RTSSuccessCount;
    ULONGLONG RTSFailureCount;
    ULONGLONG ACKFailureCount;
    ULONGLONG ReceivedFragmentCount;
    ULONGLONG MulticastReceivedFrameCount;
    ULONGLONG FCSErrorCount;
    ULONGLONG TransmittedFrameCount;
};
static_assert(sizeof(WlanCounters) == 13 * 8);

// One sample of the receive-sample log, as reported to the configuration utility.
struct RxSampleRecord {
    UCHAR TransmitterAddress[6];
    CHAR Rssi[3];
    UCHAR Reserved[15];
};
static_assert(sizeof(RxSampleRecord) == 24);

struct RxSampleLog {
    UCHAR Header;              // reported first
    ULONG RecordCount;
    UCHAR Channel;
    RxSampleRecord Record[RX_SAMPLE_RECORDS];
};

struct DataPathBlock {
    TxAcQueue AcQueue[NUM_ACCESS_CLASSES];
    PacketQueue MgmtHoldQueue;               // held while a group owner is absent
    MgmtTxRing MgmtRing;
    PUCHAR AcScratchBuffer[NUM_ACCESS_CLASSES];  // AC_SCRATCH_BUFFER_SIZE each

    // Held-back receive frame, allocated on first use by the receive path.
    PUCHAR HeldRxFrameBuffer;                // HELD_RX_FRAME_SIZE bytes
    ULONG HeldRxFrameLength;
    ULONG HeldRxHeaderLength;
    UCHAR HeldRxFrameValid;

    WlanCounters Counters;
    LONG PendingSendCount;                   // interlocked
    ULONG CompletedSendCount;
    ULONG FailedSendCount;                   // sends completed with failure
    ULONG TxSecurityDropCount;               // frames dropped because their protection failed
    UCHAR PiggyBackSwitch;                   // take class frames only in pairs (busy link)
    UCHAR PiggyBackConfigured;               // the configured value of PiggyBackSwitch
    ULONG OneSecTrafficCount;                // frames sent and received in the last second
    UCHAR TxHold;                            // set by a register debug request

    RxSampleLog RxSamples;
    UCHAR RxMonitorByte;                     // the receive path indicates frames in monitor form
    CHAR AvgRssi[3];                         // averaged RSSI per receive chain (dBm)
    ULONGLONG IndicatedFrameCount;           // frames indicated to the protocol stack
    RxDupCache DupCache;                     // latest group-addressed frames of two transmitters
    ULONGLONG RxDuplicateCount;              // duplicate and late frames dropped
    ULONG RxReorderDropCount;                // frames the reordering dropped as too long or malformed
    DataSettings Cfg;                        // transmit-path configuration
    TxDescriptorState TxDesc;                // what the descriptor writers read and keep
    const TxSenders* Senders;                // null: the real senders (a test may stand in)
};
