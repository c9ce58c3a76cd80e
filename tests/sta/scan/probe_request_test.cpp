// The station's probe requests as they reach the management ring: header and elements field
// by field, the connect probe, the join probes, the probe to a silent ad hoc peer, the
// behaviour without MLME buffers, and a dissection by tshark.
#include "driver/sta/scan/probe_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/mlme_pool.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/phy_mode.h"
#include "driver/include/security_ie.h"
#include "driver/sta/scan/scan_state.h"
#include "sim/air/pcap_file.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/mgmt_capture.h"
#include "tests/support/tshark_support.h"

namespace {

using Bytes = std::vector<UCHAR>;

// The first octet 0x02 marks a locally administered unicast address. The four station addresses
// differ in more than one octet, so a frame that carries the wrong one fails its comparison
// plainly.
const Bytes kOwn = {0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
const Bytes kAp = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x01};
const Bytes kNeighbor = {0x02, 0xBB, 0x00, 0x00, 0x00, 0x02};
const Bytes kPeer = {0x02, 0xCC, 0x00, 0x00, 0x00, 0x03};
// The parentheses matter: they make six bytes of 0xFF, while braces would make the two bytes 6 and
// 0xFF.
const Bytes kBroadcast(6, 0xFF);
// 802.11a rates: 6, 9, 12, 18, 24, 36, 48, 54 Mb/s with 6, 12 and 24 basic.
const Bytes kOfdmRates = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};
// The configured sets of the tests: 802.11b/g.
const Bytes kSupRates = {0x82, 0x84, 0x8B, 0x96, 0x12, 0x24, 0x48, 0x6C};
// Rates count in units of 500 kb/s, and bit 7 marks a basic rate. These are 6, 12, 24 and 48 Mb/s
// (0x0C is 12 units), which the supported set above leaves out.
const Bytes kExtRates = {0x0C, 0x18, 0x30, 0x60};
// Differs from kSupRates from the fifth rate on and has six entries instead of eight, so a probe
// built from the wrong set is noticed.
const Bytes kLinkRates = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12};

constexpr ULONG POOL_BUFFERS = 8;

// Takes the characters without a terminating zero, as an SSID element carries its length
// separately.
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// One element as parsed: the body excludes the id and length bytes.
struct Element {
    UCHAR id;
    Bytes body;
};

// The header fields and the elements of a probe request; `wellFormed` when the elements end
// exactly at the end of the frame.
struct Probe {
    Bytes fc, addr1, addr2, addr3;
    // Kept in frame order, repeated ids included.
    std::vector<Element> elements;
    bool wellFormed = true;

    // Comparing this list with the expected one checks the order, the presence and the absence of
    // elements in a single step.
    std::vector<UCHAR> Ids() const {
        std::vector<UCHAR> ids;
        for (const Element& e : elements) ids.push_back(e.id);
        return ids;
    }
    // Returns the first match. An absent element and one with an empty body both give an empty
    // vector, so a wildcard SSID is proved only together with Ids().
    Bytes Body(UCHAR id) const {
        for (const Element& e : elements)
            if (e.id == id) return e.body;
        return {};
    }
};

// Splits a frame after the 24-byte management header. Example: the bytes 00 03 6C 61 62 at offset
// 24 become element 0 with the body "lab" and move the index to 29; if the frame ends there, it is
// well formed.
Probe Parse(const Bytes& f) {
    Probe p;
    // Without this return the iterators below would run past the end of a short frame.
    if (f.size() < 24) {
        p.wellFormed = false;
        return p;
    }
    // Bytes 2 and 3 (duration) and 22 and 23 (sequence control) are passed over; no test here
    // checks them.
    p.fc.assign(f.begin(), f.begin() + 2);
    p.addr1.assign(f.begin() + 4, f.begin() + 10);
    p.addr2.assign(f.begin() + 10, f.begin() + 16);
    p.addr3.assign(f.begin() + 16, f.begin() + 22);
    size_t i = 24;
    // The first condition must come first, since it makes the read of the length byte valid. The
    // second stops at an element whose body would run past the end.
    while (i + 2 <= f.size() && i + 2 + f[i + 1] <= f.size()) {
        p.elements.push_back({f[i], Bytes(f.begin() + i + 2, f.begin() + i + 2 + f[i + 1])});
        i += 2 + f[i + 1];
    }
    // Left-over bytes, whether a lone id or a cut-off body, keep the index short of the size and
    // so mark the frame as malformed.
    p.wellFormed = i == f.size();
    return p;
}

