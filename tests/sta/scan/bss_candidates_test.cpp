// Join candidates: which scan-table entries BssTableSsidSort keeps for an SSID and the
// station's configuration, and the orderings (signal with the client extensions' load and
// neighbour rules, 5 GHz first, the WPS access point first). The entries carry the security
// fields that the element parse gives the access points named in each case.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "driver/sta/scan/bss_table.h"
#include "platform/kernel/pool.h"
#include "tests/support/driver_test_support.h"

namespace {

// ---- Entries as the element parse leaves them for a few kinds of access point ----

enum class Ap {
    OPEN,                  // no privacy, no security element
    WEP,                   // privacy bit only
    WEP_VENDOR_IE7,        // privacy bit and the 7-byte vendor element
    WPA_TKIP_WEP40_GROUP,  // WPA-PSK, pairwise TKIP, group WEP-40
    WPA_TKIP_WEP104_GROUP, // WPA-PSK, pairwise TKIP, group WEP-104
    WPA_PSK_TKIP,          // WPA-PSK, TKIP pairwise and group
    WPA2_PSK_AES,          // RSN PSK, CCMP pairwise and group
    WPA2_PSK_AES_TKIP_GROUP,  // RSN PSK, CCMP pairwise, TKIP group
    WPA2_EAP_AES,          // RSN 802.1X, CCMP
    WPA_WPA2_PSK_MIXED,    // WPA element then RSN element, both PSK
    PRIVACY_WITH_TKIP,     // privacy bit, WPA-PSK TKIP (no WEP group)
    WAI_PSK_AND_CERT,      // WAPI, both AKM suites, SMS4
    WAI_CERT,              // WAPI, certificate suite only
    WAI_PSK_NO_SMS4,       // a WAPI mode without the SMS4 match (as an odd entry)
};

constexpr ULONG DIS = ENCRYPTION_DISABLED;
// The same short names appear in the enum above. It is a scoped enum, so Ap::WEP and this cipher
// value do not clash.
constexpr ULONG WEP = ENCRYPTION_WEP_ENABLED;
constexpr ULONG TKIP = ENCRYPTION_TKIP_ENABLED;
constexpr ULONG AES = ENCRYPTION_AES_ENABLED;
constexpr ULONG SMS4 = ENCRYPTION_SMS4_ENABLED;

// First sets every security field to the state of an open or plain WEP entry, then lets the switch
// add what the named kind of access point announces. Because all fields are reset, nothing is left
// from a previous kind.
void SetSecurity(BssEntry* e, Ap ap) {
    e->Privacy = ap == Ap::OPEN ? 0 : 1;
    e->WepStatus = ap == Ap::OPEN ? DIS : WEP;
    e->AuthMode = e->AuthModeAux = 0;
    e->WpaPairwiseCipher = e->WpaPairwiseCipherAux = e->WpaGroupCipher = DIS;
    e->RsnPairwiseCipher = e->RsnPairwiseCipherAux = e->RsnGroupCipher = DIS;
    e->WpaMixedCiphers = e->RsnMixedCiphers = 0;
    e->GroupWepSuite = 0;
    e->VendorIe7Seen = 0;
    // Fills the WPA half of the entry. The mixed flag is set when pairwise and group cipher
    // differ, and WepStatus takes the pairwise cipher.
    auto wpa = [e](ULONG auth, ULONG pairwise, ULONG group, ULONG wepSuite) {
        e->AuthMode = auth;
        e->WpaPairwiseCipher = pairwise;
        e->WpaGroupCipher = group;
        e->GroupWepSuite = wepSuite;
        e->WpaMixedCiphers = pairwise != group;
        e->WepStatus = pairwise;
    };
    // Fills the RSN half and leaves the authentication mode to the caller, since a pure RSN entry
    // keeps it in AuthMode and a mixed one in AuthModeAux.
    auto rsn = [e](ULONG pairwise, ULONG group) {
        e->RsnPairwiseCipher = pairwise;
        e->RsnGroupCipher = group;
        e->RsnMixedCiphers = pairwise != group;
        e->WepStatus = pairwise;
    };
    switch (ap) {
    case Ap::OPEN:
    case Ap::WEP: break;
    case Ap::WEP_VENDOR_IE7: e->VendorIe7Seen = 1; break;
    // The last argument is the group WEP suite, 1 for WEP-40 here and 5 for WEP-104 in the next
    // case.
    case Ap::WPA_TKIP_WEP40_GROUP: wpa(AUTH_MODE_WPA_PSK, TKIP, WEP, 1); break;
    case Ap::WPA_TKIP_WEP104_GROUP: wpa(AUTH_MODE_WPA_PSK, TKIP, WEP, 5); break;
    case Ap::WPA_PSK_TKIP:
    case Ap::PRIVACY_WITH_TKIP: wpa(AUTH_MODE_WPA_PSK, TKIP, TKIP, 0); break;
    case Ap::WPA2_PSK_AES: e->AuthMode = AUTH_MODE_WPA2_PSK; rsn(AES, AES); break;
    case Ap::WPA2_PSK_AES_TKIP_GROUP: e->AuthMode = AUTH_MODE_WPA2_PSK; rsn(AES, TKIP); break;
    case Ap::WPA2_EAP_AES: e->AuthMode = AUTH_MODE_WPA2; rsn(AES, AES); break;
    case Ap::WPA_WPA2_PSK_MIXED:
        // The order matters. Both helpers write WepStatus and the later one wins, so the mixed
        // entry ends with AES there, while TKIP stays readable in the WPA pairwise field. The WPA
        // mode takes AuthMode and the RSN mode the auxiliary field.
        wpa(AUTH_MODE_WPA_PSK, TKIP, TKIP, 0);
        e->AuthModeAux = AUTH_MODE_WPA2_PSK;
        rsn(AES, TKIP);
        break;
    case Ap::WAI_PSK_AND_CERT:
    case Ap::WAI_CERT:
        e->AuthMode = e->AuthModeAux = ap == Ap::WAI_CERT ? AUTH_MODE_WAI_CERT : AUTH_MODE_WAI_PSK_CERT;
        // WAPI entries reuse the WPA cipher fields for SMS4, while the RSN fields stay disabled.
        e->WpaPairwiseCipher = e->WpaGroupCipher = SMS4;
        e->WepStatus = SMS4;
        break;
    // The mode is right, but both the WPA ciphers and WepStatus lack SMS4. This lets the tests
    // tell a check of the mode from a check of the cipher.
    case Ap::WAI_PSK_NO_SMS4: e->AuthMode = e->AuthModeAux = AUTH_MODE_WAI_PSK; e->WepStatus = TKIP; break;
    }
}

// The defaults describe an open infrastructure access point called net on channel 1 at -50 dBm, so
// a case names just what differs, and {2} alone is a full entry.
struct Bss {
    UCHAR id;             // last byte of the BSSID
    Ap ap = Ap::OPEN;
    const char* ssid = "net";
    UCHAR channel = 1;
    CHAR rssi = -50;
    UCHAR bssType = BSS_TYPE_INFRA;
    UCHAR hidden = 0;     // HiddenInBeacon
};

void Fill(BssEntry* e, const Bss& b) {
    *e = {};
    const UCHAR bssid[MAC_ADDR_LEN] = {0x02, 0x00, 0x00, 0x00, 0x00, b.id};
    std::memcpy(e->Bssid, bssid, MAC_ADDR_LEN);
    // The stored length leaves out the terminating zero, so an empty string gives length 0, which
    // is how the tests describe an SSID that was not learnt.
    e->SsidLen = static_cast<UCHAR>(std::strlen(b.ssid));
    std::memcpy(e->Ssid, b.ssid, e->SsidLen);
    e->Channel = b.channel;
    e->Rssi = b.rssi;
    e->BssType = b.bssType;
    e->HiddenInBeacon = b.hidden;
    SetSecurity(e, b.ap);
}

// Reads as many entries as the table counts, so leftovers beyond the count do not appear in the
// result. The last BSSID byte is enough to name an entry because Fill gives all entries the same
// first five bytes.
std::vector<UCHAR> Ids(const BssTable& t) {
    std::vector<UCHAR> ids;
    for (ULONG i = 0; i < t.BssNr.Read(); ++i) ids.push_back(t.Entry[i].Bssid[5]);
    return ids;
}

// The defaults are an open, unencrypted infrastructure station with DFS off and WPS idle. The
// cases with WPS running use state 2.
struct Config {
    ULONG authMode = AUTH_MODE_OPEN;
    ULONG cipher = DIS;
    UCHAR strictWepMatch = 0;
    UCHAR bssType = BSS_TYPE_INFRA;
    UCHAR dfs = 0;
    ULONG wscState = 0;
};

class BssCandidates : public ::testing::Test {
protected:
    // A zeroed adapter also means that no WPS access point is chosen, no neighbour is listed and
    // the 5 GHz preference is off until a test sets them.
    std::unique_ptr<QXMPAdapter> pAd = driver_test::ZeroAdapter();
    std::unique_ptr<BssTable> out = std::make_unique<BssTable>();

