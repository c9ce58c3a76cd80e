// The BSS table: searches (band, Wi-Fi Direct, WPS access-point search, hidden and wildcard
// SSIDs), storing frames (full-table rule, merge rules, HT centre channel, VHT, WSC elements),
// the deletions, the element store, and inputs longer than the entry's fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "driver/sta/scan/bss_table.h"
#include "tests/support/bss_frame_support.h"
#include "tests/support/driver_test_support.h"

using namespace bss_test;

namespace {

// Typed ULONG like the expected indices, so the case tables can mix real indices with this
// "nothing matched" value.
constexpr ULONG NONE = BSS_NOT_FOUND;

// The table is allocated on the heap because it is large: it holds MAX_LEN_OF_BSS_TABLE entries,
// each with three element buffers of BSS_VAR_IES_LEN bytes. Several tests call PutEntry straight
// after this without BssTableInit, so they depend on make_unique value-initialising the table to a
// count of zero.
std::unique_ptr<BssTable> NewTable() { return std::make_unique<BssTable>(); }

// ---- BssTableSearch ----

struct SearchCase {
    const char* name;
    ULONG p2pState;
    UCHAR searchLast;   // BSSID 02:11:22:33:44:xx
    UCHAR channel;
    // Index into the table laid out below, or NONE. Adding or reordering PutEntry calls in the
    // test shifts these numbers.
    ULONG expected;
};

// Table: [A on 36, A on 1, B on 149].
const SearchCase kBandCases[] = {
    {"2.4 GHz search finds the channel-1 entry", P2P_DISABLE, 0xA, 14, 1},
    {"channel 1 search skips the 5 GHz entry", P2P_DISABLE, 0xA, 1, 1},
    {"5 GHz search finds the channel-36 entry", P2P_DISABLE, 0xA, 40, 0},
    {"a BSSID heard only on 5 GHz is not found on 2.4 GHz", P2P_DISABLE, 0xB, 14, NONE},
    {"an unknown BSSID", P2P_DISABLE, 0xC, 1, NONE},
    {"Wi-Fi Direct on: the first entry whatever its band", 1, 0xA, 1, 0},
    {"Wi-Fi Direct on: a 5 GHz entry for a 2.4 GHz search", 1, 0xB, 6, 2},
    {"Wi-Fi Direct on: an unknown BSSID", 1, 0xC, 6, NONE},
};

// With Wi-Fi Direct off, only the band of the searched channel counts, not the channel itself: A
// searched on 40 matches the entry stored on 36 (index 0), while A searched on 14 passes over it
// and matches the entry on 1 (index 1). With a nonzero discovery state the band is ignored, so A
// on 1 gives index 0 and B on 6 gives the 149 entry, index 2.
TEST(BssTableSearch, BandRuleAndWifiDirectAnyBand) {
    auto pAd = driver_test::ZeroAdapter();
    auto table = NewTable();
    PutEntry(table.get(), MacOf(0xA), 36, "a");
    PutEntry(table.get(), MacOf(0xA), 1, "a");
    PutEntry(table.get(), MacOf(0xB), 149, "b");
    for (const SearchCase& c : kBandCases) {
        SCOPED_TRACE(c.name);
        // The adapter is shared by all the cases, so the state is written every time; otherwise a
        // Wi-Fi Direct case would change the result of whatever case follows it.
        pAd->P2p.P2pDiscoveryState = c.p2pState;
        const Mac bssid = MacOf(c.searchLast);
        EXPECT_EQ(c.expected, BssTableSearch(pAd.get(), table.get(), bssid.data(), c.channel));
    }
}

// The special WPS search applies only when four things hold together: a PBC or PIN configuration
// mode, state 2, status 3 and exactly one entry in the WPS table. The last five rows break one
// condition each and expect the ordinary search.
struct WpsSearchCase {
    const char* name;
    ULONG configMode;
    ULONG state;
    ULONG status;
    int apCount;          // entries in the WPS access-point table (the first is B on 1)
    UCHAR searchLast;
    UCHAR channel;
    ULONG expected;
};

// ScanTab: [A on 1, B on 1, A on 6]. The WPS table's only AP is B on channel 1.
const WpsSearchCase kWpsCases[] = {
    {"PBC search, single AP: its index", WSC_CONFIG_MODE_PBC, 2, 3, 1, 0xB, 1, 1},
    {"PBC search, single AP: another BSSID is never answered", WSC_CONFIG_MODE_PBC, 2, 3, 1, 0xA, 1, NONE},
    {"PBC search, single AP: the AP out of the searched band", WSC_CONFIG_MODE_PBC, 2, 3, 1, 0xB, 36, NONE},
    {"PIN mode 1, single AP", WSC_CONFIG_MODE_PIN_1, 2, 3, 1, 0xA, 6, NONE},
    {"PIN mode 2, single AP", WSC_CONFIG_MODE_PIN_2, 2, 3, 1, 0xB, 11, 1},
    {"PIN mode 3, single AP", WSC_CONFIG_MODE_PIN_3, 2, 3, 1, 0xA, 1, NONE},
    {"two APs found: the ordinary search", WSC_CONFIG_MODE_PBC, 2, 3, 2, 0xA, 1, 0},
    {"no AP found: the ordinary search", WSC_CONFIG_MODE_PBC, 2, 3, 0, 0xA, 6, 0},
    {"WPS state not searching", WSC_CONFIG_MODE_PBC, 1, 3, 1, 0xA, 1, 0},
    {"WPS status not searching", WSC_CONFIG_MODE_PBC, 2, 1, 1, 0xA, 1, 0},
    {"no WPS configuration mode", 0, 2, 3, 1, 0xA, 1, 0},
};

// While the WPS search applies, only its one access point can be found. A on channel 1 would
// ordinarily give index 0 but gives NONE here. The result is the position in ScanTab, not in the
// WPS table: B is entry 0 of WscApTable, yet the answer is 1. The band rule still holds, so B is
// found for channel 11 but not for channel 36.
TEST(BssTableSearch, WpsAccessPointSearchDecidesWhenItFoundOneAp) {
    auto pAd = driver_test::ZeroAdapter();
    BssTable& scanTab = pAd->Mlme.ScanTab;
    PutEntry(&scanTab, MacOf(0xA), 1, "a");
    PutEntry(&scanTab, MacOf(0xB), 1, "b");
    PutEntry(&scanTab, MacOf(0xA), 6, "a");
    for (const WpsSearchCase& c : kWpsCases) {
        SCOPED_TRACE(c.name);
        BssTable& apTable = pAd->Wps.Ctl.WscApTable;
        // The WPS table lives in the shared adapter. Without this reset the entries of earlier
        // cases would add up and apCount would no longer be the number of access points in it.
        BssTableInit(&apTable);
        if (c.apCount >= 1) PutEntry(&apTable, MacOf(0xB), 1, "b");
        if (c.apCount >= 2) PutEntry(&apTable, MacOf(0xA), 6, "a");
        pAd->Wps.Ctl.ConfigModeWord = c.configMode;
        pAd->Wps.Cfg.WscState = c.state;
        pAd->Wps.Cfg.WscStatus = c.status;
        const Mac bssid = MacOf(c.searchLast);
        EXPECT_EQ(c.expected, BssTableSearch(pAd.get(), &scanTab, bssid.data(), c.channel));
    }
}

// ---- BssTableSearchWithSsid and BssTableSearchWithSsidOrHidden ----

struct SsidCase {
    const char* name;
    UCHAR searchLast;
    Bytes ssid;
    UCHAR channel;
    // Expected index from the strict search, which needs the same length and the same bytes. The
    // next field is for the search that also accepts hidden and wildcard SSIDs.
    ULONG withSsid;
    ULONG orHidden;
};

// Table: [A "home" on 1, B "" on 1, C four zero bytes on 1, A "home" on 36].
const SsidCase kSsidCases[] = {
    {"same SSID", 0xA, BytesOf("home"), 1, 0, 0},
    {"another SSID", 0xA, BytesOf("work"), 1, NONE, NONE},
    {"a prefix of the SSID", 0xA, BytesOf("hom"), 1, NONE, NONE},
    {"empty SSID searched", 0xA, {}, 1, NONE, 0},
    {"all-zero SSID searched", 0xA, Bytes(5, 0), 1, NONE, 0},
    {"Wi-Fi Direct wildcard prefix", 0xA, BytesOf("DIRECT-xy"), 1, NONE, 0},
    {"the bare wildcard", 0xA, BytesOf("DIRECT-"), 1, NONE, 0},
    {"shorter than the wildcard", 0xA, BytesOf("DIREC"), 1, NONE, NONE},
    {"stored empty SSID matches any", 0xB, BytesOf("anything"), 1, NONE, 1},
    {"stored empty SSID, empty searched", 0xB, {}, 1, 1, 1},
    {"stored all-zero SSID matches any", 0xC, BytesOf("x"), 1, NONE, 2},
    {"stored all-zero SSID, same zeros", 0xC, Bytes(4, 0), 1, 2, 2},
    {"5 GHz band", 0xA, BytesOf("home"), 40, 3, 3},
    {"5 GHz band, other SSID", 0xA, BytesOf("x"), 40, NONE, NONE},
    {"over 32 bytes never matches a named SSID", 0xA, Bytes(40, 'h'), 1, NONE, NONE},
    {"over 32 bytes still meets a stored hidden SSID", 0xB, Bytes(40, 'h'), 1, NONE, 1},
};

// Each case runs both searches on the same input, which shows where they part. "hom" fails both,
// since its length 3 differs from the stored 4. "DIRECT-" is accepted by the relaxed search from
// its seven bytes on, so the five bytes of "DIREC" are too short. An SSID counts as hidden on
// either side, searched or stored, when it is empty or all zeros.
TEST(BssTableSearch, SsidAndHiddenSsidRules) {
    auto table = NewTable();
    PutEntry(table.get(), MacOf(0xA), 1, "home");
    PutEntry(table.get(), MacOf(0xB), 1, "");
    // Built with an explicit length, because a literal of zero bytes would end at its first one
    // and become an empty string, which is the case of the entry before.
    PutEntry(table.get(), MacOf(0xC), 1, std::string(4, '\0'));
    PutEntry(table.get(), MacOf(0xA), 36, "home");
    for (const SsidCase& c : kSsidCases) {
        SCOPED_TRACE(c.name);
        const Mac bssid = MacOf(c.searchLast);
        // An empty SSID is passed as a null pointer with length 0, so these cases also require
        // that neither search reads the pointer when the length is zero.
        const UCHAR* ssid = c.ssid.empty() ? nullptr : c.ssid.data();
        const auto len = static_cast<UCHAR>(c.ssid.size());
        EXPECT_EQ(c.withSsid, BssTableSearchWithSsid(table.get(), bssid.data(), ssid, len, c.channel));
        EXPECT_EQ(c.orHidden, BssTableSearchWithSsidOrHidden(table.get(), bssid.data(), ssid, len, c.channel));
    }
}

// ---- BssTableSetEntry: appending and the full table ----

TEST(BssTableSetEntry, AppendsNewBssAndUpdatesKnownOnes) {
    auto pAd = driver_test::ZeroAdapter();
    auto table = NewTable();
    BssFrame a;
    BssFrame b;
    b.bssid = MacOf(2);
    EXPECT_EQ(0u, BssTableSetEntry(pAd.get(), table.get(), a.Fields()));
    EXPECT_EQ(1u, BssTableSetEntry(pAd.get(), table.get(), b.Fields()));
    a.channel = 6;  // same band: the same entry
    EXPECT_EQ(0u, BssTableSetEntry(pAd.get(), table.get(), a.Fields()));
    EXPECT_EQ(6, table->Entry[0].Channel);
    a.channel = 36;  // another band: a new entry
    EXPECT_EQ(2u, BssTableSetEntry(pAd.get(), table.get(), a.Fields()));
    EXPECT_EQ(3, table->BssNr.Read());
}

struct FullTableCase {
    const char* name;
    bool connected;
    UCHAR auxBssidLast;     // 0: MlmeAux.Bssid zero
    std::string auxSsid;
    UCHAR frameBssidLast;
    std::string frameSsid;
    // True when the frame should take over slot 1 and advance the overlap counter; false when it
    // should be dropped with the table left as it was.
    bool overwrites;
};

const FullTableCase kFullCases[] = {
    {"the BSSID being joined", false, 0xEE, "", 0xEE, "other", true},
    {"the SSID being joined", false, 0, "join", 0xE1, "join", true},
    {"an empty SSID while MlmeAux's is empty", false, 0, "", 0xE2, "", true},
    {"another BSS", false, 0xEE, "join", 0xE3, "else", false},
    {"a longer SSID with the joined one as prefix", false, 0, "join", 0xE4, "joined", false},
    {"connected: the BSSID being joined is dropped", true, 0xEE, "join", 0xEE, "join", false},
    {"connected: another BSS is dropped", true, 0xEE, "join", 0xE5, "x", false},
};

// Fills the table to its limit with distinct BSSIDs, all on channel 1. The second MacOf argument
// sets another address byte, which keeps these BSSIDs apart from the ones the tests send, so a
// test frame cannot match a filler entry and be taken as an update.
void FillTable(BssTable* table) {
    BssTableInit(table);
    for (ULONG i = 0; i < MAX_LEN_OF_BSS_TABLE; ++i) PutEntry(table, MacOf(static_cast<UCHAR>(i), 0x06), 1, "full");
}

// On a full table an unknown BSS is stored only when the station is not connected and the frame
// matches the network in MlmeAux, by BSSID or by SSID. The SSID must match in length too: "joined"
// does not match "join". Once connected, even a frame that matches both is dropped.
TEST(BssTableSetEntry, FullTableTakesOnlyTheNetworkBeingJoinedWhileNotConnected) {
    auto pAd = driver_test::ZeroAdapter();
    auto table = NewTable();
    for (const FullTableCase& c : kFullCases) {
        SCOPED_TRACE(c.name);
        FillTable(table.get());
        // This counter chooses the slot to overwrite and is advanced before use, so starting at 0
        // means that slot 1 is taken and the counter reads 1 afterwards.
        table->BssOverlapNr = 0;
        pAd->Mlme.OpStatusFlags.Write(c.connected ? OP_STATUS_MEDIA_CONNECTED : 0);
        MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
        // Clears what the previous case left, since a leftover BSSID or SSID would make an
        // unrelated frame look like the network being joined. The cast to void pointer marks the
        // raw clear of a record type as intended.
        std::memset(static_cast<void*>(&aux), 0, sizeof(aux));   // as the adapter record starts
        if (c.auxBssidLast != 0) std::memcpy(aux.Bssid, MacOf(c.auxBssidLast).data(), MAC_ADDR_LEN);
        std::memcpy(aux.Ssid, c.auxSsid.data(), c.auxSsid.size());
        aux.SsidLen = static_cast<UCHAR>(c.auxSsid.size());

        BssFrame f;
        f.bssid = MacOf(c.frameBssidLast);
        f.ssid = BytesOf(c.frameSsid);
        const ULONG index = BssTableSetEntry(pAd.get(), table.get(), f.Fields());
        // Checked for both outcomes: overwriting replaces an occupant and dropping adds nothing,
        // so the count stays at its maximum either way.
        EXPECT_EQ(MAX_LEN_OF_BSS_TABLE, table->BssNr.Read());
        if (c.overwrites) {
            EXPECT_EQ(1u, index);
            EXPECT_EQ(1, table->BssOverlapNr);
            EXPECT_EQ(f.bssid, BssidOf(table->Entry[1]));
        } else {
            EXPECT_EQ(NONE, index);
            EXPECT_EQ(0, table->BssOverlapNr);
            EXPECT_EQ(MacOf(1, 0x06), BssidOf(table->Entry[1]));
        }
    }
}

// The slot for the nth overwrite is n modulo the table size: frame 1 goes to slot 1, frame 127 to
// slot 127, and frame 128 wraps to slot 0. The BSSID has to change with every frame, because a
// repeated one would be found in the table and updated in place without using up a slot.
TEST(BssTableSetEntry, OverwritesSlotsOneToHundredTwentySevenThenZero) {
    auto pAd = driver_test::ZeroAdapter();
    auto table = NewTable();
    FillTable(table.get());
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    std::memcpy(aux.Ssid, "join", 4);
    aux.SsidLen = 4;
    BssFrame f;
    f.ssid = BytesOf("join");
    for (ULONG n = 1; n <= MAX_LEN_OF_BSS_TABLE; ++n) {
        f.bssid = MacOf(static_cast<UCHAR>(n), 0x0A);  // a new BSS of the joined SSID each time
        const ULONG expected = n % MAX_LEN_OF_BSS_TABLE;
        // A fatal check, because every result depends on the counter left by the frames before it;
        // after one wrong slot the rest would only repeat the failure.
        ASSERT_EQ(expected, BssTableSetEntry(pAd.get(), table.get(), f.Fields())) << "frame " << n;
        EXPECT_EQ(f.bssid, BssidOf(table->Entry[expected]));
    }
}

// Overwriting a slot does not clear it first. The new frame goes through the same merge rules as
// an update, so whatever it does not supply still carries the values of the BSS that was there
// before.
TEST(BssTableSetEntry, OverwrittenSlotKeepsTheOldOccupantsFieldsTheFrameLeavesAlone) {
    auto pAd = driver_test::ZeroAdapter();
    auto table = NewTable();
    FillTable(table.get());
    // Slot 1 is marked because it is the first one a freshly filled table gives up.
    table->Entry[1].HiddenInBeacon = 1;
    table->Entry[1].P2pSeen = 7;
    std::memcpy(pAd->Sta.MlmeAux.Bssid, MacOf(0xEE).data(), MAC_ADDR_LEN);
    BssFrame f;
    f.bssid = MacOf(0xEE);
    f.ssid = Bytes(4, 0);  // hidden: the old SSID stays too
    ASSERT_EQ(1u, BssTableSetEntry(pAd.get(), table.get(), f.Fields()));
    EXPECT_EQ("full", SsidOf(table->Entry[1]));
    EXPECT_EQ(1, table->Entry[1].HiddenInBeacon);
    EXPECT_EQ(7, table->Entry[1].P2pSeen);
}

// ---- BssEntrySet: merge rules ----

struct SsidMergeCase {
    const char* name;
    Bytes ssid;
    int ssidLen;        // -1: the buffer's size
    std::string expected;
};

const SsidMergeCase kSsidMergeCases[] = {
    {"a visible SSID replaces", BytesOf("new"), -1, "new"},
    {"an all-zero SSID keeps the learnt one", Bytes(4, 0), -1, "home"},
    {"an empty SSID keeps the learnt one", {}, -1, "home"},
    {"33 bytes are refused", Bytes(33, 'x'), -1, "home"},
    {"a length byte over 32 is refused", Bytes(40, 'y'), 40, "home"},
    {"exactly 32 bytes are taken", Bytes(32, 'z'), -1, std::string(32, 'z')},
};

// Two frames go into one entry: the first stores "home", the second carries the SSID of the case.
// A refused SSID leaves "home" whole, neither cut nor emptied. The limit is 32 bytes: 32 replace
// the name, 33 do not.
TEST(BssEntrySet, SsidMergeRules) {
    auto pAd = driver_test::ZeroAdapter();
    for (const SsidMergeCase& c : kSsidMergeCases) {
        SCOPED_TRACE(c.name);
        auto entry = std::make_unique<BssEntry>();
        BssFrame probe;  // "home"
        BssEntrySet(pAd.get(), entry.get(), probe.Fields());
        BssFrame beacon;
        beacon.ssid = c.ssid;
        beacon.ssidLen = c.ssidLen;
        BssEntrySet(pAd.get(), entry.get(), beacon.Fields());
        EXPECT_EQ(c.expected, SsidOf(*entry));
        EXPECT_EQ(0, entry->VendorIe7Seen);  // the field after Ssid is untouched
    }
}

// A stored value of 0 means that no signal strength is known yet, so the frame's value is taken
// even when updateRssi is 0. Any other stored value changes only when updateRssi is set: -50 stays
// against -70 without it and becomes -70 with it.
struct RssiCase {
    CHAR stored;
    UCHAR updateRssi;
    CHAR frame;
    CHAR expected;
};

const RssiCase kRssiCases[] = {
    {-50, 0, -70, -50},
    {-50, 1, -70, -70},
    {0, 0, -70, -70},
    {0, 1, -70, -70},
};

TEST(BssEntrySet, RssiIsOverwrittenWhenAskedOrNoneStored) {
    auto pAd = driver_test::ZeroAdapter();
    for (const RssiCase& c : kRssiCases) {
        // The int casts matter here: CHAR and UCHAR values would be streamed as characters, not as
        // numbers.
        SCOPED_TRACE(testing::Message() << "stored " << int(c.stored) << " update " << int(c.updateRssi));
        auto entry = std::make_unique<BssEntry>();
        entry->Rssi = c.stored;
        BssFrame f;
        f.rssi = c.frame;
        f.updateRssi = c.updateRssi;
        BssEntrySet(pAd.get(), entry.get(), f.Fields());
        EXPECT_EQ(c.expected, entry->Rssi);
    }
}

// Three frames are merged into one entry, so the order of the blocks matters. The first lacks the
// QoS records and must clear those set up as leftovers, the second supplies EDCA and load records,
// and the third turns the BSS into an ad hoc one, the only type that updates the ATIM window.
TEST(BssEntrySet, FixedFieldsCfParametersAndJoinFailCount) {
    auto pAd = driver_test::ZeroAdapter();
    auto entry = std::make_unique<BssEntry>();
    entry->JoinFailCount = 2;
    entry->AtimWin = 9;
    entry->EdcaParm[0] = 5;  // records of an earlier frame: the frame has none
    entry->QosCapability[0] = 5;
    entry->QbssLoad.Valid = 1;
    // The frame fields keep only the address of this record, so it has to live until the last
    // BssEntrySet call that uses them.
    const BssCfParm cf{1, 3, 4, 500, 200};
    BssFrame f;
    // Privacy is bit 4 of the capability field. 0x0011 has bits 0 and 4 set, so Privacy becomes 1;
    // the 0x0002 used further down lacks bit 4, so it returns to 0.
    f.capabilityInfo = 0x0011;
    f.beaconPeriod = 200;
    BssFrameFields fields = f.Fields();
    fields.CfParm = &cf;
    fields.AtimWin = 77;
    fields.TimeStamp = 0x1122334455667788ull;
    BssEntrySet(pAd.get(), entry.get(), fields);
    EXPECT_EQ(0u, entry->JoinFailCount);
    EXPECT_EQ(1, entry->Privacy);
    EXPECT_EQ(3, entry->CfpCount);
    EXPECT_EQ(4, entry->CfpPeriod);
    EXPECT_EQ(500, entry->CfpMaxDuration);
    EXPECT_EQ(200, entry->CfpDurRemaining);
    EXPECT_EQ(9, entry->AtimWin);  // infrastructure: ATIM window untouched
    EXPECT_EQ(0x1122334455667788ull, entry->FixedIes.TimeStamp);
    EXPECT_EQ(200, entry->FixedIes.BeaconInterval);
    EXPECT_EQ(0x0011, entry->FixedIes.Capabilities);
    EXPECT_EQ(0, entry->EdcaParm[0]);
    EXPECT_EQ(0, entry->QosCapability[0]);
    EXPECT_EQ(0, entry->QbssLoad.Valid);

    const UCHAR edca[BSS_EDCA_PARM_LEN] = {1, 2, 3};
    // Two-byte values are little-endian. After the valid flag 1, the bytes 5 and 0 give a station
    // count of 5, then comes 200 for the utilisation, and 0x10 and 0x00 give an available capacity
    // of 0x0010.
    const UCHAR load[BSS_QBSS_LOAD_LEN] = {1, 5, 0, 200, 0x10, 0x00};
    fields.EdcaParm = edca;
    fields.QbssLoad = load;
    BssEntrySet(pAd.get(), entry.get(), fields);
    EXPECT_EQ(0, std::memcmp(edca, entry->EdcaParm, BSS_EDCA_PARM_LEN));
    EXPECT_EQ(1, entry->QbssLoad.Valid);
    // EXPECT_EQ takes its arguments by reference, which cannot bind to a packed field, hence the
    // conversion to a temporary.
    EXPECT_EQ(5, USHORT(entry->QbssLoad.StationCount));  // packed: read by value
    EXPECT_EQ(200, entry->QbssLoad.ChannelUtilization);
    EXPECT_EQ(0x10, USHORT(entry->QbssLoad.AvailableCapacity));

    fields.BssType = BSS_TYPE_ADHOC;
    fields.CapabilityInfo = 0x0002;
    BssEntrySet(pAd.get(), entry.get(), fields);
    EXPECT_EQ(77, entry->AtimWin);
    EXPECT_EQ(0, entry->Privacy);
}

// ---- HT and VHT ----

Bytes HtCap(bool wide) {
    Bytes cap(BSS_HT_CAP_LEN, 0);
    // Bit 1 of the first capability byte announces 40 MHz support. Without it the centre channel
    // stays on the primary, whatever offset the HT operation element gives.
    cap[0] = wide ? 0x02 : 0x00;
    return cap;
}

Bytes HtOp(UCHAR primary, UCHAR offset) {
    Bytes op(BSS_ADD_HT_INFO_LEN, 0);
    op[0] = primary;
    op[1] = offset;
    return op;
}

struct CentreCase {
    UCHAR channel;
    UCHAR offset;       // 0 none, 1 above, 3 below
    bool wide;
    UCHAR expected;
};

// For a 40 MHz BSS the centre lies two channels from the primary, towards the secondary: 6 with
// offset 1 gives 8, 40 with offset 3 gives 38. Two groups differ. Primary 2 with the secondary
// below stays at 2, while 3 still moves down to 1. Primaries 12 and 13 go down by two under the
// offsets tried, even 0 or 1, so 13 gives 11; without 40 MHz support 13 stays 13.
const CentreCase kCentreCases[] = {
    {13, 0, true, 11},  {12, 0, true, 10},  {6, 1, true, 8},   {2, 3, true, 2},   {6, 3, true, 4},
    {3, 3, true, 1},    {6, 1, false, 6},   {6, 0, true, 6},   {13, 1, true, 11}, {12, 3, true, 10},
    {13, 0, false, 13}, {36, 1, true, 38},  {40, 3, true, 38}, {1, 1, true, 3},
};

TEST(BssEntrySet, HtCentreChannel) {
    auto pAd = driver_test::ZeroAdapter();
    // Mode 9 is one in which HT elements are used. In a mode such as 4 they would be ignored and
    // the centre would equal the primary throughout.
    pAd->Sta.Cfg.PhyMode = 9;
    for (const CentreCase& c : kCentreCases) {
        SCOPED_TRACE(testing::Message() << "primary " << int(c.channel) << " offset " << int(c.offset) << " wide "
                                        << c.wide);
        auto entry = std::make_unique<BssEntry>();
        BssFrame f;
        f.channel = c.channel;
        f.htCapability = HtCap(c.wide);
        f.addHtInfo = HtOp(c.channel, c.offset);
        BssEntrySet(pAd.get(), entry.get(), f.Fields());
        EXPECT_EQ(c.channel, entry->Channel);
        EXPECT_EQ(c.expected, entry->CentralChannel);
        EXPECT_EQ(26, entry->HtCapabilityLen);
        EXPECT_EQ(22, entry->AddHtInfoLen);
    }
}

struct HtModeCase {
    UCHAR phyMode;
    bool htFrame;
    bool htOp;
    UCHAR htCapLen;
    UCHAR addHtLen;     // stored 22 before the frame
};

// Modes 4 and 13 lie just outside the range that takes HT elements, modes 5 and 12 at its two
// ends. A change to the range test should show up in these rows.
const HtModeCase kHtModeCases[] = {
    {4, true, true, 0, 22},   // not an HT mode: HT capability dropped, HT operation length kept
    {0, true, true, 0, 22},
    {13, true, true, 0, 22},
    {5, true, true, 26, 22},
    {12, true, true, 26, 22},
    {9, false, false, 0, 22},  // no HT capability: as outside HT modes
    {9, true, false, 26, 0},   // HT capability without operation: operation length 0
};

TEST(BssEntrySet, HtLengthsByWirelessMode) {
    auto pAd = driver_test::ZeroAdapter();
    for (const HtModeCase& c : kHtModeCases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.phyMode) << " ht " << c.htFrame << " op " << c.htOp);
        auto entry = std::make_unique<BssEntry>();
        // Stands for the length left by an earlier frame. Starting from 22 and not 0 separates a
        // length that was kept from one that was reset.
        entry->AddHtInfoLen = 22;
        pAd->Sta.Cfg.PhyMode = c.phyMode;
        BssFrame f;
        f.channel = 6;
        if (c.htFrame) f.htCapability = HtCap(true);
        if (c.htOp) f.addHtInfo = HtOp(6, 1);
        BssEntrySet(pAd.get(), entry.get(), f.Fields());
        EXPECT_EQ(c.htCapLen, entry->HtCapabilityLen);
        EXPECT_EQ(c.addHtLen, entry->AddHtInfoLen);
        // The centre moves from 6 to 8 only when the capability was stored and the frame has an HT
        // operation element to give the offset; in all other cases it falls back to the primary
        // channel.
        EXPECT_EQ(c.htCapLen != 0 && c.htOp ? 8 : 6, entry->CentralChannel);
    }
}

