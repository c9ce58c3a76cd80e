// The BSSID-list query: item layout (lengths, padding, rates, channel frequency, SSID rules,
// signal strength and its report correction), sorting, the saved list with its retention time
// and channel rule (also across a wrap of the system time's low 32 bits), the 131,072-byte
// store, the joined network's pending record, and the 123-byte probe.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "driver/core/qxmp_alloc.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/oid/bssid_list.h"
#include "driver/sta/link/joined_bss_record.h"
#include "driver/sta/scan/bss_table.h"
#include "driver/sta/scan/bss_table_publish.h"
#include "platform/kernel/clock.h"
#include "tests/oid/query_tail_support.h"

namespace {

// The elements start at byte 116 of an item; with the 12 fixed bytes (time stamp, interval,
// capabilities) the variable ones start at 128.
constexpr ULONG ITEM_FIXED = 128;   // NDIS_WLAN_BSSID_EX up to IEs, plus the 12 fixed IEs

using oid_test::QueryResult;

// One listed item as read back from the answer bytes.
struct Item {
    // Distance to the next item, padding included.
    ULONG Length;
    std::vector<UCHAR> Bssid;
    // Length as the query reported it, 0 for a hidden name.
    ULONG SsidLength;
    std::vector<UCHAR> Ssid;
    LONG Rssi;
    // Centre frequency in kHz.
    ULONG DsConfig;
    ULONG Infrastructure;
    std::vector<UCHAR> Rates;
    // Counts the 12 fixed bytes but not the padding, so it is 12 for a network without variable
    // elements.
    ULONG IeLength;
    std::vector<UCHAR> Ies;   // after the 12 fixed bytes
};

// Reads the count from the first four bytes, then walks from item to item by each one's Length. It
// trusts the counts and lengths in the buffer, so it needs a complete answer and not a refused
// query's.
std::vector<Item> ParseList(const std::vector<UCHAR>& b) {
    std::vector<Item> items;
    const ULONG n = GetLe32(b.data());
    ULONG at = 4;
    for (ULONG i = 0; i < n; ++i) {
        const UCHAR* p = b.data() + at;
        Item it;
        it.Length = GetLe32(p);
        it.Bssid.assign(p + 4, p + 10);
        it.SsidLength = GetLe32(p + 12);
        // The SSID field is 32 bytes wide; the cut keeps a wrong length from running into the
        // fields behind it, while SsidLength still shows the wrong value.
        it.Ssid.assign(p + 16, p + 16 + std::min<ULONG>(it.SsidLength, 32));
        it.Rssi = static_cast<LONG>(GetLe32(p + 52));
        it.DsConfig = GetLe32(p + 72);
        it.Infrastructure = GetLe32(p + 92);
        it.Rates.assign(p + 96, p + 112);
        it.IeLength = GetLe32(p + 112);
        // IeLength counts from byte 116. For 17 the range is 128 to 133, which gives the 5
        // variable bytes and leaves the 3 bytes of padding out.
        it.Ies.assign(p + ITEM_FIXED, p + 116 + it.IeLength);
        items.push_back(it);
        at += it.Length;
    }
    return items;
}

// Tests fill the adapter's scan table through AddEntry, and Query publishes it and runs the real
// query. The saved list stays in the adapter between queries, so the order of adding, listing and
// removing is what each test is about.
class BssidListTest : public testing::Test {
protected:
    void SetUp() override {
        ad_ = std::make_unique<QXMPAdapter>();
        ASSERT_EQ(NDIS_STATUS_SUCCESS, QXMPAllocTyped(&Ad()->Mlme.BssIEStore, BSS_IE_STORE_SIZE, QX_TAG_BSS_IE_STORE));
        // A zeroed store reads as a saved list with a count of 0.
        NdisZeroMemory(Ad()->Mlme.BssIEStore, BSS_IE_STORE_SIZE);
        ScanChannelList& list = Ad()->Sta.Cfg.ChannelList;
        // Channels 1-13 and 36-48 are allowed. 14 and 52 are missing on purpose: the test of saved
        // networks uses them as channels off the list.
        for (UCHAR c = 1; c <= 13; ++c) list.Entry[list.Count++].Channel = c;
        for (UCHAR c : {36, 40, 44, 48}) list.Entry[list.Count++].Channel = c;
        // The current channel selects the band whose LNA gain is added to the reported strength; 6
        // means 2.4 GHz.
        Ad()->Sta.Cfg.Channel.Write(6);
        // Retention in seconds; the tests that step the clock by 59, 1 and 50 seconds count on
        // this value.
        Ad()->Oid.Cfg.BssidRepositTime = 60;
    }
    void TearDown() override {
        // Frees a joined-network record that a test may have left pending; it must go before the
        // adapter that points to it.
        JoinedBssRecordFree(Ad());
        QXMPFreeMemory(&Ad()->Mlme.BssIEStore, BSS_IE_STORE_SIZE);
    }
    QXMPAdapter* Ad() { return ad_.get(); }

