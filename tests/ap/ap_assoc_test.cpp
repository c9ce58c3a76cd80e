// The soft access point's association machine: the responses to a table of station kinds
// (status, association id, capability, rates, WMM, HT/VHT, the peer-capability element) on
// both bands, the channel-14 rule, refusals, re-association recomputing the station's flags,
// and disassociation in both directions. The expected elements are written from 802.11 and
// the design; tshark dissects every response.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driver/ap/ap_assoc.h"
#include "driver/include/phy_cfg.h"
#include "tests/ap/ap_auth_rig.h"
#include "tests/support/tshark_support.h"

namespace {

using namespace ap_test;

// Doubles as the access point's own 2.4 GHz list in Configure and as the list the 11g and 11n
// stations offer. With kExt24 it makes 8 + 4 = 12 rates.
const Bytes kRates24 = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24};
const Bytes kExt24 = {0x30, 0x48, 0x60, 0x6C};
const Bytes kRates5 = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
// Body alone: Element() puts the id and length in front. It shares its first four bytes with
// kWmmParam, so NameOf calls both "wmm"; the byte comparison in the response test is what tells
// them apart.
const Bytes kWmmInfo = {0x00, 0x50, 0xF2, 0x02, 0x00, 0x01, 0x00};
// The WMM Parameter element from the access point's BSS EDCA set below (count 5; AIFSN 3, 7,
// 2, 2; CWmin 4, 4, 3, 2; CWmax 10, 10, 4, 3; TXOP 0, 0, 94, 47): worked by hand.
const Bytes kWmmParam = {0x00, 0x50, 0xF2, 0x02, 0x01, 0x01, 0x05, 0x00, 0x03, 0xA4, 0x00, 0x00, 0x27, 0xA4,
                         0x00, 0x00, 0x42, 0x43, 0x5E, 0x00, 0x62, 0x32, 0x2F, 0x00};
// The first three bytes are the OUI that the tshark pass looks for as 0x025C31. NameOf compares
// the whole body, so a change in any byte turns the element into "vendor?" and fails the list of
// names.
const Bytes kPeerCapability = {0x02, 0x5C, 0x31, 0x00, 0x00, 0x00, 0x00};
const Bytes kVhtCap = {0x32, 0x00, 0x80, 0x03, 0xFA, 0xFF, 0x00, 0x00, 0xFA, 0xFF, 0x00, 0x00};

// A station's HT Capabilities body: capability information, MCS 0-15.
Bytes HtCapBody(USHORT capInfo) {
    Bytes b(26, 0);
    // Low byte first, as 802.11 sends it: 0x00E2 becomes E2 00. Bytes not set here stay zero.
    b[0] = UCHAR(capInfo);
    b[1] = UCHAR(capInfo >> 8);
    b[2] = 0x03;   // A-MPDU factor 3, spacing 0
    b[3] = 0xFF;
    b[4] = 0xFF;
    return b;
}

// Kept an aggregate so that the tables can write {9, 6}; the third member is given just for the
// channel-14 case.
struct ApSetup {
    UCHAR phyMode;
    UCHAR channel;
    bool ch14CckOnly = false;
};

