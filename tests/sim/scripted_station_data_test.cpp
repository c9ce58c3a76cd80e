// The scripted station's receive side against frames the test puts on the air as the access
// point (FromDS, laid out here from 802.11): fragments reassembled in order and a fragment out
// of place dropped; in power save a unicast frame no PS-Poll asked for and a group frame after
// a beacon announcing none counted, More Data and EOSP counted; its leaving (a disassociation
// with reason 8, nothing received afterwards) and joins stopped short (authenticated, found)
// against the scripted access point, whose class answers they take.
#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/clock.h"
#include "sim/air/air.h"
#include "sim/peers/scripted_ap.h"
#include "sim/peers/scripted_station.h"
#include "sim/peers/scripted_station_frames.h"

namespace {

namespace sf = qx::sim::station_frames;
using qx::sim::AirAddress;
using qx::sim::ScriptedStation;
using qx::sim::ScriptedStationConfig;
using qx::sim::StationPhase;
using Bytes = std::vector<uint8_t>;

constexpr AirAddress STA{0x02, 0x5A, 0x00, 0x00, 0x00, 0x07};
constexpr AirAddress HOST{0x02, 0x48, 0x00, 0x00, 0x00, 0x09};
constexpr AirAddress BROADCAST{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t CHANNEL = 36;

// Frame control flags (second byte).
constexpr uint8_t FROM_DS = 0x02, MORE_FRAGMENTS = 0x04, RETRY = 0x08, MORE_DATA = 0x20;
constexpr uint8_t QOS_EOSP = 0x10;

class ScriptedStationData : public ::testing::Test {
protected:
    ScriptedStationData() : air_(1), listener_(air_.AddRadio("listener", CHANNEL)), fake_(air_.AddRadio("fake-ap", CHANNEL)) {
        apConfig_.ssid = "lab";
        apConfig_.channel = CHANNEL;
    }

    template <typename Done>
    bool RunUntil(Done done, int ms) {
        const qx::platform::Ticks end = qx::platform::ClockNow() + ms * qx::platform::kTicksPerMs;
        while (!done()) {
            if (qx::platform::ClockNow() >= end) return false;
            air_.WaitHeard(listener_, std::min(end, qx::platform::ClockNow() + 10 * qx::platform::kTicksPerMs));
        }
        return true;
    }

    ScriptedStationConfig Config() const {
        ScriptedStationConfig c;
        c.address = STA;
        c.ssid = "lab";
        c.channel = CHANNEL;
        return c;
    }

    // A QoS data frame FromDS to `to`: sequence and fragment number, flags, QoS control byte 0.
    void FromDs(const AirAddress& to, uint16_t sequence, uint8_t fragment, uint8_t flags, const Bytes& body,
                uint8_t qos = 0) {
        Bytes f = {0x88, static_cast<uint8_t>(FROM_DS | flags), 0, 0};
        f.insert(f.end(), to.begin(), to.end());
        f.insert(f.end(), apConfig_.bssid.begin(), apConfig_.bssid.end());
        f.insert(f.end(), HOST.begin(), HOST.end());
        const uint16_t control = static_cast<uint16_t>(sequence << 4 | fragment);
        f.push_back(static_cast<uint8_t>(control));
        f.push_back(static_cast<uint8_t>(control >> 8));
        f.push_back(qos);
        f.push_back(0);
        f.insert(f.end(), body.begin(), body.end());
        air_.Transmit(fake_, {CHANNEL, {qx::sim::AirMode::OFDM, 0}, 20, f});
        RunUntil([] { return false; }, 20);
    }

    qx::sim::Air air_;
    qx::sim::RadioId listener_, fake_;
    qx::sim::ScriptedApConfig apConfig_;
};

struct FragmentSend {
    uint16_t sequence;
    uint8_t fragment;
    bool more, retry;
    size_t from, to;   // bytes of the MSDU it carries
};

TEST_F(ScriptedStationData, ReassemblesFragmentsInOrderAndDropsAFragmentOutOfPlace) {
    struct Case {
        const char* name;
        std::vector<FragmentSend> sends;
        uint64_t received, dropped;
    };
    // Each case's MSDU is numbered by its row: 8 + 60 bytes, in pieces of 24.
    const size_t a = 24, b = 48, end = 68;
    const Case cases[] = {
        {"three in order", {{100, 0, true, false, 0, a}, {100, 1, true, false, a, b}, {100, 2, false, false, b, end}}, 1, 0},
        {"a retry of the middle one is dropped as a repeat",
         {{101, 0, true, false, 0, a}, {101, 1, true, false, a, b}, {101, 1, true, true, a, b}, {101, 2, false, false, b, end}},
         1, 0},
        {"the middle one missing", {{102, 0, true, false, 0, a}, {102, 2, false, false, b, end}}, 0, 1},
        {"a later one of another sequence number", {{103, 0, true, false, 0, a}, {104, 1, false, false, a, end}}, 0, 1},
        {"a first fragment started again",
         {{105, 0, true, false, 0, a}, {106, 0, true, false, 0, a}, {106, 1, true, false, a, b}, {106, 2, false, false, b, end}},
         1, 0},
    };
    qx::sim::ScriptedAp ap(air_, apConfig_);
    ScriptedStation sta(air_, Config());
    sta.Join();
    ASSERT_TRUE(RunUntil([&] { return sta.Status().phase == StationPhase::Associated; }, 2000));
    uint32_t number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes msdu = sf::NumberedMsdu(++number, end - 8);
        const qx::sim::ScriptedStationCounts before = sta.Counts();
        for (const FragmentSend& s : c.sends)
            FromDs(STA, s.sequence, s.fragment, static_cast<uint8_t>((s.more ? MORE_FRAGMENTS : 0) | (s.retry ? RETRY : 0)),
                   Bytes(msdu.begin() + static_cast<long>(s.from), msdu.begin() + static_cast<long>(s.to)));
        const qx::sim::ScriptedStationCounts after = sta.Counts();
        EXPECT_EQ(c.received, after.rxFrames - before.rxFrames);
        EXPECT_EQ(c.dropped, after.fragmentsDropped - before.fragmentsDropped);
        EXPECT_EQ(before.duplicated, after.duplicated);
        if (c.received != 0) {
            EXPECT_EQ(number, sta.Receipts().back().number) << "the whole MSDU: its pattern checked";
            EXPECT_EQ(HOST, sta.Receipts().back().source);
        }
    }
}

// A beacon of the network from the test: DTIM count 0, period 1, the group bit as given.
Bytes Beacon(const AirAddress& bssid, bool groupTraffic) {
    Bytes f = {0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    f.insert(f.end(), bssid.begin(), bssid.end());
    f.insert(f.end(), bssid.begin(), bssid.end());
    f.insert(f.end(), {0, 0});
    f.insert(f.end(), 8, 0);                   // timestamp
    f.insert(f.end(), {0x64, 0x00, 0x01, 0x00});   // interval 100 TU, ESS
    f.insert(f.end(), {0, 3, 'l', 'a', 'b'});      // the SSID the station looks for
    f.insert(f.end(), {5, 4, 0, 1, static_cast<uint8_t>(groupTraffic ? 1 : 0), 0});
    return f;
}

TEST_F(ScriptedStationData, InPowerSaveCountsUnaskedFramesUnannouncedGroupFramesMoreDataAndEosp) {
    qx::sim::ScriptedAp ap(air_, apConfig_);
    ScriptedStationConfig config = Config();
    config.powerSave = true;
    ScriptedStation sta(air_, config);
    sta.Join();
    ASSERT_TRUE(RunUntil([&] { return ap.Dozing(STA); }, 2000));
    const qx::sim::ScriptedStationCounts before = sta.Counts();
    const auto beacon = [&](bool group) {
        air_.Transmit(fake_, {CHANNEL, {qx::sim::AirMode::OFDM, 0}, 20, Beacon(apConfig_.bssid, group)});
        RunUntil([] { return false; }, 5);
    };
    // No PS-Poll out: a unicast frame is unasked. Its More Data makes the station poll, and the
    // next frame (with EOSP) answers that poll.
    FromDs(STA, 200, 0, MORE_DATA, sf::NumberedMsdu(1, 40));
    FromDs(STA, 201, 0, 0, sf::NumberedMsdu(2, 40), QOS_EOSP);
    // Group frames: after a beacon announcing none, and after one announcing group traffic.
    beacon(false);
    FromDs(BROADCAST, 202, 0, 0, sf::NumberedMsdu(3, 40));
    beacon(true);
    FromDs(BROADCAST, 203, 0, MORE_DATA, sf::NumberedMsdu(4, 40));
    FromDs(BROADCAST, 204, 0, 0, sf::NumberedMsdu(5, 40));
    const qx::sim::ScriptedStationCounts c = sta.Counts();
    EXPECT_EQ(1u, c.unasked - before.unasked);
    EXPECT_EQ(1u, c.psPolls - before.psPolls) << "for the More Data of the first frame";
    EXPECT_EQ(1u, c.eosp - before.eosp);
    EXPECT_EQ(2u, c.moreData - before.moreData);
    EXPECT_EQ(1u, c.groupUnannounced - before.groupUnannounced);
    EXPECT_EQ(5u, c.rxFrames - before.rxFrames);
}

TEST_F(ScriptedStationData, LeavingSendsADisassociationAndReceivesNothingAfterwards) {
    qx::sim::ScriptedAp ap(air_, apConfig_);
    ScriptedStation sta(air_, Config());
    sta.Join();
    ASSERT_TRUE(RunUntil([&] { return sta.Status().phase == StationPhase::Associated; }, 2000));
    ASSERT_EQ(qx::sim::ApStationState::Associated, ap.Station(STA).state);
    sta.Leave();
    EXPECT_EQ(StationPhase::Left, sta.Status().phase);
    ASSERT_TRUE(RunUntil([&] { return ap.Station(STA).state == qx::sim::ApStationState::Authenticated; }, 500))
        << "a disassociation leaves the station authenticated (802.11 state 2)";
    FromDs(STA, 300, 0, 0, sf::NumberedMsdu(1, 40));
    EXPECT_EQ(0u, sta.Counts().rxFrames);
    ScriptedStation::DataPlan plan;
    plan.destination = HOST;
    EXPECT_EQ(0u, sta.SendData(plan)) << "nothing is sent once it left";
    sta.Leave();
    EXPECT_EQ(StationPhase::Left, sta.Status().phase);
}

TEST_F(ScriptedStationData, AJoinStoppedShortSendsDataAndTakesTheAccessPointsAnswer) {
    struct Case {
        const char* name;
        qx::sim::StationJoin join;
        StationPhase phase;
        qx::sim::ApStationState atAp;
    };
    const Case cases[] = {
        {"authenticated only", qx::sim::StationJoin::Authenticate, StationPhase::Authenticated,
         qx::sim::ApStationState::Authenticated},
        {"not joined at all", qx::sim::StationJoin::None, StationPhase::Found, qx::sim::ApStationState::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qx::sim::ScriptedAp ap(air_, apConfig_);
        ScriptedStationConfig config = Config();
        config.join = c.join;
        ScriptedStation sta(air_, config);
        sta.Join();
        ASSERT_TRUE(RunUntil([&] { return sta.Status().phase == c.phase; }, 2000)) << StationPhaseName(sta.Status().phase);
        RunUntil([] { return false; }, 400);
        EXPECT_EQ(c.phase, sta.Status().phase) << "it goes no further";
        EXPECT_EQ(c.atAp, ap.Station(STA).state);
        ScriptedStation::DataPlan plan;
        plan.destination = HOST;
        sta.SendData(plan);
        EXPECT_EQ(1u, sta.Counts().txFrames) << "sent whatever the access point makes of it";
        // The scripted access point answers data from a station it has not associated with a
        // deauthentication, reason 7; the station ends its try there and keeps the reason.
        ASSERT_TRUE(RunUntil([&] { return sta.Status().phase == StationPhase::Dropped; }, 500));
        EXPECT_EQ(7, sta.Status().reason);
        EXPECT_EQ(qx::sim::ApStationState::Unknown, ap.Station(STA).state);
        EXPECT_EQ(0u, sta.SendData(plan)) << "nothing more once dropped";
    }
}

}  // namespace
