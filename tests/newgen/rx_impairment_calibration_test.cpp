// The driver's calibrations take the receive impairments off the simulated newer chips: after
// each chip's DC-offset, LO-leakage and IQ calibrations the receiver's loss is the model's
// floor (0.1 dB each); a warmer die brings the costs back (0.10, 0.08 and 0.12 dB a degree,
// capped at 2.0, 1.5 and 2.5 dB) until the next calibration, which takes its own impairment
// back to its floor alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/newgen/calibration_jx4x.h"
#include "driver/newgen/jx4x_antenna_iq.h"
#include "driver/newgen/mcu_calibration_e1f6.h"
#include "driver/usb/register_access.h"
#include "sim/device/die_temperature.h"
#include "sim/device/rx_impairments.h"
#include "tests/newgen/switch_channel_e1f6_rig.h"

using namespace e1f6_switch_test;

namespace {

using Routine = std::function<void(QXMPAdapter*)>;

struct ChipCalibrations {
    const char* model;
    Routine dcOffset;
    std::vector<Routine> others;   // LO leakage and IQ
};

const std::vector<ChipCalibrations>& Chips() {
    static const std::vector<ChipCalibrations> chips = {
        {"E1F6", [](QXMPAdapter* pAd) { PerformRxDCOCCalibrationE1F6(pAd, 6); },
         {[](QXMPAdapter* pAd) { PerformLOFTCalibrationE1F6(pAd, 0); },
          [](QXMPAdapter* pAd) { PerformTXIQCalibrationE1F6(pAd, 0); },
          [](QXMPAdapter* pAd) { PerformRXIQCFIE1F6(pAd, 0); }}},
        {"E1B3", [](QXMPAdapter* pAd) { EnableFullDcocB9E4(pAd); },
         {[](QXMPAdapter* pAd) { PerformLOFTCalibrationJx4x(pAd, 0); },
          [](QXMPAdapter* pAd) { PerformIQCalibrationJx4x(pAd, JX4X_CAL_TXIQ, 0); }}},
        {"E1D9", [](QXMPAdapter* pAd) { PerformRxDCOCCalibrationJx4x(pAd, 0); },
         {[](QXMPAdapter* pAd) { PerformLOFTCalibrationJx4x(pAd, 0); },
          [](QXMPAdapter* pAd) { PerformIQCalibrationJx4x(pAd, JX4X_CAL_RXIQ, 0); }}},
        {"E1A4", [](QXMPAdapter* pAd) { PerformRxDCOCCalibrationJx4x(pAd, 0); },
         {[](QXMPAdapter* pAd) { PerformLOFTCalibrationJx4x(pAd, 0); },
          [](QXMPAdapter* pAd) { PerformIQCalibrationJx4x(pAd, JX4X_CAL_TXIQ, 0); }}},
    };
    return chips;
}

// The device applies a calibration that has settled at its next register access.
void Touch(QXMPAdapter* pAd) {
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, MAC_REG_SYS_CTRL, &value);
}

double Seconds(qx::platform::Ticks t) { return static_cast<double>(t) / qx::platform::kTicksPerSecond; }

}  // namespace

TEST(RxImpairmentCalibration, CalibrationsReachTheFloorAndAWarmerDieUndoesThemUntilTheNext) {
    for (const ChipCalibrations& chip : Chips()) {
        SCOPED_TRACE(chip.model);
        SwitchRig rig(chip.model);
        qx::sim::SimRxImpairments* impairments = qx::sim::SimRxImpairments::Of(rig.Device());
        qx::sim::SimDieTemperature* die = rig.Device().FindBehaviour<qx::sim::SimDieTemperature>();
        ASSERT_NE(nullptr, impairments);
        ASSERT_NE(nullptr, die);
        // Flat 25 C for the calibrations, then a step to 65 C.
        const double now = Seconds(qx::platform::ClockNow());
        die->SetAmbientProfile({{now, 25}, {now + 2, 25}, {now + 2, 65}});
        EXPECT_NEAR(6.0, impairments->LossDb(), 1e-9) << "never calibrated";

        chip.dcOffset(rig.Ad());
        Touch(rig.Ad());
        EXPECT_NEAR(0.1 + 1.5 + 2.5, impairments->LossDb(), 1e-9) << "DC offset calibrated";
        for (const Routine& routine : chip.others) routine(rig.Ad());
        Touch(rig.Ad());
        EXPECT_NEAR(0.3, impairments->LossDb(), 1e-9) << "all three calibrated";

        NdisMSleep(14 * 1000 * 1000);
        const double warmer = die->DieCelsius() - 25.0;
        ASSERT_GT(warmer, 10.0) << "the die has warmed";
        EXPECT_NEAR(std::min(2.0, 0.1 + 0.10 * warmer) + std::min(1.5, 0.1 + 0.08 * warmer) +
                        std::min(2.5, 0.1 + 0.12 * warmer),
                    impairments->LossDb(), 1e-6);

        chip.dcOffset(rig.Ad());
        Touch(rig.Ad());
        const double later = die->DieCelsius() - 25.0;
        EXPECT_NEAR(0.1 + std::min(1.5, 0.1 + 0.08 * later) + std::min(2.5, 0.1 + 0.12 * later),
                    impairments->LossDb(), 0.01)
            << "the next DC-offset calibration, a moment ago";
    }
}
