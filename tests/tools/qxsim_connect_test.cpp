// The connect scenario of qxsim in-process: on every chip an open association to a scripted
// access point comes up (media connect once), passes frames once each way, disassociates (a
// disassociation, then a deauthentication, then the disconnect) and leaves nothing behind,
// with authentication and association frames tshark finds clean; fifty connect and disconnect
// cycles on one adapter leak nothing. WAPI with a pre-shared key on a chip whose WPI runs in
// software: the unicast and multicast exchanges are reported as the key phases, the port is
// secured and indicated, frames pass under WPI with every MIC verified at the access point,
// tshark dissects the WAI packets cleanly; another key secures nothing; two stations in one
// ad hoc network run both exchanges each way and send packet numbers of opposite parity.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/lifecycle_support.h"
#include "tests/support/tshark_support.h"
#include "tools/qxsim/adhoc_scenario.h"
#include "tools/qxsim/connect_scenario.h"

namespace {

class QxsimConnect : public ::testing::Test {
protected:
    std::unique_ptr<qxsim::AirSession> OpenAir(const std::string& capture = "") {
        qxsim::RunOptions options;
        options.airPcap = capture;
        std::unique_ptr<qxsim::AirSession> air = qxsim::AirSession::Open(options);
        EXPECT_NE(nullptr, air);
        return air;
    }
    qxsim::ConnectReport Run(const qx::sim::ChipModel& model, const qxsim::ConnectOptions& options, qxsim::AirSession& air) {
        return qxsim::RunConnect(model, options, sandbox_.Folder(), air);
    }

