// Device descriptor, configuration selection and the bulk pipe tables.
#include "driver/usb/usb_config.h"

#include "driver/core/qxmp_alloc.h"
#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/vendor_request.h"

namespace {

// Brings the device from its descriptors to filled bulk pipe tables. QXUSB_InitDevice reads the
// device descriptor, then QXUSB_ConfigureDevice chains the rest: the configuration descriptor
// yields the interface list, the list yields the select request, and the answer to that request
// yields the pipes. These three buffers live only during configuration, while the device
// descriptor stays with the adapter until it is freed separately. Buffer sizes are recomputed from
// the configuration descriptor when memory is released, so its length and interface count must not
// change in between.
constexpr ULONG CONFIG_DESCRIPTOR_HEAD_SIZE = sizeof(USB_CONFIGURATION_DESCRIPTOR);
// The head, then the whole descriptor; a third read only if the device changed its mind.
constexpr ULONG CONFIG_DESCRIPTOR_READS = 3;

// Only the major version counts: 0x0210 becomes 0x0200 and gives 2. An unknown major is returned
// as masked, so 0x0400 gives 0x0400 and not 4.
USHORT UsbVersionClassOf(USHORT bcdUsb) {
    const USHORT major = bcdUsb & 0x0F00;
    switch (major) {
        case 0x0100: return 1;
        case 0x0200: return 2;
        case 0x0300: return 3;
        default:
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "unknown USB major version 0x%04x", major);
            return major;
    }
}

// One entry more than there are interfaces, for the terminator: one interface needs two entries.
// Allocation and release both use this function and so agree on the size.
ULONG InterfaceListBytes(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor) {
    return (static_cast<ULONG>(configurationDescriptor->bNumInterfaces) + 1) * sizeof(USBD_INTERFACE_LIST_ENTRY);
}

// A head or whole configuration descriptor that can be walked safely within its buffer.
bool ConfigDescriptorSound(PUSB_CONFIGURATION_DESCRIPTOR descriptor, ULONG transferred, ULONG bufferSize) {
    // The total must equal the buffer size because QXUSB_FreeConfigDescriptor releases
    // wTotalLength bytes, and the device must have sent that many because the parser walks them
    // all. Reading the fields of a short answer is harmless: the buffer holds at least the head
    // and was zeroed.
    return transferred >= CONFIG_DESCRIPTOR_HEAD_SIZE && descriptor->bLength >= CONFIG_DESCRIPTOR_HEAD_SIZE &&
           descriptor->bDescriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE &&
           descriptor->wTotalLength >= CONFIG_DESCRIPTOR_HEAD_SIZE && descriptor->wTotalLength == bufferSize &&
           transferred >= descriptor->wTotalLength;
}

// Rotates an E1xx bulk-out table: the first endpoint moves to position n - 2, positions 1 to
// n - 2 move down by one, the last stays last (n >= 2).
void RotateBulkOutTable(PVOID* pipes, USHORT* sizes, ULONG count) {
    // Six endpoints A B C D E F become B C D E A F; two stay as they are.
    PVOID firstPipe = pipes[0];
    USHORT firstSize = sizes[0];
    // Written as i + 2 < count because count - 2 is unsigned and would wrap below 2. The stores
    // after the loop still need count >= 2, which the caller checks.
    for (ULONG i = 0; i + 2 < count; ++i) {
        pipes[i] = pipes[i + 1];
        sizes[i] = sizes[i + 1];
    }
    pipes[count - 2] = firstPipe;
    sizes[count - 2] = firstSize;
}

void ClearPipeTables(UsbDeviceInfo* info) {
    // With the counts at 0, a device that is refused later leaves no handles of an earlier
    // configuration behind.
    for (auto& pipe : info->BulkInPipes) pipe = nullptr;
    for (auto& pipe : info->BulkOutPipes) pipe = nullptr;
    info->BulkInPipeCount = 0;
    info->BulkOutPipeCount = 0;
}

}  // namespace

BOOLEAN QXUSB_InitDevice(QXMPAdapter* pAd) {
    NTSTATUS status = QXUSB_GetDeviceDescriptor(pAd);
    if (!NT_SUCCESS(status)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "device descriptor: 0x%08x", status);
        return FALSE;
    }
    // A failure here leaves the device descriptor allocated; QXUSB_FreeDescriptors releases it.
    status = QXUSB_ConfigureDevice(pAd);
    if (!NT_SUCCESS(status)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "configuration: 0x%08x", status);
        return FALSE;
    }
    return TRUE;
}

