/*
 * Models the measurement block by watching the host's indirect BBP accesses. A BBP write can start
 * a measurement or choose its tone; a BBP read of R47 or R49 first settles a measurement that is
 * due, then refreshes the register values the host will see. A frame measurement is finished by
 * FrameSent instead, which stores the power code and the frame's type for later R49 reads. All of
 * this state is guarded by mutex_, taken after the device lock.
 */
#include "sim/device/e1a4_detector.h"

#include <algorithm>
#include <cmath>

#include "sim/device/bbp_registers.h"
#include "sim/device/chip_models.h"
#include "sim/device/die_temperature.h"
#include "sim/device/register_hooks.h"
#include "sim/device/rf_registers.h"
#include "sim/device/sim_usb_device.h"

namespace qx::sim {
namespace {

constexpr uint8_t R22_TONE = 22;
constexpr uint8_t R22_DC = 0x40;
constexpr uint8_t R244_TONE = 244;
constexpr uint8_t R244_CAL = 0x31;
constexpr uint8_t R47 = 47;
constexpr uint8_t R49 = 49;
constexpr uint8_t R47_BUSY = 0x10;
constexpr uint8_t R47_MODE = 0x60;
constexpr uint8_t R47_MODE_FRAME = 0x40;   // mode 1
constexpr uint8_t R47_SELECT = 0x07;
constexpr uint8_t RF_GAIN_BANK = 5;
constexpr uint8_t RF_GAIN_REGISTER = 3;
constexpr uint8_t RF_GAIN_HIGH = 0x11;
constexpr uint8_t OFDM_RATE_CODE[8] = {0xB, 0xF, 0xA, 0xE, 0x9, 0xD, 0x8, 0xC};

uint8_t Held(double code) { return static_cast<uint8_t>(std::clamp(std::lround(code), 0L, 255L)); }

}  // namespace

bool SimE1A4Detector::HighGain(SimUsbDevice& device) {
    SimRfControl* rf = device.FindBehaviour<SimRfControl>();
    return rf != nullptr && (rf->Register(RF_GAIN_BANK, RF_GAIN_REGISTER) & 0x1F) == RF_GAIN_HIGH;
}

void SimE1A4Detector::Start(SimUsbDevice&, uint8_t r47) {
    // A start during a measurement is counted and then replaces it, with the tone, time and read
    // count reset.
    if (busy_) ++overlaps_;
    busy_ = true;
    frameMeasurement_ = (r47 & R47_MODE) == R47_MODE_FRAME;
    tone_ = Tone::NONE;
    startedAt_ = qx::platform::ClockNow();
    readsSinceStart_ = 0;
}

// Needs mutex_ held. A frame measurement never settles here, however often it is polled.
void SimE1A4Detector::SettleIfDue(SimUsbDevice& device, bool readOfR47) {
    if (!busy_ || frameMeasurement_) return;
    // Counted before the test below, so the third R47 read already finds the measurement finished.
    if (readOfR47) ++readsSinceStart_;
    if (qx::platform::ClockNow() - startedAt_ < SETTLE_US * qx::platform::kTicksPerUs && readsSinceStart_ < SETTLE_READS)
        return;
    busy_ = false;
    ++measurements_;
    // A measurement with no tone completes and is counted but leaves the last TSSI code in place.
    if (tone_ == Tone::NONE) return;
    const bool high = HighGain(device);
    const double dc = high ? DC_HIGH : DC_LOW;
    // The DC tone reads 24 on low gain and 31 on high; the calibration tone reads 27 and 34.
    tssi_ = Held(dc + (tone_ == Tone::CAL ? (high ? TONE_CODE_HIGH : TONE_CODE_LOW) : 0));
}

uint8_t SimE1A4Detector::Report(SimUsbDevice& device, uint8_t selector) {
    switch (selector) {
        case 0: return tssi_;
        case 1: return frameInfo_;
        case 2: return mcs_;
        case 4: {
            SimDieTemperature* die = device.FindBehaviour<SimDieTemperature>();
            const double c = die != nullptr ? std::round(die->DieCelsius()) : 25;
            // Goes through a signed byte so that negative degrees keep their two's complement
            // form: -5 reads as 0xFB.
            return static_cast<uint8_t>(static_cast<int8_t>(std::clamp(c, -128.0, 127.0)));
        }
        default: return 0;
    }
}

void SimE1A4Detector::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    SimBbpRegisters* bbp = device.FindBehaviour<SimBbpRegisters>();
    if (bbp == nullptr || !WroteUpperHalf(offset, length, bbp->ControlRegister())) return;
    const uint32_t command = device.ReadMac32(bbp->ControlRegister());
    const uint8_t id = uint8_t(command >> 8);
    qx::platform::MutexLock lock(mutex_);
    if ((command & SimBbpRegisters::READ) == 0) {
        const uint8_t value = uint8_t(command);
        if (id == R47 && (value & R47_BUSY) != 0) Start(device, value);
        // A tone takes over a pending frame measurement: clearing the flag lets it settle by time
        // or reads, and FrameSent then passes it by.
        if (busy_ && id == R22_TONE && value == R22_DC) {
            tone_ = Tone::DC;
            frameMeasurement_ = false;
        }
        if (busy_ && id == R244_TONE && value == R244_CAL) {
            tone_ = Tone::CAL;
            frameMeasurement_ = false;
        }
        return;
    }
    if (id != R47 && id != R49) return;
    SettleIfDue(device, id == R47);
    // The busy bit the host sees is rebuilt from busy_, while the mode and selector bits stay as
    // written.
    const uint8_t r47 = uint8_t((bbp->Register(R47) & ~R47_BUSY) | (busy_ ? R47_BUSY : 0));
    bbp->SetRegister(R47, r47);
    if (id == R49) bbp->SetRegister(R49, Report(device, r47 & R47_SELECT));
    const uint8_t now = bbp->Register(id);
    // A command already done has its value in place: give it the current one too.
    if ((command & SimBbpRegisters::BUSY) == 0) device.WriteMac32(bbp->ControlRegister(), (command & ~0xFFu) | now);
}

