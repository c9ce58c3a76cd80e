// The seed corpus of the OID fuzz target, replayed in the ordinary (ASan/UBSan) build: every
// seed's requests are made through the two request handlers of an associated station, each
// completes exactly once, and the input's records are all read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "tests/support/corpus_seeds.h"
#include "tests/support/oid_front_input.h"

namespace {

class OidFrontCorpus : public ::testing::Test {
protected:
    ~OidFrontCorpus() override { oid_front::ReleaseOidFrontStations(); }
};

// The records a seed holds, counted from its bytes.
uint32_t RecordsIn(const std::vector<uint8_t>& data) {
    uint32_t records = 0;
    for (size_t at = 1; at + oid_front::OID_FRONT_RECORD_HEADER <= data.size();) {
        const size_t length = data[at + 5] | data[at + 6] << 8;
        const size_t left = data.size() - at - oid_front::OID_FRONT_RECORD_HEADER;
        at += oid_front::OID_FRONT_RECORD_HEADER + (oid_front::RecordCarries(data[at]) ? std::min(length, left) : 0);
        ++records;
    }
    return records;
}

}  // namespace

TEST_F(OidFrontCorpus, EverySeedsRequestsCompleteOnce) {
    const std::vector<std::filesystem::path> seeds = corpus::Seeds("oid_front");
    ASSERT_FALSE(seeds.empty()) << "no seeds in fuzz/corpus/oid_front";
    for (const auto& seed : seeds) {
        SCOPED_TRACE(seed.filename().string());
        const std::vector<uint8_t> data = corpus::ReadSeed(seed);
        ASSERT_LT(1u, data.size());
        const oid_front::OidFrontResult r = oid_front::RunOidFrontInput(data.data(), data.size());
        EXPECT_TRUE(r.AllCompleted);
        EXPECT_EQ(0u, r.UnexpectedCompletions);
        EXPECT_EQ(RecordsIn(data), r.Requests);
    }
}

TEST_F(OidFrontCorpus, HostileRequestsCompleteOnceOnEveryChip) {
    // Each chip: the set front's and the query front's unknown, folded and zero-length cases.
    const std::vector<uint8_t> records = {
        0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00,                    // query an unknown code, no buffer
        0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 1, 2, 3, 4,        // set code 0
        0x03, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,                    // set a known code, empty
        0x02, 0x07, 0x00, 0x00, 0x00, 0x03, 0x00,                    // query a known code, 3 bytes
        0x04, 0x05, 0x01, 0x71, 0x0D, 0x0B, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // peek with 11 bytes
        0x01, 0x08, 0x00, 0x8C, 0xFF, 0xFF, 0xFF, 0xAA,              // poke claiming 65535, carrying 1
    };
    for (uint8_t chip = 0; chip < 4; ++chip) {
        SCOPED_TRACE(oid_front::OID_FRONT_CHIPS[chip]);
        std::vector<uint8_t> input = {chip};
        input.insert(input.end(), records.begin(), records.end());
        const oid_front::OidFrontResult r = oid_front::RunOidFrontInput(input.data(), input.size());
        EXPECT_TRUE(r.AllCompleted);
        EXPECT_EQ(0u, r.UnexpectedCompletions);
        EXPECT_EQ(6u, r.Requests);
    }
}
