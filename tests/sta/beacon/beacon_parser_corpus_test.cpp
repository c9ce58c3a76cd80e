// The seed corpus of the beacon parser fuzz target, replayed in the ordinary (ASan/UBSan)
// build: every seed runs through the parser, the coexistence pass, the TIM decoder and the
// frame checks with the bytes after the frame poisoned; the crafted seeds (scapy, checked by
// tshark when made: fuzz/make_beacon_parser_seeds.py) each carry one malformed element and
// must give the outputs below.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "tests/support/beacon_parser_input.h"
#include "tests/support/corpus_seeds.h"

namespace {

using namespace beacon_input;

// The crafted seed's name between "crafted-NN-" and "-options".
std::string CraftedName(const std::string& file) {
    // For "crafted-07-tim-short-options" the second hyphen is at index 10, so the name starts at
    // 11. "-options" is found at 20, and 20 - 11 = 9 characters give "tim-short". Searching for
    // the marker from the right keeps the hyphens inside the name.
    const size_t start = file.find('-', file.find('-') + 1) + 1;
    return file.substr(start, file.rfind("-options") - start);
}

// One row of the table. `check` reads what the run left in the adapter, and it is null for frames
// that must be refused, since only the verdict counts there.
struct Expectation {
    bool usable;
    std::function<void(BeaconInputAdapter&)> check;
};

// The map is a function-local static, built at the first call and handed out by reference. The
// test relies on that: it compares an iterator from one call with end() from another, which is
// valid only for the same container.
const std::map<std::string, Expectation>& CraftedExpectations() {
    static const std::map<std::string, Expectation> expectations = {
        {"tim-short", {true, [](BeaconInputAdapter& a) {
             // Both outputs at zero show that the short TIM was not decoded at all.
             EXPECT_EQ(0, a.Fields().DtimPeriod);
             EXPECT_EQ(0, a.Fields().MessageToMe);
         }}},
        {"tim-aid-past-bitmap", {true, [](BeaconInputAdapter& a) {
             // The period of 1 proves the TIM was decoded, so the zero below comes from the AID's
             // range and not from a skipped element.
             EXPECT_EQ(1, a.Fields().DtimPeriod);
             EXPECT_EQ(0, a.Fields().MessageToMe);   // AID 40 lies past the one bitmap byte
         }}},
        {"tim-at-frame-end", {true, [](BeaconInputAdapter& a) { EXPECT_EQ(0, a.Fields().DtimPeriod); }}},
        {"power-constraint-empty", {true, [](BeaconInputAdapter& a) { EXPECT_EQ(255, a.Fields().PowerConstraint); }}},
        {"p2p-beyond-1024", {true, [](BeaconInputAdapter& a) { EXPECT_EQ(257 + 3 * 251, a.Fields().ProbeRspP2pIeLen); }}},
        {"wapi-too-long", {true, [](BeaconInputAdapter& a) {
             // The WAPI element's length is read from entry 1 of the station table and not from
             // the beacon fields.
             EXPECT_EQ(0, a.pAd()->Ap.MacTab.Content[1].WapiPeer.PeerWapiIeLen);
         }}},
        {"wapi-kept", {true, [](BeaconInputAdapter& a) {
             EXPECT_EQ(22, a.pAd()->Ap.MacTab.Content[1].WapiPeer.PeerWapiIeLen);
         }}},
        {"multi-ssid-long", {true, [](BeaconInputAdapter& a) {
             // The element is kept with its header: byte 0 is the element id and byte 1 the body
             // length.
             EXPECT_EQ(EID_VENDOR_SPECIFIC, a.Fields().MultiSsidIe[0]);
             EXPECT_EQ(236, a.Fields().MultiSsidIe[1]);
         }}},
        {"multi-ssid-count-outside", {true, [](BeaconInputAdapter& a) { EXPECT_EQ(0, a.Fields().MultiSsidIe[0]); }}},
        {"element-past-end", {true, [](BeaconInputAdapter& a) { EXPECT_EQ(13, a.Fields().VarIeLen); }}},
        {"header-past-end", {true, [](BeaconInputAdapter& a) { EXPECT_EQ(0, a.Fields().Erp); }}},
        {"ssid-too-long", {false, nullptr}},
        {"fixed-fields-cut", {false, nullptr}},
        {"vendor-vht-joining", {true, [](BeaconInputAdapter& a) {
             EXPECT_EQ(1, a.pAd()->Sta.PeerVendor.VendorVhtPresent);
             EXPECT_EQ(42, a.pAd()->Sta.PeerVendor.VendorVhtOperation[1]);
         }}},
        {"vendor-vht-short", {true, [](BeaconInputAdapter& a) { EXPECT_EQ(0, a.pAd()->Sta.PeerVendor.VendorVhtPresent); }}},
        {"wmm-params-scrambled", {true, [](BeaconInputAdapter& a) {
             const EdcaParm& e = a.Fields().EdcaParm;
             // The entries are looked up by access category constant, so parameters stored under
             // the wrong category fail. Swapping voice and video, for example, would exchange 47
             // and 94. In the standard's units of 32 microseconds these are 1504 and 3008.
             EXPECT_EQ(1, e.Valid);
             EXPECT_EQ(1, e.UapsdFlag);
             EXPECT_EQ(5, e.ParameterSetCount);
             EXPECT_EQ(7, e.Aifsn[EDCA_AC_BK]);
             EXPECT_EQ(47, USHORT(e.Txop[EDCA_AC_VO]));
             EXPECT_EQ(94, USHORT(e.Txop[EDCA_AC_VI]));
         }}},
        {"country-5g", {true, [](BeaconInputAdapter& a) {
             // The country's power limit applies only when a triplet covers the beacon's channel,
             // so the channel is checked along with the 17.
             EXPECT_EQ(36, a.Fields().Channel);
             EXPECT_EQ(17, a.Fields().CountryMaxPower);
         }}},
        {"ds-not-in-list", {false, nullptr}},
        {"no-ds-5g", {true, [](BeaconInputAdapter& a) { EXPECT_EQ(BEACON_INPUT_RX_CHANNEL_5G, a.Fields().Channel); }}},
        {"no-ds-2g", {false, nullptr}},
        {"ext-capabilities-long", {true, [](BeaconInputAdapter& a) { EXPECT_EQ(8, a.Fields().ExtCapInfo[7]); }}},
        {"ckip-fast-roam", {true, [](BeaconInputAdapter& a) { EXPECT_EQ(0x18, a.Fields().CkipFlag); }}},
        {"peer-capability-zero", {true, [](BeaconInputAdapter& a) {
             EXPECT_EQ(0xF0000000u, a.Fields().PeerVendorCapability);
         }}},
        {"stored-elements-limit", {true, [](BeaconInputAdapter& a) { EXPECT_EQ(13 + 10 * 100, a.Fields().VarIeLen); }}},   // ten 100-byte elements fit
    };
    return expectations;
}

}  // namespace

