// E1A4 temperature compensation as the device sees it: a sweep of readings (delta = reading x
// 39 from the factory reading) writes each baseband set once per change, its common list then
// the list of the current bandwidth, re-runs DPD only beyond +-450 from the last run, and
// switches the low-temperature RF setting with its -50/50 hysteresis; the sensor read and the
// four-second tick.
#include <gtest/gtest.h>

#include <cstdlib>

#include "driver/include/shared_field.h"
#include "driver/newgen/temperature_compensation_e1a4.h"
#include "driver/sta/link/link_tuning.h"
#include "driver/usb/register_access.h"
#include "sim/device/bbp_registers.h"
#include "sim/device/die_temperature.h"
#include "sim/device/rf_registers.h"
#include "tests/newgen/switch_channel_e1f6_rig.h"

using namespace e1f6_switch_test;

namespace {

using Pairs = std::vector<std::pair<int, int>>;

// Pairs are register and value in the order written. Registers 195 and 196 recur with different
// values, so the tests compare whole sequences; a map by register would keep only the last write
// of each.
const Pairs kCommonNormal = {{75, 0x60}, {92, 0x02}, {195, 0x88}, {196, 0x60}};
// Much shorter than the normal common list: in the low state, registers 75 and 92 and the 195/196
// pair for 0x88 are written by the bandwidth lists instead.
const Pairs kCommonLow = {{101, 0x00}};
const Pairs kBw20Normal = {{69, 0x12}, {91, 0x07}, {195, 0x23}, {196, 0x17}, {195, 0x24},
                           {196, 0x06}, {195, 0x81}, {196, 0x12}, {195, 0x83}, {196, 0x17}};
const Pairs kBw40Normal = {{69, 0x15}, {91, 0x04}, {195, 0x23}, {196, 0x12}, {195, 0x24},
                           {196, 0x08}, {195, 0x81}, {196, 0x15}, {195, 0x83}, {196, 0x16}};
// Unlike the normal list for this bandwidth, it carries registers 75 and 92 and ends with the 0x88
// pair, because their values here depend on the bandwidth.
const Pairs kBw20Low = {{69, 0x12}, {75, 0x5E}, {91, 0x07}, {92, 0x02}, {195, 0x23}, {196, 0x17}, {195, 0x24},
                        {196, 0x06}, {195, 0x81}, {196, 0x12}, {195, 0x83}, {196, 0x17}, {195, 0x88}, {196, 0x5E}};
const Pairs kBw40Low = {{69, 0x15}, {75, 0x5C}, {91, 0x04}, {92, 0x03}, {195, 0x23}, {196, 0x10}, {195, 0x24},
                        {196, 0x08}, {195, 0x81}, {196, 0x15}, {195, 0x83}, {196, 0x16}, {195, 0x88}, {196, 0x5B}};

// Builds the full expected sequence. The order of the arguments matters, since the common list
// must be written before the bandwidth's own.
Pairs Join(const Pairs& a, const Pairs& b) {
    Pairs out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// BBP writes (MAC 0x101C commands with the kick bit and no read bit) and DPD parameters
// (MCU command 31, calibration id 7) in the log.
struct Seen {
    Pairs bbp;
    // Signed temperature deltas, one for each DPD run, in log order.
    std::vector<int32_t> dpd;
};

// Rebuilds what the driver did from the text log, keeping the order within each of the two lists
// but not the order between them.
Seen SeenIn(EventLog& log) {
    Seen seen;
    for (const std::string& text : log.Texts()) {
        if (text.rfind("W 101C=", 0) == 0) {
            const uint32_t v = uint32_t(std::strtoul(text.c_str() + 7, nullptr, 16));
            // Reads go through the same register with the read bit set, so they are left out here.
            // Bits 8-15 hold the register and bits 0-7 the value: a low half of 0x4B60 is register
            // 75 with 0x60.
            if ((v & BBP_CSR_KICK) && !(v & BBP_CSR_READ)) seen.bbp.push_back({int(v >> 8 & 0xFF), int(v & 0xFF)});
        } else if (text.rfind("MCU 31/0 07 00 00 00", 0) == 0) {
            // The matched prefix is 20 characters long, so the parameter's bytes start at 21, 24,
            // 27 and 30, lowest first. strtoul stops at the space after each one. "D4 01 00 00"
            // gives 0xD4 + 0x100 = 468.
            const uint32_t p = uint32_t(std::strtoul(text.substr(21).c_str(), nullptr, 16)) |
                               uint32_t(std::strtoul(text.substr(24).c_str(), nullptr, 16)) << 8 |
                               uint32_t(std::strtoul(text.substr(27).c_str(), nullptr, 16)) << 16 |
                               uint32_t(std::strtoul(text.substr(30).c_str(), nullptr, 16)) << 24;
            // The cast restores the sign: 0xFFFFFF16 becomes -234.
            seen.dpd.push_back(int32_t(p));
        }
    }
    return seen;
}

// Puts the reading straight into the adapter, so no sensor is involved, and clears the log first
// so that the result holds this call only. The gain state, the RF flag and the last DPD delta stay
// in the rig between calls, which is what lets a sweep test hysteresis.
Seen Compensate(SwitchRig& rig, CHAR reading) {
    rig.Log().Clear();
    rig.Ad()->TxPower.CurTemperatureE1A4 = reading;
    QYE1A4AsicTemperatureCompensation(rig.Ad());
    return SeenIn(rig.Log());
}

qx::sim::SimRfControl& Rf(SwitchRig& rig) { return *rig.Device().FindBehaviour<qx::sim::SimRfControl>(); }

}  // namespace

TEST(TemperatureCompensationE1A4, SweepWritesEachSetOncePerChangeAndRerunsDpdBeyond450) {
    struct Step {
        CHAR reading;
        Pairs bbp;
        std::vector<int32_t> dpd;
        // Expected gain state (0 normal, 1 low, 2 high) and whether the low-temperature RF setting
        // is on. The two change at different deltas: at -234 the RF is already cold while the gain
        // is still normal.
        UCHAR state, lowRf;
    };
    // The steps depend on each other. DPD is judged from the last run, so 429 after the run at 468
    // starts nothing, and -39 appears once with the RF setting on and once with it off, depending
    // on the side it was reached from.
    const Step steps[] = {
        {10, {}, {}, 0, 0},                                  // 390: normal, no DPD
        {11, Join(kCommonNormal, kBw20Normal), {}, 2, 0},    // 429: high
        {12, {}, {468}, 2, 0},                               // 468 from 0: DPD
        {11, {}, {}, 2, 0},                                  // 429
        {10, Join(kCommonNormal, kBw20Normal), {}, 0, 0},    // 390: normal again
        {-6, {}, {-234}, 0, 1},                              // -234: RF cold, DPD (-702 from 468)
        {-7, Join(kCommonLow, kBw20Low), {}, 1, 1},          // -273: low
        {-7, {}, {}, 1, 1},
        {-1, Join(kCommonNormal, kBw20Normal), {}, 0, 1},    // -39: normal, RF stays until above 50
        {1, {}, {}, 0, 1},                                   // 39
        {2, {}, {}, 0, 0},                                   // 78: RF off
        {-1, {}, {}, 0, 0},                                  // -39
        {-2, {}, {}, 0, 1},                                  // -78: RF on
        {10, {}, {}, 0, 0},                                  // 390 (624 from -234 ... DPD below)
    };
    SwitchRig rig("E1A4");
    rig.Ad()->Radio.CurrentBandwidth = 0;
    rig.Ad()->TxPower.CalTemperatureRef = 0;
    // Takes 0 as the last run, which makes 429 too small a change and 468 the first that is beyond
    // 450.
    rig.Ad()->TxPower.DpdTempDeltaE1A4 = 0;
    // Starts with bits 4-5 at 01 and the other bits set, so a cold switch that touched more than
    // its own field would not give 0xCF.
    Rf(rig).SetRegister(4, 10, 0xDF);
    // Stops before the last row, because returning to 390 does start a DPD run and that row lists
    // none; the step is made after the loop with its own expectations.
    for (size_t i = 0; i + 1 < std::size(steps); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i << " reading " << int(s.reading));
        const Seen seen = Compensate(rig, s.reading);
        EXPECT_EQ(s.bbp, seen.bbp);
        EXPECT_EQ(s.dpd, seen.dpd);
        EXPECT_EQ(s.state, rig.Ad()->TxPower.TempGainStateE1A4);
        EXPECT_EQ(s.lowRf, rig.Ad()->TxPower.TempLowRfE1A4);
        EXPECT_EQ(s.reading * 39, rig.Ad()->TxPower.TempDeltaE1A4);
        EXPECT_EQ(s.lowRf ? 6 : 0, Rf(rig).Register(4, 4));
        EXPECT_EQ(s.lowRf ? 0xCF : 0xDF, Rf(rig).Register(4, 10)) << "bits 4-5: 00 cold, 01 normal";
    }
    // From -234 to 390 is 624: DPD with 390.
    const Seen last = Compensate(rig, 10);
    EXPECT_EQ((std::vector<int32_t>{390}), last.dpd);
    EXPECT_EQ(390, rig.Ad()->TxPower.DpdTempDeltaE1A4);
}

