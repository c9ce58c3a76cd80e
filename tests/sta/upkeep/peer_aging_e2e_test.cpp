// Aging of ad hoc peers through the whole driver: two stations form an open ad hoc network
// on the simulated air, then the second falls silent (the air loses everything between the
// two). The first station probes the silent peer with unicast probe requests once it has been
// silent for more than 6 s, on each once-a-second check, and no longer has it in its MAC
// table after more than 10 s. (With no other peer, the network's own beacon loss falls due
// at the same time; the thresholds of the deletion itself are covered on a simulated chip.)
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/peer/mac_table.h"
#include "platform/kernel/clock.h"
#include "tests/support/adhoc_pair_rig.h"

using qx::platform::ClockNow;
using qx::platform::Ticks;
using qx::sim::AirAddress;
using Frame = scan_join::Rig::AirFrameSeen;

namespace {

constexpr Ticks MS = qx::platform::kTicksPerMs;
constexpr uint8_t FC_PROBE_REQ = 0x40;

bool Addressed(const Frame& f, size_t at, const AirAddress& a) {
    return f.bytes.size() >= 24 && std::equal(a.begin(), a.end(), f.bytes.begin() + at);
}

qx::sim::RadioId RadioNamed(qx::sim::Air& air, const std::string& name) {
    for (qx::sim::RadioId id = 1; id <= 2; ++id)
        if (air.NameOf(id) == name) return id;
    ADD_FAILURE() << "no radio " << name;
    return 0;
}

TEST(PeerAgingE2e, SilentAdhocPeerIsProbedAfterSixSecondsAndDroppedAfterTen) {
    adhoc_pair::Rig rig({.security = qxsim::LinkSecurity::Open});
    ASSERT_NE(nullptr, rig.Ad(0));
    ASSERT_NE(nullptr, rig.Ad(1));
    ASSERT_TRUE(rig.Form("lab"));
    ASSERT_TRUE(rig.WaitUntil([&] { return rig.PeerEntry(0) != nullptr; }, 5000));
    const AirAddress& silent = rig.Address(1);

    rig.Air().SetLossRate(RadioNamed(rig.Air(), "station-0"), RadioNamed(rig.Air(), "station-1"), 1.0);
    const Ticks cut = ClockNow();
    std::optional<Ticks> dropped;
    while (ClockNow() - cut < 14000 * MS) {
        rig.Sleep(100);
        if (!dropped && rig.PeerEntry(0) == nullptr) dropped = ClockNow();
    }

    // The last time the first station heard the silent peer: its last frame before the cut.
    const std::vector<Frame> frames = rig.Frames();
    Ticks lastHeard = 0;
    for (const Frame& f : frames)
        if (f.time <= cut && Addressed(f, 10, silent)) lastHeard = std::max(lastHeard, f.time);
    ASSERT_GT(lastHeard, 0);
    std::vector<Ticks> probes;
    for (const Frame& f : frames)
        if (f.bytes[0] == FC_PROBE_REQ && Addressed(f, 10, rig.Address(0)) && Addressed(f, 4, silent))
            probes.push_back(f.time);

    ASSERT_FALSE(probes.empty()) << "the silent peer was never probed";
    EXPECT_GT(probes.front(), lastHeard + 6000 * MS) << "probed before 6 s of silence";
    EXPECT_LE(probes.front(), lastHeard + 7200 * MS) << "the once-a-second check probes within a second";
    ASSERT_TRUE(dropped.has_value()) << "the silent peer was never deleted";
    EXPECT_GT(*dropped, lastHeard + 10000 * MS) << "deleted before 10 s of silence";
    EXPECT_LE(*dropped, lastHeard + 11300 * MS);
    for (Ticks p : probes) EXPECT_LT(p, *dropped) << "probed after it was deleted";
    // Probed again on each check from 6 to 10 s: at least three separate seconds.
    int seconds = 1;
    for (size_t i = 1; i < probes.size(); ++i)
        if (probes[i] - probes[i - 1] > 500 * MS) ++seconds;
    EXPECT_GE(seconds, 3);
    EXPECT_EQ(1u, rig.Media(0).Disconnects()) << "the network, now without peers, is down";
}

}  // namespace
