// The station's receiver once a second, for `--json`'s timeline: its device samples at each
// read of the false-CCA counter (the driver's once-a-second statistics) the gain register and
// the false CCAs and FCS errors since the previous sample; the watch adds the RSSI the
// driver's receive-gain tuning went by right after that sample (it reads it at the next one),
// and how long the radio slept in that second.
// It also hands the run's interferers to the device.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/mutex.h"
#include "sim/device/eeprom_images.h"
#include "sim/device/energy_detect_gate.h"
#include "sim/device/rx_gain_model.h"
#include "sim/device/tx_power_model.h"
#include "tools/qxsim/e1f6_power_target.h"
#include "tools/qxsim/jx4x_power_target.h"

struct QXMPAdapter;

namespace qx::sim {
class SimRadioSleep;
class SimCrystal;
class SimCarrierSense;
class SimTxPaGate;
class SimUsbDevice;
}

namespace qxsim {

// One second: the clock then (seconds, as the air capture stamps frames), the gain register,
// the device's false CCAs and FCS errors of that second, and the RSSI the tuning read after
// the sample (none when the link was not up at the next sample).
struct TimelineSecond {
    double clock = 0;
    uint32_t rxGain = 0;
    uint32_t falseCca = 0;
    uint32_t fcsErrors = 0;
    std::optional<int> rssi;
    // The device's model at the sample: its die (C) and the SNR its receiver loses to an
    // uncalibrated radio (dB; none on chips the model does not impair).
    std::optional<double> temperatureC;
    std::optional<double> rxImpairmentDb;
    // Milliseconds the radio slept since the previous second (the first: in the second before
    // it); none on a device without the sleep model.
    std::optional<double> asleepMs;
    // The crystal at the sample: the device's report of the joined BSS's last beacon (none
    // before one) and the trim code it applies (none on a chip without a trim).
    std::optional<int> freqOffset;
    std::optional<int> xtalTrim;
    bool linked = false;   // the station was connected at the sample
    // The transmit side that second (older chips; null where the chip has none): the last
    // code of the power detector, BBP R1's static reduction level, the RF gain code of chain 0,
    // and the model power (dBm) of the last data frame sent that second.
    std::optional<int> tssi;
    std::optional<int> staticReduction;
    std::optional<int> alcRf;
    std::optional<double> txPowerDbm;
    // Carrier sense that second: the driver's carrier detection at the sample, the last
    // energy-detect count the device gave (MAC 0x1140, microseconds of busy air in the second
    // before the read; none without a read that second) with the threshold (dBm) it applied,
    // and whether the transmit gate (MAC 0x1328 bits 0-3) was closed at any moment.
    bool carrierDetected = false;
    std::optional<int> edBusy;
    std::optional<int> edThresholdDbm;
    bool txBlocked = false;
    // ---- Receive antennas ----
    // The antenna the device receives on at the sample (sim/device/rx_antennas.h): the one its
    // registers select, or under per-packet diversity the one that took the last frame (none
    // before a frame).
    std::optional<int> rxAntenna;
    // The C5A1 traffic monitor at the sample: the driver's level of its last second (0 busiest
    // to 5 idle; none while the monitor's steps do not run) and the state the firmware was
    // last told through the mailbox (0 idle, 1 idle in the alternate mode, 2 busy; none before
    // the first, and on chips without the mailbox).
    std::optional<int> trafficLevel;
    std::optional<int> mcuTrafficState;
    // Sounding that second: the NDPs the device sent after an announcement and the data frames
    // it sent beamformed to a sounded peer (none without the device on an air).
    std::optional<int> soundings;
    std::optional<int> beamformed;
    // ---- Transmit power of the E1F6 class, E1B3/E1D9 and E1A4 ----
    // The power the frame of tx_power_dbm should have had (none without that frame): on the
    // E1F6 class and E1B3/E1D9 by qxsim's own sum, on E1A4 what the device's registers ask for
    // its rate without the loop's offset and the PA's drift; and the E1F6 class's power
    // registers at the sample, in the order of qx::sim::E1F6_POWER_REGISTERS.
    std::optional<double> targetDbm;
    std::optional<std::array<uint32_t, 11>> powerRegs;
    // ---- E1B3/E1D9 per-rate power ----
    // The driver's active per-rate power set at the sample: a per-channel set (its channel and
    // bandwidth in MHz) or a default one (its index); none on other chips or before a choice.
    struct ActiveSet {
        bool isDefault = false;
        int index = 0;
        int channel = 0;
        int bwMhz = 0;
    };
    std::optional<ActiveSet> activeSet;
    // ---- E1A4 transmit power (null on other chips) ----
    // At the sample: the automatic gain offset (MAC 0x13B4 bits 0-5, signed), the driver's
    // baseband temperature set (0 normal, 1 low, 2 high) and low-temperature RF setting (0, 1),
    // and the DPD calibrations the device took since the start.
    std::optional<int> alcOffset;
    std::optional<int> gainState;
    std::optional<int> lowRf;
    std::optional<int> dpdRuns;
    // ---- E1B3/E1D9 temperature (null on other chips) ----
    // At the sample: the driver's last temperature (C) and its band (0 normal, 1 high, 2 low),
    // the thermal level MAC 0x1030 holds ("normal", "warm", "hot"; null for another value),
    // and MAC 0x1300 (best-effort EDCA).
    std::optional<double> driverTempC;
    std::optional<int> tempState;
    std::optional<std::string> thermalLevel;
    std::optional<uint32_t> edcaAc0;
    // ---- Energy detect (newer baseband) ----
    // The device's EDCCA gate at the sample (open or closed) and its threshold byte (MAC 0x2308
    // bits 0-7); none on a chip without the newer baseband.
    std::optional<qx::sim::EnergyDetectGateState> edcca;
};

// What the board gives the receiver: the EEPROM's LNA gains (2.4 GHz, 5 GHz up to 64, up to
// 128, above; signed), its receive-path count, and the channel and bandwidth code the radio
// was on at the end.
struct ReceiverBoard {
    int lnaGain[4] = {0, 0, 0, 0};
    uint32_t rxPaths = 0;
    uint32_t channel = 0;
    uint32_t bandwidth = 0;
};

class ReceiverTimeline {
public:
    ReceiverTimeline(qx::sim::SimUsbDevice& device, QXMPAdapter* pAd, std::vector<qx::sim::SimInterferer> interferers);
    ~ReceiverTimeline();   // detaches from the device
    ReceiverTimeline(const ReceiverTimeline&) = delete;
    ReceiverTimeline& operator=(const ReceiverTimeline&) = delete;

