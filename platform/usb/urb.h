// USB request blocks (URBs) and the internal device-control requests that carry them to the
// lower USB device object. Layouts are those of a 64-bit system.
#pragma once

#include "platform/kernel/interlocked.h"
#include "platform/kernel/io.h"
#include "platform/kernel/nt_types.h"
#include "platform/usb/usb_descriptors.h"

static_assert(sizeof(PVOID) == 8, "the URB layouts are those of a 64-bit system");

// ---- Internal device-control codes of the USB stack ----
constexpr ULONG FILE_DEVICE_USB = 0x22;
constexpr ULONG IOCTL_INTERNAL_USB_SUBMIT_URB = CTL_CODE(FILE_DEVICE_USB, 0, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_INTERNAL_USB_RESET_PORT = CTL_CODE(FILE_DEVICE_USB, 1, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_INTERNAL_USB_GET_PORT_STATUS = CTL_CODE(FILE_DEVICE_USB, 4, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_INTERNAL_USB_CYCLE_PORT = CTL_CODE(FILE_DEVICE_USB, 7, METHOD_NEITHER, FILE_ANY_ACCESS);
static_assert(IOCTL_INTERNAL_USB_SUBMIT_URB == 0x220003);
static_assert(IOCTL_INTERNAL_USB_RESET_PORT == 0x220007);
static_assert(IOCTL_INTERNAL_USB_GET_PORT_STATUS == 0x220013);
static_assert(IOCTL_INTERNAL_USB_CYCLE_PORT == 0x22001F);

// Port status word of IOCTL_INTERNAL_USB_GET_PORT_STATUS (its first argument points at a ULONG).
constexpr ULONG USBD_PORT_ENABLED = 0x00000001;
constexpr ULONG USBD_PORT_CONNECTED = 0x00000002;

// ---- USBD status: the USB result of a URB, in its header ----
using USBD_STATUS = LONG;
inline bool USBD_SUCCESS(USBD_STATUS status) { return status >= 0; }
inline bool USBD_PENDING(USBD_STATUS status) { return (static_cast<ULONG>(status) >> 30) == 1; }
inline bool USBD_ERROR(USBD_STATUS status) { return status < 0; }

constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0x00000000;
constexpr USBD_STATUS USBD_STATUS_PENDING = 0x40000000;
constexpr USBD_STATUS USBD_STATUS_CRC = static_cast<USBD_STATUS>(0xC0000001);
constexpr USBD_STATUS USBD_STATUS_STALL_PID = static_cast<USBD_STATUS>(0xC0000004);
constexpr USBD_STATUS USBD_STATUS_DEV_NOT_RESPONDING = static_cast<USBD_STATUS>(0xC0000005);
constexpr USBD_STATUS USBD_STATUS_DATA_OVERRUN = static_cast<USBD_STATUS>(0xC0000008);
constexpr USBD_STATUS USBD_STATUS_XACT_ERROR = static_cast<USBD_STATUS>(0xC0000011);
constexpr USBD_STATUS USBD_STATUS_ENDPOINT_HALTED = static_cast<USBD_STATUS>(0xC0000030);
constexpr USBD_STATUS USBD_STATUS_NO_MEMORY = static_cast<USBD_STATUS>(0x80000100);
constexpr USBD_STATUS USBD_STATUS_INVALID_URB_FUNCTION = static_cast<USBD_STATUS>(0x80000200);
constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = static_cast<USBD_STATUS>(0x80000300);
constexpr USBD_STATUS USBD_STATUS_ERROR_BUSY = static_cast<USBD_STATUS>(0x80000400);
constexpr USBD_STATUS USBD_STATUS_INVALID_PIPE_HANDLE = static_cast<USBD_STATUS>(0x80000600);
constexpr USBD_STATUS USBD_STATUS_ERROR_SHORT_TRANSFER = static_cast<USBD_STATUS>(0x80000900);
constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = static_cast<USBD_STATUS>(0xC0007000);
constexpr USBD_STATUS USBD_STATUS_CANCELED = static_cast<USBD_STATUS>(0xC0010000);

// ---- URB functions ----
constexpr USHORT URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
constexpr USHORT URB_FUNCTION_SELECT_INTERFACE = 0x0001;
constexpr USHORT URB_FUNCTION_ABORT_PIPE = 0x0002;
constexpr USHORT URB_FUNCTION_CONTROL_TRANSFER = 0x0008;
constexpr USHORT URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
constexpr USHORT URB_FUNCTION_VENDOR_DEVICE = 0x0017;
constexpr USHORT URB_FUNCTION_CLASS_DEVICE = 0x001A;
constexpr USHORT URB_FUNCTION_RESET_PIPE = 0x001E;
constexpr USHORT URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL = 0x001E;
constexpr USHORT URB_FUNCTION_SYNC_RESET_PIPE = 0x0030;
constexpr USHORT URB_FUNCTION_SYNC_CLEAR_STALL = 0x0031;

// Transfer flags of a transfer URB.
constexpr ULONG USBD_TRANSFER_DIRECTION_OUT = 0x00000000;
constexpr ULONG USBD_TRANSFER_DIRECTION_IN = 0x00000001;
constexpr ULONG USBD_SHORT_TRANSFER_OK = 0x00000002;
constexpr ULONG USBD_START_ISO_TRANSFER_ASAP = 0x00000004;
constexpr ULONG USBD_DEFAULT_PIPE_TRANSFER = 0x00000008;

constexpr ULONG USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE = 4096;

using USBD_PIPE_HANDLE = PVOID;
using USBD_CONFIGURATION_HANDLE = PVOID;
using USBD_INTERFACE_HANDLE = PVOID;

enum USBD_PIPE_TYPE : int {
    UsbdPipeTypeControl = 0,
    UsbdPipeTypeIsochronous = 1,
    UsbdPipeTypeBulk = 2,
    UsbdPipeTypeInterrupt = 3,
};

// One pipe of an interface; the USB stack fills it in when the configuration is selected.
struct USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;  // set by the caller
    ULONG PipeFlags;
};
using PUSBD_PIPE_INFORMATION = USBD_PIPE_INFORMATION*;
static_assert(sizeof(USBD_PIPE_INFORMATION) == 24);

// One interface of a select-configuration request, followed by NumberOfPipes pipes.
struct USBD_INTERFACE_INFORMATION {
    USHORT Length;  // bytes of this record with all its pipes
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    ULONG NumberOfPipes;
    USBD_PIPE_INFORMATION Pipes[1];
};
using PUSBD_INTERFACE_INFORMATION = USBD_INTERFACE_INFORMATION*;
static_assert(sizeof(USBD_INTERFACE_INFORMATION) == 48);

constexpr USHORT GET_USBD_INTERFACE_SIZE(ULONG numEndpoints) {
    return static_cast<USHORT>(sizeof(USBD_INTERFACE_INFORMATION) +
                               sizeof(USBD_PIPE_INFORMATION) * numEndpoints - sizeof(USBD_PIPE_INFORMATION));
}

// ---- URB layouts ----
struct URB;
using PURB = URB*;

struct URB_HEADER {
    USHORT Length;    // bytes of the whole request structure
    USHORT Function;  // URB_FUNCTION_...
    USBD_STATUS Status;
    PVOID UsbdDeviceHandle;
    ULONG UsbdFlags;
};
static_assert(sizeof(URB_HEADER) == 24);

// Scratch space of the host controller.
struct URB_HCD_AREA {
    PVOID Reserved8[8];
};

struct URB_SELECT_CONFIGURATION {
    URB_HEADER Hdr;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;  // null: unconfigure
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;  // first of the interfaces, back to back
};
static_assert(sizeof(URB_SELECT_CONFIGURATION) == 88);

struct URB_PIPE_REQUEST {
    URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};
static_assert(sizeof(URB_PIPE_REQUEST) == 40);

struct URB_CONTROL_TRANSFER {
    URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PVOID TransferBufferMDL;
    PURB UrbLink;
    URB_HCD_AREA hca;
    UCHAR SetupPacket[8];
};
static_assert(sizeof(URB_CONTROL_TRANSFER) == 136);

struct URB_CONTROL_DESCRIPTOR_REQUEST {
    URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;  // in: buffer size; out: bytes received
    PVOID TransferBuffer;
    PVOID TransferBufferMDL;
    PURB UrbLink;
    URB_HCD_AREA hca;
    USHORT Reserved1;
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
    USHORT Reserved2;
};
static_assert(sizeof(URB_CONTROL_DESCRIPTOR_REQUEST) == 136);

struct URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
    URB_HEADER Hdr;
    PVOID Reserved;
    ULONG TransferFlags;
    ULONG TransferBufferLength;  // in: buffer size; out: bytes transferred
    PVOID TransferBuffer;
    PVOID TransferBufferMDL;
    PURB UrbLink;
    URB_HCD_AREA hca;
    UCHAR RequestTypeReservedBits;  // or-ed into bmRequestType
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Reserved1;
};
static_assert(sizeof(URB_CONTROL_VENDOR_OR_CLASS_REQUEST) == 136);

struct URB_BULK_OR_INTERRUPT_TRANSFER {
    URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;  // in: buffer size; out: bytes transferred
    PVOID TransferBuffer;
    PVOID TransferBufferMDL;
    PURB UrbLink;
    URB_HCD_AREA hca;
};
static_assert(sizeof(URB_BULK_OR_INTERRUPT_TRANSFER) == 128);

// TransferBufferLength is written by the transfer's completion while the driver may read or
// clear it: both go through the shared-word orders.
inline ULONG UrbTransferLength(const URB_BULK_OR_INTERRUPT_TRANSFER* transfer) {
    return qx::platform::InterlockedWord(transfer->TransferBufferLength).load(qx::platform::kSharedReadOrder);
}
inline void UrbClearTransferLength(URB_BULK_OR_INTERRUPT_TRANSFER* transfer) {
    qx::platform::InterlockedWord(transfer->TransferBufferLength).store(0, qx::platform::kSharedWriteOrder);
}

struct URB {
    union {
        URB_HEADER UrbHeader;
        URB_SELECT_CONFIGURATION UrbSelectConfiguration;
        URB_PIPE_REQUEST UrbPipeRequest;
        URB_CONTROL_TRANSFER UrbControlTransfer;
        URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
        URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
        URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
    };
};
