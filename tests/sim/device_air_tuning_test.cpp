// A device's radio on the air follows the chip's own tuning: after a completed switch it sits
// on the primary 20 MHz channel of what the chip was programmed to (802.11 channel plan),
// sends there and hears only there; before the first switch it stays where the scenario put
// it, and a stopped follower no longer moves it. Switches reported from a device hook (device
// locked) while the air carries frames to the device take the locks in one order only.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/include/byte_order.h"
#include "driver/usb/register_access.h"
#include "platform/kernel/host_thread.h"
#include "sim/air/air.h"
#include "sim/air/device_air_link.h"
#include "sim/air/device_air_receiver.h"
#include "sim/air/device_air_tuning.h"
#include "sim/device/radio_tuning.h"
#include "sim/device/sim_usb_device.h"
#include "tests/support/adapter_rig.h"

using qx::sim::Air;
using qx::sim::AirFrame;
using qx::sim::RadioId;
using qx::sim::SimRadioTuning;

namespace {

constexpr uint8_t SCENARIO_CHANNEL = 3;

// One step of the chip's programming as its decoders report it.
struct Step {
    enum Kind { CHANNEL, BANDWIDTH, POSITION } kind;
    uint8_t value;
};

void Apply(SimRadioTuning& tuning, const Step& step) {
    switch (step.kind) {
        case Step::CHANNEL: tuning.ChannelProgrammed(step.value); break;
        case Step::BANDWIDTH: tuning.BandwidthProgrammed(step.value); break;
        case Step::POSITION: tuning.PrimaryPositionProgrammed(step.value); break;
    }
}

AirFrame BroadcastOn(uint8_t channel, uint8_t tag) {
    AirFrame frame;
    frame.channel = channel;
    frame.bytes.assign(30, 0);
    frame.bytes[0] = 0x08;  // data
    for (int i = 4; i < 10; ++i) frame.bytes[i] = 0xFF;
    frame.bytes[29] = tag;
    return frame;
}

struct FollowCase {
    const char* name;
    std::vector<Step> steps;
    uint8_t expected;  // the radio's channel on the air afterwards
};

}  // namespace

TEST(DeviceAirTuning, TheRadioSitsOnThePrimaryChannelOfWhatTheChipWasProgrammedTo) {
    using S = Step;
    // Expected channels from the 802.11 plan: a 40 MHz pair is centre -/+ 2, an 80 MHz block
    // centre - 6, - 2, + 2, + 6 for the positions 0-3.
    const FollowCase cases[] = {
        {"no switch yet: the scenario's channel", {}, SCENARIO_CHANNEL},
        {"a bandwidth before any channel changes nothing", {{S::BANDWIDTH, 1}, {S::POSITION, 3}}, SCENARIO_CHANNEL},
        {"2.4 GHz, 20 MHz", {{S::CHANNEL, 6}}, 6},
        {"channel 14", {{S::CHANNEL, 14}}, 14},
        {"5 GHz, 20 MHz", {{S::CHANNEL, 165}}, 165},
        {"40 MHz, primary the lower half", {{S::BANDWIDTH, 1}, {S::POSITION, 1}, {S::CHANNEL, 38}}, 36},
        {"40 MHz, primary the upper half", {{S::BANDWIDTH, 1}, {S::POSITION, 3}, {S::CHANNEL, 38}}, 40},
        {"2.4 GHz 40 MHz, upper half", {{S::CHANNEL, 9}, {S::BANDWIDTH, 1}, {S::POSITION, 3}}, 11},
        {"80 MHz, lowest sub-channel", {{S::BANDWIDTH, 2}, {S::POSITION, 0}, {S::CHANNEL, 42}}, 36},
        {"80 MHz, third sub-channel", {{S::BANDWIDTH, 2}, {S::POSITION, 2}, {S::CHANNEL, 42}}, 44},
        {"80 MHz, highest sub-channel of 149-161", {{S::CHANNEL, 155}, {S::BANDWIDTH, 2}, {S::POSITION, 3}}, 161},
        {"back to 20 MHz follows the centre", {{S::BANDWIDTH, 1}, {S::POSITION, 3}, {S::CHANNEL, 38},
                                               {S::BANDWIDTH, 0}, {S::POSITION, 0}, {S::CHANNEL, 44}}, 44},
    };
    for (const FollowCase& c : cases) {
        SCOPED_TRACE(c.name);
        qx::sim::SimUsbDevice device(qx::sim::ChipModels().front());
        Air air(1);
        const RadioId radio = air.AddRadio("device", SCENARIO_CHANNEL);
        device.AddBehaviour(std::make_unique<qx::sim::DeviceAirTuning>(device, air, radio));
        SimRadioTuning& tuning = SimRadioTuning::Of(device);
        for (const Step& step : c.steps) Apply(tuning, step);
        EXPECT_EQ(c.expected, air.ChannelOf(radio));
    }
}

