// The one way to read and write a field that several contexts (threads, timer callbacks,
// DPCs, USB completions) touch without a lock. The memory orders are the platform's
// (platform/kernel/interlocked.h): reads acquire, writes release, the rest are full barriers.
#pragma once

#include <type_traits>

#include "platform/kernel/interlocked.h"

template <typename T>
T ReadShared(const T& field) {
    return qx::platform::InterlockedWord(field).load(qx::platform::kSharedReadOrder);
}

template <typename T>
void WriteShared(T& field, std::type_identity_t<T> value) {
    qx::platform::InterlockedWord(field).store(value, qx::platform::kSharedWriteOrder);
}

// Read-modify-write: each returns the value the field held before.
template <typename T>
T AddShared(T& field, std::type_identity_t<T> value) {
    return qx::platform::InterlockedWord(field).fetch_add(value, qx::platform::kInterlockedOrder);
}

template <typename T>
T SubShared(T& field, std::type_identity_t<T> value) {
    return qx::platform::InterlockedWord(field).fetch_sub(value, qx::platform::kInterlockedOrder);
}

template <typename T>
T OrShared(T& field, std::type_identity_t<T> bits) {
    return qx::platform::InterlockedWord(field).fetch_or(bits, qx::platform::kInterlockedOrder);
}

template <typename T>
T AndShared(T& field, std::type_identity_t<T> bits) {
    return qx::platform::InterlockedWord(field).fetch_and(bits, qx::platform::kInterlockedOrder);
}

template <typename T>
T ExchangeShared(T& field, std::type_identity_t<T> value) {
    return qx::platform::InterlockedWord(field).exchange(value, qx::platform::kInterlockedOrder);
}

// Stores `desired` when the field holds `expected`.
template <typename T>
T CompareExchangeShared(T& field, std::type_identity_t<T> expected, std::type_identity_t<T> desired) {
    qx::platform::InterlockedWord(field).compare_exchange_strong(expected, desired, qx::platform::kInterlockedOrder);
    return expected;
}

// Byte arrays (the current BSSID) that one thread rewrites while others read them: each byte
// is read and written as a shared field, so a reader sees every byte either old or new.
inline void CopySharedBytes(unsigned char* destination, const unsigned char* source, unsigned long length) {
    for (unsigned long i = 0; i < length; ++i) WriteShared(destination[i], ReadShared(source[i]));
}
inline void ZeroSharedBytes(unsigned char* destination, unsigned long length) {
    for (unsigned long i = 0; i < length; ++i) WriteShared(destination[i], static_cast<unsigned char>(0));
}
inline bool SharedBytesEqual(const unsigned char* shared, const unsigned char* other, unsigned long length) {
    for (unsigned long i = 0; i < length; ++i)
        if (ReadShared(shared[i]) != other[i]) return false;
    return true;
}