NTSTATUS QXUSB_GetDeviceDescriptor(QXMPAdapter* pAd) {
    UsbDeviceInfo* info = &pAd->Usb.Device;
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_HALT_IN_PROGRESS)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "device descriptor: device gone or halting");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A buffer from an earlier call is used again, so reading the descriptor twice does not leak.
    if (info->DeviceDescriptor == nullptr &&
        QXMPAllocMemory(&info->DeviceDescriptor, USB_DEVICE_DESCRIPTOR_SIZE, QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "no memory for the device descriptor");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* descriptor = static_cast<PUSB_DEVICE_DESCRIPTOR>(info->DeviceDescriptor);
    NdisZeroMemory(descriptor, USB_DEVICE_DESCRIPTOR_SIZE);

    URB urb{};
    UsbBuildGetDescriptorRequest(&urb, sizeof(URB_CONTROL_DESCRIPTOR_REQUEST), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0,
                                 descriptor, nullptr, USB_DEVICE_DESCRIPTOR_SIZE, nullptr);
    NTSTATUS status = QXUSB_SubmitUrbSync(pAd, &urb);
    // After the request, TransferBufferLength holds the number of bytes received, not the number
    // asked for.
    if (NT_SUCCESS(status) && (urb.UrbControlDescriptorRequest.TransferBufferLength < USB_DEVICE_DESCRIPTOR_SIZE ||
                               descriptor->bDescriptorType != USB_DEVICE_DESCRIPTOR_TYPE)) {
        // A short or foreign answer would leave the ids undefined.
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "malformed device descriptor (%u bytes, type %u)",
                 urb.UrbControlDescriptorRequest.TransferBufferLength, descriptor->bDescriptorType);
        status = STATUS_UNSUCCESSFUL;
    }
    if (!NT_SUCCESS(status)) {
        QXUSB_FreeDeviceDescriptor(pAd);
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "get device descriptor: 0x%08x", status);
        return status;
    }

    // The ids are stored only from a descriptor that passed the checks; a failed call leaves the
    // previous ones.
    info->UsbProductId = descriptor->idProduct;
    info->UsbVendorId = descriptor->idVendor;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "device %04x:%04x bcdUSB 0x%04x", descriptor->idVendor,
             descriptor->idProduct, descriptor->bcdUSB);
    info->UsbVersionClass = UsbVersionClassOf(descriptor->bcdUSB);
    return status;
}

NTSTATUS QXUSB_ConfigureDevice(QXMPAdapter* pAd) {
    // This value is what a device with an unexpected number of interfaces returns, as that branch
    // sets no status.
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    PUSBD_INTERFACE_LIST_ENTRY interfaceList = nullptr;
    PURB selectUrb = nullptr;

    PUSB_CONFIGURATION_DESCRIPTOR config = QXUSB_GetConfigDescriptor(pAd);
    if (config == nullptr) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "no configuration descriptor");
        return STATUS_UNSUCCESSFUL;
    }
    if (config->bNumInterfaces != 1) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "%u interfaces; one expected", config->bNumInterfaces);
    } else {
        interfaceList = QXUSB_BuildInterfaceList(pAd, config);
        if (interfaceList == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            status = QXUSB_SelectConfiguration(pAd, config, interfaceList, &selectUrb);
            // The Interface pointer leads into the select request, so the pipes must be read
            // before that request is freed below. The handles are copied and outlast it.
            if (NT_SUCCESS(status)) status = QXUSB_SetupBulkPipes(pAd, interfaceList[0].Interface);
        }
    }

    QXUSB_FreeSelectConfigUrb(selectUrb);
    // The list goes before the descriptor: its size is computed from bNumInterfaces, and its entry
    // points into the descriptor.
    if (interfaceList != nullptr) QXUSB_FreeInterfaceList(interfaceList, config);
    QXUSB_FreeConfigDescriptor(config);
    return status;
}

