// Tagged memory on the kernel's tagged allocator, and NDIS's counted strings.
#include "platform/ndis/ndis.h"

namespace {
constexpr ULONG kStringTag = QX_TAG("NDst");
}

NDIS_STATUS NdisAllocateMemoryWithTag(PVOID* virtualAddress, UINT length, ULONG tag) {
    *virtualAddress = ExAllocatePoolWithTag(NonPagedPool, length, tag);
    return *virtualAddress ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
}

void NdisFreeMemory(PVOID virtualAddress, UINT, UINT) { ExFreePool(virtualAddress); }

// Widens a zero-terminated byte string into a newly allocated counted one, to be released with
// NdisFreeString.
void NdisInitializeString(PNDIS_STRING destination, const UCHAR* source) {
    size_t chars = 0;
    while (source[chars] != 0) ++chars;
    // Longer text is cut so that the byte counts below fit in a USHORT.
    if (chars > 0x7FFE) chars = 0x7FFE;
    size_t bytes = (chars + 1) * sizeof(WCHAR);
    auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(NonPagedPool, bytes, kStringTag));
    destination->Buffer = buffer;
    if (!buffer) {
        // Nothing is returned, so a null Buffer is how the caller learns that the allocation
        // failed.
        destination->Length = destination->MaximumLength = 0;
        return;
    }
    for (size_t i = 0; i < chars; ++i) buffer[i] = static_cast<WCHAR>(source[i]);
    buffer[chars] = 0;
    // For eth0, Length is 8 and MaximumLength is 10.
    destination->Length = static_cast<USHORT>(chars * sizeof(WCHAR));
    destination->MaximumLength = static_cast<USHORT>(bytes);
}

// The string is passed by value: the caller's own Buffer still holds the old address and must not
// be freed again.
void NdisFreeString(NDIS_STRING string) {
    if (string.Buffer) NdisFreeMemory(string.Buffer, string.MaximumLength, 0);
}