// Writes the settings straight into the adapter, so it has to run before the first request is
// given. Expected responses depend on these values: change one and kWmmParam, element 192 or the
// rate counts must follow.
void Configure(ApRig& rig, const ApSetup& ap) {
    QXMPAdapter* pAd = rig.Ad();
    StaSettings& sta = pAd->Sta.Cfg;
    sta.PhyMode = ap.phyMode;
    sta.Channel.Write(ap.channel);
    sta.Ch14BOnly = ap.ch14CckOnly ? 1 : 0;
    // Channels above 14 take the 5 GHz list. That band has no extended list here, which is why the
    // channel 36 rows expect no element 50.
    const Bytes& rates = ap.channel > 14 ? kRates5 : kRates24;
    std::memcpy(sta.SupRate, rates.data(), rates.size());
    sta.SupRateLen = UCHAR(rates.size());
    sta.ExtRateLen = 0;
    if (ap.channel <= 14) {
        std::memcpy(sta.ExtRate, kExt24.data(), kExt24.size());
        sta.ExtRateLen = UCHAR(kExt24.size());
    }
    pAd->Rate.MaxTxRate = 11;
    pAd->Ext.WmmCapable = 1;
    EdcaParm& e = pAd->Ap.Cfg.BssEdcaParm;
    e.Valid = 1;
    e.ParameterSetCount = 5;
    const UCHAR aifsn[4] = {3, 7, 2, 2}, cwmin[4] = {4, 4, 3, 2}, cwmax[4] = {10, 10, 4, 3};
    const USHORT txop[4] = {0, 0, 94, 47};
    for (int i = 0; i < 4; ++i) {
        e.Aifsn[i] = aifsn[i];
        e.Cwmin[i] = cwmin[i];
        e.Cwmax[i] = cwmax[i];
        e.Txop[i] = txop[i];
        e.Acm[i] = 0;
    }
    MlmeSettings& m = pAd->Mlme.Cfg;
    // Differs on purpose from the stations' 0x0062 and 0x0020: the check of element 45 expects
    // 0x00E2 back, so a response that merely echoed the station's body would fail.
    const Bytes own = HtCapBody(0x00E2);   // 40 MHz, short GI 20 and 40, transmit STBC
    std::memcpy(&m.OwnHtCapability, own.data(), 26);
    // Byte 0 is the primary channel, the rest a rising filler (0x11, 0x12, ...). The tests look at
    // the length of element 61, not at these values.
    for (ULONG i = 0; i < HT_OPERATION_IE_LEN; ++i) m.HtOperation[i] = UCHAR(i == 0 ? ap.channel : 0x10 + i);
    std::memcpy(&m.ApVhtCapability, kVhtCap.data(), 12);
    // These two values open the expected body of element 192, {1, 42, 0, 0, 0}. They are set for
    // the 2.4 GHz setups too, where the tables still expect no VHT elements.
    m.ApVhtOperation.ChannelWidth = 1;
    m.ApVhtOperation.CentreSeg0 = 42;
    m.HtBaConfig = 64 << 8;   // no automatic block-ack sessions
    pAd->Chip.Vht.ApVhtEnabled = 1;
    // With 33 configured here, the admission test expects MCS 15 for its HT stations, the top of
    // the MCS 0-15 their bodies announce.
    WRITE_PHY_CFG_MCS(pAd, &pAd->Rate.Cfg.HtTxPhy, 33);
}

// Member order matters, as the tables fill it by position: rates, ext, wmm, ht, vht. Members left
// out keep defaults that name the right SSID and ask for no WMM, HT or VHT.
struct Request {
    Bytes rates;
    Bytes ext;
    bool wmm = false;
    Bytes ht;    // HT Capabilities body, empty for none
    Bytes vht;   // VHT Capabilities body, empty for none
    std::string ssid = kSsid;
    USHORT capability = 0x0421;
};

// Capability and listen interval put the first element at offset 24 + 4 = 28. A reassociation has
// six more bytes, the current access point's address, so its elements begin at 34.
Bytes RequestFrame(UCHAR subtype, const Bytes& sta, const Request& r) {
    Bytes f = MgmtHeader(subtype, kOwn, sta, kOwn);
    PutLe16(f, r.capability);
    PutLe16(f, 10);
    if (subtype == kReassocReq) f.insert(f.end(), kOwn.begin(), kOwn.end());
    // Written even when the SSID is empty: the wildcard is an element of length 0, not a missing
    // one. The optional elements below are left out when empty.
    Element(f, kEidSsid, Bytes(r.ssid.begin(), r.ssid.end()));
    Element(f, kEidRates, r.rates);
    if (!r.ext.empty()) Element(f, kEidExtRates, r.ext);
    if (!r.ht.empty()) Element(f, kEidHtCap, r.ht);
    if (!r.vht.empty()) Element(f, kEidVhtCap, r.vht);
    if (r.wmm) Element(f, kEidVendor, kWmmInfo);
    return f;
}

