// What an uncalibrated radio costs the newer chips' receiver (E1B3, E1D9, E1A4 and the E1F6
// class): DC offset, LO leakage and IQ imbalance each take some of the SNR a frame is heard at.
// The model's law, per impairment:
//   - never calibrated: its full cost, uncalibratedDb;
//   - right after its calibration settles: its floor, floorDb;
//   - as the die moves away from the temperature it was calibrated at, the cost creeps back
//     by driftDbPerC a degree of the difference, up to the full cost;
// with the values of SIM_RX_IMPAIRMENT_LAWS below.
// The receiver's loss is the sum of the three (LossDb). Which calibration settles which
// impairment is the firmware model's (sim/device/vorn_calibration.h) and the full DC-offset
// calibration's (sim/device/full_dcoc.h); they report it here, and the die temperature at the
// moment (SimDieTemperature) is kept with it. What a loss does to frames is the air's and the
// receiver's (sim/air/air.h, sim/air/device_air_receiver.h). Thread-safe; LossDb takes no
// device lock (the air asks it under its own). Add it after the die temperature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/kernel/clock.h"
#include "platform/kernel/mutex.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimDieTemperature;
class SimUsbDevice;

enum class SimRxImpairment : uint8_t { DC_OFFSET, LO_LEAKAGE, IQ_IMBALANCE };
constexpr size_t SIM_RX_IMPAIRMENTS = 3;

struct SimRxImpairmentLaw {
    double uncalibratedDb;
    double floorDb;
    double driftDbPerC;
};

// By SimRxImpairment.
inline constexpr SimRxImpairmentLaw SIM_RX_IMPAIRMENT_LAWS[SIM_RX_IMPAIRMENTS] = {
    {2.0, 0.1, 0.10},   // DC offset
    {1.5, 0.1, 0.08},   // LO leakage
    {2.5, 0.1, 0.12},   // IQ imbalance
};

// When an impairment was last calibrated away, and the die's temperature then.
struct SimCalibrationPoint {
    qx::platform::Ticks at = 0;
    double dieCelsius = 0;
};

class SimRxImpairments final : public DeviceBehaviour {
public:
    static SimRxImpairments* Of(SimUsbDevice& device);
    static const SimRxImpairmentLaw& Law(SimRxImpairment which);
    // The cost of one impairment with the die at `dieCelsius`.
    static double CostDb(SimRxImpairment which, const std::optional<SimCalibrationPoint>& point, double dieCelsius);

    explicit SimRxImpairments(SimUsbDevice& device);

    // The calibration of `which` settled at `at`; the die is taken now.
    void Calibrated(SimRxImpairment which, qx::platform::Ticks at);
    std::optional<SimCalibrationPoint> LastCalibration(SimRxImpairment which);
    // The SNR the receiver loses now, in dB.
    double LossDb();

private:
    double DieNow();

    SimDieTemperature* const die_;
    qx::platform::Mutex mutex_;
    std::optional<SimCalibrationPoint> points_[SIM_RX_IMPAIRMENTS];
};

}  // namespace qx::sim
