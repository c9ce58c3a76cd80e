#include "sim/device/asic_behaviours.h"

#include <memory>

#include "platform/kernel/clock.h"
#include "sim/device/bbp_registers.h"
#include "sim/device/carrier_sense.h"
#include "sim/device/crystal.h"
#include "sim/device/die_temperature.h"
#include "sim/device/e1f6_frame_power.h"
#include "sim/device/e1a4_detector.h"
#include "sim/device/e1a4_frame_power.h"
#include "sim/device/energy_detect_gate.h"
#include "sim/device/filter_tone.h"
#include "sim/device/full_dcoc.h"
#include "sim/device/mac_drain.h"
#include "sim/device/mac_hang.h"
#include "sim/device/radio_sleep.h"
#include "sim/device/radio_switch.h"
#include "sim/device/radio_tuning.h"
#include "sim/device/rx_antennas.h"
#include "sim/device/rx_gain_model.h"
#include "sim/device/rx_impairments.h"
#include "sim/device/rx_statistics.h"
#include "sim/device/jx4x_measurement.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/synth_decoders.h"
#include "sim/device/template_tx.h"
#include "sim/device/tuning_bandwidth.h"
#include "sim/device/tssi_loop_e1f6.h"
#include "sim/device/tuning_synth_rf.h"
#include "sim/device/tx_pa_gate.h"
#include "sim/device/tx_power_model.h"
#include "sim/device/wlan_function.h"
#include "sim/device/wps_button.h"

namespace qx::sim {

void AttachAsicBehaviours(SimUsbDevice& device) {
    const ChipGroup group = device.Model().group;
    device.AddBehaviour(std::make_unique<SimDieTemperature>());
    device.AddBehaviour(std::make_unique<SimCrystal>(device.Model()));
    device.AddBehaviour(std::make_unique<SimTxPowerModel>(device.Model()));
    device.AddBehaviour(std::make_unique<SimMacDrain>(group));
    device.AddBehaviour(std::make_unique<SimMacHang>());
    // After the MAC drain: the template owns bits 16-23 of the transmit FIFO status.
    device.AddBehaviour(std::make_unique<SimTemplateTx>(device));
    device.AddBehaviour(std::make_unique<SimRadioSwitch>(group));
    // After the radio switch: on E1A4 a held button wins over the switch on their shared pin.
    device.AddBehaviour(std::make_unique<SimWpsButton>(group));
    // Before the statistics registers: a read of them sees the false CCAs up to it.
    device.AddBehaviour(std::make_unique<SimRxGain>(device, group));
    device.AddBehaviour(std::make_unique<SimRxStatistics>());
    // Detection windows, the status FIFO and energy detect while the run has interferers; the
    // transmit gate of MAC 0x1328.
    device.AddBehaviour(std::make_unique<SimCarrierSense>(group));
    device.AddBehaviour(std::make_unique<SimTxPaGate>(device));
    device.AddBehaviour(std::make_unique<SimRxAntennas>(device.Model()));
    device.AddBehaviour(std::make_unique<SimRadioTuning>());
    if (group == ChipGroup::JX4X || group == ChipGroup::E1F6)
        device.AddBehaviour(std::make_unique<SimEnergyDetectGate>(device, group));
    if (group != ChipGroup::E1F6) device.AddBehaviour(std::make_unique<SimBasebandBandwidth>(group));
    if (group == ChipGroup::E1F6) device.AddBehaviour(std::make_unique<SimE1F6FramePower>());
    if (group != ChipGroup::LEGACY) device.AddBehaviour(std::make_unique<SimWlanFunction>());
    if (group != ChipGroup::LEGACY) device.AddBehaviour(std::make_unique<SimRxImpairments>(device));
    if (group == ChipGroup::JX4X) SimJx4xSynth::Attach(device);
    if (group == ChipGroup::JX4X) device.AddBehaviour(std::make_unique<SimFullDcoc>());
    if (group == ChipGroup::JX4X) device.AddBehaviour(std::make_unique<SimJx4xMeasurement>());
    if (group == ChipGroup::E1A4) device.AddBehaviour(std::make_unique<SimE1A4Synth>());
    if (group == ChipGroup::E1F6) device.AddBehaviour(std::make_unique<SimTssiLoopE1F6>());   // the MCU's power loop
    if (group == ChipGroup::E1A4) device.AddBehaviour(std::make_unique<SimE1A4Detector>());
    if (group == ChipGroup::E1A4) device.AddBehaviour(std::make_unique<SimE1A4FramePower>());
    AttachSynthRfTuning(device);
    // The older chips' filter test tone; its curves differ from run to run with the seed.
    if (group == ChipGroup::LEGACY && device.Spaces().bbpRegisters != 0)
        device.AddBehaviour(std::make_unique<SimFilterTone>(device.Model().chipId, SimBbpRegisters::CONTROL_LEGACY,
                                                            qx::platform::RunSeed()));
    // After the MCU models: it listens to the power command.
    SimRadioSleep::Attach(device);
}

}  // namespace qx::sim
