/*
 * Turns register traffic and sent frames into measurement results. A control write arms or
 * abandons a measurement, and no timer finishes one: a later read of the control or result
 * register, or a sent frame, completes it once the settle time has passed. FrameSent and
 * BeforeMacRead both take a snapshot of the chip first, decide under the mutex, and clear the busy
 * bit only after letting the mutex go.
 */
#include "sim/device/jx4x_measurement.h"

#include <algorithm>
#include <cmath>

#include "sim/device/die_temperature.h"
#include "sim/device/jx4x_frame_power.h"
#include "sim/device/radio_tuning.h"
#include "sim/device/register_hooks.h"
#include "sim/device/rf_registers.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {
namespace {

// The routing of the temperature sensor: (bank, register, value).
struct RoutingValue {
    uint8_t bank, reg, value;
};
constexpr RoutingValue SENSOR_ROUTING[] = {{7, 73, 0x02}, {0, 66, 0x23}, {0, 67, 0x01}};

constexpr uint8_t SELECT_READING = 0;
constexpr uint8_t SELECT_READING_5G = 5;
constexpr uint8_t SELECT_FRAME_INFO = 1;
constexpr uint8_t SELECT_RATE = 2;

// The OFDM SIGNAL field's RATE code of 6 ... 54 Mb/s.
constexpr uint8_t OFDM_RATE_CODE[8] = {0xB, 0xF, 0xA, 0xE, 0x9, 0xD, 0x8, 0xC};
constexpr uint8_t FRAME_CCK = 0, FRAME_OFDM = 1, FRAME_HT = 2, FRAME_VHT = 4;

uint8_t ByteOf(double code) { return static_cast<uint8_t>(std::clamp(std::round(code), 0.0, 255.0)); }

}  // namespace

SimJx4xMeasurement* SimJx4xMeasurement::Of(SimUsbDevice& device) { return device.FindBehaviour<SimJx4xMeasurement>(); }

uint8_t SimJx4xMeasurement::SensorCode(double celsius) {
    // At 60 C this is 26 + 35 / 3.5 = 36. The cast goes through int8_t because converting a
    // negative double straight to an unsigned byte is undefined; a code of -2 is stored as 0xFE.
    const double code = std::round(SENSOR_CODE_AT_25C + (celsius - 25) / SENSOR_DEGREES_PER_CODE);
    return static_cast<uint8_t>(static_cast<int8_t>(std::clamp(code, -128.0, 127.0)));
}

uint8_t SimJx4xMeasurement::DetectorDc(bool on5G) { return ByteOf(on5G ? DETECTOR_DC_5G : DETECTOR_DC_2G); }

uint8_t SimJx4xMeasurement::DetectorCode(double dbm, bool on5G) {
    constexpr double MAX_2G = 127;
    constexpr uint8_t MID_SCALE_5G = 128;
    const double mw = std::pow(10.0, dbm / 10);
    // 10 dBm is 10 mW, so the reading is 9 + 20 = 29 on 2.4 GHz. On 5 GHz it is 13 + 20 = 33,
    // reported as 33 - 128 = -95, the byte 0xA1.
    const double reading = (on5G ? DETECTOR_DC_5G : DETECTOR_DC_2G) + DETECTOR_COUNTS_PER_MW * mw;
    if (!on5G) return ByteOf(std::min(reading, MAX_2G));
    return static_cast<uint8_t>(ByteOf(reading) - MID_SCALE_5G);
}

SimJx4xMeasurement::Inputs SimJx4xMeasurement::Observe(SimUsbDevice& device) {
    constexpr uint8_t LAST_2G = 14;
    Inputs in;
    if (SimRfControl* rf = device.FindBehaviour<SimRfControl>()) {
        // All three registers must match. One mismatch, or a device without an RF model, leaves
        // the detector connected instead.
        in.sensor = true;
        for (const RoutingValue& r : SENSOR_ROUTING)
            if (rf->Register(r.bank, r.reg) != r.value) in.sensor = false;
    }
    in.quiet = (device.ReadMac32(BB_REG_TSSI_DC_INPUT) & BB_TSSI_DC_INPUT_QUIET) != 0;
    in.on5G = SimRadioTuning::Of(device).Current().centreChannel > LAST_2G;
    if (SimDieTemperature* die = device.FindBehaviour<SimDieTemperature>()) in.dieC = die->DieCelsius();
    return in;
}

void SimJx4xMeasurement::ClearBusy(SimUsbDevice& device) {
    device.WriteMac32(BB_REG_TSSI_MEAS_CTRL, device.ReadMac32(BB_REG_TSSI_MEAS_CTRL) & ~BB_TSSI_MEAS_BUSY);
}

