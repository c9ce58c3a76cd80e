// The soft access point's beacon as the chip would send it: built by APMakeBssBeacon and
// APUpdateBeaconFrame, read back from the simulated device's beacon memory (slot 0, which points
// at slot 3 on D4B8, D4BC and C8F1) and dissected by tshark. Expected elements, their order and
// values are worked from the design: fixed part (SSID, rates, DS, extended rates, security,
// WMM parameters), then the TIM and the dynamic elements (ERP on 2.4 GHz, the peer-capability
// element, HT, VHT above channel 14, the two pre-standard HT elements). Every DTIM count is 0 and
// every period 1. The TIM patch rewrites the TIM in place when its length stays and the whole
// template when it changes; beacon generation is held off while the chip's template is written
// and left as it was. Without tshark the dissecting tests are skipped.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/ap/ap_beacon.h"
#include "driver/ap/ap_periodic.h"
#include "driver/chip/asic_init.h"
#include "driver/include/phy_mode.h"
#include "driver/include/vht_elements.h"
#include "driver/peer/mac_table.h"
#include "driver/security/security_settings.h"
#include "sim/air/device_air_link.h"
#include "sim/device/beacon_memory.h"
#include "sim/device/bulk_out_records.h"
#include "tests/support/chip_asic_support.h"
#include "tests/support/tshark_support.h"

