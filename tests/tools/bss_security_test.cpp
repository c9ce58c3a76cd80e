// qxsim's reading of a BSS's security elements: the RSN element and the WPA and WPS vendor
// elements as 802.11 and the Wi-Fi Alliance write them, cut short or among other elements, and
// the security of a real access point's beacon.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/peers/frame_injector.h"
#include "tests/support/shared_testdata.h"
#include "tools/qxsim/bss_security.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Suites = std::vector<uint32_t>;

// RSN: version 1, group suite, pairwise count and suites, AKM count and suites, capabilities.
const Bytes RSN_PSK_CCMP = {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, 4,
                            1,  0,  0x00, 0x0F, 0xAC, 2, 0x0C, 0x00};
// RSN offering TKIP and CCMP, group TKIP, AKMs 802.1X and PSK.
const Bytes RSN_MIXED = {48, 26, 1, 0, 0x00, 0x0F, 0xAC, 2, 2, 0, 0x00, 0x0F, 0xAC, 2, 0x00, 0x0F, 0xAC, 4,
                         2,  0,  0x00, 0x0F, 0xAC, 1, 0x00, 0x0F, 0xAC, 2};
// WPA vendor element: OUI 00-50-F2 type 1, version 1, group, pairwise, AKM.
const Bytes WPA_PSK_TKIP = {221, 22, 0x00, 0x50, 0xF2, 1, 1, 0, 0x00, 0x50, 0xF2, 2, 1, 0,
                            0x00, 0x50, 0xF2, 2, 1, 0, 0x00, 0x50, 0xF2, 2};
// WPS vendor element: OUI 00-50-F2 type 4, then the Version attribute (0x104A, 1 byte, 0x10).
const Bytes WPS = {221, 9, 0x00, 0x50, 0xF2, 4, 0x10, 0x4A, 0x00, 0x01, 0x10};
// Elements a beacon carries besides: supported rates, DS parameter set, a WMM element.
const Bytes RATES_DS = {1, 4, 0x82, 0x84, 0x8B, 0x96, 3, 1, 6};
const Bytes WMM_INFO = {221, 7, 0x00, 0x50, 0xF2, 2, 0, 1, 0x00};

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Expected {
    bool rsn, wpa;
    std::optional<uint32_t> rsnGroup;
    Suites rsnPairwise, rsnAkm;
    std::optional<uint32_t> wpaGroup;
    Suites wpaPairwise, wpaAkm;
    bool wps;
};

void ExpectSecurity(const Bytes& elements, const Expected& e, const std::string& what) {
    SCOPED_TRACE(what);
    const qxsim::BssSecurity s = qxsim::DecodeBssSecurity(elements.data(), elements.size());
    EXPECT_EQ(s.rsn, e.rsn);
    EXPECT_EQ(s.wpa, e.wpa);
    EXPECT_EQ(s.rsnGroup, e.rsnGroup);
    EXPECT_EQ(s.rsnPairwise, e.rsnPairwise);
    EXPECT_EQ(s.rsnAkm, e.rsnAkm);
    EXPECT_EQ(s.wpaGroup, e.wpaGroup);
    EXPECT_EQ(s.wpaPairwise, e.wpaPairwise);
    EXPECT_EQ(s.wpaAkm, e.wpaAkm);
    EXPECT_EQ(s.wps, e.wps);
}

}  // namespace

