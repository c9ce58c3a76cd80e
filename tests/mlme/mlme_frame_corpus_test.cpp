// The seed corpus of the MLME frame fuzz target, replayed in the ordinary (ASan/UBSan) build:
// every seed is a beacon or probe response of beacons.pcap behind an option byte, so each one
// is queued, parsed and stored, except where a full scan table refuses a new BSS (not the
// network being joined, or the station connected).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/mlme_frame_input.h"
#include "tests/support/source_dir.h"

namespace {

using namespace mlme_input;

bool StoredUnderOptions(uint8_t options) {
    if (!(options & MLME_INPUT_FULL_TABLE)) return true;
    return (options & MLME_INPUT_JOINING) && !(options & MLME_INPUT_CONNECTED);
}

}  // namespace

TEST(MlmeFrameCorpus, EverySeedIsQueuedParsedAndStoredAsItsOptionsSay) {
    const std::filesystem::path dir = std::filesystem::path(QX_SOURCE_DIR) / "fuzz" / "corpus" / "mlme_frame";
    std::vector<std::filesystem::path> seeds;
    for (const auto& file : std::filesystem::directory_iterator(dir)) seeds.push_back(file.path());
    std::sort(seeds.begin(), seeds.end());
    ASSERT_FALSE(seeds.empty()) << dir;

    MlmeInputAdapter adapter;
    for (const auto& seed : seeds) {
        SCOPED_TRACE(seed.filename().string());
        std::ifstream in(seed, std::ios::binary);
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_LT(1u, data.size());
        const MlmeInputResult r = adapter.Run(data.data(), data.size());
        EXPECT_TRUE(r.Queued);
        EXPECT_TRUE(r.Parsed);
        const bool stored = StoredUnderOptions(data[0]);
        EXPECT_EQ(stored, r.Index != BSS_NOT_FOUND);
        // In a full table the network being joined takes the slot after BssOverlapNr 0.
        if (stored && (data[0] & MLME_INPUT_FULL_TABLE)) EXPECT_EQ(1u, r.Index);
        if (!stored) EXPECT_EQ(MAX_LEN_OF_BSS_TABLE, adapter.pAd()->Mlme.ScanTab.BssNr.Read());
    }
}

TEST(MlmeFrameCorpus, InputsTooShortForAFrameAreRefusedEverywhere) {
    MlmeInputAdapter adapter;
    const std::vector<std::vector<uint8_t>> inputs = {
        {},
        {0x00},
        {0x00, 0x80},                       // a beacon's frame control only
        {0xFF, 0x80, 0x00, 0x00, 0x00},     // every option, four bytes of header
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.size());
        const MlmeInputResult r = adapter.Run(input.data(), input.size());
        EXPECT_FALSE(r.Parsed);
        EXPECT_EQ(BSS_NOT_FOUND, r.Index);
        EXPECT_EQ(0, adapter.pAd()->Mlme.ScanTab.BssNr.Read());
    }
}