// Copies the bytes of an object as they lie in memory; n must not exceed the object's size.
Bytes Raw(const void* p, size_t n) {
    const auto* b = static_cast<const UCHAR*>(p);
    return Bytes(b, b + n);
}

// An adapter prepared for probe building, with a message queue, a small buffer pool and a capture
// of what is sent. Tests create a new one for each case, so settings and captured frames do not
// carry over.
class ProbeRig {
public:
    ProbeRig() : rig_("E1F6", adapter_rig::Stage::RESOURCES_CREATED) {
        QXMPAdapter* ad = pAd();
        MlmeQueueInit(&ad->Mlme.Queue);
        // An EXPECT is used because the fatal ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_EQ(NDIS_STATUS_SUCCESS, MlmeInitMemoryPool(ad, POOL_BUFFERS, MLME_BUFFER_SIZE));
        capture_ = std::make_unique<mgmt_capture::MgmtCapture>(ad);
        std::copy(kOwn.begin(), kOwn.end(), ad->Chip.Cfg.CurrentAddress);
        StaSettings& cfg = ad->Sta.Cfg;
        std::copy(kSupRates.begin(), kSupRates.end(), cfg.SupRate);
        cfg.SupRateLen = static_cast<UCHAR>(kSupRates.size());
        std::copy(kExtRates.begin(), kExtRates.end(), cfg.ExtRate);
        cfg.ExtRateLen = static_cast<UCHAR>(kExtRates.size());
        // The defaults describe an infrastructure station on 2.4 GHz, channel 6. Tests overwrite
        // what their case needs before they send.
        cfg.PhyMode = PHYMODE_B_G_N;
        cfg.InfrastructureMode = BSS_TYPE_INFRA;
        cfg.Channel.Write(6);
        // Recognisable own elements.
        auto* ht = reinterpret_cast<UCHAR*>(&ad->Mlme.Cfg.OwnHtCapability);
        // The three elements get separate byte ranges: over the lengths the tests compare, HT runs
        // from 0x40 to 0x59, the extended capabilities from 0x70 to 0x77 and VHT from 0x90 to
        // 0x9B. A body copied from the wrong source or offset therefore cannot match.
        for (ULONG i = 0; i < sizeof(HtCapabilityIe); ++i) ht[i] = static_cast<UCHAR>(0x40 + i);
        for (ULONG i = 0; i < EXT_CAPABILITY_LEN; ++i) ad->Mlme.Cfg.OwnExtCapability[i] = static_cast<UCHAR>(0x70 + i);
        auto* vht = reinterpret_cast<UCHAR*>(&ad->Mlme.Cfg.OwnVhtCapability);
        for (ULONG i = 0; i < sizeof(VhtCapabilityIe); ++i) vht[i] = static_cast<UCHAR>(0x90 + i);
        // No connect pending: the placeholder SSID that is never probed.
        ScanState& scan = ad->Sta.Scan;
        // The bytes run from 1 to 31 and then start over: index 30 gives 31 and index 31 gives 1.
        // While this SSID stands, a scan is expected to send one frame instead of two.
        for (ULONG i = 0; i < MAX_SSID_LEN; ++i) scan.ConnectProbeSsid[i] = static_cast<UCHAR>(1 + i % 31);
        scan.ConnectProbeSsidLen = MAX_SSID_LEN;
    }
    ~ProbeRig() {
        // Members are destroyed only after this body, so without the explicit reset the pool would
        // be freed while the capture still exists.
        capture_.reset();
        MlmeFreeMemoryPool(pAd());
    }
    QXMPAdapter* pAd() { return rig_.Ad(); }
    std::vector<Bytes> Frames() { return capture_->Take(); }
    // Tests read this after Frames(), when the captured frames have been taken, and expect zero.
    ULONG BuffersInUse() { return pAd()->Mlme.Core.Pool.InUseCount; }
    // Writes neither a terminator nor a bounds check, so the string must fit the SSID array. Only
    // the length tells where the SSID ends.
    void SetAuxSsid(const std::string& s) {
        std::copy(s.begin(), s.end(), pAd()->Sta.MlmeAux.Ssid);
        pAd()->Sta.MlmeAux.SsidLen = static_cast<UCHAR>(s.size());
    }
    // A shorter SSID leaves the tail of the placeholder in the array: after "home" four bytes are
    // new and the length of 4 hides the rest.
    void SetConnectSsid(const std::string& s) {
        std::copy(s.begin(), s.end(), pAd()->Sta.Scan.ConnectProbeSsid);
        pAd()->Sta.Scan.ConnectProbeSsidLen = static_cast<UCHAR>(s.size());
    }

private:
    // Declared before the capture so that it is destroyed after it; the capture was created on
    // this rig's adapter.
    adapter_rig::AdapterRig rig_;
    std::unique_ptr<mgmt_capture::MgmtCapture> capture_;
};