TEST(BeaconParserCorpus, CraftedSeedsStayInBoundsAndGiveTheirOutputs) {
    const auto seeds = corpus::Seeds("beacon_parser");
    ASSERT_FALSE(seeds.empty());
    // One adapter serves every seed in turn, so each check has to read it directly after its own
    // Run.
    BeaconInputAdapter adapter;
    size_t crafted = 0;
    for (const auto& seed : seeds) {
        const std::string file = seed.filename().string();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Other seeds are passed over.
        if (file.rfind("crafted-", 0) != 0) continue;
        SCOPED_TRACE(file);
        const auto found = CraftedExpectations().find(CraftedName(file));
        // This has to be an ASSERT: the lines below dereference `found`, which must not be end().
        ASSERT_NE(CraftedExpectations().end(), found) << "no expectation for this seed";
        const std::vector<uint8_t> data = corpus::ReadSeed(seed);
        const BeaconInputResult r = adapter.Run(data.data(), data.size());
        EXPECT_EQ(found->second.usable, r.Usable);
        // Calling an empty std::function throws, so the rows without a check are skipped here.
        if (found->second.check) found->second.check(adapter);
        ++crafted;
    }
    // A seed without a row already stopped the test above. This catches the opposite case, a row
    // whose seed file is gone, because the count then falls short of the table.
    EXPECT_EQ(CraftedExpectations().size(), crafted);
}

TEST(BeaconParserCorpus, RealBeaconsAreUsableInEverySituation) {
    BeaconInputAdapter adapter;
    size_t real = 0;
    for (const auto& seed : corpus::Seeds("beacon_parser")) {
        const std::string file = seed.filename().string();
        if (file.rfind("real-", 0) != 0) continue;
        SCOPED_TRACE(file);
        const std::vector<uint8_t> data = corpus::ReadSeed(seed);
        // The access points of the captures are on channel 1, which the 2.4 GHz list holds.
        const BeaconInputResult r = adapter.Run(data.data(), data.size());
        EXPECT_TRUE(r.Usable);
        EXPECT_EQ(1, adapter.Fields().Channel);
        ++real;
    }
    // If no seed carried the prefix, the loop would check nothing and the test would still pass
    // without this count.
    EXPECT_LT(0u, real);
}
