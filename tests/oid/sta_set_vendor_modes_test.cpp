// The vendor station sets of the wireless and operation modes, the HT bandwidth record, the
// fixed rate, the scan SSID filter, direct links and the WAPI requests, called at dispatch
// level as NDIS calls them: length rules, the fields written and what is handed to the
// command thread, the MLME queue and NDIS.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/ap/ap_block.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/p2p_control.h"
#include "driver/include/shared_field.h"
#include "driver/oid/oid_table.h"
#include "driver/oid/sta_set_vendor.h"
#include "driver/peer/mac_table.h"
#include "driver/pending/ext.h"
#include "driver/sta/connect/mlme_requests.h"
#include "tests/oid/sta_set_connect_rig.h"

namespace {

using sta_set_test::Bytes;
using sta_set_test::U32;

// The merged table is a compile-time constant, and each request in these tests goes through it by
// way of Rig::Set. A request is therefore found by its code among the vendor rows, and no test
// calls a handler directly.
constexpr auto VENDOR_ROWS = MergeOidRows(STA_SET_VENDOR_ROWS);

using namespace sta_set_test::ndis_status;

// Request and command codes as the driver's users and the command thread know them.
constexpr ULONG PHY_MODE = 0x0DF1010C, PHY_MODE_COMPAT = 0xFF8C0002;
constexpr ULONG HT_BANDWIDTH = 0x0DF10111;
constexpr ULONG TX_FIXED_RATE = 0xFFF10336;
constexpr ULONG OP_MODE = 0x0DF10126, OP_MODE_COMPAT = 0xFF8C001A;
constexpr ULONG SCAN_SSID_FILTER = 0x0DF101E1;
constexpr ULONG DLS = 0x0DF10131;
constexpr ULONG WAPI_ADHOC_DISCONNECT = 0x0D71013E;
constexpr ULONG WAPI_KEY_ENTRY = 0xFFEE0003;
constexpr ULONG CMD_DISCONNECT = 0x0D73021B;
constexpr ULONG CMD_KEY_ENTRY = 0xFFEE0003;
constexpr ULONG DLS_MACHINE = 9, DLS_TEARDOWN = 3;

class Rig : public sta_set_test::SetRig {
public:
    // The model string picks the chip the adapter is built as. Tests whose result doesn't depend
    // on the chip take the default, while the wireless mode cases name one because the limits
    // differ by chip.
    explicit Rig(const char* model = "D4BC") : SetRig(model) {}
    // The buffer is taken by value and moved on, so a test can reuse its own record for a second
    // request, as the HT bandwidth test does.
    NDIS_STATUS Set(ULONG oid, Bytes buffer) { return SetThrough(VENDOR_ROWS, oid, std::move(buffer)); }
};

// ---- Length rules ----

TEST(StaSetVendorModes, LengthRulesRefuseWithoutAnyEffect) {
    // One request of a wrong size. The length is the only thing that varies, since the buffer is
    // filled with the same byte throughout.
    struct Case {
        const char* name;
        ULONG oid;
        ULONG length;
    };
    const Case cases[] = {
        {"wireless mode, 3 bytes", PHY_MODE, 3},
        {"compatible wireless mode, 5 bytes", PHY_MODE_COMPAT, 5},
        {"HT bandwidth record, 31 bytes", HT_BANDWIDTH, 31},
        {"HT bandwidth record, 33 bytes", HT_BANDWIDTH, 33},
        {"operation mode, 3 bytes", OP_MODE, 3},
        {"compatible operation mode, 5 bytes", OP_MODE_COMPAT, 5},
        {"scan SSID filter, 35 bytes", SCAN_SSID_FILTER, 35},
        {"DLS switch, 1 byte", DLS, 1},
        {"WAPI key, 559 bytes", WAPI_KEY_ENTRY, 559},
        {"WAPI key, 561 bytes", WAPI_KEY_ENTRY, 561},
    };
    // A new rig per case keeps one request's effects out of the next. A record of exact size needs
    // a case on each side of it: 31 and 33 for the HT bandwidth record, 559 and 561 for the WAPI
    // key.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig->Sta.Cfg.PhyMode = PHYMODE_B_G;
        rig->Ext.DirectLinkEnable = 1;
        // The adapter is linked on purpose. The scan SSID filter ends a link before it looks at
        // the SSID length, so only a linked adapter shows that a 35-byte buffer is refused before
        // that disconnect.
        rig.SetOp(OP_STATUS_INFRA_ON);
        // Nonzero filler matters: a handler that read the short buffer would find 0x01 bytes to
        // store, and the field checks below could then notice it.
        EXPECT_EQ(INVALID_LENGTH, rig.Set(c.oid, Bytes(c.length, 0x01)));
        EXPECT_EQ(PHYMODE_B_G, rig->Sta.Cfg.PhyMode);
        EXPECT_EQ(OP_MODE_STA, rig->Ap.OpMode.Read());
        EXPECT_EQ(1, rig->Ext.DirectLinkEnable);
        EXPECT_EQ(0, rig->Sta.Beacon.JoinSsidFilter.Enabled);
        EXPECT_TRUE(rig.Commands().empty());
        EXPECT_TRUE(rig.Messages().empty());
        EXPECT_TRUE(rig.Statuses().empty());
        EXPECT_TRUE(rig.ChipUntouched());
    }
}

