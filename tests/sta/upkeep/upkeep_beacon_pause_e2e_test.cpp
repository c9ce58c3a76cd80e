// Through the whole driver: an access point that stops beaconing is given up 8 to 10 virtual
// seconds after its last beacon (the once-a-second channel quality and link-loss check), then
// the station scans and, once the beacons are back, reconnects on its own. One that stops
// beaconing but still sends data stays joined; given up once the data stops too, it is
// reported lost once, at the first once-a-second run past 8 s of silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/sta/connect/fail_report_state.h"
#include "platform/kernel/clock.h"
#include "tests/support/connect_rig.h"

namespace {

constexpr qx::platform::Ticks MS = qx::platform::kTicksPerMs;
const qx::sim::AirAddress BSSID{0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
const qx::sim::AirAddress HOST{0x02, 0x77, 0x00, 0x00, 0x00, 0x09};
constexpr uint8_t FC_PROBE_REQ = 0x40, FC_AUTH = 0xB0;

qx::sim::ScriptedApConfig Ap() {
    qx::sim::ScriptedApConfig c;
    c.ssid = "lab";
    c.channel = 6;
    c.bssid = BSSID;
    return c;
}

size_t CountFrom(const std::vector<scan_join::Rig::AirFrameSeen>& frames, const qx::sim::AirAddress& from, uint8_t fc0,
                 qx::platform::Ticks after) {
    return std::count_if(frames.begin(), frames.end(), [&](const scan_join::Rig::AirFrameSeen& f) {
        return f.time > after && f.bytes.size() >= 16 && f.bytes[0] == fc0 &&
               std::equal(from.begin(), from.end(), f.bytes.begin() + 10);
    });
}

TEST(UpkeepBeaconPauseE2e, LinkLostAfterTheLastBeaconThenScanAndReconnect) {
    for (const char* chip : {"E1B3", "C3D1"}) {
        SCOPED_TRACE(chip);
        connect_rig::Rig rig({.chip = chip});
        ASSERT_NE(nullptr, rig.Ad());
        qx::sim::ScriptedAp& ap = rig.AddAp(Ap());
        ASSERT_TRUE(rig.Connect("lab").connected);
        // Settle past the connect's own hold-offs, beacons heard all along.
        ASSERT_FALSE(rig.Base().WaitUntil([&] { return !rig.Linked(); }, 3000, 10));

        ap.PauseBeacons();
        ASSERT_TRUE(rig.Base().WaitUntil([&] { return !rig.Linked(); }, 15000, 10)) << "the link stays up";
        const qx::platform::Ticks lost = qx::platform::ClockNow();
        const qx::platform::Ticks silence = lost - ap.LastBeaconTime();
        EXPECT_GT(silence, 8000 * MS);
        EXPECT_LE(silence, 10000 * MS + 10 * MS);

        ap.ResumeBeacons();
        const auto authsBefore = CountFrom(rig.Frames(), rig.StationAddress(), FC_AUTH, lost);
        EXPECT_EQ(0u, authsBefore);
        ASSERT_TRUE(rig.Base().WaitUntil([&] { return rig.Linked(); }, 30000, 10)) << "no reconnect";
        const auto frames = rig.Frames();
        EXPECT_GE(CountFrom(frames, rig.StationAddress(), FC_PROBE_REQ, lost), 1u) << "a scan after the loss";
        EXPECT_GE(CountFrom(frames, rig.StationAddress(), FC_AUTH, lost), 1u) << "authenticated again";
        EXPECT_EQ(qx::sim::ApStationState::Associated, ap.Station(rig.StationAddress()).state);
        ASSERT_TRUE(rig.Base().WaitUntil([&] { return rig.Media().Connects() == 2; }, 5000, 10));
    }
}

TEST(UpkeepBeaconPauseE2e, DataWithoutBeaconsKeepsTheLinkThenSilenceLosesItOnce) {
    connect_rig::Rig rig({.chip = "E1B3"});
    ASSERT_NE(nullptr, rig.Ad());
    QXMPAdapter* pAd = rig.Ad();
    qx::sim::ScriptedAp& ap = rig.AddAp(Ap());
    ASSERT_TRUE(rig.Connect("lab").connected);
    ASSERT_FALSE(rig.Base().WaitUntil([&] { return !rig.Linked(); }, 3000, 10));

    // 20 s without a beacon, a data frame every half second: still joined.
    ap.PauseBeacons();
    for (int ms = 0; ms < 20000; ms += 500) {
        ap.DeliverToStation(rig.StationAddress(), HOST, std::vector<uint8_t>(64, 0x5A));
        rig.Base().Sleep(500);
        ASSERT_TRUE(rig.Linked()) << "lost after " << ms << " ms of data without beacons";
    }
    const qx::platform::Ticks lastData = qx::platform::ClockNow() - 500 * MS;

    // Then nothing at all.
    ASSERT_TRUE(rig.Base().WaitUntil([&] { return !rig.Linked(); }, 15000, 1)) << "the link stays up";
    const qx::platform::Ticks lost = qx::platform::ClockNow();
    EXPECT_GT(lost - lastData, 8000 * MS);
    EXPECT_LE(lost - lastData, 9000 * MS + 10 * MS) << "the first once-a-second run past 8 s of silence";
    const FailReportState& report = pAd->Sta.FailReport;
    EXPECT_EQ(1, report.FailReportPending.Read());
    EXPECT_EQ(FAIL_REPORT_BEACON_LOST, report.FailReportReason.Read());
    const ULONG reportedAt = report.FailReportTime.Read();
    EXPECT_NEAR(double(lastData / MS), double(reportedAt), 10.0) << "the time the access point was last heard";

    // Beacons back: the station joins again, and the loss stays reported once.
    ap.ResumeBeacons();
    ASSERT_TRUE(rig.Base().WaitUntil([&] { return rig.Linked(); }, 30000, 10)) << "no reconnect";
    rig.Base().Sleep(3000);
    EXPECT_TRUE(rig.Linked());
    EXPECT_EQ(reportedAt, report.FailReportTime.Read());
    EXPECT_EQ(FAIL_REPORT_BEACON_LOST, report.FailReportReason.Read());
}

}  // namespace
