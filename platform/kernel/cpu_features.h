// The processor's cipher and hash instructions, detected once at run time, and the compiler's
// access to them. Code that uses an instruction set marks its functions with the matching
// QX_TARGET_* attribute, includes the intrinsics through this header and calls them only when
// CpuHas says the processor has them; every such routine keeps a portable twin.
#pragma once

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QX_X86_INSTRUCTIONS 1
// AES rounds (AES-NI) with the SSE4.1 and SSSE3 moves around them.
#define QX_TARGET_AES __attribute__((target("aes,sse4.1,ssse3")))
// SHA-1 and SHA-256 rounds (SHA extensions).
#define QX_TARGET_SHA __attribute__((target("sha,sse4.1,ssse3")))
#else
#define QX_X86_INSTRUCTIONS 0
#endif

namespace qx::platform {

enum CpuFeature : unsigned {
    CPU_AES = 1u << 0,   // AES rounds (with SSE4.1 and SSSE3)
    CPU_SHA = 1u << 1,   // SHA-1 and SHA-256 rounds (with SSE4.1 and SSSE3)
};

namespace cpu_detail {
// The features CpuHas grants: those detected and not hidden; CPU_UNKNOWN until first asked.
constexpr unsigned CPU_UNKNOWN = 1u << 31;
extern std::atomic<unsigned> g_granted;
unsigned Grant();   // detects once, then grants what is not hidden
}  // namespace cpu_detail

// True when the processor has the feature and no ScopedCpuFeaturesHidden hides it. Cheap
// enough to ask once per block.
inline bool CpuHas(CpuFeature feature) {
    unsigned granted = cpu_detail::g_granted.load(std::memory_order_relaxed);
    if ((granted & cpu_detail::CPU_UNKNOWN) != 0) granted = cpu_detail::Grant();
    return (granted & feature) != 0;
}

// While it exists, CpuHas denies the features of `mask` (tests run the portable paths on any
// processor); the features hidden before return after it.
class ScopedCpuFeaturesHidden {
public:
    explicit ScopedCpuFeaturesHidden(unsigned mask);
    ~ScopedCpuFeaturesHidden();
    ScopedCpuFeaturesHidden(const ScopedCpuFeaturesHidden&) = delete;
    ScopedCpuFeaturesHidden& operator=(const ScopedCpuFeaturesHidden&) = delete;

private:
    unsigned previous_;
};

}  // namespace qx::platform
