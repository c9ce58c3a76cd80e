/*
 * Models the power a frame leaves with and what the chip's detector reports of it. FramePower
 * computes the dBm of a legacy-group chip from its registers and die temperature. FrameSent turns
 * a frame's dBm into a detector code and keeps it, and the register hooks place the kept result or
 * the temperature in the report register when the driver asks. CalibrateTxPower writes its
 * detector codes through the same TssiCode, so factory references and later measurements share one
 * scale. mutex_ guards the results kept between calls.
 */
#include "sim/device/tx_power_model.h"

#include <algorithm>
#include <cmath>

#include "driver/include/byte_order.h"
#include "sim/device/bbp_registers.h"
#include "sim/device/die_temperature.h"
#include "sim/device/jx4x_measurement.h"
#include "sim/device/register_hooks.h"
#include "sim/device/rf_registers.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {
namespace {

constexpr uint8_t BBP_R1 = 1;
constexpr uint8_t BBP_R47 = 47;
constexpr uint8_t BBP_R49 = 49;
constexpr uint8_t DETECTOR_ADC6 = 0x80;
constexpr uint8_t DETECTOR_MEASURE = 0x04;
constexpr uint8_t DETECTOR_SELECT = 0x03;
constexpr uint8_t MODE_TEMPERATURE = 0;
constexpr uint8_t MODE_FRAME = 2;
constexpr uint16_t BB_DETECTOR_CONTROL = 0x2088;   // the newer chips' block
constexpr uint16_t BB_DETECTOR_REPORT = 0x208C;
constexpr uint8_t RF_GAIN_R12 = 12;
constexpr uint8_t RF_GAIN_CHAIN0 = 49;
constexpr uint8_t RF_GAIN_CHAIN1 = 50;

// The OFDM SIGNAL field's RATE code of 6 ... 54 Mb/s (R1 in bit 0).
constexpr uint8_t OFDM_RATE_CODE[8] = {0xB, 0xF, 0xA, 0xE, 0x9, 0xD, 0x8, 0xC};

bool OneOf(const ChipModel& m, std::initializer_list<uint16_t> ids) {
    return std::find(ids.begin(), ids.end(), m.chipId) != ids.end();
}
bool D4Chip(const ChipModel& m) { return OneOf(m, {0xD4B8, 0xD4BC, 0xD6BC}); }
bool R12Chip(const ChipModel& m) { return OneOf(m, {0xC5A1, 0xC5A3, 0xC5A9, 0xC6B8}); }
bool FiveBitDetector(const ChipModel& m) { return OneOf(m, {0xC6B8, 0xC8D3}); }

// The per-rate register and 4-bit field of a rate: CCK 1-11 Mb/s and OFDM 6-18 in 0x1314,
// OFDM 24-54 and MCS 0-3 in 0x1318, MCS 4-11 in 0x131C, MCS 12-15 in 0x1320.
std::optional<std::pair<uint16_t, int>> RateNibble(const AirPhy& phy) {
    const uint16_t base = MAC_REG_TX_PWR_CFG_0;
    switch (phy.mode) {
        case AirMode::CCK: return std::make_pair(base, int(phy.mcs & 3));
        case AirMode::OFDM:
            if (phy.mcs > 7) return std::nullopt;
            return phy.mcs < 4 ? std::make_pair(base, 4 + phy.mcs) : std::make_pair(uint16_t(base + 4), phy.mcs - 4);
        case AirMode::HT_MIXED:
        case AirMode::HT_GREENFIELD: {
            const int mcs = phy.mcs;
            if (mcs > 15) return std::nullopt;
            // MCS 5 is slot 17, which is word 17 / 8 = 2 (0x131C) and field 1. MCS 15 is slot 27,
            // field 3 of the word at 0x1320.
            const int slot = mcs + 12;   // MCS 0 is field 4 of the second word
            return std::make_pair(uint16_t(base + 4 * (slot / 8)), slot % 8);
        }
        case AirMode::VHT: return std::nullopt;
    }
    return std::nullopt;
}

// A device without a die temperature model counts as being at the reference temperature, so it
// shows no drift.
double DieCelsius(SimUsbDevice& device) {
    SimDieTemperature* die = device.FindBehaviour<SimDieTemperature>();
    return die != nullptr ? die->DieCelsius() : PA_REFERENCE_C;
}

uint8_t ModeOf(uint8_t control, int shift) { return static_cast<uint8_t>((control >> shift) & 3); }

}  // namespace

