// Vendor queries of a configuration utility: the rows, the length rules, the once-only WPS
// reports, the event logs, the IAPP frame kept until delivered, the WPS peer address inline,
// the EDCCA and TSPEC records, direct links, and the transmitter log emptied by each read.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/oid/oid_table.h"
#include "driver/oid/sta_query_vendor.h"
#include "tests/oid/query_tail_support.h"

namespace {

using oid_test::QueryResult;

// Every lookup in these tests goes through this merged table, so a handler is reached by its
// object value and a wrong row fails here as well as a wrong handler.
constexpr auto ROWS = MergeOidRows(STA_QUERY_VENDOR_ROWS);
// A repeated object value stops the build, since a lookup by value could then reach only one of
// the two rows.
static_assert(OidRowsUnique(ROWS));

// Each test gets its own adapter, sets the driver fields directly, then queries by object value.
// State is kept between queries within one test, which the report-once and emptied-by-read tests
// depend on.
class VendorQueryTest : public testing::Test {
protected:
    void SetUp() override {
        ad_ = std::make_unique<QXMPAdapter>();
        // Both locks are initialised before any query runs, because a spin lock must not be
        // acquired before it is initialised. A handler that takes a further lock needs it added
        // here.
        NdisAllocateSpinLock(&Ad()->Locks.RxSampleLock);
        NdisAllocateSpinLock(&Ad()->Locks.EventLogLock);
    }
    QXMPAdapter* Ad() { return ad_.get(); }
    // Through the row of the value, as the station query handler dispatches it.
    QueryResult Query(NDIS_OID oid, ULONG length) {
        const OidQueryRow* row = FindOidRow(ROWS, oid);
        // A non-fatal check, because the ASSERT macros cannot be used in a function that returns a
        // value. The next line therefore returns a failure result instead of going through the
        // null row.
        EXPECT_NE(nullptr, row) << std::hex << oid;
        if (row == nullptr) return {NDIS_STATUS_FAILURE, 0, 0, {}};
        return oid_test::RunQuery(row->Handler, Ad(), oid, length);
    }
    // Asks with exactly four bytes, so it suits only objects answered by one little-endian word.
    // It is a real query with its side effects: calling it twice on a report-once object gives two
    // different answers.
    ULONG U32(NDIS_OID oid) {
        const QueryResult r = Query(oid, 4);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, r.Status) << std::hex << oid;
        EXPECT_EQ(4u, r.Written);
        return GetLe32(r.Bytes.data());
    }

private:
    std::unique_ptr<QXMPAdapter> ad_;
};

// Comparing handler pointers shows that both values of a pair run the same code, so later tests
// may use either value and even mix the two within one sequence.
TEST_F(VendorQueryTest, BothFormsOfAnObjectShareOneHandler) {
    const std::pair<NDIS_OID, NDIS_OID> pairs[] = {
        {OID_QX_WSC_STATUS, OID_QXC_WSC_STATUS},
        {OID_QX_WSC_PROFILE, OID_QXC_WSC_PROFILE},
        {OID_QX_WSC_HW_PBC, OID_QXC_WSC_HW_PBC},
        {OID_QX_EDCCA_STATUS, OID_QXX_EDCCA_STATUS},
        {OID_QX_RX_TRANSMITTER_LOG, OID_QXX_RX_TRANSMITTER_LOG},
    };
    for (const auto& [plain, alias] : pairs) {
        const OidQueryRow* a = FindOidRow(ROWS, plain);
        const OidQueryRow* b = FindOidRow(ROWS, alias);
        ASSERT_NE(nullptr, a);
        ASSERT_NE(nullptr, b);
        EXPECT_EQ(a->Handler, b->Handler) << std::hex << plain;
    }
    // These values are checked only for having a row; what they answer is covered by the later
    // tests where it is covered at all.
    for (NDIS_OID single : {OID_QX_CCX_CONTROL, OID_QX_CCX_AP_INFO, OID_QX_EVENT_LOG_ENABLE, OID_QX_EVENT_LOG,
                            OID_QX_PRIVATE_EVENT, OID_QX_DLS, OID_QX_DLS_PARAM, OID_QX_WSC_PBC_MODE,
                            OID_QX_WSC_AP_CHANNEL, OID_QX_WMM_TSPEC, OID_QX_CCX_IAPP_FRAME, OID_QX_WSC_VERSION,
                            OID_QX_WSC_OPTIONS, OID_QX_WSC_PEER_ADDRESS, OID_QX_WSC_SSID, OID_QX_CCX_CAPABILITY})
        EXPECT_NE(nullptr, FindOidRow(ROWS, single)) << std::hex << single;
}

