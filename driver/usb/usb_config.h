// USB configuration, pipes and port control: the device descriptor, the selection of the
// device's only configuration and the bulk pipe tables, pipe reset and abort, port reset,
// cycle and status, the speed check of the E1A4, and the mask of recently busy data pipes.
// Everything here blocks: PASSIVE_LEVEL only.
#pragma once

#include "driver/include/usb_transfer.h"
#include "platform/kernel/nt_types.h"
#include "platform/usb/usb.h"

struct QXMPAdapter;

// Status of USB_20Check when the device enumerated at a speed its mode bit disagrees with.
constexpr NTSTATUS STATUS_USB_SPEED_MISMATCH = static_cast<NTSTATUS>(0xC000138A);

// Status of a configuration whose bulk pipes do not fit the driver's pipe tables (the
// system's device-configuration-error value).
constexpr NTSTATUS STATUS_USB_PIPES_UNSUPPORTED = static_cast<NTSTATUS>(0xC0000182);

// Ext1 registers of the speed check.
constexpr ULONG USB_SPEED_FIX_MAX_ATTEMPTS = 3;

// Bulk-out pipe that carries MCU commands on E1xx chips (after the pipe-table rotation).
constexpr ULONG BULKOUT_COMMAND_PIPE = 4;

// ---- Device set-up (initialise) ----
// Reads the device descriptor, then selects the configuration and records the bulk pipes.
// FALSE fails initialise at its USB stage; the caller then releases with QXUSB_FreeDescriptors.
BOOLEAN QXUSB_InitDevice(QXMPAdapter* pAd);
// Reads the 18-byte device descriptor into UsbDeviceInfo (kept until halt) and takes the
// product id, vendor id and USB version class from it.
NTSTATUS QXUSB_GetDeviceDescriptor(QXMPAdapter* pAd);
// Configuration descriptor, interface list, select configuration, pipe tables. Whatever it
// allocated is freed before it returns.
NTSTATUS QXUSB_ConfigureDevice(QXMPAdapter* pAd);
// The whole configuration descriptor (a buffer of wTotalLength bytes), or null when it could
// not be read or is malformed. Release with QXUSB_FreeConfigDescriptor.
PUSB_CONFIGURATION_DESCRIPTOR QXUSB_GetConfigDescriptor(QXMPAdapter* pAd);
void QXUSB_FreeConfigDescriptor(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor);
// The interface list (the first interface descriptor, then the terminating entry), or null.
// Release with QXUSB_FreeInterfaceList.
PUSBD_INTERFACE_LIST_ENTRY QXUSB_BuildInterfaceList(QXMPAdapter* pAd,
                                                    PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor);
void QXUSB_FreeInterfaceList(PUSBD_INTERFACE_LIST_ENTRY interfaceList,
                             PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor);
// Builds and submits the select-configuration URB; on success *selectUrb receives it (release
// with QXUSB_FreeSelectConfigUrb).
NTSTATUS QXUSB_SelectConfiguration(QXMPAdapter* pAd, PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                   PUSBD_INTERFACE_LIST_ENTRY interfaceList, PURB* selectUrb);
void QXUSB_FreeSelectConfigUrb(PURB selectUrb);
// Records the bulk pipes of the selected interface in pipe order (bulk-out table rotated on
// E1xx chips). Refuses, leaving empty tables, an interface whose bulk pipes do not fit the
// tables (at most 2 bulk-in, 10 bulk-out), that lacks a bulk-in or a bulk-out pipe, that has
// fewer than two bulk-out pipes on an E1xx chip, or whose bulk pipe has a packet size of 0.
NTSTATUS QXUSB_SetupBulkPipes(QXMPAdapter* pAd, PUSBD_INTERFACE_INFORMATION interface);
// Releases the saved device descriptor (halt and the initialise failure path).
void QXUSB_FreeDescriptors(QXMPAdapter* pAd);
void QXUSB_FreeDeviceDescriptor(QXMPAdapter* pAd);

// ---- Pipes ----
// A pipe index counts bulk-in pipes first: below the bulk-in count it is that bulk-in pipe,
// otherwise bulk-out pipe (index - bulk-in count). An index naming no pipe is refused with
// STATUS_INVALID_PARAMETER.
NTSTATUS QXUSB_ResetPipe(QXMPAdapter* pAd, ULONG pipeIndex);
// Aborts the pipe's transfers and waits (bounded) until they came back.
NTSTATUS QXUSB_AbortPipe(QXMPAdapter* pAd, ULONG pipeIndex);

// ---- Port ----
NTSTATUS QXUSB_ResetPort(QXMPAdapter* pAd);
NTSTATUS QXUSB_CyclePort(QXMPAdapter* pAd);
// *portStatus: USBD_PORT_ENABLED, USBD_PORT_CONNECTED.
NTSTATUS QXUSB_GetPortStatus(QXMPAdapter* pAd, PULONG portStatus);
// Request 0x01 value 2 index 8 with the 4-byte argument 2: the device leaves the bus and
// enumerates again.
NTSTATUS USB_Disconnect(QXMPAdapter* pAd);
// E1A4 speed check: 0, STATUS_USB_SPEED_MISMATCH (the device was disconnected and its port
// cycled, at most three times in a row) or STATUS_UNSUCCESSFUL.
NTSTATUS USB_20Check(QXMPAdapter* pAd);

// ---- Bulk-out activity ----
// Once every ten seconds of the once-a-second work: decays the TransferState of access
// classes 1 to 3, rebuilds BulkOutHoldMask and sets the piggy-back switch. Returns 0.
NTSTATUS QXUSBDecayBulkOutCounters(QXMPAdapter* pAd);
// After a pipe reset: sends again the data bulk-out that request `slot` (0 or 1) of the
// class's context last carried, on a request of the context that is not in flight. Refused
// (STATUS_UNSUCCESSFUL) when both requests are in flight, or one is while a ring write or a
// saved ring tail is pending. The IRP's own result is left to its completion routine.
NTSTATUS QXUSBRestartBulkOutData(QXMPAdapter* pAd, HtTxContext* context, UCHAR queue, UCHAR slot);
