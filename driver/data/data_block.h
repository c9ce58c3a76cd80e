// Block of the frame transmit and receive path: software send queues, the management
// ring, per-class scratch buffers, the held-back receive frame, statistics and the
// receive-sample log.
#pragma once

#include "driver/data/data_settings.h"
#include "driver/data/rx_data_state.h"
#include "driver/data/rx_drop_state.h"
#include "driver/data/rx_duplicates.h"
#include "driver/data/rx_frame_state.h"
#include "driver/data/rx_parse_state.h"
#include "driver/data/tx_descriptor_state.h"
#include "driver/include/packet_queue.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/shared_field.h"
#include "driver/include/usb_transfer.h"
#include "platform/kernel/nt_types.h"

struct TxSenders;

constexpr ULONG MGMT_RING_SIZE = 40;
constexpr ULONG HELD_RX_FRAME_SIZE = 2346;
constexpr ULONG RX_SAMPLE_RECORDS = 256;
constexpr ULONG NULL_FRAME_HEADER_BYTES = 24;

// One per access class; its lock and dequeue lock are in the lock inventory.
struct TxAcQueue {
    PacketQueue Queue;
    UCHAR DequeueRunning;                    // under the class's dequeue lock only
    Shared<ULONG> QueuedCount;                       // packets ever queued (plain increments)
};

struct MgmtTxRingSlot {
    MgmtTxRingSlot* HeldNext;   // link while the slot is on the hold queue (first field)
    Shared<UCHAR> InUse;                // 1 from enqueue until the frame has left the slot
    UCHAR NdpAnnounce;          // E1F6 class: a VHT NDP Announcement, sent as a sounding request
    const PhyCfg* SoundingPhyCfg;  // transmit setting of a sounding frame; null from MiniportMMRequest
    PVOID Frame;                // the MLME buffer holding the 802.11 frame
    ULONG Length;               // frame length plus the protected-management tail room
    UCHAR FromHoldQueue;        // 1 while the hold-queue drain sends it: never held again
    UCHAR Unsealed;             // queued after the station ended its protected association: sent
                                // in the clear, without tail room
};

// Management-ring slots held back while a Wi-Fi Direct absence is in force, linked through
// HeldNext; guarded by MgmtHoldQueueLock.
struct NoaHoldQueue {
    MgmtTxRingSlot* Head;
    MgmtTxRingSlot* Tail;
    ULONG Number;
};

// The management transmit ring. Locks.MgmtRingLock guards the indices, the count and the
// slots; Locks.MgmtRingDrainLock guards Draining only; the two are never held together.
struct MgmtTxRing {
    MgmtTxRingSlot Slot[MGMT_RING_SIZE];
    UCHAR EnqueueIndex;         // slot that receives the next frame
    UCHAR DequeueIndex;         // next slot to drain
    Shared<ULONG> QueuedCount;          // interlocked, inside the ring lock
    UCHAR Draining;             // 1 while a drain runs
    Shared<ULONG> DropCount;            // frames dropped because their slot was still in use
    Shared<ULONG> RefusedCount;         // frames refused as longer than their buffer (interlocked)
    Shared<ULONG> NoContextCount;       // frames put back: the other drain took the context (interlocked)
};

// The 802.11 counters the driver counts itself, in the order of the standard's counters
// table. The send and receive paths count into them directly (fragments sent, group frames
// sent, duplicates dropped, fragments taken into a reassembly, group frames received), so the
// statistics query reports what they counted. Retries and failures are the device's: the
// query takes them from the driver's transmit statistics (RateBlock::DriverTxCounts).
struct WlanCounters {
    Shared<ULONGLONG> TransmittedFragmentCount;
    Shared<ULONGLONG> MulticastTransmittedFrameCount;
    Shared<ULONGLONG> FrameDuplicateCount;
    Shared<ULONGLONG> RTSSuccessCount;
    Shared<ULONGLONG> RTSFailureCount;
    Shared<ULONGLONG> ReceivedFragmentCount;
    Shared<ULONGLONG> MulticastReceivedFrameCount;
    Shared<ULONGLONG> FCSErrorCount;
    Shared<ULONGLONG> TransmittedFrameCount;
};
static_assert(sizeof(WlanCounters) == 9 * 8);

inline void WlanCountersZero(WlanCounters& c) {
    for (Shared<ULONGLONG>* counter :
         {&c.TransmittedFragmentCount, &c.MulticastTransmittedFrameCount, &c.FrameDuplicateCount, &c.RTSSuccessCount,
          &c.RTSFailureCount, &c.ReceivedFragmentCount, &c.MulticastReceivedFrameCount, &c.FCSErrorCount,
          &c.TransmittedFrameCount})
        counter->Write(0);
}