// The fields hold differing values where possible, so that a handler reading the wrong field shows
// up. The capability word has no field set for it here and is expected as a constant.
TEST_F(VendorQueryTest, WordAnswers) {
    Ad()->Ext.Cfg.CcxControlWord.Write(0x00000002);
    Ad()->Lifecycle.State.EventLog.Enable.Write(1);
    Ad()->Ext.DirectLinkEnable = 1;
    Ad()->Wps.Cfg.WscVersion2Setting = 0x20;
    Ad()->Wps.Cfg.WscOptions = 0x18;
    Ad()->Wps.Cfg.WscPbcApSelectMode = 1;
    Ad()->Wps.ApChoice.WscApChannel = 44;
    Ad()->Oid.ConnectDisableWord = 1;
    const std::pair<NDIS_OID, ULONG> cases[] = {
        {OID_QX_CCX_CONTROL, 2},   {OID_QX_EVENT_LOG_ENABLE, 1}, {OID_QX_DLS, 1},
        {OID_QX_WSC_VERSION, 0x20}, {OID_QX_WSC_OPTIONS, 0x18},  {OID_QX_WSC_PBC_MODE, 1},
        {OID_QX_WSC_AP_CHANNEL, 44}, {OID_QX_CCX_CAPABILITY, 0x00430C00}, {OID_QX_CONNECT_DISABLE, 1},
    };
    for (const auto& [oid, value] : cases) EXPECT_EQ(value, U32(oid)) << std::hex << oid;
}

TEST_F(VendorQueryTest, LengthRules) {
    // Needed is compared on success too, where it holds the size of the answer and not the length
    // offered: a TSPEC query with 200 bytes gives 156.
    struct Case {
        NDIS_OID Oid;
        ULONG Length;
        NDIS_STATUS Status;
        ULONG Needed;
    };
    // Three kinds of rule appear. Some objects take one exact length (the profile refuses both 995
    // and 997), some take any length from a minimum up (TSPEC takes 200 for 156), and the SSID
    // refuses both 0 and 37. Short buffers also differ in status and in whether the needed size is
    // reported, so these rows must not be evened out. The SSID row succeeds with 4 because no link
    // is up on a fresh adapter.
    const Case cases[] = {
        {OID_QX_WSC_PBC_MODE, 3, NDIS_STATUS_INVALID_LENGTH, 4},
        {OID_QX_WSC_PBC_MODE, 8, NDIS_STATUS_INVALID_LENGTH, 4},
        {OID_QX_WSC_AP_CHANNEL, 8, NDIS_STATUS_INVALID_LENGTH, 0},
        {OID_QX_WSC_PROFILE, 995, NDIS_STATUS_INVALID_LENGTH, 0},
        {OID_QX_WSC_PROFILE, 997, NDIS_STATUS_INVALID_LENGTH, 0},
        {OID_QX_WSC_PROFILE, 996, NDIS_STATUS_SUCCESS, 996},
        {OID_QX_DLS_PARAM, 47, NDIS_STATUS_INVALID_LENGTH, 0},
        {OID_QX_DLS_PARAM, 48, NDIS_STATUS_SUCCESS, 48},
        {OID_QX_WMM_TSPEC, 155, NDIS_STATUS_INVALID_LENGTH, 0},
        {OID_QX_WMM_TSPEC, 200, NDIS_STATUS_SUCCESS, 156},
        {OID_QX_EDCCA_STATUS, 23, NDIS_STATUS_INVALID_LENGTH, 24},
        {OID_QXX_EDCCA_STATUS, 24, NDIS_STATUS_SUCCESS, 24},
        {OID_QX_RX_TRANSMITTER_LOG, 3083, NDIS_STATUS_INVALID_LENGTH, 3084},
        {OID_QX_WSC_SSID, 0, NDIS_STATUS_INVALID_LENGTH, 0},
        {OID_QX_WSC_SSID, 37, NDIS_STATUS_INVALID_LENGTH, 0},
        {OID_QX_WSC_SSID, 36, NDIS_STATUS_SUCCESS, 4},
        {OID_QX_CCX_CONTROL, 3, NDIS_STATUS_BUFFER_TOO_SHORT, 4},
    };
    for (const Case& c : cases) {
        const QueryResult r = Query(c.Oid, c.Length);
        EXPECT_EQ(c.Status, r.Status) << std::hex << c.Oid << std::dec << " " << c.Length;
        EXPECT_EQ(c.Needed, r.Needed) << std::hex << c.Oid << std::dec << " " << c.Length;
        // A refused query must report nothing written, whatever the reason for the refusal.
        if (c.Status != NDIS_STATUS_SUCCESS) EXPECT_EQ(0u, r.Written);
    }
}