using Elements = std::vector<std::pair<UCHAR, Bytes>>;
// Splits a response body into (id, body) pairs from offset `from`. A trailing byte or a length
// running past the end stops the walk early and fails the check below; the elements found so far
// are still returned.
Elements ElementsOf(const Bytes& body, size_t from) {
    Elements out;
    size_t at = from;
    // The first test must come first, as it makes sure the length byte exists before the second
    // reads it. Eight rates at offset 6 take 2 + 8 bytes, so the next element is looked for at 16.
    while (at + 2 <= body.size() && at + 2 + body[at + 1] <= body.size()) {
        out.emplace_back(body[at], Bytes(body.begin() + at + 2, body.begin() + at + 2 + body[at + 1]));
        at += 2 + body[at + 1];
    }
    EXPECT_EQ(body.size(), at) << "elements do not fill the body";
    return out;
}

// Names an element the way the table below does.
std::string NameOf(const std::pair<UCHAR, Bytes>& e) {
    if (e.first != kEidVendor) return std::to_string(e.first);
    const Bytes& b = e.second;
    if (b.size() >= 4 && b[0] == 0x00 && b[1] == 0x50 && b[2] == 0xF2 && b[3] == 0x02) return "wmm";
    // After this prefix any type other than 0x33 is named "ht34".
    if (b.size() >= 4 && b[0] == 0x00 && b[1] == 0x90 && b[2] == 0x4C) return b[3] == 0x33 ? "ht33" : "ht34";
    if (b == kPeerCapability) return "peer";
    // No row of the table expects this name, so an unforeseen vendor element fails the comparison.
    return "vendor?";
}

// One row: how the access point is set up, what the station sends, and what must come back.
// `elements` is compared whole, so it fixes order and absence as well as presence.
struct KindCase {
    const char* kind;
    ApSetup ap;
    UCHAR subtype;
    Request request;
    USHORT status;
    std::vector<std::string> elements;   // in order
    UCHAR rates;                          // Supported Rates count in the response
};

std::vector<KindCase> Kinds() {
    const Bytes b = {0x02, 0x04, 0x0B, 0x16};
    const Bytes ht = HtCapBody(0x0062);
    // Rows are meant to be read in pairs. Without WMM in the request the response has none, yet
    // keeps HT. Association puts 191 and 192 before the two vendor HT elements, reassociation
    // after them. On channel 14 with CCK only, an HT request gets 4 rates instead of 8 and neither
    // element 50 nor HT. The refused rows, status 18, still carry rates and the peer element.
    return {
        {"11b", {9, 6}, kAssocReq, {b, {}, false, {}, {}}, 0, {"1", "50", "peer"}, 8},
        {"11g+wmm", {9, 6}, kAssocReq, {kRates24, kExt24, true, {}, {}}, 0, {"1", "50", "wmm", "peer"}, 8},
        {"11n", {9, 6}, kAssocReq, {kRates24, kExt24, true, ht, {}}, 0,
         {"1", "50", "wmm", "45", "61", "ht33", "ht34", "peer"}, 8},
        {"11n no wmm", {9, 6}, kAssocReq, {kRates24, kExt24, false, ht, {}}, 0,
         {"1", "50", "45", "61", "ht33", "ht34", "peer"}, 8},
        {"11ac", {11, 36}, kAssocReq, {kRates5, {}, true, ht, kVhtCap}, 0,
         {"1", "wmm", "45", "61", "191", "192", "ht33", "ht34", "peer"}, 8},
        {"11ac reassoc", {11, 36}, kReassocReq, {kRates5, {}, true, ht, kVhtCap}, 0,
         {"1", "wmm", "45", "61", "ht33", "ht34", "191", "192", "peer"}, 8},
        {"11a in an HT mode", {11, 36}, kAssocReq, {kRates5, {}, false, {}, {}}, 0, {"1", "peer"}, 8},
        {"11n on 14, CCK only", {9, 14, true}, kAssocReq, {kRates24, kExt24, true, ht, {}}, 0, {"1", "wmm", "peer"}, 4},
        {"11b in 11g-only mode", {4, 6}, kAssocReq, {b, {}, false, {}, {}}, 18, {"1", "50", "peer"}, 8},
        {"legacy in 11n-only mode", {6, 6}, kAssocReq, {kRates24, kExt24, false, {}, {}}, 18, {"1", "50", "peer"}, 8},
    };
}