PUSB_CONFIGURATION_DESCRIPTOR QXUSB_GetConfigDescriptor(QXMPAdapter* pAd) {
    // The full length is known only from the head, so the first read asks for the head alone. With
    // a total of 32 bytes, the first read gets 9, the second asks for 32 and its buffer is
    // returned. If the second answer claims 40, a third read follows; if that one claims still
    // more, the function gives up.
    ULONG size = CONFIG_DESCRIPTOR_HEAD_SIZE;
    for (ULONG read = 0; read < CONFIG_DESCRIPTOR_READS; ++read) {
        PUSB_CONFIGURATION_DESCRIPTOR descriptor = nullptr;
        if (QXMPAllocTyped(&descriptor, size, QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS) {
            QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "no memory for %u bytes of configuration descriptor", size);
            return nullptr;
        }
        NdisZeroMemory(descriptor, size);
        URB urb{};
        UsbBuildGetDescriptorRequest(&urb, sizeof(URB_CONTROL_DESCRIPTOR_REQUEST), USB_CONFIGURATION_DESCRIPTOR_TYPE,
                                     0, 0, descriptor, nullptr, size, nullptr);
        NTSTATUS status = QXUSB_SubmitUrbSync(pAd, &urb);
        if (!NT_SUCCESS(status)) {
            NdisFreeMemory(descriptor, size, 0);
            QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "get configuration descriptor: 0x%08x", status);
            return nullptr;
        }
        const ULONG transferred = urb.UrbControlDescriptorRequest.TransferBufferLength;
        // The received length is tested first, because wTotalLength means nothing until the whole
        // head has arrived. A total that shrank between reads does not come through here; the
        // check below refuses it.
        if (transferred >= CONFIG_DESCRIPTOR_HEAD_SIZE && size < descriptor->wTotalLength) {
            QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "configuration descriptor: %u of %u bytes, reading again", size,
                     descriptor->wTotalLength);
            // Copied out because the descriptor is freed before the new size is set.
            ULONG total = descriptor->wTotalLength;
            NdisFreeMemory(descriptor, size, 0);
            size = total;
            continue;
        }
        if (!ConfigDescriptorSound(descriptor, transferred, size)) {
            // Walking it would read past what the device sent (or past the buffer).
            QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB,
                     "malformed configuration descriptor: %u bytes, length %u, type %u, total %u", transferred,
                     descriptor->bLength, descriptor->bDescriptorType, descriptor->wTotalLength);
            NdisFreeMemory(descriptor, size, 0);
            return nullptr;
        }
        // The caller owns the buffer and returns it through QXUSB_FreeConfigDescriptor.
        return descriptor;
    }
    QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "configuration descriptor keeps changing its length");
    return nullptr;
}

void QXUSB_FreeConfigDescriptor(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor) {
    // A descriptor handed out is exactly wTotalLength bytes.
    if (configurationDescriptor != nullptr) NdisFreeMemory(configurationDescriptor, configurationDescriptor->wTotalLength, 0);
}

PUSBD_INTERFACE_LIST_ENTRY QXUSB_BuildInterfaceList(QXMPAdapter* /*pAd*/,
                                                    PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor) {
    PUSBD_INTERFACE_LIST_ENTRY list = nullptr;
    const ULONG bytes = InterfaceListBytes(configurationDescriptor);
    if (QXMPAllocTyped(&list, bytes, QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "no memory for the interface list");
        return nullptr;
    }
    NdisZeroMemory(list, bytes);
    // Each -1 leaves a criterion open, so the first interface descriptor matches. The result
    // points into the configuration descriptor, which must therefore outlive the list.
    PUSB_INTERFACE_DESCRIPTOR interface =
        USBD_ParseConfigurationDescriptorEx(configurationDescriptor, configurationDescriptor, -1, -1, -1, -1, -1);
    if (interface == nullptr) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "no interface descriptor in the configuration");
        NdisFreeMemory(list, bytes, 0);
        return nullptr;
    }
    list[0].InterfaceDescriptor = interface;
    // Filled in by USBD_CreateConfigurationRequestEx with the address of the interface information
    // inside the request it builds.
    list[0].Interface = nullptr;
    list[1].InterfaceDescriptor = nullptr;  // end of the list
    return list;
}

// Needs the descriptor the list was built from, still allocated and with the same bNumInterfaces,
// to arrive at the allocated size.
void QXUSB_FreeInterfaceList(PUSBD_INTERFACE_LIST_ENTRY interfaceList,
                             PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor) {
    if (interfaceList != nullptr) NdisFreeMemory(interfaceList, InterfaceListBytes(configurationDescriptor), 0);
}

// On success the caller owns the request and releases it with QXUSB_FreeSelectConfigUrb. On
// failure it is already freed and *selectUrb is null, so the caller can clean up the same way in
// both cases.
NTSTATUS QXUSB_SelectConfiguration(QXMPAdapter* pAd, PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                   PUSBD_INTERFACE_LIST_ENTRY interfaceList, PURB* selectUrb) {
    *selectUrb = nullptr;
    PURB urb = USBD_CreateConfigurationRequestEx(configurationDescriptor, interfaceList);
    if (urb == nullptr) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "no select-configuration request");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = QXUSB_SubmitUrbSync(pAd, urb);
    if (!NT_SUCCESS(status)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "select configuration: 0x%08x", status);
        ExFreePool(urb);
        return status;
    }
    *selectUrb = urb;
    return status;
}

// Accepts null, which QXUSB_ConfigureDevice passes when no configuration was selected.
void QXUSB_FreeSelectConfigUrb(PURB selectUrb) {
    if (selectUrb != nullptr) ExFreePool(selectUrb);
}