namespace {

using asic_test::AsicRig;
using asic_test::Kind;
using Bytes = std::vector<uint8_t>;
using Fields = std::map<std::string, std::string>;

const Bytes kOwn = {0x02, 0x5C, 0x31, 0xA0, 0x00, 0x01};
const Bytes kSsid = {'l', 'a', 'b'};
const Bytes kCck = {0x82, 0x84, 0x8B, 0x96};
const Bytes kOfdm = {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
constexpr ULONG SYNC_ON = 0x001F0640;   // access point sync with beacon generation (bit 20)

// A 90-byte RSN body: version, group CCMP, 9 pairwise suites, 9 AKM suites, capabilities,
// no PMKID, group management cipher (2 + 4 + 2 + 36 + 2 + 36 + 2 + 2 + 4).
Bytes RsnBody90() {
    Bytes b = {0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x09, 0x00};
    for (int i = 0; i < 9; ++i) b.insert(b.end(), {0x00, 0x0F, 0xAC, 0x04});
    b.insert(b.end(), {0x09, 0x00});
    for (int i = 0; i < 9; ++i) b.insert(b.end(), {0x00, 0x0F, 0xAC, 0x02});
    b.insert(b.end(), {0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0xAC, 0x06});
    return b;
}

// A 90-byte WPA body: OUI and type, version, group TKIP, 10 pairwise suites, 9 AKM suites
// (4 + 2 + 4 + 2 + 40 + 2 + 36).
Bytes WpaBody90() {
    Bytes b = {0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x0A, 0x00};
    for (int i = 0; i < 10; ++i) b.insert(b.end(), {0x00, 0x50, 0xF2, 0x02});
    b.insert(b.end(), {0x09, 0x00});
    for (int i = 0; i < 9; ++i) b.insert(b.end(), {0x00, 0x50, 0xF2, 0x02});
    return b;
}

struct Config {
    const char* chip = "E1F6";
    UCHAR channel = 6;
    UCHAR phyMode = PHYMODE_B_G_N;
    bool hidden = false;
    bool ch14BOnly = false;
    bool wmm = true;
    ULONG authMode = AUTH_MODE_OPEN;
    ULONG tim0 = 0;
};

void Configure(QXMPAdapter* pAd, const Config& c) {
    pAd->Chip.TxWISize = TxWISizeOfChip(pAd);
    NdisMoveMemory(pAd->Chip.Cfg.CurrentAddress, kOwn.data(), 6);
    pAd->Sta.Bssid.CopyFrom(kOwn.data());
    StaSettings& cfg = pAd->Sta.Cfg;
    cfg.Channel.Write(c.channel);
    cfg.PhyMode = c.phyMode;
    cfg.BeaconPeriod = 100;
    cfg.SsidLen = static_cast<UCHAR>(kSsid.size());
    NdisMoveMemory(cfg.Ssid, kSsid.data(), kSsid.size());
    cfg.SupRateLen = static_cast<UCHAR>(kCck.size());
    NdisMoveMemory(cfg.SupRate, kCck.data(), kCck.size());
    cfg.ExtRateLen = static_cast<UCHAR>(kOfdm.size());
    NdisMoveMemory(cfg.ExtRate, kOfdm.data(), kOfdm.size());
    cfg.Ch14BOnly = c.ch14BOnly;
    pAd->Ap.Thread.BeaconFlag = c.hidden;
    pAd->Ext.WmmCapable = c.wmm;
    pAd->Security.Cfg.AuthMode = c.authMode;

    ApSettings& ap = pAd->Ap.Cfg;
    pAd->Ap.Protection.ApCapabilityInfo.Write(0x0421);   // ESS, short preamble, short slot
    pAd->Ap.Protection.ErpIeContent.Write(0x07);         // Non-ERP present, use protection, Barker
    ap.TimBitmap[0].Write(c.tim0);
    ap.TimBitmap[1].Write(0);
    EdcaParm& e = ap.BssEdcaParm;
    e = EdcaParm{};
    e.Valid = 1;
    e.ParameterSetCount = 3;
    const UCHAR aifsn[4] = {3, 7, 2, 2}, cwmin[4] = {4, 4, 3, 2}, cwmax[4] = {10, 10, 4, 3}, acm[4] = {0, 0, 0, 1};
    const USHORT txop[4] = {0, 0, 94, 47};
    for (int i = 0; i < 4; ++i) {
        e.Aifsn[i] = aifsn[i];
        e.Cwmin[i] = cwmin[i];
        e.Cwmax[i] = cwmax[i];
        e.Acm[i] = acm[i];
        e.Txop[i] = txop[i];
    }
    // Slot 0: the WPA body, or the RSN body in the WPA2-only modes; slot 1 the RSN body.
    const Bytes rsn = RsnBody90();
    const bool wpa2Only = c.authMode == AUTH_MODE_WPA2 || c.authMode == AUTH_MODE_WPA2_PSK;
    const Bytes first = wpa2Only ? rsn : WpaBody90();
    ap.ApRsnIeLen[0] = static_cast<UCHAR>(first.size());
    NdisMoveMemory(ap.ApRsnIe[0], first.data(), first.size());
    ap.ApRsnIeLen[1] = static_cast<UCHAR>(rsn.size());
    NdisMoveMemory(ap.ApRsnIe[1], rsn.data(), rsn.size());

    MlmeSettings& mlme = pAd->Mlme.Cfg;
    mlme.OwnHtCapability = HtCapabilityIe{};
    mlme.OwnHtCapability.HtCapInfo = 0x016E;
    mlme.OwnHtCapability.AmpduParams = 0x17;
    mlme.OwnHtCapability.McsSet[0] = 0xFF;
    mlme.OwnHtCapability.McsSet[1] = 0xFF;
    NdisZeroMemory(mlme.HtOperation, HT_OPERATION_IE_LEN);
    mlme.HtOperation[0] = c.channel;
    mlme.HtOperation[1] = 0x05;   // secondary channel above, any width
    // Protection 2 (20 MHz), non-greenfield stations present: the access point's HT operation
    // word is what the element carries, not the station side's byte.
    pAd->Ap.HtOperationInfo.Write(0x0006);
    mlme.ApVhtCapability = VhtCapabilityIe{};
    mlme.ApVhtCapability.VhtCapInfo = 0x03800032;
    mlme.ApVhtCapability.RxMcsMap = 0xFFFA;
    mlme.ApVhtCapability.TxMcsMap = 0xFFFA;
    mlme.ApVhtOperation = VhtOperationIe{1, 42, 0, 0xFFFC};
}

// The beacon slot 0 names, as the chip would send it.
qx::sim::SimBeacon ChipBeacon(AsicRig& rig) { return qx::sim::SimBeaconMemory(rig.Device()).BeaconIn(0); }

std::string Hex(const Bytes& bytes) {
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof(two), "%02x", b);
        out += two;
    }
    return out;
}