TEST(TemperatureCompensationE1A4, BandwidthPicksTheListAfterTheCommonOne) {
    struct Case {
        UCHAR bandwidth;
        CHAR reading;
        Pairs bbp;
    };
    // Each case gets a fresh rig, so a single reading is enough to enter the high state (429) or
    // the low one (-273).
    const Case cases[] = {
        {1, 11, Join(kCommonNormal, kBw40Normal)},
        {1, -7, Join(kCommonLow, kBw40Low)},
        {2, 11, kCommonNormal},   // no list of its own
        {2, -7, kCommonLow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bw " << int(c.bandwidth) << " reading " << int(c.reading));
        SwitchRig rig("E1A4");
        rig.Ad()->Radio.CurrentBandwidth = c.bandwidth;
        // Sets the last run to the delta about to be reached, so the difference is 0 and no DPD
        // run mixes into the case.
        rig.Ad()->TxPower.DpdTempDeltaE1A4 = c.reading * 39;
        EXPECT_EQ(c.bbp, Compensate(rig, c.reading).bbp);
    }
}

TEST(TemperatureCompensationE1A4, SensorReadAndCachedReading) {
    struct Case {
        UCHAR useCached, alc;
        bool measures;
    };
    // The stored reading is used only when both flags are set; either one alone still leads to a
    // measurement.
    const Case cases[] = {{0, 0, true}, {0, 1, true}, {1, 0, true}, {1, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cached " << int(c.useCached) << " alc " << int(c.alc));
        SwitchRig rig("E1A4");
        rig.Ad()->TxPower.Cfg.UseCachedTemperatureE1A4 = c.useCached;
        rig.Ad()->TxPower.Cfg.InternalTxAlcEnable = c.alc;
        // The stored 7 differs from the sensor's -13, so the returned value tells which source was
        // used.
        rig.Ad()->TxPower.CurTemperatureE1A4 = 7;
        // Bit 7 is set beforehand to show that the read changes only its own bits of register 47:
        // 0x80 becomes 0x90 at the start.
        rig.Device().FindBehaviour<qx::sim::SimBbpRegisters>()->SetRegister(47, 0x80);
        rig.Device().FindBehaviour<qx::sim::SimDieTemperature>()->SetAmbientProfile({{0, -13}});
        rig.Log().Clear();
        CHAR out = 0;
        EXPECT_TRUE(ReadTemperatureE1A4(rig.Ad(), &out));
        // 0xF3 as a signed byte is -13, the ambient temperature set above.
        EXPECT_EQ(c.measures ? CHAR(0xF3) : 7, out);
        const Pairs bbpWrites = SeenIn(rig.Log()).bbp;
        if (c.measures) {
            ASSERT_EQ(2u, bbpWrites.size());
            EXPECT_EQ((std::pair<int, int>{47, 0x90}), bbpWrites[0]) << "bit 7 kept, start";
            EXPECT_EQ(47, bbpWrites[1].first);
            EXPECT_EQ(4, bbpWrites[1].second & 7) << "temperature report";
            EXPECT_EQ(0x80, bbpWrites[1].second & 0x80);
        } else {
            // With the stored reading nothing at all may reach the device, neither writes nor
            // commands.
            EXPECT_TRUE(rig.Log().Texts().empty());
        }
    }
}

TEST(TemperatureCompensationE1A4, TickActsEveryFourthSecond) {
    SwitchRig rig("E1A4");
    rig.Device().FindBehaviour<qx::sim::SimDieTemperature>()->SetAmbientProfile({{0, 3}});
    // With this flag off the reading is measured, as the cases of the sensor test show.
    rig.Ad()->TxPower.Cfg.InternalTxAlcEnable = 0;
    for (ULONG second = 0; second <= 9; ++second) {
        SCOPED_TRACE(second);
        // Both values are reset each second to something the tick cannot produce: the sensor gives
        // 3, and -1 is no multiple of 39. Seconds 0, 4 and 8 must replace them with 3 and 3 x 39 =
        // 117; the others must leave them.
        rig.Ad()->TxPower.CurTemperatureE1A4 = 0;
        rig.Ad()->TxPower.TempDeltaE1A4 = -1;
        rig.Ad()->Cmd.Periodic.PeriodicSecondCount.Write(second);
        AsicAdjustTxPowerE1A4(rig.Ad());
        const bool acts = second % 4 == 0;
        EXPECT_EQ(acts ? 3 : 0, rig.Ad()->TxPower.CurTemperatureE1A4);
        EXPECT_EQ(acts ? 117 : -1, rig.Ad()->TxPower.TempDeltaE1A4);
    }
}

// Link up on an open link re-runs DPD with the temperature delta the compensation keeps.
TEST(TemperatureCompensationE1A4, LinkUpDpdTakesTheTemperatureDelta) {
    SwitchRig rig("E1A4");
    rig.Ad()->Security.Cfg.AuthMode = AUTH_MODE_OPEN;
    rig.Ad()->TxPower.TempDeltaE1A4 = -273;
    // A second, different temperature: had the link-up code taken this one, the DPD parameter
    // would be 40 instead of -273.
    rig.Ad()->TxPower.Cfg.CurTemperatureJx4x = 40;
    rig.Log().Clear();
    LinkTuneCalibrations(rig.Ad());
    EXPECT_EQ((std::vector<int32_t>{-273}), SeenIn(rig.Log()).dpd);
}

// Readings move the delta in steps of 39, so the DPD bounds are met exactly from a last-run
// delta off that grid: reading 10 gives 390; from -60 that is 450 (kept), from -61 451 (DPD),
// from 840 -450 (kept), from 841 -451 (DPD).
TEST(TemperatureCompensationE1A4, DpdRerunsOnlyBeyond450EitherWay) {
    struct Case {
        LONG lastDpd;
        bool reruns;
    };
    const Case cases[] = {{-60, false}, {-61, true}, {840, false}, {841, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastDpd);
        SwitchRig rig("E1A4");
        rig.Ad()->Radio.CurrentBandwidth = 0;
        rig.Ad()->TxPower.CalTemperatureRef = 0;
        rig.Ad()->TxPower.DpdTempDeltaE1A4 = c.lastDpd;
        const Seen seen = Compensate(rig, 10);
        EXPECT_EQ(c.reruns ? std::vector<int32_t>{390} : std::vector<int32_t>{}, seen.dpd);
        // The stored delta may move only when DPD runs. If every reading updated it, a slow drift
        // in steps of 39 would never add up to more than 450 and DPD would not run again.
        EXPECT_EQ(c.reruns ? 390 : c.lastDpd, rig.Ad()->TxPower.DpdTempDeltaE1A4);
    }
}
