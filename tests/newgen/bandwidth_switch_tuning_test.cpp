// The bandwidth switch end to end: what the device says it is tuned to after a bandwidth
// switch that also tunes (older 5 GHz chip) or that always tunes (E1F6 class, with its second
// channel command carrying the primary position).
#include "driver/newgen/bandwidth_switch.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "driver/chip/chip_id.h"
#include "sim/device/eeprom_images.h"
#include "sim/device/radio_tuning.h"
#include "tests/newgen/switch_channel_e1f6_rig.h"
#include "tests/support/chip_asic_support.h"

namespace {

// ---- An older 5 GHz chip ----

// The board as its configuration image describes it: RF IC and path counts.
void UseBoardRf(asic_test::AsicRig& rig) {
    // The antenna word is kept whole because its low byte holds the path counts, and the RF IC
    // type is then taken from bits 8-11 of the same word: 0x0022, for example, would give type 0.
    const uint16_t antenna = qx::sim::ImageWord(qx::sim::BuildBoardImage(rig.Model()), 0x34);
    rig->Chip.EepromSettings.AntennaWord = antenna;
    rig->Chip.EepromSettings.RfIcType = static_cast<UCHAR>((antenna >> 8) & 0x0F);
}

// The first four fields go into SwitchBandwidth and the last four are expected back. The primary
// position counts 20 MHz slots from the bottom of the block, so at 40 MHz centre 38 with position
// 1 is heard on 36, and centre 46 with position 3 on 48.
struct Step {
    UCHAR switchChannel, channel, bandwidth, primary;
    uint8_t centre, simBandwidth, position, heard;  // what the device reports
};

// One rig serves all the steps, so each switch starts from the tuning the step before it left.
TEST(BandwidthSwitchTuning, OlderFiveGigahertzChipFortyMegahertzBelowAndAbove) {
    // Row order matters. The fourth row asks for channel 54 without a channel switch, so the
    // device stays on centre 44 from the third row, and position 3 puts the primary on 46.
    const Step steps[] = {
        {1, 38, 1, 1, 38, qx::sim::SIM_BW_40, 1, 36},    // primary below the secondary
        {1, 46, 1, 3, 46, qx::sim::SIM_BW_40, 3, 48},    // primary above
        {1, 44, 0, 0, 44, qx::sim::SIM_BW_20, 0, 44},
        {0, 54, 1, 3, 44, qx::sim::SIM_BW_40, 3, 46},    // no switch: the baseband alone changes
        {1, 6, 1, 1, 6, qx::sim::SIM_BW_40, 1, 4},       // 2.4 GHz
        {1, 6, 1, 3, 6, qx::sim::SIM_BW_40, 3, 8},       // same centre: only the baseband half
    };
    asic_test::AsicRig rig("C8D3");
    InitHwVersion(rig.Ad());
    UseBoardRf(rig);
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << "ch " << int(s.channel) << " bw " << int(s.bandwidth) << " primary "
                                          << int(s.primary));
        SwitchBandwidth(rig.Ad(), s.switchChannel, s.channel, s.bandwidth, s.primary);
        // The result is read from the simulated radio and not from the driver's own fields, so a
        // switch that only updated driver state would fail here.
        const qx::sim::SimTuning now = qx::sim::SimRadioTuning::Of(rig.Device()).Current();
        EXPECT_EQ(s.centre, now.centreChannel);
        EXPECT_EQ(s.simBandwidth, now.bandwidth);
        EXPECT_EQ(s.position, now.primaryPosition);
        EXPECT_EQ(s.heard, now.PrimaryChannel());
    }
}