// The expected lengths 26, 8 and 12 are written out instead of taken from sizeof, so an element
// sent with another length fails the comparison.
Bytes OwnHt(QXMPAdapter* pAd) { return Raw(&pAd->Mlme.Cfg.OwnHtCapability, 26); }
Bytes OwnExtCap(QXMPAdapter* pAd) { return Raw(pAd->Mlme.Cfg.OwnExtCapability, 8); }
Bytes OwnVht(QXMPAdapter* pAd) { return Raw(&pAd->Mlme.Cfg.OwnVhtCapability, 12); }

// For probes whose receiver and BSSID are the same address, either broadcast or one station. The
// first frame control byte holds the subtype in its upper four bits, so subtype 4 with type 0
// gives 0x40.
void ExpectHeader(const Probe& p, const Bytes& destination, const char* name) {
    EXPECT_EQ((Bytes{0x40, 0x00}), p.fc) << name;   // management, probe request, no flags
    EXPECT_EQ(destination, p.addr1) << name;
    EXPECT_EQ(kOwn, p.addr2) << name;
    EXPECT_EQ(destination, p.addr3) << name;
    EXPECT_TRUE(p.wellFormed) << name;
}

TEST(ProbeRequest, ScanProbeVariants) {
    enum : UCHAR { SSID = 0, RATES = 1, HT = 45, EXT_RATES = 50, EXT_CAP = 127, VHT = 191, VENDOR = 221 };
    struct Case {
        const char* name;
        UCHAR mode;
        UCHAR infra;
        UCHAR adhocN;
        UCHAR ch14Only;
        UCHAR vhtEnabled;
        bool coexist;
        bool ccxCapability;
        UCHAR scanType;
        UCHAR channel;
        Bytes destination;
        Bytes ssid;
        Bytes rates;
        std::vector<UCHAR> ids;
        // Rows that omit this run with "lab" stored. The neighbour row still expects an empty SSID
        // and the Wi-Fi Direct row "DIRECT-", which shows that those scan types do not take the
        // stored name.
        std::string auxSsid = "lab";   // MlmeAux.Ssid
    };
    // Several rows switch on a feature that must still stay out of the frame. The channel 36
    // wildcard row has coexistence set but expects no element 127, and the legacy row has VHT and
    // coexistence set but expects neither of them nor HT.
    const Case cases[] = {
        // A wildcard scan on 5 GHz offers the eight OFDM rates and no extended rates.
        {"wildcard_ch36", PHYMODE_A_B_G_N_AC, 1, 0, 0, 1, true, false, SCAN_ACTIVE, 36, kBroadcast, {}, kOfdmRates,
         {SSID, RATES, HT, VHT}, ""},
        {"connect_scan_ch6", PHYMODE_B_G_N, 1, 0, 0, 0, true, false, SCAN_CONNECT, 6, kBroadcast, Str("lab"),
         kSupRates, {SSID, RATES, EXT_RATES, HT, EXT_CAP}},
        // Wi-Fi Direct on 2.4 GHz still offers only the OFDM rates.
        {"p2p_ch6", PHYMODE_B_G_N, 1, 0, 0, 0, false, false, SCAN_P2P, 6, kBroadcast, Str("DIRECT-"), kOfdmRates,
         {SSID, RATES, HT}},
        // Channel 14, CCK only: four rates and no HT.
        {"ch14_cck_only", PHYMODE_B_G_N, 1, 0, 1, 0, true, false, SCAN_ACTIVE, 14, kBroadcast, Str("lab"),
         Bytes(kSupRates.begin(), kSupRates.begin() + 4), {SSID, RATES}},
        {"ch14_not_cck_only", PHYMODE_B_G_N, 1, 0, 0, 0, true, false, SCAN_ACTIVE, 14, kBroadcast, Str("lab"),
         kSupRates, {SSID, RATES, EXT_RATES, HT, EXT_CAP}},
        // The neighbour probe goes to the neighbour and carries no HT.
        {"neighbor", PHYMODE_B_G_N, 1, 0, 0, 0, true, false, SCAN_CCX_NEIGHBOR, 6, kNeighbor, {}, kSupRates,
         {SSID, RATES, EXT_RATES}},
        {"adhoc_without_ht_adhoc", PHYMODE_B_G_N, 0, 0, 0, 0, true, false, SCAN_CCX_BEACON_ACTIVE, 6, kBroadcast, {},
         kSupRates, {SSID, RATES, EXT_RATES, EXT_CAP}},
        {"adhoc_with_ht_adhoc", PHYMODE_B_G_N, 0, 1, 0, 0, false, false, SCAN_CCX_BEACON_ACTIVE, 6, kBroadcast, {},
         kSupRates, {SSID, RATES, EXT_RATES, HT}},
        {"legacy_mode", PHYMODE_B_G, 1, 0, 0, 1, true, false, SCAN_ACTIVE_2G_ONLY, 1, kBroadcast, {}, kSupRates,
         {SSID, RATES, EXT_RATES}},
        {"vht_not_configured", PHYMODE_A_B_G_N_AC, 1, 0, 0, 0, false, false, SCAN_ACTIVE_VARIANT, 149, kBroadcast,
         Str("lab"), kOfdmRates, {SSID, RATES, HT}},
        {"client_extension_capability", PHYMODE_B_G, 1, 0, 0, 0, false, true, SCAN_CCX_BEACON_ACTIVE, 11, kBroadcast,
         {}, kSupRates, {SSID, RATES, EXT_RATES, VENDOR}},
    };
    for (const Case& c : cases) {
        ProbeRig r;
        QXMPAdapter* pAd = r.pAd();
        pAd->Sta.Cfg.PhyMode = c.mode;
        pAd->Sta.Cfg.InfrastructureMode = c.infra;
        pAd->Sta.Cfg.AdhocNMode = c.adhocN;
        pAd->Sta.Cfg.Ch14BOnly = c.ch14Only;
        pAd->Mlme.Cfg.VhtEnabled = c.vhtEnabled;
        pAd->Mlme.Cfg.HtBaConfig = c.coexist ? BA_CAP_COEXIST_2040 : 0;
        pAd->Ext.Cfg.CcxControlWord.Write(c.ccxCapability ? CCX_CONTROL_RADIO_MEASUREMENT : 0);
        // Filled in for every case, not just the neighbour row, so the other scan types also prove
        // that they ignore the list and go to broadcast.
        pAd->Ext.CcxNeighborList.Count = 2;
        std::copy(kNeighbor.begin(), kNeighbor.end(), pAd->Ext.CcxNeighborList.Row[1].Bssid);
        pAd->Sta.Scan.NeighborScanIndex = 1;
        r.SetAuxSsid(c.auxSsid);

        EXPECT_TRUE(ScanSendProbeRequests(pAd, c.scanType, c.channel)) << c.name;
        const std::vector<Bytes> frames = r.Frames();
        // One frame is expected because the rig's placeholder SSID holds back the connect probe.
        // The ASSERT also guards the index below.
        ASSERT_EQ(1u, frames.size()) << c.name;
        const Probe p = Parse(frames[0]);
        ExpectHeader(p, c.destination, c.name);
        EXPECT_EQ(c.ids, p.Ids()) << c.name;
        EXPECT_EQ(c.ssid, p.Body(SSID)) << c.name;
        EXPECT_EQ(c.rates, p.Body(RATES)) << c.name;
        // Bodies are compared only where the case expects the element; its absence elsewhere is
        // already covered by the id list.
        if (std::count(c.ids.begin(), c.ids.end(), EXT_RATES)) EXPECT_EQ(kExtRates, p.Body(EXT_RATES)) << c.name;
        if (std::count(c.ids.begin(), c.ids.end(), HT)) EXPECT_EQ(OwnHt(pAd), p.Body(HT)) << c.name;
        if (std::count(c.ids.begin(), c.ids.end(), EXT_CAP)) EXPECT_EQ(OwnExtCap(pAd), p.Body(EXT_CAP)) << c.name;
        if (std::count(c.ids.begin(), c.ids.end(), VHT)) EXPECT_EQ(OwnVht(pAd), p.Body(VHT)) << c.name;
        if (std::count(c.ids.begin(), c.ids.end(), VENDOR))
            EXPECT_EQ((Bytes{CCX_OUI[0], CCX_OUI[1], CCX_OUI[2], 0x01, 0x01, 0x00}), p.Body(VENDOR)) << c.name;
        EXPECT_EQ(0u, r.BuffersInUse()) << c.name;
    }
}