TEST_F(VendorQueryTest, PbcOverlapIsReportedOnceWithTheModeBits) {
    Ad()->Wps.Ctl.ConfigModeWord = WSC_CONFIG_MODE_PBC;
    Ad()->Wps.Cfg.WscStatus = 0x101;
    Ad()->Wps.Cfg.WscState = WSC_STATE_AP_SEARCH;
    // The first read returns the overlap status with the mode bits on top and clears it, so the
    // second read, through the alias, has only the mode bits left. The order of these two calls
    // matters.
    EXPECT_EQ(0x20000101u, U32(OID_QX_WSC_STATUS));
    EXPECT_EQ(0x20000000u, U32(OID_QXC_WSC_STATUS));
    // Reporting the overlap also ends the search: the state set to AP search above is back at
    // idle.
    EXPECT_EQ(WSC_STATE_IDLE, Ad()->Wps.Cfg.WscState);
    // Any other status stays.
    Ad()->Wps.Cfg.WscStatus = WSC_STATUS_AP_SEARCH;
    EXPECT_EQ(0x20000003u, U32(OID_QX_WSC_STATUS));
    EXPECT_EQ(0x20000003u, U32(OID_QX_WSC_STATUS));
}

TEST_F(VendorQueryTest, HardwarePushButtonIsReportedOnceAndRearmsThePoll) {
    Ad()->Wps.Cfg.WpsButtonPressed.Write(1);
    EXPECT_EQ(1u, U32(OID_QX_WSC_HW_PBC));
    EXPECT_EQ(1, Ad()->Cmd.Periodic.WpsButtonPollEnable.Read());
    // The poll is switched off again so that the next check proves the second query turned it on.
    // Rearming happens on each read, even when there is no press to report.
    Ad()->Cmd.Periodic.WpsButtonPollEnable.Write(0);
    EXPECT_EQ(0u, U32(OID_QXC_WSC_HW_PBC));
    EXPECT_EQ(1, Ad()->Cmd.Periodic.WpsButtonPollEnable.Read());
}

