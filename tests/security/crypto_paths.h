// The two paths of the driver's AES and SHA code: the processor's instructions, where it has
// them, and the portable code, forced by hiding the instructions. A test suite deriving from
// CryptoPathTest runs each test on both; the instruction run is skipped on a processor
// without AES or SHA instructions (the portable run then covers it).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/kernel/cpu_features.h"

namespace crypto_test {

enum class CryptoPath { Instructions, Portable };

constexpr unsigned CRYPTO_INSTRUCTIONS = qx::platform::CPU_AES | qx::platform::CPU_SHA;

inline bool ProcessorHasCryptoInstructions() {
    return qx::platform::CpuHas(qx::platform::CPU_AES) || qx::platform::CpuHas(qx::platform::CPU_SHA);
}

class CryptoPathTest : public ::testing::TestWithParam<CryptoPath> {
protected:
    void SetUp() override {
        if (GetParam() == CryptoPath::Portable) {
            hidden_.emplace(CRYPTO_INSTRUCTIONS);
            ASSERT_FALSE(ProcessorHasCryptoInstructions());
        } else if (!ProcessorHasCryptoInstructions()) {
            GTEST_SKIP() << "the processor has no AES or SHA instructions";
        }
    }

private:
    std::optional<qx::platform::ScopedCpuFeaturesHidden> hidden_;
};

inline std::string CryptoPathName(const ::testing::TestParamInfo<CryptoPath>& info) {
    return info.param == CryptoPath::Instructions ? "Instructions" : "Portable";
}

}  // namespace crypto_test

// Runs every TEST_P of `suite` (a CryptoPathTest) on both paths.
#define QX_CRYPTO_ON_BOTH_PATHS(suite)                                                                        \
    INSTANTIATE_TEST_SUITE_P(BothPaths, suite,                                                                \
                             ::testing::Values(crypto_test::CryptoPath::Instructions,                         \
                                               crypto_test::CryptoPath::Portable),                            \
                             crypto_test::CryptoPathName)