// A neighbour index past the list's rows probes by broadcast.
TEST(ProbeRequest, NeighborIndexPastTheList) {
    // With a count of 2, index 1 is the last valid row, 2 the first one past it and 200 far
    // beyond. Row 2 holds a plausible address, so reading it by mistake would show as kAp instead
    // of broadcast.
    for (UCHAR index : {UCHAR(1), UCHAR(2), UCHAR(200)}) {
        ProbeRig r;
        QXMPAdapter* pAd = r.pAd();
        pAd->Ext.CcxNeighborList.Count = 2;
        std::copy(kNeighbor.begin(), kNeighbor.end(), pAd->Ext.CcxNeighborList.Row[1].Bssid);
        std::copy(kAp.begin(), kAp.end(), pAd->Ext.CcxNeighborList.Row[2].Bssid);   // stale row
        pAd->Sta.Scan.NeighborScanIndex = index;
        EXPECT_TRUE(ScanSendProbeRequests(pAd, SCAN_CCX_NEIGHBOR, 6));
        const std::vector<Bytes> frames = r.Frames();
        ASSERT_EQ(1u, frames.size());
        ExpectHeader(Parse(frames[0]), index == 1 ? kNeighbor : kBroadcast, "neighbor");
    }
}

// A scan for a connect request probes the requested SSID a second time, by name, with the
// configured rates whatever the band and without VHT; only for the SSID scan types and only
// for a genuine SSID.
TEST(ProbeRequest, ConnectProbe) {
    struct Case {
        const char* name;
        UCHAR scanType;
        std::string connectSsid;   // "" keeps the rig's placeholder SSID
        size_t frames;
    };
    const Case cases[] = {
        {"active", SCAN_ACTIVE, "home", 2},
        {"connect", SCAN_CONNECT, "home", 2},
        {"variant", SCAN_ACTIVE_VARIANT, "home", 2},
        {"placeholder_ssid", SCAN_CONNECT, "", 1},
        {"beacon_measurement", SCAN_CCX_BEACON_ACTIVE, "home", 1},
        {"p2p", SCAN_P2P, "home", 1},
        {"two_four_only", SCAN_ACTIVE_2G_ONLY, "home", 1},
    };
    for (const Case& c : cases) {
        ProbeRig r;
        QXMPAdapter* pAd = r.pAd();
        // Channel 36 with VHT enabled is chosen because the first probe there follows the band. A
        // connect probe that copied it would show OFDM rates and element 191.
        pAd->Sta.Cfg.PhyMode = PHYMODE_A_B_G_N_AC;
        pAd->Mlme.Cfg.VhtEnabled = 1;
        pAd->Mlme.Cfg.HtBaConfig = BA_CAP_COEXIST_2040;
        r.SetAuxSsid("lab");
        if (!c.connectSsid.empty()) r.SetConnectSsid(c.connectSsid);
        EXPECT_TRUE(ScanSendProbeRequests(pAd, c.scanType, 36)) << c.name;
        const std::vector<Bytes> frames = r.Frames();
        ASSERT_EQ(c.frames, frames.size()) << c.name;
        // Rows that expect a single frame are done once the count is right; there is no second
        // frame to parse.
        if (c.frames < 2) continue;
        const Probe p = Parse(frames[1]);
        ExpectHeader(p, kBroadcast, c.name);
        // Element 127 is missing although coexistence is set, because the channel is 36. The block
        // after the loop shows it present on channel 6.
        EXPECT_EQ((std::vector<UCHAR>{0, 1, 50, 45}), p.Ids()) << c.name;
        EXPECT_EQ(Str("home"), p.Body(0)) << c.name;
        EXPECT_EQ(kSupRates, p.Body(1)) << c.name;
        EXPECT_EQ(kExtRates, p.Body(50)) << c.name;
        EXPECT_EQ(OwnHt(pAd), p.Body(45)) << c.name;
    }
    {   // On 2.4 GHz the connect probe carries the Extended Capabilities as the first probe does.
        ProbeRig r;
        r.pAd()->Mlme.Cfg.HtBaConfig = BA_CAP_COEXIST_2040;
        r.SetConnectSsid("home");
        EXPECT_TRUE(ScanSendProbeRequests(r.pAd(), SCAN_CONNECT, 6));
        const std::vector<Bytes> frames = r.Frames();
        ASSERT_EQ(2u, frames.size());
        EXPECT_EQ((std::vector<UCHAR>{0, 1, 50, 45, 127}), Parse(frames[1]).Ids());
    }
}