void SimE1A4Detector::FrameSent(SimUsbDevice& device, const AirPhy& phy, std::optional<double> dbm) {
    // The gain is read before the detector's lock: the device lock is always taken first.
    const bool high = HighGain(device);
    qx::platform::MutexLock lock(mutex_);
    // A frame without a known power leaves the measurement armed for a later one.
    if (!busy_ || !frameMeasurement_ || !dbm) return;
    const double gain = high ? HIGH_GAIN_FACTOR : 1;
    // 10 dBm gives 24 + 16 = 40 on low gain and 31 + 64 = 95 on high; 20 dBm on high gain would be
    // 671 and is held to 255.
    tssi_ = Held((high ? DC_HIGH : DC_LOW) + gain * CODE_AT_REFERENCE * std::pow(10.0, (*dbm - REFERENCE_DBM) / 10));
    mcs_ = 0;
    switch (phy.mode) {
        case AirMode::CCK: frameInfo_ = uint8_t((phy.mcs & 3) << 4); break;
        // The rate code fills the upper four bits and the type the lower ones: index 0 gives 0xB1.
        case AirMode::OFDM: frameInfo_ = uint8_t(OFDM_RATE_CODE[phy.mcs & 7] << 4 | 1); break;
        default:
            frameInfo_ = 2;
            mcs_ = uint8_t(phy.mcs & 0x7F);
            break;
    }
    busy_ = false;
    ++measurements_;
}

uint64_t SimE1A4Detector::Overlaps() {
    qx::platform::MutexLock lock(mutex_);
    return overlaps_;
}

uint64_t SimE1A4Detector::Measurements() {
    qx::platform::MutexLock lock(mutex_);
    return measurements_;
}

}  // namespace qx::sim