// Collects the bulk endpoints into local tables, checks their number against the limits of the
// tables and the chip, and only then publishes them in the device info. A refused interface leaves
// both pipe counts at 0.
NTSTATUS QXUSB_SetupBulkPipes(QXMPAdapter* pAd, PUSBD_INTERFACE_INFORMATION interface) {
    UsbDeviceInfo* info = &pAd->Usb.Device;
    ClearPipeTables(info);
    // Counts every pipe of the interface, also those that are not bulk, so it can exceed the sum
    // of the two bulk counts.
    info->NumberOfPipes = interface->NumberOfPipes;

    // The tables are filled only once the whole interface is known to fit them.
    PVOID inPipes[MAX_BULKIN_PIPES] = {};
    PVOID outPipes[MAX_BULKOUT_PIPES] = {};
    USHORT outSizes[MAX_BULKOUT_PIPES] = {};
    ULONG inCount = 0;
    ULONG outCount = 0;
    USHORT inMaxPacket = 0;
    USHORT outMaxPacket = 0;
    bool fits = true;
    for (ULONG i = 0; i < interface->NumberOfPipes; ++i) {
        const USBD_PIPE_INFORMATION& pipe = interface->Pipes[i];
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "pipe %u: endpoint 0x%02x type %d packet %u", i,
                 pipe.EndpointAddress, pipe.PipeType, pipe.MaximumPacketSize);
        if (pipe.PipeType != UsbdPipeTypeBulk) continue;
        if (pipe.MaximumPacketSize == 0 || pipe.PipeHandle == nullptr) {
            QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "bulk endpoint 0x%02x is unusable (packet size %u)",
                     pipe.EndpointAddress, pipe.MaximumPacketSize);
            // The loop goes on after an unusable endpoint so that the trace shows them all, but
            // the device is refused in the end.
            fits = false;
        } else if (USB_ENDPOINT_DIRECTION_IN(pipe.EndpointAddress)) {
            // The count runs on past the end of the table while nothing is stored there, so the
            // check after the loop sees the real number and can report it.
            if (inCount < MAX_BULKIN_PIPES) inPipes[inCount] = pipe.PipeHandle;
            ++inCount;
            // The last bulk-in endpoint decides the packet size kept for this direction; bulk-out
            // works the same way.
            inMaxPacket = pipe.MaximumPacketSize;
        } else {
            if (outCount < MAX_BULKOUT_PIPES) {
                outPipes[outCount] = pipe.PipeHandle;
                outSizes[outCount] = pipe.MaximumPacketSize;
            }
            ++outCount;
            outMaxPacket = pipe.MaximumPacketSize;
        }
    }

    const bool e1xx = IS_E1XX_CHIP(pAd);
    // E1xx chips need two bulk-out pipes because the rotation writes to position count - 2.
    const ULONG minOut = e1xx ? 2 : 1;
    if (inCount == 0 || inCount > MAX_BULKIN_PIPES) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "%u bulk-in pipes; 1 to %u supported", inCount, MAX_BULKIN_PIPES);
        fits = false;
    }
    if (outCount < minOut || outCount > MAX_BULKOUT_PIPES) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "%u bulk-out pipes; %u to %u supported on this chip", outCount, minOut,
                 MAX_BULKOUT_PIPES);
        fits = false;
    }
    if (!fits) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "device refused: its pipes do not fit the driver");
        return STATUS_USB_PIPES_UNSUPPORTED;
    }

    // Handles and sizes rotate together, so the trace below pairs each pipe with its own packet
    // size.
    if (e1xx) RotateBulkOutTable(outPipes, outSizes, outCount);
    // Only the entries found are copied; those beyond the counts stay null from ClearPipeTables.
    for (ULONG i = 0; i < inCount; ++i) info->BulkInPipes[i] = inPipes[i];
    for (ULONG i = 0; i < outCount; ++i) info->BulkOutPipes[i] = outPipes[i];
    info->BulkInPipeCount = static_cast<UCHAR>(inCount);
    info->BulkOutPipeCount = static_cast<UCHAR>(outCount);
    info->BulkInMaxPacketSize = inMaxPacket;
    info->BulkOutMaxPacketSize = outMaxPacket;
    for (ULONG i = 0; i < outCount; ++i) {
        // Position count - 2 is where the rotation put the interface's first endpoint.
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "bulk-out pipe %u: packet %u%s", i, outSizes[i],
                 e1xx && i == outCount - 2 ? " (first endpoint)" : "");
    }
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "%u bulk-in, %u bulk-out pipes; packets in %u out %u", inCount,
             outCount, inMaxPacket, outMaxPacket);
    return STATUS_SUCCESS;
}

void QXUSB_FreeDeviceDescriptor(QXMPAdapter* pAd) {
    QXMPFreeMemory(&pAd->Usb.Device.DeviceDescriptor, USB_DEVICE_DESCRIPTOR_SIZE);
}

// The device descriptor is the only one left to free, since QXUSB_ConfigureDevice releases the
// configuration descriptor itself.
void QXUSB_FreeDescriptors(QXMPAdapter* pAd) { QXUSB_FreeDeviceDescriptor(pAd); }
