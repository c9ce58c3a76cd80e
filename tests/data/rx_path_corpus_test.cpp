// The seed corpus of the receive-path fuzz target, replayed in the ordinary (ASan/UBSan)
// build: every seed's transfers land and the station indicates as many 802.3 packets as the
// seed's name says ("-<n>indicated"), each a 14-byte header with the whole packet as lookahead.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/rx_path_input.h"

namespace {

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// "e1b3-open-data-3indicated" -> 3.
int IndicatedNamed(const std::string& name) {
    const size_t end = name.rfind("indicated");
    const size_t dash = name.rfind('-', end);
    if (end == std::string::npos || dash == std::string::npos) return -1;
    return std::stoi(name.substr(dash + 1, end - dash - 1));
}

class RxPathCorpus : public ::testing::Test {
protected:
    ~RxPathCorpus() override { rx_path::ReleaseRxPathStations(); }
};

}  // namespace

TEST_F(RxPathCorpus, EverySeedIndicatesThePacketsItsNameGives) {
    const std::filesystem::path dir = std::filesystem::path(QX_SOURCE_DIR) / "fuzz" / "corpus" / "rx_path";
    std::vector<std::filesystem::path> seeds;
    for (const auto& file : std::filesystem::directory_iterator(dir)) seeds.push_back(file.path());
    std::sort(seeds.begin(), seeds.end());
    ASSERT_FALSE(seeds.empty()) << dir;

    for (const auto& seed : seeds) {
        const std::string name = seed.filename().string();
        SCOPED_TRACE(name);
        const std::vector<uint8_t> data = ReadFile(seed);
        ASSERT_LT(1u, data.size());
        const int indicated = IndicatedNamed(name);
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
