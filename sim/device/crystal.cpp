/*
 * Turns a crystal error and the chip's trim setting into the frequency offset a receiver reports.
 * The constructor picks, by chip, where the trim code lives, its factory value and the report
 * units. TrimCode reads the code back from the device's registers on each call, so no copy can go
 * stale; LocalPpm combines it with the error, and Report compares the result with the sender. The
 * two write hooks carry trim codes that arrive by mailbox or Ext1 to the register TrimCode reads.
 */
#include "sim/device/crystal.h"

#include <algorithm>
#include <cmath>

#include "sim/air/air.h"
#include "sim/air/air_phy.h"
#include "sim/device/rf_registers.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {
namespace {

constexpr uint8_t MAILBOX_CRYSTAL_TRIM = 0x74;
constexpr uint8_t OLDER_TRIM_BITS = 0x7F;
constexpr int REPORT_LIMIT = 127;

// The trim codes the default boards' EEPROM images give the host (offset byte and correction).
constexpr int FACTORY_CODE_OLDER = 0x18;
constexpr int FACTORY_CODE_C8F1 = 0x20;
constexpr int FACTORY_CODE_JX4X = 0x0E;
constexpr int FACTORY_CODE_E1A4 = 0x12;
constexpr int FACTORY_CODE_E1F6 = 0x1B;

// True when the write's byte range includes reg; the sum is made in 32 bits so it cannot wrap. A
// 4-byte write at 0x10 covers 0x13 but not 0x14.
bool CoversRegister(uint16_t offset, uint32_t length, uint16_t reg) {
    return offset <= reg && uint32_t(offset) + length > reg;
}

}  // namespace

SimCrystal::SimCrystal(const ChipModel& model) {
    // E1F6 and JX4X keep the header's default units of 1 kHz and 0.1 kHz.
    switch (model.group) {
        case ChipGroup::E1F6:
            home_ = TrimHome::MAC_E1F6;
            factoryCode_ = FACTORY_CODE_E1F6;
            break;
        case ChipGroup::JX4X:
            home_ = TrimHome::RF_BANK0;
            trimRegister_ = RF_R22_XO_TRIM_JX4X;
            factoryCode_ = FACTORY_CODE_JX4X;
            break;
        case ChipGroup::E1A4:
            home_ = TrimHome::RF_BANK0;
            trimRegister_ = RF_R12_XO_TRIM_E1A4;
            factoryCode_ = FACTORY_CODE_E1A4;
            cckKhz_ = 1;
            ofdmKhz_ = 0.2;
            break;
        case ChipGroup::LEGACY:
            cckKhz_ = 3;
            ofdmKhz_ = 0.6;
            factoryCode_ = model.chipId == 0xC8F1 ? FACTORY_CODE_C8F1 : FACTORY_CODE_OLDER;
            switch (model.chipId) {
                case 0xC5A1: case 0xC5A3: case 0xC6B8: case 0xC8D3:
                    home_ = TrimHome::RF;
                    trimRegister_ = 23;
                    break;
                case 0xD4B8: case 0xD4BC: case 0xD6BC: case 0xC8F1:
                    home_ = TrimHome::RF;
                    trimRegister_ = 17;
                    break;
                default:
                    break;  // no trim: the crystal stays at its error
            }
            break;
    }
}

void SimCrystal::SetErrorPpm(double ppm) {
    qx::platform::MutexLock lock(mutex_);
    errorPpm_ = std::clamp<double>(ppm, -CARRIER_PPM_LIMIT, CARRIER_PPM_LIMIT);
}

double SimCrystal::ErrorPpm() {
    qx::platform::MutexLock lock(mutex_);
    return errorPpm_;
}

int SimCrystal::TrimCode(SimUsbDevice& device) {
    switch (home_) {
        case TrimHome::MAC_E1F6:
            // The shift binds tighter than the mask, so this takes bits of the shifted value.
            return int(device.ReadMac32(MAC_REG_XO_TRIM_E1F6) >> FREQ_OFFSET_SHIFT & 0xFF);
        case TrimHome::RF:
        case TrimHome::RF_BANK0: {
            SimRfControl* rf = device.FindBehaviour<SimRfControl>();
            // Without an RF model the factory code stands in, which makes the trim term in
            // LocalPpm zero.
            if (rf == nullptr) return factoryCode_;
            const uint8_t value = rf->Register(0, trimRegister_);
            return home_ == TrimHome::RF ? value & OLDER_TRIM_BITS : value;
        }
        case TrimHome::NONE:
            break;
    }
    return factoryCode_;
}

double SimCrystal::LocalPpm(SimUsbDevice& device) {
    // Two codes above factory lower the carrier by 3 ppm, so a +3 ppm error is cancelled. ErrorPpm
    // releases mutex_ before TrimCode goes to the device.
    return ErrorPpm() - (TrimCode(device) - factoryCode_) * TRIM_STEP_PPM;
}

int8_t SimCrystal::Report(SimUsbDevice& device, double senderPpm, uint8_t channel, bool cck) {
    // ppm times MHz gives Hz, hence the division by 1000. At 2412 MHz a 10 ppm difference is 24.12
    // kHz: 8 units of 3 kHz, or 40 units of 0.6 kHz.
    const double khz = (senderPpm - LocalPpm(device)) * ChannelToMhz(channel) / 1000.0;
    const long units = std::lround(khz / (cck ? cckKhz_ : ofdmKhz_));
    // The clamp comes before the narrowing cast, which would otherwise wrap large offsets, and it
    // keeps -128 free.
    return static_cast<int8_t>(std::clamp<long>(units, -REPORT_LIMIT, REPORT_LIMIT));
}

void SimCrystal::NoteBssBeaconReport(int8_t report) {
    qx::platform::MutexLock lock(mutex_);
    lastBssReport_ = report;
}

std::optional<int8_t> SimCrystal::LastBssBeaconReport() {
    qx::platform::MutexLock lock(mutex_);
    return lastBssReport_;
}

void SimCrystal::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (home_ != TrimHome::RF || !CoversRegister(offset, length, MAC_REG_HOST_CMD)) return;
    // The argument is read when the command byte lands, so the host must fill the mailbox register
    // before it writes the command.
    if ((device.ReadMac32(MAC_REG_HOST_CMD) & 0xFF) != MAILBOX_CRYSTAL_TRIM) return;
    SimRfControl* rf = device.FindBehaviour<SimRfControl>();
    if (rf != nullptr) rf->SetRegister(0, trimRegister_, static_cast<uint8_t>(device.ReadMac32(MAC_REG_MCU_MAILBOX)));
}

void SimCrystal::AfterExt1Write(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    // The code sits in the second byte of the Ext1 register, so a write that misses that byte
    // leaves the MAC trim alone.
    if (home_ != TrimHome::MAC_E1F6 || !CoversRegister(offset, length, EXT1_REG_FREQ_OFFSET + 1)) return;
    const uint32_t code = device.ReadExt1_32(EXT1_REG_FREQ_OFFSET) >> FREQ_OFFSET_SHIFT & FREQ_OFFSET_MASK;
    const uint32_t mac = device.ReadMac32(MAC_REG_XO_TRIM_E1F6);
    // Replaces the trim byte and keeps the register's other bits.
    device.WriteMac32(MAC_REG_XO_TRIM_E1F6, (mac & ~(0xFFu << FREQ_OFFSET_SHIFT)) | code << FREQ_OFFSET_SHIFT);
}

}  // namespace qx::sim