    std::vector<TimelineSecond> Seconds();
    // From the configuration image the adapter was plugged in with (the board's or --eeprom).
    ReceiverBoard Board(const qx::sim::ConfigImage& image);
    // The sum each second's target_dbm comes from (E1F6 class).
    void UsePowerTarget(E1F6PowerTarget target);
    // The sum each second's target_dbm comes from on E1B3/E1D9.
    void UseJx4xPowerTarget(Jx4xPowerTarget target);

private:
    struct Sample {
        qx::sim::SimRxGainSample device;
        bool linked = false;
        int tuningRssi = 0;   // the driver's, at the sample: what the previous tuning read
        uint32_t tuningRuns = 0;  // tunings so far: a second without one read no RSSI
        std::optional<double> dieC;
        std::optional<double> impairmentDb;
        std::optional<int> freqOffset;
        std::optional<int> xtalTrim;
        qx::sim::TxPowerView tx;
        bool carrierDetected = false;
        std::optional<int> rxAntenna;
        std::optional<int> trafficLevel;
        std::optional<int> mcuTrafficState;
        std::optional<uint64_t> soundings;   // since the start
        std::optional<uint64_t> beamformed;
        std::optional<std::array<uint32_t, 11>> powerRegs;
        uint8_t centreChannel = 0;
        uint8_t bandwidth = 0;
        std::optional<TimelineSecond::ActiveSet> activeSet;
        std::optional<double> requestedDbm;   // E1A4: what the registers ask for the last data frame's rate
        std::optional<int> alcOffset;
        std::optional<int> gainState;
        std::optional<int> lowRf;
        std::optional<int> dpdRuns;
        std::optional<qx::sim::EnergyDetectGateState> edcca;
        std::optional<double> driverTempC;
        std::optional<int> tempState;
        std::optional<std::string> thermalLevel;
        std::optional<uint32_t> edcaAc0;
        std::optional<double> jx4xTargetDbm;   // of the last data frame, at the sample
    };
    void Take(const qx::sim::SimRxGainSample& sample);

    qx::sim::SimUsbDevice& device_;
    QXMPAdapter* pAd_;
    qx::sim::SimRxGain* gain_;
    qx::sim::SimRadioSleep* sleep_;
    qx::sim::SimCrystal* crystal_;
    qx::sim::SimCarrierSense* carrierSense_;
    qx::sim::SimTxPaGate* txGate_;
    qx::platform::Mutex mutex_;
    std::vector<Sample> samples_;
    std::optional<E1F6PowerTarget> powerTarget_;
    std::optional<Jx4xPowerTarget> jx4xTarget_;
};

// `key` then the value (two decimals for a double), or null.
void PrintOptionalNumber(const char* key, const std::optional<double>& value);
void PrintOptionalNumber(const char* key, const std::optional<int>& value);
// One adapter's timeline as a JSON object: {"adapter", "board", "seconds": [...]}.
void PrintTimelineAdapterJson(const std::string& adapter, const ReceiverBoard& board,
                              const std::vector<TimelineSecond>& seconds);

}  // namespace qxsim
