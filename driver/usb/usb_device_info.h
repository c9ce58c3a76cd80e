// What the driver keeps of the USB device: descriptor copy, bulk pipes, packet sizes,
// product id and the lower device object every request goes to.
#pragma once

#include "driver/include/usb_transfer.h"
#include "platform/kernel/io.h"
#include "platform/kernel/nt_types.h"

// UsbVersionClass of a device attached as USB 3.
constexpr USHORT USB_VERSION_CLASS_3 = 3;

struct UsbDeviceInfo {
    PVOID DeviceDescriptor;                 // USB_DEVICE_DESCRIPTOR_SIZE bytes, kept until halt
    ULONG NumberOfPipes;
    PVOID BulkInPipes[MAX_BULKIN_PIPES];    // pipe handles, in pipe order
    PVOID BulkOutPipes[MAX_BULKOUT_PIPES];
    UCHAR BulkInPipeCount;
    UCHAR BulkOutPipeCount;
    USHORT BulkOutMaxPacketSize;
    USHORT BulkInMaxPacketSize;
    USHORT UsbVersionClass;                 // 1, 2 or 3
    USHORT UsbProductId;
    USHORT UsbVendorId;
    PDEVICE_OBJECT LowerDeviceObject;
};
