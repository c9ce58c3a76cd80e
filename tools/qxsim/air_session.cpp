/*
 * Holds one shared air and connects simulated devices and an optional frame injector to it. Attach
 * gives a device its radio and hangs the sending, receiving, tuning and beacon behaviours on it;
 * the device owns these, while the session keeps plain pointers by radio id for Place,
 * ReceiveCounts and Detach. Detach therefore has to run before the device is destroyed. At most
 * one injector plays at a time, and the counts of stopped ones are added up in the session.
 */
#include "tools/qxsim/air_session.h"

#include <cstdio>

#include "platform/kernel/clock.h"
#include "sim/air/device_air_activity.h"
#include "sim/air/device_air_link.h"
#include "sim/air/device_air_template.h"
#include "sim/device/die_temperature.h"
#include "sim/device/vorn_mcu.h"

namespace qxsim {

// On failure the half-built session is destroyed on return. An injection capture is loaded here
// but does not play until StartInjecting.
std::unique_ptr<AirSession> AirSession::Open(const RunOptions& options) {
    std::unique_ptr<AirSession> session(new AirSession(qx::platform::RunSeed()));
    session->air_.SetDefaultLossRate(options.loss);
    session->mcuIgnore_ = options.mcuIgnore;
    session->ambient_ = options.ambient;
    if (!options.airPcap.empty() && !session->air_.StartCapture(options.airPcap)) {
        std::fprintf(stderr, "qxsim: cannot write '%s'\n", options.airPcap.c_str());
        return nullptr;
    }
    if (!options.injectPcap.empty()) {
        std::string error;
        session->inject_ = qx::sim::LoadInjectorCapture(options.injectPcap, &error);
        if (!session->inject_) {
            std::fprintf(stderr, "qxsim: --inject-pcap: %s\n", error.c_str());
            return nullptr;
        }
    }
    return session;
}

AirSession::~AirSession() { StopInjecting(); }

qx::sim::RadioId AirSession::Attach(qx::sim::SimUsbDevice& device, const std::string& name, uint8_t channel,
                                    const qx::sim::DeviceReceiveOptions& receive) {
    const qx::sim::RadioId radio = air_.AddRadio(name, channel);
    device.RecordBulkOutTransfers(false);  // what the device sends is on the air (and its captures)
    device.AddBehaviour(std::make_unique<qx::sim::DeviceAirLink>(
        air_, radio, qx::sim::TxDescriptorFormatOf(device.Model(), device.ProductId()), true));
    device.AddBehaviour(std::make_unique<qx::sim::DeviceAirActivity>(air_, radio));
    auto receiver = std::make_unique<qx::sim::DeviceAirReceiver>(device, air_, radio, receive);
    // The pointer is taken before the move, which hands ownership to the device.
    receivers_[radio] = receiver.get();
    device.AddBehaviour(std::move(receiver));
    auto tuning = std::make_unique<qx::sim::DeviceAirTuning>(device, air_, radio);
    tunings_[radio] = tuning.get();
    device.AddBehaviour(std::move(tuning));
    auto beacons = std::make_unique<qx::sim::DeviceAirBeacons>(device, air_, radio);
    beacons_[radio] = beacons.get();
    device.AddBehaviour(std::move(beacons));
    qx::sim::SendTemplateFramesOnAir(device, air_, radio);
    // Not every model has this MCU, so the ignore list applies only where the behaviour is found.
    // An entry with an id silences the command for that id alone, one without silences the command
    // as a whole.
    if (qx::sim::SimVornMcu* mcu = device.FindBehaviour<qx::sim::SimVornMcu>()) {
        for (const McuIgnore& ignore : mcuIgnore_) {
            if (ignore.id)
                mcu->SetSilentCommand(ignore.command, *ignore.id, true);
            else
                mcu->SetSilentCommand(ignore.command, true);
        }
    }
    if (qx::sim::SimDieTemperature* die = device.FindBehaviour<qx::sim::SimDieTemperature>())
        die->SetAmbientProfile(ambient_);
    calibrations_.Follow(device, name);
    edccaGates_.Follow(device, name);
    return radio;
}

// Once the chip has tuned itself, moving the radio here would put it on another channel than the
// chip believes.
void AirSession::Place(qx::sim::RadioId radio, uint8_t channel) {
    if (auto it = tunings_.find(radio); it != tunings_.end() && it->second->ChipTuned()) return;
    air_.Tune(radio, channel);
}

// Stops and forgets the three behaviours, then parks the radio on the channel that carries no
// frames. A second call finds no entries and only tunes again.
void AirSession::Detach(qx::sim::RadioId radio) {
    if (auto it = receivers_.find(radio); it != receivers_.end()) {
        it->second->Stop();
        receivers_.erase(it);
    }
    if (auto it = tunings_.find(radio); it != tunings_.end()) {
        it->second->Stop();
        tunings_.erase(it);
    }
    if (auto it = beacons_.find(radio); it != beacons_.end()) {
        it->second->Stop();
        beacons_.erase(it);
    }
    air_.Tune(radio, OFF_AIR_CHANNEL);
}

// After Detach the entry is gone and the counts read as zero, so take them before.
qx::sim::DeviceReceiveCounts AirSession::ReceiveCounts(qx::sim::RadioId radio) {
    const auto it = receivers_.find(radio);
    return it == receivers_.end() ? qx::sim::DeviceReceiveCounts{} : it->second->Counts();
}

// Stops a running injector first, which banks its frames in `injected_`.
void AirSession::StartInjecting(uint8_t channel, uint64_t passes, qx::platform::Ticks delay) {
    if (!inject_) return;
    StopInjecting();
    injector_ = std::make_unique<qx::sim::FrameInjector>(air_, "injector", channel);
    injector_->Play(*inject_, passes, delay);
    passes_ = passes;
}

// The count is read after Stop and before the injector is destroyed; reading it earlier could miss
// frames still being played.
void AirSession::StopInjecting() {
    if (!injector_) return;
    injector_->Stop();
    injected_ += injector_->PlayedCount();
    injector_.reset();
}

// Uses the number of the last record, not the length of the list.
uint64_t AirSession::TransmissionCount() {
    const auto records = air_.Transmissions();
    return records.empty() ? 0 : records.back().number;
}

// Endless play (0 passes) and a capture without frames report false, so a caller waiting for the
// end does not wait forever.
bool AirSession::InjectionUnfinished() {
    return injector_ && passes_ != 0 && !inject_->frames.empty() && injector_->PassCount() < passes_;
}

// Adds the frames of stopped injectors to those of the one playing, so a restart does not reset
// the total.
uint64_t AirSession::InjectedCount() { return injected_ + (injector_ ? injector_->PlayedCount() : 0); }

void AirSession::Flush() { air_.FlushCapture(); }

void AirSession::PrintCounts(bool json) {
    const qx::sim::AirCounts c = air_.Counts();
    const auto n = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    if (json) {
        std::printf("{\"air_frames\":%llu,\"air_retries\":%llu,\"air_acks\":%llu,\"air_frames_lost\":%llu,"
                    "\"air_acks_lost\":%llu,\"air_acknowledged\":%llu,\"air_undelivered\":%llu}\n",
                    n(c.frames), n(c.retries), n(c.acks), n(c.framesLost), n(c.acksLost), n(c.acknowledged),
                    n(c.undelivered));
    } else {
        std::printf("air: %llu frames (%llu retries), %llu ACKs; lost %llu frames and %llu ACKs; %llu acknowledged, "
                    "%llu undelivered\n",
                    n(c.frames), n(c.retries), n(c.acks), n(c.framesLost), n(c.acksLost), n(c.acknowledged),
                    n(c.undelivered));
    }
}

}  // namespace qxsim