// The code is proportional to power in milliwatts, not to dBm: 10 dB below the reference gives a
// tenth of the reference code. The result is rounded and held within 0 and the detector's top
// code, so strong frames saturate and very weak ones read 0.
int SimTxPowerModel::TssiCode(double dbm) const {
    const bool narrow = FiveBitDetector(model_);
    const double atReference = narrow ? TSSI_CODE_AT_REFERENCE_5BIT : TSSI_CODE_AT_REFERENCE;
    const int top = narrow ? TSSI_CODE_MAX_5BIT : TSSI_CODE_MAX;
    const double code = std::round(atReference * std::pow(10.0, (dbm - TSSI_REFERENCE_DBM) / 10));
    return static_cast<int>(std::clamp(code, 0.0, double(top)));
}

// D4Chip models have a six-bit gain register for each chain. R12Chip models have one five-bit
// field in R12, so the chain argument makes no difference there. Other chips yield nothing, which
// FramePower treats as no gain offset.
std::optional<int> SimTxPowerModel::RfGainCode(SimUsbDevice& device, int chain) const {
    SimRfControl* rf = device.FindBehaviour<SimRfControl>();
    if (rf == nullptr) return std::nullopt;
    if (D4Chip(model_)) return rf->Register(0, chain == 0 ? RF_GAIN_CHAIN0 : RF_GAIN_CHAIN1) & 0x3F;
    if (R12Chip(model_)) return rf->Register(0, RF_GAIN_R12) & 0x1F;
    return std::nullopt;
}

// Yields nothing for chips outside the legacy group and for rates without a per-rate field, such
// as VHT or HT MCS 16 and above.
std::optional<OlderFramePower> SimTxPowerModel::FramePower(SimUsbDevice& device, const AirPhy& phy) {
    if (model_.group != ChipGroup::LEGACY) return std::nullopt;
    const auto at = RateNibble(phy);
    if (!at) return std::nullopt;
    const int nibble = int((device.ReadMac32(at->first) >> (4 * at->second)) & 0xF);
    SimBbpRegisters* bbp = device.FindBehaviour<SimBbpRegisters>();
    const uint8_t r1 = bbp != nullptr ? bbp->Register(BBP_R1) : 0;
    // Falls as the die warms above PA_REFERENCE_C and rises as it cools below it.
    const double pa = -PA_LOSS_DB_PER_C * (DieCelsius(device) - PA_REFERENCE_C);
    auto rfDb = [&](int chain) {
        const std::optional<int> code = RfGainCode(device, chain);
        return code ? RF_GAIN_STEP_DB * (*code - RF_GAIN_REFERENCE) : 0.0;
    };
    // The per-rate field raises the power and bits 0-1 of BBP R1 lower it. This part stays out of
    // analogDbm, so a rate change moves frameDbm alone.
    const double digital = PER_RATE_STEP_DB * nibble - STATIC_REDUCTION_STEP_DB * (r1 & 3);
    OlderFramePower p;
    p.analogDbm = OLDER_POWER_BASE_DBM + rfDb(0) + pa;
    p.frameDbm = p.analogDbm + digital;
    // With two chains sending, the powers add in milliwatts, not in dB: two chains at 10 dBm each
    // give about 13 dBm. analogDbm remains that of chain 0.
    if (D4Chip(model_) && ((r1 >> 3) & 3) == 2) {
        const double second = OLDER_POWER_BASE_DBM + rfDb(1) + pa + digital;
        p.frameDbm = 10 * std::log10(std::pow(10.0, p.frameDbm / 10) + std::pow(10.0, second / 10));
    }
    return p;
}

