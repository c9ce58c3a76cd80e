// The security offer of a BSS from its elements, written as byte strings in the published
// WPA, RSN and WAPI layouts; the multiple-SSID record's security word; and malformed
// elements whose counts or lengths claim more than there is.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "driver/include/security_ie.h"
#include "driver/sta/scan/bss_table.h"
#include "tests/support/bss_frame_support.h"
#include "tests/support/driver_test_support.h"

using namespace bss_test;

namespace {

// EncryptionStatus and AuthMode values, as the entry fields hold them.
constexpr ULONG WEP = 0, OFF = 1, TKIP = 4, AES = 6, SMS4 = 9;
constexpr ULONG OPEN = 0, WPA = 3, WPA_PSK = 4, WPA_NONE = 5, WPA2 = 6, WPA2_PSK = 7, WAI_PSK = 10, WAI_CERT = 11,
                WAI_BOTH = 12;

// Suites: OUI then type.
Bytes WpaSuite(UCHAR type) { return {0x00, 0x50, 0xF2, type}; }
Bytes RsnSuite(UCHAR type) { return {0x00, 0x0F, 0xAC, type}; }
Bytes CcxSuite(UCHAR type) { return {CCX_OUI[0], CCX_OUI[1], CCX_OUI[2], type}; }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Count(size_t n) { return {UCHAR(n), UCHAR(n >> 8)}; }

Bytes Suites(const std::vector<Bytes>& suites) {
    Bytes all = Count(suites.size());
    for (const Bytes& s : suites) all.insert(all.end(), s.begin(), s.end());
    return all;
}

Bytes Element(UCHAR id, const Bytes& body) { return Cat({{id, UCHAR(body.size())}, body}); }

// WPA vendor element: OUI 00-50-F2 type 1, version 1, group suite, pairwise list, AKM list.
Bytes Wpa(const Bytes& group, const std::vector<Bytes>& pairwise, const std::vector<Bytes>& akm) {
    return Element(221, Cat({{0x00, 0x50, 0xF2, 0x01, 0x01, 0x00}, group, Suites(pairwise), Suites(akm)}));
}

// RSN element: version 1, group suite, pairwise list, AKM list, capabilities when given.
Bytes Rsn(const Bytes& group, const std::vector<Bytes>& pairwise, const std::vector<Bytes>& akm,
          std::optional<USHORT> capabilities = 0) {
    Bytes body = Cat({{0x01, 0x00}, group, Suites(pairwise), Suites(akm)});
    if (capabilities) body.insert(body.end(), {UCHAR(*capabilities), UCHAR(*capabilities >> 8)});
    return Element(48, body);
}

// WAPI element: version 1, AKM list, unicast list, multicast suite, capabilities 0.
Bytes WapiSuite(UCHAR type) { return {0x00, 0x14, 0x72, type}; }
Bytes Wapi(const std::vector<Bytes>& akm, const std::vector<Bytes>& unicast, const Bytes& multicast,
           Bytes version = {0x01, 0x00}) {
    return Element(68, Cat({version, Suites(akm), Suites(unicast), multicast, {0x00, 0x00}}));
}
const Bytes WAPI_CERT = WapiSuite(1), WAPI_PSK = WapiSuite(2), SMS4_SUITE = WapiSuite(1);

struct Offer {
    ULONG authMode, authModeAux, wepStatus;
    ULONG wpaPairwise, wpaPairwiseAux, wpaGroup;
    ULONG rsnPairwise, rsnPairwiseAux, rsnGroup;
    ULONG groupWepSuite;
    UCHAR wpaMixed, rsnMixed, cckm, sha256;
    USHORT rsnCapability;
};

constexpr Offer NOTHING_PRIVATE = {OPEN, OPEN, WEP, OFF, OFF, OFF, OFF, OFF, OFF, 0, 0, 0, 0, 0, 0};
constexpr Offer NOTHING_OPEN = {OPEN, OPEN, OFF, OFF, OFF, OFF, OFF, OFF, OFF, 0, 0, 0, 0, 0, 0};

struct CipherCase {
    const char* name;
    UCHAR privacy;
    UCHAR bssType;
    Bytes ies;
    Offer expected;
    Bytes after = {};  // bytes of VarIes right after VarIeLen, never to be read
};

const CipherCase kCipherCases[] = {
    {"privacy bit, no element", 1, BSS_TYPE_INFRA, {}, NOTHING_PRIVATE},
    {"no privacy bit, no element", 0, BSS_TYPE_INFRA, {}, NOTHING_OPEN},
    {"WPA-PSK, TKIP then CCMP", 1, BSS_TYPE_INFRA, Wpa(WpaSuite(2), {WpaSuite(2), WpaSuite(4)}, {WpaSuite(2)}),
     {WPA_PSK, OPEN, AES, AES, TKIP, TKIP, OFF, OFF, OFF, 0, 1, 0, 0, 0, 0}},
    {"WPA-PSK, CCMP then TKIP", 1, BSS_TYPE_INFRA, Wpa(WpaSuite(2), {WpaSuite(4), WpaSuite(2)}, {WpaSuite(2)}),
     {WPA_PSK, OPEN, AES, AES, TKIP, TKIP, OFF, OFF, OFF, 0, 1, 0, 0, 0, 0}},
    {"WPA with 802.1X", 1, BSS_TYPE_INFRA, Wpa(WpaSuite(2), {WpaSuite(2)}, {WpaSuite(1)}),
     {WPA, OPEN, TKIP, TKIP, OFF, TKIP, OFF, OFF, OFF, 0, 0, 0, 0, 0, 0}},
    {"WPA with a WEP-40 group", 1, BSS_TYPE_INFRA, Wpa(WpaSuite(1), {WpaSuite(2)}, {WpaSuite(2)}),
     {WPA_PSK, OPEN, TKIP, TKIP, OFF, WEP, OFF, OFF, OFF, 1, 1, 0, 0, 0, 0}},
    {"WPA then RSN", 1, BSS_TYPE_INFRA,
     Cat({Wpa(WpaSuite(2), {WpaSuite(2)}, {WpaSuite(2)}), Rsn(RsnSuite(4), {RsnSuite(4)}, {RsnSuite(2)})}),
     {WPA_PSK, WPA2_PSK, AES, TKIP, OFF, TKIP, AES, OFF, AES, 0, 0, 0, 0, 0, 0}},
    {"RSN then WPA", 1, BSS_TYPE_INFRA,
     Cat({Rsn(RsnSuite(4), {RsnSuite(4)}, {RsnSuite(2)}), Wpa(WpaSuite(2), {WpaSuite(2)}, {WpaSuite(2)})}),
     {WPA2_PSK, WPA_PSK, TKIP, TKIP, OFF, TKIP, AES, OFF, AES, 0, 0, 0, 0, 0, 0}},
    {"ad hoc RSN", 1, BSS_TYPE_ADHOC, Rsn(RsnSuite(4), {RsnSuite(4)}, {RsnSuite(2)}),
     {WPA_NONE, WPA_NONE, AES, OFF, AES, AES, AES, OFF, AES, 0, 0, 0, 0, 0, 0}},
    {"ad hoc WPA", 1, BSS_TYPE_ADHOC, Wpa(WpaSuite(2), {WpaSuite(2)}, {WpaSuite(2)}),
     {WPA_NONE, WPA_NONE, TKIP, TKIP, TKIP, TKIP, OFF, OFF, OFF, 0, 0, 0, 0, 0, 0}},
    {"RSN PSK-SHA256", 1, BSS_TYPE_INFRA, Rsn(RsnSuite(4), {RsnSuite(4)}, {RsnSuite(6)}),
     {WPA2_PSK, OPEN, AES, OFF, OFF, OFF, AES, OFF, AES, 0, 0, 0, 0, 1, 0}},
    {"RSN 802.1X-SHA256", 1, BSS_TYPE_INFRA, Rsn(RsnSuite(4), {RsnSuite(4)}, {RsnSuite(5)}),
     {WPA2, OPEN, AES, OFF, OFF, OFF, AES, OFF, AES, 0, 0, 0, 0, 1, 0}},
    {"RSN 802.1X and PSK", 1, BSS_TYPE_INFRA, Rsn(RsnSuite(4), {RsnSuite(4)}, {RsnSuite(1), RsnSuite(2)}),
     {WPA2, WPA2_PSK, AES, OFF, OFF, OFF, AES, OFF, AES, 0, 0, 0, 0, 0, 0}},
    // After the Cisco AKM suite the walk stops: the capabilities are read at the next suite.
    {"RSN with the Cisco AKM first", 1, BSS_TYPE_INFRA, Rsn(RsnSuite(4), {RsnSuite(4)}, {CcxSuite(0), RsnSuite(2)}),
     {WPA2, OPEN, AES, OFF, OFF, OFF, AES, OFF, AES, 0, 0, 0, 1, 0, 0x0F00}},
    {"RSN capabilities", 1, BSS_TYPE_INFRA, Rsn(RsnSuite(4), {RsnSuite(4)}, {RsnSuite(2)}, 0x008C),
     {WPA2_PSK, OPEN, AES, OFF, OFF, OFF, AES, OFF, AES, 0, 0, 0, 0, 0, 0x008C}},
    {"RSN without capabilities", 1, BSS_TYPE_INFRA, Rsn(RsnSuite(4), {RsnSuite(4)}, {RsnSuite(2)}, std::nullopt),
     {WPA2_PSK, OPEN, AES, OFF, OFF, OFF, AES, OFF, AES, 0, 0, 0, 0, 0, 0}, {0x8C, 0x00}},
    {"RSN with a WEP-104 group and TKIP", 1, BSS_TYPE_INFRA, Rsn(RsnSuite(5), {RsnSuite(2)}, {RsnSuite(2)}),
     {WPA2_PSK, OPEN, TKIP, OFF, OFF, OFF, TKIP, OFF, WEP, 5, 0, 1, 0, 0, 0}},
    {"RSN version 2 is skipped", 1, BSS_TYPE_INFRA,
     Element(48, Cat({{0x02, 0x00}, RsnSuite(4), Suites({RsnSuite(4)}), Suites({RsnSuite(2)})})), NOTHING_PRIVATE},
    {"RSN group suite of another OUI is skipped", 1, BSS_TYPE_INFRA, Rsn(WpaSuite(4), {RsnSuite(4)}, {RsnSuite(2)}),
     NOTHING_PRIVATE},
    {"CKIP-style element: Cisco group suite of type 1", 1, BSS_TYPE_INFRA,
     Wpa(CcxSuite(1), {WpaSuite(2)}, {WpaSuite(2)}),
     {OPEN, OPEN, WEP, WEP, OFF, WEP, OFF, OFF, OFF, 0, 0, 0, 0, 0, 0}},
    {"WAPI with both AKM suites", 1, BSS_TYPE_INFRA, Wapi({WAPI_CERT, WAPI_PSK}, {SMS4_SUITE}, SMS4_SUITE),
     {WAI_BOTH, WAI_BOTH, SMS4, SMS4, OFF, SMS4, OFF, OFF, OFF, 0, 0, 0, 0, 0, 0}},
    {"WAPI pre-shared key only", 1, BSS_TYPE_INFRA, Wapi({WAPI_PSK}, {SMS4_SUITE}, SMS4_SUITE),
     {WAI_PSK, WAI_PSK, SMS4, SMS4, OFF, SMS4, OFF, OFF, OFF, 0, 0, 0, 0, 0, 0}},
    {"WAPI certificate only", 1, BSS_TYPE_INFRA, Wapi({WAPI_CERT}, {SMS4_SUITE}, SMS4_SUITE),
     {WAI_CERT, WAI_CERT, SMS4, SMS4, OFF, SMS4, OFF, OFF, OFF, 0, 0, 0, 0, 0, 0}},
    {"WAPI with another multicast suite", 1, BSS_TYPE_INFRA, Wapi({WAPI_PSK}, {SMS4_SUITE}, WapiSuite(2)),
     NOTHING_PRIVATE},
    {"WAPI version 2", 1, BSS_TYPE_INFRA, Wapi({WAPI_PSK}, {SMS4_SUITE}, SMS4_SUITE, {0x02, 0x00}), NOTHING_PRIVATE},
    {"a vendor element of another OUI", 1, BSS_TYPE_INFRA, Element(221, {0x00, 0x11, 0x22, 0x01, 0x01, 0x00}),
     NOTHING_PRIVATE},

    // Malformed: counts and lengths that claim more than the element or the list holds.
    {"RSN pairwise count beyond the element", 1, BSS_TYPE_INFRA,
     Element(48, Cat({{0x01, 0x00}, RsnSuite(4), Count(5), RsnSuite(4)})),
     {OPEN, OPEN, AES, OFF, OFF, OFF, AES, OFF, AES, 0, 0, 0, 0, 0, 0}, Cat({RsnSuite(2), Suites({RsnSuite(2)})})},
    {"RSN AKM count beyond the element", 1, BSS_TYPE_INFRA,
     Element(48, Cat({{0x01, 0x00}, RsnSuite(4), Suites({RsnSuite(4)}), Count(3), RsnSuite(2)})),
     {WPA2_PSK, OPEN, AES, OFF, OFF, OFF, AES, OFF, AES, 0, 0, 0, 0, 0, 0}, Cat({RsnSuite(1), RsnSuite(1)})},
    {"RSN AKM list cut inside a suite", 1, BSS_TYPE_INFRA,
     Element(48, Cat({{0x01, 0x00}, RsnSuite(4), Suites({RsnSuite(4)}), Count(1), {0x00, 0x0F}})),
     {OPEN, OPEN, AES, OFF, OFF, OFF, AES, OFF, AES, 0, 0, 0, 0, 0, 0}, {0xAC, 0x02}},
    {"RSN of version and half a group suite", 1, BSS_TYPE_INFRA, Element(48, {0x01, 0x00, 0x00, 0x0F}),
     NOTHING_PRIVATE, {0xAC, 0x04}},
    {"WPA pairwise count 65535", 1, BSS_TYPE_INFRA,
     Element(221, Cat({{0x00, 0x50, 0xF2, 0x01, 0x01, 0x00}, WpaSuite(2), Count(0xFFFF), WpaSuite(4)})),
     {OPEN, OPEN, AES, AES, OFF, TKIP, OFF, OFF, OFF, 0, 1, 0, 0, 0, 0}, Cat({WpaSuite(2), Suites({WpaSuite(2)})})},
    {"element longer than the list ends the walk", 1, BSS_TYPE_INFRA,
     Cat({Wpa(WpaSuite(2), {WpaSuite(2)}, {WpaSuite(2)}), Bytes{48, 20, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04}}),
     {WPA_PSK, OPEN, TKIP, TKIP, OFF, TKIP, OFF, OFF, OFF, 0, 0, 0, 0, 0, 0},
     Cat({Suites({RsnSuite(4)}), Suites({RsnSuite(2)}), {0, 0}})},
    {"WAPI element ending before its multicast suite", 1, BSS_TYPE_INFRA,
     Element(68, Cat({{0x01, 0x00}, Suites({WAPI_PSK, WAPI_CERT}), Suites({SMS4_SUITE})})), NOTHING_PRIVATE,
     SMS4_SUITE},
    {"Cisco group OUI in an element of 11 bytes", 0, BSS_TYPE_INFRA,
     Element(221, {0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, CCX_OUI[0], CCX_OUI[1], CCX_OUI[2]}), NOTHING_OPEN,
     {0x00, 0x00}},
};

TEST(BssCipherParse, SecurityOfferFromTheElements) {
    // Past VarIeLen the field holds an RSN element with 802.1X that must never be read.
    const Bytes trap = Rsn(RsnSuite(2), {RsnSuite(2)}, {RsnSuite(1)});
    for (const CipherCase& c : kCipherCases) {
        SCOPED_TRACE(c.name);
        auto entry = std::make_unique<BssEntry>();
        Bytes field = Cat({c.ies, c.after});
        while (field.size() < BSS_VAR_IES_LEN) field.insert(field.end(), trap.begin(), trap.end());
        std::memcpy(entry->VarIes, field.data(), BSS_VAR_IES_LEN);
        entry->VarIeLen = static_cast<USHORT>(c.ies.size());
        entry->Privacy = c.privacy;
        entry->BssType = c.bssType;

        BssCipherParse(entry.get());
        const Offer& x = c.expected;
        EXPECT_EQ(x.authMode, entry->AuthMode);
        EXPECT_EQ(x.authModeAux, entry->AuthModeAux);
        EXPECT_EQ(x.wepStatus, entry->WepStatus);
        EXPECT_EQ(x.wpaPairwise, entry->WpaPairwiseCipher);
        EXPECT_EQ(x.wpaPairwiseAux, entry->WpaPairwiseCipherAux);
        EXPECT_EQ(x.wpaGroup, entry->WpaGroupCipher);
        EXPECT_EQ(x.rsnPairwise, entry->RsnPairwiseCipher);
        EXPECT_EQ(x.rsnPairwiseAux, entry->RsnPairwiseCipherAux);
        EXPECT_EQ(x.rsnGroup, entry->RsnGroupCipher);
        EXPECT_EQ(x.groupWepSuite, entry->GroupWepSuite);
        EXPECT_EQ(x.wpaMixed, entry->WpaMixedCiphers);
        EXPECT_EQ(x.rsnMixed, entry->RsnMixedCiphers);
        EXPECT_EQ(x.cckm, entry->CckmAkm);
        EXPECT_EQ(x.sha256, entry->RsnSha256Akm);
        EXPECT_EQ(x.rsnCapability, entry->RsnCapability);
    }
}

TEST(BssCipherParse, SevenByteVendorElementMarksTheEntryAndIsNeverCleared) {
    struct {
        UCHAR bodyLen;
        UCHAR expected;
    } cases[] = {{7, 1}, {6, 0}, {8, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "body " << int(c.bodyLen));
        auto entry = std::make_unique<BssEntry>();
        Bytes body = {VENDOR_IE7_OUI[0], VENDOR_IE7_OUI[1], VENDOR_IE7_OUI[2]};
        body.resize(c.bodyLen, 0x01);
        const Bytes ie = Element(221, body);
        std::memcpy(entry->VarIes, ie.data(), ie.size());
        entry->VarIeLen = static_cast<USHORT>(ie.size());
        BssCipherParse(entry.get());
        EXPECT_EQ(c.expected, entry->VendorIe7Seen);
        entry->VarIeLen = 0;
        BssCipherParse(entry.get());
        EXPECT_EQ(c.expected, entry->VendorIe7Seen);
    }
}

TEST(BssCipherParse, RunsOnEveryStoredFrame) {
    auto pAd = driver_test::ZeroAdapter();
    auto entry = std::make_unique<BssEntry>();
    BssFrame f;
    f.capabilityInfo = 0x0011;
    f.varIes = Rsn(RsnSuite(4), {RsnSuite(4)}, {RsnSuite(2)});
    BssEntrySet(pAd.get(), entry.get(), f.Fields());
    EXPECT_EQ(WPA2_PSK, entry->AuthMode);
    EXPECT_EQ(AES, entry->WepStatus);
    f.varIes.clear();
    f.capabilityInfo = 0x0001;
    BssEntrySet(pAd.get(), entry.get(), f.Fields());
    EXPECT_EQ(OPEN, entry->AuthMode);
    EXPECT_EQ(OFF, entry->WepStatus);
}

// ---- The multiple-SSID record ----

Bytes Record(ULONG word, const std::string& ssid) {
    Bytes r = {0x00, UCHAR(word >> 24), UCHAR(word >> 16), UCHAR(word >> 8), UCHAR(word), UCHAR(ssid.size())};
    r.insert(r.end(), ssid.begin(), ssid.end());
    return r;
}

constexpr ULONG Word(ULONG group, ULONG pairwise, ULONG akm) { return group | pairwise << 4 | akm << 25; }

struct RecordCase {
    const char* name;
    ULONG word;
    Bytes varIes;        // the synthesised element expected in VarIes
    ULONG authMode;
    ULONG wepStatus;
    ULONG wpaPairwise, wpaGroup, rsnPairwise, rsnGroup;
    ULONG groupWepSuite;
    UCHAR wpaMixed, rsnMixed;
    UCHAR ckip;
    USHORT capabilityInfo;  // from 0x0001 (and 0x0011 for the open case)
};

const RecordCase kRecordCases[] = {
    {"open BSS", 0, {}, OPEN, OFF, OFF, OFF, OFF, OFF, 0, 0, 0, 0, 0x0001},
    {"WPA-PSK, TKIP group and pairwise", Word(3, 8, 2),
     {221, 22, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01,
      0x00, 0x00, 0x50, 0xF2, 0x02},
     WPA_PSK, TKIP, TKIP, TKIP, OFF, OFF, 0, 0, 0, 0, 0x0011},
    {"WPA 802.1X, WEP-40 group, CCMP", Word(1, 16, 1),
     {221, 22, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x04, 0x01,
      0x00, 0x00, 0x50, 0xF2, 0x01},
     WPA, AES, AES, WEP, OFF, OFF, 1, 1, 0, 0, 0x0011},
    {"WPA2-PSK, CCMP", Word(4, 16, 8),
     {48, 20, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x04, 0x01, 0x00, 0x00, 0x0F, 0xAC,
      0x02, 0x00, 0x00},
     WPA2_PSK, AES, OFF, OFF, AES, AES, 0, 0, 0, 0, 0x0011},
    {"WPA2 802.1X, WEP-104 group, TKIP", Word(2, 8, 4),
     {48, 20, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x05, 0x01, 0x00, 0x00, 0x0F, 0xAC, 0x02, 0x01, 0x00, 0x00, 0x0F, 0xAC,
      0x01, 0x00, 0x00},
     WPA2, TKIP, OFF, OFF, TKIP, WEP, 5, 0, 1, 0, 0x0011},
    {"Cisco-compatible key management, TKIP", Word(3, 8, 16),
     Bytes(std::begin(CCKM_IE_TEMPLATE), std::end(CCKM_IE_TEMPLATE)), WPA, TKIP, TKIP, TKIP, OFF, OFF, 0, 0, 0, 0,
     0x0011},
    {"Cisco-compatible key management, AES", Word(4, 16, 32),
     Bytes(std::begin(CCKM_IE_TEMPLATE), std::end(CCKM_IE_TEMPLATE)), WPA2, AES, OFF, OFF, AES, AES, 0, 0, 0, 0,
     0x0011},
    {"CKIP pairwise 64", Word(1, 64, 0), {}, OPEN, WEP, OFF, OFF, OFF, OFF, 0, 0, 0, 0x10, 0x0011},
    {"CKIP pairwise 32", Word(1, 32, 0), {}, OPEN, WEP, OFF, OFF, OFF, OFF, 0, 0, 0, 0x18, 0x0011},
    {"CKIP pairwise 128", Word(2, 128, 3), {}, OPEN, WEP, OFF, OFF, OFF, OFF, 0, 0, 0, 0x08, 0x0011},
    {"unknown AKM, no CKIP code", Word(1, 8, 0), {}, OPEN, WEP, OFF, OFF, OFF, OFF, 0, 0, 0, 0, 0x0011},
    {"bits outside the fields are ignored", Word(3, 8, 2) | 0x81F80000u,
     {221, 22, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01,
      0x00, 0x00, 0x50, 0xF2, 0x02},
     WPA_PSK, TKIP, TKIP, TKIP, OFF, OFF, 0, 0, 0, 0, 0x0011},
};

TEST(BssParseVendorSecurityIe, SecurityWordOfAMultiSsidRecord) {
    auto pAd = driver_test::ZeroAdapter();
    for (const RecordCase& c : kRecordCases) {
        SCOPED_TRACE(c.name);
        auto entry = std::make_unique<BssEntry>();
        entry->CapabilityInfo = c.word == 0 ? 0x0011 : 0x0001;
        entry->Privacy = c.word == 0 ? 1 : 0;
        entry->CkipFlag = 0x18;
        entry->VarIeLen = 10;
        const Bytes record = Record(c.word, "guest");
        BssParseVendorSecurityIe(pAd.get(), entry.get(), record.data(), record.size(), 0, nullptr);
        EXPECT_EQ(c.varIes, Bytes(entry->VarIes, entry->VarIes + entry->VarIeLen));
        EXPECT_EQ(c.authMode, entry->AuthMode);
        EXPECT_EQ(c.authMode, entry->AuthModeAux);
        EXPECT_EQ(c.wepStatus, entry->WepStatus);
        EXPECT_EQ(c.wpaPairwise, entry->WpaPairwiseCipher);
        EXPECT_EQ(c.wpaGroup, entry->WpaGroupCipher);
        EXPECT_EQ(c.rsnPairwise, entry->RsnPairwiseCipher);
        EXPECT_EQ(c.rsnGroup, entry->RsnGroupCipher);
        EXPECT_EQ(c.groupWepSuite, entry->GroupWepSuite);
        EXPECT_EQ(c.wpaMixed, entry->WpaMixedCiphers);
        EXPECT_EQ(c.rsnMixed, entry->RsnMixedCiphers);
        EXPECT_EQ(c.ckip, entry->CkipFlag);
        EXPECT_EQ(c.capabilityInfo, entry->CapabilityInfo);
        EXPECT_EQ(1, entry->Privacy);  // an open record leaves Privacy as it was (1 here)
    }
}

TEST(BssParseVendorSecurityIe, ElementListBecomesVarIesWithoutItsWpaElements) {
    auto pAd = driver_test::ZeroAdapter();
    const Bytes ssidIe = Element(0, BytesOf("guest"));
    const Bytes wpaIe = Wpa(WpaSuite(4), {WpaSuite(4)}, {WpaSuite(2)});
    const Bytes rsnIe = Rsn(RsnSuite(4), {RsnSuite(4)}, {RsnSuite(2)});
    const Bytes list = Cat({ssidIe, wpaIe, rsnIe});
    const Bytes record = Record(Word(3, 8, 2), "guest");
    auto entry = std::make_unique<BssEntry>();
    BssParseVendorSecurityIe(pAd.get(), entry.get(), record.data(), record.size(), static_cast<USHORT>(list.size()),
                             list.data());
    const Bytes synthesised = {221, 22, 0x00, 0x50, 0xF2, 0x01, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02, 0x01, 0x00,
                               0x00, 0x50, 0xF2, 0x02, 0x01, 0x00, 0x00, 0x50, 0xF2, 0x02};
    EXPECT_EQ(Cat({ssidIe, rsnIe, synthesised}), Bytes(entry->VarIes, entry->VarIes + entry->VarIeLen));
}

struct MalformedRecordCase {
    const char* name;
    Bytes record;
    Bytes list;
    USHORT expectedVarIeLen;
    ULONG expectedWepStatus;
};

const MalformedRecordCase kMalformedRecords[] = {
    {"record too short for its security word", {0x00, 0x06, 0x00, 0x00}, {}, 0, OFF},
    {"element list with a truncated element", Record(Word(3, 8, 2), "x"), {0, 4, 'a', 'b', 'c', 'd', 50, 9, 1},
     6 + 24, TKIP},
    {"element list filling VarIes: no room for the built element", Record(Word(3, 8, 2), "x"),
     Cat({Element(221, Bytes(255, 1)), Element(221, Bytes(255, 2)), Element(221, Bytes(255, 3)),
          Element(221, Bytes(247, 4))}),
     1020, TKIP},
    {"element list longer than VarIes", Record(Word(3, 8, 2), "x"),
     Cat({Element(221, Bytes(255, 1)), Element(221, Bytes(255, 2)), Element(221, Bytes(255, 3)),
          Element(221, Bytes(255, 4)), Element(0, {'a'})}),
     771 + 24, TKIP},
};

TEST(BssParseVendorSecurityIe, MalformedRecordsAndListsStayInBounds) {
    auto pAd = driver_test::ZeroAdapter();
    for (const MalformedRecordCase& c : kMalformedRecords) {
        SCOPED_TRACE(c.name);
        auto entry = std::make_unique<BssEntry>();
        entry->WscBeaconIe[0] = 0x5A;  // the field after VarIes
        BssParseVendorSecurityIe(pAd.get(), entry.get(), c.record.data(), c.record.size(),
                                 static_cast<USHORT>(c.list.size()), c.list.empty() ? nullptr : c.list.data());
        EXPECT_EQ(c.expectedVarIeLen, entry->VarIeLen);
        EXPECT_EQ(c.expectedWepStatus, entry->WepStatus);
        EXPECT_EQ(0x5A, entry->WscBeaconIe[0]);
    }
}

}  // namespace
