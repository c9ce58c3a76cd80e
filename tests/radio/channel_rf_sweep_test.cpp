// Every chip of the D4B8/D4BC, D6BC and C8F1 families, switched through its channels with
// AsicSwitchChannel, leaves the device tuned (by its own decoding) to each channel in turn.
#include <gtest/gtest.h>

#include "driver/radio/channel_switch.h"
#include "sim/device/tuning_synth_rf.h"
#include "tests/support/rf_family_support.h"

using namespace rf_family_test;

namespace {

const std::vector<uint8_t> CHANNELS_2G = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
const std::vector<uint8_t> CHANNELS_5G = {36, 40, 44, 48, 52, 56, 60, 64, 100, 104, 108, 112, 116, 120,
                                          124, 128, 132, 136, 140, 149, 153, 157, 161, 165};

struct Board {
    const char* name;
    const char* model;
    uint16_t antenna;
    uint8_t rfIc;
    bool xtal20;        // D6BC with the 20 MHz crystal
    uint8_t firmware;   // C8F1: the firmware switches
    bool band5;
};

}  // namespace

TEST(ChannelRfSweep, DeviceFollowsEverySwitch) {
    const Board boards[] = {
        {"D4B8", "D4B8", 0x0F11, 0, false, 0, false},
        {"D4B8 board option 1", "D4B8", 0x1F11, 0, false, 0, false},
        {"D4BC", "D4BC", 0x1F22, 0, false, 0, false},
        {"D6BC 40 MHz crystal", "D6BC", 0x0F22, 0, false, 0, true},
        {"D6BC 20 MHz crystal", "D6BC", 0x0F22, 0, true, 0, true},
        {"C8F1 driver switching", "C8F1", 0x0D22, 13, false, 0, true},
        {"C8F1 firmware switching", "C8F1", 0x0D33, 13, false, 1, true},
    };
    for (const Board& b : boards) {
        SCOPED_TRACE(b.name);
        RfFamilyRig rig(b.model);
        rig->Chip.EepromSettings.AntennaWord = b.antenna;
        rig->Chip.EepromSettings.RfIcType = b.rfIc;
        rig->Chip.Fw.C8F1FwMode = b.firmware;
        if (b.xtal20) {
            rig.Device().WriteMac32(qx::sim::SimSynthRfTuning::XTAL_CFG, qx::sim::SimSynthRfTuning::XTAL_20MHZ);
            rig->Chip.Asic.D6bcAltFreqTable = 1;
        }
        std::vector<uint8_t> channels = CHANNELS_2G;
        if (b.band5) channels.insert(channels.end(), CHANNELS_5G.begin(), CHANNELS_5G.end());
        // Up through both bands, then back down, so every band change is crossed both ways.
        std::vector<uint8_t> order = channels;
        order.insert(order.end(), channels.rbegin() + 1, channels.rend());
        for (uint8_t channel : order) {
            SCOPED_TRACE(int(channel));
            AsicSwitchChannel(rig.Ad(), channel, 0);
            EXPECT_EQ(channel, rig.Tuning().centreChannel);
            EXPECT_EQ(channel, rig->Radio.TunedChannel.Read());
        }
    }
}

// A channel the family cannot program leaves the device where it was.
TEST(ChannelRfSweep, UnknownChannelLeavesTheDeviceTuned) {
    for (const char* model : {"D4B8", "D4BC", "D6BC", "C8F1"}) {
        SCOPED_TRACE(model);
        RfFamilyRig rig(model);
        rig->Chip.EepromSettings.AntennaWord = 0x0F22;
        rig->Chip.EepromSettings.RfIcType = 13;
        AsicSwitchChannel(rig.Ad(), 6, 0);
        ASSERT_EQ(6, rig.Tuning().centreChannel);
        AsicSwitchChannel(rig.Ad(), 36 + 1, 0);
        EXPECT_EQ(6, rig.Tuning().centreChannel);
        EXPECT_EQ(6, rig->Radio.TunedChannel.Read());
    }
}

// On D6BC the switch to the channel already tuned still runs the pre-steps (filter codes
// and I/Q compensation included) but programs nothing else.
TEST(ChannelRfSweep, D6bcSameChannelRunsOnlyThePreSteps) {
    RfFamilyRig rig("D6BC");
    rig->Chip.EepromSettings.IqCompEnableWord = 1;
    AsicSwitchChannel(rig.Ad(), 36, 0);
    const uint64_t switches = rig.SwitchCount();
    rig.ClearWrites();
    AsicSwitchChannel(rig.Ad(), 36, 0);
    const auto rf = rig.RfWrites();
    EXPECT_EQ(2u, OnlyRegisters(rf, {32, 31}).size());
    EXPECT_TRUE(OnlyRegisters(rf, {8, 3, 49, 50}).empty()) << "no synthesiser, power or calibration";
    EXPECT_FALSE(OnlyRegisters(rig.BbpWrites(), {158}).empty()) << "I/Q compensation";
    EXPECT_EQ(switches, rig.SwitchCount());
    EXPECT_EQ(36, rig.Tuning().centreChannel);
}

// After a whole initialise (EEPROM, firmware, RF set-up, filter calibration) the device
// follows the switches of either band.
TEST(ChannelRfSweep, InitialisedAdapterTunesTheDevice) {
    struct Case {
        const char* model;
        std::vector<uint8_t> channels;
    };
    const Case cases[] = {
        {"D4B8", {11, 1}}, {"D4BC", {11, 14}}, {"D6BC", {11, 36, 165, 6}}, {"C8F1", {11, 36, 149, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        adapter_rig::AdapterRig rig(c.model, adapter_rig::Stage::FULLY_INITIALISED);
        ASSERT_TRUE(rig.Initialized());
        qx::sim::SimRadioTuning& tuning = qx::sim::SimRadioTuning::Of(rig.Device());
        for (uint8_t channel : c.channels) {
            AsicSwitchChannel(rig.Ad(), channel, 0);
            EXPECT_EQ(channel, tuning.Current().centreChannel) << int(channel);
        }
    }
}