    // Writes all six settings on each call, so a loop can reuse the fixture without carrying them
    // from one case to the next. It does not reset the pair and group cipher, the band preference
    // or the chosen WPS access point, and tests that change those have to handle them.
    void Configure(const Config& c) {
        pAd->Security.Cfg.AuthMode = c.authMode;
        pAd->Security.Cfg.EncryptionStatus.Write(c.cipher);
        pAd->Sta.Cfg.StrictWepMatch = c.strictWepMatch;
        pAd->Sta.Cfg.InfrastructureMode = c.bssType;
        pAd->Radio.Cfg.DfsEnable = c.dfs;
        pAd->Wps.Cfg.WscState = c.wscState;
    }
    void Scan(std::initializer_list<Bss> list) {
        BssTable& scan = pAd->Mlme.ScanTab;
        scan.BssNr.Write(0);
        // Add returns the count before the addition, which is the index of the first free entry.
        for (const Bss& b : list) Fill(&scan.Entry[scan.BssNr.Add(1)], b);
    }
    std::vector<UCHAR> Sort(const char* ssid) {
        // The SSID goes in as bytes and length, and an empty string asks for any SSID. The call
        // can also change the adapter's security configuration while WPS runs, not just the output
        // table.
        BssTableSsidSort(pAd.get(), out.get(), reinterpret_cast<const UCHAR*>(ssid),
                         static_cast<UCHAR>(std::strlen(ssid)));
        return Ids(*out);
    }
};

struct SelectionCase {
    const char* name;
    Config config;
    std::vector<Bss> scan;
    const char* ssid;
    std::vector<UCHAR> expected;  // BSSID ids of the candidates, in order
};

// Each case holds one or two access points of equal signal, so the expected list is the
// accepted ones in scan order.
const std::vector<SelectionCase> kSelection = {
    {"Wpa2PskAesAcceptsAesPairwiseWithTkipGroup", {AUTH_MODE_WPA2_PSK, AES},
     {{1, Ap::WPA2_PSK_AES_TKIP_GROUP}}, "net", {1}},
    {"Wpa2PskAesAcceptsAesOnly", {AUTH_MODE_WPA2_PSK, AES}, {{1, Ap::WPA2_PSK_AES}}, "net", {1}},
    {"Wpa2PskTkipRefusesAesOnly", {AUTH_MODE_WPA2_PSK, TKIP}, {{1, Ap::WPA2_PSK_AES}}, "net", {}},
    {"Wpa2PskTkipRefusesTkipGroupWithAesPairwise", {AUTH_MODE_WPA2_PSK, TKIP},
     {{1, Ap::WPA2_PSK_AES_TKIP_GROUP}}, "net", {}},
    {"Wpa2PskRefusesWpa2Eap", {AUTH_MODE_WPA2_PSK, AES}, {{1, Ap::WPA2_EAP_AES}}, "net", {}},
    {"WpaPskTkipAcceptsWep104Group", {AUTH_MODE_WPA_PSK, TKIP}, {{1, Ap::WPA_TKIP_WEP104_GROUP}}, "net", {1}},
    {"WpaPskTkipAcceptsWep40Group", {AUTH_MODE_WPA_PSK, TKIP}, {{1, Ap::WPA_TKIP_WEP40_GROUP}}, "net", {1}},
    {"WpaPskAesRefusesTkipOnly", {AUTH_MODE_WPA_PSK, AES}, {{1, Ap::WPA_PSK_TKIP}}, "net", {}},
    {"MixedApOffersBothModes", {AUTH_MODE_WPA2_PSK, AES}, {{1, Ap::WPA_WPA2_PSK_MIXED}}, "net", {1}},
    {"MixedApTakesWpaPskThroughItsFirstMode", {AUTH_MODE_WPA_PSK, TKIP}, {{1, Ap::WPA_WPA2_PSK_MIXED}}, "net", {1}},
    {"OpenAcceptsOpen", {AUTH_MODE_OPEN, DIS}, {{1, Ap::OPEN}}, "net", {1}},
    {"OpenRefusesPlainWep", {AUTH_MODE_OPEN, DIS}, {{1, Ap::WEP}}, "net", {}},
    {"OpenAcceptsWepThroughTheVendorElement", {AUTH_MODE_OPEN, DIS}, {{1, Ap::WEP_VENDOR_IE7}}, "net", {1}},
    {"OpenAcceptsAWepGroupSuite", {AUTH_MODE_OPEN, DIS}, {{1, Ap::WPA_TKIP_WEP40_GROUP}}, "net", {1}},
    {"OpenStrictStillAcceptsTheVendorElement", {AUTH_MODE_OPEN, DIS, 1}, {{1, Ap::WEP_VENDOR_IE7}}, "net", {1}},
    {"WepAcceptsWep", {AUTH_MODE_OPEN, WEP}, {{1, Ap::WEP}}, "net", {1}},
    {"WepAcceptsPrivacyWithTkip", {AUTH_MODE_OPEN, WEP}, {{1, Ap::PRIVACY_WITH_TKIP}}, "net", {1}},
    {"WepStrictRefusesPrivacyWithTkip", {AUTH_MODE_OPEN, WEP, 1}, {{1, Ap::PRIVACY_WITH_TKIP}}, "net", {}},
    {"WepRefusesOpen", {AUTH_MODE_SHARED, WEP}, {{1, Ap::OPEN}}, "net", {}},
    {"WaiPskAcceptsBothWapiSuites", {AUTH_MODE_WAI_PSK, SMS4}, {{1, Ap::WAI_PSK_AND_CERT}}, "net", {1}},
    {"WaiPskRefusesCertificateOnly", {AUTH_MODE_WAI_PSK, SMS4}, {{1, Ap::WAI_CERT}}, "net", {}},
    {"WaiPskRefusesWithoutSms4", {AUTH_MODE_WAI_PSK, SMS4}, {{1, Ap::WAI_PSK_NO_SMS4}}, "net", {}},
    {"WaiCertAcceptsBothWapiSuites", {AUTH_MODE_WAI_CERT, SMS4}, {{1, Ap::WAI_PSK_AND_CERT}}, "net", {1}},
    {"WaiCertAcceptsCertificateOnly", {AUTH_MODE_WAI_CERT, SMS4}, {{1, Ap::WAI_CERT}}, "net", {1}},
    {"OnlyTheNamedSsidCounts", {}, {{1, Ap::OPEN, "other"}, {2, Ap::OPEN, "net"}, {3, Ap::OPEN, "net2"}}, "net", {2}},
    {"AnSsidNeverLearntIsNoCandidate", {}, {{1, Ap::OPEN, ""}}, "net", {}},
    {"OnlyTheConfiguredBssType", {}, {{1, Ap::OPEN, "net", 1, -50, BSS_TYPE_ADHOC}, {2}}, "net", {2}},
    {"AnyOpenSsidWhenNoneIsAsked", {}, {{1, Ap::OPEN, "a"}, {2, Ap::WEP, "b"}, {3, Ap::OPEN, "c"}}, "", {1, 3}},
    {"AnySsidSkipsAHiddenBeacon", {}, {{1, Ap::OPEN, "a", 1, -50, BSS_TYPE_INFRA, 1}, {2, Ap::OPEN, "b"}}, "", {2}},
    {"AnySsidSkipsAnEmptyStoredSsid", {}, {{1, Ap::OPEN, ""}, {2, Ap::OPEN, "b"}}, "", {2}},
    {"AnySsidAppliesTheWpaFamilyTest", {AUTH_MODE_WPA2_PSK, AES},
     {{1, Ap::WPA2_PSK_AES, "a"}, {2, Ap::WPA_PSK_TKIP, "b"}, {3, Ap::WPA2_PSK_AES_TKIP_GROUP, "c"}}, "", {1, 3}},
    {"AnySsidWapiNeedsOnlyTheSameMode", {AUTH_MODE_WAI_PSK, SMS4}, {{1, Ap::WAI_PSK_NO_SMS4, "a"}}, "", {1}},
    {"WpsTakesAnEmptyStoredSsidForAnEmptyRequest", {.wscState = 2}, {{1, Ap::WPA2_PSK_AES, ""}}, "", {1}},
    {"WpsTakesANamedMatchWhateverItsSecurity", {AUTH_MODE_OPEN, DIS, 1, BSS_TYPE_INFRA, 0, 2},
     {{1, Ap::WPA2_PSK_AES}}, "net", {1}},
    {"AdhocSkipsRadarChannelsWhileDfsIsOn", {AUTH_MODE_OPEN, DIS, 0, BSS_TYPE_ADHOC, 1},
     {{1, Ap::OPEN, "net", 52, -50, BSS_TYPE_ADHOC}, {2, Ap::OPEN, "net", 48, -50, BSS_TYPE_ADHOC},
      {3, Ap::OPEN, "net", 64, -50, BSS_TYPE_ADHOC}, {4, Ap::OPEN, "net", 100, -50, BSS_TYPE_ADHOC}},
     "net", {2, 4}},
    {"AdhocKeepsRadarChannelsWhileDfsIsOff", {AUTH_MODE_OPEN, DIS, 0, BSS_TYPE_ADHOC, 0},
     {{1, Ap::OPEN, "net", 52, -50, BSS_TYPE_ADHOC}}, "net", {1}},
    {"InfrastructureKeepsRadarChannels", {AUTH_MODE_OPEN, DIS, 0, BSS_TYPE_INFRA, 1},
     {{1, Ap::OPEN, "net", 56}}, "net", {1}},
};

// Runs the table above. For an ad hoc station with DFS on, for example, channels 52 and 64 are
// dropped while 48 and 100 stay, so ids 2 and 4 remain. The same channels are accepted with DFS
// off or in infrastructure mode.
TEST_F(BssCandidates, SelectionFollowsTypeSsidAndSecurityRules) {
    for (const SelectionCase& c : kSelection) {
        SCOPED_TRACE(c.name);
        // Must run for each case, because a case with WPS active makes the sort overwrite the
        // authentication mode and cipher.
        Configure(c.config);
        BssTable& scan = pAd->Mlme.ScanTab;
        scan.BssNr.Write(0);
        // Filled here directly, as the Scan helper takes an initializer list and the case holds a
        // vector.
        for (const Bss& b : c.scan) Fill(&scan.Entry[scan.BssNr.Add(1)], b);
        EXPECT_EQ(c.expected, Sort(c.ssid));
    }
}

TEST_F(BssCandidates, OutputIsEmptiedFirstAndCandidatesAreWholeCopies) {
    Configure({});
    Scan({{1, Ap::OPEN, "net", 6, -42}});
    // Fill does not set this field to anything but zero, so finding 2 in the candidate shows that
    // the whole entry was copied and not just the fields used for matching.
    pAd->Mlme.ScanTab.Entry[0].JoinFailCount = 2;
    // The output starts with a wrong count and a stale entry at index 3. A sort that did not reset
    // the count would append behind the old entries, and one that reset just the count would leave
    // the stale entry in place.
    out->BssNr.Write(5);
    Fill(&out->Entry[3], {9});
    ASSERT_EQ(std::vector<UCHAR>{1}, Sort("net"));
    // The comparison covers raw bytes, including any padding, so replacing the whole-entry copy by
    // one field at a time could make it fail.
    EXPECT_EQ(0, std::memcmp(&out->Entry[0], &pAd->Mlme.ScanTab.Entry[0], sizeof(BssEntry)));
    const BssEntry zero = {};
    EXPECT_EQ(0, std::memcmp(&out->Entry[3], &zero, sizeof(BssEntry)));
}

TEST_F(BssCandidates, AFullScanTableGivesAllItsEntries) {
    Configure({});
    BssTable& scan = pAd->Mlme.ScanTab;
    // All entries share one SSID and one signal, so each is a candidate and the output table is
    // filled to its last slot. An off-by-one in either bound would change the size.
    for (ULONG i = 0; i < MAX_LEN_OF_BSS_TABLE; ++i) Fill(&scan.Entry[i], {static_cast<UCHAR>(i)});
    scan.BssNr.Write(MAX_LEN_OF_BSS_TABLE);
    EXPECT_EQ(MAX_LEN_OF_BSS_TABLE, Sort("net").size());
}

// ---- Ordering by signal ----

struct Load {
    // The load counts in the ordering when both compared entries have this set. With one of them
    // at 0 the signal decides, even if the other is less loaded.
    UCHAR valid;
    UCHAR utilisation;
};

struct RankBss {
    UCHAR id;
    CHAR rssi;
    Load load = {0, 0};
    // When set, the entry's BSSID is added to the neighbour list before sorting.
    bool neighbour = false;
};

struct RankCase {
    const char* name;
    bool extensions;          // bit 0 of the client-extension control word
    std::vector<RankBss> table;
    std::vector<UCHAR> expected;
};

const std::vector<RankCase> kRanking = {
    {"StrongestFirst", false, {{1, -70}, {2, -40}, {3, -60}, {4, -50}}, {2, 4, 3, 1}},
    {"EqualSignalsKeepTheirOrder", true, {{1, -50}, {2, -50}, {3, -50}}, {1, 2, 3}},
    {"LessLoadedLaterApGoesFirstWithinTwentyDb", true, {{1, -40, {1, 200}}, {2, -55, {1, 50}}}, {2, 1}},
    {"LoadRuleOnlyMovesTheLaterEntry", true, {{1, -55, {1, 50}}, {2, -40, {1, 200}}}, {2, 1}},
    {"WithoutExtensionsSignalDecides", false, {{1, -40, {1, 200}}, {2, -55, {1, 50}}}, {1, 2}},
    {"WithoutExtensionsSignalDecidesReversed", false, {{1, -55, {1, 50}}, {2, -40, {1, 200}}}, {2, 1}},
    {"LoadNeedsBothElements", true, {{1, -40, {0, 200}}, {2, -55, {1, 50}}}, {1, 2}},
    {"TwentyDbApartSignalDecides", true, {{1, -40, {1, 200}}, {2, -60, {1, 50}}}, {1, 2}},
    {"NineteenDbApartLoadDecides", true, {{1, -40, {1, 200}}, {2, -59, {1, 50}}}, {2, 1}},
    {"NeighbourGoesFirstWithinTwentyDb", true, {{1, -50}, {2, -60, {}, true}}, {2, 1}},
    {"NeighbourRuleNeedsTheExtensions", false, {{1, -50}, {2, -60, {}, true}}, {1, 2}},
    {"TwoNeighboursSignalDecides", true, {{1, -50, {}, true}, {2, -60, {}, true}}, {1, 2}},
    // The difference is taken as a signed byte: 120 - (-126) = 246 wraps to -10.
    {"DifferenceWrapsAsASignedByte", true, {{1, 120, {1, 200}}, {2, -126, {1, 50}}}, {2, 1}},
};

// A later entry moves ahead of an earlier one if it is stronger, or, with the extensions on, if it
// is within 20 dB and less loaded or a neighbour. With -40 at load 200 and then -55 at load 50,
// the gap is 15 and the second goes first. A gap of 19 still lets the load decide, and a gap of 20
// does not.
TEST_F(BssCandidates, SortByRssiAppliesSignalLoadAndNeighbourRules) {
    for (const RankCase& c : kRanking) {
        SCOPED_TRACE(c.name);
        // The load and neighbour rules depend on this switch. The same tables with it off must
        // come out in plain signal order.
        pAd->Ext.Cfg.CcxControlWord.Write(c.extensions ? CCX_CONTROL_ENABLE : 0);
        CcxNeighborTable& neighbours = pAd->Ext.CcxNeighborList;
        // Cleared for each case, since Count is also the index of the next free row and old
        // neighbours would otherwise influence later cases.
        neighbours = {};
        // Also brings the count back to 0, so that the loop below fills the table from index 0.
        std::memset(static_cast<void*>(out.get()), 0, sizeof(*out));   // as the adapter record starts
        for (const RankBss& b : c.table) {
            BssEntry& e = out->Entry[out->BssNr.Add(1)];
            Fill(&e, {b.id, Ap::OPEN, "net", 1, b.rssi});
            // The load has to be written after Fill, which clears the whole entry first.
            e.QbssLoad.Valid = b.load.valid;
            e.QbssLoad.ChannelUtilization = b.load.utilisation;
            if (b.neighbour) std::memcpy(neighbours.Row[neighbours.Count++].Bssid, e.Bssid, MAC_ADDR_LEN);
        }
        // Sorts the table in place without any selection, so every entry of the case is expected
        // back, merely in another order.
        BssTableSortByRssi(pAd.get(), out.get());
        EXPECT_EQ(c.expected, Ids(*out));
    }
}

// ---- 5 GHz first and the WPS access point first ----

uint64_t OutstandingWithTag(ULONG tag) {
    const auto all = qx::platform::OutstandingPoolByTag();
    const auto it = all.find(qx::platform::TagName(tag));
    // A tag without outstanding allocations may be missing from the map, and that counts as zero.
    return it == all.end() ? 0 : it->second.allocations;
}

// Tests the separate ordering steps on a table that is filled by hand. It is a fixture of its own
// because its tests make pool allocations fail and have to undo that afterwards.
class BssCandidateOrder : public BssCandidates {
protected:
    // Fills the output table itself and not the scan table, because the ordering functions work in
    // place on the candidates.
    void Table(std::initializer_list<Bss> list) {
        std::memset(static_cast<void*>(out.get()), 0, sizeof(*out));   // as the adapter record starts
        for (const Bss& b : list) Fill(&out->Entry[out->BssNr.Add(1)], b);
    }
    // Tag 0 ends the forced failure. Without this, a test that failed an allocation would disturb
    // the tests after it in the same process.
    void TearDown() override { qx::platform::FailPoolAllocationsWithTag(0); }
};

// The band border lies between channels 14 and 15: entry 5 on channel 14 stays with the 2.4 GHz
// group and entry 6 on channel 15 moves ahead. Within each group the order is kept, giving 1, 3, 6
// and then 2, 4, 5.
TEST_F(BssCandidateOrder, FiveGigahertzEntriesMoveAheadKeepingTheirOrder) {
    Table({{1, Ap::OPEN, "net", 36}, {2, Ap::OPEN, "net", 1}, {3, Ap::OPEN, "net", 149}, {4, Ap::OPEN, "net", 6},
           {5, Ap::OPEN, "net", 14}, {6, Ap::OPEN, "net", 15}});
    BssTableABandFirst(pAd.get(), out.get());
    EXPECT_EQ((std::vector<UCHAR>{1, 3, 6, 2, 4, 5}), Ids(*out));
    // The reordering goes through a temporary table from the pool, which must be given back by the
    // time the call returns.
    EXPECT_EQ(0u, OutstandingWithTag(QX_TAG_BSS_SCRATCH_TABLE));
}

TEST_F(BssCandidateOrder, WithoutAScratchTableTheOrderStays) {
    Table({{1, Ap::OPEN, "net", 1}, {2, Ap::OPEN, "net", 36}});
    // With the scratch table available, the 5 GHz entry 2 would come first. When the allocation
    // fails, the table must stay complete and in its old order rather than half rebuilt.
    qx::platform::FailPoolAllocationsWithTag(QX_TAG_BSS_SCRATCH_TABLE);
    BssTableABandFirst(pAd.get(), out.get());
    EXPECT_EQ((std::vector<UCHAR>{1, 2}), Ids(*out));
}

// Two entries share the chosen BSSID. Each match changes places with the entry at the front: after
// index 1 the order is 2, 1, 2, 4, and after index 2 the channel 36 entry is in front and the
// channel 1 entry takes index 2.
TEST_F(BssCandidateOrder, TheLastEntryOfTheWpsBssidEndsFirst) {
    Table({{1}, {2}, {2, Ap::OPEN, "net", 36}, {4}});
    const UCHAR wpsBssid[MAC_ADDR_LEN] = {0x02, 0x00, 0x00, 0x00, 0x00, 2};
    std::memcpy(pAd->Wps.ApChoice.WscApBssid, wpsBssid, MAC_ADDR_LEN);
    BssTableWPSAPFirst(pAd.get(), out.get());
    EXPECT_EQ((std::vector<UCHAR>{2, 1, 2, 4}), Ids(*out));
    EXPECT_EQ(36, out->Entry[0].Channel);  // the entry from index 2
    EXPECT_EQ(1, out->Entry[2].Channel);
    EXPECT_EQ(0u, OutstandingWithTag(QX_TAG_BSS_SCRATCH_ENTRY));
}

// Covers two separate reasons for doing nothing: first no entry matches the chosen BSSID, then one
// matches but the temporary entry cannot be allocated.
TEST_F(BssCandidateOrder, WpsOrderingChangesNothingWithoutAMatchOrAScratchEntry) {
    Table({{1}, {2}, {3}});
    BssTableWPSAPFirst(pAd.get(), out.get());  // WscApBssid all zero
    EXPECT_EQ((std::vector<UCHAR>{1, 2, 3}), Ids(*out));
    pAd->Wps.ApChoice.WscApBssid[0] = 0x02;
    // Entry 3 now matches, so a working swap would give 3, 2, 1. The unchanged order below is
    // therefore due to the failed allocation.
    pAd->Wps.ApChoice.WscApBssid[5] = 3;
    qx::platform::FailPoolAllocationsWithTag(QX_TAG_BSS_SCRATCH_ENTRY);
    BssTableWPSAPFirst(pAd.get(), out.get());
    EXPECT_EQ((std::vector<UCHAR>{1, 2, 3}), Ids(*out));
}

struct BandCase {
    UCHAR preferABand;
    // The cases show that 1 lets the 5 GHz preference act, while 0 and 2 leave the signal order as
    // it is.
    UCHAR bandSelect;
    std::vector<UCHAR> expected;
};

// Checks the order of the three steps inside the SSID sort. Each later step rearranges the result
// of the earlier one, so changing their sequence would change the outcome.
TEST_F(BssCandidateOrder, SsidSortOrdersBySignalThenBandThenWps) {
    const BandCase cases[] = {
        {0, 1, {2, 1, 3, 4}},  // signal only
        {1, 1, {1, 3, 2, 4}},  // 5 GHz first, each band by signal
        {1, 2, {2, 1, 3, 4}},  // only when both bands are selected
        {1, 0, {2, 1, 3, 4}},
    };
    for (const BandCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "prefer " << int(c.preferABand) << " band " << int(c.bandSelect));
        Configure({});
        // Set after Configure, which does not touch the two band fields.
        pAd->Sta.Cfg.PreferABand = c.preferABand;
        pAd->Sta.Cfg.BandSelect = c.bandSelect;
        // By signal alone the order is 2, 1, 3, 4. The band step then moves channels 36 and 149
        // ahead, keeping the stronger one first, which gives 1, 3, 2, 4.
        Scan({{1, Ap::OPEN, "net", 36, -60}, {2, Ap::OPEN, "net", 1, -40}, {3, Ap::OPEN, "net", 149, -70},
              {4, Ap::OPEN, "net", 6, -80}});
        EXPECT_EQ(c.expected, Sort("net"));
    }
    // The WPS access point goes first after the band ordering.
    pAd->Sta.Cfg.BandSelect = 1;
    // The scan table and the 5 GHz preference are still those of the last case. The band order 1,
    // 3, 2, 4 becomes 4, 3, 2, 1 because the chosen entry swaps places with the first one; the
    // others do not shift down, so entry 1 ends up last.
    pAd->Wps.ApChoice.WscApBssid[0] = 0x02;
    pAd->Wps.ApChoice.WscApBssid[5] = 4;
    EXPECT_EQ((std::vector<UCHAR>{4, 3, 2, 1}), Sort("net"));
}

