// The driver's entry and the miniport handlers built so far (entry, initialise, halt).
#pragma once

#include "platform/kernel/files.h"
#include "platform/ndis/ndis.h"

// Creates the driver-instance record on the driver object, starts tracing, initialises the
// NDIS wrapper and registers the NDIS 5.1 miniport characteristics.
NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

NDIS_STATUS QXMPInitialize(PNDIS_STATUS openErrorStatus, PUINT selectedMediumIndex, PNDIS_MEDIUM mediumArray,
                           UINT mediumArraySize, NDIS_HANDLE miniportAdapterHandle,
                           NDIS_HANDLE wrapperConfigurationContext);
void QXMPHalt(NDIS_HANDLE miniportAdapterContext);
// Answers an NDIS reset by draining the internal command queue: the by-reference reads run,
// every deferred query and key set still queued is completed exactly once, every other
// element is dropped and released. Always NDIS_STATUS_SUCCESS; the addressing-reset flag
// is never written. Passive level.
NDIS_STATUS QXMPReset(PBOOLEAN addressingReset, NDIS_HANDLE miniportAdapterContext);

// Failure stages of initialise recorded in the driver instance.
constexpr ULONG INIT_STAGE_NONE = 0;
constexpr ULONG INIT_STAGE_MEDIUM = 1;
constexpr ULONG INIT_STAGE_ADAPTER_BLOCK = 2;
constexpr ULONG INIT_STAGE_LOWER_DEVICE = 3;
constexpr ULONG INIT_STAGE_RESOURCES = 4;
constexpr ULONG INIT_STAGE_USB_DEVICE = 5;
constexpr ULONG INIT_STAGE_BSS_IE_STORE = 6;
constexpr ULONG INIT_STAGE_REGISTRY = 7;
constexpr ULONG INIT_STAGE_FIRMWARE = 10;
constexpr ULONG INIT_STAGE_ASIC = 11;             // NICInitializeAsic
constexpr ULONG INIT_STAGE_DEVICE_GONE = 12;      // device gone after the EEPROM set-up
constexpr ULONG INIT_STAGE_SYSTEM_THREADS = 14;

constexpr UINT CHECK_FOR_HANG_SECONDS = 6;
