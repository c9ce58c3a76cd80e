// The processor's cipher and hash instructions: what CpuHas reports against the kernel's own
// reading of the processor, and hiding them for tests (nested, and restored afterwards).
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/kernel/cpu_features.h"

using qx::platform::CPU_AES;
using qx::platform::CPU_SHA;
using qx::platform::CpuHas;
using qx::platform::ScopedCpuFeaturesHidden;

namespace {

// The flags of the first processor in /proc/cpuinfo; empty where there is no such file.
std::set<std::string> KernelCpuFlags() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::set<std::string> flags;
        for (std::string flag; words >> flag;) flags.insert(flag);
        return flags;
    }
    return {};
}

TEST(PlatformCpuFeatures, AgreeWithTheKernelsReading) {
    const std::set<std::string> flags = KernelCpuFlags();
    if (flags.empty() || !QX_X86_INSTRUCTIONS) GTEST_SKIP() << "no x86 processor flags to compare with";
    const bool moves = flags.count("ssse3") != 0 && flags.count("sse4_1") != 0;
    EXPECT_EQ(CpuHas(CPU_AES), moves && flags.count("aes") != 0);
    EXPECT_EQ(CpuHas(CPU_SHA), moves && flags.count("sha_ni") != 0);
}

TEST(PlatformCpuFeatures, HiddenFeaturesReturnWhenTheScopesEnd) {
    const bool aes = CpuHas(CPU_AES), sha = CpuHas(CPU_SHA);
    {
        ScopedCpuFeaturesHidden hideAes(CPU_AES);
        EXPECT_FALSE(CpuHas(CPU_AES));
        EXPECT_EQ(CpuHas(CPU_SHA), sha);
        {
            ScopedCpuFeaturesHidden hideBoth(CPU_AES | CPU_SHA);
            EXPECT_FALSE(CpuHas(CPU_AES));
            EXPECT_FALSE(CpuHas(CPU_SHA));
        }
        EXPECT_FALSE(CpuHas(CPU_AES)) << "the outer scope still hides AES";
        EXPECT_EQ(CpuHas(CPU_SHA), sha);
    }
    EXPECT_EQ(CpuHas(CPU_AES), aes);
    EXPECT_EQ(CpuHas(CPU_SHA), sha);
}

}  // namespace
