/*
 * Works out which instruction sets CpuHas may grant. The processor is asked once; what it reports,
 * less the bits hidden at the moment, is published in an atomic that CpuHas reads without a lock.
 * Each change of the hidden set recomputes that value under one mutex.
 */
#include "platform/kernel/cpu_features.h"

#include <mutex>

#if QX_X86_INSTRUCTIONS
#include <cpuid.h>
#endif

namespace qx::platform {

namespace {

#if QX_X86_INSTRUCTIONS
// CPUID leaf 1, ECX; leaf 7 subleaf 0, EBX.
constexpr unsigned LEAF1_ECX_SSSE3 = 1u << 9;
constexpr unsigned LEAF1_ECX_SSE41 = 1u << 19;
constexpr unsigned LEAF1_ECX_AES = 1u << 25;
constexpr unsigned LEAF7_EBX_SHA = 1u << 29;

unsigned Detect() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return 0;
    const unsigned moves = LEAF1_ECX_SSSE3 | LEAF1_ECX_SSE41;
    // Both feature bits promise SSSE3 and SSE4.1 too, so a processor lacking either gets neither.
    if ((ecx & moves) != moves) return 0;
    unsigned found = (ecx & LEAF1_ECX_AES) != 0 ? unsigned{CPU_AES} : 0u;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & LEAF7_EBX_SHA) != 0) found |= CPU_SHA;
    return found;
}
#else
unsigned Detect() { return 0; }
#endif

unsigned Detected() {
    static const unsigned detected = Detect();
    return detected;
}

std::mutex g_hideLock;    // orders the changes of the hidden set
unsigned g_hidden = 0;    // under g_hideLock

}  // namespace

namespace cpu_detail {

std::atomic<unsigned> g_granted{CPU_UNKNOWN};

unsigned Grant() {
    std::lock_guard<std::mutex> lock(g_hideLock);
    const unsigned granted = Detected() & ~g_hidden;
    // The stored value has CPU_UNKNOWN clear, so later CpuHas calls skip the lock.
    g_granted.store(granted, std::memory_order_relaxed);
    return granted;
}

}  // namespace cpu_detail

ScopedCpuFeaturesHidden::ScopedCpuFeaturesHidden(unsigned mask) {
    std::lock_guard<std::mutex> lock(g_hideLock);
    previous_ = g_hidden;
    // With both features detected, hiding CPU_AES publishes 3 & ~1 = 2.
    g_hidden |= mask;
    cpu_detail::g_granted.store(Detected() & ~g_hidden, std::memory_order_relaxed);
}

ScopedCpuFeaturesHidden::~ScopedCpuFeaturesHidden() {
    std::lock_guard<std::mutex> lock(g_hideLock);
    // Restores the saved set whole, so nested objects must end in reverse order of their creation.
    g_hidden = previous_;
    cpu_detail::g_granted.store(Detected() & ~g_hidden, std::memory_order_relaxed);
}

}  // namespace qx::platform
