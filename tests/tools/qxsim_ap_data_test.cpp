// The data of `qxsim ap`: the tally of what was sent against what each receiver got (lost,
// duplicated, misdelivered, relayed; group frames owed to every station in the network and the
// host), and a run in which stations send to each other and the host while one leaves: it
// ends without a crash, a leak or a thread left, the leaving station left and nothing was
// received twice or by the wrong receiver; once the access point carries data nothing is lost.
#include <gtest/gtest.h>

#include <memory>

#include "tests/support/lifecycle_support.h"
#include "tools/qxsim/ap_scenario.h"
#include "tools/qxsim/ap_scenario_data.h"

namespace {

using qx::sim::AirAddress;
using qx::sim::StationReceipt;

constexpr AirAddress HOST{0x02, 0x51, 0x00, 0x00, 0x00, 0x01};   // the access point's address
constexpr AirAddress A{0x02, 0x5A, 0x00, 0x00, 0x00, 0x01};
constexpr AirAddress B{0x02, 0x5A, 0x00, 0x00, 0x00, 0x02};
constexpr AirAddress C{0x02, 0x5A, 0x00, 0x00, 0x00, 0x03};
constexpr AirAddress GROUP{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

struct TallyCase {
    const char* name;
    std::vector<qxsim::DataFlow> flows;
    std::vector<qxsim::DataReceiver> stations;   // A, B, C in this order
    qxsim::DataReceiver host;
    std::vector<qxsim::DataTallyRow> rows;       // relayed, lost, duplicated, misdelivered, missed
    qxsim::HostTally wantHost;                   // sent, delivered, received, lost, duplicated, misdelivered
};

void ExpectRow(const qxsim::DataTallyRow& want, const qxsim::DataTallyRow& got) {
    EXPECT_EQ(want.relayed, got.relayed);
    EXPECT_EQ(want.lost, got.lost);
    EXPECT_EQ(want.duplicated, got.duplicated);
    EXPECT_EQ(want.misdelivered, got.misdelivered);
    EXPECT_EQ(want.missed, got.missed);
}

TEST(QxsimApDataTally, CountsEachFrameOnceAtEachOfItsReceivers) {
    const auto receiver = [](const AirAddress& a, std::vector<StationReceipt> r, uint64_t dup = 0, bool present = true) {
        return qxsim::DataReceiver{a, std::move(r), dup, present};
    };
    const TallyCase cases[] = {
        {"all arrive: A to B, B to the host, the host to C",
         {{A, B, 0, 2}, {B, HOST, 10, 1}, {HOST, C, 0, 1}},
         {receiver(A, {}), receiver(B, {{0, A}, {1, A}}), receiver(C, {{0, HOST}})},
         receiver(HOST, {{10, B}}),
         {{2, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
         {1, 1, 1, 0, 0, 0}},
        {"one of A's lost, the host's to C lost",
         {{A, B, 0, 3}, {HOST, C, 0, 2}},
         {receiver(A, {}), receiver(B, {{0, A}, {2, A}}), receiver(C, {{1, HOST}})},
         receiver(HOST, {}),
         {{2, 1, 0, 0, 0}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}},
         {2, 1, 0, 1, 0, 0}},
        {"A's frame to B also reached C and the host: misdelivered there",
         {{A, B, 5, 1}},
         {receiver(A, {}), receiver(B, {{5, A}}), receiver(C, {{5, A}})},
         receiver(HOST, {{5, A}}),
         {{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}},
         {0, 0, 0, 0, 0, 1}},
        {"repeats the receivers dropped count as duplicated",
         {{A, B, 0, 1}, {A, HOST, 10, 1}},
         {receiver(A, {}), receiver(B, {{0, A}}, 2), receiver(C, {})},
         receiver(HOST, {{10, A}}, 1),
         {{1, 0, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 0}},
         {0, 0, 1, 0, 1, 0}},
        {"a group frame from A: owed to B, to C while in the network, and to the host",
         {{A, GROUP, 30, 1}},
         {receiver(A, {}), receiver(B, {{30, A}}), receiver(C, {}, 0, false)},
         receiver(HOST, {}),
         {{1, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
         {0, 0, 0, 1, 0, 0}},
        {"the host's group frame reaches every station but not itself",
         {{HOST, GROUP, 40, 1}},
         {receiver(A, {{40, HOST}}), receiver(B, {{40, HOST}}), receiver(C, {})},
         receiver(HOST, {}),
         {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 1}},
         {3, 2, 0, 1, 0, 0}},
        {"frames sent to a station before it left are still owed",
         {{A, C, 0, 2}},
         {receiver(A, {}), receiver(B, {}), receiver(C, {{0, A}}, 0, false)},
         receiver(HOST, {}),
         {{1, 1, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 1}},
         {0, 0, 0, 0, 0, 0}},
    };
    for (const TallyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const qxsim::DataTally t = qxsim::TallyApData(c.flows, c.stations, c.host);
        ASSERT_EQ(c.rows.size(), t.stations.size());
        for (size_t i = 0; i < c.rows.size(); ++i) {
            SCOPED_TRACE(i);
            ExpectRow(c.rows[i], t.stations[i]);
        }
        EXPECT_EQ(c.wantHost.sent, t.host.sent);
        EXPECT_EQ(c.wantHost.delivered, t.host.delivered);
        EXPECT_EQ(c.wantHost.received, t.host.received);
        EXPECT_EQ(c.wantHost.lost, t.host.lost);
        EXPECT_EQ(c.wantHost.duplicated, t.host.duplicated);
        EXPECT_EQ(c.wantHost.misdelivered, t.host.misdelivered);
    }
}

// An E1F6-class driver station switches its receiver off for its link-up calibration three
// seconds after link up (about 12 ms): the frame the host sends it then runs out of tries on
// the air. That loss is the station's own and is reported as such; nothing else is lost.
TEST(QxsimApData, FramesADriverStationMissesWithItsReceiverOffAreItsOwnLoss) {
    lifecycle_test::Sandbox sandbox;
    std::unique_ptr<qxsim::AirSession> air = qxsim::AirSession::Open({});
    ASSERT_NE(nullptr, air);
    const qx::sim::ChipModel* model = qx::sim::FindChipModel("E1F6");
    ASSERT_NE(nullptr, model);
    qxsim::ApOptions o;
    o.ssid = "lab";
    o.channel = 1;
    o.frames = 400;   // four seconds of rounds: past the calibration
    o.seconds = 0.2;
    std::string why;
    const auto sta = qxsim::ParseStaOption("chip=E1F6", &why);
    ASSERT_TRUE(sta.has_value()) << why;
    o.stations.push_back(*sta);
    const qxsim::ApReport r = qxsim::RunAp(*model, o, sandbox.Folder(), *air);
    ASSERT_TRUE(r.initialized);
    ASSERT_EQ(1u, r.stations.size());
    const qxsim::ApStationReport& s = r.stations[0];
    ASSERT_TRUE(s.joined);
    ASSERT_TRUE(r.dataPath);
    EXPECT_GE(s.lostReceiverOff, 1u) << "a round falls in the calibration";
    EXPECT_EQ(s.lostReceiverOff, r.host.lost) << "every frame the host lost went to the station while it was off";
    EXPECT_EQ(0u, s.lost);
    EXPECT_EQ(0u, r.host.duplicated + r.host.misdelivered + s.duplicated + s.misdelivered);
    EXPECT_EQ("", r.problem);
}

// Three scripted stations send to each other and the host; the second leaves half-way.
TEST(QxsimApData, StationsPassFramesWhileOneLeavesAndNothingIsLeftBehind) {
    lifecycle_test::Sandbox sandbox;
    std::unique_ptr<qxsim::AirSession> air = qxsim::AirSession::Open({});
    ASSERT_NE(nullptr, air);
    qxsim::ApOptions o;
    o.ssid = "lab";
    o.frames = 12;
    o.seconds = 0.2;
    std::string why;
    for (const char* keys : {"wmm=1", "leave=1", "wmm=0"}) {
        const auto sta = qxsim::ParseStaOption(keys, &why);
        ASSERT_TRUE(sta.has_value()) << why;
        o.stations.push_back(*sta);
    }
    const qx::sim::ChipModel& model = qx::sim::ChipModels().front();
    const qxsim::ApReport r = qxsim::RunAp(model, o, sandbox.Folder(), *air);
    ASSERT_TRUE(r.initialized);
    ASSERT_EQ(3u, r.stations.size());
    EXPECT_EQ(0, r.leakedBytes);
    EXPECT_EQ(0, r.threadsLeft);
    EXPECT_EQ("associated", r.stations[0].phase);
    EXPECT_EQ("left", r.stations[1].phase);
    EXPECT_EQ("associated", r.stations[2].phase);
    // Half its rounds (6 of 12), a frame to the next station and one to the host in each.
    EXPECT_EQ(12u, r.stations[1].txFrames);
    EXPECT_GT(r.stations[0].txFrames, r.stations[1].txFrames) << "the others go on";
    for (const qxsim::ApStationReport& s : r.stations) {
        SCOPED_TRACE(s.address);
        EXPECT_EQ(0u, s.duplicated);
        EXPECT_EQ(0u, s.misdelivered);
        if (r.dataPath) EXPECT_EQ(0u, s.lost);
    }
    EXPECT_EQ(0u, r.host.duplicated + r.host.misdelivered);
    if (r.dataPath) EXPECT_EQ(0u, r.host.lost);
    EXPECT_EQ("", r.problem);
}

}  // namespace