    // Adds a scan-table entry; index is the last BSSID byte.
    BssEntry& AddEntry(UCHAR index, const char* ssid, UCHAR channel, CHAR rssi, USHORT varIeLen = 0) {
        BssTable& t = Ad()->Mlme.ScanTab;
        // Add returns the count before the increment, which is the index of the new slot. The
        // caller must stay within the table's 128 entries.
        BssEntry& e = t.Entry[t.BssNr.Add(1)];
        // RemoveAll only resets the count, so a reused slot would otherwise keep fields of the
        // network that was there before.
        NdisZeroMemory(&e, sizeof(e));
        const UCHAR bssid[6] = {0x02, 0x11, 0x22, 0x33, 0x44, index};
        std::memcpy(e.Bssid, bssid, 6);
        e.SsidLen = static_cast<UCHAR>(std::strlen(ssid));
        std::memcpy(e.Ssid, ssid, e.SsidLen);
        e.Channel = channel;
        e.Rssi = rssi;
        e.BssType = BSS_TYPE_INFRA;
        e.BeaconPeriod = 100;
        const UCHAR rates[] = {0x82, 0x84, 0x8B, 0x96};
        std::memcpy(e.SupRate, rates, sizeof(rates));
        e.SupRateLen = sizeof(rates);
        e.VarIeLen = varIeLen;
        // A running pattern that wraps after 256 bytes, so a shifted or truncated copy of the
        // elements shows up in the comparison.
        for (USHORT i = 0; i < varIeLen; ++i) e.VarIes[i] = static_cast<UCHAR>(0xA0 + i);
        // Returned by reference so that a test can change further fields; it must do so before the
        // next Query, which publishes the table.
        return e;
    }
    // Empties the scan table only. The saved list stays, and that is how the tests make a network
    // fall silent.
    void RemoveAll() { Ad()->Mlme.ScanTab.BssNr.Write(0); }

    // The MLME thread publishes the scan table after each message; the tests change it directly.
    QueryResult Query(ULONG length = 200000) {
        BssTablePublish(Ad());
        return oid_test::RunQuery(BssidListQuery, Ad(), OID_802_11_BSSID_LIST, length);
    }
    std::vector<Item> List() {
        QueryResult r = Query();
        EXPECT_EQ(NDIS_STATUS_SUCCESS, r.Status);
        // Cuts the buffer to the bytes actually written before it is parsed.
        r.Bytes.resize(r.Written);
        return ParseList(r.Bytes);
    }

private:
    std::unique_ptr<QXMPAdapter> ad_;
};

std::vector<UCHAR> Bssid(UCHAR index) { return {0x02, 0x11, 0x22, 0x33, 0x44, index}; }

void AdvanceSeconds(ULONG seconds) {
    // The stall takes microseconds, so each round moves the clock by one second.
    for (ULONG i = 0; i < seconds; ++i) KeStallExecutionProcessor(1000000);
}

ULONGLONG SystemTime() {
    LARGE_INTEGER t;
    KeQuerySystemTime(&t);
    // In units of 100 ns: one second is 10,000,000.
    return static_cast<ULONGLONG>(t.QuadPart);
}

TEST_F(BssidListTest, EmptyTableAnswersFourBytes) {
    // With nothing listed or saved the answer is just the count, so even a 64-byte buffer is
    // enough.
    const QueryResult r = Query(64);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, r.Status);
    EXPECT_EQ(4u, r.Written);
    EXPECT_EQ(4u, r.Needed);
    EXPECT_EQ(0u, GetLe32(r.Bytes.data()));
}