TEST_F(VendorQueryTest, WscPeerAddressIsAnsweredInline) {
    // With no peer address set, the query still succeeds and all 16 bytes are written as zero, so
    // a caller can tell "no peer" from the leading word.
    QueryResult r = Query(OID_QX_WSC_PEER_ADDRESS, 16);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, r.Status);
    EXPECT_EQ(16u, r.Written);
    EXPECT_EQ(std::vector<UCHAR>(16, 0), r.Bytes);

    const UCHAR peer[6] = {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    std::memcpy(Ad()->Wps.Cfg.WscPeerAddress, peer, 6);
    r = Query(OID_QX_WSC_PEER_ADDRESS, 32);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, r.Status);
    EXPECT_EQ(16u, r.Written);
    // The answer is a 16-bit word that becomes 1 once an address is set, with the six address
    // bytes at offset 8. The longer buffer of 32 does not change the size written.
    EXPECT_EQ(1, GetLe16(r.Bytes.data()));
    EXPECT_EQ(0, std::memcmp(peer, r.Bytes.data() + 8, 6));
    EXPECT_EQ(0xEE, r.Bytes[16]);   // nothing past the answer
    r = Query(OID_QX_WSC_PEER_ADDRESS, 15);
    EXPECT_EQ(NDIS_STATUS_BUFFER_TOO_SHORT, r.Status);
    EXPECT_EQ(16u, r.Needed);
}

TEST_F(VendorQueryTest, WscSsidOnceTheWpsLinkIsUp) {
    std::memcpy(Ad()->Sta.CurrentSsid, "wps-net", 7);
    Ad()->Sta.CurrentSsidLen = 7;
    struct Case {
        bool Connected;
        ULONG State;
        ULONG Written;
    };
    // The name is given only when the media is connected and the state is 5 or higher. Connected
    // with state 4, or state 5 without a connection, yields just a zero length word of 4 bytes.
    for (const Case& c : {Case{false, 5, 4}, Case{true, 4, 4}, Case{true, 5, 36}, Case{true, 9, 36}}) {
        Ad()->Mlme.OpStatusFlags.Write(c.Connected ? OP_STATUS_MEDIA_CONNECTED : 0);
        Ad()->Wps.Cfg.WscState = c.State;
        const QueryResult r = Query(OID_QX_WSC_SSID, 36);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, r.Status);
        ASSERT_EQ(c.Written, r.Written);
        if (c.Written == 4) {
            EXPECT_EQ(0u, GetLe32(r.Bytes.data()));
        } else {
            EXPECT_EQ(7u, GetLe32(r.Bytes.data()));
            EXPECT_EQ(0, std::memcmp("wps-net", r.Bytes.data() + 4, 7));
            // The full answer is a 4-byte length and a 32-byte name field. With 7 name bytes used,
            // the remaining 25 from offset 11 must be zero, so no stale buffer contents reach the
            // caller.
            EXPECT_EQ(std::vector<UCHAR>(25, 0), std::vector<UCHAR>(r.Bytes.begin() + 11, r.Bytes.end()));
        }
    }
}

TEST_F(VendorQueryTest, CcxApInfoAddressAloneOrWithTheName) {
    const UCHAR info[20] = {10, 0, 0, 1, 'a', 'p', '-', 'n', 'a', 'm', 'e'};
    std::memcpy(&Ad()->Ext.CcxApInfo, info, sizeof(info));
    // One byte short of the full record is not an error: the answer falls back to the 4-byte
    // address alone. The name is added only when all 20 bytes fit.
    QueryResult r = Query(OID_QX_CCX_AP_INFO, 19);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, r.Status);
    EXPECT_EQ(4u, r.Written);
    EXPECT_EQ(0, std::memcmp(info, r.Bytes.data(), 4));
    r = Query(OID_QX_CCX_AP_INFO, 20);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, r.Status);
    EXPECT_EQ(20u, r.Written);
    EXPECT_EQ(0, std::memcmp(info, r.Bytes.data(), 20));
}