TEST(DeviceAirTuning, TheDeviceSendsAndHearsOnTheChannelItWasTunedToOnly) {
    qx::sim::SimUsbDevice device(qx::sim::ChipModels().front());
    Air air(1);
    const RadioId radio = air.AddRadio("device", 1);
    const RadioId on6 = air.AddRadio("peer on 6", 6);
    const RadioId on1 = air.AddRadio("peer on 1", 1);
    const qx::sim::TxDescriptorFormat format = qx::sim::TxDescriptorFormatOf(device.Model(), device.ProductId());
    qx::sim::DeviceAirLink link(air, radio, format);
    device.AddBehaviour(std::make_unique<qx::sim::DeviceAirTuning>(device, air, radio));
    SimRadioTuning::Of(device).ChannelProgrammed(6);

    air.Transmit(on6, BroadcastOn(6, 0x66));
    air.Transmit(on1, BroadcastOn(1, 0x11));
    const std::vector<qx::sim::HeardFrame> heard = air.TakeHeard(radio);
    ASSERT_EQ(1u, heard.size()) << "only the frame on channel 6";
    EXPECT_EQ(0x66, heard[0].frame.bytes[29]);

    // A frame record of the device goes out on 6: the peer there hears it, the one on 1 not.
    std::vector<uint8_t> frame = BroadcastOn(6, 0x77).bytes;
    std::vector<uint8_t> record(4 + format.txwiSize, 0);
    PutLe32(&record[4 + 4], 1u << 8 | static_cast<uint32_t>(frame.size()) << 16);  // TxWI word 1: MPDU length
    record.insert(record.end(), frame.begin(), frame.end());
    record.resize((record.size() + 3) & ~size_t(3), 0);
    const uint32_t length = static_cast<uint32_t>(record.size() - 4);
    PutLe32(record.data(), format.newerTxInfo ? (length | 1u << 19) : length);
    record.insert(record.end(), 4, 0);
    link.OnBulkOut(device, 0x01, record.data(), record.size());
    const std::vector<qx::sim::HeardFrame> at6 = air.TakeHeard(on6);
    ASSERT_EQ(1u, at6.size());
    EXPECT_EQ(6, at6[0].frame.channel);
    EXPECT_EQ(frame, at6[0].frame.bytes);
    EXPECT_TRUE(air.TakeHeard(on1).empty());
}

TEST(DeviceAirTuning, AStoppedFollowerLeavesTheRadioWhereItIs) {
    qx::sim::SimUsbDevice device(qx::sim::ChipModels().front());
    Air air(1);
    const RadioId radio = air.AddRadio("device", SCENARIO_CHANNEL);
    auto owned = std::make_unique<qx::sim::DeviceAirTuning>(device, air, radio);
    qx::sim::DeviceAirTuning& follower = *owned;
    device.AddBehaviour(std::move(owned));
    EXPECT_FALSE(follower.ChipTuned());
    SimRadioTuning::Of(device).ChannelProgrammed(11);
    EXPECT_TRUE(follower.ChipTuned());
    follower.Stop();
    air.Tune(radio, 0);  // taken off the air
    SimRadioTuning::Of(device).ChannelProgrammed(1);
    EXPECT_EQ(0, air.ChannelOf(radio));
}

namespace {

// A register of no meaning to the device model: a write to it reports a completed switch to
// the channel written, from the device's hook, as the chip decoders do.
constexpr USHORT SWITCH_REPORT_REGISTER = 0x0FFC;

class SwitchOnWrite final : public qx::sim::DeviceBehaviour {
public:
    void AfterMacWrite(qx::sim::SimUsbDevice& device, uint16_t offset, uint32_t) override {
        if (offset == SWITCH_REPORT_REGISTER)
            SimRadioTuning::Of(device).ChannelProgrammed(static_cast<uint8_t>(device.ReadMac32(offset)));
    }
};

}  // namespace

// Meant for the free schedule under ThreadSanitizer: the driver's register writes switch the
// device (device, then air lock) while a peer keeps sending to it and the device's receiving
// thread reads its registers for every frame (air, released, then device).
TEST(DeviceAirTuning, SwitchesFromDeviceHooksWhileTheAirCarriesFramesTakeNoLockBackwards) {
    Air air(1);
    RadioId radio = 0;
    qx::sim::DeviceAirReceiver* receiver = nullptr;
    adapter_rig::Options options;
    options.prepare = [&](qx::sim::SimUsbDevice& device) {
        radio = air.AddRadio("device", 1);
        device.AddBehaviour(std::make_unique<SwitchOnWrite>());
        auto r = std::make_unique<qx::sim::DeviceAirReceiver>(device, air, radio);
        receiver = r.get();
        device.AddBehaviour(std::move(r));
        device.AddBehaviour(std::make_unique<qx::sim::DeviceAirTuning>(device, air, radio));
    };
    adapter_rig::AdapterRig rig("E1B3", adapter_rig::Stage::USB_CONFIGURED, options);
    const RadioId peer = air.AddRadio("peer", 6);

    constexpr int FRAMES = 200;
    constexpr int SWITCHES = 40;
    {
        qx::platform::HostThread sender([&] {
            for (int i = 0; i < FRAMES; ++i) {
                air.Transmit(peer, BroadcastOn(6, static_cast<uint8_t>(i)));
            }
        });
        for (int i = 0; i < SWITCHES; ++i)
            QXUSBWriteMACRegister(rig.Ad(), SWITCH_REPORT_REGISTER, i % 2 == 0 ? 6u : 1u);
    }
    EXPECT_EQ(1, air.ChannelOf(radio)) << "the last switch went to 1";
    EXPECT_EQ(static_cast<uint64_t>(SWITCHES), SimRadioTuning::Of(rig.Device()).SwitchCount());
    EXPECT_LE(air.HeardCount(radio), static_cast<uint64_t>(FRAMES));
    receiver->Stop();
}