// tshark's fields of one frame (all occurrences, comma-separated), with the malformed and
// expert-severity markers.
Fields Dissect(const Bytes& frame, std::vector<std::string> fields) {
    fields.push_back("_ws.malformed");
    fields.push_back("_ws.expert.severity");
    const std::string path = qx::test::TempCapturePath(std::string("ap-beacon-") +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    qx::test::WriteWlanPcap(path, {frame});
    const auto rows = qx::test::TsharkFieldRows(path, fields);
    std::filesystem::remove(path);
    EXPECT_EQ(1u, rows.size());
    return rows.empty() ? Fields{} : rows.front();
}

// A field's values (all occurrences) as numbers: decimal or 0x-prefixed, booleans as 1/0.
std::vector<long> Numbers(const std::string& text) {
    std::vector<long> out;
    std::istringstream cells(text);
    for (std::string cell; std::getline(cells, cell, ',');) out.push_back(qx::test::TsharkNumber(cell));
    return out;
}

void ExpectClean(const Fields& f, const std::string& what) {
    EXPECT_EQ("", f.at("_ws.malformed")) << what;
    EXPECT_EQ(std::string::npos, f.at("_ws.expert.severity").find("8388608")) << what << ": an error";
    EXPECT_EQ(std::string::npos, f.at("_ws.expert.severity").find("6291456")) << what << ": a warning";
}

void Build(QXMPAdapter* pAd) {
    APMakeBssBeacon(pAd);
    APUpdateBeaconFrame(pAd);
}

// The element ids of a frame body from `start`, walked by length.
std::vector<int> ElementIds(const Bytes& frame, size_t start = 36) {
    std::vector<int> ids;
    for (size_t at = start; at + 2 <= frame.size(); at += 2 + frame[at + 1]) ids.push_back(frame[at]);
    return ids;
}

}  // namespace