// E1B3/E1D9 (MAC-space baseband, driver-side PLL switch) and E1A4 (BBP baseband, 2.4 GHz).
TEST(BandwidthSwitchTuning, NewerChipsFortyMegahertzBelowAndAboveAndEighty) {
    // The last row depends on the one before it: with switchChannel 0 the centre stays at 6
    // although channel 54 is asked for, and only width and primary move, to 40 MHz heard on 8. At
    // 80 MHz the positions run 0 to 3, so centre 42 with position 2 is 44 and centre 155 with
    // position 0 is 149.
    const Step dualBand[] = {
        {1, 38, 1, 1, 38, qx::sim::SIM_BW_40, 1, 36},
        {1, 46, 1, 3, 46, qx::sim::SIM_BW_40, 3, 48},
        {1, 42, 2, 2, 42, qx::sim::SIM_BW_80, 2, 44},
        {1, 155, 2, 0, 155, qx::sim::SIM_BW_80, 0, 149},
        {1, 6, 0, 0, 6, qx::sim::SIM_BW_20, 0, 6},
        {0, 54, 1, 3, 6, qx::sim::SIM_BW_40, 3, 8},
    };
    const Step twoPointFour[] = {
        {1, 6, 1, 1, 6, qx::sim::SIM_BW_40, 1, 4},
        {1, 9, 1, 3, 9, qx::sim::SIM_BW_40, 3, 11},
        {1, 11, 0, 0, 11, qx::sim::SIM_BW_20, 0, 11},
    };
    // The two step tables differ in length, six rows against three, so each model carries a count
    // beside its pointer.
    struct Model {
        const char* chip;
        const Step* steps;
        size_t count;
    } models[] = {{"E1B3", dualBand, std::size(dualBand)},
                  {"E1D9", dualBand, std::size(dualBand)},
                  {"E1A4", twoPointFour, std::size(twoPointFour)}};
    for (const Model& m : models) {
        // A new rig for each model keeps the tuning left by one chip out of the next chip's first
        // step.
        asic_test::AsicRig rig(m.chip);
        InitHwVersion(rig.Ad());
        UseBoardRf(rig);
        for (size_t i = 0; i < m.count; ++i) {
            const Step& s = m.steps[i];
            SCOPED_TRACE(::testing::Message() << m.chip << " ch " << int(s.channel) << " bw " << int(s.bandwidth)
                                              << " primary " << int(s.primary));
            SwitchBandwidth(rig.Ad(), s.switchChannel, s.channel, s.bandwidth, s.primary);
            const qx::sim::SimTuning now = qx::sim::SimRadioTuning::Of(rig.Device()).Current();
            EXPECT_EQ(s.centre, now.centreChannel);
            EXPECT_EQ(s.simBandwidth, now.bandwidth);
            EXPECT_EQ(s.position, now.primaryPosition);
            EXPECT_EQ(s.heard, now.PrimaryChannel());
            // The driver's record must follow the requested code on every step, including the one
            // that leaves the channel alone.
            EXPECT_EQ(s.bandwidth, rig->Radio.CurrentBandwidth);
        }
    }
}

// C3D1 revision 0x0100: the receive-gain values go before the channel's RF words at 20 MHz
// and after them at 40 MHz.
TEST(BandwidthSwitchTuning, C3d1GainValuesAroundTheChannelSwitch) {
    using asic_test::Bbp;
    using asic_test::Kind;
    struct Case {
        UCHAR bandwidth, primary, channel;
        bool gainFirst;
        std::vector<asic_test::Write> gain;
    } cases[] = {
        {0, 0, 11, true, {Bbp(69, 0x16), Bbp(70, 0x08), Bbp(73, 0x11)}},
        {1, 1, 9, false, {Bbp(69, 0x1A), Bbp(70, 0x0A), Bbp(73, 0x16)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.bandwidth));
        asic_test::AsicRig rig("C3D1", asic_test::WithRevision(0x0100));
        InitHwVersion(rig.Ad());
        UseBoardRf(rig);
        // Writes made during setup are dropped, so the search below sees just those of the switch.
        rig.Writes().Clear();
        SwitchBandwidth(rig.Ad(), 1, c.channel, c.bandwidth, c.primary);
        const std::vector<asic_test::Write> all = rig.Writes().All();
        // The list's size stands for "not found", and it also makes the loop keep the first match
        // of each kind and ignore later ones.
        size_t firstRf = all.size();
        size_t gainAt = all.size();
        for (size_t i = 0; i < all.size(); ++i) {
            if (firstRf == all.size() && all[i].kind == Kind::MAC && all[i].reg == 0x1020) firstRf = i;
            // The first gain value marks where the group starts. Register and value must both
            // match, so another value written to R69 does not count.
            if (gainAt == all.size() && all[i] == c.gain.front()) gainAt = i;
        }
        // Both writes must exist before their order is compared. If neither were found, both
        // positions would equal the size and the 40 MHz case, which expects gainAt < firstRf to be
        // false, would pass for nothing.
        ASSERT_LT(firstRf, all.size()) << "the channel's serial RF words";
        ASSERT_LT(gainAt, all.size());
        EXPECT_EQ(c.gainFirst, gainAt < firstRf);
        EXPECT_EQ(c.channel, qx::sim::SimRadioTuning::Of(rig.Device()).Current().centreChannel);
    }
}

// ---- The E1F6 class ----

