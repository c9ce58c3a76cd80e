/*
 * Works out how much SNR the receiver loses to its impairments. Calibrated stores a time and a die
 * temperature in points_, and LossDb sums CostDb over those entries at the present die
 * temperature. die_ is looked up once, at construction, so a SimDieTemperature added later goes
 * unseen and DieNow keeps giving the default ambient.
 */
#include "sim/device/rx_impairments.h"

#include <algorithm>
#include <cmath>

#include "sim/device/die_temperature.h"
#include "sim/device/sim_usb_device.h"

namespace qx::sim {
SimRxImpairments* SimRxImpairments::Of(SimUsbDevice& device) { return device.FindBehaviour<SimRxImpairments>(); }

const SimRxImpairmentLaw& SimRxImpairments::Law(SimRxImpairment which) { return SIM_RX_IMPAIRMENT_LAWS[size_t(which)]; }

double SimRxImpairments::CostDb(SimRxImpairment which, const std::optional<SimCalibrationPoint>& point,
                                double dieCelsius) {
    const SimRxImpairmentLaw& law = Law(which);
    if (!point) return law.uncalibratedDb;
    // DC offset calibrated at 40 degrees with the die now at 50 costs 0.1 + 0.10 x 10 = 1.1 dB;
    // from 19 degrees of difference on, the cap of 2.0 holds.
    return std::min(law.uncalibratedDb, law.floorDb + law.driftDbPerC * std::fabs(dieCelsius - point->dieCelsius));
}

SimRxImpairments::SimRxImpairments(SimUsbDevice& device) : die_(device.FindBehaviour<SimDieTemperature>()) {}

double SimRxImpairments::DieNow() {
    return die_ != nullptr ? die_->DieCelsius() : SimDieTemperature::DEFAULT_AMBIENT_C;
}

void SimRxImpairments::Calibrated(SimRxImpairment which, qx::platform::Ticks at) {
    const double die = DieNow();
    qx::platform::MutexLock lock(mutex_);
    points_[size_t(which)] = SimCalibrationPoint{at, die};
}

std::optional<SimCalibrationPoint> SimRxImpairments::LastCalibration(SimRxImpairment which) {
    qx::platform::MutexLock lock(mutex_);
    return points_[size_t(which)];
}

double SimRxImpairments::LossDb() {
    // Read before the lock, so mutex_ is not held during the call into the die model.
    const double die = DieNow();
    qx::platform::MutexLock lock(mutex_);
    double loss = 0;
    for (size_t i = 0; i < SIM_RX_IMPAIRMENTS; ++i) loss += CostDb(SimRxImpairment(i), points_[i], die);
    return loss;
}

}  // namespace qx::sim
