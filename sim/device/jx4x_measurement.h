// The E1B3/E1D9 measurement block (MAC 0x2088 control, 0x208C result), on the device's own
// laws. A write of the control word with bit 4 set starts a measurement; after
// MEASURE_SETTLE_US it measures what the RF routing connects then:
// - the temperature sensor, when bank 7 R73 = 0x02, bank 0 R66 = 0x23 and R67 = 0x01: the
//   die (SensorCode), done at once;
// - otherwise the power detector: with baseband 0x2718 bit 31 set its input is quiet and it
//   gives its DC at once; else it waits for the next frame sent and gives DC + k x mW of it (as
//   its coupler reads it, sim/device/jx4x_frame_power.h): up to 127 on 2.4 GHz; on 5 GHz up to
//   255, reported less 128 (a frame's reading is a signed byte around the middle of the scale).
// Bit 4 reads set until the measurement is done (a write with it clear abandons one). The
// result's low byte gives, by control bits 0-2 at the read: 0 or 5 the reading, 1 the
// measured frame's information byte (bits 0-2 type: 0 CCK, 1 OFDM, 2 HT, 4 VHT; CCK rate
// index in bits 5-6, OFDM SIGNAL rate code in bits 4-7), 2 its rate byte (HT MCS bits 0-6,
// VHT MCS bits 0-3); before the first measurement (of a frame) it keeps what it holds.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/kernel/clock.h"
#include "platform/kernel/mutex.h"
#include "sim/air/air_phy.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

class SimJx4xMeasurement final : public DeviceBehaviour {
public:
    static constexpr int64_t MEASURE_SETTLE_US = 200;
    static constexpr double DETECTOR_DC_2G = 9;        // counts
    static constexpr double DETECTOR_DC_5G = 13;
    static constexpr double DETECTOR_COUNTS_PER_MW = 2;
    static constexpr double SENSOR_CODE_AT_25C = 26;   // a signed byte; the board's factory reference (0x1A)
    static constexpr double SENSOR_DEGREES_PER_CODE = 3.5;

    static SimJx4xMeasurement* Of(SimUsbDevice& device);

    // The sensor's code for a die temperature; the detector's reading of a power on a band.
    static uint8_t SensorCode(double celsius);
    static uint8_t DetectorCode(double dbm, bool on5G);
    static uint8_t DetectorDc(bool on5G);

    // A frame left at `dbm` (device lock held).
    void FrameSent(SimUsbDevice& device, const AirPhy& phy, double dbm);

    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;
    void BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    // What the block measured so far, for tests: sensor readings and detector readings.
    struct Counts {
        uint32_t temperature = 0;
        uint32_t dc = 0;
        uint32_t frames = 0;
    };
    Counts Measured();

private:
    // What the block sees of the chip, read before its own lock is taken (the device's come
    // first).
    struct Inputs {
        bool sensor = false;      // the routing connects the temperature sensor
        bool quiet = false;       // the detector's input is held quiet
        bool on5G = false;
        double dieC = 25;
    };
    static Inputs Observe(SimUsbDevice& device);
    // Completes a pending measurement that needs no frame, once settled (lock held); true when
    // one finished.
    bool SettleLocked(const Inputs& in);
    static void ClearBusy(SimUsbDevice& device);

    qx::platform::Mutex mutex_;
    bool pending_ = false;
    qx::platform::Ticks due_ = 0;
    // Nothing before the first measurement (of a frame): the register keeps what it holds.
    std::optional<uint8_t> reading_;
    std::optional<uint8_t> frameInfo_;
    std::optional<uint8_t> rateByte_;
    Counts counts_;
};

}  // namespace qx::sim
