// What the device's radio is tuned to, as the chip's own programming left it: the channel the
// synthesiser settled on (the centre of a 40 or 80 MHz channel), the bandwidth and the
// position of the primary 20 MHz channel the baseband was given. The per-chip decoders of
// the RF, PLL, mailbox and MCU programming report here when a switch completes; nothing
// here is told by the driver. Listeners (the device's radio on the air) follow every change.
//
// Decoders call the setters from their hooks, with the device locked; listeners run there
// too and must not block. Tests read Current() from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/kernel/mutex.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimUsbDevice;

constexpr uint8_t SIM_BW_20 = 0;
constexpr uint8_t SIM_BW_40 = 1;
constexpr uint8_t SIM_BW_80 = 2;
constexpr uint8_t SIM_BW_NARROW = 4;   // the baseband's narrow mode on a 20 MHz channel

struct SimTuning {
    uint8_t centreChannel = 0;    // the synthesiser's channel; 0 until the first switch
    uint8_t bandwidth = SIM_BW_20;
    uint8_t primaryPosition = 0;  // 40 MHz: 1 lower, 3 upper half; 80 MHz: 0-3 from the lowest
    // The primary 20 MHz channel, the one the radio hears and sends on: the centre at 20 MHz;
    // at 40 MHz two channel numbers below (position 1) or above (3) it; at 80 MHz channel
    // centre - 6 + 4 x position. 0 until the first switch.
    uint8_t PrimaryChannel() const;
};

class SimRadioTuning final : public DeviceBehaviour {
public:
    // The device's record (attached with the ASIC behaviours).
    static SimRadioTuning& Of(SimUsbDevice& device);

    // A completed synthesiser switch to a channel (a centre channel at 40/80 MHz).
    void ChannelProgrammed(uint8_t centreChannel);
    // The baseband's bandwidth and primary position as last programmed.
    void BandwidthProgrammed(uint8_t bandwidth);
    void PrimaryPositionProgrammed(uint8_t position);

    SimTuning Current();
    uint64_t SwitchCount();   // completed channel programmings, repeats included

    using Listener = std::function<void(const SimTuning&)>;
    // Called after every change (also a repeated channel), with the device locked.
    void Listen(Listener listener);

private:
    // Applies one change under the lock (counting a channel switch), then tells the listeners.
    void Change(const std::function<void(SimTuning&)>& change, bool channelSwitch);
    void Notify(const SimTuning& tuning);

    qx::platform::Mutex mutex_;
    SimTuning tuning_;
    uint64_t switches_ = 0;
    std::vector<Listener> listeners_;
};

}  // namespace qx::sim
