// qxsim's --channel and --bw: a running adapter is tuned the way the driver's own callers
// tune it (the bandwidth switch, which also switches the channel), and the simulated device
// is asked where its radio ended up.
#pragma once

#include <string>

#include "driver/include/adapter.h"
#include "sim/device/radio_tuning.h"
#include "tools/qxsim/channel_plan.h"

namespace qxsim {

// Why the adapter cannot take the plan (a band or width its chip lacks, the radio off), or ""
// when it can.
std::string TuningRefusal(const QXMPAdapter* pAd, const ChannelPlan& plan);

// Makes the plan the station's configured channel and switches to it: SwitchBandwidth with the
// primary channel at 20 MHz, else with the centre and the primary position. Passive level, on
// a thread that may run the driver's radio code (no scan or link runs on a fresh station, so
// nothing else switches channels meanwhile). Call only when TuningRefusal gives "".
void TuneAdapter(QXMPAdapter* pAd, const ChannelPlan& plan);

// Whether the device's own tuning is the plan: the same primary channel, width and centre.
bool DeviceMatchesPlan(const qx::sim::SimTuning& tuning, const ChannelPlan& plan);

}  // namespace qxsim