TEST_F(BssidListTest, EmptyTableWith123ByteBufferAsksFor124AndLeavesTheSavedListAlone) {
    AddEntry(1, "kept", 6, -50);
    // This listing also saves the network, which the probe below must then leave untouched.
    ASSERT_EQ(1u, List().size());
    RemoveAll();
    // A full copy of the store, so that a change anywhere in it is noticed and not only a change
    // of the count.
    std::vector<UCHAR> store(Ad()->Mlme.BssIEStore, Ad()->Mlme.BssIEStore + BSS_IE_STORE_SIZE);
    const ULONGLONG stamp = Ad()->Mlme.BssIEStoreStamp[0];

    const QueryResult r = Query(123);
    EXPECT_EQ(NDIS_STATUS_BUFFER_TOO_SHORT, r.Status);
    // The saved network would need more room, yet the answer is 124: this length is answered as a
    // probe, without looking at the saved list.
    EXPECT_EQ(124u, r.Needed);
    EXPECT_EQ(0u, r.Written);
    EXPECT_EQ(0, std::memcmp(store.data(), Ad()->Mlme.BssIEStore, BSS_IE_STORE_SIZE));
    EXPECT_EQ(stamp, Ad()->Mlme.BssIEStoreStamp[0]);
    // Any other length lists the saved network.
    EXPECT_EQ(1u, List().size());
}

TEST_F(BssidListTest, ItemLengthPadsTheElementsToFourBytes) {
    struct Case {
        USHORT VarIes;
        ULONG Length;
        ULONG IeLength;
    };
    // The length is 116 + IeLength rounded up to a multiple of 4: with 5 variable bytes 116 + 17 =
    // 133 becomes 136, while 8 bytes give 136 exactly and need no padding.
    const Case cases[] = {{0, 128, 12}, {5, 136, 17}, {8, 136, 20}, {1024, 1152, 1036}};
    UCHAR index = 1;
    for (const Case& c : cases) AddEntry(index++, "pad", 6, -50, c.VarIes);
    const std::vector<Item> items = List();
    ASSERT_EQ(std::size(cases), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].Length, items[i].Length);
        EXPECT_EQ(cases[i].IeLength, items[i].IeLength);
        ASSERT_EQ(cases[i].VarIes, items[i].Ies.size());
        for (USHORT k = 0; k < cases[i].VarIes; ++k) EXPECT_EQ(static_cast<UCHAR>(0xA0 + k), items[i].Ies[k]);
    }
}

TEST_F(BssidListTest, SupportedRatesThenExtendedRatesCutAtSixteen) {
    const UCHAR sup[8] = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24};
    const UCHAR ext[12] = {0x30, 0x48, 0x60, 0x6C, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    for (UCHAR extLen : {4, 12}) {
        SCOPED_TRACE(int(extLen));
        RemoveAll();
        BssEntry& e = AddEntry(1, "rates", 6, -50);
        std::memcpy(e.SupRate, sup, 8);
        e.SupRateLen = 8;
        std::memcpy(e.ExtRate, ext, extLen);
        e.ExtRateLen = extLen;
        const std::vector<Item> items = List();
        ASSERT_EQ(1u, items.size());
        std::vector<UCHAR> expected(sup, sup + 8);
        // The field has 16 bytes and 8 are taken by the supported rates, so at most 8 extended
        // ones fit. With 4 the rest is zero; with 12 the last 4 are dropped.
        expected.insert(expected.end(), ext, ext + std::min<int>(extLen, 8));
        expected.resize(16, 0);
        EXPECT_EQ(expected, items[0].Rates);
    }
}

TEST_F(BssidListTest, DsConfigIsTheCentreFrequencyOrChannelOnesForUnknownChannels) {
    const struct {
        UCHAR Channel;
        ULONG Khz;
    } cases[] = {{1, 2412000}, {13, 2472000}, {14, 2484000}, {15, 2412000}, {36, 5180000}, {165, 5825000}, {35, 2412000}};
    UCHAR index = 1;
    for (const auto& c : cases) AddEntry(index++, "f", c.Channel, -50);
    const std::vector<Item> items = List();
    ASSERT_EQ(std::size(cases), items.size());
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(cases[i].Khz, items[i].DsConfig) << int(cases[i].Channel);
}

