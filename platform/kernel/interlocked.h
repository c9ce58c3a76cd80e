// Interlocked operations on plain 32-bit words shared between contexts.
#pragma once

#include <atomic>

#include "platform/kernel/nt_types.h"

inline LONG InterlockedIncrement(volatile LONG* p) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(p)).fetch_add(1) + 1;
}
inline LONG InterlockedDecrement(volatile LONG* p) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(p)).fetch_sub(1) - 1;
}
inline LONG InterlockedExchange(volatile LONG* p, LONG value) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(p)).exchange(value);
}
inline LONG InterlockedExchangeAdd(volatile LONG* p, LONG value) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(p)).fetch_add(value);
}
inline LONG InterlockedCompareExchange(volatile LONG* p, LONG exchange, LONG comparand) {
    std::atomic_ref<LONG>(*const_cast<LONG*>(p)).compare_exchange_strong(comparand, exchange);
    return comparand;
}
inline LONG InterlockedOr(volatile LONG* p, LONG value) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(p)).fetch_or(value);
}
inline LONG InterlockedAnd(volatile LONG* p, LONG value) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(p)).fetch_and(value);
}
// Reads a shared word without tearing.
inline LONG InterlockedRead(const volatile LONG* p) {
    return std::atomic_ref<LONG>(*const_cast<LONG*>(p)).load(std::memory_order_relaxed);
}