// Each kind gets a fresh rig, so no table entry or flag carries over. The driver's answers are
// checked byte by byte first, then all of them go to tshark in one capture.
TEST(ApAssoc, ResponsesMatchTheStationKinds) {
    std::vector<Bytes> responses;
    for (const KindCase& c : Kinds()) {
        SCOPED_TRACE(c.kind);
        ApRig rig;
        Configure(rig, c.ap);
        const Bytes sta = Station(1);
        // Association needs an entry in the MAC table, which open authentication creates. The
        // first station gets WCID 2, hence the 2 given with the request and the 0xC002 expected as
        // association id: 2 with the two top bits set.
        MacTableEntry* e = rig.OpenAuth(sta);
        ASSERT_NE(nullptr, e);
        rig.Give(MACHINE_AP_ASSOC, c.subtype == kAssocReq ? AP_ASSOC_MSG_PEER_ASSOC_REQ : AP_ASSOC_MSG_PEER_REASSOC_REQ,
                 RequestFrame(c.subtype, sta, c.request), 2);
        std::vector<Bytes> frames = rig.Frames();
        ASSERT_EQ(1u, frames.size());
        responses.push_back(frames[0]);
        const Sent s = Parse(frames[0]);
        EXPECT_EQ(c.subtype == kAssocReq ? kAssocResp : kReassocResp, s.Subtype);
        EXPECT_EQ(sta, s.Addr1);
        EXPECT_EQ(kOwn, s.Addr2);
        EXPECT_EQ(kOwn, s.Addr3);
        EXPECT_EQ(c.request.capability, Le16At(s.Body, 0));   // the station's own, echoed
        EXPECT_EQ(c.status, Le16At(s.Body, 2));
        // Admitted: the station's WCID; refused before admission: the initial 1.
        EXPECT_EQ(c.status == 0 ? 0xC002 : 0xC001, Le16At(s.Body, 4));
        // Capability, status and association id take two bytes each, so elements start at 6.
        const Elements elements = ElementsOf(s.Body, 6);
        std::vector<std::string> names;
        for (const auto& el : elements) names.push_back(NameOf(el));
        EXPECT_EQ(c.elements, names);
        // Checks the contents of what is there; a missing element has already failed above. The
        // vendor HT sizes are the standard bodies plus a 4-byte prefix: 26 + 4 = 30 and 22 + 4 =
        // 26.
        for (const auto& el : elements) {
            const std::string name = NameOf(el);
            if (name == "1") EXPECT_EQ(c.rates, el.second.size());
            if (name == "wmm") EXPECT_EQ(kWmmParam, el.second);
            if (name == "45") EXPECT_EQ(HtCapBody(0x00E2), el.second);
            if (name == "61") EXPECT_EQ(22u, el.second.size());
            if (name == "191") EXPECT_EQ(kVhtCap, el.second);
            if (name == "192") EXPECT_EQ((Bytes{1, 42, 0, 0, 0}), el.second);
            if (name == "ht33") EXPECT_EQ(30u, el.second.size());
            if (name == "ht34") EXPECT_EQ(26u, el.second.size());
        }
        // A refusal with status 18 leaves the entry in place and still authenticated, so `e` may
        // be read in both cases.
        EXPECT_EQ(c.status == 0 ? SST_ASSOC : SST_AUTH, e->Sst);
    }

    // Placed after the loop so that the checks above run even where tshark is missing.
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = qx::test::TempCapturePath("ap-assoc-responses");
    qx::test::WriteWlanPcap(path, responses);
    const auto rows = qx::test::TsharkFieldRows(
        path, {"wlan.fc.type_subtype", "wlan.fixed.status_code", "wlan.fixed.aid", "_ws.malformed", "wlan.tag.oui"});
    ASSERT_EQ(responses.size(), rows.size());
    // Builds the same rows in the same order, so index i matches responses[i]. A failed ASSERT in
    // the loop above leaves the test, so no response can be skipped and shift the rest.
    const std::vector<KindCase> kinds = Kinds();
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(kinds[i].kind);
        EXPECT_EQ(kinds[i].subtype == kAssocReq ? 1 : 3, qx::test::TsharkNumber(rows[i].at("wlan.fc.type_subtype")));
        EXPECT_EQ(kinds[i].status, qx::test::TsharkNumber(rows[i].at("wlan.fixed.status_code")));
        EXPECT_TRUE(rows[i].at("_ws.malformed").empty());
        // The field is searched for the OUI in decimal, 154673, as it can hold several. The peer
        // element is last in each row, so finding it shows that tshark walked the response to its
        // end.
        EXPECT_NE(std::string::npos, rows[i].at("wlan.tag.oui").find(std::to_string(0x025C31)));
    }
    std::remove(path.c_str());
}

