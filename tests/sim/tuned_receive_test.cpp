// Tuning decides what an adapter hears: a station brought up by NDIS on a simulated machine
// and tuned through the driver's own channel road (the bandwidth switch, which tunes the
// chip) is on the channel its chip's programming gave the device, and a frame put on the air
// on channel 6 comes up the whole receive path to the protocol stack of a station tuned to 6,
// and of none tuned to 1. One chip of each channel-programming family.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/radio/mac_setters.h"
#include "platform/ndis/ndis_host.h"
#include "sim/device/eeprom_images.h"
#include "sim/device/radio_tuning.h"
#include "sim/host/machine.h"
#include "sim/peers/frame_injector.h"
#include "tests/support/lifecycle_support.h"
#include "tests/support/open_link.h"
#include "tools/qxsim/adapter_tuning.h"
#include "tools/qxsim/air_session.h"
#include "tools/qxsim/channel_plan.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t AIR_CHANNEL = 6;  // where the frame goes on the air
// Where the station's radio starts, before any switch: on the frame's channel, so a radio
// that did not follow its chip to channel 1 would still hear it.
constexpr uint8_t SCENARIO_CHANNEL = 6;
constexpr ULONG SETTLE_MS = 20;
const Bytes BSSID = {0x02, 0x5A, 0x5A, 0x00, 0x00, 0x01};
const Bytes SOURCE = {0x02, 0x5A, 0x5A, 0x00, 0x00, 0x07};
constexpr uint8_t ETHERTYPE_HIGH = 0x88, ETHERTYPE_LOW = 0xB5;  // local experimental
const Bytes PAYLOAD = {'t', 'u', 'n', 'e', 'd', ' ', 't', 'o', ' ', 's', 'i', 'x'};

// A broadcast data frame from the access point (FromDS): Address 1 broadcast, Address 2 the
// BSSID, Address 3 the source, then LLC/SNAP and the payload.
Bytes BroadcastFromAccessPoint() {
    Bytes f = {0x08, 0x02, 0x00, 0x00};
    f.insert(f.end(), 6, 0xFF);
    f.insert(f.end(), BSSID.begin(), BSSID.end());
    f.insert(f.end(), SOURCE.begin(), SOURCE.end());
    f.insert(f.end(), {0x30, 0x00});  // sequence 3
    f.insert(f.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, ETHERTYPE_HIGH, ETHERTYPE_LOW});
    f.insert(f.end(), PAYLOAD.begin(), PAYLOAD.end());
    return f;
}

// The state an open-system association with the access point leaves, as far as receiving
// its group frames needs: link bits, BSSID (and its registers), open security, the filter.
void StandInLink(QXMPAdapter* pAd) {
    SetOpenSystemSecurity(pAd);
    pAd->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);   // no key ever secures an open link's port
    pAd->Sta.Bssid.CopyFrom(BSSID.data());
    pAd->Mlme.OpStatusFlags.Or(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);
    AsicSetBssid(pAd, BSSID.data());
    pAd->Oid.Cfg.PacketFilter.Write(PACKET_FILTER_DIRECTED | PACKET_FILTER_BROADCAST | PACKET_FILTER_MULTICAST);
}

struct TunedCase {
    const char* chip;
    uint8_t tunedTo;
    bool heard;
};

std::string CaseName(const testing::TestParamInfo<TunedCase>& param) {
    return std::string(param.param.chip) + "_tuned_to_" + std::to_string(param.param.tunedTo);
}

class TunedReceive : public testing::TestWithParam<TunedCase> {
protected:
    lifecycle_test::Sandbox sandbox_;
};

}  // namespace