// ---- Wireless mode ----

struct PhyModeCase {
    // One wireless mode request together with the hardware it meets. The stored mode can differ
    // from the requested one, because the chip model, the RF IC and the board each limit what is
    // accepted.
    const char* name;
    const char* model;
    UCHAR rfIc;
    UCHAR boardId;
    // The mode in use before the request. It goes into both PhyMode and its registry copy, so the
    // two agree at the start.
    UCHAR current;
    ULONG requested;
    UCHAR stored;        // PhyMode and its registry copy afterwards
    // False when the mode left after limiting equals the current one. Then no command is queued
    // and the scan table is kept.
    bool posted;
};

// The limit comes first and the comparison with the mode in use second. In the last row D4B8 turns
// 11a/n into 11b/g/n, which is already current, so nothing is posted although the requested value
// differs. RF IC 6 and board 0x27 lose the n part instead: 11b/g/n or 11g/n ends as 11b/g, or as
// 11a/b/g on C8D3, while 11g has no n part and passes.
const PhyModeCase PHY_MODE_CASES[] = {
    {"D4B8: 11a/n becomes 11b/g/n", "D4B8", 2, 0, PHYMODE_B_G, PHYMODE_A_N, PHYMODE_B_G_N, true},
    {"D4BC: 11a/b/g/n becomes 11b/g/n", "D4BC", 2, 0, PHYMODE_B_G, PHYMODE_A_B_G_N, PHYMODE_B_G_N, true},
    {"RF IC 1: 11a becomes 11b/g/n", "C3D1", 1, 0, PHYMODE_B_G, PHYMODE_A, PHYMODE_B_G_N, true},
    {"RF IC 3: 11a/b/g becomes 11b/g/n", "C3D1", 3, 0, PHYMODE_B_G, PHYMODE_A_B_G, PHYMODE_B_G_N, true},
    {"C5A1 with RF IC 5: 11a becomes 11b/g/n", "C5A1", 5, 0, PHYMODE_B_G, PHYMODE_A, PHYMODE_B_G_N, true},
    {"C5A1 with RF IC 2 keeps 11a", "C5A1", 2, 0, PHYMODE_B_G, PHYMODE_A, PHYMODE_A, true},
    {"D4B8: 11g/n passes", "D4B8", 2, 0, PHYMODE_B_G, PHYMODE_G_N, PHYMODE_G_N, true},
    {"RF IC 6: 11b/g/n becomes 11b/g", "C3D1", 6, 0, PHYMODE_G, PHYMODE_B_G_N, PHYMODE_B_G, true},
    {"RF IC 6 on C8D3: 11b/g/n becomes 11a/b/g", "C8D3", 6, 0, PHYMODE_B_G, PHYMODE_B_G_N, PHYMODE_A_B_G, true},
    {"board 0x27: 11g/n becomes 11b/g", "C3D1", 2, 0x27, PHYMODE_G, PHYMODE_G_N, PHYMODE_B_G, true},
    {"RF IC 6: 11g passes", "C3D1", 6, 0, PHYMODE_B_G, PHYMODE_G, PHYMODE_G, true},
    {"E1B3: 11a/b/g/n/ac passes", "E1B3", 2, 0, PHYMODE_B_G_N, PHYMODE_A_B_G_N_AC, PHYMODE_A_B_G_N_AC, true},
    {"the mode in use: nothing posted", "E1B3", 2, 0, PHYMODE_B_G_N, PHYMODE_B_G_N, PHYMODE_B_G_N, false},
    {"D4B8: 11a/n on 11b/g/n is the mode in use", "D4B8", 2, 0, PHYMODE_B_G_N, PHYMODE_A_N, PHYMODE_B_G_N, false},
};