// Without a free MLME buffer nothing is sent, the caller learns it and no buffer is lost.
TEST(ProbeRequest, NoBufferSendsNothing) {
    ProbeRig r;
    QXMPAdapter* pAd = r.pAd();
    // With a genuine SSID set, both the scan probe and the connect probe would be due, so the
    // failure covers the whole request.
    r.SetConnectSsid("home");
    std::vector<PUCHAR> taken;
    // Drains the pool: each successful call stores its buffer, and the first failure ends the
    // loop.
    for (PUCHAR b = nullptr; MlmeAllocateMemory(pAd, &b) == NDIS_STATUS_SUCCESS;) taken.push_back(b);
    // Getting all eight shows that the rig itself held none, so the pool is now really empty.
    ASSERT_EQ(POOL_BUFFERS, taken.size());
    EXPECT_FALSE(ScanSendProbeRequests(pAd, SCAN_CONNECT, 6));
    EXPECT_FALSE(SendJoinProbeRequest(pAd));
    MlmeSendProbeRequest(pAd, kPeer.data());
    EXPECT_TRUE(r.Frames().empty());
    for (PUCHAR b : taken) MlmeFreeMemory(pAd, b);
    // The count returns to zero only if the refused sends took nothing and left nothing marked as
    // used.
    EXPECT_EQ(0u, r.BuffersInUse());
}

