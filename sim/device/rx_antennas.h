// The two receive antennas of a radio. Which one hears a frame is the chip's, as its registers
// select it:
//   - D4B8, D4BC, D6BC: BBP R152 bit 7 (set: antenna 0). A D4B8 of revision 0x503 or later
//     with its per-packet diversity on (BBP R150 and R151 non-zero, RF R29 bits 6-7 set)
//     takes each frame on the antenna that hears it better (a tie: antenna 0);
//   - E1B3, E1D9 and the E1F6 class: MAC 0x2300 bit 5 (set: antenna 1);
//   - the other chips (older ones and E1A4): MAC 0x228 bit 3 (set: antenna 0), which the
//     legacy mailbox command 0x73 also drives (argument 0: the antenna).
// Each antenna has a gain per link (the sending radio), in dB relative to the link, over
// virtual time: points with straight lines between them, as SnrProfile draws them; a link
// without gains hears 0 dB on both. The receiver adds the gain to the frame's RSSI and SNR
// (sim/air/device_air_receiver.h).
//
// Attached with the ASIC behaviours, after the BBP and RF register files. Thread-safe: the
// receiving thread takes frames, the host's transfers write the registers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/mutex.h"
#include "sim/air/air.h"
#include "sim/air/snr_profile.h"
#include "sim/device/chip_models.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimUsbDevice;

constexpr size_t SIM_RX_ANTENNAS = 2;

// The gains of both antennas from a moment on.
struct SimAntennaGainPoint {
    qx::platform::Ticks time = 0;
    double gainDb[SIM_RX_ANTENNAS] = {0, 0};
};

// The antenna a frame was heard on and the gain it got.
struct SimAntennaTake {
    uint8_t antenna = 0;
    double gainDb = 0;
};

class SimRxAntennas final : public DeviceBehaviour {
public:
    static SimRxAntennas* Of(SimUsbDevice& device);

    explicit SimRxAntennas(const ChipModel& model);

    // The gains of the link from `sender` (an empty list: 0 dB on both again).
    void SetGains(RadioId sender, const std::vector<SimAntennaGainPoint>& points);
    // The antenna the registers select now; none while per-packet diversity picks it.
    std::optional<uint8_t> Selected(SimUsbDevice& device);
    // A frame from `sender` heard at `time`: the antenna that takes it.
    SimAntennaTake Take(SimUsbDevice& device, RadioId sender, qx::platform::Ticks time);
    // The antenna of the last frame taken (none before the first).
    std::optional<uint8_t> LastTaken();

    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

private:
    enum class Selector : uint8_t { BBP_R152, NEWBB_RX_CFG, GPIO };
    bool PerPacket(SimUsbDevice& device);
    double GainAt(RadioId sender, size_t antenna, qx::platform::Ticks time);

    const ChipModel& model_;
    const Selector selector_;
    qx::platform::Mutex mutex_;
    std::map<RadioId, SnrProfile> gains_[SIM_RX_ANTENNAS];
    std::optional<uint8_t> lastTaken_;
};

}  // namespace qx::sim
