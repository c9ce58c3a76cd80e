// Tagged non-paged memory with per-tag accounting and injectable allocation failure.
// NDIS's tagged allocator draws from the same accounting.
#pragma once

#include <map>
#include <string>

#include "platform/kernel/nt_types.h"

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1 };

PVOID ExAllocatePoolWithTag(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
void ExFreePoolWithTag(PVOID p, ULONG tag);
void ExFreePool(PVOID p);

// A four-character tag as the platform stores it ("C3Ek" -> first character in the low byte).
constexpr ULONG QX_TAG(const char (&s)[5]) {
    return static_cast<ULONG>(static_cast<UCHAR>(s[0])) |
           static_cast<ULONG>(static_cast<UCHAR>(s[1])) << 8 |
           static_cast<ULONG>(static_cast<UCHAR>(s[2])) << 16 |
           static_cast<ULONG>(static_cast<UCHAR>(s[3])) << 24;
}

namespace qx::platform {

struct PoolUsage {
    uint64_t bytes = 0;
    uint64_t allocations = 0;
};

PoolUsage OutstandingPool();
std::map<std::string, PoolUsage> OutstandingPoolByTag();
// Allocations made so far (successful or injected failures), for counting a path's sites.
uint64_t PoolAllocationCalls();
// The allocation made after `skip` further successful calls fails (returns null); -1 disarms.
void FailPoolAllocationAfter(int64_t skip);
// Every allocation with this tag fails while armed; tag 0 disarms.
void FailPoolAllocationsWithTag(ULONG tag);
std::string TagName(ULONG tag);

}  // namespace qx::platform
