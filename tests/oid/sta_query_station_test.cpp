// The station queries answered from adapter memory: each handler is called at dispatch level
// (as NDIS 5.1 calls the query handler) with the answer working values as the query entry
// sets them (u32 0, length 4, bytes needed 4), then the answer is copied as the query tail
// copies it. Expected values come from the 802.11/NDIS definitions and the reporting rules
// (RSSI rule order, SNR formulas worked by hand), never from the handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/oid/oid_front.h"
#include "driver/oid/oid_table.h"
#include "driver/oid/sta_query_station.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/usb_cmdq_support.h"

namespace {

// Merged as a constant expression, because the static_assert below has to walk the rows at compile
// time. Query looks each OID up in the same table before it calls the handler.
constexpr auto ROWS = MergeOidRows(STA_QUERY_STATION_ROWS);
static_assert(OidRowsUnique(ROWS), "two station query rows claim one OID");

// Spelled out as numbers, so each expected status is a fixed value that does not follow a change
// in the driver's own headers.
constexpr NDIS_STATUS STATUS_ADAPTER_NOT_READY = 0xC0010011;
constexpr NDIS_STATUS STATUS_INVALID_LENGTH = 0xC0010014;
constexpr NDIS_STATUS STATUS_BUFFER_TOO_SHORT = 0xC0010016;
constexpr NDIS_STATUS STATUS_NOT_SUPPORTED = 0xC00000BB;
constexpr NDIS_STATUS STATUS_RESOURCES = 0xC000009A;
constexpr NDIS_STATUS STATUS_PENDING = 0x00000103;
// Deliberately not zero: a handler that clears the buffer, or writes a zero answer, can then be
// told from one that never touched it.
constexpr UCHAR FILL = 0xA5;   // caller's buffer before the query

// What one query left behind. Both counts start at 0, so a 0 in an expectation means the query
// either stored 0 or did not store at all. The buffer is a copy, so an outcome can still be
// compared after later queries have run.
struct Outcome {
    NDIS_STATUS status = 0;
    ULONG written = 0;
    ULONG needed = 0;
    std::vector<UCHAR> buffer;   // the caller's buffer afterwards

