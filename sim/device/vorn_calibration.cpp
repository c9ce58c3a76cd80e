/*
 * Models the calibrations started by MCU command 31 and the baseband DC-offset procedure of the
 * E1A4. Attach hooks into the MCU model: one callback plans the answer, one logs the command and
 * queues its effect with a due time, and one notes when the answer went out. No timer runs here.
 * Register accesses lead to Settle, which takes the due entries off the queue and applies them to
 * the RF registers, the TSSI loop and the receive impairments. mutex_ guards the queue and the
 * E1A4 due time, while the log has a lock of its own.
 */
#include "sim/device/vorn_calibration.h"

#include <algorithm>
#include <memory>
#include <span>

#include "driver/include/byte_order.h"
#include "platform/kernel/clock.h"
#include "sim/device/bbp_registers.h"
#include "sim/device/radio_tuning.h"
#include "sim/device/register_hooks.h"
#include "sim/device/rf_registers.h"
#include "sim/device/rx_impairments.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/tssi_loop_e1f6.h"
#include "sim/device/vorn_mcu.h"
#include "sim/wire/bbp_registers.h"

namespace qx::sim {

namespace {

// One calibration id and its settle time in microseconds.
struct SettleRow {
    uint32_t id;
    uint64_t us;
};

// The E1F6-class firmware's calibrations by id.
constexpr SettleRow kSettleE1F6[] = {
    {1, 500},   {2, 500},   {3, 1000},  {4, 500},   {6, 900},   {7, 3000}, {8, 4000},
    {9, 2000},  {10, 1000}, {11, 6000}, {12, 3000}, {13, 2000}, {15, 5000},
};
// E1B3, E1D9 and E1A4 firmware. The full calibration (0xFF) and ids the firmware does not
// know are answered at once.
constexpr SettleRow kSettleJx4x[] = {
    {1, 300},     {2, 900},     {3, 8000},  {4, 50000}, {5, 60000}, {6, 900},   {7, 3000},
    {8, 6000},    {9, 80},      {10, 12000}, {11, 12000}, {12, 2000},
};

constexpr uint32_t kTxShapingE1F6 = 15;
constexpr uint32_t kTssiCompensationE1F6 = 10;
constexpr uint32_t kFullCalibration = 0xFF;

// Which receive impairment an id calibrates away.
std::vector<SimRxImpairment> Removes(ChipGroup group, uint32_t id) {
    using enum SimRxImpairment;
    // The same id means different things by group: id 8 removes the IQ imbalance on both sides,
    // but the DC offset goes with id 3 on E1F6 and id 2 elsewhere.
    if (group == ChipGroup::E1F6) {
        if (id == 3) return {DC_OFFSET};
        if (id == 7) return {LO_LEAKAGE};
        if (id == 8 || id == 12 || id == 13) return {IQ_IMBALANCE};
        return {};
    }
    if (id == 2) return {DC_OFFSET};
    if (id == 4) return {LO_LEAKAGE};
    if (id == 5 || id == 8) return {IQ_IMBALANCE};
    // This id has no row in the settle table, so its settle time is 0 and it is due the moment it
    // arrives.
    if (id == kFullCalibration) return {DC_OFFSET, LO_LEAKAGE, IQ_IMBALANCE};
    return {};
}

// The R calibration's RF register (bank 0).
constexpr uint8_t kRCalId = 1;
constexpr uint8_t kRCalRegJx4x = 14;
constexpr uint8_t kRCalRegE1A4 = 7;

// The E1A4 baseband DC-offset procedure: R158 selects, R159 carries data.
constexpr uint16_t kBbpControlE1A4 = SimBbpRegisters::CONTROL_E1A4;
constexpr uint8_t kBbpIndex = 158;
constexpr uint8_t kBbpData = 159;
constexpr uint8_t kDcocSelect = 0x8C;
constexpr uint8_t kDcocStart = 0x4C;
constexpr uint8_t kDcocDone = 0x0C;

}  // namespace

// The device takes ownership of the model, and the MCU callbacks keep a plain reference to it. The
// model must therefore outlive every call the MCU makes to them.
SimVornCalibration& SimVornCalibration::Attach(SimUsbDevice& device, SimVornMcu& mcu) {
    auto model = std::unique_ptr<SimVornCalibration>(new SimVornCalibration(device.Model().group));
    SimVornCalibration& ref = *model;
    device.AddBehaviour(std::move(model));
    const ChipGroup group = ref.group_;
    mcu.SetAnswerPlanner([group](const McuCommandRecord& command) {
        McuAnswerPlan plan;
        if (command.id != VORN_CMD_CALIBRATION || command.payload.size() < 4) return plan;
        const uint32_t id = GetLe32(command.payload.data());
        // For an unknown id the default plan is returned unchanged, as it is for any other
        // command.
        if (!Knows(group, id)) return plan;
        plan.settleUs = SettleUs(group, id);
        // On E1F6, id 7 is answered after 3000 us, while id 15 settles for 5000 us without an
        // answer. On E1A4 no known id is answered, yet each still gets its settle time.
        plan.answers = group != ChipGroup::E1A4 && !(group == ChipGroup::E1F6 && id == kTxShapingE1F6);
        return plan;
    });
    mcu.OnCommand([&ref](SimUsbDevice& d, const McuCommandRecord& command) { ref.Took(d, command); });
    mcu.OnAnswer([&ref](uint64_t sequence, int64_t at) { ref.Answered(sequence, at); });
    return ref;
}

SimVornCalibration* SimVornCalibration::Of(SimUsbDevice& device) { return device.FindBehaviour<SimVornCalibration>(); }

uint64_t SimVornCalibration::SettleUs(ChipGroup group, uint32_t id) {
    const auto& rows = group == ChipGroup::E1F6 ? std::span<const SettleRow>(kSettleE1F6) : std::span<const SettleRow>(kSettleJx4x);
    const auto row = std::find_if(rows.begin(), rows.end(), [id](const SettleRow& r) { return r.id == id; });
    return row != rows.end() ? row->us : 0;
}

// Searches the same tables as SettleUs, so a new row makes an id known and gives it its time in
// one step.
bool SimVornCalibration::Knows(ChipGroup group, uint32_t id) {
    const auto& rows = group == ChipGroup::E1F6 ? std::span<const SettleRow>(kSettleE1F6) : std::span<const SettleRow>(kSettleJx4x);
    return std::any_of(rows.begin(), rows.end(), [id](const SettleRow& r) { return r.id == id; });
}

// Runs for each MCU command and ignores those that are not calibrations or are too short to hold
// an id.
void SimVornCalibration::Took(SimUsbDevice& device, const McuCommandRecord& command) {
    if (command.id != VORN_CMD_CALIBRATION || command.payload.size() < 4) return;
    const uint32_t id = GetLe32(command.payload.data());
    SimRadioTuning* tuning = device.FindBehaviour<SimRadioTuning>();
    const uint8_t channel = tuning != nullptr ? tuning->Current().centreChannel : 0;
    // Logged before mutex_ is taken, so the log's lock and this one are never held together here.
    log_->Add({command.id, id, command.tag, channel, command.receivedAt, std::nullopt, command.sequence});
    qx::platform::MutexLock lock(mutex_);
    // Reads payload word i, or 0 if the payload ends before it. An 8-byte payload holds words 0
    // and 1, so word 2 reads as 0.
    auto wordAt = [&](size_t i) { return command.payload.size() >= 4 * (i + 1) ? GetLe32(command.payload.data() + 4 * i) : 0u; };
    pending_.push_back({command.receivedAt + int64_t(SettleUs(group_, id)) * qx::platform::kTicksPerUs, id, wordAt(1),
                        wordAt(2)});
}

void SimVornCalibration::Answered(uint64_t sequence, int64_t at) { log_->Answered(sequence, at); }

void SimCalibrationLog::Add(const SimCalibrationRecord& record) {
    qx::platform::MutexLock lock(mutex_);
    records_.push_back(record);
}

// A sequence number that matches no record changes nothing.
void SimCalibrationLog::Answered(uint64_t sequence, int64_t at) {
    qx::platform::MutexLock lock(mutex_);
    for (SimCalibrationRecord& record : records_) {
        if (record.sequence == sequence) record.answeredAt = at;
    }
}

std::vector<SimCalibrationRecord> SimCalibrationLog::Records() {
    qx::platform::MutexLock lock(mutex_);
    return records_;
}

// Settling before the read lets the host see the result of a calibration that came due since the
// last access.
void SimVornCalibration::BeforeMacRead(SimUsbDevice& device, uint16_t, uint32_t) { Settle(device); }

void SimVornCalibration::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    Settle(device);
    if (group_ == ChipGroup::E1A4 && WroteUpperHalf(offset, length, kBbpControlE1A4)) WatchBbpCommand(device);
}