// Each configuration's elements, in order, and their main fields as tshark reads them.
TEST(ApBeacon, ElementsFollowTheConfiguration) {
    using Numeric = std::map<std::string, std::vector<long>>;
    struct Case {
        const char* name;
        Config config;
        std::vector<int> ids;
        Numeric fields;
        Fields texts = {};
    };
    const Numeric htFields = {
        {"wlan.ht.info.ht_protection", {2}}, {"wlan.ht.info.secchanoffset", {1}}, {"wlan.ht.info.greenfield", {1}}};
    const Case cases[] = {
        {"2.4 GHz HT with WMM",
         {},
         {0, 1, 3, 50, 221, 5, 42, 221, 45, 61, 221, 221},
         {{"wlan.ds.current_channel", {6}},
          {"wlan.fixed.beacon", {100}},
          {"wlan.fixed.capabilities", {0x0421}},
          {"wlan.erp_info.erp_present", {1}},
          {"wlan.erp_info.use_protection", {1}},
          {"wlan.erp_info.barker_preamble_mode", {1}},
          {"wlan.ht.info.ht_protection", {2}},
          {"wlan.ht.info.secchanoffset", {1}},
          {"wlan.ht.info.greenfield", {1}},
          {"wlan.tim.dtim_count", {0}},
          {"wlan.tim.dtim_period", {1}}},
         {{"wlan.ssid", Hex(kSsid)},
          {"wlan.supported_rates", "0x82,0x84,0x8b,0x96"},
          {"wlan.extended_supported_rates", "0x0c,0x12,0x18,0x24,0x30,0x48,0x60,0x6c"}}},
        {"hidden SSID",
         {.hidden = true},
         {0, 1, 3, 50, 221, 5, 42, 221, 45, 61, 221, 221},
         {{"wlan.tag.length", {0, 4, 1, 8, 24, 4, 1, 7, 26, 22, 30, 26}}}},
        {"b/g without WMM on C8F1 (slot 3)",
         {.chip = "C8F1", .channel = 1, .phyMode = PHYMODE_B_G, .wmm = false},
         {0, 1, 3, 50, 5, 42, 221},
         {{"wlan.ds.current_channel", {1}}, {"wlan.erp_info.erp_present", {1}}}},
        {"5 GHz with VHT",
         {.channel = 36, .phyMode = PHYMODE_A_B_G_N_AC},
         {0, 1, 3, 221, 5, 221, 45, 61, 191, 192, 221, 221},
         {{"wlan.ds.current_channel", {36}},
          {"wlan.vht.op.channelwidth", {1}},
          {"wlan.vht.op.channelcenter0", {42}}},
         {{"wlan.supported_rates", "0x8c,0x12,0x98,0x24,0xb0,0x48,0x60,0x6c"}}},
        {"channel 14 with CCK only keeps its TIM",
         {.chip = "C5A1", .channel = 14, .ch14BOnly = true},
         {0, 1, 3, 221, 5, 221},
         {{"wlan.tim.dtim_count", {0}}, {"wlan.tim.dtim_period", {1}}},
         {{"wlan.supported_rates", "0x82,0x84,0x8b,0x96"}}},
        {"dual-band HT mode on 2.4 GHz announces ERP",
         {.phyMode = PHYMODE_A_B_G_N},
         {0, 1, 3, 50, 221, 5, 42, 221, 45, 61, 221, 221},
         htFields},
        {"WPA2-PSK",
         {.authMode = AUTH_MODE_WPA2_PSK},
         {0, 1, 3, 50, 48, 221, 5, 42, 221, 45, 61, 221, 221},
         {{"wlan.rsn.version", {1}}, {"wlan.rsn.akms.count", {9}}}},
        {"WPA-PSK and WPA2-PSK: WPA first, both 90 bytes, fixed part over 255 bytes",
         {.authMode = AUTH_MODE_WPA1_PSK_WPA2_PSK},
         {0, 1, 3, 50, 221, 48, 221, 5, 42, 221, 45, 61, 221, 221},
         {{"wlan.rsn.version", {1}}, {"wlan.wfa.ie.wpa.version", {1}}, {"wlan.tim.dtim_period", {1}}}},
    };
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark not installed";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig(c.config.chip);
        Configure(rig.Ad(), c.config);
        Build(rig.Ad());
        const qx::sim::SimBeacon beacon = ChipBeacon(rig);
        ASSERT_TRUE(beacon.fitsSlot);
        ASSERT_FALSE(beacon.frame.empty());
        EXPECT_EQ(c.ids, ElementIds(beacon.frame));
        std::vector<std::string> names;
        for (const auto& [name, value] : c.fields) names.push_back(name);
        for (const auto& [name, value] : c.texts) names.push_back(name);
        const Fields got = Dissect(beacon.frame, names);
        for (const auto& [name, value] : c.fields) EXPECT_EQ(value, Numbers(got.at(name))) << name;
        for (const auto& [name, value] : c.texts) EXPECT_EQ(value, got.at(name)) << name;
        ExpectClean(got, c.name);
    }
}