TEST(ProbeRequest, JoinProbes) {
    struct Case {
        const char* name;
        UCHAR bssType;
        UCHAR joinChannel;
        UCHAR currentChannel;
        // Also selects the path: TRUE calls the builder with a buffer owned by the test, FALSE
        // sends through SendJoinProbeRequest.
        BOOLEAN withHtVht;
        Bytes destination;
        Bytes rates;
        std::vector<UCHAR> ids;
    };
    const Case cases[] = {
        // The restarted join: SSID, rates of the join channel, WSC; nothing else.
        {"restart_infra_ch6", BSS_TYPE_INFRA, 6, 6, FALSE, kAp, kSupRates, {0, 1, 50}},
        {"restart_adhoc_ch36", BSS_TYPE_ADHOC, 36, 6, FALSE, kBroadcast, kOfdmRates, {0, 1}},
        // The sync machine's join adds HT, Extended Capabilities on 2.4 GHz, and VHT when the
        // current channel (not the join channel) is above 14.
        {"sync_join_ch6_current_36", BSS_TYPE_INFRA, 6, 36, TRUE, kAp, kSupRates, {0, 1, 50, 45, 127, 191}},
        {"sync_join_ch36_current_6", BSS_TYPE_INFRA, 36, 6, TRUE, kAp, kOfdmRates, {0, 1, 45}},
    };
    for (const Case& c : cases) {
        ProbeRig r;
        QXMPAdapter* pAd = r.pAd();
        pAd->Sta.Cfg.PhyMode = PHYMODE_A_B_G_N_AC;
        // Set apart from the join channel so that the rows show which of the two decides: rates
        // and element 127 follow the join channel, VHT the current one.
        pAd->Sta.Cfg.Channel.Write(c.currentChannel);
        // VHT and coexistence are on for all rows, so their absence from the restarted join comes
        // from that path and not from the settings.
        pAd->Mlme.Cfg.VhtEnabled = 1;
        pAd->Mlme.Cfg.HtBaConfig = BA_CAP_COEXIST_2040;
        MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
        aux.BssType = c.bssType;
        aux.Channel.Write(c.joinChannel);
        // The ad hoc row has this BSSID stored as well but expects broadcast, so the BSS type
        // decides the destination.
        std::copy(kAp.begin(), kAp.end(), aux.Bssid);
        r.SetAuxSsid("lab");
        Bytes frame;
        if (c.withHtVht) {
            PUCHAR buffer = nullptr;
            ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeAllocateMemory(pAd, &buffer));
            const ULONG length = MakeJoinProbeRequest(pAd, buffer, TRUE);
            // The frame is copied out before the buffer goes back to the pool, as the buffer must
            // not be read afterwards.
            frame.assign(buffer, buffer + length);
            MlmeFreeMemory(pAd, buffer);
            EXPECT_TRUE(r.Frames().empty()) << c.name;   // built, not sent
        } else {
            EXPECT_TRUE(SendJoinProbeRequest(pAd)) << c.name;
            const std::vector<Bytes> frames = r.Frames();
            ASSERT_EQ(1u, frames.size()) << c.name;
            frame = frames[0];
        }
        const Probe p = Parse(frame);
        ExpectHeader(p, c.destination, c.name);
        EXPECT_EQ(c.ids, p.Ids()) << c.name;
        EXPECT_EQ(Str("lab"), p.Body(0)) << c.name;
        EXPECT_EQ(c.rates, p.Body(1)) << c.name;
        EXPECT_EQ(0u, r.BuffersInUse()) << c.name;
    }
}