TEST_F(BssidListTest, FixedFieldsOfAnItem) {
    BssEntry& e = AddEntry(7, "fields", 11, -61, 3);
    e.BssType = BSS_TYPE_ADHOC;
    e.FixedIes.TimeStamp = 0x1122334455667788ull;
    e.FixedIes.BeaconInterval = 100;
    e.FixedIes.Capabilities = 0x0411;
    const std::vector<Item> items = List();
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(Bssid(7), items[0].Bssid);
    EXPECT_EQ(0u, items[0].Infrastructure);
    EXPECT_EQ(-61, items[0].Rssi);
    EXPECT_EQ(std::vector<UCHAR>({'f', 'i', 'e', 'l', 'd', 's'}), items[0].Ssid);
    // Read again as raw bytes, because Item does not keep these fields. The scan entry still comes
    // first, although the first listing has saved a copy of it.
    QueryResult r = Query();
    const UCHAR* item = r.Bytes.data() + 4;
    EXPECT_EQ(32u, GetLe32(item + 60));                       // Configuration.Length
    EXPECT_EQ(100u, GetLe32(item + 64));                      // BeaconPeriod
    // The 12 fixed bytes are the time stamp at 116, the interval at 124 and the capabilities at
    // 126.
    EXPECT_EQ(0x1122334455667788ull, GetLe64(item + 116));    // fixed IEs: time stamp
    EXPECT_EQ(100, GetLe16(item + 124));
    EXPECT_EQ(0x0411, GetLe16(item + 126));
}

TEST_F(BssidListTest, HiddenSsidRules) {
    struct Case {
        UCHAR Show;
        ULONG AuthMode;
        UCHAR Port;
        bool Reported;
    };
    // A hidden name is reported when the setting asks for it, or in a WPA mode as long as the port
    // is not yet secured. Open and shared modes do not qualify, and securing the port hides the
    // name again.
    const Case cases[] = {
        {0, AUTH_MODE_OPEN, PORT_NOT_SECURED, false},
        {1, AUTH_MODE_OPEN, PORT_NOT_SECURED, true},
        {0, AUTH_MODE_WPA, PORT_NOT_SECURED, true},
        {0, AUTH_MODE_WPA2_PSK, PORT_NOT_SECURED, true},
        {0, AUTH_MODE_WPA2_PSK, PORT_SECURED, false},
        {0, AUTH_MODE_SHARED, PORT_NOT_SECURED, false},
    };
    AddEntry(1, "hidden", 6, -50).HiddenInBeacon = 1;
    AddEntry(2, "shown", 6, -50);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.Show) << " " << c.AuthMode << " " << int(c.Port));
        Ad()->Oid.Cfg.ShowHiddenSsid = c.Show;
        Ad()->Security.Cfg.AuthMode = c.AuthMode;
        Ad()->Security.Cfg.PortSecured.Write(c.Port);
        const std::vector<Item> items = List();
        ASSERT_EQ(2u, items.size());
        // Hiding takes away only the name: the item stays in the list with an SSID length of 0.
        EXPECT_EQ(c.Reported ? 6u : 0u, items[0].SsidLength);
        EXPECT_EQ(c.Reported ? std::vector<UCHAR>({'h', 'i', 'd', 'd', 'e', 'n'}) : std::vector<UCHAR>{}, items[0].Ssid);
        EXPECT_EQ(5u, items[1].SsidLength);
    }
}

