// The streams of every frame the device sends, for tests: the frame's spatial stream count
// (from its TxWI rate: HT MCS 0-7 one stream, 8-15 two, 16-23 three, 24-31 four; VHT its NSS;
// CCK and OFDM one), its band, and whether the TX pin configuration (MAC 0x1328) had the third
// chain's amplifier of that band on (bit 25 on 2.4 GHz, bit 24 on 5 GHz) when it left.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kernel/mutex.h"
#include "sim/air/air_phy.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

struct TxChainRecord {
    int64_t at;              // clock ticks
    uint8_t streams;
    bool band5G;
    bool thirdChainOn;
};

class SimTxChainLog final : public DeviceBehaviour {
public:
    // Creates the log and adds it to the device.
    static SimTxChainLog& Attach(SimUsbDevice& device);

    // A frame left on `channel` at `phy` (device lock held).
    void FrameSent(SimUsbDevice& device, const AirPhy& phy, uint8_t channel);
    std::vector<TxChainRecord> Records();

private:
    SimTxChainLog() = default;

    qx::platform::Mutex mutex_;
    std::vector<TxChainRecord> records_;
};

// The spatial streams of a frame sent at `phy`.
uint8_t StreamsOf(const AirPhy& phy);

}  // namespace qx::sim
