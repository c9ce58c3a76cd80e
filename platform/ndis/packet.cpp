// Packet and buffer pools, descriptors, buffer chains and the packet and buffer queries.
// Pool records and descriptors come from the tagged allocator, so a leak shows in the pool
// accounting; a pool never hands out more descriptors than it was created with.
#include <atomic>
#include <cstddef>
#include <new>

#include "platform/ndis/ndis_internal.h"

using namespace qx::platform::ndis;

namespace {

// Packets and buffer descriptors are carved out of fixed-capacity pools, linked into chains and
// measured here. Both kinds of pool use one record type, told apart by its magic; allocating a
// descriptor reserves a place in the pool's atomic count before any memory is requested, and
// freeing it gives the place back last. A packet holds its buffers as a singly linked list with
// head and tail pointers, which the chain calls edit and the queries walk. Every descriptor has to
// be freed before its pool, because a pool with a non-zero count is not released.
constexpr ULONG kPacketPoolTag = QX_TAG("NDpp");
constexpr ULONG kPacketTag = QX_TAG("NDpk");
constexpr ULONG kBufferPoolTag = QX_TAG("NDbp");
constexpr ULONG kBufferTag = QX_TAG("NDbf");
constexpr uintptr_t kPageSize = 4096;

// One record serves both pool kinds, and its address is the handle given to the driver.
// Descriptors point back to it, so it has to outlive each of them.
struct DescriptorPool {
    uint32_t magic;
    UINT capacity;
    UINT reservedLength;  // packet pools: bytes of protocol-reserved area per packet
    // Descriptors currently out; stays between 0 and capacity because TakeSlot checks the limit in
    // the same atomic step that raises it.
    std::atomic<UINT> used{0};
};

// Live pools of each kind, reported to the host by the functions at the end. They change only
// after a successful creation or release.
std::atomic<int> gPacketPools{0};
std::atomic<int> gBufferPools{0};

// The magic check also catches a handle of the wrong kind, such as a buffer pool passed to a
// packet call. If AssertFailed returns, the caller gets null and has to give up without touching
// the pool.
DescriptorPool* ValidPool(NDIS_HANDLE handle, uint32_t magic, const char* caller) {
    auto* pool = static_cast<DescriptorPool*>(handle);
    if (!pool || pool->magic != magic) {
        std::string message = std::string(caller) + " with an invalid pool handle";
        qx::platform::AssertFailed(message.c_str(), __FILE__, __LINE__);
        return nullptr;
    }
    return pool;
}

// Takes one descriptor's place in the pool; false when the pool is exhausted.
bool TakeSlot(DescriptorPool* pool) {
    UINT used = pool->used.load();
    // A failed exchange reloads `used`, so the capacity test runs again on the fresh value. With
    // capacity 2 and one descriptor out, two threads may both read 1; one stores 2, the other then
    // sees 2 and returns false.
    do {
        if (used >= pool->capacity) return false;
    } while (!pool->used.compare_exchange_weak(used, used + 1));
    return true;
}

// Leaves the handle null unless the status is success. The live-pool counters are left to the
// callers, which know the kind of pool.
void AllocatePool(PNDIS_STATUS status, PNDIS_HANDLE poolHandle, uint32_t magic, ULONG tag, UINT descriptors,
                  UINT reservedLength) {
    *poolHandle = nullptr;
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(DescriptorPool), tag);
    if (!memory) {
        *status = NDIS_STATUS_RESOURCES;
        return;
    }
    // Placement new constructs the atomic counter at 0; the other fields have no initialisers and
    // are set just below.
    auto* pool = new (memory) DescriptorPool;
    pool->magic = magic;
    pool->capacity = descriptors;
    pool->reservedLength = reservedLength;
    *poolHandle = pool;
    *status = NDIS_STATUS_SUCCESS;
}

// Releases the pool only when its handle is valid and no descriptor is out. It returns no result,
// so the callers work out beforehand whether the release will happen.
void FreePool(NDIS_HANDLE poolHandle, uint32_t magic, ULONG tag, const char* caller) {
    DescriptorPool* pool = ValidPool(poolHandle, magic, caller);
    if (!pool) return;
    if (pool->used.load() != 0) {
        // Descriptors still out: keep the pool record (it shows as a leak) so that their
        // later release stays valid.
        std::string message = std::string(caller) + " with descriptors still allocated";
        qx::platform::AssertFailed(message.c_str(), __FILE__, __LINE__);
        return;
    }
    // Marks the record as released before its memory goes back, so it no longer carries a live
    // pool's magic.
    pool->magic = detail::MAGIC_DEAD;
    pool->~DescriptorPool();
    ExFreePoolWithTag(pool, tag);
}