// With VHT enabled, both elements are stored whatever they hold, but VhtPresent is set only when
// neither is all zeros. A capability of 0x10 with a zero operation element is therefore stored
// with VhtPresent 0.
TEST(BssEntrySet, VhtElementsStoredOnlyWhileVhtEnabled) {
    auto pAd = driver_test::ZeroAdapter();
    struct {
        UCHAR enabled;
        UCHAR cap0;
        UCHAR op0;
        UCHAR present;
    } cases[] = {{1, 0x10, 0x01, 1}, {1, 0x10, 0x00, 0}, {1, 0x00, 0x01, 0}, {1, 0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "cap " << int(c.cap0) << " op " << int(c.op0));
        pAd->Chip.Vht.StaVhtEnabled = c.enabled;
        auto entry = std::make_unique<BssEntry>();
        BssFrame f;
        f.vhtCapability[0] = c.cap0;
        // The last byte of the five-byte operation element is the one set, so a presence test that
        // looked only at the first byte would miss it.
        f.vhtOperation[4] = c.op0;
        BssEntrySet(pAd.get(), entry.get(), f.Fields());
        EXPECT_EQ(c.present, entry->VhtPresent);
        EXPECT_EQ(c.cap0, entry->VhtCapability[0]);
        EXPECT_EQ(c.op0, entry->VhtOperation[4]);
    }
    // Disabled: the stored elements stay as they were.
    pAd->Chip.Vht.StaVhtEnabled = 0;
    auto entry = std::make_unique<BssEntry>();
    entry->VhtPresent = 1;
    entry->VhtCapability[0] = 0x55;
    BssFrame f;
    f.vhtCapability[0] = 0x10;
    BssEntrySet(pAd.get(), entry.get(), f.Fields());
    EXPECT_EQ(1, entry->VhtPresent);
    EXPECT_EQ(0x55, entry->VhtCapability[0]);
}

