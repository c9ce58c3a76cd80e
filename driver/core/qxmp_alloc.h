// Tagged allocation helpers over the NDIS allocator. A release tests the pointer first and
// clears it afterwards, so releasing twice releases nothing the second time.
#pragma once

#include "platform/ndis/ndis.h"

// Allocates size bytes with the tag into *p. A success status always comes with a block:
// an allocator that reports success without one is treated as out of resources.
inline NDIS_STATUS QXMPAllocMemory(PVOID* p, ULONG size, ULONG tag) {
    *p = nullptr;
    NDIS_STATUS status = NdisAllocateMemoryWithTag(p, size, tag);
    if (status != NDIS_STATUS_SUCCESS) {
        *p = nullptr;
        return status;
    }
    return *p != nullptr ? NDIS_STATUS_SUCCESS : NDIS_STATUS_RESOURCES;
}

template <typename T>
NDIS_STATUS QXMPAllocTyped(T** p, ULONG size, ULONG tag) {
    PVOID block = nullptr;
    NDIS_STATUS status = QXMPAllocMemory(&block, size, tag);
    *p = static_cast<T*>(block);
    return status;
}

// Releases *p (size bytes) when present and clears the pointer.
template <typename T>
void QXMPFreeMemory(T** p, ULONG size) {
    if (*p != nullptr) {
        NdisFreeMemory(const_cast<void*>(static_cast<const void*>(*p)), size, 0);
        *p = nullptr;
    }
}