// Counts the pages touched by adding the offset within the first page to the length and rounding
// up. A buffer at page offset 4080 with length 16 gives 8191 / 4096 = 1 page; with length 32 it
// gives 8207 / 4096 = 2.
UINT PagesSpanned(const NDIS_BUFFER* b) {
    if (b->Length == 0) return 0;
    auto start = reinterpret_cast<uintptr_t>(b->VirtualAddress);
    return static_cast<UINT>(((start & (kPageSize - 1)) + b->Length + kPageSize - 1) / kPageSize);
}

// Needs a non-null buffer and a chain that ends in null. It lets the chaining calls accept a whole
// chain as well as a single buffer.
PNDIS_BUFFER LastOfChain(PNDIS_BUFFER buffer) {
    while (buffer->Next) buffer = buffer->Next;
    return buffer;
}

}  // namespace

// ---------------------------------------------------------------- packets

void NdisAllocatePacketPool(PNDIS_STATUS status, PNDIS_HANDLE poolHandle, UINT numberOfDescriptors,
                            UINT protocolReservedLength) {
    AllocatePool(status, poolHandle, detail::MAGIC_PACKET_POOL, kPacketPoolTag, numberOfDescriptors,
                 protocolReservedLength);
    if (*status == NDIS_STATUS_SUCCESS) ++gPacketPools;
}

void NdisFreePacketPool(NDIS_HANDLE poolHandle) {
    auto* pool = static_cast<DescriptorPool*>(poolHandle);
    // Decided before FreePool runs, since the record can't be read once it has been released. The
    // test mirrors FreePool's own conditions, so the counter drops only for a pool that really
    // goes.
    bool freed = pool && pool->magic == detail::MAGIC_PACKET_POOL && pool->used.load() == 0;
    FreePool(poolHandle, detail::MAGIC_PACKET_POOL, kPacketPoolTag, "NdisFreePacketPool");
    if (freed) --gPacketPools;
}

void NdisAllocatePacket(PNDIS_STATUS status, PNDIS_PACKET* packet, NDIS_HANDLE poolHandle) {
    *packet = nullptr;
    *status = NDIS_STATUS_RESOURCES;
    // Failure is already stored in the outputs, so each early return reports NDIS_STATUS_RESOURCES
    // and a null packet, whether the handle is bad, the pool is full or memory runs out.
    DescriptorPool* pool = ValidPool(poolHandle, detail::MAGIC_PACKET_POOL, "NdisAllocatePacket");
    if (!pool || !TakeSlot(pool)) return;
    // The reserved area is at least as large as the declared array, even when the pool asked for
    // less; a larger request extends the allocation.
    size_t reserved = pool->reservedLength < sizeof(NDIS_PACKET::ProtocolReserved) ? sizeof(NDIS_PACKET::ProtocolReserved)
                                                                                   : pool->reservedLength;
    size_t bytes = offsetof(NDIS_PACKET, ProtocolReserved) + reserved;
    if (bytes < sizeof(NDIS_PACKET)) bytes = sizeof(NDIS_PACKET);
    auto* p = static_cast<PNDIS_PACKET>(ExAllocatePoolWithTag(NonPagedPool, bytes, kPacketTag));
    if (!p) {
        // Gives back the place TakeSlot reserved; otherwise the pool would lose capacity for good
        // and could never be freed.
        --pool->used;
        return;
    }
    // Zeroing gives the packet an empty chain and invalid cached counts.
    std::memset(p, 0, bytes);
    p->Private.Pool = pool;
    p->Private.NdisPacketOobOffset = static_cast<USHORT>(offsetof(NDIS_PACKET, OutOfBand));
    p->OutOfBand.Status = NDIS_STATUS_SUCCESS;
    *packet = p;
    *status = NDIS_STATUS_SUCCESS;
}

// Frees the packet descriptor alone; buffers still chained to it are neither freed nor unlinked,
// so the caller must have taken them off or kept pointers to them.
void NdisFreePacket(PNDIS_PACKET packet) {
    DescriptorPool* pool = ValidPool(packet->Private.Pool, detail::MAGIC_PACKET_POOL, "NdisFreePacket");
    if (!pool) return;
    packet->Private.Pool = nullptr;
    ExFreePoolWithTag(packet, kPacketTag);
    // Lowered only after the memory is returned, so a count of zero means no descriptor still
    // awaits release. The pool pointer was saved earlier because the packet is gone by now.
    --pool->used;
}

// Empties the chain without freeing its buffers, and keeps the packet's pool so that it can still
// be freed.
void NdisReinitializePacket(PNDIS_PACKET packet) {
    packet->Private.Head = packet->Private.Tail = nullptr;
    packet->Private.ValidCounts = FALSE;
}