// Header, fixed fields and the WMM parameter element byte for byte: ACI i with its ACM bit and
// AIFSN, ECWmax/ECWmin, TXOP; the QoS info carries the parameter-set count, no U-APSD bit.
TEST(ApBeacon, HeaderAndWmmParametersAsTheDesignGivesThem) {
    AsicRig rig("E1F6");
    Configure(rig.Ad(), {});
    Build(rig.Ad());
    const Bytes frame = ChipBeacon(rig).frame;
    ASSERT_GE(frame.size(), 36u);
    const Bytes header = {0x80, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(header, Bytes(frame.begin(), frame.begin() + 10));
    EXPECT_EQ(kOwn, Bytes(frame.begin() + 10, frame.begin() + 16));
    EXPECT_EQ(kOwn, Bytes(frame.begin() + 16, frame.begin() + 22));
    EXPECT_EQ(Bytes(10, 0), Bytes(frame.begin() + 22, frame.begin() + 32)) << "sequence and timestamp zero";
    EXPECT_EQ((Bytes{0x64, 0x00, 0x21, 0x04}), Bytes(frame.begin() + 32, frame.begin() + 36));
    // SSID 5, rates 6, DS 3, extended rates 10: the WMM element at 36 + 24.
    const size_t wmm = 36 + 5 + 6 + 3 + 10;
    const Bytes want = {221, 24,   0x00, 0x50, 0xF2, 0x02, 0x01, 0x01, 0x03, 0x00,  // QoS info: count 3
                        0x03, 0xA4, 0x00, 0x00,                                    // BE: AIFSN 3, 4/10
                        0x27, 0xA4, 0x00, 0x00,                                    // BK: ACI 1, AIFSN 7
                        0x42, 0x43, 94,   0x00,                                    // VI: ACI 2
                        0x72, 0x32, 47,   0x00};                                   // VO: ACI 3, ACM
    ASSERT_GE(frame.size(), wmm + want.size());
    EXPECT_EQ(want, Bytes(frame.begin() + wmm, frame.begin() + wmm + want.size()));

    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark not installed";
    const Fields f = Dissect(frame, {"wlan.wfa.ie.wme.acp.aci", "wlan.wfa.ie.wme.acp.acm", "wlan.wfa.ie.wme.acp.aifsn",
                                     "wlan.wfa.ie.wme.acp.ecw.min", "wlan.wfa.ie.wme.acp.ecw.max",
                                     "wlan.wfa.ie.wme.acp.txop_limit"});
    EXPECT_EQ("0,1,2,3", f.at("wlan.wfa.ie.wme.acp.aci"));
    EXPECT_EQ("0,0,0,1", f.at("wlan.wfa.ie.wme.acp.acm"));
    EXPECT_EQ("3,7,2,2", f.at("wlan.wfa.ie.wme.acp.aifsn"));
    EXPECT_EQ("4,4,3,2", f.at("wlan.wfa.ie.wme.acp.ecw.min"));
    EXPECT_EQ("10,10,4,3", f.at("wlan.wfa.ie.wme.acp.ecw.max"));
    EXPECT_EQ("0,0,94,47", f.at("wlan.wfa.ie.wme.acp.txop_limit"));
    ExpectClean(f, "WMM");
}

// The hidden SSID's empty element moves every later element 3 bytes ("lab") closer.
TEST(ApBeacon, HiddenSsidShiftsTheTim) {
    AsicRig shown("E1F6"), hidden("E1F6");
    Configure(shown.Ad(), {});
    Configure(hidden.Ad(), {.hidden = true});
    Build(shown.Ad());
    Build(hidden.Ad());
    EXPECT_EQ(36u + 5 + 6 + 3 + 10 + 26, shown->Ap.Cfg.TimIeOffset);
    EXPECT_EQ(shown->Ap.Cfg.TimIeOffset - 3, hidden->Ap.Cfg.TimIeOffset);
    EXPECT_EQ(ChipBeacon(shown).mpduLength - 3, ChipBeacon(hidden).mpduLength);
}

// The TIM encodings of the design: bitmap offset from the first non-zero byte pair, bitmap up
// to the last non-zero byte, the group bit in the bitmap control.
TEST(ApBeacon, TimEncodesTheBufferedTraffic) {
    struct Case {
        const char* name;
        ULONG tim0;
        Bytes tim;
        std::vector<long> aids;   // the stations tshark reads from the bitmap
    };
    const Case cases[] = {
        {"nothing held", 0, {5, 4, 0, 1, 0x00, 0x00}, {}},
        {"group frames only", 0x1, {5, 4, 0, 1, 0x01, 0x00}, {}},
        {"AID 2", 1u << 2, {5, 4, 0, 1, 0x00, 0x04}, {2}},
        {"AID 10 and group frames", 1u << 10 | 1, {5, 5, 0, 1, 0x01, 0x00, 0x04}, {10}},
        {"AID 17", 1u << 17, {5, 4, 0, 1, 0x02, 0x02}, {17}},
        {"AID 2 and 31", 1u << 2 | 1u << 31, {5, 7, 0, 1, 0x00, 0x04, 0x00, 0x00, 0x80}, {2, 31}},
    };
    const bool tshark = qx::test::TsharkPresent();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("E1F6");
        Configure(rig.Ad(), {.tim0 = c.tim0});
        Build(rig.Ad());
        const Bytes frame = ChipBeacon(rig).frame;
        const ULONG at = rig->Ap.Cfg.TimIeOffset;
        ASSERT_GE(frame.size(), at + c.tim.size());
        EXPECT_EQ(c.tim, Bytes(frame.begin() + at, frame.begin() + at + c.tim.size()));
        if (!tshark) continue;
        const Fields f = Dissect(frame, {"wlan.tim.aid", "wlan.tim.bmapctl.multicast", "wlan.tim.bmapctl.offset"});
        EXPECT_EQ(c.aids, Numbers(f.at("wlan.tim.aid")));
        EXPECT_EQ(std::vector<long>{long(c.tim0 & 1)}, Numbers(f.at("wlan.tim.bmapctl.multicast")));
        EXPECT_EQ(std::vector<long>{c.tim[4] >> 1}, Numbers(f.at("wlan.tim.bmapctl.offset")));
        ExpectClean(f, c.name);
    }
}