TEST_F(VendorQueryTest, IappFrameIsKeptUntilAnAnswerTakesIt) {
    ExtBlock& ext = Ad()->Ext;
    // The pattern wraps at 256 (i = 86 gives 258, stored as 2), so the comparison below needs the
    // same cast.
    for (ULONG i = 0; i < 100; ++i) ext.CcxIappFrame[i] = static_cast<UCHAR>(i * 3);
    ext.CcxIappFrameLen = 100;
    // A buffer one byte too small must leave the frame in place, which the successful read after
    // it proves. After that read the frame is gone, and a further query succeeds with zero bytes
    // instead of failing.
    QueryResult r = Query(OID_QX_CCX_IAPP_FRAME, 99);
    EXPECT_EQ(NDIS_STATUS_BUFFER_TOO_SHORT, r.Status);
    EXPECT_EQ(100u, r.Needed);
    r = Query(OID_QX_CCX_IAPP_FRAME, 512);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, r.Status);
    ASSERT_EQ(100u, r.Written);
    for (ULONG i = 0; i < 100; ++i) EXPECT_EQ(static_cast<UCHAR>(i * 3), r.Bytes[i]);
    r = Query(OID_QX_CCX_IAPP_FRAME, 512);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, r.Status);
    EXPECT_EQ(0u, r.Written);
}

TEST_F(VendorQueryTest, EventLogsBySwitchBusyFlagAndLength) {
    // Both event objects read this one buffer. The test steps through the refusals in turn: switch
    // off, log busy, buffer too short, and then a successful read.
    EventRecordLog& log = Ad()->Lifecycle.State.EventLog;
    log.Used = 10;
    for (ULONG i = 0; i < 10; ++i) log.Buffer[i] = static_cast<UCHAR>(0x40 + i);
    QueryResult r = Query(OID_QX_EVENT_LOG, 64);
    EXPECT_EQ(NDIS_STATUS_NOT_SUPPORTED, r.Status);
    EXPECT_EQ(0u, r.Written);

    log.Enable.Write(1);
    log.Busy.Write(1);
    for (NDIS_OID oid : {OID_QX_EVENT_LOG, OID_QX_PRIVATE_EVENT}) EXPECT_EQ(NDIS_STATUS_RESOURCES, Query(oid, 64).Status);
    log.Busy.Write(0);
    r = Query(OID_QX_EVENT_LOG, 9);
    EXPECT_EQ(NDIS_STATUS_BUFFER_TOO_SHORT, r.Status);
    EXPECT_EQ(10u, r.Needed);
    // A failed read must not ask for a reset, or the records would be lost before anyone received
    // them. Only the successful read below sets the flag.
    EXPECT_EQ(0, log.ResetPending.Read());

    log.Enable.Write(0);   // the private message is read without the switch
    r = Query(OID_QX_PRIVATE_EVENT, 10);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, r.Status);
    EXPECT_EQ(10u, r.Written);
    for (ULONG i = 0; i < 10; ++i) EXPECT_EQ(0x40 + i, r.Bytes[i]);
    EXPECT_EQ(1, log.ResetPending.Read());
}

