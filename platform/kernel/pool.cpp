/*
 * Puts a BlockHeader in front of each malloc block and returns the address just after it, so a
 * free can step back to find the size and tag. Allocation and free update the per-tag and total
 * usage under one mutex, and injected failures are decided under that same mutex before memory is
 * requested.
 */
#include "platform/kernel/pool.h"

#include <cstdlib>
#include <cstring>

#include "platform/kernel/irql.h"
#include "platform/kernel/mutex.h"

namespace {

constexpr uint64_t kLiveMagic = 0x514C4956504F4F4CULL;  // block in use
constexpr uint64_t kFreedMagic = 0x514446524545444FULL;

// The alignment pads the header to a multiple of 16 bytes, so the address after it is as well
// aligned as the header itself.
struct alignas(16) BlockHeader {
    uint64_t magic;
    SIZE_T size;
    ULONG tag;
    uint32_t reserved;
};

struct PoolState {
    qx::platform::Mutex mutex;
    std::map<ULONG, qx::platform::PoolUsage> byTag;
    qx::platform::PoolUsage total;
    uint64_t calls = 0;
    int64_t failAfter = -1;
    ULONG failTag = 0;
};

// Allocated on first use and never destroyed, so blocks can still be freed while the process
// exits.
PoolState& P() {
    static PoolState* state = new PoolState;
    return *state;
}

}  // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T numberOfBytes, ULONG tag) {
    PoolState& p = P();
    {
        qx::platform::MutexLock guard(p.mutex);
        ++p.calls;
        // Returns before the countdown below, so a failure by tag does not use up a skip.
        if (p.failTag != 0 && p.failTag == tag) return nullptr;
        // With failAfter at 2, two calls count it down to 0 and the third fails and resets it to
        // -1, so one call fails per arming.
        if (p.failAfter == 0) {
            p.failAfter = -1;
            return nullptr;
        }
        if (p.failAfter > 0) --p.failAfter;
    }
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + numberOfBytes));
    if (!header) return nullptr;
    header->magic = kLiveMagic;
    header->size = numberOfBytes;
    header->tag = tag;
    qx::platform::MutexLock guard(p.mutex);
    auto& usage = p.byTag[tag];
    usage.bytes += numberOfBytes;
    usage.allocations += 1;
    p.total.bytes += numberOfBytes;
    p.total.allocations += 1;
    return header + 1;
}

void ExFreePoolWithTag(PVOID block, ULONG tag) {
    QX_PLATFORM_ASSERT(block != nullptr, "ExFreePool of a null pointer");
    auto* header = static_cast<BlockHeader*>(block) - 1;
    QX_PLATFORM_ASSERT(header->magic == kLiveMagic, "ExFreePool of a block that is not allocated");
    // Tag 0 matches any block, which is how ExFreePool works without knowing the tag.
    QX_PLATFORM_ASSERT(tag == 0 || tag == header->tag, "ExFreePoolWithTag with the wrong tag");
    PoolState& p = P();
    {
        qx::platform::MutexLock guard(p.mutex);
        auto& usage = p.byTag[header->tag];
        usage.bytes -= header->size;
        usage.allocations -= 1;
        // Erasing the empty entry keeps OutstandingPoolByTag to tags that still have live blocks.
        if (usage.allocations == 0) p.byTag.erase(header->tag);
        p.total.bytes -= header->size;
        p.total.allocations -= 1;
    }
    header->magic = kFreedMagic;
    std::free(header);
}

void ExFreePool(PVOID block) { ExFreePoolWithTag(block, 0); }

namespace qx::platform {

PoolUsage OutstandingPool() {
    qx::platform::MutexLock guard(P().mutex);
    return P().total;
}

std::map<std::string, PoolUsage> OutstandingPoolByTag() {
    qx::platform::MutexLock guard(P().mutex);
    std::map<std::string, PoolUsage> result;
    for (const auto& [tag, usage] : P().byTag) result[TagName(tag)] = usage;
    return result;
}

uint64_t PoolAllocationCalls() {
    qx::platform::MutexLock guard(P().mutex);
    return P().calls;
}

void FailPoolAllocationAfter(int64_t skip) {
    qx::platform::MutexLock guard(P().mutex);
    P().failAfter = skip;
}

void FailPoolAllocationsWithTag(ULONG tag) {
    qx::platform::MutexLock guard(P().mutex);
    P().failTag = tag;
}

std::string TagName(ULONG tag) {
    std::string name;
    for (int i = 0; i < 4; ++i) {
        // Takes the low byte first, undoing QX_TAG: 0x6B453343 gives "C3Ek".
        char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        name += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return name;
}

}  // namespace qx::platform