// A TIM of the same length is patched in place: three words from the TIM's start, nothing
// else of the template. One of another length rewrites the template: the elements after it
// move and the beacon still dissects clean.
TEST(ApBeacon, TimPatchInPlaceOrWholeWhenItsLengthChanges) {
    AsicRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    Configure(pAd, {.tim0 = 1u << 2});
    Build(pAd);
    const ULONG at = pAd->Ap.Cfg.TimIeOffset;
    const USHORT frameBase = 0xC000 + 20;
    const size_t length = ChipBeacon(rig).mpduLength;

    pAd->Ap.Cfg.TimBitmap[0].Write(1u << 3);
    rig.Writes().Clear();
    APUpdateTimIE(pAd);
    std::vector<uint16_t> written;
    for (const auto& w : rig.Writes().Of(Kind::MAC))
        if (w.reg != 0x1114) written.push_back(w.reg);
    // Unaligned word addresses: the recorder sees the registers the three words touch.
    ASSERT_FALSE(written.empty());
    for (uint16_t reg : written) {
        EXPECT_GE(reg + 3u, frameBase + at);
        EXPECT_LT(reg, frameBase + at + 12u);
    }
    qx::sim::SimBeacon beacon = ChipBeacon(rig);
    EXPECT_EQ(length, beacon.mpduLength);
    EXPECT_EQ((Bytes{5, 4, 0, 1, 0x00, 0x08}), Bytes(beacon.frame.begin() + at, beacon.frame.begin() + at + 6));

    pAd->Ap.Cfg.TimBitmap[0].Write(1u << 10 | 1u << 3 | 1);
    APUpdateTimIE(pAd);
    beacon = ChipBeacon(rig);
    EXPECT_EQ(length + 1, beacon.mpduLength);
    EXPECT_EQ((Bytes{5, 5, 0, 1, 0x01, 0x08, 0x04}), Bytes(beacon.frame.begin() + at, beacon.frame.begin() + at + 7));
    EXPECT_EQ((std::vector<int>{0, 1, 3, 50, 221, 5, 42, 221, 45, 61, 221, 221}), ElementIds(beacon.frame));
    if (!qx::test::TsharkPresent()) return;
    const Fields f = Dissect(beacon.frame, {"wlan.tim.aid", "wlan.tim.bmapctl.multicast"});
    EXPECT_EQ((std::vector<long>{3, 10}), Numbers(f.at("wlan.tim.aid")));
    EXPECT_EQ(std::vector<long>{1}, Numbers(f.at("wlan.tim.bmapctl.multicast")));
    ExpectClean(f, "after the patch");
}