TEST_F(VendorQueryTest, DirectLinkRecordsOfTheEnabledKind) {
    ExtBlock& ext = Ad()->Ext;
    for (ULONG i = 0; i < 4; ++i) {
        // The fifth address byte is 0 for DLS and 1 for TDLS entries, and the sixth is the index,
        // so each returned record shows which table and slot it came from. TDLS entries are valid
        // only at odd indexes.
        ext.DlsEntries[i].Link = {static_cast<USHORT>(10 + i), 0, {0x02, 0, 0, 0, 0, static_cast<UCHAR>(i)}, DLS_STATUS_ESTABLISHED, 1};
        ext.TdlsLinks[i].Link = {0, 0, {0x02, 0, 0, 0, 1, static_cast<UCHAR>(i)}, TDLS_STATUS_ESTABLISHED, static_cast<UCHAR>(i & 1)};
    }
    struct Case {
        UCHAR Enable;
        ULONG Mode;
        bool Tdls;
    };
    // TDLS records are returned only when direct links are enabled and the mode is TDLS. With the
    // feature disabled the DLS table is used even though the mode says TDLS.
    for (const Case& c : {Case{0, DIRECT_LINK_MODE_TDLS, false}, Case{1, DIRECT_LINK_MODE_DLS, false}, Case{1, DIRECT_LINK_MODE_TDLS, true}}) {
        ext.DirectLinkEnable = c.Enable;
        ext.DirectLinkMode = c.Mode;
        const QueryResult r = Query(OID_QX_DLS_PARAM, 48);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, r.Status);
        for (ULONG i = 0; i < 4; ++i) {
            // Four records of 12 bytes make up the 48-byte answer. The address starts at offset 4,
            // so rec[8] and rec[9] are its last two bytes, and the status follows at 10.
            const UCHAR* rec = r.Bytes.data() + 12 * i;
            SCOPED_TRACE(testing::Message() << int(c.Enable) << " " << c.Mode << " " << i);
            EXPECT_EQ(c.Tdls ? 1 : 0, rec[8]);
            EXPECT_EQ(i, rec[9]);
            // A valid TDLS link reports the established status as 2; an invalid one keeps 3.
            EXPECT_EQ(c.Tdls ? ((i & 1) ? 2 : 3) : 2, rec[10]);
            EXPECT_EQ(c.Tdls ? 0u : 10u + i, GetLe16(rec));
        }
    }
}

TEST_F(VendorQueryTest, TspecReportFromTheCurrentTspec) {
    UCHAR* body = Ad()->Ext.WorkTspec;
    // TS Info: TSID 6 (bits 1-4), direction 3 (bits 5-6), access policy 1 (bit 7), APSD (bit 10), UP 5 (bits 11-13).
    const ULONG tsInfo = 6u << 1 | 3u << 5 | 1u << 7 | 1u << 10 | 5u << 11;
    body[0] = tsInfo & 0xFF;
    body[1] = tsInfo >> 8 & 0xFF;
    body[2] = tsInfo >> 16 & 0xFF;
    PutLe16(body + 3, 1500);          // nominal MSDU size
    PutLe32(body + 15, 9000000);      // inactivity interval, microseconds
    PutLe32(body + 31, 64000);        // mean data rate
    PutLe32(body + 47, 6000000);      // minimum PHY rate
    PutLe16(body + 51, 0x2000);       // surplus bandwidth allowance
    Ad()->Ext.WorkTspecStatus = 0x0102;
    const QueryResult r = Query(OID_QX_WMM_TSPEC, 156);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, r.Status);
    ASSERT_EQ(156u, r.Written);
    const UCHAR* p = r.Bytes.data();
    EXPECT_EQ(0, GetLe16(p));
    EXPECT_EQ(0x0102, GetLe16(p + 2));
    EXPECT_EQ(6, p[4]);
    EXPECT_EQ(3, p[5]);
    EXPECT_EQ(1, p[6]);
    EXPECT_EQ(5, p[7]);
    EXPECT_EQ(1, GetLe16(p + 8));
    EXPECT_EQ(1500, GetLe16(p + 10));
    // The interval is stored in microseconds but reported in seconds: 9000000 becomes 9.
    EXPECT_EQ(9, GetLe16(p + 12));
    EXPECT_EQ(64000u, GetLe32(p + 16));
    EXPECT_EQ(6000000u, GetLe32(p + 20));
    EXPECT_EQ(0x2000, GetLe16(p + 24));
    // The fields end at offset 26, and the other 130 bytes of the 156 must be zeroed by the
    // handler.
    EXPECT_EQ(std::vector<UCHAR>(130, 0), std::vector<UCHAR>(p + 26, p + 156));
}