TEST(BssSecurity, ReadsTheSuitesOfRsnWpaAndWpsElements) {
    struct Case {
        const char* what;
        Bytes elements;
        Expected expected;
    };
    Bytes rsnVendorAkm = RSN_PSK_CCMP;  // AKM 00-40-96 type 0: a selector outside the standard's OUI
    rsnVendorAkm[16] = 0x00, rsnVendorAkm[17] = 0x40, rsnVendorAkm[18] = 0x96, rsnVendorAkm[19] = 0x00;
    Bytes rsnGroupOnly = {48, 6, 1, 0, 0x00, 0x0F, 0xAC, 4};
    Bytes rsnCutInPairwise = {48, 10, 1, 0, 0x00, 0x0F, 0xAC, 4, 2, 0, 0x00, 0x0F};  // count 2, no whole suite
    Bytes rsnPastTheEnd = RSN_PSK_CCMP;
    rsnPastTheEnd.pop_back();  // the element claims one byte more than there is
    const Case cases[] = {
        {"nothing", {}, {false, false, {}, {}, {}, {}, {}, {}, false}},
        {"no security element", Join({RATES_DS, WMM_INFO}), {false, false, {}, {}, {}, {}, {}, {}, false}},
        {"WPA2-PSK CCMP", Join({RATES_DS, RSN_PSK_CCMP, WMM_INFO}), {true, false, 4, {4}, {2}, {}, {}, {}, false}},
        {"RSN with two ciphers and two AKMs", RSN_MIXED, {true, false, 2, {2, 4}, {1, 2}, {}, {}, {}, false}},
        {"WPA-PSK TKIP", Join({WPA_PSK_TKIP, RATES_DS}), {false, true, {}, {}, {}, 2, {2}, {2}, false}},
        {"WPA and WPA2 with WPS", Join({RSN_MIXED, WPA_PSK_TKIP, WPS}),
         {true, true, 2, {2, 4}, {1, 2}, 2, {2}, {2}, true}},
        {"WPS alone", Join({RATES_DS, WPS}), {false, false, {}, {}, {}, {}, {}, {}, true}},
        {"the first RSN element counts", Join({RSN_PSK_CCMP, RSN_MIXED}),
         {true, false, 4, {4}, {2}, {}, {}, {}, false}},
        {"a vendor AKM as its whole selector", rsnVendorAkm,
         {true, false, 4, {4}, {0x00409600}, {}, {}, {}, false}},
        {"RSN with the group suite only", rsnGroupOnly, {true, false, 4, {}, {}, {}, {}, {}, false}},
        {"RSN cut inside the pairwise list", rsnCutInPairwise, {true, false, 4, {}, {}, {}, {}, {}, false}},
        {"an element past the end ends the walk", Join({WPS, rsnPastTheEnd}),
         {false, false, {}, {}, {}, {}, {}, {}, true}},
        {"WMM is not WPA", WMM_INFO, {false, false, {}, {}, {}, {}, {}, {}, false}},
    };
    for (const Case& c : cases) ExpectSecurity(c.elements, c.expected, c.what);
}

TEST(BssSecurity, DescribesTheProtocolsKeyManagementAndCiphers) {
    struct Case {
        Bytes elements;
        bool privacy;
        const char* text;
    };
    const Case cases[] = {
        {{}, false, "open"},
        {RSN_PSK_CCMP, false, "open"},  // no privacy bit: nothing is protected
        {{}, true, "WEP"},
        {RSN_PSK_CCMP, true, "WPA2-PSK CCMP"},
        {WPA_PSK_TKIP, true, "WPA-PSK TKIP"},
        {Join({RSN_MIXED, WPA_PSK_TKIP}), true, "WPA/WPA2-802.1X/PSK TKIP+CCMP"},
    };
    for (const Case& c : cases) {
        const qxsim::BssSecurity s = qxsim::DecodeBssSecurity(c.elements.data(), c.elements.size());
        EXPECT_EQ(qxsim::DescribeBssSecurity(s, c.privacy), c.text);
    }
    const Bytes mixed = Join({RSN_MIXED, WPA_PSK_TKIP});
    EXPECT_EQ(qxsim::GroupCipherOf(qxsim::DecodeBssSecurity(mixed.data(), mixed.size())), 2u);
    EXPECT_EQ(qxsim::GroupCipherOf(qxsim::DecodeBssSecurity(WPA_PSK_TKIP.data(), WPA_PSK_TKIP.size())), 2u);
    EXPECT_EQ(qxsim::GroupCipherOf(qxsim::DecodeBssSecurity(nullptr, 0)), std::nullopt);
}

TEST(BssSecurity, ReadsTheBeaconsOfRealAccessPoints) {
    // Real captures: tshark reads WPA2 (pairwise CCMP, AKM PSK, group CCMP) from the first, WPA
    // (pairwise TKIP, AKM PSK, group TKIP) from the second.
    struct Case {
        const char* file;
        Expected expected;
    };
    const Case cases[] = {
        {"wpa2-psk-linksys.cap", {true, false, 4, {4}, {2}, {}, {}, {}, false}},
        {"wpa-psk-linksys.cap", {false, true, {}, {}, {}, 2, {2}, {2}, false}},
    };
    constexpr size_t BEACON_ELEMENTS = 24 + 12;  // header, timestamp, interval, capability
    bool any = false;
    for (const Case& c : cases) {
        std::string error;
        const auto capture = qx::sim::LoadInjectorCapture(qx::test::SharedTestDataDir() + "/" + c.file, &error);
        if (!capture) continue;
        any = true;
        bool beacon = false;
        for (const qx::sim::InjectorFrame& f : capture->frames) {
            if (f.bytes.size() <= BEACON_ELEMENTS || f.bytes[0] != 0x80) continue;
            const Bytes elements(f.bytes.begin() + BEACON_ELEMENTS, f.bytes.end());
            ExpectSecurity(elements, c.expected, c.file);
            beacon = true;
            break;
        }
        EXPECT_TRUE(beacon) << c.file;
    }
    if (!any) GTEST_SKIP() << "no real captures in " << qx::test::SharedTestDataDir();
}