// One sample of the receive-sample log, as reported to the configuration utility.
struct RxSampleRecord {
    UCHAR TransmitterAddress[6];
    CHAR Rssi[3];
    UCHAR Reserved[15];
};
static_assert(sizeof(RxSampleRecord) == 24);

struct RxSampleLog {
    UCHAR Header;              // reported first
    ULONG RecordCount;         // entries written: 0 to 0xFFFF, then on from 256 (RxSampleLock)
    UCHAR Channel;
    RxSampleRecord Record[RX_SAMPLE_RECORDS];
    Shared<UCHAR> Enabled;             // set by a vendor request: the receive path writes the log
};

struct DataPathBlock {
    TxAcQueue AcQueue[NUM_ACCESS_CLASSES];
    NoaHoldQueue MgmtHoldQueue;              // held while a Wi-Fi Direct peer is absent
    MgmtTxRing MgmtRing;
    PUCHAR AcScratchBuffer[NUM_ACCESS_CLASSES];  // AC_SCRATCH_BUFFER_SIZE each

    // Held-back receive frame, allocated on first use by the receive path.
    PUCHAR HeldRxFrameBuffer;                // HELD_RX_FRAME_SIZE bytes
    ULONG HeldRxFrameLength;
    ULONG HeldRxHeaderLength;
    Shared<UCHAR> HeldRxFrameValid;
    UCHAR HeldRxFrameTid;

    WlanCounters Counters;
    Shared<LONG> PendingSendCount;                   // interlocked
    Shared<ULONG> CompletedSendCount;
    Shared<ULONG> FailedSendCount;                   // sends completed with failure
    // The frame-count queries report the frames received (RxDataFrameCount) and sent
    // (CompletedSendCount) since the last counter reset or link down: these are the counts
    // as they stood then (FrameCountsRestart).
    Shared<ULONG> RxFrameCountMark;
    Shared<ULONG> TxFrameCountMark;
    Shared<ULONG> TxSecurityDropCount;               // frames dropped because their protection failed
    Shared<ULONG> MicFailureCount;                   // 0 none, 1 one failure, 2 and up countermeasures
    Shared<ULONG> PairedFrameCount;                  // second packets carried in another's frame
    Shared<UCHAR> PiggyBackSwitch;                   // take class frames only in pairs (busy link)
    UCHAR PiggyBackConfigured;               // the configured value of PiggyBackSwitch
    Shared<ULONG> OneSecTrafficCount;                // frames sent and received in the last second
    Shared<UCHAR> TxHold;                            // set by a register debug request
    Shared<UCHAR> HoldForKeyMessage4;                // shared: message 4 of the 4-way handshake is queued
                                             // and not yet handed to the device: no data leaves
    Shared<ULONG> SecondsSinceTxSuspend;             // zeroed at suspend, advanced once a second

    RxSampleLog RxSamples;
    Shared<UCHAR> MonitorMode;                       // the receive path indicates raw 802.11 frames
    RxSignalStats RxSignal;                  // signal statistics of frames from the BSS
    Shared<ULONGLONG> IndicatedFrameCount;           // frames indicated to the protocol stack
    RxDupCache DupCache;                     // latest group-addressed frames of two transmitters
    ULONG RxReorderDropCount;                // frames the reordering dropped as too long or malformed
    DataSettings Cfg;                        // transmit-path configuration
    TxDescriptorState TxDesc;                // what the descriptor writers read and keep
    const TxSenders* Senders;                // null: the real senders (a test may stand in)
    Shared<USHORT> TxSequence;                       // management and Null frames (QXMPNextTxSequence only)
    UCHAR NullFrameHeader[NULL_FRAME_HEADER_BYTES];  // the last Null frame's header (Null senders)

    RxParseState RxParse;                    // the bulk-in parser
    Shared<ULONG> RxRawFrameCount;                   // receive records handed to the per-frame steps
    Shared<ULONG> RxDataFrameCount;                  // data frames handed to the data-frame steps
    RxFrameStats RxStats;                    // the per-frame receive steps
    RxDataState RxData;                      // the data-frame steps: reassembly, held frames, counters
    RxDropCounters RxDrops;                  // frames the link defences refused, by cause (rx_drop.h)
};

// The frame-count queries start again from 0.
inline void FrameCountsRestart(DataPathBlock& d) {
    d.RxFrameCountMark.Write(d.RxDataFrameCount.Read());
    d.TxFrameCountMark.Write(d.CompletedSendCount.Read());
}

