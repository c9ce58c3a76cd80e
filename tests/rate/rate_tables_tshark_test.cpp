// Every non-zero entry of the HT and VHT rate tables against the data rate tshark works out
// from a radiotap header of that MCS, width, guard interval and stream count: one capture
// with a frame per entry, read by one tshark run. Entries hold 500 kb/s units and must lie
// within 0.25 Mb/s of tshark's rate.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/include/phy_rates.h"
#include "sim/air/air_phy.h"
#include "sim/air/pcap_file.h"
#include "sim/air/radiotap.h"
#include "tests/support/tshark_support.h"

using qx::sim::AirMode;
using qx::sim::AirPhy;

namespace {

constexpr uint16_t BW_MHZ[VHT_RATE_TABLE_BW_CODES] = {20, 40, 80, 160};

// One table entry and the frame that carries its combination.
struct EntryCase {
    std::string what;
    USHORT units;
    uint8_t channel;
    AirPhy phy;
};

std::string Describe(const char* table, ULONG index, ULONG mcs, ULONG streams, ULONG bw, ULONG sgi) {
    char text[96];
    std::snprintf(text, sizeof text, "%s[%lu]: MCS %lu, %lu stream(s), %u MHz, %s GI", table,
                  static_cast<unsigned long>(index), static_cast<unsigned long>(mcs),
                  static_cast<unsigned long>(streams), static_cast<unsigned>(BW_MHZ[bw]), sgi ? "short" : "long");
    return text;
}

// HT MCS 0-23 at 20 and 40 MHz with both guard intervals; the stream count follows the MCS.
void AddHtEntries(std::vector<EntryCase>& cases) {
    for (ULONG mcs = 0; mcs <= HT_RATE_TABLE_MCS_MAX; ++mcs)
        for (ULONG bw = 0; bw <= 1; ++bw)
            for (ULONG sgi = 0; sgi <= 1; ++sgi) {
                const ULONG index = HtRateTableIndex(mcs, bw, sgi);
                const USHORT units = HtRateTable.Entry[index];
                if (units == 0) continue;
                AirPhy phy{AirMode::HT_MIXED, static_cast<uint8_t>(mcs), 1, BW_MHZ[bw], sgi != 0};
                cases.push_back({Describe("HtRateTable", index, mcs, mcs / HT_MCS_PER_STREAM + 1, bw, sgi), units,
                                 bw ? uint8_t{36} : uint8_t{6}, phy});
            }
}

void AddVhtEntries(std::vector<EntryCase>& cases) {
    for (ULONG sgi = 0; sgi <= 1; ++sgi)
        for (ULONG bw = 0; bw < VHT_RATE_TABLE_BW_CODES; ++bw)
            for (ULONG nss = 0; nss < VHT_RATE_TABLE_NSS_CODES; ++nss)
                for (ULONG mcs = 0; mcs <= VHT_MCS_MAX; ++mcs) {
                    const ULONG index = GetVhtRateTableIdx(nullptr, bw, nss, sgi, mcs);
                    const USHORT units = VhtRateTable.Entry[index];
                    if (units == 0) continue;
                    AirPhy phy{AirMode::VHT, static_cast<uint8_t>(mcs), static_cast<uint8_t>(nss + 1),
                               BW_MHZ[bw], sgi != 0};
                    cases.push_back({Describe("VhtRateTable", index, mcs, nss + 1, bw, sgi), units, 36, phy});
                }
}

size_t NonZeroEntries(const USHORT* entries, size_t count) {
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) n += entries[i] != 0;
    return n;
}

// A broadcast data frame; tshark's data rate comes from the radiotap header alone.
std::vector<uint8_t> Broadcast() {
    std::vector<uint8_t> f(60, 0x5A);
    f[0] = 0x08;
    f[1] = 0x02;
    for (int i = 4; i < 10; ++i) f[i] = 0xFF;
    return f;
}

std::vector<uint8_t> HeaderOf(const EntryCase& c) { return qx::sim::BuildRadiotap(c.channel, c.phy, -40, -90); }

}  // namespace

// By hand from the standard's MCS tables: HT MCS 0-23 at two widths and two guard
// intervals are 96 rates; VHT has 4 widths x 4 stream counts x 10 MCS per guard interval,
// less 20 MHz MCS 9 at one, two and four streams, 80 MHz three streams MCS 6 and 160 MHz
// three streams MCS 9: 155 per guard interval, 310 in all.
TEST(RateTablesTshark, NonZeroEntriesAreTheStandardsCombinations) {
    EXPECT_EQ(96u, NonZeroEntries(HtRateTable.Entry, HT_RATE_TABLE_SIZE));
    EXPECT_EQ(310u, NonZeroEntries(VhtRateTable.Entry, VHT_RATE_TABLE_SIZE));
}

TEST(RateTablesTshark, EveryEntryMatchesTsharksDataRate) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    std::vector<EntryCase> cases;
    AddHtEntries(cases);
    AddVhtEntries(cases);
    ASSERT_EQ(NonZeroEntries(HtRateTable.Entry, HT_RATE_TABLE_SIZE) +
                  NonZeroEntries(VhtRateTable.Entry, VHT_RATE_TABLE_SIZE),
              cases.size());

    const std::string path = qx::test::TempCapturePath("rate-tables");
    {
        auto writer = qx::sim::PcapFileWriter::Create(path, qx::sim::LINKTYPE_IEEE802_11_RADIOTAP);
        ASSERT_TRUE(writer);
        uint64_t timeUs = 0;
        for (const EntryCase& c : cases) {
            std::vector<uint8_t> record = HeaderOf(c);
            const std::vector<uint8_t> frame = Broadcast();
            record.insert(record.end(), frame.begin(), frame.end());
            writer->Write(timeUs += 1000, record);
        }
        writer->Flush();
    }
    const auto rows = qx::test::TsharkFieldRows(path, {"frame.number", "wlan_radio.data_rate"});
    std::filesystem::remove(path);
    ASSERT_EQ(cases.size(), rows.size());

    size_t compared = 0;
    for (const auto& row : rows) {
        const long number = qx::test::TsharkNumber(row.at("frame.number"));
        ASSERT_GE(number, 1);
        ASSERT_LE(static_cast<size_t>(number), cases.size());
        const EntryCase& c = cases[number - 1];
        const std::string& rate = row.at("wlan_radio.data_rate");
        if (rate.empty()) {
            ADD_FAILURE() << c.what << ": tshark shows no data rate";
            continue;
        }
        EXPECT_NEAR(c.units * 0.5, std::stod(rate), 0.25) << c.what << " (entry " << c.units << ")";
        ++compared;
    }
    EXPECT_EQ(cases.size(), compared);
}
