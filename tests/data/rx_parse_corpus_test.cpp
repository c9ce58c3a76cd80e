// The seed corpus of the bulk-in parser fuzz target, replayed in the ordinary (ASan/UBSan)
// build: every seed's records lie inside its buffer, and the parser hands on as many frames
// as the seed's name says ("-<n>frames"), whether the data came in one transfer or two.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/rx_parse_input.h"

using namespace rx_input;

namespace {

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// "e1b3-records-3frames" -> 3.
int FramesNamed(const std::string& name) {
    const size_t end = name.rfind("frames");
    const size_t dash = name.rfind('-', end);
    if (end == std::string::npos || dash == std::string::npos) return -1;
    return std::stoi(name.substr(dash + 1, end - dash - 1));
}

}  // namespace

TEST(RxParseCorpus, EverySeedYieldsTheFramesItsNameGives) {
    const std::filesystem::path dir = std::filesystem::path(QX_SOURCE_DIR) / "fuzz" / "corpus" / "rx_parse";
    std::vector<std::filesystem::path> seeds;
    for (const auto& file : std::filesystem::directory_iterator(dir)) seeds.push_back(file.path());
    std::sort(seeds.begin(), seeds.end());
    ASSERT_FALSE(seeds.empty()) << dir;

    for (const auto& seed : seeds) {
        const std::string name = seed.filename().string();
        SCOPED_TRACE(name);
        const std::vector<uint8_t> data = ReadFile(seed);
        ASSERT_LT(1u, data.size());
        const int frames = FramesNamed(name);
        ASSERT_LE(0, frames);
        const bool split = (data[0] & RX_INPUT_SPLIT) != 0;
        const RxInputResult r = RunRxInput(data.data(), data.size());
        EXPECT_TRUE(r.RecordsInside);
        EXPECT_EQ(ULONG(frames), r.FramesParsed);
        EXPECT_EQ(split ? 2u : 1u, r.Transfers);
        // Microcontroller packets are not walked by the parser; the rest walks alike.
        if (name.find("-mcu") == std::string::npos) EXPECT_EQ(ULONG(frames), r.Walk.Handed);
    }
}

TEST(RxParseCorpus, TinyAndEmptyInputsHandNothingOn) {
    const std::vector<std::vector<uint8_t>> inputs = {
        {},
        {0x05},                          // a chip, no data
        {0x05, 0x10, 0x00, 0x00},        // three bytes of a header
        {0x00, 0x10, 0x00, 0x00, 0x00},  // a legacy DmaLength and nothing behind it
        {0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.size());
        const RxInputResult r = RunRxInput(input.data(), input.size());
        EXPECT_TRUE(r.RecordsInside);
        EXPECT_EQ(0u, r.Walk.Handed);
        EXPECT_EQ(0u, r.FramesParsed);
    }
}