// ---- Elements and WSC elements ----

Bytes Filled(size_t n, UCHAR value) { return Bytes(n, value); }

// Builds a vendor-specific element: ID, length, the three OUI bytes and the type 4 that marks WSC,
// then the attributes. The length byte counts the OUI and type but not the two header bytes, so 44
// attribute bytes give a length of 48 and an element of 50. As the length is one byte, attrs can
// have at most 251 bytes.
Bytes WscIe(const Bytes& attrs) {
    Bytes ie = {EID_VENDOR_SPECIFIC, static_cast<UCHAR>(4 + attrs.size()), 0x00, 0x50, 0xF2, 0x04};
    ie.insert(ie.end(), attrs.begin(), attrs.end());
    return ie;
}

// Copies just the valid part of the buffer, so one comparison checks both the stored length and
// the contents.
Bytes StoredVarIes(const BssEntry& e) { return Bytes(e.VarIes, e.VarIes + e.VarIeLen); }

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// All stages work on the same entry, each starting from what the one before it stored. The stored
// length goes 300, then 350 with the WSC element, 400 when it is appended again, 250 once WPS is
// idle and the 200-byte elements replace the longer ones, and 50 when the frame has no elements.
TEST(BssEntrySet, ShorterElementsNeverReplaceLongerOnesWhileWpsRuns) {
    auto pAd = driver_test::ZeroAdapter();
    // Any state other than 0 would serve as long as it counts as running; the later switch to 0 is
    // what lets shorter elements replace longer ones.
    pAd->Wps.Cfg.WscState = 1;
    auto entry = std::make_unique<BssEntry>();
    const Bytes first = Filled(300, 0x11);
    const Bytes shorter = Filled(200, 0x22);
    const Bytes wsc = WscIe(Filled(44, 0x00));  // 50 bytes

    BssFrame f;
    f.varIes = first;
    BssEntrySet(pAd.get(), entry.get(), f.Fields());
    EXPECT_EQ(first, StoredVarIes(*entry));

    f.varIes = shorter;
    f.wscBeaconIe = wsc;
    BssEntrySet(pAd.get(), entry.get(), f.Fields());
    EXPECT_EQ(Concat({first, wsc}), StoredVarIes(*entry));

    // A frame without WSC element: the stored one is appended again.
    f.wscBeaconIe.clear();
    BssEntrySet(pAd.get(), entry.get(), f.Fields());
    EXPECT_EQ(Concat({first, wsc, wsc}), StoredVarIes(*entry));
    EXPECT_EQ(50, entry->WscBeaconIeLen);

    // WPS idle: the frame's elements replace, then the WSC element follows.
    pAd->Wps.Cfg.WscState = 0;
    BssEntrySet(pAd.get(), entry.get(), f.Fields());
    EXPECT_EQ(Concat({shorter, wsc}), StoredVarIes(*entry));

    // No elements at all: none stored but the WSC element.
    f.varIes.clear();
    BssEntrySet(pAd.get(), entry.get(), f.Fields());
    EXPECT_EQ(wsc, StoredVarIes(*entry));
}

