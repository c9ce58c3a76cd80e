// E1F6-class regulatory boundary: clipping of one rate group to a limit and the country
// ceiling, of a whole per-rate table to a limit record, the per-channel copies of limit
// mode 5 and the choice of the active copy at link up.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "driver/include/phy_cfg.h"
#include "driver/txpower/e1f6_power_boundary.h"
#include "driver/txpower/e1f6_rate_power.h"
#include "tests/support/chip_eeprom_support.h"

using namespace chip_eeprom_test;

namespace {

// An E1F6 adapter in limit mode 5 with a limit file of empty records, every target `target`
// and no ceiling.
class Boundary {
public:
    // The driver gets a plain pointer to records_, so a Boundary must stay where it was built
    // while the adapter is in use. Ceilings of all ones lie far above any total used here and so
    // clip nothing.
    explicit Boundary(UCHAR target) : ad_(AdapterWith("E1F6", BlankImage("E1F6"))) {
        E1F6CalBlock& cal = Cal();
        for (int p = 0; p < 2; ++p) {
            cal.PathTargetPower2G[p] = target;
            for (int g = 0; g < 6; ++g) cal.PathTargetPower5G[p][g] = target;
        }
        (*ad_)->TxPower.Cfg.TxPowerLimitMode = TX_POWER_LIMIT_MODE_E1F6_FILE;
        (*ad_)->TxPower.Cfg.TxPowerCeiling2G = 0xFF;
        (*ad_)->TxPower.Cfg.TxPowerCeiling5G = 0xFFFFFFFF;
        (*ad_)->Chip.EepromSettings.Limits.ActivePwrTabE1F6 = records_;
    }
    QXMPAdapter* Ad() { return ad_->get(); }
    E1F6CalBlock& Cal() { return *(*ad_)->Lifecycle.E1F6Cal; }
    // The driver reads the same array, so a change made here counts at the next call. The index is
    // not checked and must be below PWR_TAB_RECORDS_E1F6.
    PwrTabRecordE1F6& Record(size_t i) { return records_[i]; }

private:
    std::unique_ptr<usbdev::DeviceAdapter> ad_;
    // Zeroed, so an empty record has channel 0 and matches none of the channels tested.
    PwrTabRecordE1F6 records_[PWR_TAB_RECORDS_E1F6] = {};
};

// One clip of one rate group. Targets and table values count in half dB, limits and ceilings in
// whole dB: target plus value may reach twice the limit, and beyond that the value becomes twice
// the limit less the target. With target 40 and limit 10 that is 20 - 40 = -20.
struct GroupClipCase {
    const char* name;
    UCHAR target;
    UCHAR channel;
    // A byte of 0 is a real ceiling of 0 dB and not a missing one: 20 + 3 = 23 comes down to 0,
    // stored as -20.
    ULONG ceiling2G, ceiling5G;
    UCHAR txType, rate;
    // Where the type and rate land in the table. The OFDM rates have separate entries per band:
    // rate 7 on 5 GHz is entry 21, while rate 2 on 2.4 GHz is entry 3.
    int entry;
    CHAR value;
    UCHAR limit;
    // Held at -32 at the lowest, the least a six-bit field can carry: 10 - 47 = -37 is stored as
    // -32.
    CHAR stored;
};

// The last row has both bounds in play: the total is 42, the limit allows 30 and the ceiling of 12
// dB allows 24, so 24 - 40 = -16 is stored.
const std::vector<GroupClipCase> kGroupClips = {
    {"40 + 0 over a limit of 10", 40, 6, 0xFF, ~0u, PHYCFG_MODE_OFDM, 6, 5, 0, 10, -20},
    {"47 + 4 under no limit", 47, 6, 0xFF, ~0u, PHYCFG_MODE_HTMIX, 0, 7, 4, 50, 4},
    {"47 over a limit of 5: -37 held", 47, 6, 0xFF, ~0u, PHYCFG_MODE_HTMIX, 7, 11, 0, 5, -32},
    {"exactly at the limit", 40, 36, 0xFF, ~0u, PHYCFG_MODE_OFDM, 0, 17, -6, 17, -6},
    {"ceiling 0: a positive total to 0", 20, 1, 0x00, ~0u, PHYCFG_MODE_OFDM, 2, 3, 3, 50, -20},
    {"ceiling 0: a negative total stays", 0, 1, 0x00, ~0u, PHYCFG_MODE_OFDM, 2, 3, -5, 50, -5},
    {"ceiling 0 below a target over 32", 40, 1, 0x00, ~0u, PHYCFG_MODE_OFDM, 2, 3, 0, 50, -32},
    {"2.4 GHz ceiling is the low byte", 30, 13, 0xFFFFFF0A, 0, PHYCFG_MODE_CCK, 0, 0, 0, 50, -10},
    {"36-48: bits 24-31", 30, 48, 0, 0x0AFFFFFF, PHYCFG_MODE_OFDM, 7, 21, 0, 50, -10},
    {"52-64: bits 16-23", 30, 52, 0, 0xFF0BFFFF, PHYCFG_MODE_OFDM, 7, 21, 0, 50, -8},
    {"100-140: bits 8-15", 30, 140, 0, 0xFFFF0CFF, PHYCFG_MODE_OFDM, 7, 21, 0, 50, -6},
    {"149-173: bits 0-7", 30, 165, 0, 0xFFFFFF0D, PHYCFG_MODE_OFDM, 7, 21, 0, 50, -4},
    {"144 has no ceiling", 30, 144, 0, 0, PHYCFG_MODE_OFDM, 7, 21, 0, 50, 0},
    {"184 has no ceiling", 30, 184, 0, 0, PHYCFG_MODE_OFDM, 7, 21, 0, 50, 0},
    {"the smaller of limit and ceiling", 40, 40, 0, 0x0CFFFFFF, PHYCFG_MODE_VHT, 9, 28, 2, 15, -16},
};

}  // namespace