// Beacon generation (MAC 0x1114 bit 20) is off while any routine writes the chip's template
// and back on after it when it was on; where it was off (before the beacons start, a silent
// radar channel) no routine turns it on.
TEST(ApBeacon, BeaconGenerationHeldOffAndLeftAsFound) {
    for (const ULONG before : {SYNC_ON, SYNC_ON & ~0x00100000u}) {
        SCOPED_TRACE(before);
        AsicRig rig("C8F1");
        QXMPAdapter* pAd = rig.Ad();
        Configure(pAd, {});
        rig.Device().WriteMac32(0x1114, before);
        rig.Writes().Clear();
        Build(pAd);
        pAd->Ap.Cfg.TimBitmap[0].Write(1u << 4);
        APUpdateTimIE(pAd);
        EXPECT_EQ(before, rig.Device().ReadMac32(0x1114));
        bool generating = (before & 0x00100000) != 0;
        for (const auto& w : rig.Writes().Of(Kind::MAC)) {
            if (w.reg == 0x1114) {
                generating = (w.value & 0x00100000) != 0;
                if (!(before & 0x00100000)) EXPECT_FALSE(generating) << "turned on";
            } else if (w.reg >= 0x7B00 && w.reg < 0x7C00) {
                EXPECT_FALSE(generating) << "template word 0x" << std::hex << w.reg << " written while beaconing";
            }
        }
    }
}

// A template that does not fit its slot is not written: the slot keeps what it held. The same
// 90-byte WPA and RSN bodies fit the 512-byte slot of the new register map (the TIM then starts
// past byte 255: its offset is kept whole).
TEST(ApBeacon, TemplateTooBigForItsSlotIsNotWritten) {
    struct Case {
        const char* chip;
        uint16_t slot;
        uint32_t slotBytes;
        bool written;
    };
    for (const Case& c : {Case{"C5A1", 0x7800, 256, false}, Case{"E1F6", 0xC000, 512, true}}) {
        SCOPED_TRACE(c.chip);
        AsicRig rig(c.chip);
        QXMPAdapter* pAd = rig.Ad();
        Configure(pAd, {.authMode = AUTH_MODE_WPA1_PSK_WPA2_PSK});
        const Bytes pattern(c.slotBytes + 64, 0xEE);
        rig.Device().WriteMacBytes(c.slot, pattern);
        Build(pAd);
        pAd->Ap.Cfg.TimBitmap[0].Write(1u << 5);
        APUpdateTimIE(pAd);
        const std::vector<uint8_t> after = rig.Device().ReadMacBytes(c.slot, c.slotBytes + 64);
        if (!c.written) {
            EXPECT_EQ(pattern, after);
            continue;
        }
        EXPECT_EQ(Bytes(64, 0xEE), Bytes(after.end() - 64, after.end())) << "nothing past the slot";
        EXPECT_EQ(36u + 5 + 6 + 3 + 10 + 92 + 92 + 26, pAd->Ap.Cfg.TimIeOffset);
        const qx::sim::SimBeacon beacon = ChipBeacon(rig);
        EXPECT_TRUE(beacon.fitsSlot);
        const ULONG at = pAd->Ap.Cfg.TimIeOffset;
        EXPECT_EQ((Bytes{5, 4, 0, 1, 0x00, 0x20}), Bytes(beacon.frame.begin() + at, beacon.frame.begin() + at + 6));
    }
}

// The once-a-second work rewrites the beacon while the TIM announces held traffic or the
// beacon is marked dirty (and clears the mark).
TEST(ApBeacon, OnceASecondWorkRewritesTheBeaconWhenAsked) {
    AsicRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    pAd->Ap.OpMode.Write(OP_MODE_SOFT_AP);
    Configure(pAd, {});
    Build(pAd);
    const ULONG at = pAd->Ap.Cfg.TimIeOffset;
    const size_t erp = at + 6;

    pAd->Ap.Cfg.TimBitmap[0].Write(1u << 9);
    APMlmePeriodicExec(pAd);
    Bytes frame = ChipBeacon(rig).frame;
    EXPECT_EQ((Bytes{5, 5, 0, 1, 0x00, 0x00, 0x02}), Bytes(frame.begin() + at, frame.begin() + at + 7));

    pAd->Ap.Cfg.TimBitmap[0].Write(0);
    APMlmePeriodicExec(pAd);
    frame = ChipBeacon(rig).frame;
    EXPECT_EQ(5, frame[at + 1]) << "a clear bitmap alone does not rewrite";

    // The upkeep's own ERP update decides the byte; the rewrite must carry what it decided.
    pAd->Ap.Protection.BeaconDirty.Write(1);
    APMlmePeriodicExec(pAd);
    EXPECT_EQ(0, pAd->Ap.Protection.BeaconDirty.Read());
    frame = ChipBeacon(rig).frame;
    const UCHAR erpNow = pAd->Ap.Protection.ErpIeContent.Read();
    EXPECT_EQ((Bytes{5, 4, 0, 1, 0x00, 0x00, 42, 1, erpNow}), Bytes(frame.begin() + at, frame.begin() + erp + 3));
}