TEST_F(BssidListTest, ReportedRssiTakesTheLnaGainOfTheCurrentBandAndTheCorrection) {
    struct Case {
        USHORT Antenna;
        UCHAR Gain24;
        UCHAR Channel;     // current channel
        USHORT Correction;
        CHAR Rssi;
        LONG Reported;
    };
    // The gain counts only with bit 15 of the antenna word set: -70 + 5 = -65. The correction
    // counts only with its bit 0 set and takes its level from the bits above: 0x51 is level 5.
    const Case cases[] = {
        {0x0011, 5, 6, 0, -70, -70},          // no gain flag
        {0x8011, 5, 6, 0, -70, -65},          // 2.4 GHz gain
        {0x8011, 0xFF, 6, 0, -70, -70},       // blank gain byte
        {0x8011, 5, 36, 0, -70, -67},         // low 5 GHz band gain (3)
        {0x8011, 5, 100, 0, -70, -68},        // middle band (2)
        {0x8011, 5, 149, 0, -70, -69},        // high band (1)
        {0x0011, 5, 6, 0x51, -70, -66},       // level 5: column 9 adds 4
        {0x0011, 5, 6, 0x51, -90, -90},       // below -85
        {0x0011, 5, 6, 0x51, -30, -30},       // above -40
        {0x0011, 5, 6, 0x50, -70, -70},       // correction bit clear
    };
    AddEntry(1, "s", 6, -70);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.Antenna << " " << std::dec << int(c.Channel) << " " << c.Correction);
        ChipEepromSettings& ee = Ad()->Chip.EepromSettings;
        ee.AntennaWord = c.Antenna;
        ee.LnaGain[0] = c.Gain24;
        ee.LnaGain[1] = 3;
        ee.LnaGain[2] = 2;
        ee.LnaGain[3] = 1;
        // The band comes from the channel the station is on, not the listed network's, which stays
        // on 6 in all the cases.
        Ad()->Sta.Cfg.Channel.Write(c.Channel);
        Ad()->Oid.RssiReportCorrection = c.Correction;
        // Changes the entry in place; List publishes the table again, so the new value reaches the
        // query.
        Ad()->Mlme.ScanTab.Entry[0].Rssi = c.Rssi;
        const std::vector<Item> items = List();
        ASSERT_EQ(1u, items.size());
        EXPECT_EQ(c.Reported, items[0].Rssi);
    }
}

TEST(RssiReportCorrection, LevelsAndBounds) {
    struct Case {
        USHORT Correction;
        LONG In;
        LONG Out;
    };
    // Both bounds are included and tested on the input only: -85 is raised to -76 and -40 to -39,
    // while -86 and -39 pass unchanged. At one level weaker signals gain more: at level 5, -41
    // gains 1, -70 gains 4 and -85 gains 9.
    const Case cases[] = {
        {0x51, -70, -66}, {0x51, -41, -40}, {0x51, -40, -39}, {0x51, -85, -76}, {0x51, -86, -86}, {0x51, -39, -39},
        {0x01, -70, -68},   // level 0 counts as 1: column 9 adds 2
        {0x11, -70, -68},   // level 1
        {0x71, -70, -64},   // level 7: adds 6
        {0xF1, -70, -64},   // above 7 counts as 7
        {0x61, -80, -69},   // level 6, column 4 (threshold -80) adds 11
        {0x50, -70, -70},   // disabled
    };
    auto ad = std::make_unique<QXMPAdapter>();
    for (const Case& c : cases) {
        ad->Oid.RssiReportCorrection = c.Correction;
        LONG rssi = c.In;
        // Corrects the value in place, so each case starts from its own copy.
        QXMPAdjustRssiForReport(ad.get(), &rssi);
        EXPECT_EQ(c.Out, rssi) << std::hex << c.Correction << std::dec << " " << c.In;
    }
}

TEST_F(BssidListTest, SortedListHoldsTheStrongest64) {
    Ad()->Oid.Cfg.BssidListSortByRssi = 1;
    // RSSI -20 - (i * 37 mod 100) / 2: distinct strengths in a scrambled table order.
    std::vector<LONG> rssi;
    // 37 and 100 have no common factor, so the remainders take every value from 0 to 99 once. i =
    // 1 gives -57, i = 2 gives -94 and i = 3 gives -31; the weakest, -119, still fits a CHAR.
    for (UCHAR i = 0; i < 100; ++i) {
        const LONG value = -20 - static_cast<LONG>((i * 37) % 100);
        rssi.push_back(value);
        AddEntry(i, "net", 6, static_cast<CHAR>(value));
    }
    const std::vector<Item> items = List();
    ASSERT_EQ(64u, items.size());
    // With strengths one apart from -20 down, the item at position k must be -20 - k, and the last
    // of the 64 is -83.
    for (size_t k = 0; k < items.size(); ++k) EXPECT_EQ(-20 - static_cast<LONG>(k), items[k].Rssi) << k;
}

