// The device's radio follows the synthesiser programming of E1B3/E1D9 and E1A4: the
// frequency the simulated chip computes from its PLL words, the lock triggers, and sweeps
// through every channel of each model with each switch.
#include <gtest/gtest.h>

#include "driver/newgen/jx4x_antenna_iq.h"
#include "driver/newgen/switch_channel_b9e4.h"
#include "driver/newgen/switch_channel_e1a4.h"
#include "driver/radio/channel_switch.h"
#include "driver/usb/register_access.h"
#include "sim/device/radio_tuning.h"
#include "sim/device/synth_decoders.h"
#include "tests/support/newgen_switch_support.h"

using namespace asic_test;
using namespace newgen_switch;

namespace {

// Asks the simulated radio afresh on each call, so the answer is what the chip is tuned to now,
// not what the driver noted. The sweeps compare it with the driver's own Radio.TunedChannel to
// tell real tuning from bookkeeping.
qx::sim::SimTuning Tuning(AsicRig& rig) { return qx::sim::SimRadioTuning::Of(rig.Device()).Current(); }
// Read before and after a step: an unchanged count shows that the step made no switch at all.
uint64_t Switches(AsicRig& rig) { return qx::sim::SimRadioTuning::Of(rig.Device()).SwitchCount(); }

// The 2.4 GHz channels come first, so a sweep on one rig also crosses from channel 14 into the 5
// GHz band. begin() and end() come from two calls, which works only while Channels5G returns a
// reference to one container.
std::vector<uint8_t> DualBandChannels() {
    std::vector<uint8_t> channels = Channels2G();
    channels.insert(channels.end(), Channels5G().begin(), Channels5G().end());
    return channels;
}

}  // namespace

