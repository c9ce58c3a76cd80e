// The air of one qxsim run: every simulated device's radio on it, the capture of the air
// (--air-pcap), the frame injector playing a capture (--inject-pcap) while the scenario runs,
// and the share of frames and acknowledgements the air loses (--loss). Without these options
// the devices still share the air. Every attached device's MCU leaves the run's --mcu-ignore
// commands unanswered, and its calibrations are followed for `--json`.
//
// An attached device sends on the air (unicast frames retried until acknowledged, up to its
// retry limit), sends the beacons of its beacon memory while the chip generates them, and
// hands up what it hears as bulk-in records; it acknowledges frames to the
// address the driver gave it. Its radio stays on the channel it was attached on until the
// chip completes a channel switch, then follows the chip's own tuning. Peers (sim/peers, e.g. an EchoPeer) join through Air().
#pragma once

#include <map>
#include <memory>
#include <string>

#include "sim/air/air.h"
#include "sim/air/device_air_beacons.h"
#include "sim/air/device_air_receiver.h"
#include "sim/air/device_air_tuning.h"
#include "sim/device/sim_usb_device.h"
#include "sim/peers/frame_injector.h"
#include "tools/qxsim/calibration_report.h"
#include "tools/qxsim/edcca_gate_report.h"
#include "tools/qxsim/run_options.h"

namespace qxsim {

class AirSession {
public:
    // Opens the capture to write and reads the one to play; null, with a message on
    // stderr, when either fails. Call after ApplyRunOptions (the air's losses follow the seed).
    static std::unique_ptr<AirSession> Open(const RunOptions& options);
    ~AirSession();

    qx::sim::Air& Air() { return air_; }

    // Puts a device's radio on the air (before any behaviour that consumes bulk-out transfers).
    qx::sim::RadioId Attach(qx::sim::SimUsbDevice& device, const std::string& name, uint8_t channel,
                            const qx::sim::DeviceReceiveOptions& receive = {});
    // Places the radio on a channel while its chip has completed no switch of its own; once it
    // has, the chip's tuning holds and this does nothing.
    void Place(qx::sim::RadioId radio, uint8_t channel);
    // Takes a radio whose device is about to go off the air; its receiving and its following
    // of the chip's tuning stop.
    void Detach(qx::sim::RadioId radio);
    // Starts (its first frame `delay` from now) and stops playing the capture to inject (nothing
    // when none was given): pass after pass, or `passes` passes when not 0. Frames without a
    // channel of their own go on `channel`.
    bool HasCapture() const { return inject_.has_value(); }
    // A capture started with a number of passes has not played them all yet.
    bool InjectionUnfinished();
    void StartInjecting(uint8_t channel, uint64_t passes = 0, qx::platform::Ticks delay = 0);
    void StopInjecting();

    // Transmissions so far, frames heard by a radio, frames injected.
    uint64_t TransmissionCount();
    uint64_t HeardCount(qx::sim::RadioId radio) { return air_.HeardCount(radio); }
    uint64_t InjectedCount();
    // Frames, retries, acknowledgements and losses on the air; what a device handed up.
    qx::sim::AirCounts Counts() { return air_.Counts(); }
    qx::sim::DeviceReceiveCounts ReceiveCounts(qx::sim::RadioId radio);
    void Flush();

    // The air's counts as a result line (JSON or text).
    void PrintCounts(bool json);
    // The calibrations of every attached device as a JSON line (calibration_report.h).
    void PrintCalibrations() const { calibrations_.Print(); }
    // The energy-detect gate logs of every attached device as a JSON line (edcca_gate_report.h).
    void PrintEdccaGates() const { edccaGates_.Print(); }

private:
    static constexpr uint8_t OFF_AIR_CHANNEL = 0;  // no frame is sent on it

    explicit AirSession(uint64_t seed) : air_(seed) {}

    qx::sim::Air air_;
    std::optional<qx::sim::InjectorCapture> inject_;
    std::unique_ptr<qx::sim::FrameInjector> injector_;
    uint64_t injected_ = 0;  // by injectors already stopped
    uint64_t passes_ = 0;    // of the injector playing: 0 pass after pass
    std::map<qx::sim::RadioId, qx::sim::DeviceAirReceiver*> receivers_;  // owned by their devices
    std::map<qx::sim::RadioId, qx::sim::DeviceAirTuning*> tunings_;      // owned by their devices
    std::map<qx::sim::RadioId, qx::sim::DeviceAirBeacons*> beacons_;     // owned by their devices
    std::vector<McuIgnore> mcuIgnore_;   // applied to every attached device
    std::vector<qx::sim::AmbientPoint> ambient_;   // every attached device's ambient
    CalibrationReport calibrations_;
    EdccaGateReport edccaGates_;
};

}  // namespace qxsim