void SimTxPowerModel::FrameSent(SimUsbDevice& device, const AirPhy& phy, std::optional<double> dbm,
                                std::optional<double> analogDbm, bool data) {
    // The lock is held to the end, across the register accesses below. The hooks of this class
    // take it inside Report, so a change that makes them lock earlier, or reach Report from these
    // accesses, would enter the mutex twice.
    qx::platform::MutexLock lock(mutex_);
    // The last data frame is noted before the chip groups part, so View has it for the groups that
    // return early below as well.
    if (data && dbm) {
        lastDataDbm_ = *dbm;
        lastDataAt_ = qx::platform::ClockNow();
        lastDataPhy_ = phy;
    }
    // E1A4 measures in its own detector (sim/device/e1a4_detector.h).
    if (!dbm || model_.group == ChipGroup::E1A4) return;
    if (model_.group == ChipGroup::JX4X) {
        if (SimJx4xMeasurement* block = SimJx4xMeasurement::Of(device)) block->FrameSent(device, phy, *dbm);
        return;
    }
    SimBbpRegisters* bbp = device.FindBehaviour<SimBbpRegisters>();
    uint8_t control = 0;
    // The control byte has the same layout in both places except for the mode field: bits 3-4 in
    // BBP R47, bits 5-6 in the register at 0x2088.
    int modeShift = 3;
    if (bbp != nullptr) {
        control = bbp->Register(BBP_R47);
    } else {
        control = static_cast<uint8_t>(device.ReadMac32(BB_DETECTOR_CONTROL));
        modeShift = 5;
    }
    // With bit 7 clear the plain detector runs. It needs no start bit, follows the analog drive
    // instead of the frame power, and overwrites R49 on each frame that has an analog value.
    if ((control & DETECTOR_ADC6) == 0) {
        if (bbp == nullptr || !analogDbm) return;
        const int code = TssiCode(*analogDbm);
        lastCode_ = code;
        // On five-bit detectors the top three bits of R49 are not part of the code and must
        // survive the update.
        const uint8_t keep = FiveBitDetector(model_) ? uint8_t(bbp->Register(BBP_R49) & 0xE0) : 0;
        bbp->SetRegister(BBP_R49, static_cast<uint8_t>(keep | code));
        return;
    }
    // A frame is measured when the mode is 2 and the start bit is set. In R47 that is 0x94, for
    // example: bit 7, mode 2 in bits 3-4, and bit 2.
    if (ModeOf(control, modeShift) != MODE_FRAME || (control & DETECTOR_MEASURE) == 0) return;
    Measurement m;
    m.tssi = static_cast<uint8_t>(TssiCode(*dbm));
    switch (phy.mode) {
        case AirMode::CCK: m.typeRate = static_cast<uint8_t>((phy.mcs & 3) << 4); break;
        // The low bits hold the frame type (0 CCK, 1 OFDM, 2 HT or VHT) and the upper nibble the
        // rate. OFDM at 6 Mb/s becomes 0xB1.
        case AirMode::OFDM: m.typeRate = static_cast<uint8_t>(OFDM_RATE_CODE[phy.mcs & 7] << 4 | 1); break;
        default:
            m.typeRate = 2;
            // Bit 7 marks 40 MHz or wider, so MCS 7 at 40 MHz reads 0x87.
            m.htMcs = static_cast<uint8_t>((phy.mcs & 0x7F) | (phy.bandwidthMhz >= 40 ? 0x80 : 0));
            break;
    }
    measured_ = m;
    lastCode_ = m.tssi;
    // Clearing the start bit makes the measurement one-shot: 0x94 becomes 0x90, and later frames
    // leave measured_ alone until the driver sets the bit again. It also tells the driver that a
    // result is ready.
    const uint8_t cleared = static_cast<uint8_t>(control & ~DETECTOR_MEASURE);
    if (bbp != nullptr) {
        bbp->SetRegister(BBP_R47, cleared);
    } else {
        device.WriteMac32(BB_DETECTOR_CONTROL, (device.ReadMac32(BB_DETECTOR_CONTROL) & ~0xFFu) | cleared);
    }
}

// R49's report for the control byte, or nothing when it has none to give.
std::optional<uint8_t> SimTxPowerModel::Report(SimUsbDevice& device, uint8_t control) {
    const int shift = device.FindBehaviour<SimBbpRegisters>() != nullptr ? 3 : 5;
    if ((control & DETECTOR_ADC6) == 0) return std::nullopt;
    const uint8_t mode = ModeOf(control, shift);
    if (mode == MODE_TEMPERATURE) {
        // The temperature is a signed byte in whole degrees, so -5 reads as 0xFB. This mode needs
        // no measured frame and returns before the lock.
        const double c = std::round(DieCelsius(device));
        return static_cast<uint8_t>(static_cast<int8_t>(std::clamp(c, -128.0, 127.0)));
    }
    qx::platform::MutexLock lock(mutex_);
    if (mode != MODE_FRAME || !measured_) return std::nullopt;
    // The select bits choose which byte of the same measurement is shown, so the driver can
    // collect all of them by changing the selection between reads. Selections 2 and 3 both give
    // the HT byte.
    switch (control & DETECTOR_SELECT) {
        case 0: return measured_->tssi;
        case 1: return measured_->typeRate;
        default: return measured_->htMcs;
    }
}