TEST(SynthFrequency, ChannelOfAFrequency) {
    struct Case {
        uint64_t hz;
        int channel;   // 0: none
    };
    // 99 kHz off either side still counts as channel 36, while 150 kHz off does not. 2,477 MHz is
    // one 5 MHz step above channel 13 but is no channel, since 14 sits at 2,484 MHz.
    const Case cases[] = {
        {2'412'000'000, 1},   {2'472'000'000, 13},  {2'484'000'000, 14},  {5'180'000'000, 36},
        {5'180'099'000, 36},  {5'179'901'000, 36},  {5'180'150'000, 0},   {5'825'000'000, 165},
        {2'417'500'000, 0},   {2'477'000'000, 0},   {0, 0},               {5'865'000'000, 173},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        const std::optional<uint8_t> channel = qx::sim::ChannelOfFrequency(c.hz);
        EXPECT_EQ(c.channel, channel ? int(*channel) : 0);
    }
}

// One rig serves the whole sweep, so each channel is reached from the one before it and a register
// left over from the previous switch would show up.
TEST(SynthTuning, DriverSideSwitchTunesEveryChannel) {
    for (const char* model : {"E1B3", "E1D9"}) {
        AsicRig rig(model);
        for (uint8_t channel : DualBandChannels()) {
            SCOPED_TRACE(testing::Message() << model << " channel " << int(channel));
            const uint64_t before = Switches(rig);
            SwitchChannelB9E4(rig.Ad(), channel, 0);
            EXPECT_EQ(channel, Tuning(rig).centreChannel);
            // Asks for at least one switch, not exactly one, so a sequence that locks more than
            // once still passes.
            EXPECT_LT(before, Switches(rig));
            EXPECT_EQ(channel, rig->Radio.TunedChannel.Read());
        }
    }
}

TEST(SynthTuning, FirmwareSwitchTunesEveryChannel) {
    for (const char* model : {"E1B3", "E1D9"}) {
        AsicRig rig(model);
        for (uint8_t channel : DualBandChannels()) {
            SCOPED_TRACE(testing::Message() << model << " channel " << int(channel));
            // Drops the writes of the previous channel, so the bank 0 check below sees this switch
            // alone.
            rig.Writes().Clear();
            SwitchChannelB9E4_FW(rig.Ad(), channel, 0);
            EXPECT_EQ(channel, Tuning(rig).centreChannel);
            EXPECT_TRUE(RfWritesOfBank(rig, 0).empty()) << "the firmware programs the synthesiser";
            EXPECT_EQ(channel, rig->Radio.TunedChannel.Read());
        }
    }
}

TEST(SynthTuning, E1A4SwitchTunesEveryChannelAndRefusesFiveGigahertz) {
    AsicRig rig("E1A4");
    for (uint8_t channel : Channels2G()) {
        SCOPED_TRACE(int(channel));
        SwitchChannelE1A4(rig.Ad(), channel, 0);
        EXPECT_EQ(channel, Tuning(rig).centreChannel);
    }
    // The sweep ended on channel 14. A refused channel 36 must leave both that channel and the
    // switch count as they were.
    const uint64_t before = Switches(rig);
    SwitchChannelE1A4(rig.Ad(), 36, 0);
    EXPECT_EQ(14, Tuning(rig).centreChannel);
    EXPECT_EQ(before, Switches(rig));
}

TEST(SynthTuning, WordsAreTakenOnlyWhenTheSynthesiserLocks) {
    AsicRig rig("E1B3");
    SwitchChannelB9E4(rig.Ad(), 11, 0);
    ASSERT_EQ(11, Tuning(rig).centreChannel);
    // Only the row is written here, without the calibration that a full switch adds, which
    // separates loading the words from taking them.
    SetRfChFreqParametersB9E4(rig.Ad(), 1);
    EXPECT_EQ(11, Tuning(rig).centreChannel) << "a table A row waits for the VCO calibration";
    EnableVcoCalibrationB9E4(rig.Ad(), 1);
    EXPECT_EQ(1, Tuning(rig).centreChannel);
    SetRfChFreqParametersB9E4(rig.Ad(), 157);
    EXPECT_EQ(157, Tuning(rig).centreChannel) << "a table B row restarts the synthesiser";
}

TEST(SynthTuning, AFrequencyBetweenChannelsLeavesTheRadioWhereItWas) {
    AsicRig rig("E1D9");
    SwitchChannelB9E4(rig.Ad(), 6, 0);
    const uint64_t before = Switches(rig);
    WriteRfRegExt(rig.Ad(), 0, 27, 0x80);   // half a megahertz off channel 6
    // Triggers a lock with the detuned words. They match no channel, so the simulated radio keeps
    // channel 6 and counts no switch.
    EnableVcoCalibrationB9E4(rig.Ad(), 6);
    EXPECT_EQ(6, Tuning(rig).centreChannel);
    EXPECT_EQ(before, Switches(rig));

    AsicRig e1a4("E1A4");
    SwitchChannelE1A4(e1a4.Ad(), 6, 0);
    WriteRfRegExt(e1a4.Ad(), 0, 17, 0x70);  // N far below the band
    EnableVcoCalibrationE1A4(e1a4.Ad());
    EXPECT_EQ(6, Tuning(e1a4).centreChannel);
}

TEST(SynthTuning, ChannelSwitchEntryReachesEachModelsSwitch) {
    struct Case {
        const char* model;
        UCHAR firmwareSwitch;
        bool dualBand;
    };
    // E1A4 appears only with the firmware switch off and only with the 2.4 GHz channels.
    const Case cases[] = {{"E1B3", 0, true}, {"E1B3", 1, true}, {"E1D9", 0, true}, {"E1D9", 1, true}, {"E1A4", 0, false}};
    for (const Case& c : cases) {
        AsicRig rig(c.model);
        rig->NewGen.Cfg.FwChannelSwitch = c.firmwareSwitch;
        const std::vector<uint8_t> channels = c.dualBand ? DualBandChannels() : Channels2G();
        for (uint8_t channel : channels) {
            SCOPED_TRACE(testing::Message() << c.model << " firmware " << int(c.firmwareSwitch) << " channel " << int(channel));
            // A model without this behaviour has no counter: the count is taken as 0 and the check
            // after the switch is skipped.
            const size_t firmwareSwitches = rig.Device().FindBehaviour<qx::sim::SimJx4xSynth>()
                                                ? rig.Device().FindBehaviour<qx::sim::SimJx4xSynth>()->FirmwareSwitches()
                                                : 0;
            AsicSwitchChannel(rig.Ad(), channel, 0);
            EXPECT_EQ(channel, Tuning(rig).centreChannel);
            EXPECT_EQ(channel, rig->Radio.TunedChannel.Read());
            if (auto* synth = rig.Device().FindBehaviour<qx::sim::SimJx4xSynth>()) {
                // The flag doubles as the expected increment: 0 leaves the count alone, 1 asks for
                // exactly one firmware switch per call.
                EXPECT_EQ(firmwareSwitches + c.firmwareSwitch, synth->FirmwareSwitches());
            }
        }
    }
}
