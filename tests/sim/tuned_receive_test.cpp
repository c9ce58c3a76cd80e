// Tuning decides what an adapter hears: a station tuned through the driver's own channel road
// (the bandwidth switch, which tunes the chip) is on the channel its chip's programming gave
// the device, and a frame put on the air on channel 6 comes up the whole receive path to the
// protocol stack of a station tuned to 6, and of none tuned to 1.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/pending/radio.h"
#include "platform/ndis/ndis_host.h"
#include "sim/air/device_air_tuning.h"
#include "sim/device/radio_tuning.h"
#include "sim/peers/frame_injector.h"
#include "tests/support/tx_air_station.h"
#include "tools/qxsim/adapter_tuning.h"
#include "tools/qxsim/channel_plan.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t AIR_CHANNEL = 6;       // where the frame goes on the air
// Where the station's radio starts, before any switch: on the frame's channel, so a radio
// that did not follow its chip to channel 1 would still hear it.
constexpr uint8_t SCENARIO_CHANNEL = 6;
const Bytes SOURCE = {0x02, 0x5A, 0x5A, 0x00, 0x00, 0x07};
constexpr uint8_t ETHERTYPE_HIGH = 0x88, ETHERTYPE_LOW = 0xB5;  // local experimental
const Bytes PAYLOAD = {'t', 'u', 'n', 'e', 'd', ' ', 't', 'o', ' ', 's', 'i', 'x'};

// A broadcast data frame from the access point (FromDS): Address 1 broadcast, Address 2 the
// BSSID, Address 3 the source, then LLC/SNAP and the payload.
Bytes BroadcastFromAccessPoint() {
    Bytes f = {0x08, 0x02, 0x00, 0x00};
    f.insert(f.end(), 6, 0xFF);
    f.insert(f.end(), tx_air::BSSID.begin(), tx_air::BSSID.end());
    f.insert(f.end(), SOURCE.begin(), SOURCE.end());
    f.insert(f.end(), {0x30, 0x00});  // sequence 3
    f.insert(f.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, ETHERTYPE_HIGH, ETHERTYPE_LOW});
    f.insert(f.end(), PAYLOAD.begin(), PAYLOAD.end());
    return f;
}

struct TunedCase {
    const char* chip;
    uint8_t tunedTo;
    bool heard;
};

std::string CaseName(const testing::TestParamInfo<TunedCase>& info) {
    return std::string(info.param.chip) + "_tuned_to_" + std::to_string(info.param.tunedTo);
}

class TunedReceive : public testing::TestWithParam<TunedCase> {};

}  // namespace

TEST_P(TunedReceive, AFrameOnChannelSixReachesTheStackOnlyWhenTunedToSix) {
    const TunedCase& c = GetParam();
    tx_air::TxAirStation station(tx_air::StationOptions{
        .chip = c.chip, .channel = SCENARIO_CHANNEL, .fullyInitialised = true, .receive = true});
    ASSERT_EQ(0u, station.Rig().FailureStage()) << "the adapter did not initialise";
    QXMPAdapter* pAd = station.Ad();
    pAd->Oid.Cfg.PacketFilter = PACKET_FILTER_DIRECTED | PACKET_FILTER_BROADCAST | PACKET_FILTER_MULTICAST;
    AsicSetBssid(pAd, tx_air::BSSID.data());

    std::string why;
    const auto plan = qxsim::PlanChannel(c.tunedTo, 20, &why);
    ASSERT_TRUE(plan.has_value()) << why;
    ASSERT_EQ("", qxsim::TuningRefusal(pAd, *plan));
    qxsim::TuneAdapter(pAd, *plan);
    station.Settle();

    const qx::sim::SimTuning tuning = qx::sim::SimRadioTuning::Of(station.Rig().Device()).Current();
    EXPECT_EQ(c.tunedTo, tuning.PrimaryChannel()) << "the device's own tuning";
    const auto* follower = station.Rig().Device().FindBehaviour<qx::sim::DeviceAirTuning>();
    ASSERT_NE(nullptr, follower);
    EXPECT_EQ(c.tunedTo, station.Air().ChannelOf(follower->Radio())) << "the device's radio on the air";

    auto& ndis = station.Rig().Ndis();
    ndis.ClearIndications();
    {
        qx::sim::FrameInjector injector(station.Air(), "injector", AIR_CHANNEL);
        injector.Inject(BroadcastFromAccessPoint());
        station.Settle();
    }
    const auto indications = ndis.Indications(qx::platform::ndis::IndicationKind::EthReceive);
    if (!c.heard) {
        EXPECT_TRUE(indications.empty()) << "a station on another channel hears nothing";
        return;
    }
    ASSERT_EQ(1u, indications.size());
    Bytes expectedHeader(6, 0xFF);
    expectedHeader.insert(expectedHeader.end(), SOURCE.begin(), SOURCE.end());
    expectedHeader.insert(expectedHeader.end(), {ETHERTYPE_HIGH, ETHERTYPE_LOW});
    EXPECT_EQ(expectedHeader, indications[0].header);
    EXPECT_EQ(PAYLOAD, indications[0].data);
}

// One chip of each channel-programming family, each tuned to 6 and to 1.
INSTANTIATE_TEST_SUITE_P(EveryFamily, TunedReceive,
                         testing::Values(TunedCase{"E1B3", 6, true}, TunedCase{"E1B3", 1, false}),
                         CaseName);