TEST_F(BssidListTest, SortedListPutsTheCurrentSsidFirstAndKeepsTheWeakestInOrder) {
    Ad()->Oid.Cfg.BssidListSortByRssi = 1;
    const char own[] = "home";
    std::memcpy(Ad()->Sta.CurrentSsid, own, 4);
    // The name is stored without a terminator, so its length has to be set with it.
    Ad()->Sta.CurrentSsidLen = 4;
    AddEntry(1, "a", 6, -99);
    AddEntry(2, "b", 6, -40);
    AddEntry(3, "c", 6, -100);
    AddEntry(4, "home", 6, -90);
    AddEntry(5, "d", 6, -60);
    AddEntry(6, "e", 6, -99);
    AddEntry(7, "f", 6, -30);
    const std::vector<Item> items = List();
    ASSERT_EQ(7u, items.size());
    // Network 4 leads because of its name, although it is weaker than 7, 2 and 5. Then strength
    // decides, down to 1, 3 and 6 at -99, -100 and -99: these follow in table order, so 3 comes
    // before the slightly stronger 6.
    const UCHAR expected[] = {4, 7, 2, 5, 1, 3, 6};
    for (size_t k = 0; k < items.size(); ++k) EXPECT_EQ(Bssid(expected[k]), items[k].Bssid) << k;
}

TEST_F(BssidListTest, SortedListLeavesTheSavedListAlone) {
    AddEntry(1, "x", 6, -50);
    ASSERT_EQ(1u, List().size());
    Ad()->Oid.Cfg.BssidListSortByRssi = 1;
    RemoveAll();
    AddEntry(2, "y", 6, -50);
    EXPECT_EQ(1u, List().size());               // the saved network is not merged
    EXPECT_EQ(1u, GetLe32(Ad()->Mlme.BssIEStore));
    // The store begins with the 4-byte count, and the BSSID is at byte 4 of the first item, hence
    // bytes 8 to 13.
    EXPECT_EQ(Bssid(1), std::vector<UCHAR>(Ad()->Mlme.BssIEStore + 8, Ad()->Mlme.BssIEStore + 14));
}

TEST_F(BssidListTest, SilentNetworkStaysForTheRetentionTimeThenDrops) {
    AddEntry(1, "gone", 6, -50, 5);
    AddEntry(2, "stays", 6, -50);
    const std::vector<Item> first = List();
    ASSERT_EQ(2u, first.size());

    // Removes network 1 by moving network 2 into its slot and shortening the table to one entry.
    Ad()->Mlme.ScanTab.Entry[0] = Ad()->Mlme.ScanTab.Entry[1];
    Ad()->Mlme.ScanTab.BssNr.Write(1);
    AdvanceSeconds(59);
    std::vector<Item> items = List();
    ASSERT_EQ(2u, items.size());
    // Scan entries come first and saved ones follow, so the two have changed places since the
    // first listing.
    EXPECT_EQ(Bssid(2), items[0].Bssid);
    EXPECT_EQ(Bssid(1), items[1].Bssid);
    EXPECT_EQ(first[0].Length, items[1].Length);
    EXPECT_EQ(first[0].Ies, items[1].Ies);

    // The saved item keeps its first stamp: 60 s after it was heard it is gone.
    AdvanceSeconds(1);
    // Being listed at 59 seconds did not renew the stamp; otherwise the network would stay for as
    // long as queries kept coming. At exactly 60 seconds it is already dropped.
    items = List();
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(Bssid(2), items[0].Bssid);
}

TEST_F(BssidListTest, ReappearingNetworkIsListedOnceFresh) {
    AddEntry(1, "back", 6, -70);
    ASSERT_EQ(1u, List().size());
    RemoveAll();
    AdvanceSeconds(10);
    // Shows that the network now comes from the saved list, so the next listing really has a saved
    // and a fresh copy to choose between.
    ASSERT_EQ(1u, List().size());
    AddEntry(1, "back", 6, -40);
    const std::vector<Item> items = List();
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(-40, items[0].Rssi);
}

