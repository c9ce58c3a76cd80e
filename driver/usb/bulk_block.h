// Adapter state of the bulk-out scheduler and of the bulk-in rotation (part of the USB
// block). Fields shared between submitters, completion routines and the command thread
// without a lock change only through the helpers of driver/usb/bulk_out.h and
// driver/usb/bulk_in.h (atomic or locked operations).
#pragma once

#include "driver/include/usb_transfer.h"
#include "platform/kernel/nt_types.h"

constexpr UCHAR BULK_AGGREGATION_NOT_CONFIGURED = 1;   // BulkAggregationMode: never switch aggregation on

struct BulkOutBlock {
    ULONG BulkOutFlags;                      // BULKOUT_FLAG_* work waiting for the scheduler
    UCHAR DataBulkOutBusy;                   // a data transfer is being assembled (one for all pipes)
    UCHAR DataKickMissed;                    // a kick found the data guard taken
    UCHAR DualBulkOutMode;                   // configuration: both requests of a pipe may be in flight
    UCHAR BulkAggregationMode;               // 1: aggregation not configured, never switched on
    ULONG BulkAggregationLimit;              // bytes gathered before a data transfer stops
    UCHAR FailedPipeMask;                    // bit p: a bulk-out on pipe p failed, recovery requested
    UCHAR FailedIrpIndex[NUM_ACCESS_CLASSES];// request (0 or 1) of the failed data transfer
    UCHAR TxDescDumpOn;                      // trace the descriptors the ring writers write

    // MCU-command context: a packet waits for the pipe (under McuDoneLock); the firmware
    // loader waits on the MCU-command event.
    UCHAR McuCmdPending;
    UCHAR VornFwDownloadActive;

    // Sequence numbers given at bulk-out time (per-TID counters are in each MacTableEntry).
    USHORT TxSeqGlobal;                      // non-QoS frames
    USHORT TxSeqLast;                        // number of the last first fragment

    // Counters (atomic adds).
    ULONGLONG TransmittedBytes;              // every bulk-out
    ULONGLONG DataTransmittedBytes;          // data bulk-outs
    ULONG OneSecDataBulkOutCount;            // data transfers completed in the current second
    ULONG DataBulkOutSubmitted;
    ULONG DataBulkOutCompleted;
    ULONG DataBulkOutFailed;
    ULONG DataBulkOutCancelled;
    ULONG CmdBulkOutPending;                 // MCU-command transfers submitted
    ULONG CmdBulkOutCompleted;
    ULONG CmdBulkOutFailed;
};

struct BulkInBlock {
    UCHAR BulkInQueueDepth;                  // configuration: transfers kept in flight (8 or 1)
    ULONG BulkInSubmitCount;                 // posts with a non-negative status (stall watchdog)
    ULONG BulkInCompleted;
    ULONG BulkInFailed;
};
