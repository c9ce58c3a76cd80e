// Beacon pause of the scripted access point: what a station sees when its access point
// falls silent (power cycle, interference) while it still answers frames addressed to it.
#include "sim/peers/scripted_ap.h"

namespace qx::sim {

void ScriptedAp::PauseBeacons() { beaconsPaused_ = true; }

void ScriptedAp::ResumeBeacons() { beaconsPaused_ = false; }

bool ScriptedAp::BeaconsPaused() const { return beaconsPaused_; }

qx::platform::Ticks ScriptedAp::LastBeaconTime() const { return lastBeacon_; }

}  // namespace qx::sim
