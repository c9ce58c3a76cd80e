// The automatic list scan, the reconnect to the last SSID and the two SSID checks.
#include "driver/sta/upkeep/upkeep.h"

#include <gtest/gtest.h>

#include "driver/ap/ap_block.h"
#include "driver/core/cmd_codes.h"
#include "driver/core/mlme_messages.h"
#include "driver/core/up_time.h"
#include "driver/include/p2p_control.h"
#include "driver/sta/connect/mlme_requests.h"
#include "driver/sta/scan/scan_state.h"
#include "tests/sta/upkeep/upkeep_support.h"

using namespace upkeep_test;

namespace {

// Runs both checks over the same bytes, because they differ only at the top of the range. From
// these rows, a valid SSID has at most 32 bytes, none below 0x20, while a printable one must also
// stay at or below 0x7E. So 0x7F and 0xE9 are valid but not printable, and an empty SSID passes
// both.
TEST(UpkeepSsid, ValidAndPrintable) {
    struct Case {
        const char* name;
        Bytes ssid;
        size_t length;
        bool valid;
        bool printable;
    };
    const Bytes plain = {'h', 'o', 'm', 'e'};
    // The length is kept apart from the bytes so that a row can pass fewer than it holds: the last
    // row has 0x01 as its third byte but a length of 2, and must pass. The 33-byte row fails on
    // length alone, since each of its bytes is an ordinary letter.
    const Case cases[] = {
        {"plain", plain, 4, true, true},
        {"empty", {}, 0, true, true},
        {"0x1F", {'a', 0x1F, 'b'}, 3, false, false},
        {"0x00", {0x00}, 1, false, false},
        {"0x20 and 0x7E", {0x20, 0x7E}, 2, true, true},
        {"0x7F", {'a', 0x7F}, 2, true, false},
        {"0xE9", {'c', 'a', 'f', 0xE9}, 4, true, false},
        {"32 bytes", Bytes(32, 'x'), 32, true, true},
        {"33 bytes", Bytes(33, 'x'), 33, false, false},
        {"only the given length is examined", {'o', 'k', 0x01}, 2, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.valid, MlmeValidateSSID(c.ssid.data(), UCHAR(c.length)) == TRUE);
        EXPECT_EQ(c.printable, MlmeValidateSSIDPrintable(c.ssid.data(), UCHAR(c.length)) == TRUE);
    }
}

TEST(UpkeepRequests, AutoScanOnlyWhenConnectControlIsIdle) {
    // Only the idle state may yield a message. The three waiting states must leave the queue
    // empty, so a scan that comes due during a join or another scan is dropped rather than queued
    // behind it.
    for (ULONG state : {CNTL_IDLE, CNTL_WAIT_JOIN, CNTL_WAIT_OID_LIST_SCAN, CNTL_WAIT_SCAN_FOR_CONNECT}) {
        SCOPED_TRACE(state);
        // A new rig for each state keeps one state's messages and adapter fields out of the next
        // pass.
        UpkeepRig rig;
        SetCntlState(rig.Ad(), state);
        MlmeAutoScan(rig.Ad());
        const auto posted = rig.Take();
        if (state != CNTL_IDLE) {
            EXPECT_TRUE(posted.empty());
            continue;
        }
        ASSERT_EQ(1u, posted.size());
        EXPECT_EQ(ULONG(MACHINE_CNTL), posted[0].machine);
        EXPECT_EQ(ULONG(OID_802_11_BSSID_LIST_SCAN), posted[0].msg);
        EXPECT_TRUE(posted[0].body.empty());
    }
}

TEST(UpkeepRequests, ReconnectPostsTheLastSsidWhenAllowed) {
    struct Case {
        const char* name;
        Bytes ssid;
        ULONG cntlState;
        bool radioOff;
        ULONG p2pConnectState;
        UCHAR opMode;
        ULONG infraMode;
        UCHAR adhocScanFirst;
        bool posted;
    };
    const Bytes home = {'h', 'o', 'm', 'e'};
    // Each refused row changes one input of the first row, so a failure points at the condition
    // that broke. Among the Wi-Fi Direct states, registrar, admitting a client and group owner
    // block the reconnect, while client and enrollee let it through.
    const Case cases[] = {
        {"infrastructure", home, CNTL_IDLE, false, 0, OP_MODE_STA, 1, 0, true},
        {"ad hoc, scan first", home, CNTL_IDLE, false, 0, OP_MODE_STA, 0, 1, true},
        {"radio off", home, CNTL_IDLE, true, 0, OP_MODE_STA, 1, 0, false},
        {"connect control busy", home, CNTL_WAIT_ASSOC, false, 0, OP_MODE_STA, 1, 0, false},
        {"control characters", {'h', 0x07}, CNTL_IDLE, false, 0, OP_MODE_STA, 1, 0, false},
        {"Wi-Fi Direct registrar", home, CNTL_IDLE, false, P2P_WPS_REGISTRA, OP_MODE_STA, 1, 0, false},
        {"Wi-Fi Direct admitting a client", home, CNTL_IDLE, false, P2P_GO_ASSOC_AUTH, OP_MODE_STA, 1, 0, false},
        {"Wi-Fi Direct group owner", home, CNTL_IDLE, false, P2P_I_AM_GO_OP, OP_MODE_STA, 1, 0, false},
        {"Wi-Fi Direct client", home, CNTL_IDLE, false, P2P_I_AM_CLIENT_OP, OP_MODE_STA, 1, 0, true},
        {"enrollee", home, CNTL_IDLE, false, P2P_DO_WPS_ENROLLEE, OP_MODE_STA, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpkeepRig rig;
        QXMPAdapter* pAd = rig.Ad();
        SetCntlState(pAd, c.cntlState);
        if (c.radioOff) QXMPSetFlag(pAd, ADAPTER_FLAG_RADIO_OFF);
        pAd->P2p.Ctl.ConnectState = c.p2pConnectState;
        pAd->Ap.OpMode.Write(c.opMode);
        pAd->Sta.Cfg.InfrastructureMode = c.infraMode;
        MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
        // The SSID is stored without a terminator, so its length has to be written with it.
        std::memcpy(aux.AutoReconnectSsid, c.ssid.data(), c.ssid.size());
        aux.AutoReconnectSsidLen = UCHAR(c.ssid.size());
        MlmeAutoReconnectLastSSID(pAd, c.adhocScanFirst);
        const auto posted = rig.Take();
        if (!c.posted) {
            EXPECT_TRUE(posted.empty());
            continue;
        }
        ASSERT_EQ(1u, posted.size());
        EXPECT_EQ(ULONG(OID_802_11_SSID), posted[0].msg);
        // The body is 44 bytes although the SSID has only 4, so the size does not follow the SSID
        // length. A mismatch ends the test here, before the copy below reads the body.
        ASSERT_EQ(44u, posted[0].body.size());
        CntlSsidReq req;
        std::memcpy(&req, posted[0].body.data(), sizeof(req));
        EXPECT_EQ(c.ssid.size(), req.SsidLength);
        EXPECT_EQ(c.ssid, Bytes(req.Ssid, req.Ssid + req.SsidLength));
        // A nonzero infrastructure mode must give an infrastructure request and 0 an ad hoc one.
        EXPECT_EQ(c.infraMode ? BSS_TYPE_INFRA : BSS_TYPE_ADHOC, req.BssType);
        EXPECT_EQ(c.adhocScanFirst, req.AdhocScanFirst);
    }
}

// The SSID is one that the previous test sees posted as an SSID request. With the WPS state at AP
// search, the same call must queue a BSSID request instead, and nothing besides it.
TEST(UpkeepRequests, WpsSearchReconnectsThroughWpsInstead) {
    UpkeepRig rig;
    QXMPAdapter* pAd = rig.Ad();
    pAd->Wps.Cfg.WscState = WSC_STATE_AP_SEARCH;
    const Bytes home = {'h', 'o', 'm', 'e'};
    std::memcpy(pAd->Sta.MlmeAux.AutoReconnectSsid, home.data(), home.size());
    pAd->Sta.MlmeAux.AutoReconnectSsidLen = 4;
    MlmeAutoReconnectLastSSID(pAd, 0);
    const auto posted = rig.Take();
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(ULONG(CNTL_MSG_BSSID_REQ), posted[0].msg);
}

TEST(UpkeepRequests, ReconnectWhileNoLinkIsUp) {
    enum Expect { NONE, SSID_SCAN, SSID_REQUEST };
    struct Case {
        const char* name;
        UCHAR linkLost;
        UCHAR autoReconnect;
        Bytes ssid;
        ULONG cntlState;
        bool tableEmpty;
        // Age of the last scan in milliseconds, subtracted from the current time to get the stored
        // scan time.
        ULONG scanAgeMs;
        bool rfDown;
        ULONG second;
        Expect expect;
        // Expected value in the posted request, not an input as in the test above. It is 1 only
        // where the table is empty but the last scan is too recent to repeat.
        UCHAR adhocScanFirst;
    };
    const Bytes home = {'h', 'o', 'm', 'e'};
    // The first two rows fix the limit for an empty table: a scan 10001 ms old is repeated, one
    // exactly 10000 ms old is not and an SSID request goes out instead. With RF down the second
    // count decides: 40 gives a request, 41 gives nothing.
    const Case cases[] = {
        {"nothing known: scan for the SSID", 1, 1, home, CNTL_IDLE, true, 10001, false, 3, SSID_SCAN, 0},
        {"nothing known, scanned 10000 ms ago", 1, 1, home, CNTL_IDLE, true, 10000, false, 3, SSID_REQUEST, 1},
        {"networks known", 1, 1, home, CNTL_IDLE, false, 10001, false, 3, SSID_REQUEST, 0},
        {"RF down, second 40", 1, 1, home, CNTL_IDLE, false, 10001, true, 40, SSID_REQUEST, 0},
        {"RF down, second 41", 1, 1, home, CNTL_IDLE, false, 10001, true, 41, NONE, 0},
        {"automatic reconnection off", 1, 0, home, CNTL_IDLE, false, 10001, false, 3, NONE, 0},
        {"connect control busy", 1, 1, home, CNTL_WAIT_JOIN, true, 10001, false, 3, NONE, 0},
        {"no SSID", 1, 1, {}, CNTL_IDLE, true, 10001, false, 3, NONE, 0},
        {"control characters", 1, 1, {'a', 0x0A}, CNTL_IDLE, false, 10001, false, 3, NONE, 0},
        // No link was lost: the first association failed. The SSID asked for still holds.
        {"first association failed", 0, 1, home, CNTL_IDLE, false, 10001, false, 3, SSID_REQUEST, 0},
        {"first association failed, nothing known", 0, 1, home, CNTL_IDLE, true, 10001, false, 3, SSID_SCAN, 0},
        // A disassociation (or a new SSID request) clears the SSID: 32 zero bytes.
        {"cleared by a disassociation", 0, 1, Bytes(MAX_SSID_LEN, 0), CNTL_IDLE, false, 10001, false, 3, NONE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpkeepRig rig;
        QXMPAdapter* pAd = rig.Ad();
        // The argument is in microseconds, so this is 30 seconds. With at least 30000 ms on the
        // clock, subtracting a scan age of 10001 cannot wrap below zero.
        NdisMSleep(30000000);
        const ULONG now = UpTimeMs();
        pAd->Mlme.StaPeriodic.LinkLost.Write(c.linkLost);
        pAd->Sta.Cfg.AutoReconnect = c.autoReconnect;
        // An empty vector may return a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!c.ssid.empty()) std::memcpy(pAd->Sta.MlmeAux.AutoReconnectSsid, c.ssid.data(), c.ssid.size());
        // The cleared row keeps a length of 32, so it is the zero bytes that must stop the
        // reconnect, not a zero length.
        pAd->Sta.MlmeAux.AutoReconnectSsidLen = UCHAR(c.ssid.size());
        SetCntlState(pAd, c.cntlState);
        if (!c.tableEmpty) pAd->Mlme.ScanTab.BssNr.Write(1);
        pAd->Mlme.StaPeriodic.LastScanTime.Write(now - c.scanAgeMs);
        if (c.rfDown) QXMPSetFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF);
        pAd->Cmd.Periodic.PeriodicSecondCount.Write(c.second);
        // Passing the same time that the scan age was taken from keeps the 10000 and 10001 ms rows
        // exact, however long the setup took.
        StaReconnectUpkeep(pAd, now);
        const auto posted = rig.Take();
        if (c.expect == NONE) {
            EXPECT_TRUE(posted.empty());
            continue;
        }
        ASSERT_EQ(1u, posted.size());
        if (c.expect == SSID_SCAN) {
            EXPECT_EQ(ULONG(MACHINE_SYNC), posted[0].machine);
            EXPECT_EQ(SYNC_MSG_MLME_SCAN_REQ, posted[0].msg);
            MlmeScanReq req;
            ASSERT_EQ(sizeof(req), posted[0].body.size());
            std::memcpy(&req, posted[0].body.data(), sizeof(req));
            EXPECT_EQ(BSS_TYPE_ANY, req.BssType);
            EXPECT_EQ(SCAN_ACTIVE, req.ScanType);
            EXPECT_EQ(c.ssid, Bytes(req.Ssid, req.Ssid + req.SsidLen));
            // Starting the scan must also take connect control out of idle, the state in which the
            // automatic scan above posts nothing.
            EXPECT_EQ(CNTL_WAIT_OID_LIST_SCAN, CntlStateOf(pAd));
            // The scan time is stamped with the time passed in, so the next pass measures its
            // 10000 ms from this scan.
            EXPECT_EQ(now, pAd->Mlme.StaPeriodic.LastScanTime.Read());
            continue;
        }
        EXPECT_EQ(ULONG(OID_802_11_SSID), posted[0].msg);
        CntlSsidReq req;
        ASSERT_EQ(sizeof(req), posted[0].body.size());
        std::memcpy(&req, posted[0].body.data(), sizeof(req));
        EXPECT_EQ(c.adhocScanFirst, req.AdhocScanFirst);
    }
}

}  // namespace