// Refreshes R49 when the driver issues a BBP read of it, because the report depends on the mode
// and selection in R47 at that moment. When Report has nothing to give, R49 keeps its value, such
// as the plain detector's code from FrameSent.
void SimTxPowerModel::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (model_.group == ChipGroup::E1A4) return;
    SimBbpRegisters* bbp = device.FindBehaviour<SimBbpRegisters>();
    if (bbp == nullptr || !WroteUpperHalf(offset, length, bbp->ControlRegister())) return;
    const uint32_t command = device.ReadMac32(bbp->ControlRegister());
    // Bits 8-15 of the command hold the BBP register number; writes and reads of other registers
    // pass by.
    if ((command & SimBbpRegisters::READ) == 0 || ((command >> 8) & 0xFF) != BBP_R49) return;
    const std::optional<uint8_t> report = Report(device, bbp->Register(BBP_R47));
    if (!report) return;
    bbp->SetRegister(BBP_R49, *report);
    // A command already done has its value in place: give it the report too.
    if ((command & SimBbpRegisters::BUSY) == 0) device.WriteMac32(bbp->ControlRegister(), (command & ~0xFFu) | *report);
}

void SimTxPowerModel::BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (model_.group != ChipGroup::E1F6) return;   // E1B3/E1D9: sim/device/jx4x_measurement.h
    if (!TouchesRegister(offset, length, BB_DETECTOR_REPORT)) return;
    const std::optional<uint8_t> report = Report(device, static_cast<uint8_t>(device.ReadMac32(BB_DETECTOR_CONTROL)));
    // Just the low byte is replaced; the upper 24 bits of the report register stay as they were.
    if (report) device.WriteMac32(BB_DETECTOR_REPORT, (device.ReadMac32(BB_DETECTOR_REPORT) & ~0xFFu) | *report);
}

TxPowerView SimTxPowerModel::View(SimUsbDevice& device) {
    TxPowerView v;
    if (SimBbpRegisters* bbp = device.FindBehaviour<SimBbpRegisters>(); bbp != nullptr && model_.group == ChipGroup::LEGACY)
        v.staticReduction = bbp->Register(BBP_R1) & 3;
    // The registers are read before the lock is taken, which covers just the fields kept by
    // FrameSent.
    v.alcRf = RfGainCode(device, 0);
    qx::platform::MutexLock lock(mutex_);
    v.tssi = lastCode_;
    v.lastDataDbm = lastDataDbm_;
    v.lastDataAt = lastDataAt_;
    v.lastDataPhy = lastDataPhy_;
    return v;
}

// ---- The factory's calibration ----