void SimVornCalibration::Settle(SimUsbDevice& device) {
    const int64_t now = qx::platform::ClockNow();
    std::vector<Pending> due;
    {
        qx::platform::MutexLock lock(mutex_);
        // Entries still waiting move to the front and due ones to the back, where an entry due
        // exactly now also counts. The stable partition keeps arrival order, so if ids 4 and 9
        // arrived in that order and both are due, id 4 is applied first despite its longer settle
        // time.
        const auto split = std::stable_partition(pending_.begin(), pending_.end(),
                                                 [now](const Pending& p) { return p.due > now; });
        due.assign(split, pending_.end());
        pending_.erase(split, pending_.end());
    }
    // Applied after the lock is released, because Apply calls into other behaviours and mutex_
    // should not be held across them.
    for (const Pending& p : due) Apply(device, p);
}

void SimVornCalibration::Apply(SimUsbDevice& device, const Pending& calibration) {
    const uint32_t id = calibration.id;
    if (id == kTssiCompensationE1F6 && group_ == ChipGroup::E1F6) {
        if (SimTssiLoopE1F6* loop = SimTssiLoopE1F6::Of(device)) loop->Compensate(calibration.parameter, calibration.word);
    }
    if (id == kRCalId && group_ != ChipGroup::E1F6) {
        if (SimRfControl* rf = device.FindBehaviour<SimRfControl>()) {
            const uint8_t reg = group_ == ChipGroup::E1A4 ? kRCalRegE1A4 : kRCalRegJx4x;
            // The flip is its own inverse: a code of 0x20 becomes 0x35, and a second R calibration
            // brings it back to 0x20.
            rf->SetRegister(0, reg, rf->Register(0, reg) ^ R_CAL_CODE_FLIP);
        }
    }
    if (SimRxImpairments* impairments = SimRxImpairments::Of(device)) {
        // Passes the time the calibration was due, not the later time at which a register access
        // noticed it.
        for (SimRxImpairment which : Removes(group_, id)) impairments->Calibrated(which, calibration.due);
    }
}

