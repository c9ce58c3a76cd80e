// The driver-instance record: the few variables kept once for the whole driver rather than
// per adapter. DriverEntry creates it as an extension of the driver object, so each loaded
// driver instance (one per simulated machine) has its own; the adapters of one instance
// share it and reach it through their context.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/ndis/ndis.h"

// The string parameters of the registry table are read into these slots, shared by the
// adapters of the instance (initialise runs one adapter at a time); the reader copies what
// each adapter needs before it returns.
constexpr ULONG REG_STRING_SLOT_COUNT = 12;
constexpr ULONG REG_STRING_SLOT_MAX_BYTES = 128;

struct RegStringSlot {
    NDIS_STRING Text;            // Buffer points into Storage; MaximumLength is the slot's capacity
    WCHAR Storage[REG_STRING_SLOT_MAX_BYTES / sizeof(WCHAR)];
    UCHAR Present;               // the registry holds the value (it may be empty)
};

struct QXDriverInstance {
    PDRIVER_OBJECT DriverObject;
    NDIS_HANDLE WrapperHandle;
    Shared<ULONG> InitFailureStage;      // stage of the last failed initialise (0: none recorded)
    Shared<ULONG> VornFwLoadError;       // diagnostics of the firmware download
    Shared<ULONG> VornChunkError;
    Shared<ULONG> ReleasePollCounter;    // polls of the MCU-command release wait
    RegStringSlot RegStrings[REG_STRING_SLOT_COUNT];
    // The transmit-chain address pair the next peer other than MAC-table entry 1 takes: 0 pair 2,
    // 1 pair 3. Shared by the adapters' command threads without a lock: it only picks which of
    // two pairs is overwritten.
    Shared<UCHAR> TxChainAddressToggle;
};

// The client id under which the record hangs off the driver object.
PVOID QXDriverInstanceClientId();
// The record of a driver object, or null when DriverEntry did not create one.
QXDriverInstance* QXGetDriverInstance(PDRIVER_OBJECT driverObject);
