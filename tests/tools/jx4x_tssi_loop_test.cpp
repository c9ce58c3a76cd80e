// The E1D9's closed loops on connect runs (qxsim's RunConnect, 50 frames a second), with TSSI
// control (EEPROM word 0x36 bit 13), the ten-second temperature ("EnableTemperatureSensor")
// and the thermal protection ("ThermalEnable"):
// - channel 6 at 20 MHz and channel 36 at 80 MHz over the ambient 25 -> 70 C (second 60) ->
//   0 C (second 150): the power settles within the die's lag plus six adjustments (2.5 s
//   apart on average) of the last change, max_error_db at most 1, and the gain offset does not
//   go back and forth once settled; driver_temp_c is within a sensor step (3.5 C) of the die
//   as it was at one of the last five seconds; temp_state goes 0 -> 1 -> 0 past 50 and 40;
// - the 5 GHz run with the thresholds word 0x3C32282D (hot above 60, warm above 50 rising;
//   warm below 45, normal below 40 falling): normal -> warm -> hot -> (warm ->) normal, TXOP 0 and
//   CWmin 6-8 while hot, 0x1300 back to its link-up value at normal;
// - without bit 13 the power drifts with the PA: -0.06 dB a degree of die above 25 C.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/kernel/clock.h"
#include "sim/device/eeprom_images.h"
#include "tests/support/lifecycle_support.h"
#include "tools/qxsim/connect_scenario.h"
#include "tools/qxsim/power_settling.h"

namespace {

constexpr uint16_t NIC_CONFIG1_WORD = 0x36;
constexpr uint16_t NIC_CONFIG1_INTERNAL_ALC = 0x2000;
constexpr double DIE_LAG_S = 20;              // sim/device/die_temperature.h
constexpr double ADJUSTMENT_SPACING_S = 2.5;  // four adjustments every ten seconds
constexpr double SETTLE_S = DIE_LAG_S + 6 * ADJUSTMENT_SPACING_S;
constexpr double SENSOR_STEP_C = 3.5;
constexpr double PA_DB_PER_C = 0.06;
const std::vector<qx::sim::AmbientPoint> PROFILE = {{0, 25}, {60, 70}, {150, 0}};

class QxsimJx4xTssiLoop : public ::testing::Test {
protected:
    qxsim::ConnectReport Connect(uint8_t channel, uint8_t bwMhz, bool tssi, double seconds,
                                 const std::vector<qx::sim::AmbientPoint>& profile, const std::string& registry) {
        const qx::sim::ChipModel& model = *qx::sim::FindChipModel("E1D9");
        qx::sim::ConfigImage image = qx::sim::BuildBoardImage(model);
        if (tssi)
            qx::sim::SetImageWord(image, NIC_CONFIG1_WORD,
                                  static_cast<uint16_t>(qx::sim::ImageWord(image, NIC_CONFIG1_WORD) | NIC_CONFIG1_INTERNAL_ALC));
        qxsim::ConnectOptions options;
        options.ssid = "lab";
        options.seconds = seconds;
        options.exchange = {.frames = static_cast<uint32_t>(50 * seconds), .size = 1500, .peers = 1, .perSecond = 50};
        options.adapter.eeprom = image;
        options.adapter.registryText = registry;
        qx::sim::ScriptedApConfig ap = qxsim::DefaultConnectAp(options);
        ap.channel = channel;
        ap.ht = bwMhz >= 40 || channel > 14;
        ap.vht = bwMhz == 80;
        ap.bandwidthMhz = bwMhz;
        options.aps = {ap};
        // The profile counts from the clock's start: it is moved to this run's.
        start_ = static_cast<double>(qx::platform::ClockNow()) / qx::platform::kTicksPerSecond;
        qxsim::RunOptions runOptions;
        for (qx::sim::AmbientPoint p : profile) runOptions.ambient.push_back({p.second + start_, p.celsius});
        std::unique_ptr<qxsim::AirSession> air = qxsim::AirSession::Open(runOptions);
        if (air == nullptr) return {};
        return qxsim::RunConnect(model, options, sandbox_.Folder(), *air);
    }

    // The linked seconds with both powers known.
    static std::vector<qxsim::TimelineSecond> Known(const qxsim::ConnectReport& r) {
        std::vector<qxsim::TimelineSecond> out;
        for (const qxsim::TimelineSecond& s : r.timeline)
            if (s.linked && s.txPowerDbm && s.targetDbm) out.push_back(s);
        return out;
    }

    void CheckSettles(const qxsim::ConnectReport& r) const {
        const double lastChange = start_ + qxsim::LastAmbientChange(PROFILE);
        const qxsim::PowerSettling settling = qxsim::PowerSettlingOf(qxsim::PowerSamplesOf(r.timeline), lastChange);
        ASSERT_TRUE(settling.settledAfterS.has_value());
        EXPECT_LE(*settling.settledAfterS, SETTLE_S);
        ASSERT_TRUE(settling.maxErrorDb.has_value());
        EXPECT_LE(*settling.maxErrorDb, 1.0);
        // Settled: the gain offset never moves one way and straight back and again.
        std::vector<int> offsets;
        for (const qxsim::TimelineSecond& s : r.timeline)
            if (s.linked && s.alcOffset && s.clock >= lastChange + *settling.settledAfterS)
                if (offsets.empty() || offsets.back() != *s.alcOffset) offsets.push_back(*s.alcOffset);
        for (size_t i = 2; i < offsets.size(); ++i)
            EXPECT_FALSE(offsets[i] == offsets[i - 2] && i + 1 < offsets.size() && offsets[i + 1] == offsets[i - 1])
                << "toggling " << offsets[i - 1] << " / " << offsets[i];
    }

