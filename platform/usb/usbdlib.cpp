/*
 * Searches raw USB descriptor bytes and builds select-configuration URBs from the interfaces
 * found. USBD_ParseDescriptors does the bounded walk, and USBD_ParseConfigurationDescriptorEx
 * repeats it to find an interface that fits its selectors. The caller puts the chosen interfaces
 * in a list, from which USBD_CreateConfigurationRequestEx sizes, allocates and fills one URB. It
 * also writes into each list entry a pointer to that interface's record inside the URB.
 */
#include "platform/usb/usbdlib.h"

#include <cstring>

#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kUsbdTag = QX_TAG("QUsb");

// A selector of -1 fits any value. The selector is a LONG so that -1 stays distinct from the byte
// 0xFF.
bool Matches(LONG selector, UCHAR value) { return selector == -1 || selector == value; }

}  // namespace

// Returns the first match at or after startPosition. The descriptor at startPosition itself
// counts, so a caller looking for the next one must first step past it.
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID descriptorBuffer, ULONG totalLength, PVOID startPosition,
                                             LONG descriptorType) {
    auto* base = static_cast<UCHAR*>(descriptorBuffer);
    auto* position = static_cast<UCHAR*>(startPosition);
    if (!base || !position || position < base) return nullptr;
    UCHAR* end = base + totalLength;
    while (position + sizeof(USB_COMMON_DESCRIPTOR) <= end) {
        auto* common = reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(position);
        // A bLength of 0 would keep the loop in place for ever, and one past the end would lead
        // outside the buffer. With 32 bytes in total, a descriptor at offset 25 may be 7 bytes
        // long but not 8.
        if (common->bLength < sizeof(USB_COMMON_DESCRIPTOR) || position + common->bLength > end) return nullptr;
        if (descriptorType == -1 || common->bDescriptorType == descriptorType) return common;
        position += common->bLength;
    }
    return nullptr;
}

PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                                              PVOID startPosition, LONG interfaceNumber,
                                                              LONG alternateSetting, LONG interfaceClass,
                                                              LONG interfaceSubClass, LONG interfaceProtocol) {
    if (!configurationDescriptor) return nullptr;
    ULONG total = configurationDescriptor->wTotalLength;
    auto* base = reinterpret_cast<UCHAR*>(configurationDescriptor);
    auto* position = static_cast<UCHAR*>(startPosition);
    // A null start position skips the loop and gives null.
    while (position) {
        auto* common = USBD_ParseDescriptors(base, total, position, USB_INTERFACE_DESCRIPTOR_TYPE);
        if (!common) return nullptr;
        // A shorter record lacks some of the fields compared below, so it is passed over.
        if (common->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            auto* interface = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(common);
            if (Matches(interfaceNumber, interface->bInterfaceNumber) &&
                Matches(alternateSetting, interface->bAlternateSetting) &&
                Matches(interfaceClass, interface->bInterfaceClass) &&
                Matches(interfaceSubClass, interface->bInterfaceSubClass) &&
                Matches(interfaceProtocol, interface->bInterfaceProtocol)) {
                return interface;
            }
        }
        position = reinterpret_cast<UCHAR*>(common) + common->bLength;
    }
    return nullptr;
}

// The list ends at the entry whose InterfaceDescriptor is null. The URB comes from nonpaged pool
// and belongs to the caller, who must free it.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR configurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaceList) {
    if (!configurationDescriptor || !interfaceList) return nullptr;
    ULONG interfaces = 0;
    ULONG size = sizeof(URB_SELECT_CONFIGURATION) - sizeof(USBD_INTERFACE_INFORMATION);
    for (auto* entry = interfaceList; entry->InterfaceDescriptor; ++entry) {
        ++interfaces;
        // Each interface takes 24 bytes plus 24 per endpoint. One interface with two endpoints
        // takes 72, which with the 40 bytes before the first record makes a URB of 112.
        size += GET_USBD_INTERFACE_SIZE(entry->InterfaceDescriptor->bNumEndpoints);
    }
    // An empty list still gets the full 88-byte structure.
    if (interfaces == 0) size = sizeof(URB_SELECT_CONFIGURATION);
    // The URB header holds its length in a USHORT; this check also keeps the cast below from
    // losing bits.
    if (size > 0xFFFF) return nullptr;

    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size, kUsbdTag));
    if (!urb) return nullptr;
    std::memset(static_cast<void*>(urb), 0, size);

    auto* cursor = reinterpret_cast<UCHAR*>(&urb->UrbSelectConfiguration.Interface);
    for (auto* entry = interfaceList; entry->InterfaceDescriptor; ++entry) {
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(cursor);
        const USB_INTERFACE_DESCRIPTOR* descriptor = entry->InterfaceDescriptor;
        info->Length = GET_USBD_INTERFACE_SIZE(descriptor->bNumEndpoints);
        info->InterfaceNumber = descriptor->bInterfaceNumber;
        info->AlternateSetting = descriptor->bAlternateSetting;
        info->NumberOfPipes = descriptor->bNumEndpoints;
        PUSBD_PIPE_INFORMATION pipes = info->Pipes;  // NumberOfPipes records follow the header
        for (ULONG pipe = 0; pipe < info->NumberOfPipes; ++pipe) {
            pipes[pipe].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
            pipes[pipe].PipeFlags = 0;
        }
        // Points into the URB, so it is valid only until the URB is freed.
        entry->Interface = info;
        // Steps by this record's own length, since records differ in size with their pipe counts.
        cursor += info->Length;
    }
    UsbBuildSelectConfigurationRequest(urb, static_cast<USHORT>(size), configurationDescriptor);
    return urb;
}
