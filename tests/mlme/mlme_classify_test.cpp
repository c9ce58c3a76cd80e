// Classification of received management-plane frames in station operation, as one table of
// frames and adapter settings -> (machine, message) or dropped; the hand-off with its
// reception values; and the USB 1.1 beacon thinning during scans.
#include <gtest/gtest.h>

#include "driver/include/encap_headers.h"
#include "tests/support/mlme_support.h"

using namespace mlme_test;

namespace {

// Adapter settings a row needs.
struct Settings {
    // Apply writes encryption first and then lets this switch replace it with AES, so a row that
    // sets pmf has no say in its cipher.
    bool pmf = false;          // protected management frames in use on the link
    bool bssWithoutMfpc = false;  // ... all but the BSS's capability
    // The rows bracket a threshold: at 4 an EAPOL-Key frame still goes to the WPA machine, at 5
    // EAP traffic goes to the WSC machine and EAPOL-Key is dropped.
    ULONG wscState = 0;
    ULONG p2pConnect = 0;
    bool wapi = false;         // WAPI enabled with SMS4
    bool adhoc = false;
    bool tdls = false;         // direct links in TDLS mode
    ULONG authMode = AUTH_MODE_OPEN;
    ULONG encryption = ENCRYPTION_DISABLED;
};

// Expects a freshly made adapter. Several settings are only ever switched on here, so applying a
// second row to the same adapter would keep the first row's PMF, WAPI or ad hoc state.
void Apply(QXMPAdapter* pAd, const Settings& s) {
    SecurityBlock& sec = pAd->Security;
    sec.Cfg.AuthMode = s.authMode;
    sec.Cfg.EncryptionStatus.Write(s.encryption);
    if (s.pmf) {
        // The link counts as protected only through the combination: local configuration, the
        // BSS's capability, an AES cipher and a secured port. The rows then take away one part or
        // the whole.
        sec.Cfg.PmfConfig = PMF_CONFIG_CAPABLE;
        pAd->Sta.Connect.ApRsnCapabilities = RSN_CAP_MFPC;
        sec.Cfg.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
        sec.Cfg.PortSecured.Write(PORT_SECURED);
        // Has to follow the assignment of RSN_CAP_MFPC above, which it undoes; the other PMF
        // conditions stay in place, so the row tests the BSS's capability alone.
        if (s.bssWithoutMfpc) pAd->Sta.Connect.ApRsnCapabilities = 0;
    }
    if (s.wapi) {
        sec.Cfg.WapiEnable = 1;
        // Comes after the PMF block, so SMS4 wins over both the row's encryption and AES.
        sec.Cfg.EncryptionStatus.Write(ENCRYPTION_SMS4_ENABLED);
    }
    pAd->Wps.Cfg.WscState = s.wscState;
    pAd->P2p.Ctl.ConnectState = s.p2pConnect;
    // Or adds the ad hoc bit and leaves the other status bits as the adapter was set up.
    if (s.adhoc) pAd->Mlme.OpStatusFlags.Or(OP_STATUS_ADHOC_ON);
    // Both direct-link fields are written whether tdls is set or not, so a default row has direct
    // links disabled and the mode at DLS.
    pAd->Ext.DirectLinkEnable = s.tdls ? 1 : 0;
    pAd->Ext.DirectLinkMode = s.tdls ? DIRECT_LINK_MODE_TDLS : DIRECT_LINK_MODE_DLS;
}

// Frame fields go low byte first: reason 7 becomes 07 00.
Bytes Le16(USHORT v) { return {static_cast<UCHAR>(v & 0xFF), static_cast<UCHAR>(v >> 8)}; }
// Takes its first argument by value, so the caller's bytes stay unchanged and calls can be nested,
// as Auth does.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Body of three 16-bit fields: algorithm 0, the sequence, status 0. After the 24-byte header the
// sequence sits at offsets 26 and 27, so cutting the frame to 27 bytes leaves half of it.
Bytes Auth(USHORT seq) { return Mgmt(SUBTYPE_AUTH, Cat(Cat(Le16(0), Le16(seq)), Le16(0))); }
// The reason fills offsets 24 and 25; a frame cut to 25 bytes has only its low byte and must be
// dropped even though that byte reads 7.
Bytes Deauth(USHORT reason) { return Mgmt(SUBTYPE_DEAUTH, Le16(reason)); }
Bytes Disassoc(USHORT reason) { return Mgmt(SUBTYPE_DISASSOC, Le16(reason)); }
// Without rest the body is the category alone, which is how the rows make a DLS frame with no
// action byte.
Bytes Action(UCHAR category, Bytes rest = {}) { return Mgmt(SUBTYPE_ACTION, Cat({category}, rest)); }
// Category at offset 24, OUI at 25 to 27, type 09 at 28, subtype at 29. Truncating to 29 bytes
// therefore removes the subtype and keeps everything the match needs before it.
Bytes P2pAction(UCHAR category, UCHAR subtype) { return Action(category, {0x50, 0x6F, 0x9A, 0x09, subtype, 0}); }
// A data frame with RFC 1042 LLC/SNAP and an EAPOL header: version 2, packet type, length, EAP code.
Bytes Eapol(UCHAR type, UCHAR eapCode = 1) {
    // Body offsets: LLC/SNAP 0 to 7, version 8, packet type 9, length 10 and 11, EAP code 12.
    // Cutting to 24 + 9 loses the type, cutting to 24 + 12 loses only the code. The length of 5
    // covers the five bytes from the code on, whatever the packet type.
    return Data({0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E, 0x02, type, 0x00, 0x05, eapCode, 0x01, 0x00, 0x05, 0x01});
}
// A data frame with a WAI header: EtherType 88 B4, version 1, type 1, the subtype.
Bytes Wai(UCHAR subtype) {
    // The subtype lands at body offset 11, behind the two version bytes at 8 and 9 and the type at
    // 10.
    return Data({0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB4, 0x00, 0x01, 0x01, subtype, 0, 0, 0, 0});
}
// The four TDLS rows share this one frame, so their different results come from the settings
// alone.
Bytes Tdls() { return Data({0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x89, 0x0D, 0x02, 0x0C, 0x00, 0x01}); }
// Built from the driver's own header constant, so the row follows a change to it.
Bytes Iapp() { return Data(Cat(Bytes(CcxIappSnapHeader, CcxIappSnapHeader + CCX_IAPP_SNAP_HEADER_LEN), {0, 0x10, 0x32})); }
// The length must not exceed the frame's size: resize would then pad with zeros instead of
// cutting.
Bytes Truncate(Bytes frame, size_t length) {
    frame.resize(length);
    return frame;
}

// Works as a marker only while no machine has the number 0; a row expecting such a machine would
// be checked as a drop.
constexpr ULONG DROPPED = 0;

struct Row {
    const char* what;
    Bytes frame;
    Settings setup;
    ULONG machine;  // DROPPED: no machine takes it
    // Not compared when machine is DROPPED; the rows put 0 there.
    ULONG msg;
};

}  // namespace