// Follows a single entry through four requests, so the order of the cases matters: the 20 MHz
// station comes after the 40 MHz one with WMM and must find bandwidth, WMM and the 40 MHz short GI
// flag cleared again.
TEST(ApAssoc, AdmissionSetsTheStationsRatesAndPhy) {
    ApRig rig;
    Configure(rig, {9, 6});
    QXMPAdapter* pAd = rig.Ad();
    struct Case {
        const char* kind;
        Request request;
        UCHAR maxRate;
        ULONG cckHold, mode, mcs, bw, sgi;
        ULONG flags;   // ClientFlags bits of admission
    } cases[] = {
        {"top 11 Mb/s", {{0x02, 0x04, 0x0B, 0x16}}, 1, 1, PHYCFG_MODE_CCK, 1, 0, 0, 0},
        {"top 5.5 Mb/s", {{0x02, 0x04, 0x0B}}, 2, 0, PHYCFG_MODE_CCK, 2, 0, 0, 0},
        {"11n 40 MHz, short GI 40", {kRates24, kExt24, true, HtCapBody(0x0062)}, 11, 0, PHYCFG_MODE_HTMIX, 15, 1, 1,
         CLIENT_FLAG_WMM | CLIENT_FLAG_SGI20 | CLIENT_FLAG_SGI40},
        {"11n 20 MHz only", {kRates24, kExt24, false, HtCapBody(0x0020)}, 11, 0, PHYCFG_MODE_HTMIX, 15, 0, 1,
         CLIENT_FLAG_SGI20},
    };
    const Bytes sta = Station(1);
    MacTableEntry* e = rig.OpenAuth(sta);
    ASSERT_NE(nullptr, e);
    // One station re-associating as each kind in turn: everything is recomputed, flags too.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        rig.Give(MACHINE_AP_ASSOC, AP_ASSOC_MSG_PEER_ASSOC_REQ, RequestFrame(kAssocReq, sta, c.request), 2);
        ASSERT_EQ(0, Le16At(rig.One().Body, 2));
        EXPECT_EQ(c.maxRate, e->MaxSupportedRate);
        EXPECT_EQ(c.cckHold, e->CckRateHold);
        EXPECT_EQ(c.mode, READ_PHY_CFG_MODE(pAd, &e->HTPhyMode));
        EXPECT_EQ(c.mcs, READ_PHY_CFG_MCS(pAd, &e->HTPhyMode));
        EXPECT_EQ(c.bw, READ_PHY_CFG_BW(pAd, &e->HTPhyMode));
        EXPECT_EQ(c.sgi, READ_PHY_CFG_SHORT_GI(pAd, &e->HTPhyMode));
        // Limits the comparison to these bits; others in ClientFlags are not this test's concern.
        // AMSDU, STBC and RDG are in the mask though no case expects them, so setting one by
        // mistake fails.
        const ULONG mask = CLIENT_FLAG_WMM | CLIENT_FLAG_AMSDU | CLIENT_FLAG_SGI20 | CLIENT_FLAG_SGI40 |
                           CLIENT_FLAG_TX_STBC | CLIENT_FLAG_RX_STBC | CLIENT_FLAG_RDG;
        EXPECT_EQ(c.flags, e->ClientFlags.Read() & mask);
        // Both lists are stored together: 8 + 4 = 12 for the 11n kinds, 4 or 3 for the CCK ones.
        EXPECT_EQ(c.request.rates.size() + c.request.ext.size(), e->SupportedRatesLen);
    }
}