    lifecycle_test::Sandbox sandbox_;
};

TEST_F(QxsimConnect, OpenSystemOnEveryChip) {
    for (const qx::sim::ChipModel& model : qx::sim::ChipModels()) {
        SCOPED_TRACE(model.name);
        const std::string capture = sandbox_.PathOf(std::string("air-") + model.name + ".pcap").string();
        qxsim::ConnectOptions options;
        options.ssid = "lab";
        options.exchange = {.frames = 20, .size = 500, .peers = 2};
        {
            std::unique_ptr<qxsim::AirSession> air = OpenAir(capture);
            ASSERT_NE(nullptr, air);
            const qxsim::ConnectReport r = Run(model, options, *air);
            air->Flush();
            EXPECT_TRUE(r.initialized);
            EXPECT_TRUE(r.connected);
            EXPECT_GE(r.phases.scan, 0);
            EXPECT_GE(r.phases.auth, 0);
            EXPECT_GE(r.phases.assoc, 0);
            EXPECT_EQ(20u, r.counts.sent);
            EXPECT_EQ(20u, r.counts.received);
            EXPECT_EQ(0u, r.counts.lost + r.counts.duplicated + r.counts.corrupted);
            EXPECT_EQ(20u * 500u, r.txBytes);
            EXPECT_EQ(20u * 500u, r.counts.bytes);
            EXPECT_EQ(1u, r.mediaConnect);
            EXPECT_EQ(1u, r.mediaDisconnect);
            EXPECT_EQ(0, r.leakedBytes);
            EXPECT_EQ(0, r.threadsLeft);
            EXPECT_FALSE(r.failed);
        }
        if (!qx::test::TsharkPresent()) continue;
        // One authentication each way, one association each way (status 0), then the
        // station's disassociation before its deauthentication; nothing malformed.
        const auto rows = qx::test::TsharkFieldRows(
            capture, {"wlan.fc.type_subtype", "wlan.fixed.status_code"},
            "-Y \"wlan.fc.type_subtype == 0 || wlan.fc.type_subtype == 1 || wlan.fc.type_subtype == 0x0b || "
            "wlan.fc.type_subtype == 0x0a || wlan.fc.type_subtype == 0x0c\"");
        std::string kinds;
        for (const auto& row : rows) kinds += std::to_string(qx::test::TsharkNumber(row.at("wlan.fc.type_subtype"))) + " ";
        EXPECT_EQ("11 11 0 1 10 12 ", kinds);
        for (const auto& row : rows)
            if (!row.at("wlan.fixed.status_code").empty()) EXPECT_EQ(0, qx::test::TsharkNumber(row.at("wlan.fixed.status_code")));
        const auto bad = qx::test::TsharkFieldRows(capture, {"frame.number"},
                                                   "-Y \"_ws.malformed || _ws.expert.severity >= \\\"error\\\"\"");
        EXPECT_TRUE(bad.empty());
    }
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed: the captures were not decoded";
}

TEST_F(QxsimConnect, FiftyConnectAndDisconnectCyclesLeakNothing) {
    const qx::sim::ChipModel* model = qx::sim::FindChipModel("E1F6");
    ASSERT_NE(nullptr, model);
    std::unique_ptr<qxsim::AirSession> air = OpenAir();
    ASSERT_NE(nullptr, air);
    qxsim::ConnectOptions options;
    options.ssid = "lab";
    options.cycles = 50;
    options.seconds = 0;
    options.exchange = {.frames = 4, .size = 200, .peers = 1};
    const qxsim::ConnectReport r = Run(*model, options, *air);
    EXPECT_TRUE(r.connected);
    EXPECT_EQ(50u, r.mediaConnect);
    EXPECT_EQ(50u, r.mediaDisconnect);
    EXPECT_EQ(200u, r.counts.received);
    EXPECT_EQ(0, r.leakedBytes);
    EXPECT_EQ(0, r.threadsLeft);
    EXPECT_FALSE(r.failed);
}

TEST_F(QxsimConnect, WapiPskSecuresAndPassesDataUnderWpi) {
    const qx::sim::ChipModel* model = qx::sim::FindChipModel("C3D1");
    ASSERT_NE(nullptr, model);
    const std::string capture = sandbox_.PathOf("air-wapi.pcap").string();
    qxsim::ConnectOptions options;
    options.ssid = "lab";
    options.security = qxsim::LinkSecurity::WapiPsk;
    options.passphrase = "wapi lab key 01";
    options.exchange = {.frames = 10, .size = 800, .peers = 1};
    {
        std::unique_ptr<qxsim::AirSession> air = OpenAir(capture);
        ASSERT_NE(nullptr, air);
        const qxsim::ConnectReport r = Run(*model, options, *air);
        air->Flush();
        EXPECT_EQ("wapi-psk", r.security);
        EXPECT_TRUE(r.connected);
        EXPECT_TRUE(r.secured);
        // Frames take no virtual time on the air: a phase may be 0, never unseen.
        EXPECT_GE(r.keyPhases.fourWay, 0);
        EXPECT_GE(r.keyPhases.group, 0);
        EXPECT_EQ(1u, r.wapiSecuredEvents);
        EXPECT_EQ(0u, r.apRejected);
        EXPECT_EQ(10u, r.counts.received);
        EXPECT_EQ(0, r.leakedBytes);
        EXPECT_EQ(0, r.threadsLeft);
        EXPECT_FALSE(r.failed);
    }
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed: the WAI packets were not decoded";
    const auto rows = qx::test::TsharkFieldRows(capture, {"wai.subtype"}, "-Y wai");
    std::set<long> subtypes;
    for (const auto& row : rows) subtypes.insert(qx::test::TsharkNumber(row.at("wai.subtype")));
    EXPECT_EQ((std::set<long>{8, 9, 10, 11, 12}), subtypes);
    const auto bad = qx::test::TsharkFieldRows(capture, {"frame.number"},
                                               "-Y \"_ws.malformed || _ws.expert.severity >= \\\"error\\\"\"");
    EXPECT_TRUE(bad.empty());
}

TEST_F(QxsimConnect, WapiPskWithAnotherKeyIsNeverSecured) {
    const qx::sim::ChipModel* model = qx::sim::FindChipModel("C3D1");
    ASSERT_NE(nullptr, model);
    qxsim::ConnectOptions options;
    options.ssid = "lab";
    options.security = qxsim::LinkSecurity::WapiPsk;
    options.passphrase = "wapi lab key 01";
    qx::sim::ScriptedApConfig ap = qxsim::DefaultConnectAp(options);
    ap.passphrase = "the access point's key";
    options.aps = {ap};
    options.linkTimeoutMs = 8000;
    std::unique_ptr<qxsim::AirSession> air = OpenAir();
    ASSERT_NE(nullptr, air);
    const qxsim::ConnectReport r = Run(*model, options, *air);
    EXPECT_TRUE(r.connected);
    EXPECT_FALSE(r.secured);
    EXPECT_LT(r.keyPhases.fourWay, 0);
    EXPECT_EQ(0u, r.wapiSecuredEvents);
    EXPECT_EQ(0u, r.counts.sent);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(0, r.leakedBytes);
    EXPECT_EQ(0, r.threadsLeft);
}

// Two stations in one ad hoc network, WAPI and open: both link, WAPI secures both ports with
// both exchanges each way and unicast packet numbers of opposite parity; frames pass both ways.
TEST_F(QxsimConnect, AdhocPairRunsBothExchangesEachWay) {
    const qx::sim::ChipModel* model = qx::sim::FindChipModel("C3D1");
    ASSERT_NE(nullptr, model);
    struct Case {
        qxsim::LinkSecurity security;
        const char* key;
    };
    for (const Case& c : {Case{qxsim::LinkSecurity::WapiPsk, "wapi lab key 01"}, Case{qxsim::LinkSecurity::Open, ""}}) {
        SCOPED_TRACE(qxsim::LinkSecurityName(c.security));
        const bool wapi = c.security == qxsim::LinkSecurity::WapiPsk;
        qxsim::AdhocOptions options;
        options.ssid = "adhoc-lab";
        options.security = c.security;
        options.passphrase = c.key;
        options.exchange = {.frames = 8, .size = 500, .peers = 1};
        std::unique_ptr<qxsim::AirSession> air = OpenAir();
        ASSERT_NE(nullptr, air);
        const qxsim::AdhocReport r = qxsim::RunAdhoc(*model, options, sandbox_.Folder(), *air);
        ASSERT_EQ(2u, r.stations.size());
        EXPECT_NE(r.stations[0].address, r.stations[1].address);
        for (const qxsim::AdhocStationReport& s : r.stations) {
            EXPECT_TRUE(s.linked);
            EXPECT_EQ(wapi, s.secured);
            EXPECT_EQ(wapi, s.wapiSecuredEvents != 0);
        }
        ASSERT_EQ(2u, r.pairs.size());
        for (const qxsim::AdhocPairReport& p : r.pairs) {
            EXPECT_EQ(8u, p.counts.received);
            EXPECT_EQ(0u, p.counts.duplicated + p.counts.corrupted);
            EXPECT_EQ(wapi, p.phases.unicast >= 0);
            EXPECT_EQ(wapi, p.phases.multicast >= 0);
            if (!wapi) EXPECT_EQ(qxsim::PnParity::None, p.unicastPn);
        }
        if (wapi) {
            const bool evenOdd = r.pairs[0].unicastPn == qxsim::PnParity::Even && r.pairs[1].unicastPn == qxsim::PnParity::Odd;
            const bool oddEven = r.pairs[0].unicastPn == qxsim::PnParity::Odd && r.pairs[1].unicastPn == qxsim::PnParity::Even;
            EXPECT_TRUE(evenOdd || oddEven);
        }
        EXPECT_EQ(0, r.leakedBytes);
        EXPECT_EQ(0, r.threadsLeft);
        EXPECT_FALSE(r.failed);
    }
}

}  // namespace
