// The air of one qxsim run: every simulated device's radio on it, the capture of the air
// (--air-pcap) and the frame injector playing a capture (--inject-pcap) while the scenario
// runs. Without either option the devices still share the air.
#pragma once

#include <memory>
#include <string>

#include "sim/air/air.h"
#include "sim/device/sim_usb_device.h"
#include "sim/peers/frame_injector.h"
#include "tools/qxsim/run_options.h"

namespace qxsim {

class AirSession {
public:
    // Opens the capture to write and reads the one to play; null, with a message on
    // stderr, when either fails. Call after ApplyRunOptions (the air's losses follow the seed).
    static std::unique_ptr<AirSession> Open(const RunOptions& options);
    ~AirSession();

    // Puts a device's radio on the air (before any behaviour that consumes bulk-out transfers).
    qx::sim::RadioId Attach(qx::sim::SimUsbDevice& device, const std::string& name, uint8_t channel);
    void Tune(qx::sim::RadioId radio, uint8_t channel) { air_.Tune(radio, channel); }
    // Takes a radio whose device is gone off the air.
    void Detach(qx::sim::RadioId radio) { air_.Tune(radio, OFF_AIR_CHANNEL); }
    // Starts and stops playing the capture to inject (nothing when none was given). Frames
    // without a channel of their own go on `channel`.
    void StartInjecting(uint8_t channel);
    void StopInjecting();

    // Transmissions so far, frames heard by a radio (taken), frames injected.
    uint64_t TransmissionCount();
    uint64_t TakeHeardCount(qx::sim::RadioId radio);
    uint64_t InjectedCount();
    void Flush();

private:
    static constexpr uint8_t OFF_AIR_CHANNEL = 0;  // no frame is sent on it

    explicit AirSession(uint64_t seed) : air_(seed) {}

    qx::sim::Air air_;
    std::optional<qx::sim::InjectorCapture> inject_;
    std::unique_ptr<qx::sim::FrameInjector> injector_;
    uint64_t injected_ = 0;  // by injectors already stopped
};

}  // namespace qxsim
