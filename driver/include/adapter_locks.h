// The adapter's spin lock inventory, in the order the locks are initialised. Each lock
// keeps the interrupted IRQL beside it; all are held only for short, non-blocking sections.
// Where the MAC-table lock is held together with a send-queue, U-APSD, notice-of-absence hold,
// management-ring or internal command queue lock, it is taken first. The MLME pool lock is a
// leaf: nothing else is taken while it is held. The key lock is taken before any other the
// receive path's decryption takes; a key install takes nothing else under it. The channel-list
// lock is a leaf.
#pragma once

#include "driver/include/usb_transfer.h"
#include "platform/ndis/ndis.h"

struct AdapterLocks {
    NDIS_SPIN_LOCK MgmtContextCleanupLock;                 // management bulk-out index/count drop
    NDIS_SPIN_LOCK PipeLock[BULKOUT_PIPE_LOCK_COUNT];      // per bulk-out pipe
    NDIS_SPIN_LOCK RxIndexLock;                            // next bulk-in index
    NDIS_SPIN_LOCK ControlPipeLock;                        // vendor-request / pipe-control busy state
    NDIS_SPIN_LOCK BbpLock;                                // baseband register access
    NDIS_SPIN_LOCK InternalCmdQueueLock;                   // the internal command queue
    NDIS_SPIN_LOCK MgmtRingDrainLock;                      // single drainer of the management ring
    NDIS_SPIN_LOCK RadioStateLock;                         // radio off / on sequences
    NDIS_SPIN_LOCK TxRateLock;                             // peers' transmit-rate settings
    NDIS_SPIN_LOCK MgmtHoldQueueLock;                      // frames held while a group owner is absent
    NDIS_SPIN_LOCK AcQueueLock[NUM_ACCESS_CLASSES];        // each TxAcQueue's packets
    NDIS_SPIN_LOCK RingLock[NUM_ACCESS_CLASSES];           // each HtTxContext ring
    NDIS_SPIN_LOCK AcDequeueLock[NUM_ACCESS_CLASSES];      // each class's dequeue-running flag
    NDIS_SPIN_LOCK UapsdLock;                              // U-APSD queues and service periods
    NDIS_SPIN_LOCK UapsdAcLock[NUM_ACCESS_CLASSES];        // U-APSD delivery queues per class
    NDIS_SPIN_LOCK MgmtRingLock;                           // the management ring
    NDIS_SPIN_LOCK MlmePoolLock;                           // the MLME buffer pool
    NDIS_SPIN_LOCK MacTableLock;                           // the MAC table
    NDIS_SPIN_LOCK BaTableLock;                            // block-ack session entries
    NDIS_SPIN_LOCK BaReorderLock;                          // reordering state of recipient sessions
    NDIS_SPIN_LOCK McuCmdLock;                             // the MCU-command context's pending state
    NDIS_SPIN_LOCK McuDoneLock;                            // the MCU command-done flag
    NDIS_SPIN_LOCK RxSampleLock;                           // the receive-sample log
    NDIS_SPIN_LOCK EventLogLock;                           // writers of the event log
    NDIS_SPIN_LOCK KeyLock;                                // shared key records: install against software decryption
    NDIS_SPIN_LOCK AutoReconnectLock;                      // the SSID connect control goes back to
    NDIS_SPIN_LOCK ChannelListLock;                        // the scan channel list: rebuild against its readers
    NDIS_SPIN_LOCK ApRecordsLock;                          // the access point's event log and access list (a leaf)
    NDIS_SPIN_LOCK ApRxParseLock;                          // one access-point receive parse at a time; taken first
    NDIS_SPIN_LOCK WdsLock;                                // changes of the WDS learned-address tables (a leaf)
};

// Initialises every lock of the inventory in declaration order.
void AdapterLocksInitialize(AdapterLocks* locks);