    static void CheckTemperature(const qxsim::ConnectReport& r) {
        const std::vector<qxsim::TimelineSecond>& t = r.timeline;
        std::vector<int> states;
        for (size_t i = 0; i < t.size(); ++i) {
            ASSERT_TRUE(t[i].driverTempC.has_value());
            ASSERT_TRUE(t[i].tempState.has_value());
            if (states.empty() || states.back() != *t[i].tempState) {
                if (!states.empty()) {
                    SCOPED_TRACE(testing::Message() << "state " << *t[i].tempState << " at " << t[i].clock);
                    if (*t[i].tempState == 1) EXPECT_GT(*t[i].driverTempC, 50);
                    if (states.back() == 1) EXPECT_LT(*t[i].driverTempC, 40);
                }
                states.push_back(*t[i].tempState);
            }
            if (i < 12 || !t[i].temperatureC) continue;   // before the first readings
            bool near = false;
            for (size_t j = i - 5; j <= i; ++j)
                near = near || (t[j].temperatureC && std::fabs(*t[i].driverTempC - *t[j].temperatureC) <= SENSOR_STEP_C);
            EXPECT_TRUE(near) << "driver " << *t[i].driverTempC << " C, die " << *t[i].temperatureC << " C at " << t[i].clock;
        }
        EXPECT_EQ((std::vector<int>{0, 1, 0}), states);
    }

    double start_ = 0;   // the clock's second at the run's start

private:
    lifecycle_test::Sandbox sandbox_;
};

}  // namespace

TEST_F(QxsimJx4xTssiLoop, TwoPointFourGigahertzSettles) {
    const qxsim::ConnectReport r = Connect(6, 20, true, 240, PROFILE, "EnableTemperatureSensor = 1\nThermalEnable = 1\n");
    ASSERT_TRUE(r.connected && !r.failed);
    EXPECT_GT(Known(r).size(), 200u);
    CheckSettles(r);
    CheckTemperature(r);
    for (const qxsim::TimelineSecond& s : r.timeline)
        if (s.linked && s.clock > start_ + 20) EXPECT_EQ(std::optional<std::string>("normal"), s.thermalLevel) << s.clock;
}

TEST_F(QxsimJx4xTssiLoop, FiveGigahertzEightyMegahertzSettlesAndThrottles) {
    const qxsim::ConnectReport r = Connect(36, 80, true, 240, PROFILE,
                                           "EnableTemperatureSensor = 1\nThermalEnable = 1\nThermalThreshold = 1009920045\n");
    ASSERT_TRUE(r.connected && !r.failed);
    EXPECT_GT(Known(r).size(), 200u);
    CheckSettles(r);
    CheckTemperature(r);
    std::vector<std::string> levels;
    std::optional<uint32_t> linkUpEdca;
    int hotSeconds = 0;
    for (const qxsim::TimelineSecond& s : r.timeline) {
        if (!s.linked || !s.thermalLevel || !s.edcaAc0) continue;
        SCOPED_TRACE(testing::Message() << *s.thermalLevel << " at " << s.clock << " die " << s.temperatureC.value_or(0));
        if (levels.empty() || levels.back() != *s.thermalLevel) levels.push_back(*s.thermalLevel);
        if (*s.thermalLevel == "normal" && levels.size() == 1 && !linkUpEdca) linkUpEdca = s.edcaAc0;
        if (*s.thermalLevel == "hot") {
            // Entered above 60 rising; kept falling down to 45, or to 40 when the warm step
            // is missed (below), with up to four seconds of the die's fall since the reading.
            EXPECT_GT(s.temperatureC.value_or(0), hotSeconds++ == 0 ? 60 - SENSOR_STEP_C : 40 - 2 * SENSOR_STEP_C);
            EXPECT_EQ(0u, *s.edcaAc0 & 0xFF);
            const uint32_t cwMin = (*s.edcaAc0 >> 12) & 0xF;
            EXPECT_TRUE(cwMin >= 6 && cwMin <= 8) << cwMin;
        }
        if (*s.thermalLevel == "normal" && levels.size() > 1 && linkUpEdca) EXPECT_EQ(*linkUpEdca, *s.edcaAc0);
    }
    // Falling, the ten-second request may take the reading between 45 and 40 first: the
    // protection then sees no change and goes from hot to normal at the next step down.
    const std::vector<std::string> down = {"normal", "warm", "hot", "warm", "normal"};
    const std::vector<std::string> skipped = {"normal", "warm", "hot", "normal"};
    EXPECT_TRUE(levels == down || levels == skipped) << testing::PrintToString(levels);
}

TEST_F(QxsimJx4xTssiLoop, WithoutTssiControlThePowerDrifts) {
    const std::vector<qx::sim::AmbientPoint> rise = {{0, 25}, {20, 60}};
    const qxsim::ConnectReport r = Connect(6, 20, false, 60, rise, "");
    ASSERT_TRUE(r.connected && !r.failed);
    const std::vector<qxsim::TimelineSecond> seconds = Known(r);
    ASSERT_GT(seconds.size(), 40u);
    double worst = 0;
    for (const qxsim::TimelineSecond& s : seconds) {
        const double want = -PA_DB_PER_C * (*s.temperatureC - 25);
        const double got = *s.txPowerDbm - *s.targetDbm;
        EXPECT_NEAR(want, got, 0.1) << "at " << s.clock;
        worst = std::min(worst, got);
    }
    EXPECT_LT(worst, -1.5);
}