TEST_F(BssidListTest, SavedNetworkOffTheChannelListOrWithoutRetentionIsNotListed) {
    struct Case {
        UCHAR Channel;
        UCHAR Retention;
        size_t Listed;
    };
    // Channels 14 and 52 are not in the list built by SetUp. With a retention of 0 even an item
    // one second old is too old.
    const Case cases[] = {{6, 60, 1}, {36, 60, 1}, {14, 60, 0}, {52, 60, 0}, {6, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.Channel) << " " << int(c.Retention));
        // Empties the saved list, since a network kept from the previous case would be listed in
        // this one.
        BssIEStoreReset(Ad());
        Ad()->Oid.Cfg.BssidRepositTime = c.Retention;
        AddEntry(1, "ch", c.Channel, -50);
        // While it is in the scan table, a network is listed whatever its channel; the channel
        // rule concerns saved items only.
        ASSERT_EQ(1u, List().size());
        RemoveAll();
        AdvanceSeconds(1);
        EXPECT_EQ(c.Listed, List().size());
    }
}

TEST_F(BssidListTest, AgesCrossTheWrapOfTheLow32BitsOfTheSystemTime) {
    constexpr ULONGLONG WRAP = 1ull << 32;
    // Two seconds before the low 32 bits wrap.
    const ULONGLONG toWrap = WRAP - (SystemTime() % WRAP);
    // Moves the clock to two seconds before the wrap: 20,000,000 units of 100 ns. Dividing by 10
    // gives microseconds, and adding 9 first rounds up, so the stall cannot end short of that
    // point.
    if (toWrap > 20000000) KeStallExecutionProcessor(static_cast<ULONG>((toWrap - 20000000 + 9) / 10));
    ASSERT_LE(WRAP - (SystemTime() % WRAP), 20000000ull);

    AddEntry(1, "wrap", 6, -50);
    ASSERT_EQ(1u, List().size());
    RemoveAll();
    AdvanceSeconds(10);   // the low 32 bits have wrapped
    EXPECT_EQ(1u, List().size());
    AdvanceSeconds(50);   // 60 s old
    EXPECT_EQ(0u, List().size());
}

TEST_F(BssidListTest, AgeLongerThanTheLow32BitsSpanIsNotTakenForYoung) {
    // 430 s is one wrap of the low 32 bits (429.5 s) plus half a second: 32-bit ages would
    // call the item half a second old.
    AddEntry(1, "old", 6, -50);
    ASSERT_EQ(1u, List().size());
    RemoveAll();
    // Still far below the real age of 430 seconds, but well above the half second that a 32-bit
    // difference would show.
    Ad()->Oid.Cfg.BssidRepositTime = 255;
    AdvanceSeconds(430);
    EXPECT_EQ(0u, List().size());
}

TEST_F(BssidListTest, StoreKeepsTheWholeItemsThatFitItsSize) {
    // 128 items of 1,152 bytes: 147,460 bytes answered; 113 whole items fit 131,072.
    for (ULONG i = 0; i < MAX_LEN_OF_BSS_TABLE; ++i) AddEntry(static_cast<UCHAR>(i), "big", 6, -50, 1024);
    const std::vector<Item> items = List();
    ASSERT_EQ(128u, items.size());
    // The count takes 4 bytes: 131,068 / 1,152 is 113.8, and the part of an item left over is not
    // stored.
    const ULONG kept = (BSS_IE_STORE_SIZE - 4) / 1152;
    ASSERT_EQ(113u, kept);
    EXPECT_EQ(kept, GetLe32(Ad()->Mlme.BssIEStore));
    // Item 112 is the last one kept. Its BSSID is right only if all the items before it were
    // stored whole.
    EXPECT_EQ(Bssid(112), std::vector<UCHAR>(Ad()->Mlme.BssIEStore + 4 + 112 * 1152 + 4, Ad()->Mlme.BssIEStore + 4 + 112 * 1152 + 10));

    // With the table empty the kept items come back, each once.
    RemoveAll();
    const std::vector<Item> saved = List();
    ASSERT_EQ(kept, saved.size());
    for (ULONG i = 0; i < kept; ++i) EXPECT_EQ(Bssid(static_cast<UCHAR>(i)), saved[i].Bssid);
}