TEST_P(TunedReceive, AFrameOnChannelSixReachesTheStackOnlyWhenTunedToSix) {
    const TunedCase& c = GetParam();
    const qx::sim::ChipModel* model = qx::sim::FindChipModel(c.chip);
    ASSERT_NE(nullptr, model);
    std::unique_ptr<qxsim::AirSession> air = qxsim::AirSession::Open({});
    ASSERT_NE(nullptr, air);
    std::string why;
    const auto plan = qxsim::PlanChannel(c.tunedTo, 20, &why);
    ASSERT_TRUE(plan.has_value()) << why;

    qx::sim::Machine machine(std::string("tuned-") + c.chip);
    ASSERT_EQ(STATUS_SUCCESS, machine.LoadDriver());
    qx::sim::SimUsbDeviceOptions deviceOptions;
    deviceOptions.configImage = qx::sim::BuildBoardImage(*model);
    qx::sim::HostAdapter& adapter = machine.AddAdapter(*model, deviceOptions);
    const qx::sim::RadioId radio = air->Attach(*adapter.device, "station", SCENARIO_CHANNEL);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, machine.Initialize(adapter));
    auto* pAd = static_cast<QXMPAdapter*>(adapter.ndis->Attributes().adapterContext);
    StandInLink(pAd);

    ASSERT_EQ("", qxsim::TuningRefusal(pAd, *plan));
    qxsim::TuneAdapter(pAd, *plan);
    NdisMSleep(SETTLE_MS * 1000);
    const qx::sim::SimTuning tuning = qx::sim::SimRadioTuning::Of(*adapter.device).Current();
    EXPECT_EQ(c.tunedTo, tuning.PrimaryChannel()) << "the device's own tuning";
    EXPECT_EQ(c.tunedTo, air->Air().ChannelOf(radio)) << "the device's radio on the air";

    adapter.ndis->ClearIndications();
    {
        qx::sim::FrameInjector injector(air->Air(), "injector", AIR_CHANNEL);
        injector.Inject(BroadcastFromAccessPoint());
        NdisMSleep(SETTLE_MS * 1000);
    }
    const auto indications = adapter.ndis->Indications(qx::platform::ndis::IndicationKind::EthReceive);
    if (c.heard) {
        EXPECT_EQ(1u, air->ReceiveCounts(radio).handedUp) << "the device handed the frame up";
        ASSERT_EQ(1u, indications.size());
        Bytes expectedHeader(6, 0xFF);
        expectedHeader.insert(expectedHeader.end(), SOURCE.begin(), SOURCE.end());
        expectedHeader.insert(expectedHeader.end(), {ETHERTYPE_HIGH, ETHERTYPE_LOW});
        EXPECT_EQ(expectedHeader, indications[0].header);
        EXPECT_EQ(PAYLOAD, indications[0].data);
    } else {
        EXPECT_EQ(0u, air->ReceiveCounts(radio).heard) << "the device's radio heard nothing";
        EXPECT_TRUE(indications.empty()) << "a station on another channel hears nothing";
    }
    machine.Halt(adapter);
    adapter.ndis->ClearIndications();
    air->Detach(radio);
}

// One chip of each channel-programming family: the serial-word RF (C3D1), the C5xx RF (C5A1),
// C8D3's RF, the D4B8/D4BC, D6BC and C8F1 programming, E1A4, E1B3/E1D9 and the E1F6 class.
INSTANTIATE_TEST_SUITE_P(
    EveryFamily, TunedReceive,
    testing::Values(TunedCase{"C3D1", 6, true}, TunedCase{"C3D1", 1, false}, TunedCase{"C5A1", 6, true},
                    TunedCase{"C5A1", 1, false}, TunedCase{"C8D3", 6, true}, TunedCase{"C8D3", 1, false},
                    TunedCase{"D4B8", 6, true}, TunedCase{"D4B8", 1, false}, TunedCase{"D6BC", 6, true},
                    TunedCase{"D6BC", 1, false}, TunedCase{"C8F1", 6, true}, TunedCase{"C8F1", 1, false},
                    TunedCase{"E1A4", 6, true}, TunedCase{"E1A4", 1, false}, TunedCase{"E1B3", 6, true},
                    TunedCase{"E1B3", 1, false}, TunedCase{"E1F6", 6, true}, TunedCase{"E1F6", 1, false}),
    CaseName);