TEST(StaSetVendorModes, WirelessModeIsLimitedStoredAndPostedWithForce) {
    for (const PhyModeCase& c : PHY_MODE_CASES) {
        // Both request codes must give the same result, down to the code of the posted command, so
        // each hardware case runs once per code on its own rig.
        for (ULONG oid : {PHY_MODE, PHY_MODE_COMPAT}) {
            SCOPED_TRACE(std::string(c.name) + (oid == PHY_MODE ? "" : ", compatible form"));
            Rig rig(c.model);
            rig->Chip.EepromSettings.RfIcType = c.rfIc;
            rig->Chip.EepromSettings.EfuseBoardId = c.boardId;
            rig->Sta.Cfg.PhyMode = c.current;
            rig->Chip.EepromCfg.WirelessModeSaved = c.current;
            // The count starts at 3 so that both outcomes can be told apart: 0 after a change of
            // mode, still 3 when the mode is already in use.
            rig->Mlme.ScanTab.BssNr.Write(3);
            std::vector<UCHAR> store(BSS_IE_STORE_SIZE, 0x11);   // an element store with an item in it
            // The test is about to put its own buffer in this pointer. The assertion makes sure
            // that no existing store is overwritten and lost by doing so.
            ASSERT_EQ(nullptr, rig->Mlme.BssIEStore);
            rig->Mlme.BssIEStore = store.data();
            EXPECT_EQ(SUCCESS, rig.Set(oid, U32(c.requested)));
            // The vector belongs to the test and, being declared after the rig, is destroyed
            // before it. Clearing the pointer keeps the adapter from holding a dangling address
            // while the rig is torn down.
            rig->Mlme.BssIEStore = nullptr;
            EXPECT_EQ(c.stored, rig->Sta.Cfg.PhyMode);
            EXPECT_EQ(c.stored, rig->Chip.EepromCfg.WirelessModeSaved);
            EXPECT_EQ(0, store[0]) << "the element store is emptied in any case";
            EXPECT_EQ(c.posted ? 0 : 3, rig->Mlme.ScanTab.BssNr.Read()) << "the scan table is emptied for another mode";
            const auto commands = rig.Commands();
            if (c.posted) {
                ASSERT_EQ(1u, commands.size());
                // The compatible request is posted under the ordinary wireless mode code, so the
                // command thread has one code to handle. The operation mode differs here: it is
                // posted under whichever code the request used.
                EXPECT_EQ(PHY_MODE, commands[0].Code);
                // The argument carries the limited mode, not the requested one. For 11a/n on D4B8
                // it is 0x10000 combined with the value of 11b/g/n.
                EXPECT_EQ(U32(0x10000u | c.stored), commands[0].Arg) << "the mode with the force bit";
                EXPECT_EQ(1, commands[0].FromNdis);
            } else {
                EXPECT_TRUE(commands.empty());
            }
            EXPECT_TRUE(rig.ChipUntouched());
        }
    }
}