// The inputs are those of the completing call, not of the start, so routing changed during the
// settle time still counts. The sensor is tested first and wins over a quiet detector input.
bool SimJx4xMeasurement::SettleLocked(const Inputs& in) {
    if (!pending_ || qx::platform::ClockNow() < due_) return false;
    if (in.sensor) {
        ++counts_.temperature;
        reading_ = SensorCode(in.dieC);
    } else if (in.quiet) {
        ++counts_.dc;
        reading_ = DetectorDc(in.on5G);
    } else {
        return false;   // the detector waits for a frame
    }
    pending_ = false;
    return true;
}

void SimJx4xMeasurement::FrameSent(SimUsbDevice& device, const AirPhy& phy, double dbm) {
    const Inputs in = Observe(device);
    const double coupling = Jx4xDetectorCouplingDb(device, phy, in.on5G);
    {
        qx::platform::MutexLock lock(mutex_);
        if (!SettleLocked(in)) {
            // A false from SettleLocked has several causes, so they are told apart here: only a
            // measurement that is pending and due may take this frame. A frame sent during the
            // settle time is ignored, and the measurement waits for a later one.
            if (!pending_ || qx::platform::ClockNow() < due_ || in.sensor) return;
            switch (phy.mode) {
                case AirMode::CCK:
                    // CCK rate index 2 gives 0x40; below, OFDM index 0 gives 0xB << 4 | 1 = 0xB1.
                    frameInfo_ = static_cast<uint8_t>(FRAME_CCK | (phy.mcs & 3) << 5);
                    rateByte_ = 0;
                    break;
                case AirMode::OFDM:
                    frameInfo_ = static_cast<uint8_t>(FRAME_OFDM | OFDM_RATE_CODE[phy.mcs & 7] << 4);
                    rateByte_ = 0;
                    break;
                case AirMode::HT_MIXED:
                case AirMode::HT_GREENFIELD:
                    frameInfo_ = FRAME_HT;
                    rateByte_ = static_cast<uint8_t>(phy.mcs & 0x7F);
                    break;
                case AirMode::VHT:
                    frameInfo_ = FRAME_VHT;
                    rateByte_ = static_cast<uint8_t>(phy.mcs & 0x0F);
                    break;
            }
            ++counts_.frames;
            // The coupling is added in dB before the conversion to mW. A 10 dBm OFDM frame at 6
            // Mb/s on 2.4 GHz reads as 13.6 dBm, about 22.9 mW, so the code is 55 rather than 29.
            reading_ = DetectorCode(dbm + coupling, in.on5G);
            pending_ = false;
        }
    }
    ClearBusy(device);
}

void SimJx4xMeasurement::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (!TouchesRegister(offset, length, BB_REG_TSSI_MEAS_CTRL)) return;
    // The whole register is read back, so a write that covers only part of it is judged by the
    // resulting word.
    const bool start = (device.ReadMac32(BB_REG_TSSI_MEAS_CTRL) & BB_TSSI_MEAS_BUSY) != 0;
    qx::platform::MutexLock lock(mutex_);
    // Abandoning drops only the pending state; the results of earlier measurements stay readable.
    if (!start) {
        pending_ = false;
        return;
    }
    if (pending_) return;   // a write while busy (a selector change) does not restart it
    pending_ = true;
    due_ = qx::platform::ClockNow() + MEASURE_SETTLE_US * qx::platform::kTicksPerUs;
}

void SimJx4xMeasurement::BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    const bool control = TouchesRegister(offset, length, BB_REG_TSSI_MEAS_CTRL);
    const bool result = TouchesRegister(offset, length, BB_REG_TSSI_MEAS_RESULT);
    if (!control && !result) return;
    const Inputs in = Observe(device);
    const uint8_t select = static_cast<uint8_t>(device.ReadMac32(BB_REG_TSSI_MEAS_CTRL) & BB_TSSI_MEAS_SELECT);
    std::optional<uint8_t> report;
    bool finished = false;
    {
        qx::platform::MutexLock lock(mutex_);
        // Settling comes before the selection, so the first read after the due time already
        // reports the new value.
        finished = SettleLocked(in);
        switch (select) {
            case SELECT_READING:
            case SELECT_READING_5G: report = reading_; break;
            case SELECT_FRAME_INFO: report = frameInfo_; break;
            case SELECT_RATE: report = rateByte_; break;
            default: break;
        }
    }
    if (finished) ClearBusy(device);
    // Only the low byte is replaced. An unknown selector, or a value not measured yet, leaves the
    // register untouched.
    if (result && report)
        device.WriteMac32(BB_REG_TSSI_MEAS_RESULT, (device.ReadMac32(BB_REG_TSSI_MEAS_RESULT) & ~0xFFu) | *report);
}

SimJx4xMeasurement::Counts SimJx4xMeasurement::Measured() {
    qx::platform::MutexLock lock(mutex_);
    return counts_;
}

}  // namespace qx::sim
