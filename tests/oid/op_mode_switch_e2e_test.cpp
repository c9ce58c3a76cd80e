// The switch from station to soft-access-point operation through the whole driver: a station
// associated with a scripted access point is switched by the operation-mode set request (the
// mode stored, the switch deferred to the command thread). On the air, read
// back with tshark: a disassociation, then a deauthentication, to the access point; NDIS
// sees one media disconnect, and none more once link down's deferred disconnect would have
// been due.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/ap/ap_block.h"
#include "driver/include/adapter.h"
#include "driver/include/oid_codes.h"
#include "driver/include/shared_field.h"
#include "tests/support/connect_rig.h"
#include "tests/support/tshark_support.h"
#include "tools/qxsim/station_link.h"

using qx::sim::AirAddress;
using Frame = scan_join::Rig::AirFrameSeen;

namespace {

const AirAddress BSSID{0x02, 0x51, 0x00, 0x00, 0x00, 0x07};
constexpr uint8_t FC_DISASSOC = 0xA0, FC_DEAUTH = 0xC0;

qx::sim::ScriptedApConfig Ap() {
    qx::sim::ScriptedApConfig c;
    c.ssid = "lab";
    c.channel = 6;
    c.bssid = BSSID;
    return c;
}

// Frames of `fc0` from `from` to `to`.
std::vector<Frame> Between(const std::vector<Frame>& frames, const AirAddress& from, const AirAddress& to, uint8_t fc0) {
    std::vector<Frame> out;
    for (const Frame& f : frames)
        if (f.bytes.size() >= 24 && f.bytes[0] == fc0 && std::equal(from.begin(), from.end(), f.bytes.begin() + 10) &&
            std::equal(to.begin(), to.end(), f.bytes.begin() + 4))
            out.push_back(f);
    return out;
}

TEST(OpModeSwitchE2e, SoftApWhileAssociatedLeavesTheAccessPointAndDisconnectsOnce) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    connect_rig::Rig rig({.chip = "E1B3"});
    QXMPAdapter* pAd = rig.Ad();
    ASSERT_NE(nullptr, pAd);
    qx::sim::ScriptedAp& ap = rig.AddAp(Ap());
    ASSERT_TRUE(rig.Connect("lab").connected);
    ASSERT_EQ(qx::sim::ApStationState::Associated, ap.Station(rig.StationAddress()).state);
    ASSERT_EQ(0u, rig.Media().Disconnects());

    // The operation-mode set as NDIS sends it: the mode is stored at once, the switch deferred.
    ASSERT_EQ(NDIS_STATUS_SUCCESS, qxsim::SetRequest(rig.Base().Adapter().Ndis(), OID_QX_OP_MODE_SET,
                                                     {OP_MODE_SOFT_AP, 0, 0, 0}));
    EXPECT_EQ(OP_MODE_SOFT_AP, pAd->Ap.OpMode.Read());
    // Link down on the command thread takes a few seconds of virtual time.
    ASSERT_TRUE(rig.Base().WaitUntil([&] { return rig.Media().Disconnects() != 0; }, 5000));
    // Link down defers a disconnect by 10 s; the switch has told it already.
    rig.Base().Sleep(12000);
    EXPECT_EQ(1u, rig.Media().Disconnects());
    EXPECT_EQ(1u, rig.Media().Connects());
    EXPECT_EQ(MEDIA_STATE_DISCONNECTED, pAd->Sta.Cfg.MediaState.Read());
    EXPECT_EQ(0u, pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED);

    const std::vector<Frame> frames = rig.Frames();
    const AirAddress& sta = rig.StationAddress();
    const std::vector<Frame> disassoc = Between(frames, sta, BSSID, FC_DISASSOC);
    const std::vector<Frame> deauth = Between(frames, sta, BSSID, FC_DEAUTH);
    ASSERT_EQ(1u, disassoc.size());
    ASSERT_EQ(1u, deauth.size());
    EXPECT_LE(disassoc[0].time, deauth[0].time);
    EXPECT_LE(deauth[0].time, rig.Media().LastDisconnect()) << "the access point is told before NDIS";
    EXPECT_NE(qx::sim::ApStationState::Associated, ap.Station(sta).state);

    // The same two frames as tshark reads them, in that order.
    const auto rows = qx::test::TsharkFieldRows(rig.CapturePath(), {"wlan.fc.type_subtype", "wlan.da"},
                                                "-Y \"wlan.fc.type_subtype == 10 || wlan.fc.type_subtype == 12\"");
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ(10, qx::test::TsharkNumber(rows[0].at("wlan.fc.type_subtype")));
    EXPECT_EQ(12, qx::test::TsharkNumber(rows[1].at("wlan.fc.type_subtype")));
    EXPECT_EQ("02:51:00:00:00:07", rows[0].at("wlan.da"));
    EXPECT_EQ("02:51:00:00:00:07", rows[1].at("wlan.da"));
}

}  // namespace