// Two ways a valid mode has no effect. A closed command queue is reported to the caller as a lack
// of resources, whereas a P2P group owner state is answered with success and the request is
// dropped.
TEST(StaSetVendorModes, WirelessModeRefusedOrHeldChangesNothing) {
    {
        SCOPED_TRACE("command queue closed");
        Rig rig("E1B3");
        rig->Sta.Cfg.PhyMode = PHYMODE_B_G;
        rig->Chip.EepromCfg.WirelessModeSaved = PHYMODE_B_G;
        // With the queue closed the post fails, and neither the mode nor its registry copy may
        // change. If the new mode stayed behind, the repeat below would be taken for the mode in
        // use and would never reach the command thread.
        QXMPSetFlag(rig.pAd(), ADAPTER_FLAG_CMDQ_CLOSED);
        EXPECT_EQ(RESOURCES, rig.Set(PHY_MODE, U32(PHYMODE_B_G_N)));
        EXPECT_EQ(PHYMODE_B_G, rig->Sta.Cfg.PhyMode) << "a mode never applied is not the mode in use";
        EXPECT_EQ(PHYMODE_B_G, rig->Chip.EepromCfg.WirelessModeSaved);
        QXMPClearFlag(rig.pAd(), ADAPTER_FLAG_CMDQ_CLOSED);
        EXPECT_EQ(SUCCESS, rig.Set(PHY_MODE, U32(PHYMODE_B_G_N)));
        EXPECT_EQ(1u, rig.Commands().size()) << "the same request later is applied";
    }
    // Each of these two P2P states holds the mode as it is. The caller still gets success, so only
    // the unchanged field and the empty queue show that nothing was done.
    for (ULONG state : {ULONG{P2P_GO_ASSOC_AUTH}, ULONG{P2P_I_AM_GO_OP}}) {
        SCOPED_TRACE(state);
        Rig rig("E1B3");
        rig->P2p.Ctl.ConnectState = state;
        rig->Sta.Cfg.PhyMode = PHYMODE_B_G;
        EXPECT_EQ(SUCCESS, rig.Set(PHY_MODE, U32(PHYMODE_B_G_N)));
        EXPECT_EQ(PHYMODE_B_G, rig->Sta.Cfg.PhyMode);
        EXPECT_TRUE(rig.Commands().empty());
    }
}

// ---- HT bandwidth record, fixed rate, operation mode ----

TEST(StaSetVendorModes, HtBandwidthRecordIsDeferredWholeAndReturnedDirectly) {
    Rig rig;
    Bytes record(32);
    // The bytes run from 0xA0 to 0xBF and are all different, so a shortened, shifted or reordered
    // copy can't compare equal to the record.
    for (size_t i = 0; i < record.size(); ++i) record[i] = UCHAR(0xA0 + i);
    EXPECT_EQ(SUCCESS, rig.Set(HT_BANDWIDTH, record));
    EXPECT_TRUE(rig.request.Direct);
    const auto commands = rig.Commands();
    ASSERT_EQ(1u, commands.size());
    EXPECT_EQ(HT_BANDWIDTH, commands[0].Code);
    EXPECT_EQ(record, commands[0].Arg);

    // The posted command was already taken out by Commands above. Closing the queue now tests the
    // refused path with the same record, and the direct return is expected there too.
    QXMPSetFlag(rig.pAd(), ADAPTER_FLAG_CMDQ_CLOSED);
    EXPECT_EQ(RESOURCES, rig.Set(HT_BANDWIDTH, record));
    EXPECT_TRUE(rig.request.Direct);
}

