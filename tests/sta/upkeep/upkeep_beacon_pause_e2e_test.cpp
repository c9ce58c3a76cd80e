// Through the whole driver: an access point that stops beaconing is given up 8 to 10 virtual
// seconds after its last beacon (the once-a-second channel quality and link-loss check), then
// the station scans and, once the beacons are back, reconnects on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "driver/include/adapter.h"
#include "platform/kernel/clock.h"
#include "tests/support/connect_rig.h"

namespace {

constexpr qx::platform::Ticks MS = qx::platform::kTicksPerMs;
const qx::sim::AirAddress BSSID{0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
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

}  // namespace
