// The calibrations the Vorn MCU firmware of the E1xx chips runs on command 31 (payload: u32
// calibration id, u32 parameter). Each takes a settle time of the model's own, by chip group
// and id (SettleUs). Answers:
// - E1F6 class: a tagged calibration is answered with its tag once it has settled; TX
//   shaping (id 15) is never answered;
// - E1B3/E1D9: a tagged calibration is answered once it has settled;
// - E1A4: calibrations are never answered;
// - untagged commands are never answered (the MCU's rule), nor silenced ones;
// - an id outside the firmware's calibrations (the full calibration 0xFF among them) is
//   answered at once, as any served command.
// Calibrations act once settled, answered or not: the R calibration moves RF bank 0 R14
// (E1A4: R7) to its calibrated code; the E1F6 class's TSSI compensation (id 10) goes to the
// power loop (sim/device/tssi_loop_e1f6.h); on E1A4 the receive DC-offset procedure of the baseband
// (BBP R158 0x8C selected, R159 written 0x4C) brings R159 to 0x0C. The receive DC-offset,
// LO-leakage and IQ calibrations, and that procedure, take their impairment off the receiver
// (sim/device/rx_impairments.h).
// Every command-31 packet is logged with its band and the times the device saw.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/kernel/mutex.h"
#include "sim/device/chip_models.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimUsbDevice;
class SimVornMcu;
struct McuCommandRecord;

constexpr uint8_t VORN_CMD_CALIBRATION = 31;

// One calibration command as the device saw it.
struct SimCalibrationRecord {
    uint8_t command;
    uint32_t id;
    uint8_t tag;
    uint8_t channel;                 // the radio's centre channel when it arrived (0: not tuned)
    int64_t sentAt;                  // clock ticks when it arrived
    std::optional<int64_t> answeredAt;
    uint64_t sequence;               // the MCU's sequence number of the packet
};

// The calibration commands of one device, kept apart from it so a run can report them after
// the device is gone.
class SimCalibrationLog {
public:
    void Add(const SimCalibrationRecord& record);
    void Answered(uint64_t sequence, int64_t at);
    std::vector<SimCalibrationRecord> Records();

private:
    qx::platform::Mutex mutex_;
    std::vector<SimCalibrationRecord> records_;
};

class SimVornCalibration final : public DeviceBehaviour {
public:
    static SimVornCalibration& Attach(SimUsbDevice& device, SimVornMcu& mcu);
    static SimVornCalibration* Of(SimUsbDevice& device);

    // The model's settle time of a calibration id on a chip group (0 for an id it does not know).
    static uint64_t SettleUs(ChipGroup group, uint32_t id);
    static bool Knows(ChipGroup group, uint32_t id);
    // The DPD calibration's id on E1B3, E1D9 and E1A4.
    static constexpr uint32_t DPD_ID_JX4X = 7;
    // Settle time of the E1A4 baseband DC-offset procedure.
    static constexpr uint64_t E1A4_RX_DCOC_SETTLE_US = 1200;
    // The code the R calibration leaves in its RF register: the old one with these bits flipped.
    static constexpr uint8_t R_CAL_CODE_FLIP = 0x15;

    void BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) override;
    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    std::vector<SimCalibrationRecord> Calibrations() { return log_->Records(); }
    std::shared_ptr<SimCalibrationLog> Log() { return log_; }

private:
    struct Pending {
        int64_t due;
        uint32_t id;
        uint32_t parameter;
        uint32_t word;   // a third payload word (TSSI compensation), else 0
    };

    explicit SimVornCalibration(ChipGroup group) : group_(group) {}
    void Took(SimUsbDevice& device, const McuCommandRecord& command);
    void Answered(uint64_t sequence, int64_t at);
    void Settle(SimUsbDevice& device);              // applies every calibration now due
    void Apply(SimUsbDevice& device, const Pending& calibration);
    void WatchBbpCommand(SimUsbDevice& device);     // E1A4 DC-offset procedure

    const ChipGroup group_;
    qx::platform::Mutex mutex_;
    const std::shared_ptr<SimCalibrationLog> log_ = std::make_shared<SimCalibrationLog>();
    std::vector<Pending> pending_;
    std::optional<int64_t> e1a4DcocDue_;
};

}  // namespace qx::sim