// The record is 7 bytes long. A 6-byte buffer is refused with 7 reported as needed, while a full
// record with an impossible rate fails with 0 needed, so a caller can tell a wrong size from wrong
// contents.
TEST(StaSetVendorModes, FixedRateReportsTheBytesItNeeds) {
    Rig rig;
    EXPECT_EQ(INVALID_LENGTH, rig.Set(TX_FIXED_RATE, Bytes(6, 0)));
    EXPECT_EQ(7u, rig.bytesNeeded);
    // A fixed CCK rate with MCS 4: no such rate, nothing needed beyond the record.
    EXPECT_EQ(NDIS_STATUS_FAILURE, rig.Set(TX_FIXED_RATE, Bytes{1, 0, 0, 0, 0, 4, 0}));
    EXPECT_EQ(0u, rig.bytesNeeded);
    // Cleared first so that the 1 expected below must come from the all-zero record.
    rig->Rate.Cfg.AutoRateSwitch = 0;
    EXPECT_EQ(SUCCESS, rig.Set(TX_FIXED_RATE, Bytes{0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(1, rig->Rate.Cfg.AutoRateSwitch) << "automatic rate again";
}

TEST(StaSetVendorModes, OperationModeIsStoredAndTheSwitchDeferredUnderItsValue) {
    for (ULONG oid : {OP_MODE, OP_MODE_COMPAT}) {
        SCOPED_TRACE(testing::Message() << std::hex << oid);
        Rig rig;
        EXPECT_EQ(SUCCESS, rig.Set(oid, Bytes{OP_MODE_SOFT_AP, 0, 0, 0}));
        EXPECT_EQ(OP_MODE_SOFT_AP, rig->Ap.OpMode.Read());
        const auto commands = rig.Commands();
        ASSERT_EQ(1u, commands.size());
        EXPECT_EQ(oid, commands[0].Code);
        EXPECT_EQ((Bytes{OP_MODE_SOFT_AP, 0, 0, 0}), commands[0].Arg);

        // The stored mode and the deferred switch must go together. With the queue closed no
        // switch can follow, so the request for station mode must leave the soft AP mode from the
        // first request in place.
        QXMPSetFlag(rig.pAd(), ADAPTER_FLAG_CMDQ_CLOSED);
        EXPECT_EQ(RESOURCES, rig.Set(oid, Bytes{OP_MODE_STA, 0, 0, 0}));
        EXPECT_EQ(OP_MODE_SOFT_AP, rig->Ap.OpMode.Read()) << "no switch follows: the mode stays";
        EXPECT_TRUE(rig.ChipUntouched());
    }
}

// ---- Scan SSID filter ----

TEST(StaSetVendorModes, ScanSsidFilterEndsTheLinkThenFilters) {
    // The expected status, disconnect and filter state are separate fields because they don't
    // follow from each other: a refused request can still have ended the link.
    struct Case {
        const char* name;
        ULONG op;
        ULONG ssidLength;
        const char* ssid;
        NDIS_STATUS status;
        bool disconnect;
        UCHAR enabled;
    };
    const Case cases[] = {
        {"not linked, lab", 0, 3, "lab", SUCCESS, false, 1},
        {"infrastructure link, lab", OP_STATUS_INFRA_ON, 3, "lab", SUCCESS, true, 1},
        {"ad hoc link, 32 bytes", OP_STATUS_ADHOC_ON, 32, "abcdefghijklmnopqrstuvwxyz012345", SUCCESS, true, 1},
        {"length 0 switches the filter off", 0, 0, "", SUCCESS, false, 0},
        {"length 33 while linked: disconnected, then refused", OP_STATUS_INFRA_ON, 33, "x", INVALID_LENGTH, true, 1},
        {"length 33 not linked: refused", 0, 33, "x", INVALID_LENGTH, false, 1},
    };
    // The order under test is disconnect, length check, store. With length 33 on a link the
    // disconnect has already gone out when the refusal comes, and the old filter survives. Length
    // 0 is valid and only switches the filter off.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.SetOp(c.op);
        // A filter on "old" is in place beforehand.
        JoinSsidFilterRecord& filter = rig->Sta.Beacon.JoinSsidFilter;
        filter = {1, 3, {'o', 'l', 'd'}};
        rig->Mlme.ScanTab.BssNr.Write(2);
        EXPECT_EQ(c.status, rig.Set(SCAN_SSID_FILTER, sta_set_test::SsidBuffer(c.ssidLength, c.ssid)));
        EXPECT_EQ(c.enabled, filter.Enabled);
        // A successful request with length 0 is not a stored filter. Only a stored one empties the
        // scan table, so in the other cases the count of 2 must remain.
        const bool stored = c.status == SUCCESS && c.enabled == 1;
        if (stored) {
            EXPECT_EQ(c.ssidLength, filter.SsidLen);
            // Compared by length and not as a string: the 32-byte case fills the SSID completely
            // and leaves no room for a terminator.
            EXPECT_EQ(0, std::memcmp(filter.Ssid, c.ssid, c.ssidLength));
            EXPECT_EQ(0, rig->Mlme.ScanTab.BssNr.Read());
        } else {
            EXPECT_EQ(2, rig->Mlme.ScanTab.BssNr.Read());
        }
        if (c.enabled == 1 && !stored) EXPECT_EQ(0, std::memcmp(filter.Ssid, "old", 3));
        // The command for the command thread and the disconnect status for NDIS are expected
        // together or not at all.
        EXPECT_EQ(c.disconnect ? std::vector<ULONG>{CMD_DISCONNECT} : std::vector<ULONG>{}, rig.CommandCodes());
        EXPECT_EQ(c.disconnect ? std::vector<NDIS_STATUS>{MEDIA_DISCONNECT} : std::vector<NDIS_STATUS>{}, rig.Statuses());
    }
}

// ---- Direct links ----

TEST(StaSetVendorModes, SwitchingTdlsOffTearsEveryLinkDown) {
    struct Case {
        UCHAR before, request;
        ULONG calls;
    };
    // All four transitions of the switch. Only 1 to 0 makes a teardown call; repeating a value or
    // switching on makes none.
    const Case cases[] = {{1, 0, 1}, {1, 1, 0}, {0, 0, 0}, {0, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.before) << " -> " << int(c.request));
        Rig rig;
        rig->Ext.DirectLinkMode = DIRECT_LINK_MODE_TDLS;
        rig->Ext.DirectLinkEnable = c.before;
        // The counter is read before and after, and only the difference is checked, so calls
        // counted earlier don't disturb the result.
        const TdlsPendingCalls before = TdlsPendingCallsSeen();
        EXPECT_EQ(SUCCESS, rig.Set(DLS, U32(c.request)));
        const TdlsPendingCalls after = TdlsPendingCallsSeen();
        EXPECT_EQ(c.calls, after.TearDownAll - before.TearDownAll);
        // The flag belongs to the latest call, so it says something about this request only when
        // the request made a call.
        if (c.calls != 0) EXPECT_EQ(1, after.LastFlag);
        EXPECT_EQ(c.request, rig->Ext.DirectLinkEnable);
        // TDLS links are torn down by a direct call. Plain DLS, in the next test, sends messages
        // through the MLME queue instead.
        EXPECT_TRUE(rig.Messages().empty());
    }
}

TEST(StaSetVendorModes, SwitchingDlsOffTearsDownEachEstablishedLink) {
    Rig rig;
    rig->Ext.DirectLinkMode = 0;
    rig->Ext.DirectLinkEnable = 1;
    // {status, valid}: established and valid (0, 3), set up but not established (1), dropped (2).
    const UCHAR entries[4][2] = {{2, 1}, {1, 1}, {2, 0}, {2, 1}};
    // Status 2 and Valid 1 are both required. Entries 1 and 2 each fail one of the two conditions,
    // which shows that neither is enough alone.
    for (int i = 0; i < 4; ++i) {
        rig->Ext.DlsEntries[i].Link.Status = entries[i][0];
        rig->Ext.DlsEntries[i].Link.Valid = entries[i][1];
    }
    const TdlsPendingCalls before = TdlsPendingCallsSeen();
    EXPECT_EQ(SUCCESS, rig.Set(DLS, U32(0)));
    EXPECT_EQ(before.TearDownAll, TdlsPendingCallsSeen().TearDownAll);
    EXPECT_EQ(0, rig->Ext.DirectLinkEnable);
    const auto messages = rig.Messages();
    ASSERT_EQ(2u, messages.size());
    const int torn[] = {0, 3};
    for (size_t m = 0; m < 2; ++m) {
        EXPECT_EQ(DLS_MACHINE, messages[m].machine);
        EXPECT_EQ(DLS_TEARDOWN, messages[m].msg);
        // The body is a link pointer followed by a reason, 10 bytes with 8-byte pointers. The
        // structure itself may be padded beyond that, so the copy below takes 10 bytes and not its
        // size.
        ASSERT_EQ(10u, messages[m].body.size());
        MlmeDlsReq request{};
        std::memcpy(&request, messages[m].body.data(), 10);
        // The message points at the adapter's own table entry, not at a copy. The messages also
        // come in table order, entry 0 before entry 3.
        EXPECT_EQ(&rig->Ext.DlsEntries[torn[m]], request.Link);
        EXPECT_EQ(32, request.Reason);
    }

    // The MLME queue refuses: the switch stays on, so that the request can be made again.
    rig->Ext.DirectLinkEnable = 1;
    rig.FillMlmeQueue(1);
    EXPECT_EQ(RESOURCES, rig.Set(DLS, U32(0)));
    EXPECT_EQ(1, rig->Ext.DirectLinkEnable);
}

// ---- WAPI ad hoc disconnect ----

TEST(StaSetVendorModes, WapiAdhocDisconnectLeavesOnlyAWaiPskAdhocLink) {
    struct Case {
        const char* name;
        UCHAR wapi;
        ULONG op;
        ULONG encryption;
        ULONG auth;
        bool leaves;
    };
    // The first row meets every condition, and each later row breaks exactly one of them: WAPI
    // enabled, ad hoc link, SMS4 encryption, WAI-PSK authentication. A check dropped from the
    // handler would make its row disconnect.
    const Case cases[] = {
        {"WAI-PSK ad hoc link", 1, OP_STATUS_ADHOC_ON, ENCRYPTION_SMS4_ENABLED, AUTH_MODE_WAI_PSK, true},
        {"WAPI off", 0, OP_STATUS_ADHOC_ON, ENCRYPTION_SMS4_ENABLED, AUTH_MODE_WAI_PSK, false},
        {"infrastructure link", 1, OP_STATUS_INFRA_ON, ENCRYPTION_SMS4_ENABLED, AUTH_MODE_WAI_PSK, false},
        {"AES", 1, OP_STATUS_ADHOC_ON, ENCRYPTION_AES_ENABLED, AUTH_MODE_WAI_PSK, false},
        {"WAI certificate", 1, OP_STATUS_ADHOC_ON, ENCRYPTION_SMS4_ENABLED, AUTH_MODE_WAI_CERT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig->Security.Cfg.WapiEnable = c.wapi;
        rig.SetOp(c.op);
        rig->Security.Cfg.EncryptionStatus.Write(c.encryption);
        rig->Security.Cfg.AuthMode = c.auth;
        // The request needs no data, and it succeeds even when there is nothing to leave. The
        // caller can't learn from the status whether a link was ended.
        EXPECT_EQ(SUCCESS, rig.Set(WAPI_ADHOC_DISCONNECT, {}));
        EXPECT_EQ(c.leaves ? std::vector<ULONG>{CMD_DISCONNECT} : std::vector<ULONG>{}, rig.CommandCodes());
        EXPECT_EQ(c.leaves ? std::vector<NDIS_STATUS>{MEDIA_DISCONNECT} : std::vector<NDIS_STATUS>{}, rig.Statuses());
    }
}

}  // namespace
