// The seed corpus of the access point's receive fuzz target, replayed in the ordinary
// (ASan/UBSan) build: every seed's transfer is released, and the access point indicates and
// relays as many 802.3 packets as the seed's name says ("-<n>indicated-<m>relayed"), each
// indication a 14-byte header with the whole packet as lookahead.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/ap/ap_rx_data_input.h"
#include "tests/support/corpus_seeds.h"

namespace {

TEST(ApRxCorpus, EverySeedIndicatesAndRelaysWhatItsNameGives) {
    const std::vector<std::filesystem::path> seeds = corpus::Seeds("ap_rx");
    ASSERT_FALSE(seeds.empty()) << "no seeds in fuzz/corpus/ap_rx";
    ap_rx_input::ApRxInput input;
    for (const auto& seed : seeds) {
        const std::string name = seed.filename().string();
        SCOPED_TRACE(name);
        const std::vector<uint8_t> data = corpus::ReadSeed(seed);
        ASSERT_LT(1u, data.size());
        const int indicated = corpus::CountNamed(name, "indicated");
        const int relayed = corpus::CountNamed(name, "relayed");
        ASSERT_LE(0, indicated);
        ASSERT_LE(0, relayed);
        const ap_rx_input::Result r = input.Run(data.data(), data.size());
        EXPECT_TRUE(r.Delivered);
        EXPECT_TRUE(r.IndicationsSound);
        EXPECT_EQ(uint32_t(indicated), r.Indicated);
        EXPECT_EQ(uint32_t(relayed), r.Relayed);
        EXPECT_EQ(name.find("eapol") != std::string::npos ? 1u : 0u, r.ToAuthenticator);
    }
}

TEST(ApRxCorpus, TinyAndEmptyInputsDeliverNothing) {
    ap_rx_input::ApRxInput input;
    const std::vector<std::vector<uint8_t>> inputs = {
        {0x00},
        {0x00, 0x10, 0x00, 0x00},
        {0x03, 0x24, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00},   // a record announced, nothing behind
        {0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    };
    for (const auto& bytes : inputs) {
        SCOPED_TRACE(bytes.size());
        const ap_rx_input::Result r = input.Run(bytes.data(), bytes.size());
        EXPECT_TRUE(r.Delivered);
        EXPECT_EQ(0u, r.Indicated + r.Relayed + r.ToAuthenticator);
    }
}

}  // namespace
