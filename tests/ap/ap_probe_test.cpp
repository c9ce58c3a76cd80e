// The access point's probe responses, by what the request asks and how the access point is
// set up: whom it answers (wildcard unless hidden, its own SSID always, "DIRECT-" only as
// group owner), and the elements and fields of the answer as tshark reads them. Expected
// values are worked from IEEE 802.11 and the design, not read back from the builder.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/ap/ap_probe.h"
#include "tests/ap/ap_sync_rig.h"
#include "tests/support/tshark_support.h"

namespace {

using namespace ap_test;
using Fields = std::map<std::string, std::string>;

// The SSID the rig's access point uses; a request for it must be answered even while it is hidden.
const Bytes kLab = {'l', 'a', 'b'};

// A 20-byte RSN body (CCMP, PSK) and a 22-byte WPA body (TKIP, PSK).
const Bytes kRsn = {0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F,
                    0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x00, 0x00};
// WPA travels in a vendor element (221), so its body starts with an OUI and type; RSN has the
// element ID 48 to itself.
const Bytes kWpa = {0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01,
                    0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02};

// Stores element bodies without their ID and length bytes. Nothing here checks the size, so a body
// must fit its slot. Slot 0 is sent ahead of slot 1 when both are used.
void SetSlots(QXMPAdapter* pAd, const Bytes& slot0, const Bytes& slot1) {
    pAd->Ap.Cfg.ApRsnIeLen[0] = UCHAR(slot0.size());
    std::memcpy(pAd->Ap.Cfg.ApRsnIe[0], slot0.data(), slot0.size());
    pAd->Ap.Cfg.ApRsnIeLen[1] = UCHAR(slot1.size());
    std::memcpy(pAd->Ap.Cfg.ApRsnIe[1], slot1.data(), slot1.size());
}

// Lists the IDs in the order sent, repeats included, so a comparison checks order and count too.
std::vector<int> ElementIds(const Bytes& frame) {
    std::vector<int> ids;
    // Elements start at 36: a 24-byte header, then 12 bytes of timestamp, interval and capability.
    // Each step skips ID, length and body, so a 3-byte SSID at 36 puts the next element at 41. The
    // condition keeps the read of the length byte inside the frame.
    for (size_t at = 36; at + 2 <= frame.size(); at += 2 + frame[at + 1]) ids.push_back(frame[at]);
    return ids;
}

// Has tshark read one frame and returns the text of each field by name. The list is taken by value
// because the two diagnostic fields are appended to it.
Fields Dissect(const Bytes& frame, std::vector<std::string> fields) {
    fields.push_back("_ws.malformed");
    fields.push_back("_ws.expert.severity");
    // The running test's name is part of the path, so different tests do not overwrite each
    // other's capture.
    const std::string path = qx::test::TempCapturePath(std::string("ap-probe-") +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    qx::test::WriteWlanPcap(path, {frame});
    const auto rows = qx::test::TsharkFieldRows(path, fields);
    std::filesystem::remove(path);
    // ASSERT needs a function returning void, so this only records the failure. The empty map then
    // returned makes the caller's at() throw.
    EXPECT_EQ(1u, rows.size());
    return rows.empty() ? Fields{} : rows.front();
}

// Lower-case digits without separators, as tshark prints the SSID: "lab" becomes 6c6162.
std::string Hex(const Bytes& bytes) {
    std::string out;
    // Two digits and the terminating null.
    char two[3];
    for (UCHAR b : bytes) {
        std::snprintf(two, sizeof(two), "%02x", b);
        out += two;
    }
    return out;
}

TEST(ApProbe, AnswersFollowTheAsk) {
    struct Case {
        const char* name;
        SyncConfig config;
        Bytes asked;
        bool answered;
    };
    const Bytes direct = {'D', 'I', 'R', 'E', 'C', 'T', '-', 'x', 'y'};
    // Near misses sit beside the matches: "lab2" and "la" must not pass for "lab". The seven
    // characters "DIRECT-" are enough for a group owner, while the first six without the hyphen
    // are not.
    const Case cases[] = {
        {"wildcard", {}, {}, true},
        {"own SSID", {}, kLab, true},
        {"another SSID", {}, {'l', 'a', 'b', '2'}, false},
        {"a prefix of the own SSID", {}, {'l', 'a'}, false},
        {"wildcard to a hidden SSID", {.hidden = true}, {}, false},
        {"own SSID while hidden", {.hidden = true}, kLab, true},
        {"DIRECT- to a plain access point", {}, direct, false},
        {"DIRECT- to a group owner", {.groupOwner = true}, direct, true},
        {"DIRECT- alone to a group owner", {.groupOwner = true}, Bytes(direct.begin(), direct.begin() + 7), true},
        {"DIRECT to a group owner", {.groupOwner = true}, Bytes(direct.begin(), direct.begin() + 6), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApSyncRig rig(c.config);
        rig.Receive(AP_SYNC_MSG_PEER_PROBE_REQ, ProbeRequestFor(Station(3), c.asked));
        const std::vector<Bytes> frames = rig.Frames();
        // ASSERT rather than EXPECT, because frames[0] is read below.
        ASSERT_EQ(c.answered ? 1u : 0u, frames.size());
        // Checked for unanswered requests as well, so a refusal may not keep a buffer either.
        EXPECT_EQ(0u, rig.BuffersInUse());
        if (!c.answered) continue;
        const Sent s = Parse(frames[0]);
        EXPECT_EQ(5, s.Subtype);
        EXPECT_EQ(Station(3), s.Addr1);
        EXPECT_EQ(kOwn, s.Addr2);
        EXPECT_EQ(kOwn, s.Addr3);
        // The real SSID, hidden or not.
        ASSERT_GE(s.Body.size(), 17u);
        // Body starts after the 24-byte header, so the first element is at 12 here and not at 36.
        EXPECT_EQ(Bytes({0, 3, 'l', 'a', 'b'}), Bytes(s.Body.begin() + 12, s.Body.begin() + 17));
    }
}

TEST(ApProbe, ElementsFollowTheConfiguration) {
    using Numeric = std::map<std::string, std::vector<long>>;
    struct Case {
        const char* name;
        SyncConfig config;
        std::vector<int> ids;
        // Compared as numbers, so it does not matter whether tshark prints hex or decimal; the
        // texts below must match to the character.
        Numeric fields;
        Fields texts = {};
    };
    // Capability 0x0421 is ESS (0x0001), short preamble (0x0020) and short slot (0x0400). In the
    // rates, 0x80 marks a basic rate and the rest counts 500 kb/s units: 0x82 is 1 Mb/s, 0x0c is 6
    // Mb/s. Channel 14 loses ERP (42), extended rates (50) and the HT elements; 5 GHz has no ERP
    // either but gains VHT (191, 192).
    const Case cases[] = {
        {"2.4 GHz HT",
         {},
         {0, 1, 3, 42, 50, 221, 221, 45, 61, 62, 221, 221},
         {{"wlan.ds.current_channel", {6}},
          {"wlan.fixed.beacon", {100}},
          {"wlan.fixed.capabilities", {0x0421}},
          {"wlan.erp_info.barker_preamble_mode", {1}},
          {"wlan.ht.info.secchanoffset", {1}},
          {"wlan.secchanoffset", {1}}},
         {{"wlan.ssid", Hex(kLab)},
          {"wlan.supported_rates", "0x82,0x84,0x8b,0x96"},
          {"wlan.extended_supported_rates", "0x0c,0x12,0x18,0x24,0x30,0x48,0x60,0x6c"}}},
        {"channel 14 under its CCK-only restriction",
         {.channel = 14, .ch14BOnly = true},
         {0, 1, 3, 221, 221},
         {{"wlan.ds.current_channel", {14}}},
         {{"wlan.supported_rates", "0x82,0x84,0x8b,0x96"}, {"wlan.extended_supported_rates", ""}}},
        {"b/g: no HT elements", {.phyMode = PHYMODE_B_G}, {0, 1, 3, 42, 50, 221, 221}, {}},
        {"group owner: no pre-standard HT", {.groupOwner = true}, {0, 1, 3, 42, 50, 221, 221, 45, 61, 62}, {}},
        {"5 GHz with VHT",
         {.channel = 36, .phyMode = PHYMODE_A_B_G_N_AC},
         {0, 1, 3, 221, 221, 45, 61, 62, 191, 192, 221, 221},
         {{"wlan.ds.current_channel", {36}}, {"wlan.vht.op.channelwidth", {1}}},
         {{"wlan.supported_rates", "0x8c,0x12,0x98,0x24,0xb0,0x48,0x60,0x6c"}}},
        {"WPA2-PSK", {.authMode = AUTH_MODE_WPA2_PSK}, {0, 1, 3, 42, 50, 48, 221, 221, 45, 61, 62, 221, 221},
         {{"wlan.rsn.version", {1}}, {"wlan.rsn.pcs.type", {4}}, {"wlan.rsn.akms.type", {2}}}},
        {"WPA-PSK and WPA2-PSK: WPA first",
         {.authMode = AUTH_MODE_WPA1_PSK_WPA2_PSK},
         {0, 1, 3, 42, 50, 221, 48, 221, 221, 45, 61, 62, 221, 221},
         {{"wlan.rsn.version", {1}}, {"wlan.wfa.ie.wpa.version", {1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApSyncRig rig(c.config);
        const bool wpa2Only = c.config.authMode == AUTH_MODE_WPA2_PSK;
        // Both slots are filled in each row, also where no security is configured. The expected
        // lists without 48 thus prove that the authentication mode decides what is sent, not the
        // presence of a stored body.
        SetSlots(rig.Ad(), wpa2Only ? kRsn : kWpa, kRsn);
        rig.Receive(AP_SYNC_MSG_PEER_PROBE_REQ, ProbeRequestFor(Station(3), {}));
        const std::vector<Bytes> frames = rig.Frames();
        ASSERT_EQ(1u, frames.size());
        EXPECT_EQ(c.ids, ElementIds(frames[0]));
        // The element order above is checked without tshark; only the field checks depend on it.
        if (!qx::test::TsharkPresent()) continue;
        std::vector<std::string> names;
        for (const auto& [name, value] : c.fields) names.push_back(name);
        for (const auto& [name, value] : c.texts) names.push_back(name);
        const Fields got = Dissect(frames[0], names);
        for (const auto& [name, value] : c.fields) {
            std::vector<long> numbers;
            // A field that occurs several times comes back as one comma-separated text. Comparing
            // whole vectors therefore also checks the number of occurrences, and an absent field
            // gives an empty vector.
            std::istringstream cells(got.at(name));
            for (std::string cell; std::getline(cells, cell, ',');) numbers.push_back(qx::test::TsharkNumber(cell));
            EXPECT_EQ(value, numbers) << name;
        }
        for (const auto& [name, value] : c.texts) EXPECT_EQ(value, got.at(name)) << name;
        EXPECT_EQ("", got.at("_ws.malformed"));
        // Only tshark's severity value for errors fails the test; notes and warnings are
        // tolerated.
        EXPECT_EQ(std::string::npos, got.at("_ws.expert.severity").find("8388608")) << "an error";
    }
}

// The maker's capability element and the WMM parameter element's QoS info: U-APSD only for a
// group owner with U-APSD and WMM on.
TEST(ApProbe, VendorElementsAndTheUapsdBit) {
    struct Case {
        bool groupOwner;
        UCHAR uapsd;
        UCHAR qosInfo;
    };
    const Case cases[] = {{false, 1, 0x00}, {true, 0, 0x00}, {true, 1, 0x80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "owner " << c.groupOwner << " U-APSD " << int(c.uapsd));
        // The b/g mode leaves out the HT elements, and no security element is configured, so the
        // vendor elements follow the extended rates at a fixed place.
        ApSyncRig rig({.phyMode = PHYMODE_B_G, .groupOwner = c.groupOwner});
        rig->Ext.ApUapsdCapable = c.uapsd;
        rig.Receive(AP_SYNC_MSG_PEER_PROBE_REQ, ProbeRequestFor(Station(3), {}));
        const std::vector<Bytes> frames = rig.Frames();
        ASSERT_EQ(1u, frames.size());
        const Bytes& f = frames[0];
        // SSID 5, rates 6, DS 3, ERP 3, extended rates 10: WMM at 36 + 27, the maker's after it.
        const size_t wmm = 36 + 5 + 6 + 3 + 3 + 10;
        // The WMM element takes 2 + 24 bytes and the maker's 2 + 7. With WMM at 63 and the maker's
        // at 89, the frame needs at least 98 bytes for the reads below.
        ASSERT_GE(f.size(), wmm + 26 + 9);
        EXPECT_EQ(Bytes({221, 24, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x01}), Bytes(f.begin() + wmm, f.begin() + wmm + 8));
        // The QoS info follows ID, length, OUI, type, subtype and version, eight bytes in all;
        // 0x80 is its U-APSD bit.
        EXPECT_EQ(c.qosInfo, f[wmm + 8]);
        const size_t maker = wmm + 26;
        EXPECT_EQ(Bytes({221, 7, 0x02, 0x5C, 0x31}), Bytes(f.begin() + maker, f.begin() + maker + 5));
        // The byte at maker + 5 is left out of both comparisons, so its value is not fixed by this
        // test.
        EXPECT_EQ(Bytes({0, 0, 0}), Bytes(f.begin() + maker + 6, f.begin() + maker + 9));
    }
}

TEST(ApProbe, NoBufferNoAnswer) {
    ApSyncRig rig;
    std::vector<PUCHAR> taken;
    // Takes buffers until the allocator refuses, so the handler finds none for its answer. The
    // refused call adds nothing to the list.
    for (PUCHAR b = nullptr; MlmeAllocateMemory(rig.Ad(), &b) == NDIS_STATUS_SUCCESS;) taken.push_back(b);
    rig.Receive(AP_SYNC_MSG_PEER_PROBE_REQ, ProbeRequestFor(Station(3), {}));
    EXPECT_TRUE(rig.Frames().empty());
    // The buffers go back while the rig that owns the pool still exists.
    for (PUCHAR b : taken) MlmeFreeMemory(rig.Ad(), b);
}

}  // namespace