// ---- While WPS runs the station takes the security of the first candidate ----

struct WpsAlignCase {
    const char* name;
    std::vector<Bss> scan;
    UCHAR wpsApId;             // 0: none chosen
    // The station's expected configuration after the sort, not its input.
    ULONG authMode, cipher, pairCipher, groupCipher;
};

// While WPS runs, candidates are accepted whatever their security, and the station then takes over
// the mode and ciphers of the entry that ends up first. That has to happen after all ordering: in
// the third case entry 1 is stronger, but the chosen entry 2 is swapped to the front, so WPA-PSK
// with TKIP is expected.
TEST_F(BssCandidates, WhileWpsRunsTheConfigurationFollowsTheCandidateAtIndexZero) {
    const WpsAlignCase cases[] = {
        {"OnlyApWpa2PskAes", {{1, Ap::WPA2_PSK_AES}}, 0, AUTH_MODE_WPA2_PSK, AES, AES, AES},
        // The stronger AP comes first; the weaker one was accepted last.
        {"StrongestNotLastAccepted", {{1, Ap::WPA2_PSK_AES, "net", 1, -40}, {2, Ap::WPA_PSK_TKIP, "net", 1, -70}}, 0,
         AUTH_MODE_WPA2_PSK, AES, AES, AES},
        {"TheWpsApChosen", {{1, Ap::WPA2_PSK_AES, "net", 1, -40}, {2, Ap::WPA_PSK_TKIP, "net", 1, -70}}, 2,
         AUTH_MODE_WPA_PSK, TKIP, TKIP, TKIP},
        {"MixedGroupCipher", {{1, Ap::WPA2_PSK_AES_TKIP_GROUP}}, 0, AUTH_MODE_WPA2_PSK, AES, AES, TKIP},
        // Below the WPA family the two ciphers are left as they were.
        {"OpenAp", {{1, Ap::OPEN}}, 0, AUTH_MODE_OPEN, DIS, 77, 78},
    };
    for (const WpsAlignCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared mode with WEP is not the expected result of any case, so a configuration that was
        // not updated is noticed. The last value puts WPS in its running state.
        Configure({AUTH_MODE_SHARED, WEP, 0, BSS_TYPE_INFRA, 0, 2});
        // 77 and 78 are markers for the pair and group cipher. The open access point must leave
        // both in place, and the other cases must replace them.
        pAd->Security.Cfg.PairCipher = 77;
        pAd->Security.Cfg.GroupCipher = 78;
        // Configure does not clear the chosen access point, so a choice made in an earlier case
        // would otherwise still reorder this one.
        std::memset(pAd->Wps.ApChoice.WscApBssid, 0, MAC_ADDR_LEN);
        if (c.wpsApId) {
            pAd->Wps.ApChoice.WscApBssid[0] = 0x02;
            pAd->Wps.ApChoice.WscApBssid[5] = c.wpsApId;
        }
        BssTable& scan = pAd->Mlme.ScanTab;
        scan.BssNr.Write(0);
        for (const Bss& b : c.scan) Fill(&scan.Entry[scan.BssNr.Add(1)], b);
        // The returned ids are not needed here, as the checks below look at what the call left in
        // the adapter.
        Sort("net");
        // Without a candidate the configuration would simply stay as set above, and the
        // comparisons below would fail for a misleading reason.
        ASSERT_LT(0, out->BssNr.Read());
        EXPECT_EQ(c.authMode, pAd->Security.Cfg.AuthMode);
        EXPECT_EQ(c.cipher, pAd->Security.Cfg.EncryptionStatus.Read());
        EXPECT_EQ(c.pairCipher, pAd->Security.Cfg.PairCipher);
        EXPECT_EQ(c.groupCipher, pAd->Security.Cfg.GroupCipher);
    }
}