TEST(MlmeClassify, StationFramesToMachineAndMessage) {
    Settings pmf;
    pmf.pmf = true;
    Settings wsc5;
    wsc5.wscState = 5;
    Settings wsc4;
    wsc4.wscState = 4;
    Settings client;
    client.p2pConnect = P2P_I_AM_CLIENT_OP;
    Settings go;
    go.p2pConnect = P2P_I_AM_GO_OP;
    // One past the group owner state, and still expected to be accepted: a check for exactly the
    // client and owner states would fail this row.
    Settings aboveGo;
    aboveGo.p2pConnect = P2P_I_AM_GO_OP + 1;
    Settings notInGroup;
    notInGroup.p2pConnect = P2P_I_AM_CLIENT_ASSOC_AUTH;
    Settings wapi;
    wapi.wapi = true;
    // Copied from wapi, so the pair differs only in ad hoc operation, which decides whether WAI
    // subtypes 4 and 12 reach the AE machine.
    Settings wapiAdhoc = wapi;
    wapiAdhoc.adhoc = true;
    Settings tdlsOpen;
    tdlsOpen.tdls = true;
    Settings tdlsWpa2 = tdlsOpen;
    tdlsWpa2.authMode = AUTH_MODE_WPA2_PSK;
    tdlsWpa2.encryption = ENCRYPTION_AES_ENABLED;
    Settings tdlsWpa = tdlsOpen;
    tdlsWpa.authMode = AUTH_MODE_WPA_PSK;
    tdlsWpa.encryption = ENCRYPTION_TKIP_ENABLED;
    Settings pmfNoMfpc = pmf;
    pmfNoMfpc.bssWithoutMfpc = true;

    // Empty braces mean default settings. For the action machine the message is the category
    // without its top bit, and 13 if that exceeds 21: 0x85 gives 5, 22 gives 13, 0xC0 gives 0x40
    // and so 13. The top bit also keeps a frame from the category's own machine: 2 with action 0
    // goes to DLS, 0x82 to the action machine as 2.
    const Row rows[] = {
        // Management frames by subtype.
        {"association request", Mgmt(0, {0, 0}), {}, MACHINE_ASSOC, 4},
        {"association response", Mgmt(1, {0, 0}), {}, MACHINE_ASSOC, 5},
        {"reassociation request", Mgmt(2, {0, 0}), {}, MACHINE_ASSOC, 6},
        {"reassociation response", Mgmt(3, {0, 0}), {}, MACHINE_ASSOC, 7},
        {"probe request", Mgmt(4), {}, MACHINE_SYNC, 9},
        {"probe response", Mgmt(5), {}, MACHINE_SYNC, 4},
        {"reserved 6", Mgmt(6), {}, DROPPED, 0},
        {"reserved 7", Mgmt(7), {}, DROPPED, 0},
        {"beacon (USB 2.0)", Mgmt(8), {}, MACHINE_SYNC, 3},
        {"ATIM", Mgmt(9), {}, MACHINE_SYNC, 5},
        {"reserved 15", Mgmt(15), {}, DROPPED, 0},
        // Authentication by transaction sequence.
        {"auth seq 0", Auth(0), {}, DROPPED, 0},
        {"auth seq 1", Auth(1), {}, MACHINE_AUTH_RSP, 1},
        {"auth seq 2", Auth(2), {}, MACHINE_AUTH, 1},
        {"auth seq 3", Auth(3), {}, MACHINE_AUTH_RSP, 1},
        {"auth seq 4", Auth(4), {}, MACHINE_AUTH, 1},
        {"auth seq 5", Auth(5), {}, DROPPED, 0},
        {"auth seq 0x0101", Auth(0x0101), {}, DROPPED, 0},
        {"auth without sequence", Truncate(Auth(1), 27), {}, DROPPED, 0},
        // Deauthentication and disassociation: SA Query only on a protected link, reasons 6, 7.
        {"deauth 7, PMF", Deauth(7), pmf, MACHINE_PMF, 0},
        {"deauth 6, PMF", Deauth(6), pmf, MACHINE_PMF, 0},
        {"deauth 7, no PMF", Deauth(7), {}, MACHINE_AUTH_RSP, 2},
        {"deauth 3, PMF", Deauth(3), pmf, MACHINE_AUTH_RSP, 2},
        {"deauth 8, PMF", Deauth(8), pmf, MACHINE_AUTH_RSP, 2},
        {"deauth 7, BSS without MFPC", Deauth(7), pmfNoMfpc, MACHINE_AUTH_RSP, 2},
        {"deauth without reason", Truncate(Deauth(7), 25), pmf, DROPPED, 0},
        {"disassoc 7, PMF", Disassoc(7), pmf, MACHINE_PMF, 0},
        {"disassoc 7, no PMF", Disassoc(7), {}, MACHINE_ASSOC, 3},
        {"disassoc 1, PMF", Disassoc(1), pmf, MACHINE_ASSOC, 3},
        // Action frames by category.
        {"DLS request", Action(2, {0}), {}, MACHINE_DLS, 1},
        {"DLS response", Action(2, {1}), {}, MACHINE_DLS, 2},
        {"DLS teardown", Action(2, {2}), {}, MACHINE_DLS, 4},
        {"DLS action 3", Action(2, {3}), {}, DROPPED, 0},
        {"DLS without action", Action(2), {}, DROPPED, 0},
        {"SA Query request", Action(8, {0}), {}, MACHINE_PMF, 1},
        {"SA Query response", Action(8, {1}), {}, MACHINE_PMF, 2},
        {"SA Query action 2", Action(8, {2}), {}, DROPPED, 0},
        {"WMM ADDTS response", Action(17, {1}), {}, MACHINE_WMM_TSPEC, 2},
        {"WMM ADDTS request", Action(17, {0}), {}, DROPPED, 0},
        {"spectrum management", Action(0, {0}), {}, MACHINE_ACTION, 0},
        {"block ack", Action(3, {0}), {}, MACHINE_ACTION, 3},
        {"public", Action(4, {0}), {}, MACHINE_ACTION, 4},
        {"HT", Action(7, {0}), {}, MACHINE_ACTION, 7},
        {"VHT", Action(21, {0}), {}, MACHINE_ACTION, 21},
        {"category 22", Action(22, {0}), {}, MACHINE_ACTION, 13},
        {"category 30", Action(30, {0}), {}, MACHINE_ACTION, 13},
        {"category 0x85", Action(0x85, {0}), {}, MACHINE_ACTION, 5},
        {"DLS with the top bit", Action(0x82, {9}), {}, MACHINE_ACTION, 2},
        {"SA Query with the top bit", Action(0x88, {0}), {}, MACHINE_ACTION, 8},
        {"category 0xC0", Action(0xC0), {}, MACHINE_ACTION, 13},
        {"action without category", Mgmt(SUBTYPE_ACTION), {}, DROPPED, 0},
        {"action no-ack, block ack", Mgmt(SUBTYPE_ACTION_NO_ACK, {3, 0}), {}, MACHINE_ACTION, 3},
        // Wi-Fi Direct vendor action frames.
        {"P2P notice of absence, client", P2pAction(127, 0), client, MACHINE_P2P, 0},
        {"P2P presence request, GO", P2pAction(127, 1), go, MACHINE_P2P, 1},
        {"P2P presence response, above GO", P2pAction(127, 2), aboveGo, MACHINE_P2P, 2},
        {"P2P GO discoverability, 255", P2pAction(255, 3), client, MACHINE_P2P, 3},
        {"P2P subtype 4", P2pAction(127, 4), client, DROPPED, 0},
        {"P2P not in a group", P2pAction(127, 0), notInGroup, DROPPED, 0},
        {"P2P idle", P2pAction(127, 0), {}, DROPPED, 0},
        {"vendor action, other OUI", Action(127, {0x00, 0x10, 0x18, 0x09, 0}), client, DROPPED, 0},
        {"P2P without subtype", Truncate(P2pAction(127, 0), 29), client, DROPPED, 0},
        // Data frames.
        {"CCX IAPP", Iapp(), {}, MACHINE_CCX, 0},
        {"TDLS, open", Tdls(), tdlsOpen, MACHINE_TDLS, 1},
        {"TDLS, WPA2-PSK AES", Tdls(), tdlsWpa2, MACHINE_TDLS, 1},
        {"TDLS, WPA-PSK: not TDLS", Tdls(), tdlsWpa, DROPPED, 0},
        {"TDLS, direct links off", Tdls(), {}, DROPPED, 0},
        {"EAPOL-Key", Eapol(3), {}, MACHINE_WPA, 3},
        {"EAP packet", Eapol(0), {}, MACHINE_WPA, 0},
        {"EAPOL alert", Eapol(4), {}, MACHINE_WPA, 4},
        {"EAPOL type 5", Eapol(5), {}, DROPPED, 0},
        {"EAPOL-Key, WscState 4", Eapol(3), wsc4, MACHINE_WPA, 3},
        {"EAP-Request, WscState 5", Eapol(0, 1), wsc5, MACHINE_WSC, 34},
        {"EAPOL-Start, WscState 5", Eapol(1, 0), wsc5, MACHINE_WSC, 34},
        {"EAP-Response, WscState 5", Eapol(0, 2), wsc5, MACHINE_WSC, 35},
        {"EAP-Failure, WscState 5", Eapol(0, 4), wsc5, MACHINE_WSC, 36},
        {"EAP-Success, WscState 5", Eapol(0, 3), wsc5, DROPPED, 0},
        {"EAPOL-Key, WscState 5", Eapol(3), wsc5, DROPPED, 0},
        {"EAP without code, WscState 5", Truncate(Eapol(0, 1), 24 + 12), wsc5, DROPPED, 0},
        {"WAI subtype 3", Wai(3), wapi, MACHINE_WAPI_ASUE, 1},
        {"WAI subtype 11", Wai(11), wapi, MACHINE_WAPI_ASUE, 1},
        {"WAI subtype 4, ad hoc", Wai(4), wapiAdhoc, MACHINE_WAPI_AE, 3},
        {"WAI subtype 12, ad hoc", Wai(12), wapiAdhoc, MACHINE_WAPI_AE, 3},
        // Not taken by a WAI row: to the last row, where body byte 9 (version 01) is the type.
        {"WAI subtype 4, infrastructure", Wai(4), wapi, MACHINE_WPA, 1},
        {"WAI subtype 1", Wai(1), wapi, MACHINE_WPA, 1},
        {"WAI subtype 3, WAPI off", Wai(3), {}, MACHINE_WPA, 1},
        {"data without EAPOL type", Truncate(Eapol(3), 24 + 9), {}, DROPPED, 0},
        {"data, header only", Data({}), {}, DROPPED, 0},
        // Other frames.
        {"short header", Truncate(Mgmt(4), 23), {}, DROPPED, 0},
        {"empty", Bytes{}, {}, DROPPED, 0},
        {"control (BAR)", FrameOf(FC_TYPE_CONTROL, SUBTYPE_BLOCK_ACK_REQ, {0, 0, 0, 0}), {}, DROPPED, 0},
        {"type 3", FrameOf(3, 0, {0, 0, 0, 0}), {}, DROPPED, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A new adapter for each row keeps settings from leaking into the next one.
        MlmeAdapter a;
        Apply(a.pAd(), r.setup);
        // Exactly the frame's bytes: ASan reports a read past them.
        std::unique_ptr<UCHAR[]> exact(new UCHAR[r.frame.size() + (r.frame.empty() ? 1 : 0)]);
        // An empty frame gets a one-byte block but copies nothing and is passed with length 0, so
        // reading even its first byte would be a use of data the frame does not have.
        std::copy(r.frame.begin(), r.frame.end(), exact.get());
        // No row expects 0xEEEE, so a frame reported as taken without its outputs being written
        // fails the comparison below.
        ULONG machine = 0xEEEE;
        ULONG msg = 0xEEEE;
        const BOOLEAN taken =
            MlmeMsgTypeSubst(a.pAd(), exact.get(), static_cast<ULONG>(r.frame.size()), &machine, &msg);
        EXPECT_EQ(r.machine != DROPPED, taken == TRUE);
        // For a dropped frame the outputs are left unchecked; only the return value counts.
        if (r.machine != DROPPED) {
            EXPECT_EQ(r.machine, machine);
            EXPECT_EQ(r.msg, msg);
        }
    }
}

// The hand-off: the frame with its reception values is queued and the thread woken; a frame
// of 2049 bytes is dropped before classification.
TEST(MlmeClassify, EnqueueForRecvStoresTheReceptionValues) {
    MlmeAdapter a;
    // The channel is not an argument of the hand-off. The 44 expected in the queued element has to
    // come from the adapter's tuned channel.
    a.pAd()->Radio.TunedChannel.Write(44);
    const Bytes frame = Auth(2);
    // The reception values are all different, so two swapped arguments would show up in the
    // checks.
    ASSERT_TRUE(MlmeEnqueueForRecv(a.pAd(), 0x1234, 10, 20, 30, 40, static_cast<ULONG>(frame.size()), frame.data()));
    EXPECT_TRUE(a.MlmeEventSet());
    MlmeQueueElem* e = nullptr;
    ASSERT_TRUE(MlmeDequeue(&a.Queue(), &e));
    EXPECT_EQ(MACHINE_AUTH, e->Machine);
    EXPECT_EQ(AUTH_MSG_PEER_AUTH_EVEN, e->MsgType);
    // Comparing whole vectors checks the stored length as well as the bytes.
    EXPECT_EQ(frame, Bytes(e->Msg, e->Msg + e->MsgLen));
    EXPECT_EQ(10, e->Rssi0);
    EXPECT_EQ(20, e->Rssi1);
    EXPECT_EQ(30, e->Rssi2);
    EXPECT_EQ(40, e->Signal);
    EXPECT_EQ(44, e->Channel);
    // Only the low byte of the 16-bit argument is kept: 0x1234 becomes 0x34.
    EXPECT_EQ(0x34, e->Wcid);
}

TEST(MlmeClassify, EnqueueForRecvLengthFullAndUnclassified) {
    struct Case {
        const char* what;
        // Total frame length with header; 0 does not mean an empty frame but selects the reserved
        // subtype 7.
        size_t length;
        ULONG queuedBefore;
        bool queued;
        // State of the event after the call, including whatever filling the queue beforehand left
        // behind.
        bool eventSet;
    };
    const Case cases[] = {
        {"2048 bytes", 2048, 0, true, true},
        {"2049 bytes", 2049, 0, false, false},
        {"queue full", 100, 200, false, true},
        {"reserved subtype", 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MlmeAdapter a;
        for (ULONG i = 0; i < c.queuedBefore; ++i) ASSERT_TRUE(a.Enqueue(MACHINE_WPA, 0));
        // The header length is taken off so that the whole frame has c.length bytes. A nonzero
        // length below the header's would wrap around in this unsigned subtraction.
        Bytes frame = c.length == 0 ? Mgmt(7) : Mgmt(SUBTYPE_PROBE_RESP, Bytes(c.length - HDR_LEN_3ADDR, 0x5A));
        EXPECT_EQ(c.queued, MlmeEnqueueForRecv(a.pAd(), 1, 0, 0, 0, 0, static_cast<ULONG>(frame.size()), frame.data()) == TRUE);
        // A refused frame must leave the count alone: the full queue stays at 200.
        EXPECT_EQ(c.queuedBefore + (c.queued ? 1 : 0), a.Queued());
        EXPECT_EQ(c.eventSet, a.MlmeEventSet());
    }
}

// On a USB 1.1 connection during a scan: the first beacon of a BSSID is queued, repeats are
// dropped, after ten BSSIDs every new one is dropped until the channel switch clears the cache.
TEST(MlmeClassify, DuplicateBeaconsOnUsb11DuringAScan) {
    MlmeAdapter a;
    // A bulk packet size of 64 is what marks the connection as USB 1.1 here; the USB 2.0 test
    // below uses 512.
    a.pAd()->Usb.Device.BulkInMaxPacketSize = 64;
    QXMPSetFlag(a.pAd(), ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
    // Only the last BSSID byte varies with n, so two beacons with the same n are repeats and
    // different ones are separate networks.
    auto beacon = [](UCHAR n) {
        const UCHAR bssid[6] = {0x02, 0, 0, 0, 0, n};
        return FrameOf(FC_TYPE_MGMT, SUBTYPE_BEACON, {0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 1, 0}, bssid);
    };
    auto queued = [&](UCHAR n) {
        const Bytes f = beacon(n);
        return MlmeEnqueueForRecv(a.pAd(), 1, 0, 0, 0, 0, static_cast<ULONG>(f.size()), f.data()) == TRUE;
    };
    // Twenty calls, ten queued: each number is sent twice in a row, which also fills the cache to
    // its limit of ten.
    for (UCHAR n = 1; n <= 10; ++n) {
        EXPECT_TRUE(queued(n)) << int(n);
        EXPECT_FALSE(queued(n)) << int(n);
    }
    EXPECT_FALSE(queued(11));
    // BSSID 1 is still remembered with the cache full; the refused eleventh did not push it out.
    EXPECT_FALSE(queued(1));
    EXPECT_EQ(10u, a.Queued());

    MlmeClearBeaconCache(a.pAd());  // the channel switch's end
    EXPECT_TRUE(queued(11));
    EXPECT_TRUE(queued(1));
    // Dropped because the call two lines up put 11 into the emptied cache.
    EXPECT_FALSE(queued(11));

    // Not scanning (and no switch running): every beacon is kept.
    QXMPClearFlag(a.pAd(), ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
    // 11 is still in the cache from the scan, so its being queued shows that the filter is off,
    // not that the cache was emptied.
    EXPECT_TRUE(queued(11));
    EXPECT_TRUE(queued(30));
    // A channel switch in progress filters as a scan does.
    a.pAd()->Radio.ChannelSwitchInProgress.Write(1);
    // Nothing cleared the cache since 11 was stored, so the filter finds it again as soon as it is
    // active.
    EXPECT_FALSE(queued(11));
}

TEST(MlmeClassify, BeaconsAreNotThinnedOnUsb2) {
    MlmeAdapter a;
    a.pAd()->Usb.Device.BulkInMaxPacketSize = 512;
    QXMPSetFlag(a.pAd(), ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
    // The same beacon is sent each time; under the USB 1.1 filter only the first of the twelve
    // would be queued.
    const Bytes f = Mgmt(SUBTYPE_BEACON, {0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 1, 0});
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(MlmeEnqueueForRecv(a.pAd(), 1, 0, 0, 0, 0, static_cast<ULONG>(f.size()), f.data()));
    EXPECT_EQ(12u, a.Queued());
}
