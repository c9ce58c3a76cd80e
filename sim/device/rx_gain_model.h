// The receiver's gain as the chip applies it: BBP R66 on the older chips and E1A4 (the higher
// the value, the less gain), bits 8-14 of the AGC words (MAC 0x2320, 0x2324) on the newer
// baseband (the higher, the more gain). Two effects follow the gain:
//   - frames heard above -25 dBm so strong that the amplified signal passes the receiver's headroom
//     saturate it: a share of them, 10 % per dB above it and at most 90 %, is lost with an FCS
//     error (MAC 0x1700), every so many frames in turn (no random draw);
//   - noise, and interferers on the channel the radio is tuned to, trigger false carrier
//     detections (MAC 0x1704): a source heard at P dBm with the gain adding A dB yields
//     duty x 50 x 2^((P + A + 75) / 3) a second, none below 30 dB under the threshold.
// False CCAs are counted up to the virtual time of each host read of the statistics block
// (0x1700-0x170B), so a read returns those of the time since the previous one. At each read of
// 0x1704 the model takes a sample: the gain then, and the false CCAs and FCS errors it produced
// since the previous sample.
//
// Attached with the ASIC behaviours (before the statistics registers, so a read sees the
// count up to it). Thread-safe: the air asks Overloads under its own lock (it takes no device
// lock: the newer baseband's gain word is kept as the host writes it), the host's transfers read.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/mutex.h"
#include "sim/device/chip_models.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

// A source of energy on a channel that is not a frame: heard at `dbm`, on the air `duty`
// (0 to 1) of the time between `from` and `to` (virtual clock).
struct SimInterferer {
    uint8_t channel = 1;
    int dbm = -70;
    double duty = 1;
    qx::platform::Ticks from = 0;
    qx::platform::Ticks to = 0;
};

struct SimRxGainSample {
    qx::platform::Ticks time = 0;
    uint32_t gain = 0;        // the gain register's value
    uint32_t falseCca = 0;    // since the previous sample
    uint32_t fcsErrors = 0;
};

class SimRxGain final : public DeviceBehaviour {
public:
    static constexpr int NOISE_FLOOR_DBM = -95;
    static constexpr int HEADROOM_DBM = -16;       // amplified signal above this saturates
    static constexpr int NEVER_SATURATES_DBM = -25;  // the front end takes any signal up to this
    static constexpr int CCA_THRESHOLD_DBM = -75;
    static constexpr uint8_t NEWER_POWER_UP_GAIN = 0x3C;

    // Sets the newer baseband's power-up AGC words.
    SimRxGain(SimUsbDevice& device, ChipGroup group);

    // The gain in dB the receiver adds at a register value.
    static int GainDbOf(ChipGroup group, uint32_t gainRegister);
    uint32_t GainRegister(SimUsbDevice& device);

    void SetInterferers(std::vector<SimInterferer> interferers);
    std::vector<SimInterferer> Interferers();
    // Called with each sample as it is taken (on the host's transfer thread).
    void OnSample(std::function<void(const SimRxGainSample&)> hook);

    // A frame heard at `rssiDbm`: true when it saturates the receiver. The air loses it
    // unacknowledged and hands it on marked fcsError, so the receiver counts the FCS error.
    bool Overloads(int rssiDbm);
    // A frame the receiver lost to another cause: an FCS error in MAC 0x1700 and the sample.
    void CountFcsError(SimUsbDevice& device);

    void BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) override;
    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

private:
    double FalseCcaPerSecond(int gainDb, uint8_t channel, qx::platform::Ticks from, qx::platform::Ticks to) const;
    void CountFalseCca(SimUsbDevice& device);

    const ChipGroup group_;
    SimUsbDevice& device_;
    std::atomic<uint32_t> newerGain_{0};   // the newer baseband's VGA value, as last written
    qx::platform::Mutex mutex_;
    std::vector<SimInterferer> interferers_;
    std::function<void(const SimRxGainSample&)> hook_;
    qx::platform::Ticks counted_ = 0;   // false CCAs are counted up to here
    double fraction_ = 0;               // of a false CCA, carried to the next count
    double lossDebt_ = 0;               // frames a saturated receiver owes to lose
    uint32_t falseCca_ = 0;             // since the last sample
    uint32_t fcsErrors_ = 0;
};

}  // namespace qx::sim
