// The fallback-rate registers as the simulated device receives them: every rate of a table
// falls back to the rate of the row below it, starting from the registers' start values
// (0x1354 = 0x65432100, 0x1358 = 0xEDCBA988, 0x135C = 0xEDCBA988, 0x1360 = 0x00002100,
// 0x13C4 = 0x1211100F, 0x13C8 = 0x16151413); the AGS-format, VHT and E1F6-class adjustments.
// Expected words are worked out by hand from the rows of each table.
#include <gtest/gtest.h>

#include <vector>

#include "driver/include/adapter.h"
#include "driver/rate/fallback_table.h"
#include "driver/rate/rate_switch_tables.h"
#include "tests/support/chip_asic_support.h"

namespace {

using asic_test::Mac;
using asic_test::Write;

// One OFDM 54 Mb/s row.
constexpr UCHAR ONE_ROW[] = {1, 0, 0, 0, 0, 0, 0, 0x10, 0, 7, 10, 30};

struct Case {
    const char* name;
    const char* chip;
    const UCHAR* table;
    UCHAR channel;
    bool vht09;            // VHT on, own transmit map at MCS 0-9 for one stream
    ULONG txTimeoutBefore; // MAC 0x1384 before the call
    std::vector<Write> expected;
};

std::vector<Write> MacWritesOf(const Case& c) {
    asic_test::AsicRig rig(c.chip);
    QXMPAdapter* pAd = rig.Ad();
    pAd->Sta.Cfg.Channel.Write(c.channel);
    pAd->Mlme.Cfg.VhtEnabled = c.vht09 ? 1 : 0;
    pAd->Mlme.Cfg.OwnVhtCapability.TxMcsMap = c.vht09 ? 0xFFFE : 0xFFFF;
    rig.Device().WriteMac32(0x1384, c.txTimeoutBefore);
    rig.Writes().Clear();
    AsicUpdateAutoFallBackTable(pAd, c.table, &pAd->Ap.MacTab.Content[1]);
    return rig.Writes().Of(asic_test::Kind::MAC);
}

TEST(FallbackTable, RegistersFromTheRowsBelow) {
    const Case cases[] = {
        // OFDM 6, HT 0-7, HT 7 short GI: MCS 0 keeps its start (an OFDM row is below it),
        // MCS 1-7 fall to the MCS below, the short-GI twin of MCS 7 writes nothing.
        {"OFDM then HT 0, 1, 2; same MCS twice", "C5A1", RateTableHt1S5G, 36, false, 0,
         {Mac(0x1354, 0x65432100), Mac(0x1358, 0xEDCBA988), Mac(0x135C, 0xEDCBA988), Mac(0x1360, 0x00002100)}},
        // HT 0, 1, 2, 4, 11-15: MCS 4 falls to 2, MCS 11 to 4.
        {"HT 2 to 4 skip", "C5A1", RateTableHt2S5G, 36, false, 0,
         {Mac(0x1354, 0x65422100), Mac(0x1358, 0xEDCB4988), Mac(0x135C, 0xEDCBA988), Mac(0x1360, 0x00002100)}},
        // CCK 1, 2, 5.5, OFDM 6, 9, CCK 11, OFDM 12-54: 6 Mb/s falls to CCK 2 (5.5), 9 to
        // OFDM code 8, 12 to CCK 3 (11), 18-54 to the OFDM rate below.
        {"CCK 11 then OFDM 12", "C5A1", RateTableCckOfdm, 6, false, 0,
         {Mac(0x1354, 0x65432100), Mac(0x1358, 0xEDCBA988), Mac(0x135C, 0xEDCBA382), Mac(0x1360, 0x00002100)}},
        {"one-row table", "C5A1", ONE_ROW, 6, false, 0,
         {Mac(0x1354, 0x65432100), Mac(0x1358, 0xEDCBA988), Mac(0x135C, 0xEDCBA988), Mac(0x1360, 0x00002100)}},
        // VHT at MCS 0-9: 0x1360 nibbles 4 and 5 become 7 and 8.
        {"one-row table, VHT 0-9", "E1B3", ONE_ROW, 6, true, 0,
         {Mac(0x1354, 0x65432100), Mac(0x1358, 0xEDCBA988), Mac(0x135C, 0xEDCBA988), Mac(0x1360, 0x00872100)}},
        // E1F6 class: fixed words; 0x1384 gains bits 4 and 12, nibbles 0 and 2 by band.
        {"E1F6 fixed values, 2.4 GHz", "E1F6", RateTableAgsHt3S, 6, false, 0,
         {Mac(0x1354, 0x65432100), Mac(0x1358, 0xEDCBA980), Mac(0x135C, 0xEDCBA988), Mac(0x1360, 0x87872100),
          Mac(0x1384, 0x00001012)}},
        {"E1F6 fixed values, 5 GHz", "E1F6", RateTableCckOfdm, 36, true, 0xFFFFFFFF,
         {Mac(0x1354, 0x65432100), Mac(0x1358, 0xEDCBA980), Mac(0x135C, 0xEDCBA988), Mac(0x1360, 0x87872100),
          Mac(0x1384, 0xFFFFF8F8)}},
        // C8F1 with the three-stream AGS table: MCS 11 falls to 4, 21 to 15; the AGS
        // adjustments set MCS 16 to 8, MCS 8 to 0, and 6, 9, 12 Mb/s to 5.5, 5.5, 11.
        {"C8F1 three-stream AGS table", "C8F1", RateTableAgsHt3S, 6, false, 0,
         {Mac(0x1354, 0x65432100), Mac(0x1358, 0xEDCB4980), Mac(0x135C, 0xEDCBA322), Mac(0x1360, 0x00002100),
          Mac(0x13C4, 0x12111008), Mac(0x13C8, 0x16150F13)}},
        {"C8F1 non-AGS table never writes 0x13C4 or 0x13C8", "C8F1", RateTableHt2S, 6, false, 0,
         {Mac(0x1354, 0x65432100), Mac(0x1358, 0xEDCB4988), Mac(0x135C, 0xEDCBA988), Mac(0x1360, 0x00002100)}},
        // E1xx: AGS adjustments without the three-stream registers; above channel 14 the
        // legacy word keeps its start.
        {"E1B3 AGS HT table, 5 GHz", "E1B3", RateTableAgsHt2S, 36, false, 0,
         {Mac(0x1354, 0x65432100), Mac(0x1358, 0xEDCB4980), Mac(0x135C, 0xEDCBA988), Mac(0x1360, 0x00002100)}},
        // VHT rows by MCS + 8 x NSS: two-stream MCS 3 (index 11) falls to one-stream MCS 4.
        {"E1B3 two-stream VHT table", "E1B3", RateTableAgsVht2S, 36, true, 0,
         {Mac(0x1354, 0x65432100), Mac(0x1358, 0xEDCB4980), Mac(0x135C, 0xEDCBA988), Mac(0x1360, 0x00872100)}},
        // An AGS table on an older chip (the forced-table setting) is read in its 10-byte rows.
        {"AGS table on an older chip", "C5A1", RateTableAgsHt2S, 6, false, 0,
         {Mac(0x1354, 0x65432100), Mac(0x1358, 0xEDCB4988), Mac(0x135C, 0xEDCBA988), Mac(0x1360, 0x00002100)}},
    };
    for (const Case& c : cases) EXPECT_EQ(MacWritesOf(c), c.expected) << c.name;
}

TEST(FallbackTable, NoTableWritesNothing) {
    asic_test::AsicRig rig("C8F1");
    rig.Writes().Clear();
    AsicUpdateAutoFallBackTable(rig.Ad(), nullptr, &rig.Ad()->Ap.MacTab.Content[1]);
    EXPECT_TRUE(rig.Writes().Of(asic_test::Kind::MAC).empty());
}

}  // namespace
