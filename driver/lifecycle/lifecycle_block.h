// Block of the adapter lifecycle and configuration subsystem: handles, the driver
// instance, side blocks, pools, the threads, the dequeue DPC and its timer, the
// command-element lookaside list and the start-up bytes.
#pragma once

#include "driver/include/driver_instance.h"
#include "driver/include/side_blocks.h"
#include "driver/include/thread_block.h"
#include "driver/lifecycle/lifecycle_settings.h"
#include "driver/lifecycle/lifecycle_state.h"
#include "platform/ndis/ndis.h"

struct LifecycleBlock {
    QXDriverInstance* Driver;            // driver-wide state of the loaded instance
    NDIS_HANDLE MiniportAdapterHandle;
    PDRIVER_OBJECT DriverObject;         // also the trace clean-up handle
    UCHAR Wdm6;                          // platform offers WDM 6.0
    UCHAR AdapterReady;                  // 1 once initialise completed
    UCHAR SsidRequest;                   // set at the end of initialise

    // Configuration bytes read at start-up.
    UCHAR DrainWaitSetting;              // wait for the MCU-command context before release
    LifecycleSettings Cfg;               // USB-speed bookkeeping, start-up options, radio state

    E1xxTssiBlock* E1xxTssi;
    E1F6CalBlock* E1F6Cal;

    NDIS_HANDLE PacketPool;              // 256 descriptors, 32 reserved bytes each
    NDIS_HANDLE BufferPool;              // 256 descriptors

    AdapterThreadBlock Threads;

    KTIMER DeQueueTimer;                 // fired with zero due time to restart dequeuing
    KDPC DeQueueDpc;

    PNPAGED_LOOKASIDE_LIST CmdElemLookaside;  // header in its own 128-byte block

    LifecycleState State;                // hang check, shutdown, power profile, event log
};