UINT NdisPacketPoolUsage(NDIS_HANDLE poolHandle) {
    DescriptorPool* pool = ValidPool(poolHandle, detail::MAGIC_PACKET_POOL, "NdisPacketPoolUsage");
    return pool ? pool->used.load() : 0;
}

// ---------------------------------------------------------------- buffers

void NdisAllocateBufferPool(PNDIS_STATUS status, PNDIS_HANDLE poolHandle, UINT numberOfDescriptors) {
    AllocatePool(status, poolHandle, detail::MAGIC_BUFFER_POOL, kBufferPoolTag, numberOfDescriptors, 0);
    if (*status == NDIS_STATUS_SUCCESS) ++gBufferPools;
}

void NdisFreeBufferPool(NDIS_HANDLE poolHandle) {
    auto* pool = static_cast<DescriptorPool*>(poolHandle);
    bool freed = pool && pool->magic == detail::MAGIC_BUFFER_POOL && pool->used.load() == 0;
    FreePool(poolHandle, detail::MAGIC_BUFFER_POOL, kBufferPoolTag, "NdisFreeBufferPool");
    if (freed) --gBufferPools;
}

// The descriptor only records the caller's address and length. The data is not copied, so that
// memory has to stay valid while the descriptor is used.
void NdisAllocateBuffer(PNDIS_STATUS status, PNDIS_BUFFER* buffer, NDIS_HANDLE poolHandle, PVOID virtualAddress,
                        UINT length) {
    *buffer = nullptr;
    *status = NDIS_STATUS_RESOURCES;
    DescriptorPool* pool = ValidPool(poolHandle, detail::MAGIC_BUFFER_POOL, "NdisAllocateBuffer");
    if (!pool || !TakeSlot(pool)) return;
    auto* b = static_cast<PNDIS_BUFFER>(ExAllocatePoolWithTag(NonPagedPool, sizeof(NDIS_BUFFER), kBufferTag));
    if (!b) {
        --pool->used;
        return;
    }
    std::memset(b, 0, sizeof *b);
    b->VirtualAddress = virtualAddress;
    b->Length = length;
    b->Pool = pool;
    *buffer = b;
    *status = NDIS_STATUS_SUCCESS;
}

// Releases the descriptor, not the memory it describes, and does not unlink it from a packet;
// unchain it first.
void NdisFreeBuffer(PNDIS_BUFFER buffer) {
    DescriptorPool* pool = ValidPool(buffer->Pool, detail::MAGIC_BUFFER_POOL, "NdisFreeBuffer");
    if (!pool) return;
    buffer->Pool = nullptr;
    ExFreePoolWithTag(buffer, kBufferTag);
    --pool->used;
}

// Changes only the descriptor. Packet queries add up the lengths afresh, so the next one sees the
// new value.
void NdisAdjustBufferLength(PNDIS_BUFFER buffer, UINT length) { buffer->Length = length; }

// ---------------------------------------------------------------- chains

void NdisChainBufferAtFront(PNDIS_PACKET packet, PNDIS_BUFFER buffer) {
    // The last element is found first because the old head must follow the whole inserted chain.
    // Putting A-B in front of C gives A-B-C; on an empty packet B also becomes the tail.
    PNDIS_BUFFER last = LastOfChain(buffer);
    last->Next = packet->Private.Head;
    if (!packet->Private.Head) packet->Private.Tail = last;
    packet->Private.Head = buffer;
    packet->Private.ValidCounts = FALSE;
}

void NdisChainBufferAtBack(PNDIS_PACKET packet, PNDIS_BUFFER buffer) {
    PNDIS_BUFFER last = LastOfChain(buffer);
    if (packet->Private.Tail) packet->Private.Tail->Next = buffer;
    else packet->Private.Head = buffer;
    packet->Private.Tail = last;
    packet->Private.ValidCounts = FALSE;
}

void NdisUnchainBufferAtFront(PNDIS_PACKET packet, PNDIS_BUFFER* buffer) {
    PNDIS_BUFFER head = packet->Private.Head;
    *buffer = head;
    if (!head) return;
    packet->Private.Head = head->Next;
    if (!packet->Private.Head) packet->Private.Tail = nullptr;
    // Detaches the buffer from the rest, so chaining it elsewhere later doesn't drag the remaining
    // buffers along.
    head->Next = nullptr;
    packet->Private.ValidCounts = FALSE;
}

void NdisUnchainBufferAtBack(PNDIS_PACKET packet, PNDIS_BUFFER* buffer) {
    PNDIS_BUFFER tail = packet->Private.Tail;
    *buffer = tail;
    if (!tail) return;
    if (packet->Private.Head == tail) {
        packet->Private.Head = packet->Private.Tail = nullptr;
    } else {
        // The links run forward only, so the new tail is found by walking from the head. This
        // relies on the tail being reachable from the head.
        PNDIS_BUFFER p = packet->Private.Head;
        while (p->Next != tail) p = p->Next;
        p->Next = nullptr;
        packet->Private.Tail = p;
    }
    packet->Private.ValidCounts = FALSE;
}

