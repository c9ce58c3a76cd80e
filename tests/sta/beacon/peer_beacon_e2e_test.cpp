// Beacons while connected through the whole driver, against scripted access points on the
// air: in power save the access point's TIM bit for the station brings a PS-Poll and the held
// frame, and every other beacon a sleep of the length the listen interval and the DTIM give;
// a channel switch announced by another access point of the same SSID is ignored, the own
// access point's is obeyed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/sta/beacon/peer_beacon_steps.h"
#include "tests/support/connect_rig.h"
#include "tests/support/usb_bulk_support.h"

using qx::sim::AirAddress;
using qx::sim::ScriptedApConfig;
using Bytes = std::vector<uint8_t>;
using Frame = scan_join::Rig::AirFrameSeen;

namespace {

const AirAddress OWN_BSSID{0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
const AirAddress OTHER_BSSID{0x02, 0x51, 0x00, 0x00, 0x00, 0x02};
const AirAddress HOST{0x02, 0x00, 0x00, 0x00, 0x10, 0x01};
constexpr uint8_t FC_BEACON = 0x80;
constexpr uint8_t FC_PS_POLL = 0xA4;
constexpr uint8_t FC_NULL = 0x48;
constexpr uint8_t FLAG_POWER_MANAGEMENT = 0x10;
constexpr uint8_t EID_TIM = 5;

ScriptedApConfig Ap(const AirAddress& bssid, int rssiDbm) {
    ScriptedApConfig c;
    c.ssid = "lab";
    c.channel = 6;
    c.bssid = bssid;
    c.rssiDbm = rssiDbm;
    return c;
}

bool From(const Frame& f, const AirAddress& a) {
    return f.bytes.size() >= 16 && std::equal(a.begin(), a.end(), f.bytes.begin() + 10);
}

// The TIM of a beacon (its body: DTIM count, period, bitmap control, bitmap), or empty.
Bytes TimOf(const Frame& f) {
    for (size_t pos = 36; pos + 2 <= f.bytes.size(); pos += 2 + f.bytes[pos + 1]) {
        if (pos + 2 + f.bytes[pos + 1] > f.bytes.size()) break;
        if (f.bytes[pos] == EID_TIM)
            return Bytes(f.bytes.begin() + static_cast<long>(pos) + 2,
                         f.bytes.begin() + static_cast<long>(pos) + 2 + f.bytes[pos + 1]);
    }
    return {};
}

// Whether the TIM's partial virtual bitmap (offset in bits 1-7 of the control, in pairs of
// octets) has the AID's bit.
bool TimHasAid(const Bytes& tim, uint16_t aid) {
    if (tim.size() < 4) return false;
    const size_t first = (tim[2] & 0xFE);   // N1 = offset * 2 octets
    const size_t octet = aid / 8u;
    if (octet < first || octet - first >= tim.size() - 3) return false;
    return (tim[3 + octet - first] >> (aid % 8u)) & 1;
}

// The sleep lengths the power-save decision traced, in order.
std::vector<unsigned> TracedSleeps() {
    std::vector<unsigned> out;
    const std::string mark = "power save: sleep ";
    for (const std::string& line : qx::trace::CapturedTraceLines()) {
        const size_t at = line.find(mark);
        if (at != std::string::npos) out.push_back(static_cast<unsigned>(std::stoul(line.substr(at + mark.size()))));
    }
    return out;
}

}  // namespace

TEST(PeerBeaconE2e, InPowerSaveATimBitBringsAPsPollAndSleepLengthsFollowTheDtim) {
    bulk_test::TraceCapture trace(0xFFFFFFFFu, TRACE_LEVEL_VERBOSE);
    connect_rig::Rig rig({.chip = "E1B3"});
    ASSERT_NE(nullptr, rig.Ad());
    ScriptedApConfig config = Ap(OWN_BSSID, -40);
    config.dtimPeriod = 3;
    qx::sim::ScriptedAp& ap = rig.AddAp(config);
    ASSERT_TRUE(rig.Connect("lab").connected);
    QXMPAdapter* pAd = rig.Ad();
    const uint16_t aid = ap.Station(rig.StationAddress()).aid;
    ASSERT_NE(0, aid);

    // Power save as the power-mode request sets it: listen interval 5, DTIMs received.
    pAd->Sta.ListenInterval = 5;
    pAd->Sta.ConnectedBeacon.ReceiveDtim = 1;
    pAd->Lifecycle.State.PsModeAc = PS_MODE_FAST_PSP;
    pAd->Lifecycle.State.PsModeBattery = PS_MODE_FAST_PSP;
    qx::trace::ClearCapturedTrace();
    // Link up holds power save off for 10 s; the once-a-second check then enters it.
    ASSERT_TRUE(rig.Base().WaitUntil([&] { return ap.Dozing(rig.StationAddress()); }, 12000))
        << "the station tells the access point it dozes";
    rig.Base().Sleep(1000);   // ten beacons asleep

    // Every beacon since the power-management Null frame: a sleep of the listen interval cut
    // to the next DTIM (the count, or the period at a DTIM), never under 2.
    const std::vector<Frame> frames = rig.Frames();
    const AirAddress& sta = rig.StationAddress();
    const auto doze = std::find_if(frames.begin(), frames.end(), [&](const Frame& f) {
        return From(f, sta) && f.bytes[0] == FC_NULL && (f.bytes[1] & FLAG_POWER_MANAGEMENT);
    });
    ASSERT_NE(frames.end(), doze);
    std::vector<unsigned> expected;
    for (auto it = doze; it != frames.end(); ++it) {
        if (!From(*it, OWN_BSSID) || it->bytes[0] != FC_BEACON) continue;
        const Bytes tim = TimOf(*it);
        ASSERT_GE(tim.size(), 4u);
        EXPECT_FALSE(TimHasAid(tim, aid)) << "nothing held yet";
        const unsigned next = tim[0] != 0 ? tim[0] : tim[1];
        expected.push_back(std::max(2u, std::min(5u, next)));
    }
    ASSERT_GE(expected.size(), 9u);
    std::vector<unsigned> traced = TracedSleeps();
    // A beacon handled between the power-save switch and the Null frame sleeps too.
    if (traced.size() == expected.size() + 1) traced.erase(traced.begin());
    EXPECT_EQ(expected, traced);
    EXPECT_TRUE(std::find(expected.begin(), expected.end(), 3u) != expected.end()) << "a DTIM was among them";
    EXPECT_TRUE(std::find(expected.begin(), expected.end(), 2u) != expected.end());

    // A frame for the dozing station: held, announced in the TIM, fetched with a PS-Poll.
    const size_t before = rig.Frames().size();
    ap.DeliverToStation(sta, HOST, Bytes(64, 0x5A));
    EXPECT_EQ(1u, ap.HeldFor(sta));
    ASSERT_TRUE(rig.Base().WaitUntil([&] { return ap.Counts().bufferedDelivered == 1; }, 2000));
    EXPECT_EQ(0u, ap.HeldFor(sta));
    EXPECT_EQ(1u, ap.Counts().psPolls);

    const std::vector<Frame> after = rig.Frames();
    const auto announced = std::find_if(after.begin() + static_cast<long>(before), after.end(), [&](const Frame& f) {
        return From(f, OWN_BSSID) && f.bytes[0] == FC_BEACON && TimHasAid(TimOf(f), aid);
    });
    ASSERT_NE(after.end(), announced);
    const auto poll = std::find_if(announced, after.end(), [&](const Frame& f) {
        return f.bytes.size() >= 16 && f.bytes[0] == FC_PS_POLL && From(f, sta);
    });
    ASSERT_NE(after.end(), poll) << "a PS-Poll follows the beacon with the station's bit";
    EXPECT_EQ(aid | 0xC000, poll->bytes[2] | poll->bytes[3] << 8) << "the AID with its two top bits set";
    EXPECT_TRUE(std::equal(OWN_BSSID.begin(), OWN_BSSID.end(), poll->bytes.begin() + 4));
}

TEST(PeerBeaconE2e, AChannelSwitchOfAnotherBssidIsIgnoredAndTheOwnIsObeyed) {
    connect_rig::Rig rig({.chip = "E1B3", .registry = "IEEE80211H = 1\n"});
    ASSERT_NE(nullptr, rig.Ad());
    qx::sim::ScriptedAp& own = rig.AddAp(Ap(OWN_BSSID, -40));
    ASSERT_TRUE(rig.Connect("lab").connected);
    // A second access point of the SSID on the same channel, heard while connected.
    qx::sim::ScriptedAp& other = rig.AddAp(Ap(OTHER_BSSID, -60));
    QXMPAdapter* pAd = rig.Ad();
    UCHAR linked[6];
    pAd->Sta.Bssid.CopyTo(linked);
    ASSERT_TRUE(std::equal(OWN_BSSID.begin(), OWN_BSSID.end(), linked));

    other.AnnounceChannelSwitch(11, 5);
    rig.Base().Sleep(1000);
    EXPECT_TRUE(rig.Linked()) << "another BSSID's announcement changes nothing";
    bool otherRecorded = false;
    for (const BssEntry& e : rig.Base().ScanEntries())
        otherRecorded = otherRecorded || std::equal(OTHER_BSSID.begin(), OTHER_BSSID.end(), e.Bssid);
    EXPECT_TRUE(otherRecorded) << "its beacons were heard and kept in the scan table";
    EXPECT_EQ(6, pAd->Sta.Cfg.Channel.Read());

    own.AnnounceChannelSwitch(11, 3);
    ASSERT_TRUE(rig.Base().WaitUntil([&] { return !rig.Linked(); }, 1000)) << "the own access point's is obeyed";
    // Link down itself takes its time; then a second's wait and the new channel.
    ASSERT_TRUE(rig.Base().WaitUntil([&] { return pAd->Radio.TunedChannel.Read() == 11; }, 6000));
    EXPECT_EQ(11, pAd->Sta.Cfg.Channel.Read());
}
