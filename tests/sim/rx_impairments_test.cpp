// What an uncalibrated radio costs the newer chips' receiver: by impairment the full cost
// never calibrated, the floor right after a calibration and the creep back as the die drifts
// from the calibration's temperature, capped at the full cost; the sum over the three; and
// which chips carry the model. The law, as the device model states it:
//   DC offset 2.0 dB / floor 0.1 / 0.10 dB a degree; LO leakage 1.5 / 0.1 / 0.08;
//   IQ imbalance 2.5 / 0.1 / 0.12.
#include <gtest/gtest.h>

#include <optional>

#include "platform/kernel/clock.h"
#include "sim/device/die_temperature.h"
#include "sim/device/rx_impairments.h"
#include "sim/device/sim_usb_device.h"

using qx::sim::SimCalibrationPoint;
using qx::sim::SimRxImpairment;
using qx::sim::SimRxImpairments;

namespace {

void SleepSeconds(double seconds) {
    LARGE_INTEGER interval;
    interval.QuadPart = -static_cast<LONGLONG>(seconds * qx::platform::kTicksPerSecond);
    KeDelayExecutionThread(0, FALSE, &interval);
}

}  // namespace

TEST(SimRxImpairments, EachCostIsFullUncalibratedFloorAfterCalibrationAndCreepsWithTheDie) {
    struct Case {
        const char* name;
        SimRxImpairment which;
        std::optional<double> calibratedAtC;
        double dieC;
        double costDb;
    };
    const Case cases[] = {
        {"DC offset never calibrated", SimRxImpairment::DC_OFFSET, std::nullopt, 25, 2.0},
        {"LO leakage never calibrated", SimRxImpairment::LO_LEAKAGE, std::nullopt, 70, 1.5},
        {"IQ imbalance never calibrated", SimRxImpairment::IQ_IMBALANCE, std::nullopt, -10, 2.5},
        {"DC offset at its calibration's temperature", SimRxImpairment::DC_OFFSET, 25, 25, 0.1},
        {"DC offset 10 degrees warmer", SimRxImpairment::DC_OFFSET, 25, 35, 0.1 + 1.0},
        {"DC offset 10 degrees cooler", SimRxImpairment::DC_OFFSET, 25, 15, 0.1 + 1.0},
        {"DC offset 35 degrees away: capped", SimRxImpairment::DC_OFFSET, 25, 60, 2.0},
        {"LO leakage 15 degrees warmer", SimRxImpairment::LO_LEAKAGE, 40, 55, 0.1 + 1.2},
        {"LO leakage 20 degrees away: capped", SimRxImpairment::LO_LEAKAGE, 40, 20, 1.5},
        {"IQ imbalance 5 degrees warmer", SimRxImpairment::IQ_IMBALANCE, 25, 30, 0.1 + 0.6},
        {"IQ imbalance 25 degrees away: capped", SimRxImpairment::IQ_IMBALANCE, 25, 50, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<SimCalibrationPoint> point;
        if (c.calibratedAtC) point = SimCalibrationPoint{0, *c.calibratedAtC};
        EXPECT_NEAR(c.costDb, SimRxImpairments::CostDb(c.which, point, c.dieC), 1e-9);
    }
}

TEST(SimRxImpairments, TheLossSumsTheThreeAndKeepsTheDieOfEachCalibration) {
    qx::sim::SimUsbDevice device(*qx::sim::FindChipModel("E1F6"));
    SimRxImpairments* impairments = SimRxImpairments::Of(device);
    ASSERT_NE(nullptr, impairments);
    qx::sim::SimDieTemperature* die = device.FindBehaviour<qx::sim::SimDieTemperature>();
    ASSERT_NE(nullptr, die);
    EXPECT_NEAR(2.0 + 1.5 + 2.5, impairments->LossDb(), 1e-9);

    // Flat 25 until now, then a step to 65: calibrate all three at 25.
    const double now = static_cast<double>(qx::platform::ClockNow()) / qx::platform::kTicksPerSecond;
    die->SetAmbientProfile({{now, 25}, {now + 1, 25}, {now + 1, 65}});
    for (SimRxImpairment which : {SimRxImpairment::DC_OFFSET, SimRxImpairment::LO_LEAKAGE, SimRxImpairment::IQ_IMBALANCE})
        impairments->Calibrated(which, qx::platform::ClockNow());
    EXPECT_NEAR(0.3, impairments->LossDb(), 1e-9);
    ASSERT_TRUE(impairments->LastCalibration(SimRxImpairment::LO_LEAKAGE));
    EXPECT_DOUBLE_EQ(25.0, impairments->LastCalibration(SimRxImpairment::LO_LEAKAGE)->dieCelsius);

    // The die warms by 40 (1 - e^-t/20): after 11 s about 16.9 degrees.
    SleepSeconds(11);
    const double t = die->DieCelsius();
    EXPECT_GT(t, 40.0);
    EXPECT_LT(t, 45.0);
    const double drift = t - 25.0;
    EXPECT_NEAR(std::min(2.0, 0.1 + 0.10 * drift) + std::min(1.5, 0.1 + 0.08 * drift) + std::min(2.5, 0.1 + 0.12 * drift),
                impairments->LossDb(), 1e-6);

    // Calibrating the DC offset again at the new temperature takes it back to its floor alone.
    impairments->Calibrated(SimRxImpairment::DC_OFFSET, qx::platform::ClockNow());
    const double t2 = die->DieCelsius();
    EXPECT_NEAR(0.1 + std::min(1.5, 0.1 + 0.08 * (t2 - 25.0)) + std::min(2.5, 0.1 + 0.12 * (t2 - 25.0)),
                impairments->LossDb(), 1e-6);
}

TEST(SimRxImpairments, OnlyTheNewerChipsCarryTheModel) {
    for (const char* model : {"E1F6", "E1B5", "E1B3", "E1D9", "E1A4"}) {
        qx::sim::SimUsbDevice device(*qx::sim::FindChipModel(model));
        EXPECT_NE(nullptr, SimRxImpairments::Of(device)) << model;
    }
    for (const char* model : {"C3E8", "C5A1", "D6BC"}) {
        qx::sim::SimUsbDevice device(*qx::sim::FindChipModel(model));
        EXPECT_EQ(nullptr, SimRxImpairments::Of(device)) << model;
    }
}