TEST(ProbeRequest, SilentAdhocPeer) {
    struct Case {
        const char* name;
        UCHAR channel;
        UCHAR ch14Only;
        UCHAR vhtEnabled;
        Bytes rates;
        std::vector<UCHAR> ids;
    };
    // On channel 36 the rates remain those of the link, unlike the scan probe, which changes to
    // the OFDM set. The channel 6 row has VHT enabled but expects no element 191. Channel 14 keeps
    // the first four of the six rates.
    const Case cases[] = {
        {"ch6", 6, 0, 1, kLinkRates, {0, 1}},
        {"ch14_cck_only", 14, 1, 0, Bytes(kLinkRates.begin(), kLinkRates.begin() + 4), {0, 1}},
        {"ch36_vht", 36, 0, 1, kLinkRates, {0, 1, 191}},
    };
    for (const Case& c : cases) {
        ProbeRig r;
        QXMPAdapter* pAd = r.pAd();
        pAd->Sta.Cfg.PhyMode = PHYMODE_A_B_G_N_AC;
        pAd->Sta.Cfg.Channel.Write(c.channel);
        pAd->Sta.Cfg.Ch14BOnly = c.ch14Only;
        pAd->Mlme.Cfg.VhtEnabled = c.vhtEnabled;
        const std::string ssid = "adhoc-net";
        std::copy(ssid.begin(), ssid.end(), pAd->Sta.Cfg.Ssid);
        pAd->Sta.Cfg.SsidLen = static_cast<UCHAR>(ssid.size());
        // The BSSID differs from the peer's address, so a mix-up of the first and third address
        // fields is visible.
        pAd->Sta.Bssid.CopyFrom(kAp.data());
        LinkParams& link = pAd->Sta.CurrentLinkParams;
        // The rig has already put kSupRates into the configured set; this different set shows that
        // the probe takes its rates from the link.
        std::copy(kLinkRates.begin(), kLinkRates.end(), link.SupRate);
        link.SupRateLen = static_cast<UCHAR>(kLinkRates.size());
        MlmeSendProbeRequest(pAd, kPeer.data());
        const std::vector<Bytes> frames = r.Frames();
        ASSERT_EQ(1u, frames.size()) << c.name;
        const Probe p = Parse(frames[0]);
        // The addresses are checked here one by one because ExpectHeader wants the same address as
        // receiver and BSSID, while this probe goes to the peer within another BSSID.
        EXPECT_EQ(kPeer, p.addr1) << c.name;
        EXPECT_EQ(kOwn, p.addr2) << c.name;
        EXPECT_EQ(kAp, p.addr3) << c.name;
        EXPECT_TRUE(p.wellFormed) << c.name;
        EXPECT_EQ(c.ids, p.Ids()) << c.name;
        EXPECT_EQ(Str(ssid), p.Body(0)) << c.name;
        EXPECT_EQ(c.rates, p.Body(1)) << c.name;
    }
}