TEST_F(BssidListTest, JoinedNetworkRecordIsListedOnceThenSaved) {
    AddEntry(1, "scan", 6, -50);
    const UCHAR bssid[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 9};
    const UCHAR ssid[] = {'i', 'b', 's', 's'};
    const UCHAR rates[] = {0x82, 0x84};
    const JoinedBssBeacon beacon{bssid, ssid, 4, BSS_TYPE_ADHOC, 100, 0, 0, rates, 2, nullptr, 0, 11, -45, 0, 0, nullptr};
    BuildBssidListEntry(Ad(), beacon);
    // The record is now pending: it belongs to the adapter until a query takes it.
    ASSERT_EQ(1, Ad()->Sta.JoinedBss.Valid.Read());

    std::vector<Item> items = List();
    ASSERT_EQ(2u, items.size());
    // The joined network follows the scan table's entries and gets the frequency of its channel,
    // 11, like any other item.
    EXPECT_EQ(Bssid(9), items[1].Bssid);
    EXPECT_EQ(2462000u, items[1].DsConfig);
    // The query used the record up: both the flag and the pointer are cleared, so it cannot be
    // listed as pending a second time.
    EXPECT_EQ(0, Ad()->Sta.JoinedBss.Valid.Read());
    EXPECT_EQ(nullptr, Ad()->Sta.JoinedBss.Record);

    // Next time it is a saved item, still listed once.
    items = List();
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ(Bssid(9), items[1].Bssid);
}

TEST_F(BssidListTest, JoinedNetworkRecordIsDroppedWhenTheScanTableHasItsBssid) {
    AddEntry(1, "a", 6, -50);
    ASSERT_EQ(1u, List().size());   // a saved item makes the query compare BSSIDs
    RemoveAll();
    AddEntry(2, "b", 6, -50);
    AddEntry(9, "ibss", 11, -45);
    const UCHAR bssid[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 9};
    const JoinedBssBeacon beacon{bssid, nullptr, 0, BSS_TYPE_ADHOC, 100, 0, 0, nullptr, 0, nullptr, 0, 11, -45, 0, 0, nullptr};
    // The record has the BSSID of scan entry 9, so listing both would show one network twice.
    BuildBssidListEntry(Ad(), beacon);
    const std::vector<Item> items = List();
    ASSERT_EQ(3u, items.size());   // b, ibss, and the saved a
    EXPECT_EQ(Bssid(1), items[2].Bssid);
    // Not listed, but still consumed: a record left pending would turn up once the scan entry was
    // gone.
    EXPECT_EQ(0, Ad()->Sta.JoinedBss.Valid.Read());
}

TEST_F(BssidListTest, ShortBufferGetsTheListLengthAndTheSavedListIsStillUpdated) {
    AddEntry(1, "one", 6, -50, 5);
    AddEntry(2, "two", 6, -50);
    const QueryResult r = Query(100);
    EXPECT_EQ(NDIS_STATUS_BUFFER_TOO_SHORT, r.Status);
    // The count plus both items with padding: 116 + 17 rounded up to 136, and 128 for the one
    // without elements, 268 bytes in all.
    EXPECT_EQ(4u + 136 + 128, r.Needed);
    EXPECT_EQ(0u, r.Written);
    // The difference from the 123-byte probe: this refused query has still saved both networks.
    EXPECT_EQ(2u, GetLe32(Ad()->Mlme.BssIEStore));
}

TEST_F(BssidListTest, WithoutTheStoreOnlyTheScanTableIsListed) {
    QXMPFreeMemory(&Ad()->Mlme.BssIEStore, BSS_IE_STORE_SIZE);
    AddEntry(1, "a", 6, -50);
    EXPECT_EQ(1u, List().size());
    RemoveAll();
    // With no store there was nowhere to save the network, so it is gone as soon as it leaves the
    // scan table.
    EXPECT_EQ(0u, List().size());
}

}  // namespace