TEST(ApAssoc, RequestsThatGetNoAnswer) {
    ApRig rig;
    Configure(rig, {9, 6});
    // Matches the access point in SSID and rates. The variants below each spoil one thing, so the
    // silence can be put down to that.
    const Request good{kRates24, kExt24};
    // Not authenticated: no entry.
    rig.Give(MACHINE_AP_ASSOC, AP_ASSOC_MSG_PEER_ASSOC_REQ, RequestFrame(kAssocReq, Station(2), good), 255);
    EXPECT_TRUE(rig.Frames().empty());
    // From here an entry exists, so the refusals that follow come from the frame and not from a
    // missing station.
    ASSERT_NE(nullptr, rig.OpenAuth(Station(2)));
    // Another SSID, the wildcard SSID, an SSID of 33 bytes, no rates element, a cut frame.
    Request other = good;
    other.ssid = "lab2";
    Request wildcard = good;
    wildcard.ssid = "";
    Request longSsid = good;
    // One byte over the 32 that 802.11 allows.
    longSsid.ssid = std::string(33, 'a');
    Bytes noRates = MgmtHeader(kAssocReq, kOwn, Station(2), kOwn);
    PutLe16(noRates, 0x21);
    PutLe16(noRates, 10);
    Element(noRates, kEidSsid, Bytes{'l', 'a', 'b'});
    // Extended rates are present, but they do not stand in for the missing Supported Rates
    // element.
    Element(noRates, kEidExtRates, kExt24);
    Bytes cut = RequestFrame(kAssocReq, Station(2), good);
    // One byte short of the 28 that header and fixed fields take.
    cut.resize(27);
    for (const Bytes& f : {RequestFrame(kAssocReq, Station(2), other), RequestFrame(kAssocReq, Station(2), wildcard),
                           RequestFrame(kAssocReq, Station(2), longSsid), noRates, cut}) {
        rig.Give(MACHINE_AP_ASSOC, AP_ASSOC_MSG_PEER_ASSOC_REQ, f, 2);
        EXPECT_TRUE(rig.Frames().empty());
    }
    // Had any of the five been admitted, the state would now be SST_ASSOC.
    EXPECT_EQ(SST_AUTH, rig.Entry(Station(2))->Sst);
}

