// The driver's entry and its NDIS 5.1 miniport handlers (besides query, set and send).
#pragma once

#include "platform/kernel/files.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Creates the driver-instance record on the driver object, starts tracing, initialises the
// NDIS wrapper and registers the NDIS 5.1 miniport characteristics.
NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

// Builds the adapter in its fixed order. A failure records its stage (INIT_STAGE_*) in the
// driver instance, undoes the earlier steps in reverse and returns the step's status.
NDIS_STATUS QXMPInitialize(PNDIS_STATUS openErrorStatus, PUINT selectedMediumIndex, PNDIS_MEDIUM mediumArray,
                           UINT mediumArraySize, NDIS_HANDLE miniportAdapterHandle,
                           NDIS_HANDLE wrapperConfigurationContext);
// Takes a running adapter down and releases it.
void QXMPHalt(NDIS_HANDLE miniportAdapterContext);
// Answers an NDIS reset by draining the internal command queue: the by-reference reads run,
// every deferred query and key set still queued is completed exactly once, every other
// element is dropped and released. Always NDIS_STATUS_SUCCESS; the addressing-reset flag
// is never written. Passive level.
NDIS_STATUS QXMPReset(PBOOLEAN addressingReset, NDIS_HANDLE miniportAdapterContext);
// Never reports a hang (FALSE). With packets pending and no send completed since the
// previous call, cleans the transmit queues; on E1F6-class chips whose MAC has transmitter
// and receiver off it also starts the reset thread's recovery.
BOOLEAN QXMPCheckForHang(NDIS_HANDLE miniportAdapterContext);
// LEDs off, the adapter halting, the radio powered down by the command thread; waits at
// most 60.1 s for the power-down. Releases nothing.
void QXMPAdapterShutdownHandler(PVOID shutdownContext);
// Surprise removal cancels the USB speed-switch timer; a power-profile change applies the
// power-save setting of the new power source. Other events: nothing.
void QXMPPnPEventNotify(NDIS_HANDLE miniportAdapterContext, NDIS_DEVICE_PNP_EVENT pnpEvent,
                        PVOID informationBuffer, ULONG informationBufferLength);
// Copies bytesToTransfer bytes of the frame being indicated, from byteOffset, into the
// packet's buffer chain. NDIS_STATUS_SUCCESS when all were copied, else NDIS_STATUS_FAILURE
// with the bytes copied so far.
NDIS_STATUS QXMPTransferData(PNDIS_PACKET packet, PUINT bytesTransferred, NDIS_HANDLE miniportAdapterContext,
                             NDIS_HANDLE miniportReceiveContext, UINT byteOffset, UINT bytesToTransfer);

// The shutdown's radio work at passive level: run by the command thread when it takes
// INTCMD_SHUTDOWN, before the command itself. Clears the power-down wait.
void QXMPRadioOffForPowerDown(QXMPAdapter* pAd);

// Failure stages of initialise recorded in the driver instance.
constexpr ULONG INIT_STAGE_NONE = 0;
constexpr ULONG INIT_STAGE_MEDIUM = 1;
constexpr ULONG INIT_STAGE_ADAPTER_BLOCK = 2;
constexpr ULONG INIT_STAGE_LOWER_DEVICE = 3;
constexpr ULONG INIT_STAGE_RESOURCES = 4;
constexpr ULONG INIT_STAGE_USB_DEVICE = 5;
constexpr ULONG INIT_STAGE_BSS_IE_STORE = 6;
constexpr ULONG INIT_STAGE_REGISTRY = 7;
constexpr ULONG INIT_STAGE_USB20_FAILURE = 8;
constexpr ULONG INIT_STAGE_USB20_SPEED = 9;
constexpr ULONG INIT_STAGE_FIRMWARE = 10;
constexpr ULONG INIT_STAGE_ASIC = 11;
constexpr ULONG INIT_STAGE_DEVICE_GONE = 12;
constexpr ULONG INIT_STAGE_MLME = 13;
constexpr ULONG INIT_STAGE_SYSTEM_THREADS = 14;

constexpr UINT CHECK_FOR_HANG_SECONDS = 6;