TEST(E1F6Boundary, OneRateGroup) {
    for (const GroupClipCase& c : kGroupClips) {
        Boundary b(c.target);
        b.Ad()->TxPower.Cfg.TxPowerCeiling2G = c.ceiling2G;
        b.Ad()->TxPower.Cfg.TxPowerCeiling5G = c.ceiling5G;
        RatePowerE1F6 table{};
        // A value other than 0 in the remaining entries shows both a clip that spreads to them and
        // one that clears them.
        for (CHAR& v : table.Value) v = 1;
        table.Value[c.entry] = c.value;
        const UCHAR band5G = c.channel > 14 ? 1 : 0;
        CheckTxPowerBoundaryE1F6(b.Ad(), &table, band5G, c.channel, 0, c.txType, c.rate, c.limit);
        for (int e = 0; e < 31; ++e) EXPECT_EQ(e == c.entry ? c.stored : 1, table.Value[e]) << c.name << ", entry " << e;
    }
}

namespace {

// Entries of a per-rate table by what they serve.
constexpr int CCK_ENTRIES[] = {0, 1};
// Eight OFDM rates share five entries: rates 0 and 1 the first, 2 and 3 the second, 4 and 5 the
// third, while 6 and 7 have one each.
constexpr int OFDM_2G[] = {2, 3, 4, 5, 6};
constexpr int HT_ENTRIES[] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
constexpr int OFDM_5G[] = {17, 18, 19, 20, 21};
// The VHT entries clipped at every bandwidth. MCS 8 and 9 lie beyond them, in 27 and 28 on 5 GHz
// and in 29 and 30 on 2.4 GHz.
constexpr int VHT_LOW[] = {22, 23, 24, 25, 26};

// A channel and bandwidth with the entries that the record of FillRecord must change in a table of
// zeros.
struct TableCase {
    const char* name;
    UCHAR channel, bandwidth;
    std::vector<std::pair<int, int>> stored;   // entries changed from 0 (every other stays 0)
};

// Target 40; the record's limits: OFDM {10, 12, 0, 60, 9, 9, 30, 0}, CCK {11, 0, 0, 0}, HT 20 MHz
// all 15, HT 40 MHz all 18, VHT 20 MHz all 19, 40 MHz all 17, 80 MHz all 16 (but MCS 9: 14).
std::vector<std::pair<int, int>> All(std::initializer_list<int> entries, int v) {
    std::vector<std::pair<int, int>> out;
    for (int e : entries) out.emplace_back(e, v);
    return out;
}
// The groups are simply strung together. Should an entry come twice, the later value would win
// when TableByRecord fills its expected table.
std::vector<std::pair<int, int>> Join(std::vector<std::vector<std::pair<int, int>>> parts) {
    std::vector<std::pair<int, int>> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Each value is twice the limit less 40: HT at 20 MHz gives 30 - 40 = -10 and VHT at 80 MHz 32 -
// 40 = -8. MCS 9 is left alone at 20 MHz, so entries 28 and 30 are missing from those rows.
const std::vector<TableCase> kTables = {
    {"2.4 GHz 20 MHz", 6, 0,
     Join({{{0, -18}, {2, -20}, {4, -22}}, All({7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, -10),
           All({22, 23, 24, 25, 26, 29}, -2)})},
    {"2.4 GHz 40 MHz", 6, 1,
     Join({{{0, -18}, {2, -20}, {4, -22}}, All({7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, -4),
           All({22, 23, 24, 25, 26, 29, 30}, -6)})},
    {"5 GHz 20 MHz", 36, 0,
     Join({{{17, -20}, {19, -22}}, All({7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, -10), All({22, 23, 24, 25, 26, 27}, -2)})},
    {"5 GHz 80 MHz: HT not clipped", 42, 2, Join({{{17, -20}, {19, -22}, {28, -12}}, All({22, 23, 24, 25, 26, 27}, -8)})},
};

void FillRecord(PwrTabRecordE1F6& r, UCHAR channel) {
    r.Channel = channel;
    // A limit of 0 means no limit: rate 2 has 0 and rate 3 has 60, so their shared entry stays 0,
    // where a limit of 0 dB would have pushed it to -32. The 30 of rate 6 allows 60, above the
    // target of 40, and changes nothing either.
    const UCHAR ofdm[8] = {10, 12, 0, 60, 9, 9, 30, 0};
    std::copy(ofdm, ofdm + 8, r.Ofdm);
    // The other three CCK limits stay 0 from the zeroed record and so do not clip.
    r.Cck[0] = 11;
    std::fill(std::begin(r.Ht20M), std::end(r.Ht20M), 15);
    std::fill(std::begin(r.Ht40M), std::end(r.Ht40M), 18);
    std::fill(std::begin(r.Vht20M), std::end(r.Vht20M), 19);
    std::fill(std::begin(r.Vht40M), std::end(r.Vht40M), 17);
    std::fill(std::begin(r.Vht80M), std::end(r.Vht80M), 16);
    r.Vht80M[9] = 14;
}

// Finds a key's place by its contents, so the tests don't depend on the order of the driver's
// lists.
template <size_t N>
size_t KeyIndex(const E1F6ChannelKey (&keys)[N], UCHAR channel, UCHAR bandwidth) {
    for (size_t i = 0; i < N; ++i)
        if (keys[i].Channel == channel && keys[i].Bandwidth == bandwidth) return i;
    // ASSERT macros need a void function, so the failure is recorded here and index 0 returned,
    // which keeps the caller within the array.
    ADD_FAILURE() << "no key (" << int(channel) << ", " << int(bandwidth) << ")";
    return 0;
}

}  // namespace

TEST(E1F6Boundary, TableByRecord) {
    for (const TableCase& c : kTables) {
        Boundary b(40);
        b.Record(0).Channel = 1;   // another channel's record first
        // Taken by mistake, a limit of 1 dB would clip the OFDM entries to -32.
        std::fill(std::begin(b.Record(0).Ofdm), std::end(b.Record(0).Ofdm), 1);
        // Records 1 and 2 stay empty, so the search has to go past them to find the channel.
        FillRecord(b.Record(3), c.channel);
        b.Record(4).Channel = c.channel;   // a later record for the channel counts for nothing
        std::fill(std::begin(b.Record(4).Ofdm), std::end(b.Record(4).Ofdm), 1);
        RatePowerE1F6 table{};
        TxPowerBoundaryTableE1F6(b.Ad(), &table, c.channel, c.bandwidth);
        std::vector<int> want(31, 0);
        // Entries not named keep the 0 they started with, so an extra clip fails as well as a
        // missing one.
        for (auto [e, v] : c.stored) want[e] = v;
        for (int e = 0; e < 31; ++e) EXPECT_EQ(want[e], table.Value[e]) << c.name << ", entry " << e;
    }
}

TEST(E1F6Boundary, NoFileOrNoRecord) {
    Boundary b(47);
    b.Ad()->TxPower.Cfg.TxPowerCeiling5G = 0x14FFFFFF;   // 20 dB on 36-48
    RatePowerE1F6 table{};
    // Every entry starts at 4, for a total of 47 + 4 = 51, above the 40 that the ceiling allows.
    for (CHAR& v : table.Value) v = 4;
    // No record for 36: only the ceiling holds (P 51 to 40: -7), every 5 GHz group.
    TxPowerBoundaryTableE1F6(b.Ad(), &table, 36, 0);
    for (int e : OFDM_5G) EXPECT_EQ(-7, table.Value[e]) << e;
    for (int e : HT_ENTRIES) EXPECT_EQ(-7, table.Value[e]) << e;
    for (int e : VHT_LOW) EXPECT_EQ(-7, table.Value[e]) << e;
    // The CCK and 2.4 GHz OFDM entries don't serve channel 36 and keep their 4 even though their
    // total is over the ceiling too.
    for (int e : CCK_ENTRIES) EXPECT_EQ(4, table.Value[e]) << e;
    for (int e : OFDM_2G) EXPECT_EQ(4, table.Value[e]) << e;
    EXPECT_EQ(4, table.Value[28]) << "VHT MCS 9 at 20 MHz";
    // No file: nothing.
    b.Ad()->Chip.EepromSettings.Limits.ActivePwrTabE1F6 = nullptr;
    RatePowerE1F6 untouched{};
    for (CHAR& v : untouched.Value) v = 4;
    TxPowerBoundaryTableE1F6(b.Ad(), &untouched, 36, 0);
    // The ceiling is still set at this point, yet without a file it is not applied either.
    for (CHAR v : untouched.Value) EXPECT_EQ(4, v);
}

// The copies: keyed and clipped in mode 5, plain copies keyed (0, 0) in any other mode; the
// active table follows the centre channel and bandwidth at link up.
TEST(E1F6Boundary, PerChannelCopiesAndSelection) {
    for (UCHAR mode : {UCHAR(0), UCHAR(1), UCHAR(4), UCHAR(5)}) {
        Boundary b(40);
        b.Ad()->TxPower.Cfg.TxPowerLimitMode = mode;
        // Of all channels only 42 gets a record, so in mode 5 one copy is clipped and the others
        // must equal the default.
        FillRecord(b.Record(0), 42);
        E1F6CalBlock& cal = b.Cal();
        // Small values, 0 to 2, which tell neighbouring entries apart and show that a copy really
        // came from the default table.
        for (int e = 0; e < 31; ++e) cal.DefaultRatePower.Value[e] = CHAR(e % 3);
        // Makes the copies from the default table and the records, so both have to be filled
        // before this call.
        CheckTxPowerConstraintOnRegulatoryE1F6Tssi(b.Ad());
        for (ULONG i = 0; i < E1F6_CHANNEL_ENTRIES_5G; ++i) {
            const ChannelRatePowerEntry& entry = cal.ChannelRatePower5G[i];
            if (mode != 5) {
                EXPECT_EQ(0, entry.Channel);
                EXPECT_EQ(0, entry.Bandwidth);
                for (int e = 0; e < 31; ++e) EXPECT_EQ(e % 3, entry.Rates.Value[e]);
                continue;
            }
            EXPECT_EQ(RatePowerChannels5G[i].Channel, entry.Channel);
            EXPECT_EQ(RatePowerChannels5G[i].Bandwidth, entry.Bandwidth);
            const bool limited = entry.Channel == 42 && entry.Bandwidth == 2;
            // Entry 23 holds 2, a total of 42. The record allows 16 dB at 80 MHz, which is 32, so
            // the copy for channel 42 stores 32 - 40 = -8.
            EXPECT_EQ(limited ? -8 : 23 % 3, entry.Rates.Value[23]) << "channel " << int(entry.Channel);
        }
        b.Ad()->Sta.Cfg.CentralChannel = 42;
        b.Ad()->Radio.CurrentBandwidth = 2;
        SelectPerRateTxPowerCtrlOverMacTableE1F6(b.Ad(), TRUE);
        const size_t at42 = KeyIndex(RatePowerChannels5G, 42, 2);
        // The address is compared as well as a value, since in the other modes a copy has the same
        // contents as the default table.
        EXPECT_EQ(mode == 5 ? &cal.ChannelRatePower5G[at42].Rates : &cal.DefaultRatePower, cal.ActiveRatePower);
        EXPECT_EQ(mode == 5 ? -8 : 22 % 3, cal.ActiveRatePower->Value[22]);
        b.Ad()->Radio.CurrentBandwidth = 1;   // 42 is no 40 MHz centre
        SelectPerRateTxPowerCtrlOverMacTableE1F6(b.Ad(), TRUE);
        // With no key for the channel and bandwidth, the default table is used even in mode 5.
        EXPECT_EQ(&cal.DefaultRatePower, cal.ActiveRatePower);
        // The bandwidth is still code 1 from the step before, so the key looked for is (11, 1).
        b.Ad()->Sta.Cfg.CentralChannel = 11;
        SelectPerRateTxPowerCtrlOverMacTableE1F6(b.Ad(), TRUE);
        const size_t at11 = KeyIndex(RatePowerChannels2G, 11, 1);
        EXPECT_EQ(mode == 5 ? &cal.ChannelRatePower2G[at11].Rates : &cal.DefaultRatePower, cal.ActiveRatePower);
        // FALSE returns to the default table although channel 11 has a copy of its own.
        SelectPerRateTxPowerCtrlOverMacTableE1F6(b.Ad(), FALSE);
        EXPECT_EQ(&cal.DefaultRatePower, cal.ActiveRatePower);
    }
}

// The keys: 2.4 GHz channels in the first list, 5 GHz in the second, bandwidth codes 0-2, no
// key twice, every 20 MHz channel of each band.
TEST(E1F6Boundary, ChannelKeysShape) {
    // One set serves both lists, so the insert fails on a key repeated within a list or across the
    // two.
    std::set<std::pair<int, int>> seen;
    for (const E1F6ChannelKey& k : RatePowerChannels2G) {
        EXPECT_TRUE(k.Channel >= 1 && k.Channel <= 14) << int(k.Channel);
        // Code 2, 80 MHz, has no place on 2.4 GHz.
        EXPECT_LE(k.Bandwidth, 1) << int(k.Channel);
        EXPECT_TRUE(seen.insert({k.Channel, k.Bandwidth}).second) << int(k.Channel);
    }
    for (const E1F6ChannelKey& k : RatePowerChannels5G) {
        EXPECT_GT(k.Channel, 14);
        EXPECT_LE(k.Bandwidth, 2) << int(k.Channel);
        EXPECT_TRUE(seen.insert({k.Channel, k.Bandwidth}).second) << int(k.Channel);
    }
    for (int ch = 1; ch <= 14; ++ch) EXPECT_EQ(1u, seen.count({ch, 0})) << ch;
    for (int ch : {36, 40, 44, 48, 52, 56, 60, 64, 100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 144, 149, 153,
                   157, 161, 165})
        EXPECT_EQ(1u, seen.count({ch, 0})) << ch;
    // Centre channels of 80 MHz blocks: 42, for one, is the middle of 36, 40, 44 and 48.
    for (int ch : {42, 58, 106, 122, 155}) EXPECT_EQ(1u, seen.count({ch, 2})) << ch;
}