TEST_F(VendorQueryTest, EdccaStatusRecord) {
    Ad()->TxPower.Cfg.EdccaEnable = 1;
    Ad()->TxPower.Cfg.EdccaPaStopped = 1;
    Ad()->TxPower.Cfg.EdccaStopPaCounter = 7;
    Ad()->Mlme.StaPeriodic.Edcca.Channel = 52;
    Ad()->Mlme.StaPeriodic.Edcca.LastCount = 1234;
    Ad()->Chip.EepromSettings.EdccaHighThreshold = 900;
    Ad()->Chip.EepromSettings.EdccaLowThreshold = 300;
    const QueryResult r = Query(OID_QX_EDCCA_STATUS, 24);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, r.Status);
    ASSERT_EQ(24u, r.Written);
    const UCHAR* p = r.Bytes.data();
    EXPECT_EQ(1u, GetLe32(p));
    EXPECT_EQ(52, p[4]);
    EXPECT_EQ(1, p[5]);
    // The two bytes after the channel and the stopped flag pad the record so that the 32-bit
    // values start at offset 8; they are expected as zero.
    EXPECT_EQ(0, GetLe16(p + 6));
    EXPECT_EQ(1234u, GetLe32(p + 8));
    EXPECT_EQ(900u, GetLe32(p + 12));
    EXPECT_EQ(300u, GetLe32(p + 16));
    EXPECT_EQ(7u, GetLe32(p + 20));
}

TEST_F(VendorQueryTest, TransmitterLogReportsAtMost256SlotsThenIsEmpty) {
    RxSampleLog& log = Ad()->Data.RxSamples;
    log.Header = 3;
    log.Channel = 11;
    // 300 frames logged as the receive path does: slot = count mod 256.
    for (ULONG f = 0; f < 300; ++f) {
        RxSampleRecord& slot = log.Record[log.RecordCount % RX_SAMPLE_RECORDS];
        const UCHAR addr[6] = {0x02, 0, 0, 0, static_cast<UCHAR>(f >> 8), static_cast<UCHAR>(f)};
        std::memcpy(slot.TransmitterAddress, addr, 6);
        // The values run from -10 to -99, so they fit a signed byte. The answer widens them to 32
        // bits and must keep the sign.
        slot.Rssi[0] = static_cast<CHAR>(-(f % 90) - 10);
        ++log.RecordCount;
    }
    QueryResult r = Query(OID_QXX_RX_TRANSMITTER_LOG, 3084);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, r.Status);
    // The required length, 3084, is four bytes more than the fullest answer of 8 + 12 * 256 =
    // 3080.
    EXPECT_EQ(8u + 12 * 256, r.Written);
    const UCHAR* p = r.Bytes.data();
    EXPECT_EQ(3, p[0]);
    EXPECT_EQ(256, GetLe16(p + 2));
    EXPECT_EQ(11, p[4]);
    for (ULONG i = 0; i < 256; ++i) {
        // Frames 256 to 299 overwrote slots 0 to 43. Slot 0 therefore holds frame 256, with
        // address bytes 01 00 and a value of -(256 % 90) - 10 = -86, while slot 44 still holds
        // frame 44.
        const ULONG frame = i < 300 - 256 ? i + 256 : i;   // the last frame written to slot i
        const UCHAR* s = p + 8 + 12 * i;
        EXPECT_EQ(static_cast<UCHAR>(frame >> 8), s[4]) << i;
        EXPECT_EQ(static_cast<UCHAR>(frame), s[5]) << i;
        EXPECT_EQ(0xEE, s[6]);   // two bytes left as they were
        EXPECT_EQ(0xEE, s[7]);
        EXPECT_EQ(-static_cast<LONG>(frame % 90) - 10, static_cast<LONG>(GetLe32(s + 8))) << i;
    }
    EXPECT_EQ(0u, log.RecordCount);

    // The log was emptied through the alias, so this read through the plain value gets the 8-byte
    // header with a count of zero. The fill byte at offset 8 shows that no old record was copied.
    r = Query(OID_QX_RX_TRANSMITTER_LOG, 4000);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, r.Status);
    EXPECT_EQ(8u, r.Written);
    EXPECT_EQ(0, GetLe16(r.Bytes.data() + 2));
    EXPECT_EQ(0xEE, r.Bytes[8]);
}

}  // namespace