namespace {

constexpr uint16_t NIC_CONFIG1 = 0x36;
constexpr uint16_t NIC_CONFIG1_COMPENSATION = 0x0002;
constexpr uint16_t NIC_CONFIG1_INTERNAL_ALC = 0x2000;
constexpr uint8_t FACTORY_CHANNEL_POWER_24G = 0x52;   // channel 1's chain-0 power byte
constexpr uint8_t FACTORY_CHANNEL_POWER_5G = 0x78;    // channel 36's
constexpr double DIE_PER_TEMPERATURE_CODE = 1;        // the temperature reading's degrees per code

// The plain detector's code at 25 C for an RF gain code (the analog drive of chain 0).
int AnalogCode(const SimTxPowerModel& detector, int rfCode) {
    // Leaves out the temperature term of FramePower, which is zero at the reference temperature.
    return detector.TssiCode(OLDER_POWER_BASE_DBM + RF_GAIN_STEP_DB * (rfCode - RF_GAIN_REFERENCE));
}

// TSSI bounds: the reference, then k = 1..4 half a step of `stepDb` beyond k - 1 steps each
// side, and the step in per-rate units.
void TssiBounds(ConfigImage& image, uint16_t base, const SimTxPowerModel& detector, int rfCode, double stepDb) {
    // Nine codes and the step byte fill the ten bytes from base to base + 9. With a step of 1 dB
    // the bounds lie 0.5, 1.5, 2.5 and 3.5 dB to each side of the drive, so a reading within half
    // a step of the reference crosses none.
    const double at = OLDER_POWER_BASE_DBM + RF_GAIN_STEP_DB * (rfCode - RF_GAIN_REFERENCE);
    auto code = [&](double k) { return static_cast<uint8_t>(detector.TssiCode(at + k * stepDb)); };
    const uint8_t step = static_cast<uint8_t>(std::lround(stepDb / PER_RATE_STEP_DB));
    SetImageWord(image, base, WordOfBytes(code(-3.5), code(-2.5)));
    SetImageWord(image, base + 2, WordOfBytes(code(-1.5), code(-0.5)));
    SetImageWord(image, base + 4, WordOfBytes(code(0), code(0.5)));
    SetImageWord(image, base + 6, WordOfBytes(code(1.5), code(2.5)));
    SetImageWord(image, base + 8, WordOfBytes(code(3.5), step));
}

// Temperature boundaries: one step per RF gain step of PA loss, equally wide (step counts
// that keep the first level), the reference offset the reading at 25 C.
void TemperatureWords(ConfigImage& image, uint16_t base) {
    // The number of degrees over which the amplifier loses as much as one RF gain step gives back.
    const double degreesPerStep = RF_GAIN_STEP_DB / PA_LOSS_DB_PER_C;
    const auto width = static_cast<uint16_t>(std::lround(degreesPerStep / DIE_PER_TEMPERATURE_CODE));
    const auto offset = static_cast<uint16_t>(std::lround(PA_REFERENCE_C / DIE_PER_TEMPERATURE_CODE));
    SetImageWord(image, base, 0x0FFF);       // upward: fifteen steps a level, three levels
    SetImageWord(image, base + 2, 0x0000);
    SetImageWord(image, base + 4, 0x000F);   // downward: fifteen steps at the first level
    SetImageWord(image, base + 6, 0x0000);
    // The offset goes in the high byte and the width in bits 4-7, so a width above 15 would be
    // cut. An offset of 25 and a width of 5 give 0x1950.
    SetImageWord(image, base + 8, static_cast<uint16_t>(offset << 8 | (width & 0xF) << 4));
}

}  // namespace

// Clears both compensation bits and keeps the rest of the word. The calibration words elsewhere in
// the image stay in place.
void SwitchOffTxPowerCompensation(ConfigImage& image) {
    const uint16_t config = ImageWord(image, NIC_CONFIG1);
    SetImageWord(image, NIC_CONFIG1, static_cast<uint16_t>(config & ~(NIC_CONFIG1_COMPENSATION | NIC_CONFIG1_INTERNAL_ALC)));
}

void CalibrateTxPower(ConfigImage& image, const ChipModel& model) {
    // Built from the same chip model, so the codes written here have the width and top value of
    // that chip's detector.
    const SimTxPowerModel detector(model);
    const uint16_t config = ImageWord(image, NIC_CONFIG1);
    // The power bytes are signed, so 0xFF means -1 and not 255.
    const int power24G = int(int8_t(image[FACTORY_CHANNEL_POWER_24G]));
    const int power5G = int(int8_t(image[FACTORY_CHANNEL_POWER_5G]));
    switch (model.chipId) {
        case 0xD4BC:
        case 0xD6BC:
            SetImageWord(image, NIC_CONFIG1, static_cast<uint16_t>(config | NIC_CONFIG1_COMPENSATION | NIC_CONFIG1_INTERNAL_ALC));
            TemperatureWords(image, 0x6E);
            TemperatureWords(image, 0xD4);
            break;
        case 0xC6B8:
            // This chip uses the internal ALC without the other compensation, so one bit is set
            // and the other cleared, whatever the image held.
            SetImageWord(image, NIC_CONFIG1, static_cast<uint16_t>((config & ~NIC_CONFIG1_COMPENSATION) | NIC_CONFIG1_INTERNAL_ALC));
            // The reference of the ALC, at channel 1's drive; no channel deltas, slope 0 (the
            // detector sees the drive, not the rate).
            SetImageWord(image, 0x6E, static_cast<uint16_t>((ImageWord(image, 0x6E) & 0xFF00) | AnalogCode(detector, power24G)));
            SetImageWord(image, 0x76, 0x0000);
            break;
        case 0xC5A3:
            SetImageWord(image, NIC_CONFIG1, static_cast<uint16_t>(config | NIC_CONFIG1_COMPENSATION));
            // Each band gets bounds around the drive of its own factory channel, in steps of 1 dB.
            TssiBounds(image, 0x6E, detector, power24G, 1.0);
            TssiBounds(image, 0xD4, detector, power5G, 1.0);
            break;
        // Other chips keep their image unchanged.
        default: break;
    }
}

}  // namespace qx::sim