// A command word on the E1A4 baseband control register, before the register file takes it.
void SimVornCalibration::WatchBbpCommand(SimUsbDevice& device) {
    SimBbpRegisters* bbp = device.FindBehaviour<SimBbpRegisters>();
    if (bbp == nullptr) return;
    // Bits 8 to 15 hold the register number and bits 0 to 7 the value, so low bits of 0x9F4C mean
    // R159 with 0x4C.
    const uint32_t command = device.ReadMac32(kBbpControlE1A4);
    const bool read = (command & SimBbpRegisters::READ) != 0;
    const uint8_t reg = uint8_t(command >> 8);
    const uint8_t value = uint8_t(command);
    const int64_t now = qx::platform::ClockNow();
    std::optional<int64_t> settled;
    {
        qx::platform::MutexLock lock(mutex_);
        // Completion is checked before a new start, so a finished run is reported even when this
        // command begins another. It needs R158 to still select 0x8C; otherwise the due time stays
        // set for a later command.
        if (e1a4DcocDue_ && now >= *e1a4DcocDue_ && bbp->Register(kBbpIndex) == kDcocSelect) {
            bbp->SetRegister(kBbpData, kDcocDone);
            settled = e1a4DcocDue_;
            e1a4DcocDue_.reset();
        }
        // A repeated start before completion replaces the due time, so the 1200 us begin again.
        if (!read && reg == kBbpData && value == kDcocStart && bbp->Register(kBbpIndex) == kDcocSelect)
            e1a4DcocDue_ = now + int64_t(E1A4_RX_DCOC_SETTLE_US) * qx::platform::kTicksPerUs;
    }
    SimRxImpairments* impairments = SimRxImpairments::Of(device);
    if (settled && impairments != nullptr) impairments->Calibrated(SimRxImpairment::DC_OFFSET, *settled);
}

}  // namespace qx::sim
