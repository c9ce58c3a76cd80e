// The seed corpus of the receive-path fuzz target, replayed in the ordinary (ASan/UBSan)
// build: every seed's transfers land and the station indicates as many 802.3 packets as the
// seed's name says ("-<n>indicated"), each a 14-byte header with the whole packet as lookahead.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/corpus_seeds.h"
#include "tests/support/rx_path_input.h"

namespace {

class RxPathCorpus : public ::testing::Test {
protected:
    ~RxPathCorpus() override { rx_path::ReleaseRxPathStations(); }
};

}  // namespace

TEST_F(RxPathCorpus, EverySeedIndicatesThePacketsItsNameGives) {
    const std::vector<std::filesystem::path> seeds = corpus::Seeds("rx_path");
    ASSERT_FALSE(seeds.empty()) << "no seeds in fuzz/corpus/rx_path";

    for (const auto& seed : seeds) {
        const std::string name = seed.filename().string();
        SCOPED_TRACE(name);
        const std::vector<uint8_t> data = corpus::ReadSeed(seed);
        ASSERT_LT(1u, data.size());
        const int indicated = corpus::CountNamed(name, "indicated");
        ASSERT_LE(0, indicated);
        const rx_path::RxPathResult r = rx_path::RunRxPathInput(data.data(), data.size());
        EXPECT_TRUE(r.Delivered);
        EXPECT_TRUE(r.IndicationsSound);
        EXPECT_EQ(uint32_t(indicated), r.Indicated);
        EXPECT_EQ((data[0] & rx_path::RX_PATH_SPLIT) ? 2u : 1u, r.Transfers);
    }
}

TEST_F(RxPathCorpus, TinyAndEmptyInputsIndicateNothing) {
    const std::vector<std::vector<uint8_t>> inputs = {
        {},
        {0x05},                          // a chip, no data
        {0x05, 0x10, 0x00, 0x00},        // three bytes of a header
        {0x00, 0x10, 0x00, 0x00, 0x00},  // a legacy DmaLength and nothing behind it
        {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.size());
        const rx_path::RxPathResult r = rx_path::RunRxPathInput(input.data(), input.size());
        EXPECT_TRUE(r.Delivered);
        EXPECT_TRUE(r.IndicationsSound);
        EXPECT_EQ(0u, r.Indicated);
    }
}
