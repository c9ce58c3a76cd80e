// Adapter state of the bulk-out scheduler and of the bulk-in rotation (part of the USB
// block). Fields shared between submitters, completion routines and the command thread
// without a lock change only through the helpers of driver/usb/bulk_out.h and
// driver/usb/bulk_in.h (atomic or locked operations).
#pragma once

#include "driver/include/shared_field.h"
#include "driver/include/usb_transfer.h"
#include "platform/kernel/nt_types.h"

constexpr UCHAR BULK_AGGREGATION_NOT_CONFIGURED = 1;   // BulkAggregationMode: never switch aggregation on

struct BulkOutBlock {
    Shared<ULONG> BulkOutFlags;                      // BULKOUT_FLAG_* work waiting for the scheduler
    Shared<UCHAR> DataBulkOutBusy;                   // a data transfer is being assembled (one for all pipes)
    Shared<UCHAR> DataKickMissed;                    // a kick found the data guard taken
    Shared<UCHAR> DualBulkOutMode;                   // configuration: both requests of a pipe may be in flight
    UCHAR BulkAggregationMode;               // 1: aggregation not configured, never switched on
    Shared<ULONG> BulkAggregationLimit;              // bytes gathered before a data transfer stops
    Shared<UCHAR> FailedPipeMask;                    // bit p: a bulk-out on pipe p failed, recovery requested
    UCHAR FailedIrpIndex[NUM_ACCESS_CLASSES];// request (0 or 1) of the failed data transfer
    Shared<UCHAR> TxDescDumpOn;                      // trace the descriptors the ring writers write

    // MCU-command context: a packet waits for the pipe (under McuDoneLock); the firmware
    // loader waits on the MCU-command event.
    Shared<UCHAR> McuCmdPending;
    Shared<UCHAR> VornFwDownloadActive;

    // Sequence numbers given at bulk-out time (per-TID counters are in each MacTableEntry).
    Shared<USHORT> TxSeqGlobal;                      // non-QoS frames
    USHORT TxSeqLast;                        // number of the last first fragment

    // Counters (atomic adds).
    Shared<ULONGLONG> TransmittedBytes;              // every bulk-out
    Shared<ULONGLONG> DataTransmittedBytes;          // data bulk-outs
    Shared<ULONG> OneSecDataBulkOutCount;            // data transfers completed in the current second
    Shared<ULONG> DataBulkOutSubmitted;
    Shared<ULONG> DataBulkOutCompleted;
    Shared<ULONG> DataBulkOutFailed;
    Shared<ULONG> DataBulkOutCancelled;
    Shared<ULONG> CmdBulkOutPending;                 // MCU-command transfers submitted
    Shared<ULONG> CmdBulkOutCompleted;
    Shared<ULONG> CmdBulkOutFailed;
};

struct BulkInBlock {
    UCHAR BulkInQueueDepth;                  // configuration: transfers kept in flight (8 or 1)
    Shared<ULONG> BulkInSubmitCount;                 // posts with a non-negative status (stall watchdog)
    Shared<ULONG> BulkInCompleted;
    Shared<ULONG> BulkInFailed;
};
