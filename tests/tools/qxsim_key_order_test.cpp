// The order of protected frames around the key handshakes, on the air as tshark reads it:
// - under saturation no data frame sealed with the new pairwise key leaves before message 4
//   of the 4-way handshake (the access point installs the key only on message 4 and could not
//   open it), and the data that waited goes after it;
// - under PMF the station's own disassociation is the last frame it seals: the
//   deauthentication that follows goes in the clear, and the access point rejects nothing.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/lifecycle_support.h"
#include "tests/support/tshark_support.h"
#include "tools/qxsim/connect_scenario.h"

namespace {

constexpr uint32_t SATURATION_FRAMES = 10000000;   // --pps max: frames keep coming for the time
constexpr uint32_t SATURATION_MS = 1000;

class QxsimKeyOrder : public ::testing::Test {
protected:
    // One connect on the chip with its air captured; false when the link did not come up.
    bool Connect(const char* chip, qxsim::LinkSecurity security, bool saturate, const std::string& capture,
                 qxsim::ConnectReport* report) {
        const qx::sim::ChipModel* model = qx::sim::FindChipModel(chip);
        if (model == nullptr) return false;
        qxsim::RunOptions run;
        run.airPcap = capture;
        std::unique_ptr<qxsim::AirSession> air = qxsim::AirSession::Open(run);
        if (air == nullptr) return false;
        air->Air().LimitByAirtime(saturate);
        qxsim::ConnectOptions options;
        options.ssid = "lab";
        options.security = security;
        options.passphrase = "Secret-Wombat";
        if (saturate) options.exchange = {.frames = SATURATION_FRAMES, .size = 1500, .peers = 1, .forMs = SATURATION_MS};
        *report = qxsim::RunConnect(*model, options, sandbox_.Folder(), *air);
        air->Flush();
        return report->connected;
    }

    lifecycle_test::Sandbox sandbox_;
};

// Frame numbers on the air: the station's message 4, and its first and last protected data
// frames to the access point.
struct Order {
    long message4 = -1;
    long firstSealedData = -1;
    long sealedDataBefore4 = 0;
    long sealedDataAfter4 = 0;
};

Order ReadOrder(const std::string& capture) {
    Order o;
    for (const auto& row : qx::test::TsharkFieldRows(capture, {"frame.number", "wlan_rsna_eapol.keydes.msgnr"},
                                                     "-Y \"eapol && wlan.fc.tods == 1\""))
        if (qx::test::TsharkNumber(row.at("wlan_rsna_eapol.keydes.msgnr")) == 4 && o.message4 < 0)
            o.message4 = qx::test::TsharkNumber(row.at("frame.number"));
    for (const auto& row : qx::test::TsharkFieldRows(
             capture, {"frame.number"}, "-Y \"wlan.fc.type == 2 && wlan.fc.tods == 1 && wlan.fc.protected == 1\"")) {
        const long n = qx::test::TsharkNumber(row.at("frame.number"));
        if (o.firstSealedData < 0) o.firstSealedData = n;
        if (o.message4 >= 0 && n > o.message4)
            ++o.sealedDataAfter4;
        else
            ++o.sealedDataBefore4;
    }
    return o;
}

TEST_F(QxsimKeyOrder, UnderSaturationNoSealedDataLeavesBeforeMessage4) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    for (const char* chip : {"C3E4", "C8F1", "E1A4", "E1F6"}) {
        SCOPED_TRACE(chip);
        const std::string capture = sandbox_.PathOf(std::string("sat-") + chip + ".pcap").string();
        qxsim::ConnectReport r;
        ASSERT_TRUE(Connect(chip, qxsim::LinkSecurity::Wpa2Ccmp, true, capture, &r));
        const Order o = ReadOrder(capture);
        ASSERT_GE(o.message4, 0) << "message 4 on the air";
        EXPECT_EQ(0, o.sealedDataBefore4);
        EXPECT_GT(o.sealedDataAfter4, 0) << "the data that waited goes after message 4";
        EXPECT_EQ(0u, r.apRejected) << "every protected frame opened at the access point";
    }
}

TEST_F(QxsimKeyOrder, UnderPmfTheDeauthenticationAfterTheOwnDisassociationGoesInTheClear) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    for (const char* chip : {"C8F1", "E1F6"}) {
        SCOPED_TRACE(chip);
        const std::string capture = sandbox_.PathOf(std::string("pmf-") + chip + ".pcap").string();
        qxsim::ConnectReport r;
        ASSERT_TRUE(Connect(chip, qxsim::LinkSecurity::Wpa2CcmpPmf, false, capture, &r));
        EXPECT_EQ(0u, r.apRejected);
        // The station's disassociation (0x0a) sealed, then its deauthentication (0x0c) not.
        std::string seen;
        for (const auto& row : qx::test::TsharkFieldRows(
                 capture, {"wlan.fc.type_subtype", "wlan.fc.protected"},
                 "-Y \"wlan.fc.tods == 0 && (wlan.fc.type_subtype == 0x0a || wlan.fc.type_subtype == 0x0c)\""))
            seen += std::to_string(qx::test::TsharkNumber(row.at("wlan.fc.type_subtype"))) + "/" +
                    row.at("wlan.fc.protected") + " ";
        EXPECT_EQ("10/1 12/0 ", seen);
    }
}

}  // namespace