// tshark reads the probes as sent: a well-formed probe request with the SSID, rates and HT
// and VHT capabilities where they were put, and no malformed element.
TEST(ProbeRequest, TsharkReadsProbes) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark missing";
    ProbeRig r;
    QXMPAdapter* pAd = r.pAd();
    pAd->Sta.Cfg.PhyMode = PHYMODE_A_B_G_N_AC;
    pAd->Mlme.Cfg.VhtEnabled = 1;
    pAd->Mlme.Cfg.HtBaConfig = BA_CAP_COEXIST_2040;
    // Sensible own elements: HT with MCS 0-15, VHT with MCS 0-9 on two streams.
    HtCapabilityIe& ht = pAd->Mlme.Cfg.OwnHtCapability;
    // Replaces the rig's counting bytes, which are fine for comparison but make no sense as
    // capabilities to a dissector.
    ht = HtCapabilityIe{};
    ht.HtCapInfo = HT_CAP_CHANNEL_WIDTH_40 | HT_CAP_SGI_20 | HT_CAP_SGI_40;
    // Each bit stands for one MCS, so two full bytes give MCS 0 to 15.
    ht.McsSet[0] = 0xFF;
    ht.McsSet[1] = 0xFF;
    VhtCapabilityIe& vht = pAd->Mlme.Cfg.OwnVhtCapability;
    vht = VhtCapabilityIe{};
    // Two bits per stream, lowest first: 0xA is binary 10 10, MCS 0-9 for streams one and two, and
    // the remaining pairs of 11 mean that the stream is not supported.
    vht.RxMcsMap = 0xFFFA;
    vht.TxMcsMap = 0xFFFA;
    NdisZeroMemory(pAd->Mlme.Cfg.OwnExtCapability, EXT_CAPABILITY_LEN);
    pAd->Mlme.Cfg.OwnExtCapability[0] = 0x01;   // 20/40 BSS coexistence management
    r.SetAuxSsid("lab");
    ASSERT_TRUE(ScanSendProbeRequests(pAd, SCAN_ACTIVE, 36));
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    aux.BssType = BSS_TYPE_INFRA;
    aux.Channel.Write(6);
    std::copy(kAp.begin(), kAp.end(), aux.Bssid);
    // Sent after the scan probe, so it is the second frame and becomes row 1 of the tshark output.
    ASSERT_TRUE(SendJoinProbeRequest(pAd));
    const std::vector<Bytes> frames = r.Frames();
    ASSERT_EQ(2u, frames.size());

    const std::string path = qx::test::TempCapturePath("probe-request");
    {
        // The link type says that each packet starts directly with the 802.11 header. The
        // enclosing block ends the writer's life before tshark opens the file.
        auto writer = qx::sim::PcapFileWriter::Create(path, qx::sim::LINKTYPE_IEEE802_11);
        ASSERT_TRUE(writer);
        uint64_t t = 0;
        // Gives the frames rising timestamps, 1000 and 2000.
        for (const Bytes& f : frames) writer->Write(t += 1000, std::vector<uint8_t>(f.begin(), f.end()));
    }
    const auto rows = qx::test::TsharkFieldRows(
        path, {"wlan.fc.type_subtype", "wlan.da", "wlan.sa", "wlan.bssid", "wlan.ssid", "wlan.supported_rates",
               "wlan.extended_supported_rates", "wlan.ht.capabilities", "wlan.vht.capabilities", "_ws.malformed"},
        "-E occurrence=a -E aggregator=,");
    // Removed before the assertions, so a failing check does not leave the capture behind.
    std::remove(path.c_str());
    ASSERT_EQ(2u, rows.size());
    for (const auto& row : rows) {
        // tshark joins type and subtype into one number; type 0 with subtype 4 gives 4.
        EXPECT_EQ(4, qx::test::TsharkNumber(row.at("wlan.fc.type_subtype")));
        EXPECT_EQ(qx::test::TsharkMac(kOwn), row.at("wlan.sa"));
        EXPECT_EQ("", row.at("_ws.malformed"));
        EXPECT_EQ("6c6162", row.at("wlan.ssid"));   // "lab", as tshark prints the SSID bytes
    }
    // The scan probe on channel 36: broadcast, the eight OFDM rates, HT and VHT.
    EXPECT_EQ("ff:ff:ff:ff:ff:ff", rows[0].at("wlan.da"));
    EXPECT_EQ("ff:ff:ff:ff:ff:ff", rows[0].at("wlan.bssid"));
    EXPECT_EQ("0x8c,0x12,0x98,0x24,0xb0,0x48,0x60,0x6c", rows[0].at("wlan.supported_rates"));
    // An empty string means that tshark found no such field in the frame.
    EXPECT_EQ("", rows[0].at("wlan.extended_supported_rates"));
    // Only presence is checked here; ScanProbeVariants compares the bodies byte by byte.
    EXPECT_NE("", rows[0].at("wlan.ht.capabilities"));
    EXPECT_NE("", rows[0].at("wlan.vht.capabilities"));
    // The join probe on channel 6: to the access point, configured rates, no HT or VHT.
    EXPECT_EQ(qx::test::TsharkMac(kAp), rows[1].at("wlan.da"));
    EXPECT_EQ(qx::test::TsharkMac(kAp), rows[1].at("wlan.bssid"));
    EXPECT_EQ("0x82,0x84,0x8b,0x96,0x12,0x24,0x48,0x6c", rows[1].at("wlan.supported_rates"));
    EXPECT_EQ("0x0c,0x18,0x30,0x60", rows[1].at("wlan.extended_supported_rates"));
    // HT and VHT are missing although the mode and the own elements would allow them, as the
    // restarted join leaves them out.
    EXPECT_EQ("", rows[1].at("wlan.ht.capabilities"));
    EXPECT_EQ("", rows[1].at("wlan.vht.capabilities"));
}

}  // namespace