TEST_F(BssCandidates, ConfigurationStaysWithoutACandidateOrOutsideWps) {
    // WPS runs but no entry carries the SSID.
    Configure({AUTH_MODE_WPA2_PSK, AES, 0, BSS_TYPE_INFRA, 0, 2});
    // The only entry has another SSID, so the candidate list is empty and index 0 holds nothing to
    // follow. The station must keep WPA2-PSK with AES rather than take values from an empty entry.
    Scan({{1, Ap::WPA_PSK_TKIP, "other"}});
    EXPECT_TRUE(Sort("net").empty());
    EXPECT_EQ(AUTH_MODE_WPA2_PSK, pAd->Security.Cfg.AuthMode);
    EXPECT_EQ(AES, pAd->Security.Cfg.EncryptionStatus.Read());
    // WPS idle: an accepted mixed AP leaves the configuration alone.
    Configure({AUTH_MODE_WPA_PSK, TKIP});
    // This configuration has WPS idle again through the default state. The mixed entry carries AES
    // in WepStatus, yet the station's cipher must remain TKIP, since it was accepted through its
    // WPA mode and nothing may be taken over.
    Scan({{1, Ap::WPA_WPA2_PSK_MIXED}});
    EXPECT_EQ(std::vector<UCHAR>{1}, Sort("net"));
    EXPECT_EQ(AUTH_MODE_WPA_PSK, pAd->Security.Cfg.AuthMode);
    EXPECT_EQ(TKIP, pAd->Security.Cfg.EncryptionStatus.Read());
}

}  // namespace
