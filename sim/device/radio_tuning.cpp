/*
 * Holds the tuning that the chip decoders report and passes each report on to listeners. The three
 * setters go through Change, which edits the shared record under mutex_, copies it and hands the
 * copy to Notify.
 */
#include "sim/device/radio_tuning.h"

#include "sim/device/sim_usb_device.h"

namespace qx::sim {

uint8_t SimTuning::PrimaryChannel() const {
    // Without this exit an untuned 80 MHz record would compute 0 - 6, which the cast turns into
    // channel 250.
    if (centreChannel == 0) return 0;
    switch (bandwidth) {
        case SIM_BW_40:
            return static_cast<uint8_t>(primaryPosition == 3 ? centreChannel + 2 : centreChannel - 2);
        case SIM_BW_80:
            // Centre 42 gives channel 36 at position 0 and 44 at position 2; the mask keeps the
            // position within 0-3.
            return static_cast<uint8_t>(centreChannel - 6 + 4 * (primaryPosition & 3));
        default:
            return centreChannel;
    }
}

SimRadioTuning& SimRadioTuning::Of(SimUsbDevice& device) {
    SimRadioTuning* tuning = device.FindBehaviour<SimRadioTuning>();
    if (tuning == nullptr) {
        auto created = std::make_unique<SimRadioTuning>();
        // The raw pointer has to be taken before the move hands over ownership.
        tuning = created.get();
        device.AddBehaviour(std::move(created));
    }
    return *tuning;
}

void SimRadioTuning::ChannelProgrammed(uint8_t centreChannel) {
    Change([centreChannel](SimTuning& tuning) { tuning.centreChannel = centreChannel; }, true);
}

void SimRadioTuning::BandwidthProgrammed(uint8_t bandwidth) {
    Change([bandwidth](SimTuning& tuning) { tuning.bandwidth = bandwidth; }, false);
}

void SimRadioTuning::PrimaryPositionProgrammed(uint8_t position) {
    Change([position](SimTuning& tuning) { tuning.primaryPosition = position; }, false);
}

void SimRadioTuning::Change(const std::function<void(SimTuning&)>& change, bool channelSwitch) {
    SimTuning now;
    {
        qx::platform::MutexLock lock(mutex_);
        change(tuning_);
        if (channelSwitch) ++switches_;
        // Copied in the same lock hold as the change, so listeners get exactly the state this
        // change produced.
        now = tuning_;
    }
    Notify(now);
}

SimTuning SimRadioTuning::Current() {
    qx::platform::MutexLock lock(mutex_);
    return tuning_;
}

uint64_t SimRadioTuning::SwitchCount() {
    qx::platform::MutexLock lock(mutex_);
    return switches_;
}

void SimRadioTuning::Listen(Listener listener) {
    qx::platform::MutexLock lock(mutex_);
    listeners_.push_back(std::move(listener));
}

void SimRadioTuning::Notify(const SimTuning& tuning) {
    // Listeners run from a copy without mutex_ held, so they may call Current() or Listen(); one
    // added meanwhile joins at the next change.
    std::vector<Listener> listeners;
    {
        qx::platform::MutexLock lock(mutex_);
        listeners = listeners_;
    }
    for (const Listener& listener : listeners) listener(tuning);
}

}  // namespace qx::sim