// ---------------------------------------------------------------- queries

void NdisQueryPacket(PNDIS_PACKET packet, PUINT physicalBufferCount, PUINT bufferCount, PNDIS_BUFFER* firstBuffer,
                     PUINT totalPacketLength) {
    UINT physical = 0, count = 0, total = 0;
    // Walks the chain on every call rather than trusting ValidCounts, then refreshes the cached
    // fields. Pages are summed per buffer, so two buffers sharing a page count it twice.
    for (PNDIS_BUFFER b = packet->Private.Head; b; b = b->Next) {
        physical += PagesSpanned(b);
        ++count;
        total += b->Length;
    }
    packet->Private.PhysicalCount = physical;
    packet->Private.Count = count;
    packet->Private.TotalLength = total;
    packet->Private.ValidCounts = TRUE;
    if (physicalBufferCount) *physicalBufferCount = physical;
    if (bufferCount) *bufferCount = count;
    if (firstBuffer) *firstBuffer = packet->Private.Head;
    if (totalPacketLength) *totalPacketLength = total;
}

void NdisQueryPacketLength(PNDIS_PACKET packet, PUINT totalPacketLength) {
    NdisQueryPacket(packet, nullptr, nullptr, nullptr, totalPacketLength);
}

void NdisQueryBuffer(PNDIS_BUFFER buffer, PVOID* virtualAddress, PUINT length) {
    if (virtualAddress) *virtualAddress = buffer->VirtualAddress;
    if (length) *length = buffer->Length;
}

void NdisQueryBufferSafe(PNDIS_BUFFER buffer, PVOID* virtualAddress, PUINT length, MM_PAGE_PRIORITY) {
    // A buffer flagged MapFails yields a null address but still reports its length, so callers
    // have to test the address itself.
    if (virtualAddress) *virtualAddress = buffer->MapFails ? nullptr : buffer->VirtualAddress;
    if (length) *length = buffer->Length;
}

void NdisQueryBufferOffset(PNDIS_BUFFER buffer, PUINT offset, PUINT length) {
    *offset = static_cast<UINT>(reinterpret_cast<uintptr_t>(buffer->VirtualAddress) & (kPageSize - 1));
    *length = buffer->Length;
}

PVOID NdisBufferVirtualAddress(PNDIS_BUFFER buffer) { return buffer->VirtualAddress; }

PVOID NdisBufferVirtualAddressSafe(PNDIS_BUFFER buffer, MM_PAGE_PRIORITY) {
    return buffer->MapFails ? nullptr : buffer->VirtualAddress;
}

UINT NdisBufferLength(PNDIS_BUFFER buffer) { return buffer->Length; }

void NdisGetNextBuffer(PNDIS_BUFFER currentBuffer, PNDIS_BUFFER* nextBuffer) { *nextBuffer = currentBuffer->Next; }

namespace {

// The total covers the whole chain, while address and length describe the head only. An empty
// packet gives nulls and zeros; `safe` decides whether MapFails on the head turns its address into
// null.
void FirstBuffer(PNDIS_PACKET packet, PNDIS_BUFFER* firstBuffer, PVOID* firstBufferVA, PUINT firstBufferLength,
                 PUINT totalBufferLength, bool safe) {
    PNDIS_BUFFER head = packet->Private.Head;
    UINT total = 0;
    for (PNDIS_BUFFER b = head; b; b = b->Next) total += b->Length;
    *firstBuffer = head;
    *firstBufferVA = head ? ((safe && head->MapFails) ? nullptr : head->VirtualAddress) : nullptr;
    *firstBufferLength = head ? head->Length : 0;
    *totalBufferLength = total;
}

}  // namespace

void NdisGetFirstBufferFromPacket(PNDIS_PACKET packet, PNDIS_BUFFER* firstBuffer, PVOID* firstBufferVA,
                                  PUINT firstBufferLength, PUINT totalBufferLength) {
    FirstBuffer(packet, firstBuffer, firstBufferVA, firstBufferLength, totalBufferLength, false);
}

void NdisGetFirstBufferFromPacketSafe(PNDIS_PACKET packet, PNDIS_BUFFER* firstBuffer, PVOID* firstBufferVA,
                                      PUINT firstBufferLength, PUINT totalBufferLength, MM_PAGE_PRIORITY) {
    FirstBuffer(packet, firstBuffer, firstBufferVA, firstBufferLength, totalBufferLength, true);
}

namespace qx::platform::ndis {

int LivePacketPoolCount() { return gPacketPools.load(); }
int LiveBufferPoolCount() { return gBufferPools.load(); }

}  // namespace qx::platform::ndis