// The beacon's TxWI as the chip reads it: the fixed part goes out with an all-zero setting (CCK,
// MCS 0); after the update CCK on 2.4 GHz and OFDM above channel 14, MCS 0, with the frame's
// whole length.
TEST(ApBeacon, UpdateSendsCckOn24GhzAndOfdmAbove) {
    struct Case {
        UCHAR channel;
        UCHAR phyMode;
        qx::sim::AirMode updated;
    };
    for (const Case& c : {Case{6, PHYMODE_B_G_N, qx::sim::AirMode::CCK},
                          Case{36, PHYMODE_A_B_G_N_AC, qx::sim::AirMode::OFDM}}) {
        SCOPED_TRACE(int(c.channel));
        AsicRig rig("E1F6");
        Configure(rig.Ad(), {.channel = c.channel, .phyMode = c.phyMode});
        const qx::sim::TxDescriptorFormat format =
            qx::sim::TxDescriptorFormatOf(rig.Device().Model(), rig.Device().ProductId());
        auto phyOf = [&](const qx::sim::SimBeacon& b) {
            return qx::sim::PhyOfTxWiWord0(format, uint32_t(b.txwi[0] | b.txwi[1] << 8 | b.txwi[2] << 16 | b.txwi[3] << 24));
        };
        APMakeBssBeacon(rig.Ad());
        qx::sim::SimBeacon beacon = ChipBeacon(rig);
        EXPECT_EQ(qx::sim::AirMode::CCK, phyOf(beacon).mode);
        EXPECT_EQ(0, phyOf(beacon).mcs);
        EXPECT_EQ(rig->Ap.Cfg.TimIeOffset, beacon.mpduLength) << "the fixed part alone";
        APUpdateBeaconFrame(rig.Ad());
        beacon = ChipBeacon(rig);
        EXPECT_EQ(c.updated, phyOf(beacon).mode);
        EXPECT_EQ(0, phyOf(beacon).mcs);
        EXPECT_EQ(beacon.frame.size(), beacon.mpduLength);
        EXPECT_GT(beacon.mpduLength, rig->Ap.Cfg.TimIeOffset + 6);
    }
}

// A station mix that raises the HT protection mode reaches the beacon in the same second: the
// once-a-second work decides the mode before it rewrites the beacon.
TEST(ApBeacon, OnceASecondWorkAnnouncesANewHtProtectionAtOnce) {
    AsicRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    pAd->Ap.OpMode.Write(OP_MODE_SOFT_AP);
    Configure(pAd, {});
    pAd->Ap.HtOperationInfo.Write(0);
    Build(pAd);
    const UCHAR legacy[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07};
    MacTableEntry* station = MacTableInsertEntry(pAd, legacy, TRUE);
    ASSERT_NE(nullptr, station);
    station->Sst = SST_ASSOC;   // its transmit setting stays CCK: a non-HT station
    pAd->Ap.Protection.BeaconDirty.Write(0);
    APMlmePeriodicExec(pAd);
    const Bytes frame = ChipBeacon(rig).frame;
    const std::vector<int> ids = ElementIds(frame);
    size_t at = 36;
    for (int id : ids) {
        if (id == 61) break;
        at += 2 + frame[at + 1];
    }
    ASSERT_LT(at + 4, frame.size());
    EXPECT_EQ(0x07, frame[at + 2 + 2]) << "non-HT mixed protection, non-greenfield stations present";
    if (qx::test::TsharkPresent()) {
        const Fields f = Dissect(frame, {"wlan.ht.info.ht_protection", "wlan.ht.info.greenfield"});
        EXPECT_EQ(std::vector<long>{3}, Numbers(f.at("wlan.ht.info.ht_protection")));
        ExpectClean(f, "after the protection change");
    }
    MacTableReset(pAd);
}