TEST(ApAssoc, ANotYetAuthenticatedStationGets17AndAWpaModeWithoutSecurityElement12) {
    ApRig rig;
    Configure(rig, {9, 6});
    // Shared key makes sequence 1 create an entry that waits for its answer, not authenticated:
    // the state that status 17 needs. Without an entry there would be no response at all.
    rig->Security.Cfg.AuthMode = AUTH_MODE_SHARED;
    rig.PeerAuth(AuthFrame(Station(3), 1, 1));   // challenge sent, not answered
    // Discards the challenge, so that One() finds the association response alone.
    rig.Frames();
    rig.Give(MACHINE_AP_ASSOC, AP_ASSOC_MSG_PEER_ASSOC_REQ, RequestFrame(kAssocReq, Station(3), {kRates24, kExt24}), 2);
    Sent s = rig.One();
    EXPECT_EQ(17, Le16At(s.Body, 2));
    EXPECT_EQ(0xC001, Le16At(s.Body, 4));

    // Open authentication is still accepted in this mode, so the station reaches association. It
    // is the second entry and therefore has WCID 3.
    rig->Security.Cfg.AuthMode = AUTH_MODE_WPA2_PSK;
    ASSERT_NE(nullptr, rig.OpenAuth(Station(4)));
    rig.Give(MACHINE_AP_ASSOC, AP_ASSOC_MSG_PEER_ASSOC_REQ, RequestFrame(kAssocReq, Station(4), {kRates24, kExt24}), 3);
    s = rig.One();
    EXPECT_EQ(12, Le16At(s.Body, 2));
    EXPECT_EQ(SST_AUTH, rig.Entry(Station(4))->Sst);
    // No handshake starts for a refused station.
    rig.Drain();
    EXPECT_TRUE(MlmeQueueEmpty(&rig->Mlme.Queue));
}

TEST(ApAssoc, DisassociationInBothDirections) {
    ApRig rig;
    Configure(rig, {9, 6});
    const Bytes sta = Station(5);
    MacTableEntry* e = rig.OpenAuth(sta);
    ASSERT_NE(nullptr, e);
    // Copied now because `e` must not be used once the station is deleted; later checks look it up
    // by address.
    const UCHAR wcid = UCHAR(e->Aid);
    // Received: refused to a group address or with an unknown WCID; else deleted, nothing sent.
    rig.Give(MACHINE_AP_ASSOC, AP_ASSOC_MSG_PEER_DISASSOC, ReasonFrame(kDisassoc, sta, Bytes(6, 0xFF), 8), wcid);
    rig.Give(MACHINE_AP_ASSOC, AP_ASSOC_MSG_PEER_DISASSOC, ReasonFrame(kDisassoc, sta, kOwn, 8), 40);
    // Shows that both refused frames left the station alone, so the deletion below is due to the
    // third.
    ASSERT_NE(nullptr, rig.Entry(sta));
    rig.Give(MACHINE_AP_ASSOC, AP_ASSOC_MSG_PEER_DISASSOC, ReasonFrame(kDisassoc, sta, kOwn, 8), wcid);
    EXPECT_EQ(nullptr, rig.Entry(sta));
    // Covers all three received frames, as nothing has emptied the capture since they were given.
    EXPECT_TRUE(rig.Frames().empty());

    // Requested, by address whatever the queued WCID: deleted and told; without an entry the
    // frame still goes.
    ASSERT_NE(nullptr, rig.OpenAuth(sta));
    ApStationRequest request;
    std::memcpy(request.Addr, sta.data(), 6);
    request.Reason = 8;
    // The flag sets nothing up, it labels the pass: the first request deletes the entry, so the
    // second runs without one. The deauthentication request of the authentication machine differs
    // here, sending nothing when there is no entry.
    for (bool entry : {true, false}) {
        rig.GiveTo(MACHINE_AP_ASSOC, AP_ASSOC_MSG_MLME_DISASSOC_REQ, &request, sizeof(request), 99);
        const Sent s = rig.One();
        EXPECT_EQ(kDisassoc, s.Subtype);
        EXPECT_EQ(sta, s.Addr1);
        EXPECT_EQ(8, Le16At(s.Body, 0));
        EXPECT_EQ(nullptr, rig.Entry(sta)) << "entry " << entry;
    }
}

}  // namespace
