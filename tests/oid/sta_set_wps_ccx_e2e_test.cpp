// A WPS PIN run and an overlap stop through the whole driver, on the simulated air with a
// scripted access point: the start request sends the connect request to the record's BSSID on
// its channel (seen on the air's capture) and shows LED states 5 and 8 on the LED panel; the
// overlap stop disassociates (seen on the air) and shows states 12 and 10. LED mode 9 on an
// older chip: state 5 is the mailbox status 0x10; 8, 12 and 10 are the WPS patterns 0, 4 and 3.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "driver/chip/led.h"
#include "driver/include/adapter.h"
#include "driver/include/oid_codes.h"
#include "driver/include/shared_field.h"
#include "platform/kernel/clock.h"
#include "sim/device/led_panel.h"
#include "tests/support/scan_join_rig.h"
#include "tools/qxsim/station_link.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qx::sim::LedEvent;
using qx::sim::LedPath;

const qx::sim::AirAddress BSSID{0x02, 0x57, 0x00, 0x00, 0x00, 0x01};
constexpr uint8_t CHANNEL = 6;
constexpr uint8_t FC_AUTH = 0xB0;
constexpr uint8_t FC_DISASSOC = 0xA0;
constexpr int TIMEOUT_MS = 20000;

// A PIN start record: PIN mode 0x80000000, eight PIN characters, the BSSID, channel, enrollee.
Bytes PinStart() {
    Bytes r(56, 0);
    r[3] = 0x80;
    const char* pin = "12345670";
    std::copy(pin, pin + 8, r.begin() + 4);
    std::copy(BSSID.begin(), BSSID.end(), r.begin() + 48);
    r[54] = CHANNEL;
    r[55] = 1;
    return r;
}

// A frame of this type from the station to the access point, on the channel, after `since`.
bool Heard(scan_join::Rig& rig, uint8_t frameControl, qx::platform::Ticks since) {
    for (const auto& f : rig.CapturedFrames()) {
        if (f.time < since || f.bytes.size() < 24 || f.bytes[0] != frameControl) continue;
        const bool toAp = std::equal(BSSID.begin(), BSSID.end(), f.bytes.begin() + 4);
        const bool fromStation = std::equal(rig.StationAddress().begin(), rig.StationAddress().end(), f.bytes.begin() + 10);
        if (toAp && fromStation && f.channel == CHANNEL) return true;
    }
    return false;
}

// `wanted` appears in `events` in order (other events may come between).
bool InOrder(const std::vector<LedEvent>& events, const std::vector<LedEvent>& wanted) {
    auto at = events.begin();
    for (const LedEvent& w : wanted) {
        at = std::find(at, events.end(), w);
        if (at == events.end()) return false;
        ++at;
    }
    return true;
}

}  // namespace

TEST(StaSetWpsE2e, PinRunConnectsToTheRecordsAccessPointAndOverlapStopDisassociates) {
    scan_join::Rig rig({.chip = "C3D1"});
    QXMPAdapter* pAd = rig.Ad();
    ASSERT_NE(nullptr, pAd);
    qx::sim::SimLedPanel& panel = qx::sim::SimLedPanel::Attach(rig.Adapter().Device());
    pAd->Chip.EepromSettings.LedMode = LED_MODE_CONNECT_9;
    qx::sim::ScriptedApConfig ap;
    ap.ssid = "wps-lab";
    ap.bssid = BSSID;
    ap.channel = CHANNEL;
    rig.AddAp(ap);
    ASSERT_TRUE(rig.ListScan().completed);
    ASSERT_TRUE(rig.WaitUntilIdle(TIMEOUT_MS));
    panel.Clear();

    const qx::platform::Ticks started = qx::platform::ClockNow();
    ASSERT_EQ(NDIS_STATUS_SUCCESS, qxsim::SetRequest(rig.Adapter().Ndis(), OID_QX_WSC_MODE, PinStart()));
    const std::vector<LedEvent> startLeds = {{LedPath::MAILBOX_STATUS, 9, 0x10}, {LedPath::MAILBOX_WPS, 9, 0}};
    EXPECT_TRUE(rig.WaitUntil([&] { return InOrder(panel.Events(), startLeds); }, TIMEOUT_MS, 10));
    EXPECT_TRUE(rig.WaitUntil([&] { return Heard(rig, FC_AUTH, started); }, TIMEOUT_MS, 50))
        << "authentication request to the record's BSSID on channel 6";
    ASSERT_TRUE(rig.WaitUntil([&] { return (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0; }, TIMEOUT_MS, 10))
        << "linked to the access point";

    panel.Clear();
    const qx::platform::Ticks stopped = qx::platform::ClockNow();
    ASSERT_EQ(NDIS_STATUS_SUCCESS, qxsim::SetRequest(rig.Adapter().Ndis(), OID_QX_WSC_OVERLAP_STOP, {}));
    const std::vector<LedEvent> stopLeds = {{LedPath::MAILBOX_WPS, 9, 4}, {LedPath::MAILBOX_WPS, 9, 3}};
    EXPECT_TRUE(rig.WaitUntil([&] { return InOrder(panel.Events(), stopLeds); }, TIMEOUT_MS, 10));
    EXPECT_TRUE(rig.WaitUntil([&] { return Heard(rig, FC_DISASSOC, stopped); }, TIMEOUT_MS, 50))
        << "disassociation sent to the access point";
    EXPECT_EQ(0u, pAd->Wps.Cfg.WscState);
}