    // Reads the first four bytes as a signed value, as the dBm answers need: C4 FF FF FF gives
    // -60. There is no bounds check, so the query must have been given at least 4 bytes.
    LONG AsLong() const {
        LONG v = 0;
        std::memcpy(&v, buffer.data(), sizeof(v));
        return v;
    }
    // The offset counts bytes, not words: Word(20) reads bytes 20 to 23. The caller keeps offset +
    // 4 within the buffer, since nothing here checks it.
    ULONG Word(ULONG offset) const {
        ULONG v = 0;
        std::memcpy(&v, buffer.data() + offset, sizeof(v));
        return v;
    }
};

// One query through the station query handler at dispatch level, as the query front
// passes it on.
Outcome Query(QXMPAdapter* pAd, NDIS_OID oid, ULONG length, std::vector<UCHAR>* callerBuffer = nullptr) {
    // An EXPECT because ASSERT macros cannot be used in a function that returns a value. An OID
    // without a row is therefore reported, and the query still runs.
    EXPECT_NE(FindOidRow(ROWS, oid), nullptr) << std::hex << oid;
    std::vector<UCHAR> local(length, FILL);
    // A caller's buffer is used in place, so a test can compare its address with what the driver
    // kept. It must hold at least length bytes, because only length is passed on to the handler.
    std::vector<UCHAR>& buffer = callerBuffer != nullptr ? *callerBuffer : local;
    Outcome out;
    KIRQL old;
    // The buffer is allocated before the raise and copied after the lowering, so only the query
    // itself runs at DISPATCH_LEVEL.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // data() of an empty vector may or may not be null. Passing nullptr explicitly gives a
    // zero-length query the same arguments on every library.
    out.status = STAQueryInformation(pAd, oid, buffer.empty() ? nullptr : buffer.data(), length, &out.written,
                                     &out.needed);
    KeLowerIrql(old);
    out.buffer = buffer;
    return out;
}

// The chip id goes in the upper 16 bits with 1 below it, so 0x1234 becomes 0x12340001. The cast
// comes first because a USHORT would be promoted to int, and an id of 0x8000 or more would then be
// shifted into the sign bit.
ULONG VersionOf(USHORT chip) { return static_cast<ULONG>(chip) << 16 | 0x0001; }

// This address and the next differ in every byte, so a mix of the two cannot pass for either one.
const UCHAR CURRENT_BSSID[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const UCHAR LAST_BSSID[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};

// GoogleTest builds a new fixture for each test, so no adapter state passes from one test to
// another. Within a test the state stays between queries, and several tests below build on that.
class StaQueryStationTest : public ::testing::Test {
protected:
    std::unique_ptr<QXMPAdapter> ad = driver_test::ZeroAdapter();
    // Borrowed from ad and initialised from it, so it has to stay declared after ad: members are
    // initialised in declaration order.
    QXMPAdapter* pAd = ad.get();
};

// ---- Rows ----

TEST_F(StaQueryStationTest, EveryFormOfAnObjectSharesOneHandler) {
    // Comparing handler pointers shows that both forms of an object give the same answer by
    // construction. Later tests can therefore run their full case table on one form only, as the
    // SNR tests do.
    const std::vector<std::pair<NDIS_OID, NDIS_OID>> pairs = {
        {OID_802_11_RSSI, OID_QXC_RSSI},       {OID_QX_BBP_R17, OID_QXC_BBP_R17},
        {OID_QX_CONNECTION_STATUS, OID_QXC_CONNECTION_STATUS}, {OID_QX_OP_MODE, OID_QXC_OP_MODE},
        {OID_QX_RSSI_1, OID_QXC_RSSI_1},       {OID_QX_RSSI_2, OID_QXC_RSSI_2},
        {OID_QX_SNR_0, OID_QXC_SNR_0},         {OID_QX_SNR_1, OID_QXC_SNR_1},
    };
    for (const auto& [plain, alias] : pairs) {
        const OidQueryRow* a = FindOidRow(ROWS, plain);
        const OidQueryRow* b = FindOidRow(ROWS, alias);
        // ASSERT rather than EXPECT, because both rows are dereferenced below.
        ASSERT_NE(a, nullptr) << std::hex << plain;
        ASSERT_NE(b, nullptr) << std::hex << alias;
        EXPECT_EQ(a->Handler, b->Handler) << std::hex << plain;
    }
    // The BSSID list and the configuration utility's objects are answered elsewhere.
    EXPECT_EQ(FindOidRow(ROWS, OID_802_11_BSSID_LIST), nullptr);
    EXPECT_EQ(FindOidRow(ROWS, OID_QX_WSC_STATUS), nullptr);
}

TEST_F(StaQueryStationTest, SupportedListNamesEveryStationQueryAscending) {
    // Room for 1,024 values. The length the list really takes is read from written and serves
    // below as the expected needed size.
    const Outcome out = Query(pAd, OID_GEN_SUPPORTED_LIST, 4096);
    ASSERT_EQ(out.status, NDIS_STATUS_SUCCESS);
    // Checked before the division, so that count covers every byte written and no partial value is
    // dropped unnoticed.
    ASSERT_EQ(out.written % 4, 0u);
    const ULONG count = out.written / 4;
    std::vector<ULONG> list(count);
    std::memcpy(list.data(), out.buffer.data(), out.written);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    // adjacent_find sees only neighbouring equals, so it proves uniqueness only together with the
    // sort check above. The binary searches below rely on that order too.
    EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end()) << "each value once";
    // This checks one direction only: each row must be in the list, while the list may also name
    // OIDs that are answered elsewhere.
    for (const OidQueryRow& row : STA_QUERY_STATION_ROWS)
        EXPECT_TRUE(std::binary_search(list.begin(), list.end(), row.Oid)) << std::hex << row.Oid;

    // Four values fit in 16 bytes, fewer than the table has rows. The refusal must ask for the
    // full length found above and write no partial list.
    const Outcome shortBuffer = Query(pAd, OID_GEN_SUPPORTED_LIST, 16);
    EXPECT_EQ(shortBuffer.status, STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(shortBuffer.needed, out.written);
    EXPECT_EQ(shortBuffer.written, 0u);
}

// ---- BSSID ----

TEST_F(StaQueryStationTest, BssidFollowsTheLinkAndTheDelayedDisconnect) {
    struct Case {
        const char* what;
        ULONG opStatus;
        ULONG mediaState;
        NDIS_STATUS status;
        const UCHAR* bssid;
    };
    // The flags and the media state are set independently to show which one decides. The ad hoc
    // row has the media disconnected and still gives the current BSSID, so a link flag is enough.
    // With no link flag, the media state chooses between the last BSSID and a refusal.
    const Case cases[] = {
        {"infrastructure link", OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, MEDIA_STATE_CONNECTED,
         NDIS_STATUS_SUCCESS, CURRENT_BSSID},
        {"ad hoc link", OP_STATUS_ADHOC_ON, MEDIA_STATE_DISCONNECTED, NDIS_STATUS_SUCCESS, CURRENT_BSSID},
        {"link down, disconnect not yet indicated", 0, MEDIA_STATE_CONNECTED, NDIS_STATUS_SUCCESS, LAST_BSSID},
        {"disconnect indicated", 0, MEDIA_STATE_DISCONNECTED, STATUS_ADAPTER_NOT_READY, nullptr},
    };
    pAd->Sta.Bssid.CopyFrom(CURRENT_BSSID);
    std::memcpy(pAd->Sta.Link.LastBssid, LAST_BSSID, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both values are written in every round, so no case inherits the link of the one before.
        pAd->Mlme.OpStatusFlags.Write(c.opStatus);
        pAd->Sta.Cfg.MediaState.Write(c.mediaState);
        const Outcome out = Query(pAd, OID_802_11_BSSID, 6);
        EXPECT_EQ(out.status, c.status);
        if (c.bssid != nullptr) {
            EXPECT_EQ(out.written, 6u);
            EXPECT_EQ(std::vector<UCHAR>(c.bssid, c.bssid + 6), out.buffer);
        } else {
            EXPECT_EQ(out.written, 0u);
            // The buffer was long enough, so unlike a refusal for length this one names no needed
            // size.
            EXPECT_EQ(out.needed, 0u);
            EXPECT_EQ(std::vector<UCHAR>(6, FILL), out.buffer);
        }
    }
}

// ---- SSID ----

TEST_F(StaQueryStationTest, SsidAnswersLengthAndBytesOnly) {
    // With a link the answer comes from CurrentSsid; the next test leaves these flags alone and
    // gets the configured name.
    pAd->Mlme.OpStatusFlags.Write(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
    std::memcpy(pAd->Sta.CurrentSsid, "hello", 5);
    pAd->Sta.CurrentSsidLen = 5;

    // 36 bytes is the largest answer: a 4-byte length and 32 SSID bytes. Here only 4 + 5 = 9 of
    // them are used.
    const Outcome full = Query(pAd, OID_802_11_SSID, 36);
    EXPECT_EQ(full.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(full.written, 9u);
    // The length is a little-endian 32-bit word, and the SSID follows it without a terminator.
    const std::vector<UCHAR> answer = {5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(answer, std::vector<UCHAR>(full.buffer.begin(), full.buffer.begin() + 9));
    EXPECT_EQ(full.buffer[9], FILL) << "nothing written past the answer";

    // Three bytes cannot hold even the length word. Needed is still the whole 9, so the caller can
    // get the answer with a second call.
    const Outcome shortBuffer = Query(pAd, OID_802_11_SSID, 3);
    EXPECT_EQ(shortBuffer.status, STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(shortBuffer.needed, 9u);
    EXPECT_EQ(shortBuffer.written, 0u);
    EXPECT_EQ(std::vector<UCHAR>(3, FILL), shortBuffer.buffer);
}

TEST_F(StaQueryStationTest, SsidWithoutALinkIsTheConfiguredOne) {
    std::memcpy(pAd->Sta.Cfg.Ssid, "corpnet", 7);
    pAd->Sta.Cfg.SsidLen = 7;
    const Outcome out = Query(pAd, OID_802_11_SSID, 36);
    EXPECT_EQ(out.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(out.written, 11u);
    EXPECT_EQ(out.Word(0), 7u);
    EXPECT_EQ(0, std::memcmp(out.buffer.data() + 4, "corpnet", 7));

    pAd->Sta.Cfg.SsidLen = 200;   // a corrupt length never reads past the 32 SSID bytes
    const Outcome clamped = Query(pAd, OID_802_11_SSID, 36);
    // The stored 200 is cut to 32, giving 4 + 32 = 36 bytes, which just fits the buffer. The
    // length word must report the cut value, not the stored one.
    EXPECT_EQ(clamped.written, 36u);
    EXPECT_EQ(clamped.Word(0), 32u);
}

// ---- Infrastructure mode ----

TEST_F(StaQueryStationTest, InfrastructureModeByBssTypeAndGroupOwnerRole) {
    struct Case {
        UCHAR bssType;
        UCHAR opMode;
        ULONG p2pRole;
        ULONG expected;   // NDIS: 0 IBSS, 1 infrastructure, 2 automatic
    };
    // Without the group-owner role, the stored types 0, 1 and 7 are reported as 0, 1 and 2. The
    // role changes the answer to 1 whatever the stored type, but the last row shows that it has no
    // effect in soft AP mode.
    const Case cases[] = {
        {0, OP_MODE_STA, 0, 0},
        {1, OP_MODE_STA, 0, 1},
        {7, OP_MODE_STA, 0, 2},
        {0, OP_MODE_STA, P2P_ROLE_GO, 1},        // a group owner in station mode reports infrastructure
        {7, OP_MODE_STA, P2P_ROLE_GO, 1},
        {0, OP_MODE_STA, P2P_ROLE_CLIENT, 0},
        {0, OP_MODE_SOFT_AP, P2P_ROLE_GO, 0},    // only in station mode
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bss type " << int(c.bssType) << " op mode " << int(c.opMode) << " role "
                                        << c.p2pRole);
        // All three inputs are written for every case, so the order of the rows does not matter.
        pAd->Sta.Cfg.InfrastructureMode = c.bssType;
        pAd->Ap.OpMode.Write(c.opMode);
        pAd->P2p.P2pRole = c.p2pRole;
        const Outcome out = Query(pAd, OID_802_11_INFRASTRUCTURE_MODE, 4);
        EXPECT_EQ(out.status, NDIS_STATUS_SUCCESS);
        EXPECT_EQ(out.written, 4u);
        EXPECT_EQ(out.Word(0), c.expected);
    }
}

// ---- RSSI ----

TEST_F(StaQueryStationTest, RssiRulesInOrderPerChipGroup) {
    // One row for each rule that can decide the answer. Bit 15 of the antenna word is the LNA flag
    // (0x8012 has it, 0x0012 does not), and lna24 is the gain used on 2.4 GHz channels. The gain
    // is added to the last RSSI: channel 6 gives -60 + 10 = -50 and channel 149 gives -60 + 40 =
    // -20. A gain of 0xFF counts as blank and adds nothing.
    struct Case {
        const char* what;
        USHORT chip;
        USHORT antenna;
        UCHAR lna24;
        UCHAR channel;
        bool groupOwner;
        LONG expected;
    };
    // Last RSSI -60, average -55, group-owner RSSI -42; LNA gains 10, 20, 30, 40 by band.
    const Case cases[] = {
        {"older chip, LNA flag, 2.4 GHz", CHIP_ID_C8F1, 0x8012, 10, 6, false, -50},
        {"older chip, LNA flag, channel 64", CHIP_ID_C8F1, 0x8012, 10, 64, false, -40},
        {"older chip, LNA flag, channel 100", CHIP_ID_C8F1, 0x8012, 10, 100, false, -30},
        {"older chip, LNA flag, channel 149", CHIP_ID_C8F1, 0x8012, 10, 149, false, -20},
        {"older chip, LNA flag, blank gain", CHIP_ID_C8F1, 0x8012, 0xFF, 6, false, -60},
        {"older chip, no LNA flag", CHIP_ID_D4BC, 0x0012, 10, 6, false, -60},
        {"older chip, LNA flag beats group owner", CHIP_ID_C3D1, 0x8011, 10, 6, true, -50},
        {"older chip, group owner", CHIP_ID_C3D1, 0x0011, 10, 6, true, -42},
        {"E1F6: average", CHIP_ID_E1F6, 0x8022, 10, 6, false, -55},
        {"E1F6: group owner first", CHIP_ID_E1F6, 0x0022, 10, 6, true, -42},
        {"E1B3: last, LNA flag ignored", CHIP_ID_E1B3, 0x8022, 10, 6, false, -60},
        {"E1A4: last", CHIP_ID_E1A4, 0x0011, 10, 6, false, -60},
    };
    // The three sources and the four gain sums all give different numbers, so a wrong answer also
    // shows which rule or which gain was taken. Keep them distinct when changing a value.
    pAd->Data.RxSignal.LastRssi0.Write(-60);
    pAd->Data.RxSignal.AvgRssi0.Write(-55);
    pAd->P2p.Ctl.GoLinkRssi[0] = -42;
    // Gains 1 to 3 serve channels 64, 100 and 149 in the table. Gain 0 is set per case instead,
    // because one row needs it blank.
    pAd->Chip.EepromSettings.LnaGain[1] = 20;
    pAd->Chip.EepromSettings.LnaGain[2] = 30;
    pAd->Chip.EepromSettings.LnaGain[3] = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pAd->Chip.AsicVersionId = VersionOf(c.chip);
        pAd->Chip.EepromSettings.AntennaWord = c.antenna;
        pAd->Chip.EepromSettings.LnaGain[0] = c.lna24;
        pAd->Sta.Cfg.Channel.Write(c.channel);
        // The group-owner rule needs both values: discovery not disabled and a connect state of
        // operating owner. Resetting both keeps an owner row from affecting the next one.
        pAd->P2p.P2pDiscoveryState = c.groupOwner ? P2P_IDLE : P2P_DISABLE;
        pAd->P2p.Ctl.ConnectState = c.groupOwner ? P2P_I_AM_GO_OP : 0;
        for (NDIS_OID oid : {OID_802_11_RSSI, OID_QXC_RSSI}) {
            const Outcome out = Query(pAd, oid, 4);
            EXPECT_EQ(out.status, NDIS_STATUS_SUCCESS);
            EXPECT_EQ(out.AsLong(), c.expected) << std::hex << oid;
        }
    }
}

// The three queries change one condition at a time on the same adapter, so their order matters.
// First the group state is wrong, then the operating mode, and only when both fit does the answer
// move from the last RSSI of -70 to the owner's -30. The LNA flag stays clear, since on an older
// chip it would win over this rule.
TEST_F(StaQueryStationTest, RssiGroupOwnerRuleNeedsStationModeAndAnOperatingGroup) {
    pAd->Chip.AsicVersionId = VersionOf(CHIP_ID_D4BC);
    pAd->Data.RxSignal.LastRssi0.Write(-70);
    pAd->P2p.Ctl.GoLinkRssi[0] = -30;
    pAd->P2p.P2pDiscoveryState = P2P_IDLE;
    pAd->P2p.Ctl.ConnectState = P2P_I_AM_CLIENT_OP;   // 29: not yet the owner
    EXPECT_EQ(Query(pAd, OID_802_11_RSSI, 4).AsLong(), -70);
    pAd->P2p.Ctl.ConnectState = P2P_I_AM_GO_OP;
    pAd->Ap.OpMode.Write(OP_MODE_SOFT_AP);
    EXPECT_EQ(Query(pAd, OID_802_11_RSSI, 4).AsLong(), -70);
    pAd->Ap.OpMode.Write(OP_MODE_STA);
    EXPECT_EQ(Query(pAd, OID_802_11_RSSI, 4).AsLong(), -30);
}

// ---- SNR ----

struct SnrCase {
    // One SNR query: rxPaths ends up in the low bits of the antenna word and snr is the raw stored
    // byte. The expected value is compared only when the status is success.
    USHORT chip;
    UCHAR rxPaths;
    UCHAR snr;
    NDIS_STATUS status;
    LONG expected;
};

// The pointer to member chooses which chain's stored SNR a case fills, so one loop serves all
// three SNR objects. The adapter keeps the state of the last case after the return, and the Snr0
// test uses that.
void RunSnrCases(QXMPAdapter* pAd, NDIS_OID oid, Shared<UCHAR> RxSignalStats::*field, const std::vector<SnrCase>& cases) {
    for (const SnrCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "chip " << c.chip << std::dec << " paths " << int(c.rxPaths)
                                        << " snr " << int(c.snr));
        pAd->Chip.AsicVersionId = VersionOf(c.chip);
        // The path count shares the word with 0x10, so it must stay below 16: 2 gives 0x12.
        pAd->Chip.EepromSettings.AntennaWord = static_cast<USHORT>(0x10 | c.rxPaths);
        (pAd->Data.RxSignal.*field).Write(c.snr);
        const Outcome out = Query(pAd, oid, 4);
        EXPECT_EQ(out.status, c.status);
        if (c.status == NDIS_STATUS_SUCCESS) {
            EXPECT_EQ(out.written, 4u);
            EXPECT_EQ(out.AsLong(), c.expected);
        } else {
            EXPECT_EQ(out.written, 0u);
            EXPECT_EQ(out.needed, 0u);
        }
    }
}

// The negative rows fix the rounding. -45 / 16 truncates to -2 and -15 / 16 to 0, while an
// arithmetic shift right by 4 would give -3 and -1.
TEST_F(StaQueryStationTest, Snr0FormulaPerChip) {
    // (3 x SNR) / 16 or (3 x (235 - SNR)) / 16, truncated toward zero.
    RunSnrCases(pAd, OID_QX_SNR_0, &RxSignalStats::LastSnr0,
                {
                    {CHIP_ID_D4B8, 1, 100, NDIS_STATUS_SUCCESS, 18},   // 300 / 16 = 18.75
                    {CHIP_ID_D4BC, 1, 100, NDIS_STATUS_SUCCESS, 18},
                    {CHIP_ID_C8F1, 1, 255, NDIS_STATUS_SUCCESS, 47},   // 765 / 16 = 47.8
                    {CHIP_ID_D6BC, 1, 16, NDIS_STATUS_SUCCESS, 3},
                    {CHIP_ID_E1B3, 2, 17, NDIS_STATUS_SUCCESS, 3},     // 51 / 16
                    {CHIP_ID_E1A4, 2, 40, NDIS_STATUS_SUCCESS, 7},     // 120 / 16 = 7.5
                    {CHIP_ID_E1F6, 2, 64, NDIS_STATUS_SUCCESS, 12},
                    {CHIP_ID_C3D1, 1, 100, NDIS_STATUS_SUCCESS, 25},   // 3 x 135 = 405 / 16 = 25.3
                    {CHIP_ID_C6B8, 1, 0, NDIS_STATUS_SUCCESS, 44},     // 705 / 16 = 44.06
                    {CHIP_ID_C5A3, 1, 240, NDIS_STATUS_SUCCESS, 0},    // -15 / 16 -> 0
                    {CHIP_ID_C3E8, 1, 250, NDIS_STATUS_SUCCESS, -2},   // -45 / 16 = -2.8 -> -2
                });
    // Runs on what the last case left, a C3E8 with a stored SNR of 250, and shows that both forms
    // of the object give its -2.
    for (NDIS_OID oid : {OID_QX_SNR_0, OID_QXC_SNR_0}) EXPECT_EQ(Query(pAd, oid, 4).AsLong(), -2);
}

// With fewer than two receive paths the object is unsupported, whatever the chip. D4B8 is the case
// to watch: a stored 100 gives 18 on chain 0 but 25 here, because this chain takes the 235 - SNR
// form. Sharing one formula choice between the two chains would break one of the tests.
TEST_F(StaQueryStationTest, Snr1NeedsASecondPathAndTreatsD4B8AsNoise) {
    RunSnrCases(pAd, OID_QX_SNR_1, &RxSignalStats::LastSnr1,
                {
                    {CHIP_ID_C8F1, 1, 100, STATUS_NOT_SUPPORTED, 0},
                    {CHIP_ID_E1F6, 0, 100, STATUS_NOT_SUPPORTED, 0},
                    {CHIP_ID_D4B8, 2, 100, NDIS_STATUS_SUCCESS, 25},   // 3 x 135 / 16
                    {CHIP_ID_D4BC, 2, 100, NDIS_STATUS_SUCCESS, 18},
                    {CHIP_ID_C8F1, 3, 200, NDIS_STATUS_SUCCESS, 37},   // 600 / 16 = 37.5
                    {CHIP_ID_D6BC, 2, 32, NDIS_STATUS_SUCCESS, 6},
                    {CHIP_ID_E1D9, 2, 80, NDIS_STATUS_SUCCESS, 15},
                    {CHIP_ID_E1A4, 2, 48, NDIS_STATUS_SUCCESS, 9},
                    {CHIP_ID_E1B5, 2, 33, NDIS_STATUS_SUCCESS, 6},     // 99 / 16 = 6.2
                    {CHIP_ID_C3D1, 2, 200, NDIS_STATUS_SUCCESS, 6},    // 3 x 35 = 105 / 16 = 6.6
                });
}

// A third path alone is not enough: D4BC and E1F6 have three here and are still refused, as is a
// C8F1 with only two.
TEST_F(StaQueryStationTest, Snr2OnlyOnC8F1WithAThirdPath) {
    RunSnrCases(pAd, OID_QX_SNR_2, &RxSignalStats::LastSnr2,
                {
                    {CHIP_ID_C8F1, 3, 80, NDIS_STATUS_SUCCESS, 15},    // 240 / 16
                    {CHIP_ID_C8F1, 2, 80, STATUS_NOT_SUPPORTED, 0},
                    {CHIP_ID_D4BC, 3, 80, STATUS_NOT_SUPPORTED, 0},
                    {CHIP_ID_E1F6, 3, 80, STATUS_NOT_SUPPORTED, 0},
                });
}

// ---- Chain RSSI ----

TEST_F(StaQueryStationTest, ChainRssiUnsupportedByAntennaWordOrAnsweredAtOnceOnE1F6) {
    struct Case {
        NDIS_OID oid;
        USHORT chip;
        UCHAR rxPaths;
        NDIS_STATUS status;
        LONG expected;
    };
    // The refused rows have one path too few for the chain asked for, and that holds on E1F6 as
    // well. The last two rows are answered at once, with no command queued.
    const Case cases[] = {
        {OID_QX_RSSI_1, CHIP_ID_C8F1, 1, STATUS_NOT_SUPPORTED, 0},
        {OID_QXC_RSSI_1, CHIP_ID_E1F6, 0, STATUS_NOT_SUPPORTED, 0},
        {OID_QX_RSSI_2, CHIP_ID_C8F1, 2, STATUS_NOT_SUPPORTED, 0},
        {OID_QXC_RSSI_2, CHIP_ID_E1F6, 2, STATUS_NOT_SUPPORTED, 0},
        {OID_QX_RSSI_1, CHIP_ID_E1F6, 2, NDIS_STATUS_SUCCESS, -48},
        {OID_QXC_RSSI_1, CHIP_ID_E1A8, 2, NDIS_STATUS_SUCCESS, -48},
    };
    // The average and the last value differ, so -48 proves that the average is the one reported.
    pAd->Data.RxSignal.AvgRssi1.Write(-48);
    pAd->Data.RxSignal.LastRssi1.Write(-61);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oid << " chip " << c.chip << " paths " << int(c.rxPaths));
        pAd->Chip.AsicVersionId = VersionOf(c.chip);
        pAd->Chip.EepromSettings.AntennaWord = static_cast<USHORT>(0x10 | c.rxPaths);
        const Outcome out = Query(pAd, c.oid, 4);
        EXPECT_EQ(out.status, c.status);
        if (c.status == NDIS_STATUS_SUCCESS) {
            EXPECT_EQ(out.written, 4u);
            EXPECT_EQ(out.AsLong(), c.expected);
        } else {
            EXPECT_EQ(out.written, 0u);
            EXPECT_EQ(std::vector<UCHAR>(4, FILL), out.buffer);
        }
    }
}

// On an older two-path chip the chain-1 (and on three paths chain-2) RSSI is deferred: the
// request pends with BytesWritten 4, and the command queue holds the caller's own buffer.
TEST(StaQueryChainRssi, OlderChipDefersWithTheCallersBuffer) {
    // A deferred query needs a command queue to land in, so this test uses the queue rig instead
    // of the plain fixture adapter.
    cmdq::CmdqAdapter rig("C8F1", false);
    QXMPAdapter* pAd = rig.pAd();
    struct Case {
        NDIS_OID oid;
        UCHAR rxPaths;
    };
    // Each object gets just as many paths as it needs, two for chain 1 and three for chain 2, so
    // it is deferred rather than refused as unsupported.
    const Case cases[] = {{OID_QX_RSSI_1, 2}, {OID_QXC_RSSI_1, 2}, {OID_QX_RSSI_2, 3}, {OID_QXC_RSSI_2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oid);
        pAd->Chip.EepromSettings.AntennaWord = static_cast<USHORT>(0x20 | c.rxPaths);
        // Held here rather than inside Query, because the queued command keeps this address after
        // Query has returned. A buffer local to Query would be gone by then, and out.buffer is a
        // copy at another address.
        std::vector<UCHAR> buffer(4, FILL);
        const Outcome out = Query(pAd, c.oid, 4, &buffer);
        EXPECT_EQ(out.status, STATUS_PENDING);
        // The request already reports 4 bytes written although the buffer is still untouched; the
        // value itself is left to the command thread.
        EXPECT_EQ(out.written, 4u);
        EXPECT_EQ(out.needed, 0u);
        EXPECT_EQ(std::vector<UCHAR>(4, FILL), buffer) << "nothing answered in the request's context";
        // The test takes the place of the command thread: it removes the element itself and then
        // has to free it.
        InternalCmdElem* elem = QXUSBTakeCmd(pAd);
        ASSERT_NE(elem, nullptr);
        EXPECT_EQ(elem->Command, c.oid);
        EXPECT_EQ(elem->Buffer, buffer.data());
        EXPECT_EQ(elem->BufferLength, 4u);
        EXPECT_EQ(elem->IsSet, 0);
        QXUSBFreeCmdElem(pAd, elem);
        // An empty queue shows that the query queued one command only, and it gives the next case
        // a clean start.
        EXPECT_EQ(QXUSBTakeCmd(pAd), nullptr);
    }
}

TEST(StaQueryChainRssi, DeferralRefusedOrTooShortQueuesNothing) {
    cmdq::CmdqAdapter rig("D4BC", false);
    QXMPAdapter* pAd = rig.pAd();
    // Two receive paths, so neither refusal below can come from the check for a second chain.
    pAd->Chip.EepromSettings.AntennaWord = 0x22;

    // A buffer that cannot hold the s32 the command thread would write is refused.
    const Outcome tooShort = Query(pAd, OID_QX_RSSI_1, 3);
    EXPECT_EQ(tooShort.status, STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(tooShort.needed, 4u);
    EXPECT_EQ(tooShort.written, 0u);
    EXPECT_EQ(QXUSBTakeCmd(pAd), nullptr);

    // A closed queue: NDIS_STATUS_RESOURCES, BytesWritten already 4.
    QXMPSetFlag(pAd, ADAPTER_FLAG_CMDQ_CLOSED);
    // The flag is set around this one query only, and the queue is open again when it is checked
    // for leftovers.
    const Outcome closed = Query(pAd, OID_QX_RSSI_1, 4);
    QXMPClearFlag(pAd, ADAPTER_FLAG_CMDQ_CLOSED);
    EXPECT_EQ(closed.status, STATUS_RESOURCES);
    // The count is set before the command is queued and is not taken back on failure, so callers
    // must go by the status.
    EXPECT_EQ(closed.written, 4u);
    EXPECT_EQ(QXUSBTakeCmd(pAd), nullptr);
}

// ---- Association information ----

TEST_F(StaQueryStationTest, AssociationInformationLayout) {
    AssocInfoRecord& info = pAd->Sta.AssocInfo;
    // Three elements of 6, 6 and 8 bytes, 20 in all. The response elements below add 6 + 6 = 12.
    const std::vector<UCHAR> requestIes = {0x00, 0x04, 'c', 'o', 'r', 'p', 0x01, 0x04, 0x82, 0x84, 0x8B, 0x96,
                                           0x30, 0x06, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04};
    const std::vector<UCHAR> responseIes = {0x01, 0x04, 0x82, 0x84, 0x8B, 0x96, 0x32, 0x04, 0x0C, 0x12, 0x18, 0x24};
    info.Info.Length = 40;
    info.Info.AvailableRequestFixedIEs = ASSOC_REQ_FIXED_CAPABILITIES | ASSOC_REQ_FIXED_LISTEN_INTERVAL;
    info.Info.RequestCapabilities = 0x0431;
    info.Info.RequestListenInterval = 10;
    info.Info.RequestIELength = static_cast<ULONG>(requestIes.size());
    info.Info.OffsetRequestIEs = 40;
    info.Info.AvailableResponseFixedIEs = ASSOC_RSP_FIXED_ALL;
    info.Info.ResponseCapabilities = 0x0411;
    info.Info.ResponseAssociationId = 0xC001;
    info.Info.ResponseIELength = static_cast<ULONG>(responseIes.size());
    // The response elements follow the request elements directly: 40 + 20 = 60. Both offsets count
    // from the start of the answer.
    info.Info.OffsetResponseIEs = static_cast<ULONG>(40 + requestIes.size());
    info.ReqIes.Length = static_cast<USHORT>(requestIes.size());
    std::memcpy(info.ReqIes.Ies, requestIes.data(), requestIes.size());
    info.RspIes.Length = static_cast<USHORT>(responseIes.size());
    std::memcpy(info.RspIes.Ies, responseIes.data(), responseIes.size());
    // The 40-byte fixed part, then the request and the response elements: 72 bytes, with no
    // padding between them.
    const ULONG total = 40 + 20 + 12;

    // Taken before the query and compared afterwards, so working memory that the query does not
    // give back shows up as a difference in bytes.
    const auto before = qx::platform::OutstandingPool();
    const Outcome out = Query(pAd, OID_802_11_ASSOCIATION_INFORMATION, 512);
    EXPECT_EQ(out.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(out.written, total);
    EXPECT_EQ(0, std::memcmp(out.buffer.data(), &info.Info, 40));
    EXPECT_EQ(out.Word(0), 40u);
    EXPECT_EQ(out.Word(20), 40u) << "OffsetRequestIEs";
    EXPECT_EQ(out.Word(36), 60u) << "OffsetResponseIEs";
    EXPECT_EQ(requestIes, std::vector<UCHAR>(out.buffer.begin() + 40, out.buffer.begin() + 60));
    EXPECT_EQ(responseIes, std::vector<UCHAR>(out.buffer.begin() + 60, out.buffer.begin() + 72));
    EXPECT_EQ(out.buffer[72], FILL);
    EXPECT_EQ(qx::platform::OutstandingPool().bytes, before.bytes);

    // One byte short: refused before any memory is taken.
    const uint64_t calls = qx::platform::PoolAllocationCalls();
    const Outcome shortBuffer = Query(pAd, OID_802_11_ASSOCIATION_INFORMATION, total - 1);
    EXPECT_EQ(shortBuffer.status, STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(shortBuffer.needed, total);
    EXPECT_EQ(shortBuffer.written, 0u);
    EXPECT_EQ(qx::platform::PoolAllocationCalls(), calls);
    EXPECT_EQ(std::vector<UCHAR>(total - 1, FILL), shortBuffer.buffer);

    // No pool memory: NDIS_STATUS_RESOURCES, nothing written.
    qx::platform::FailPoolAllocationsWithTag(QX_TAG("C3Eh"));
    const Outcome noMemory = Query(pAd, OID_802_11_ASSOCIATION_INFORMATION, 512);
    qx::platform::FailPoolAllocationsWithTag(0);
    EXPECT_EQ(noMemory.status, STATUS_RESOURCES);
    EXPECT_EQ(noMemory.written, 0u);
    EXPECT_EQ(noMemory.buffer[0], FILL);
}

// 5000 is far beyond the store and 1025 just one past it, and both are cut to 1,024. The two fill
// values mark the seam: the last request byte is at 40 + 1023 and the first response byte directly
// after it.
TEST_F(StaQueryStationTest, AssociationInformationNeverReadsPastTheStoredElements) {
    AssocInfoRecord& info = pAd->Sta.AssocInfo;
    info.ReqIes.Length = 5000;   // corrupt lengths: each side is at most its 1,024-byte store
    info.RspIes.Length = 1025;
    std::memset(info.ReqIes.Ies, 0x11, sizeof(info.ReqIes.Ies));
    std::memset(info.RspIes.Ies, 0x22, sizeof(info.RspIes.Ies));
    const Outcome out = Query(pAd, OID_802_11_ASSOCIATION_INFORMATION, 4096);
    EXPECT_EQ(out.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(out.written, 40u + 1024u + 1024u);
    EXPECT_EQ(out.buffer[40 + 1023], 0x11);
    EXPECT_EQ(out.buffer[40 + 1024], 0x22);
}

// ---- Capability ----

TEST_F(StaQueryStationTest, CapabilityRecord) {
    const Outcome out = Query(pAd, OID_802_11_CAPABILITY, 256);
    ASSERT_EQ(out.status, NDIS_STATUS_SUCCESS);
    // A 16-byte header of four words plus 14 pairs of 8 bytes: 16 + 112 = 128.
    EXPECT_EQ(out.written, 128u);
    EXPECT_EQ(out.Word(0), 128u) << "Length";
    EXPECT_EQ(out.Word(4), 2u) << "Version";
    EXPECT_EQ(out.Word(8), 4u) << "NoOfPMKIDs";
    EXPECT_EQ(out.Word(12), 14u) << "NoOfAuthEncryptPairsSupported";
    // NDIS authentication modes 0-7 and encryption settings WEP 0, none 1, TKIP 4, AES 6.
    const std::set<ULONG> encryptions = {0, 1, 4, 6};
    std::set<std::pair<ULONG, ULONG>> pairs;
    for (ULONG i = 0; i < 14; ++i) {
        // Pair i starts at 16 + 8 x i with the authentication mode, and the encryption follows 4
        // bytes later. The last pair, i = 13, begins at 120 and ends at 128, the end of the
        // record.
        const ULONG auth = out.Word(16 + 8 * i);
        const ULONG encryption = out.Word(20 + 8 * i);
        EXPECT_LE(auth, 7u) << "pair " << i;
        EXPECT_TRUE(encryptions.count(encryption)) << "pair " << i;
        pairs.insert({auth, encryption});
    }
    // The set drops repeats, so 14 entries after 14 inserts means that no pair occurs twice.
    EXPECT_EQ(pairs.size(), 14u) << "pairs are distinct";
    // Only the pairs that must be offered are named, such as open without encryption (0, 1) and
    // WPA2-PSK with AES (7, 6). The others may change as long as they stay distinct and within the
    // ranges above.
    for (const auto& needed : std::vector<std::pair<ULONG, ULONG>>{{0, 1}, {0, 0}, {1, 0}, {4, 4}, {4, 6}, {7, 6}, {7, 4}, {6, 6}})
        EXPECT_TRUE(pairs.count(needed)) << needed.first << "/" << needed.second;

    const uint64_t calls = qx::platform::PoolAllocationCalls();
    const Outcome shortBuffer = Query(pAd, OID_802_11_CAPABILITY, 127);
    EXPECT_EQ(shortBuffer.status, STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(shortBuffer.needed, 128u);
    EXPECT_EQ(shortBuffer.written, 0u);
    EXPECT_EQ(qx::platform::PoolAllocationCalls(), calls);

    qx::platform::FailPoolAllocationsWithTag(QX_TAG("C3Ei"));
    const Outcome noMemory = Query(pAd, OID_802_11_CAPABILITY, 128);
    qx::platform::FailPoolAllocationsWithTag(0);
    EXPECT_EQ(noMemory.status, STATUS_RESOURCES);
    EXPECT_EQ(noMemory.written, 0u);
}

// ---- HT bandwidth record ----

TEST_F(StaQueryStationTest, HtBandwidthRecordExactly32Bytes) {
    pAd->Ap.Thread.ShortSlotEnabled = 1;
    pAd->Ap.Thread.PeerBeaconSetting = 0x12345678;
    pAd->Ap.Thread.SlotByte = 1;
    pAd->Sta.Cfg.AdhocMode = 3;
    pAd->Lifecycle.Cfg.HwRadioOn = 1;
    pAd->Cmd.CmdThread.MonitorModeOn.Write(1);
    // This object wants its length exactly: 33 and 64 are refused just like 31, where the other
    // answers accept a longer buffer. Needed stays 0, so the caller is not told the right size.
    for (ULONG length : {0u, 4u, 28u, 31u, 33u, 64u}) {
        const Outcome out = Query(pAd, OID_QX_HT_BANDWIDTH, length);
        EXPECT_EQ(out.status, STATUS_INVALID_LENGTH) << length;
        EXPECT_EQ(out.written, 0u);
        EXPECT_EQ(out.needed, 0u);
    }
    const Outcome out = Query(pAd, OID_QX_HT_BANDWIDTH, 32);
    ASSERT_EQ(out.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(out.written, 32u);
    const ULONG expected[8] = {1, 0, 0x12345678, 1, 3, 1, 1, 0};
    for (ULONG w = 0; w < 8; ++w) EXPECT_EQ(out.Word(4 * w), expected[w]) << "word " << w;

    // Four words of the first answer are 1, so that answer alone cannot tie a word to its field.
    // Clearing three of the fields shows that words 0, 5 and 6 follow them.
    pAd->Lifecycle.Cfg.HwRadioOn = 0;
    pAd->Cmd.CmdThread.MonitorModeOn.Write(0);
    pAd->Ap.Thread.ShortSlotEnabled = 0;
    const Outcome off = Query(pAd, OID_QX_HT_BANDWIDTH, 32);
    EXPECT_EQ(off.Word(0), 0u);
    EXPECT_EQ(off.Word(20), 0u);
    EXPECT_EQ(off.Word(24), 0u);
}

// ---- Scan SSID filter ----

TEST_F(StaQueryStationTest, ScanSsidFilterExactly36Bytes) {
    for (ULONG length : {4u, 35u, 37u}) EXPECT_EQ(Query(pAd, OID_QX_SCAN_SSID_FILTER, length).status, STATUS_INVALID_LENGTH);
    JoinSsidFilterRecord& filter = pAd->Sta.Beacon.JoinSsidFilter;
    std::memcpy(filter.Ssid, "lab", 3);
    filter.SsidLen = 3;
    // The filter already holds a name but is not enabled. The answer must be 36 zeros over the
    // fill pattern, so the stored name stays hidden and the buffer is still fully written.
    const Outcome off = Query(pAd, OID_QX_SCAN_SSID_FILTER, 36);
    EXPECT_EQ(off.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(off.written, 36u);
    EXPECT_EQ(std::vector<UCHAR>(36, 0), off.buffer);
    filter.Enabled = 1;
    const Outcome on = Query(pAd, OID_QX_SCAN_SSID_FILTER, 36);
    // The length is in bytes 0 to 3 and the name starts at byte 4. Everything after the three
    // letters must be zero, not the caller's old bytes.
    std::vector<UCHAR> expected(36, 0);
    expected[0] = 3;
    expected[4] = 'l';
    expected[5] = 'a';
    expected[6] = 'b';
    EXPECT_EQ(expected, on.buffer);
}

// ---- The u32 answers ----

TEST_F(StaQueryStationTest, WordAnswersFromAdapterState) {
    pAd->Lifecycle.Cfg.SwRadioOn = 1;
    pAd->Usb.Regs.BbpShadow[17].Write(0x2E);
    pAd->Oid.Cfg.RadioStatusCode = RADIO_STATUS_OFF_BY_SWITCH;
    pAd->Ap.OpMode.Write(OP_MODE_SOFT_AP);
    // These four fields make up the OID_QX_UAPSD word: 0x1 for capable, 0x2 for entry 0, 0x8 for
    // entry 2 and 3 << 5 = 0x60 for the service period, together 0x6B. Entries 1 and 3 stay clear,
    // so a shifted bit would show.
    pAd->Ext.ApsdCapable = 1;
    pAd->Sta.Cfg.ApsdAc[0] = 1;   // BE
    pAd->Sta.Cfg.ApsdAc[2] = 1;   // VI
    pAd->Sta.Cfg.MaxSpLength = 3;
    pAd->Mlme.Psm.Write(1);
    pAd->Usb.Device.UsbVersionClass = 2;
    pAd->Data.RxDataFrameCount.Write(1234);
    pAd->Data.CompletedSendCount.Write(567);
    // The high byte is filled on purpose: OID_QX_ANTENNA_CONFIG must answer the low byte 0x12
    // alone.
    pAd->Chip.EepromSettings.AntennaWord = 0x8F12;
    pAd->Chip.EepromCfg.RssiToDbmOffset = 3;
    // The trigger is stored as -77 in an unsigned byte, which is 179. To answer -80 the query has
    // to take the byte as signed again before it subtracts the offset of 3.
    pAd->Oid.RssiTrigger = static_cast<UCHAR>(-80 + 3);   // as the set stores -80
    pAd->Sta.Cfg.PsMode = PS_MODE_FAST_PSP;
    pAd->Lifecycle.Cfg.HwModeCode = 2;
    struct Case {
        NDIS_OID oid;
        ULONG expected;
    };
    const Case cases[] = {
        {OID_QX_RADIO, 1},
        {OID_QX_BBP_R17, 0x2E},
        {OID_QXC_BBP_R17, 0x2E},
        {OID_QX_CONNECTION_STATUS, 2},
        {OID_QXC_CONNECTION_STATUS, 2},
        {OID_QX_OP_MODE, 1},
        {OID_QXC_OP_MODE, 1},
        {OID_QX_UAPSD, 0x1 | 0x2 | 0x8 | (3u << 5)},
        {OID_QX_PSM, 1},
        {OID_QX_USB_SPEED_SWITCH, 2},
        {OID_QX_RX_FRAME_COUNT, 1234},
        {OID_QX_TX_FRAME_COUNT, 567},
        {OID_QX_ANTENNA_CONFIG, 0x12},
        {OID_802_11_RSSI_TRIGGER, static_cast<ULONG>(-80)},
        {OID_802_11_POWER_MODE, 2},
        {OID_QX_HW_MODE_CODE, 2},
        {OID_802_11_TEST, 0},
        {OID_802_11_PMKID, 0},
    };
    for (const Case& c : cases) {
        // The buffer is twice the answer's size, so the fill byte at offset 4 proves that only one
        // word is written.
        const Outcome out = Query(pAd, c.oid, 8);
        EXPECT_EQ(out.status, NDIS_STATUS_SUCCESS) << std::hex << c.oid;
        EXPECT_EQ(out.written, 4u) << std::hex << c.oid;
        // These answers report 4 needed bytes on success as well as when the buffer is too short.
        EXPECT_EQ(out.needed, 4u) << std::hex << c.oid;
        EXPECT_EQ(out.Word(0), c.expected) << std::hex << c.oid;
        EXPECT_EQ(out.buffer[4], FILL) << std::hex << c.oid;
        const Outcome shortBuffer = Query(pAd, c.oid, 3);
        EXPECT_EQ(shortBuffer.status, STATUS_BUFFER_TOO_SHORT) << std::hex << c.oid;
        EXPECT_EQ(shortBuffer.needed, 4u) << std::hex << c.oid;
    }
}

TEST_F(StaQueryStationTest, UsbSpeedOutsideTheThreeCodesReadsZero) {
    // The codes 1 to 3 pass through, with 2 covered by the word answers above. The other values
    // probe the edges: 0 below the range, 4 just above it, and 0x0200, which uses the high byte of
    // the field.
    for (const auto& [stored, expected] : std::vector<std::pair<USHORT, ULONG>>{{0, 0}, {1, 1}, {3, 3}, {4, 0}, {0x0200, 0}}) {
        pAd->Usb.Device.UsbVersionClass = stored;
        EXPECT_EQ(Query(pAd, OID_QX_USB_SPEED_SWITCH, 4).Word(0), expected) << stored;
    }
}

}  // namespace
