// Interlocked operations on words shared between contexts, and the memory orders of every
// lock-free access to such a word, stated once here:
//   - read-modify-write operations are full barriers, as the kernel's interlocked calls are;
//   - a plain read acquires and a plain write releases: a flag one context writes often
//     hands over data written before it (a buffer given back, a result stored), and the
//     context that reads the flag must then see that data.
#pragma once

#include <atomic>

#include "platform/kernel/nt_types.h"

namespace qx::platform {

inline constexpr std::memory_order kInterlockedOrder = std::memory_order_seq_cst;
inline constexpr std::memory_order kSharedReadOrder = std::memory_order_acquire;
inline constexpr std::memory_order kSharedWriteOrder = std::memory_order_release;

// The atomic view of a shared word of any size the processor updates in one step.
template <typename T>
std::atomic_ref<T> InterlockedWord(const volatile T& word) {
    return std::atomic_ref<T>(const_cast<T&>(word));
}

}  // namespace qx::platform

inline LONG InterlockedIncrement(volatile LONG* p) {
    return qx::platform::InterlockedWord(*p).fetch_add(1, qx::platform::kInterlockedOrder) + 1;
}
inline LONG InterlockedDecrement(volatile LONG* p) {
    return qx::platform::InterlockedWord(*p).fetch_sub(1, qx::platform::kInterlockedOrder) - 1;
}
inline LONG InterlockedExchange(volatile LONG* p, LONG value) {
    return qx::platform::InterlockedWord(*p).exchange(value, qx::platform::kInterlockedOrder);
}
inline LONG InterlockedExchangeAdd(volatile LONG* p, LONG value) {
    return qx::platform::InterlockedWord(*p).fetch_add(value, qx::platform::kInterlockedOrder);
}
inline LONG InterlockedCompareExchange(volatile LONG* p, LONG exchange, LONG comparand) {
    qx::platform::InterlockedWord(*p).compare_exchange_strong(comparand, exchange, qx::platform::kInterlockedOrder);
    return comparand;
}
inline LONG InterlockedOr(volatile LONG* p, LONG value) {
    return qx::platform::InterlockedWord(*p).fetch_or(value, qx::platform::kInterlockedOrder);
}
inline LONG InterlockedAnd(volatile LONG* p, LONG value) {
    return qx::platform::InterlockedWord(*p).fetch_and(value, qx::platform::kInterlockedOrder);
}
// Reads a shared word without tearing.
inline LONG InterlockedRead(const volatile LONG* p) {
    return qx::platform::InterlockedWord(*p).load(qx::platform::kSharedReadOrder);
}
