// The type of a field that several contexts (threads, timer callbacks, DPCs, USB completions)
// touch without a lock. Every access is named: a plain read or write of such a field does not
// compile. The memory orders are the platform's (platform/kernel/interlocked.h): reads
// acquire, writes release, read-modify-write operations are full barriers.
//
// Both types are trivially default-constructible, so they live inside the adapter record,
// which is allocated and zeroed as raw memory: a zeroed Shared<T> holds T's zero.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <type_traits>

#include "platform/kernel/interlocked.h"

template <typename T>
class Shared {
public:
    Shared() = default;
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    T Read() const { return Word().load(qx::platform::kSharedReadOrder); }
    void Write(std::type_identity_t<T> value) { Word().store(value, qx::platform::kSharedWriteOrder); }

    // Read-modify-write: each returns the value the field held before.
    T Add(std::type_identity_t<T> value) { return Word().fetch_add(value, qx::platform::kInterlockedOrder); }
    T Sub(std::type_identity_t<T> value) { return Word().fetch_sub(value, qx::platform::kInterlockedOrder); }
    T Or(std::type_identity_t<T> bits) { return Word().fetch_or(bits, qx::platform::kInterlockedOrder); }
    T And(std::type_identity_t<T> bits) { return Word().fetch_and(bits, qx::platform::kInterlockedOrder); }
    T Exchange(std::type_identity_t<T> value) { return Word().exchange(value, qx::platform::kInterlockedOrder); }
    // Stores `desired` when the field holds `expected`.
    T CompareExchange(std::type_identity_t<T> expected, std::type_identity_t<T> desired) {
        Word().compare_exchange_strong(expected, desired, qx::platform::kInterlockedOrder);
        return expected;
    }

    // Clears `mask` and sets `bits` in one step (a writer racing on other bits loses nothing).
    T ReplaceBits(std::type_identity_t<T> mask, std::type_identity_t<T> bits) {
        T current = Read();
        for (;;) {
            const T seen = CompareExchange(current, static_cast<T>((current & ~mask) | bits));
            if (seen == current) return current;
            current = seen;
        }
    }

private:
    std::atomic_ref<T> Word() const { return qx::platform::InterlockedWord(value_); }

    alignas(std::atomic_ref<T>::required_alignment) T value_;
};

// Takes the slot a counter of `slots` slots points at and moves the counter on by one,
// wrapping, as one step: two contexts racing on it never get the same slot. A counter left at
// or past `slots` counts from its remainder.
template <typename T>
T TakeWrappingSlot(Shared<T>& counter, std::type_identity_t<T> slots) {
    T current = counter.Read();
    for (;;) {
        const T slot = static_cast<T>(current % slots);
        const T seen = counter.CompareExchange(current, static_cast<T>((slot + 1) % slots));
        if (seen == current) return slot;
        current = seen;
    }
}

// A byte array (a BSSID) one thread rewrites while others read it: each byte is a shared
// field, so a reader sees every byte either old or new.
template <std::size_t N>
class SharedBytes {
public:
    static constexpr std::size_t Size = N;

    void CopyFrom(const unsigned char* source) {
        for (std::size_t i = 0; i < N; ++i) bytes_[i].Write(source[i]);
    }
    void CopyTo(unsigned char* destination) const {
        for (std::size_t i = 0; i < N; ++i) destination[i] = bytes_[i].Read();
    }
    void Zero() {
        for (Shared<unsigned char>& byte : bytes_) byte.Write(0);
    }
    // A copy taken now, for a callee that wants plain bytes.
    std::array<unsigned char, N> Snapshot() const {
        std::array<unsigned char, N> copy;
        CopyTo(copy.data());
        return copy;
    }
    bool Equals(const unsigned char* other) const {
        for (std::size_t i = 0; i < N; ++i)
            if (bytes_[i].Read() != other[i]) return false;
        return true;
    }

private:
    Shared<unsigned char> bytes_[N];
};

static_assert(sizeof(Shared<unsigned long>) == sizeof(unsigned long) && sizeof(SharedBytes<6>) == 6,
              "a shared field takes the room of its value");
static_assert(std::is_trivially_default_constructible_v<Shared<unsigned long>> &&
                  std::is_trivially_default_constructible_v<SharedBytes<6>>,
              "shared fields live in records zeroed as raw memory");
