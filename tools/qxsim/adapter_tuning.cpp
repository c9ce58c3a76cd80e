/*
 * Checks whether an adapter can run a channel plan, applies the plan, and compares the simulated
 * device's tuning with it. TuningRefusal returns the first obstacle, or an empty string when there
 * is none; TuneAdapter does not check the plan itself.
 */
#include "tools/qxsim/adapter_tuning.h"

#include "driver/chip/eeprom_params.h"
#include "driver/newgen/bandwidth_switch.h"

namespace qxsim {

std::string TuningRefusal(const QXMPAdapter* pAd, const ChannelPlan& plan) {
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_RADIO_OFF)) return "the radio is off";
    if (plan.bandwidth == PLAN_BW_80 && pAd->Chip.Vht.StaVhtEnabled != 1) return "the chip has no 80 MHz width";
    if (plan.band5Ghz && !NICChipSupports5G(pAd, pAd->Chip.EepromSettings.RfIcType))
        return "the chip has no 5 GHz band";
    return "";
}

void TuneAdapter(QXMPAdapter* pAd, const ChannelPlan& plan) {
    pAd->Sta.Cfg.Channel.Write(plan.primary);
    pAd->Sta.Cfg.CentralChannel = plan.centre;
    // At 20 MHz the primary channel is passed as the centre, whatever plan.centre holds.
    SwitchBandwidth(pAd, 1, plan.bandwidth == PLAN_BW_20 ? plan.primary : plan.centre, plan.bandwidth,
                    plan.primaryPosition);
}

bool DeviceMatchesPlan(const qx::sim::SimTuning& tuning, const ChannelPlan& plan) {
    return tuning.PrimaryChannel() == plan.primary && tuning.bandwidth == plan.bandwidth &&
           tuning.centreChannel == plan.centre;
}

}  // namespace qxsim