using e1f6_switch_test::SwitchRig;

// Searching with rfind from position 0 tests the prefix alone. The commands stay in log order,
// which the callers compare.
std::vector<std::string> ChannelCommands(SwitchRig& rig) {
    std::vector<std::string> out;
    for (const std::string& t : rig.Log().Texts())
        if (t.rfind("MCU 30/", 0) == 0) out.push_back(t);
    return out;
}

TEST(BandwidthSwitchTuning, E1f6ClassTwoChannelCommandsAndThePrimaryPosition) {
    // A channel of 0 takes its centre from centralChannel, so the sixth row tunes to 46 and is
    // heard on 48.
    struct Case {
        const char* model;
        UCHAR switchChannel, channel, centralChannel, bandwidth, primary;
        uint8_t tuned, heard;
    } cases[] = {
        {"E1F6", 0, 42, 0, 2, 2, 42, 44},    // 80 MHz, switchChannel 0 still switches
        {"E1B5", 1, 42, 0, 2, 0, 42, 36},
        {"E1A8", 0, 155, 0, 2, 3, 155, 161},
        {"E1C7", 1, 38, 0, 1, 1, 38, 36},    // 40 MHz, primary below
        {"E100", 0, 38, 0, 1, 3, 38, 40},    // 40 MHz, primary above
        {"E1F6", 0, 0, 46, 1, 3, 46, 48},    // channel 0: the configured centre channel
        {"E1F6", 1, 6, 0, 0, 0, 6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.model << " ch " << int(c.channel) << " bw " << int(c.bandwidth)
                                          << " primary " << int(c.primary));
        SwitchRig rig(c.model);
        InitHwVersion(rig.Ad());
        // 0x0022 means two transmit and two receive paths; the commands expected below carry 2 and
        // 2.
        rig.Ad()->Chip.EepromSettings.AntennaWord = 0x0022;
        rig.Ad()->Sta.Cfg.CentralChannel = c.centralChannel;
        // No case uses 7, so a matching value afterwards proves that the switch stored it, even
        // for bandwidth 0.
        rig.Ad()->Radio.CurrentBandwidth = 7;
        rig.Log().Clear();
        SwitchBandwidth(rig.Ad(), c.switchChannel, c.channel, c.bandwidth, c.primary);

        EXPECT_EQ(c.bandwidth, rig.Ad()->Radio.CurrentBandwidth);
        // Comparing the whole list fixes both the number and the order of the commands. They
        // differ in the seventh byte alone: 0 first, then 0xE0 plus the primary position, 0xE2 for
        // position 2.
        const std::vector<std::string> expected = {
            e1f6_switch_test::Mcu(30, 0, {c.tuned, 0, c.bandwidth, 0, 2, 2, 0, 0}),
            e1f6_switch_test::Mcu(30, 0, {c.tuned, 0, c.bandwidth, 0, 2, 2, uint8_t(0xE0 + c.primary), 0}),
        };
        EXPECT_EQ(expected, ChannelCommands(rig));
        const qx::sim::SimTuning now = rig.Tuning();
        EXPECT_EQ(c.tuned, now.centreChannel);
        EXPECT_EQ(c.bandwidth, now.bandwidth);
        EXPECT_EQ(c.heard, now.PrimaryChannel());
        // The stored channel is the centre and not the primary: 42 in the first row, although the
        // device is heard on 44.
        EXPECT_EQ(c.tuned, rig.Ad()->Radio.TunedChannel.Read());
    }
}

TEST(BandwidthSwitchTuning, E1f6ClassWithTheRadioOffSendsOnlyThePrimaryCommand) {
    SwitchRig rig("E1F6");
    InitHwVersion(rig.Ad());
    rig.Ad()->Chip.EepromSettings.AntennaWord = 0x0022;
    // The flag goes up after InitHwVersion, so it affects the switch and not the setup.
    QXMPSetFlag(rig.Ad(), ADAPTER_FLAG_RADIO_OFF);
    rig.Log().Clear();
    SwitchBandwidth(rig.Ad(), 1, 42, 2, 2);
    // The command with 0 in its seventh byte must be absent; the one carrying 0xE2 still goes out,
    // and the bandwidth is still recorded.
    EXPECT_EQ(std::vector<std::string>{e1f6_switch_test::Mcu(30, 0, {42, 0, 2, 0, 2, 2, 0xE2, 0})},
              ChannelCommands(rig));
    EXPECT_EQ(2, rig.Ad()->Radio.CurrentBandwidth);
}

}  // namespace
