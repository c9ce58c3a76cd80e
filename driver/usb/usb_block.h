// Block of the USB device access subsystem: the device and its pipes, register access,
// and the bulk transfer contexts with their state.
#pragma once

#include "driver/include/shared_field.h"
#include "driver/include/usb_transfer.h"
#include "driver/usb/bulk_block.h"
#include "driver/usb/mcu_block.h"
#include "driver/usb/register_access_block.h"
#include "driver/usb/usb_control_state.h"
#include "driver/usb/usb_device_info.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG BULKOUT_PENDING_PIPES = 5;   // pipes 0-3 data/Null/PS-Poll, pipe 4 command

struct UsbBlock {
    UsbDeviceInfo Device;
    UsbControlState Control;                 // control-path ownership, failure count, pipe handling
    RegisterAccessBlock Regs;                // BBP ownership and shadow, register write modes
    EfuseLayout Efuse;                       // eFuse blocks and block map of the chip

    // Single-frame bulk-out contexts: 40 management, then Null frame, PS-Poll, MCU command.
    TxContext MgmtTx[MGMT_TX_CONTEXT_COUNT];
    TxContext NullTx;
    TxContext PsPollTx;
    TxContext McuCmdTx;
    Shared<UCHAR> MgmtFillIndex;                     // next management context to fill
    Shared<UCHAR> MgmtBulkOutIndex;                  // next management context to send
    Shared<ULONG> MgmtPendingCount;                  // filled and not yet completed
    Shared<UCHAR> PipeBulkOutPending[BULKOUT_PENDING_PIPES];
    Shared<UCHAR> PipeBulkOutPendingSet2[NUM_ACCESS_CLASSES];

    // Data bulk-out, one context per access class.
    HtTxContext HtTx[NUM_ACCESS_CLASSES];
    Shared<ULONG> PendingDataBulkOuts[NUM_ACCESS_CLASSES];  // submitted, not completed; locked adds only

    // Bulk-in rotation.
    RxContext Rx[RX_CONTEXT_COUNT];
    UCHAR NextRxIndex;                       // context posted last
    Shared<ULONG> RxBufferOffset;
    Shared<ULONG> PendingBulkIns;                    // locked adds only

    // Bulk-out scheduler and bulk-in rotation state.
    BulkOutBlock BulkOut;
    BulkInBlock BulkIn;

    // Vorn MCU command interface.
    McuBlock Mcu;
};