// An element has six bytes more than its attributes, so 54 attribute bytes make 60. The longer of
// the two WSC elements is appended, the probe response's on a tie. It goes in whole or not at all:
// 1000 + 60 exceeds the 1024 bytes of the field and nothing is added, while 964 + 60 fills it
// exactly.
TEST(BssEntrySet, TheLongerWscElementIsAppendedWhenItFits) {
    auto pAd = driver_test::ZeroAdapter();
    struct {
        const char* name;
        size_t beaconAttrs, probeAttrs, elements;
        char appended;  // 'b' beacon, 'p' probe response, '-' none
    } cases[] = {
        {"beacon longer", 54, 34, 100, 'b'},
        {"probe response longer", 34, 54, 100, 'p'},
        {"equal: the probe response's", 40, 40, 100, 'p'},
        {"does not fit", 54, 0, 1000, '-'},
        {"fits exactly", 54, 0, 1024 - 60, 'b'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto entry = std::make_unique<BssEntry>();
        BssFrame f;
        f.varIes = Filled(c.elements, 0x33);
        // A count of 0 leaves the element out of the frame, since WscIe with no attributes would
        // still produce six bytes. The fill values 0xB0 and 0xB1 tell the two elements apart when
        // their lengths are equal.
        if (c.beaconAttrs) f.wscBeaconIe = WscIe(Filled(c.beaconAttrs, 0xB0));
        if (c.probeAttrs) f.wscProbeRspIe = WscIe(Filled(c.probeAttrs, 0xB1));
        BssEntrySet(pAd.get(), entry.get(), f.Fields());
        const Bytes expected = c.appended == 'b'   ? Concat({f.varIes, f.wscBeaconIe})
                               : c.appended == 'p' ? Concat({f.varIes, f.wscProbeRspIe})
                                                   : f.varIes;
        EXPECT_EQ(expected, StoredVarIes(*entry));
    }
}

// WSC attributes: type and length big-endian.
Bytes Attr(USHORT type, const Bytes& data) {
    // Four header bytes come before the data. Attr(0x1057, {1}) gives 10 57 00 01 01.
    Bytes a = {UCHAR(type >> 8), UCHAR(type), UCHAR(data.size() >> 8), UCHAR(data.size())};
    a.insert(a.end(), data.begin(), data.end());
    return a;
}

Bytes VendorExt(const Bytes& subelements) {
    // The vendor ID 00 37 2A must come first for the subelements to be read. Each subelement has a
    // one-byte ID and a one-byte length, and ID 0 is Version2: {0x00, 0x01, 0x20} becomes 10 49 00
    // 06 00 37 2A 00 01 20.
    return Attr(0x1049, Concat({{0x00, 0x37, 0x2A}, subelements}));
}

struct WscAttrCase {
    const char* name;
    Bytes attrs;
    UCHAR version2;
    UCHAR setupLocked;
};

// To reach the second subelement of {05 02 AA BB 00 01 21} the walk must step over two header and
// two data bytes. Among the malformed rows, one attribute claims 0x0100 = 256 bytes with two left,
// one header has three of its four bytes, and one subelement claims five bytes with one left. The
// setup-locked attribute read before the bad one still counts; an attribute with no data sets
// nothing.
const WscAttrCase kWscAttrCases[] = {
    {"AP setup locked", Attr(0x1057, {1}), 0, 1},
    {"Version2 subelement", VendorExt({0x00, 0x01, 0x20}), 0x20, 0},
    {"Version2 after another subelement", VendorExt({0x05, 0x02, 0xAA, 0xBB, 0x00, 0x01, 0x21}), 0x21, 0},
    {"both, with another attribute first", Concat({Attr(0x1044, {2}), Attr(0x1057, {1}), VendorExt({0, 1, 0x20})}),
     0x20, 1},
    {"vendor extension of another vendor", Attr(0x1049, {0x00, 0x11, 0x22, 0x00, 0x01, 0x20}), 0, 0},
    // Malformed: the walk ends at the element's end, keeping what was read.
    {"attribute longer than the element", Concat({Attr(0x1057, {1}), Bytes{0x10, 0x49, 0x01, 0x00, 0x00, 0x37}}), 0,
     1},
    {"truncated attribute header", Concat({Attr(0x1057, {1}), Bytes{0x10, 0x57, 0x00}}), 0, 1},
    {"subelement longer than the attribute", VendorExt({0x00, 0x05, 0x20}), 0, 0},
    {"attribute with no data", Attr(0x1057, {}), 0, 0},
};

// The stored field is filled with the trap before the frame arrives, so the shorter new element
// covers only its beginning. A walk that went by the size of the field, not by the element's
// length, could pick up 9 or 0x99 from the rest. Each case runs for the beacon field and for the
// probe-response field.
TEST(BssEntrySet, WscAttributesStopAtTheElementsEnd) {
    auto pAd = driver_test::ZeroAdapter();
    // Past the element, the stored field holds attributes that must never be read.
    const Bytes trap = WscIe(Concat({Attr(0x1057, {9}), VendorExt({0x00, 0x01, 0x99}), Attr(0x1057, {9})}));
    // Starts with the 26-byte element and grows by its 20 attribute bytes a round, leaving out the
    // six header bytes. The result may end up longer than the field, so the copy below takes
    // exactly BSS_VAR_IES_LEN bytes.
    Bytes trapField = trap;
    while (trapField.size() < BSS_VAR_IES_LEN) trapField.insert(trapField.end(), trap.begin() + 6, trap.end());
    for (const WscAttrCase& c : kWscAttrCases) {
        SCOPED_TRACE(c.name);
        for (bool probe : {false, true}) {
            auto entry = std::make_unique<BssEntry>();
            std::memcpy(probe ? entry->WscProbeRspIe : entry->WscBeaconIe, trapField.data(), BSS_VAR_IES_LEN);
            BssFrame f;
            (probe ? f.wscProbeRspIe : f.wscBeaconIe) = WscIe(c.attrs);
            BssEntrySet(pAd.get(), entry.get(), f.Fields());
            EXPECT_EQ(c.version2, entry->WscVersion2);
            EXPECT_EQ(c.setupLocked, entry->WscApSetupLocked);
        }
    }
}

// After the second frame both elements are stored and disagree: the beacon's says locked, the
// probe response's says not. The expected 0 shows that the probe response decides, and that an
// explicit 0 replaces the 1 read earlier.
TEST(BssEntrySet, ProbeResponseWscElementIsReadBeforeTheBeacons) {
    auto pAd = driver_test::ZeroAdapter();
    auto entry = std::make_unique<BssEntry>();
    BssFrame f;
    f.wscBeaconIe = WscIe(Attr(0x1057, {1}));
    BssEntrySet(pAd.get(), entry.get(), f.Fields());
    EXPECT_EQ(1, entry->WscApSetupLocked);
    f.wscBeaconIe.clear();
    f.wscProbeRspIe = WscIe(Attr(0x1057, {0}));
    BssEntrySet(pAd.get(), entry.get(), f.Fields());
    EXPECT_EQ(0, entry->WscApSetupLocked);
    EXPECT_NE(0, entry->WscBeaconIeLen);  // kept from the earlier frame
}

// ---- Inputs longer than the fields ----

bool AllZeroBytes(const UCHAR* p, size_t n) { return std::all_of(p, p + n, [](UCHAR b) { return b == 0; }); }

struct OversizedCase {
    const char* name;
    // Sets up the oversized input and, where needed, puts a marker in the neighbouring field of
    // the entry for check to find again. Both members are plain function pointers, so the lambdas
    // in the table cannot capture anything.
    void (*prepare)(BssFrame& f, BssEntry& e);
    void (*check)(const BssEntry& e);
};

// Each input is longer than its field; the field after it must stay as it was.
const OversizedCase kOversizedCases[] = {
    {"20 supported rates", [](BssFrame& f, BssEntry&) { f.supRate = Filled(20, 0x82); },
     [](const BssEntry& e) {
         EXPECT_EQ(12, e.SupRateLen);
         EXPECT_TRUE(AllZeroBytes(e.ExtRate, BSS_RATE_LEN));
     }},
    {"20 extended rates", [](BssFrame& f, BssEntry&) { f.extRate = Filled(20, 0x8C); },
     [](const BssEntry& e) {
         // The field keeps the first 12 of the 20 bytes. Looking at its last byte as well shows
         // that the input was cut to the field's size and not thrown away.
         EXPECT_EQ(12, e.ExtRateLen);
         EXPECT_EQ(0x8C, e.ExtRate[11]);
         EXPECT_TRUE(AllZeroBytes(e.HtCapability, BSS_HT_CAP_LEN));
     }},
    {"40 bytes of HT capabilities", [](BssFrame& f, BssEntry&) { f.htCapability = Filled(40, 0xAA); },
     [](const BssEntry& e) {
         EXPECT_EQ(26, e.HtCapabilityLen);
         EXPECT_TRUE(AllZeroBytes(e.AddHtInfo, BSS_ADD_HT_INFO_LEN));
     }},
    {"30 bytes of HT operation",
     [](BssFrame& f, BssEntry& e) {
         // The HT capability has to be there, because without it the HT operation element is not
         // stored and this case would test nothing.
         f.htCapability = Filled(26, 0);
         f.addHtInfo = Filled(30, 0xBB);
         e.HiddenInBeacon = 7;
     },
     [](const BssEntry& e) {
         EXPECT_EQ(22, e.AddHtInfoLen);
         EXPECT_EQ(7, e.HiddenInBeacon);
     }},
    {"1500-byte beacon WSC element",
     [](BssFrame& f, BssEntry&) {
         f.wscBeaconIe = WscIe({});
         // Only the buffer grows; the element's own length byte still says 4. The stored length is
         // thus expected to follow the length passed with the frame, limited to the field.
         f.wscBeaconIe.resize(1500, 0xCC);
     },
     [](const BssEntry& e) {
         EXPECT_EQ(BSS_VAR_IES_LEN, e.WscBeaconIeLen);
         EXPECT_EQ(0xCC, e.WscBeaconIe[BSS_VAR_IES_LEN - 1]);
         EXPECT_TRUE(AllZeroBytes(e.WscProbeRspIe, BSS_VAR_IES_LEN));
     }},
    {"1300-byte probe-response WSC element",
     [](BssFrame& f, BssEntry& e) {
         f.wscProbeRspIe = WscIe({});
         f.wscProbeRspIe.resize(1300, 0xCD);
         e.LocalTsfLow = 0x12345678;
     },
     [](const BssEntry& e) {
         EXPECT_EQ(BSS_VAR_IES_LEN, e.WscProbeRspIeLen);
         EXPECT_EQ(0x12345678u, e.LocalTsfLow);
     }},
    {"1500 bytes of elements",
     [](BssFrame& f, BssEntry& e) {
         f.varIes = Filled(1500, 0xDD);
         // This frame has no WSC element, so nothing but an overrun of VarIes could change the
         // marker.
         e.WscBeaconIe[0] = 0x77;
     },
     [](const BssEntry& e) {
         EXPECT_EQ(BSS_VAR_IES_LEN, e.VarIeLen);
         EXPECT_EQ(0xDD, e.VarIes[BSS_VAR_IES_LEN - 1]);
         EXPECT_EQ(0x77, e.WscBeaconIe[0]);
     }},
};

TEST(BssEntrySet, OversizedInputsNeverOverrunAField) {
    auto pAd = driver_test::ZeroAdapter();
    // An HT mode is needed for the two HT cases; in other modes the capability is dropped before
    // its length matters.
    pAd->Sta.Cfg.PhyMode = 9;
    for (const OversizedCase& c : kOversizedCases) {
        SCOPED_TRACE(c.name);
        auto entry = std::make_unique<BssEntry>();
        BssFrame f;
        f.supRate.clear();
        c.prepare(f, *entry);
        BssEntrySet(pAd.get(), entry.get(), f.Fields());
        c.check(*entry);
    }
}

// ---- Deletions ----

TEST(BssTableDelete, DeletingTheOnlyEntryLeavesAnEmptyZeroedTable) {
    auto table = NewTable();
    PutEntry(table.get(), MacOf(1), 6, "a");
    table->BssOverlapNr = 5;
    BssTableDeleteEntry(table.get(), MacOf(1).data(), 6);
    EXPECT_EQ(0, table->BssNr.Read());
    EXPECT_EQ(5, table->BssOverlapNr);
    const BssEntry zero{};
    // Compares the raw bytes of the whole entry, so a field left over anywhere in the freed slot
    // fails the test.
    EXPECT_EQ(0, std::memcmp(&zero, &table->Entry[0], sizeof(BssEntry)));
}

struct DeleteCase {
    const char* name;
    UCHAR bssidLast;
    UCHAR channel;
    std::vector<std::string> left;  // SSIDs in order
};

// Table: A/1 "a1", B/1 "b1", A/6 "a6", A/1 "a1bis".
const DeleteCase kDeleteCases[] = {
    {"first match only", 0xA, 1, {"b1", "a6", "a1bis"}},
    {"exact channel, no band rule", 0xA, 6, {"a1", "b1", "a1bis"}},
    {"same band, other channel: nothing", 0xB, 6, {"a1", "b1", "a6", "a1bis"}},
    {"unknown BSSID", 0xC, 1, {"a1", "b1", "a6", "a1bis"}},
};

std::vector<std::string> SsidsOf(const BssTable& table) {
    std::vector<std::string> ssids;
    for (ULONG i = 0; i < table.BssNr.Read(); ++i) ssids.push_back(SsidOf(table.Entry[i]));
    return ssids;
}

// Only the first match goes: deleting A on 1 removes "a1", and "b1", "a6" and "a1bis" move to
// slots 0, 1 and 2, although "a1bis" has the same BSSID and channel. Unlike the searches, the
// deletion compares the exact channel, so B on 6 does not match the entry on 1.
TEST(BssTableDelete, DeleteEntryRemovesTheFirstMatchAndMovesTheRestDown) {
    for (const DeleteCase& c : kDeleteCases) {
        SCOPED_TRACE(c.name);
        auto table = NewTable();
        PutEntry(table.get(), MacOf(0xA), 1, "a1");
        PutEntry(table.get(), MacOf(0xB), 1, "b1");
        PutEntry(table.get(), MacOf(0xA), 6, "a6");
        PutEntry(table.get(), MacOf(0xA), 1, "a1bis");
        BssTableDeleteEntry(table.get(), MacOf(c.bssidLast).data(), c.channel);
        EXPECT_EQ(c.left, SsidsOf(*table));
        // The count is the index of the first free slot: slot 3 after a deletion, which must have
        // been cleared once its entry moved down, or slot 4 when nothing matched, which was not
        // filled at all.
        EXPECT_EQ(0, table->Entry[table->BssNr.Read()].Channel);  // freed slot zeroed
    }
}

// Matches are placed next to each other at the start and at the end on purpose. When an entry is
// removed the next one moves into its slot, so a loop that stepped on at once would skip "a36"
// after removing "a1". The channel plays no part: entries of both bands go.
TEST(BssTableDelete, DeleteByBssidRemovesEveryEntryOfTheBssid) {
    auto table = NewTable();
    PutEntry(table.get(), MacOf(0xA), 1, "a1");
    PutEntry(table.get(), MacOf(0xA), 36, "a36");
    PutEntry(table.get(), MacOf(0xB), 1, "b1");
    PutEntry(table.get(), MacOf(0xA), 6, "a6");
    PutEntry(table.get(), MacOf(0xA), 6, "a6bis");
    BssTableDeleteEntryByBssid(table.get(), MacOf(0xA).data());
    EXPECT_EQ(std::vector<std::string>{"b1"}, SsidsOf(*table));
    for (ULONG i = 1; i < 5; ++i) EXPECT_EQ(0, table->Entry[i].SsidLen) << i;
}

struct ByChannelCase {
    const char* name;
    bool connected;
    std::vector<std::string> left;
};

// Table: X/6 "home" (the connected network), Y/6 "y6", Z/1 "z1", X/6 "guest", X/11 "home".
const ByChannelCase kByChannelCases[] = {
    {"connected: the connected AP's entry stays", true, {"home", "z1", "home"}},
    {"not connected: every entry of the channel goes", false, {"z1", "home"}},
};

// Being protected takes the connected flag, the BSSID and the SSID together. "guest" shares the
// BSSID on channel 6 and is still removed. In the second case the adapter keeps the same BSSID and
// SSID but the flag is off, so "home" on 6 goes too; the "home" that is left is the one on channel
// 11.
TEST(BssTableDelete, DeleteByChannelKeepsTheConnectedNetwork) {
    auto pAd = driver_test::ZeroAdapter();
    pAd->Sta.Bssid.CopyFrom(MacOf(0xF).data());
    std::memcpy(pAd->Sta.Cfg.Ssid, "home", 4);
    pAd->Sta.Cfg.SsidLen = 4;
    for (const ByChannelCase& c : kByChannelCases) {
        SCOPED_TRACE(c.name);
        pAd->Mlme.OpStatusFlags.Write(c.connected ? OP_STATUS_MEDIA_CONNECTED : 0);
        auto table = NewTable();
        PutEntry(table.get(), MacOf(0xF), 6, "home");
        PutEntry(table.get(), MacOf(0x1), 6, "y6");
        PutEntry(table.get(), MacOf(0x2), 1, "z1");
        PutEntry(table.get(), MacOf(0xF), 6, "guest");  // another SSID of the same access point
        PutEntry(table.get(), MacOf(0xF), 11, "home");
        BssTableDeleteEntryByChannel(pAd.get(), table.get(), 6);
        EXPECT_EQ(c.left, SsidsOf(*table));
    }
}

// ---- Emptying ----

TEST(BssTableInit, EmptiesEveryEntryAndTheCounters) {
    auto table = NewTable();
    FillTable(table.get());
    // Set after FillTable, which itself empties the table first and would clear the value again.
    table->BssOverlapNr = 9;
    BssTableInit(table.get());
    EXPECT_EQ(0, table->BssNr.Read());
    EXPECT_EQ(0, table->BssOverlapNr);
    EXPECT_EQ(0, table->Entry[MAX_LEN_OF_BSS_TABLE - 1].Channel);
    EXPECT_EQ(0, table->Entry[0].SsidLen);
}

// The stamps at both ends of the array are given values wider than 32 bits, so clearing only part
// of the array or only the low half of a stamp would show.
TEST(BssIEStoreReset, ZeroesTheStoreAndItsStampsOnlyWhenAllocated) {
    auto pAd = driver_test::ZeroAdapter();
    pAd->Mlme.BssIEStoreStamp[127] = 0x1234567890ull;
    BssIEStoreReset(pAd.get());  // never allocated: nothing happens
    EXPECT_EQ(0x1234567890ull, pAd->Mlme.BssIEStoreStamp[127]);

    std::vector<UCHAR> store(BSS_IE_STORE_SIZE, 0xA5);
    // The adapter only borrows the vector's memory. BSS_IE_STORE_SIZE bytes are needed because the
    // reset clears that many through this pointer.
    pAd->Mlme.BssIEStore = store.data();
    pAd->Mlme.BssIEStoreStamp[0] = 0xFFFFFFFFFFFFFFFFull;
    BssIEStoreReset(pAd.get());
    EXPECT_EQ(std::vector<UCHAR>(BSS_IE_STORE_SIZE, 0), store);
    for (ULONGLONG stamp : pAd->Mlme.BssIEStoreStamp) EXPECT_EQ(0u, stamp);
    // The vector is declared after pAd and so is destroyed first; dropping the pointer here keeps
    // the adapter from being torn down with the address of freed memory.
    pAd->Mlme.BssIEStore = nullptr;
}

}  // namespace
