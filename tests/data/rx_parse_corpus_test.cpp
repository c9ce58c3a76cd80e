// The seed corpus of the bulk-in parser fuzz target, replayed in the ordinary (ASan/UBSan)
// build: every seed's records lie inside its buffer, and the parser hands on as many frames
// as the seed's name says ("-<n>frames"), whether the data came in one transfer or two.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/corpus_seeds.h"
#include "tests/support/rx_parse_input.h"

using namespace rx_input;

TEST(RxParseCorpus, EverySeedYieldsTheFramesItsNameGives) {
    const std::vector<std::filesystem::path> seeds = corpus::Seeds("rx_parse");
    ASSERT_FALSE(seeds.empty()) << "no seeds in fuzz/corpus/rx_parse";

    for (const auto& seed : seeds) {
        const std::string name = seed.filename().string();
        SCOPED_TRACE(name);
        const std::vector<uint8_t> data = corpus::ReadSeed(seed);
        ASSERT_LT(1u, data.size());
        const int frames = corpus::CountNamed(name, "frames");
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
