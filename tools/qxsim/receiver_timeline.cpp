/*
 * Collects one snapshot of device and driver state at each gain-model sample, then turns the
 * snapshots into per-second records and prints them as JSON. Take() runs from the device's
 * callback and stores what must be read at that moment; Seconds() later merges samples that lie
 * too close together and derives values that need a neighbour, such as count differences and the
 * tuning RSSI. The sample list and both power targets are shared under one mutex. The destructor
 * unhooks the callback, so the device must outlive the timeline.
 */
#include "tools/qxsim/receiver_timeline.h"

#include <cstdio>

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/txpower/jx4x_power_set.h"
#include "sim/device/carrier_sense.h"
#include "sim/air/device_air_link.h"
#include "sim/device/die_temperature.h"
#include "sim/device/crystal.h"
#include "sim/device/e1a4_frame_power.h"
#include "sim/device/e1f6_frame_power.h"
#include "sim/device/eeprom_images.h"
#include "sim/device/mcu_traffic_state.h"
#include "sim/device/radio_sleep.h"
#include "sim/device/radio_tuning.h"
#include "sim/device/rx_antennas.h"
#include "sim/device/rx_impairments.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/tx_pa_gate.h"
#include "sim/device/vorn_calibration.h"

namespace qxsim {
namespace {

// Where the older chips' board image keeps its LNA gains: (word, high byte) per band.
struct LnaByte {
    uint16_t word;
    bool high;
};
// In band order: the low and high bytes of word 0x44, then the high bytes of 0x48 and 0x4C.
// Board() fills lnaGain by the same index.
constexpr LnaByte OLDER_LNA_BYTES[4] = {{0x44, false}, {0x44, true}, {0x48, true}, {0x4C, true}};
constexpr uint16_t NIC_CONFIG0_WORD = 0x34;
constexpr uint16_t RX_PATH_MASK = 0x000F;
// A sample closer than this to the last second kept is not a second of its own.
constexpr qx::platform::Ticks MIN_SECOND_TICKS = qx::platform::kTicksPerSecond * 9 / 10;

// E1B3/E1D9 thermal protection: MAC 0x1030 of its three levels, and the best-effort EDCA.
constexpr uint16_t MAC_REG_THERMAL_JX4X = 0x1030;
constexpr uint16_t MAC_REG_EDCA_AC0_JX4X = 0x1300;
constexpr uint16_t MAC_REG_ALC_OFFSET = 0x13B4;   // bits 0-5, signed (E1B3/E1D9 gain offset)
// Only these three exact register values have a name; any other gives none and ends up as null in
// the JSON.
std::optional<std::string> ThermalLevelName(uint32_t value) {
    switch (value) {
        case 0xBAA99887: return "normal";
        case 0x77663333: return "warm";
        case 0x55544444: return "hot";
        default: return std::nullopt;
    }
}

}  // namespace

ReceiverTimeline::ReceiverTimeline(qx::sim::SimUsbDevice& device, QXMPAdapter* pAd,
                                   std::vector<qx::sim::SimInterferer> interferers)
    : device_(device),
      pAd_(pAd),
      gain_(device.FindBehaviour<qx::sim::SimRxGain>()),
      sleep_(device.FindBehaviour<qx::sim::SimRadioSleep>()),
      crystal_(device.FindBehaviour<qx::sim::SimCrystal>()),
      carrierSense_(device.FindBehaviour<qx::sim::SimCarrierSense>()),
      txGate_(device.FindBehaviour<qx::sim::SimTxPaGate>()) {
    // Without a gain model there is nothing to trigger Take(), so Seconds() stays empty and the
    // interferers are dropped. The other behaviour pointers may be null as well and are tested
    // where they are used.
    if (gain_ == nullptr) return;
    gain_->SetInterferers(std::move(interferers));
    // The callback holds a bare this pointer, which is why the class cannot be copied and the
    // destructor must clear the callback.
    gain_->OnSample([this](const qx::sim::SimRxGainSample& s) { Take(s); });
}

ReceiverTimeline::~ReceiverTimeline() {
    if (gain_ == nullptr) return;
    gain_->OnSample(nullptr);
    gain_->SetInterferers({});
}

// Everything that can change before Seconds() is called is read here. The mutex is taken only to
// copy the target and to append the finished sample, not during the device reads.
void ReceiverTimeline::Take(const qx::sim::SimRxGainSample& sample) {
    Sample s;
    s.device = sample;
    s.linked = (pAd_->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED) != 0;
    s.tuningRssi = pAd_->Radio.RxGainTuningRssi.Read();
    // Seconds() compares this count with the next sample's: a change means a tuning ran in
    // between, and only then is the next sample's RSSI a new reading.
    s.tuningRuns = pAd_->Radio.RxGainTuningRuns.Read();
    s.carrierDetected = pAd_->Radio.CarrierDetected.Read() != 0;
    if (qx::sim::SimDieTemperature* die = device_.FindBehaviour<qx::sim::SimDieTemperature>()) s.dieC = die->DieCelsius();
    if (qx::sim::SimRxImpairments* impairments = qx::sim::SimRxImpairments::Of(device_))
        s.impairmentDb = impairments->LossDb();
    if (crystal_ != nullptr) {
        if (const std::optional<int8_t> report = crystal_->LastBssBeaconReport()) s.freqOffset = *report;
        if (crystal_->HasTrim()) s.xtalTrim = crystal_->TrimCode(device_);
    }
    if (qx::sim::SimTxPowerModel* tx = device_.FindBehaviour<qx::sim::SimTxPowerModel>(); tx != nullptr)
        s.tx = tx->View(device_);
    if (qx::sim::SimRxAntennas* antennas = qx::sim::SimRxAntennas::Of(device_)) {
        const std::optional<uint8_t> antenna = antennas->Selected(device_);
        // The test is on whether a selection exists, not on its number, so a selected antenna 0 is
        // kept and does not fall through to the last one used.
        const std::optional<uint8_t> taken = antenna ? antenna : antennas->LastTaken();
        if (taken) s.rxAntenna = *taken;
    }
    // The level once the monitor's steps run; the state whenever the firmware was told one.
    if (pAd_->Chip.Asic.TrafficMonitorEnabled == 1 &&
        (pAd_->Radio.Cfg.TrafficMonitorConfig & TRAFFIC_MONITOR_CFG_ENABLE) != 0)
        s.trafficLevel = static_cast<int>(pAd_->Radio.Traffic.TrafficLevel.Read());
    if (qx::sim::SimMcuTrafficState* told = device_.FindBehaviour<qx::sim::SimMcuTrafficState>())
        if (const std::optional<uint8_t> state = told->StateAt(sample.time)) s.mcuTrafficState = *state;
    if (const qx::sim::DeviceAirLink* link = device_.FindBehaviour<qx::sim::DeviceAirLink>(); link != nullptr) {
        // These are running totals; Seconds() subtracts the previous second's to get a count for
        // each second.
        s.soundings = link->Soundings();
        s.beamformed = link->BeamformedFrames();
    }
    if (device_.FindBehaviour<qx::sim::SimE1F6FramePower>() != nullptr) {
        std::array<uint32_t, 11> regs{};
        // The values follow the order of E1F6_POWER_REGISTERS, and PrintPowerRegs() pairs them
        // with the same array by index, so both must use one order.
        for (size_t i = 0; i < regs.size(); ++i) regs[i] = device_.ReadMac32(qx::sim::E1F6_POWER_REGISTERS[i]);
        s.powerRegs = regs;
    }
    // The tuning is stored with the sample because the E1F6 target is summed later in Seconds(),
    // when the radio may be on another channel.
    const qx::sim::SimTuning tuning = qx::sim::SimRadioTuning::Of(device_).Current();
    s.centreChannel = tuning.centreChannel;
    s.bandwidth = tuning.bandwidth;
    if (const ActivePowerSetName set = ActivePowerSetNameOf(pAd_->TxPower.ActivePowerSetTag.Read()); set.Known) {
        // Indexed by the set's bandwidth code: 0, 1 and 2 give 20, 40 and 80 MHz, and a larger
        // code gives 0 so that the array is not read past its end.
        constexpr int BW_MHZ[3] = {20, 40, 80};
        s.activeSet = TimelineSecond::ActiveSet{set.Default, set.Index, set.Channel, set.Bandwidth < 3 ? BW_MHZ[set.Bandwidth] : 0};
    }
    if (const qx::sim::SimE1A4FramePower* e1a4 = device_.FindBehaviour<qx::sim::SimE1A4FramePower>();
        e1a4 != nullptr && s.tx.lastDataPhy)
        s.requestedDbm = e1a4->RequestedDbm(device_, *s.tx.lastDataPhy);
    const qx::sim::ChipGroup group = device_.Model().group;
    if (group == qx::sim::ChipGroup::JX4X || group == qx::sim::ChipGroup::E1A4) {
        const int field = static_cast<int>(device_.ReadMac32(MAC_REG_ALC_OFFSET) & 0x3F);
        // Sign-extends the six-bit field: 31 stays 31, 32 becomes -32 and 63 becomes -1.
        s.alcOffset = field > 31 ? field - 64 : field;
    }
    if (group == qx::sim::ChipGroup::E1A4) {
        s.gainState = pAd_->TxPower.TempGainStateE1A4;
        s.lowRf = pAd_->TxPower.TempLowRfE1A4;
        if (qx::sim::SimVornCalibration* cal = qx::sim::SimVornCalibration::Of(device_)) {
            // Counts the whole calibration list anew at each sample, so the figure is a total
            // since the start and not a count for this second.
            int runs = 0;
            for (const qx::sim::SimCalibrationRecord& r : cal->Calibrations())
                if (r.id == qx::sim::SimVornCalibration::DPD_ID_JX4X) ++runs;
            s.dpdRuns = runs;
        }
    }
    if (device_.Model().group == qx::sim::ChipGroup::JX4X) {
        std::optional<Jx4xPowerTarget> target;
        {
            // The target is copied so that its sum, which is handed the device, runs after the
            // lock is released.
            qx::platform::MutexLock lock(mutex_);
            target = jx4xTarget_;
        }
        // This target is worked out at sample time, so samples taken before UseJx4xPowerTarget()
        // have none. It also needs a data frame to have been sent, for its rate.
        if (target && s.tx.lastDataPhy)
            s.jx4xTargetDbm = target->Dbm(device_, s.centreChannel, s.bandwidth, *s.tx.lastDataPhy);
        s.driverTempC = static_cast<double>(pAd_->TxPower.Cfg.CurTemperatureJx4x);
        s.tempState = static_cast<int>(pAd_->TxPower.Cfg.TemperatureStateJx4x);
        s.thermalLevel = ThermalLevelName(device_.ReadMac32(MAC_REG_THERMAL_JX4X));
        s.edcaAc0 = device_.ReadMac32(MAC_REG_EDCA_AC0_JX4X);
    }
    if (qx::sim::SimEnergyDetectGate* gate = qx::sim::SimEnergyDetectGate::Of(device_)) s.edcca = gate->State();
    qx::platform::MutexLock lock(mutex_);
    samples_.push_back(s);
}

// A read of the counters between two once-a-second ones (a statistics request) starts no
// second: its counts go to the next sample.
std::vector<TimelineSecond> ReceiverTimeline::Seconds() {
    // Works in two passes under the lock: the first folds extra reads into the next kept sample,
    // the second compares each kept second with its neighbours. The samples are not changed, so it
    // can be called again.
    qx::platform::MutexLock lock(mutex_);
    std::vector<Sample> seconds;
    uint32_t carriedCca = 0, carriedFcs = 0;
    for (size_t i = 0; i < samples_.size(); ++i) {
        Sample s = samples_[i];
        // Say samples at 1.0, 1.4 and 2.0 s hold 5, 3 and 4 false CCAs. The one at 1.4 s is early,
        // so its 3 are carried on, and the result is 5 at 1.0 s and 7 at 2.0 s.
        s.device.falseCca += carriedCca;
        s.device.fcsErrors += carriedFcs;
        // Cleared once added, or the same counts would go into every later sample.
        carriedCca = carriedFcs = 0;
        // The distance is measured from the last sample kept, not the last one seen, so a run of
        // close reads still yields a second once 0.9 s have gone by.
        const bool early = !seconds.empty() && s.device.time - seconds.back().device.time < MIN_SECOND_TICKS;
        // The last sample is kept even when early, because no later one could take over its
        // counts.
        if (early && i + 1 < samples_.size()) {
            carriedCca = s.device.falseCca;
            carriedFcs = s.device.fcsErrors;
            continue;
        }
        seconds.push_back(s);
    }
    std::vector<TimelineSecond> out;
    // The last second never gets an RSSI, since that value comes from the entry after it.
    for (size_t i = 0; i < seconds.size(); ++i) {
        const Sample& s = seconds[i];
        TimelineSecond t;
        t.clock = static_cast<double>(s.device.time) / qx::platform::kTicksPerSecond;
        t.rxGain = s.device.gain;
        t.falseCca = s.device.falseCca;
        t.fcsErrors = s.device.fcsErrors;
        // The RSSI a tuning read in the second after this one, when one ran (connect control
        // busy, a scan or the tuning switched off leave the gain as it was).
        if (i + 1 < seconds.size() && s.linked && seconds[i + 1].linked && seconds[i + 1].tuningRuns != s.tuningRuns)
            t.rssi = seconds[i + 1].tuningRssi;
        t.temperatureC = s.dieC;
        t.rxImpairmentDb = s.impairmentDb;
        // No sleep model leaves the value empty, which is different from 0 ms asleep. The first
        // entry has no predecessor, so its window is the one second before it.
        if (sleep_ != nullptr) {
            const qx::platform::Ticks from =
                i > 0 ? seconds[i - 1].device.time : s.device.time - qx::platform::kTicksPerSecond;
            t.asleepMs = static_cast<double>(sleep_->AsleepBetween(from, s.device.time)) / qx::platform::kTicksPerMs;
        }
        t.freqOffset = s.freqOffset;
        t.xtalTrim = s.xtalTrim;
        t.linked = s.linked;
        t.tssi = s.tx.tssi;
        t.staticReduction = s.tx.staticReduction;
        t.alcRf = s.tx.alcRf;
        // Unlike the sleep window above, the first second here reaches back to clock 0, so
        // whatever happened before the first sample counts towards it.
        const qx::platform::Ticks secondStart = i == 0 ? 0 : seconds[i - 1].device.time;
        // The sample holds the last data frame ever sent, so its time is checked; otherwise an
        // idle second would repeat the power of an older frame.
        if (s.tx.lastDataDbm && s.tx.lastDataAt > secondStart) t.txPowerDbm = s.tx.lastDataDbm;
        t.carrierDetected = s.carrierDetected;
        if (carrierSense_ != nullptr) {
            if (const auto report = carrierSense_->LastReportDuring(secondStart, s.device.time)) {
                t.edBusy = static_cast<int>(report->count);
                t.edThresholdDbm = report->thresholdDbm;
            }
        }
        // A device without the transmit gate model reports false here, not null.
        t.txBlocked = txGate_ != nullptr && txGate_->ClosedDuring(secondStart, s.device.time);
        t.rxAntenna = s.rxAntenna;
        t.trafficLevel = s.trafficLevel;
        t.mcuTrafficState = s.mcuTrafficState;
        // With 12 soundings at the previous second and 15 now, this gives 3. The first second
        // subtracts 0 and so takes in all since the start.
        if (s.soundings) t.soundings = static_cast<int>(*s.soundings - (i > 0 ? seconds[i - 1].soundings.value_or(0) : 0));
        if (s.beamformed)
            t.beamformed = static_cast<int>(*s.beamformed - (i > 0 ? seconds[i - 1].beamformed.value_or(0) : 0));
        t.powerRegs = s.powerRegs;
        // Three sources can fill the target, and each needs a data frame sent in this second. The
        // E1F6 sum comes first, the E1B3/E1D9 value replaces it if present, and the E1A4 register
        // request is used only when both are missing.
        if (powerTarget_ && t.txPowerDbm && s.tx.lastDataPhy)
            t.targetDbm = powerTarget_->Dbm(s.centreChannel, s.bandwidth, *s.tx.lastDataPhy);
        if (t.txPowerDbm && s.jx4xTargetDbm) t.targetDbm = s.jx4xTargetDbm;
        if (!t.targetDbm && t.txPowerDbm) t.targetDbm = s.requestedDbm;
        t.activeSet = s.activeSet;
        t.alcOffset = s.alcOffset;
        t.gainState = s.gainState;
        t.lowRf = s.lowRf;
        t.dpdRuns = s.dpdRuns;
        t.edcca = s.edcca;
        t.driverTempC = s.driverTempC;
        t.tempState = s.tempState;
        t.thermalLevel = s.thermalLevel;
        t.edcaAc0 = s.edcaAc0;
        out.push_back(t);
    }
    return out;
}

// Seconds() applies this target when it is called, so it also covers samples taken earlier. The
// one set by UseJx4xPowerTarget() reaches only samples taken after it.
void ReceiverTimeline::UsePowerTarget(E1F6PowerTarget target) {
    qx::platform::MutexLock lock(mutex_);
    powerTarget_.emplace(std::move(target));
}

void ReceiverTimeline::UseJx4xPowerTarget(Jx4xPowerTarget target) {
    qx::platform::MutexLock lock(mutex_);
    jx4xTarget_.emplace(target);
}

ReceiverBoard ReceiverTimeline::Board(const qx::sim::ConfigImage& image) {
    ReceiverBoard board;
    // For other chip groups the words are not read and the four gains stay 0.
    if (device_.Model().group == qx::sim::ChipGroup::LEGACY) {
        for (size_t band = 0; band < 4; ++band) {
            // Each byte is signed: a word 0x44 of 0xFE03 gives 3 for the first band and -2 for the
            // second.
            const uint16_t word = qx::sim::ImageWord(image, OLDER_LNA_BYTES[band].word);
            board.lnaGain[band] = static_cast<int8_t>(OLDER_LNA_BYTES[band].high ? word >> 8 : word & 0xFF);
        }
    }
    board.rxPaths = qx::sim::ImageWord(image, NIC_CONFIG0_WORD) & RX_PATH_MASK;
    // The tuning is the one at the time of this call, not one from the image, so the caller
    // decides which moment is shown by when it calls.
    const qx::sim::SimTuning tuning = qx::sim::SimRadioTuning::Of(device_).Current();
    board.channel = tuning.centreChannel;
    board.bandwidth = tuning.bandwidth;
    return board;
}

// The key is printed as it stands, so callers pass it with its leading comma, quotes and colon.
void PrintOptionalNumber(const char* key, const std::optional<double>& value) {
    if (value)
        std::printf("%s%.2f", key, *value);
    else
        std::printf("%snull", key);
}

// Needed beside the double version: an optional int would otherwise convert to an optional double
// and print 3 as 3.00.
void PrintOptionalNumber(const char* key, const std::optional<int>& value) {
    if (value)
        std::printf("%s%d", key, *value);
    else
        std::printf("%snull", key);
}

namespace {

// {"13b0":..., ...} as the device held them, or null.
void PrintPowerRegs(const std::optional<std::array<uint32_t, 11>>& regs) {
    std::printf(",\"power_regs\":");
    if (!regs) {
        std::printf("null");
        return;
    }
    // The first register opens the object and the rest add commas; the array has a fixed 11
    // entries, so the brace is always opened. Keys are register addresses in hex, values are
    // decimal.
    for (size_t i = 0; i < regs->size(); ++i)
        std::printf("%s\"%04x\":%u", i == 0 ? "{" : ",", qx::sim::E1F6_POWER_REGISTERS[i], (*regs)[i]);
    std::printf("}");
}

}  // namespace

void PrintTimelineAdapterJson(const std::string& adapter, const ReceiverBoard& b,
                              const std::vector<TimelineSecond>& seconds) {
    // Writes one object with no newline. Each second carries the same keys, with null for a
    // missing value, so a reader can rely on them for any chip.
    std::printf("{\"adapter\":\"%s\",\"board\":{\"lna_gain\":[%d,%d,%d,%d],\"rx_paths\":%u,"
                "\"channel\":%u,\"bandwidth\":%u},\"seconds\":[",
                adapter.c_str(), b.lnaGain[0], b.lnaGain[1], b.lnaGain[2], b.lnaGain[3], b.rxPaths, b.channel, b.bandwidth);
    for (size_t i = 0; i < seconds.size(); ++i) {
        const TimelineSecond& t = seconds[i];
        std::printf("%s{\"clock\":%.6f,\"rx_gain\":%u,\"false_cca\":%u,\"fcs_errors\":%u,\"rssi\":", i == 0 ? "" : ",",
                    t.clock, t.rxGain, t.falseCca, t.fcsErrors);
        // The RSSI key went out with the printf above, so only its value or null is written here.
        if (t.rssi)
            std::printf("%d", *t.rssi);
        else
            std::printf("null");
        // The device model's die and receive impairment at the sample, the time it slept, its
        // crystal, and the transmit side (older chips).
        PrintOptionalNumber(",\"temperature_c\":", t.temperatureC);
        PrintOptionalNumber(",\"rx_impairment_db\":", t.rxImpairmentDb);
        PrintOptionalNumber(",\"asleep_ms\":", t.asleepMs);
        PrintOptionalNumber(",\"freq_offset\":", t.freqOffset);
        PrintOptionalNumber(",\"xtal_trim\":", t.xtalTrim);
        PrintOptionalNumber(",\"tssi\":", t.tssi);
        PrintOptionalNumber(",\"static_reduction\":", t.staticReduction);
        PrintOptionalNumber(",\"alc_rf\":", t.alcRf);
        PrintOptionalNumber(",\"tx_power_dbm\":", t.txPowerDbm);
        // Carrier sense: the driver's carrier detection, the device's energy detect and its
        // transmit gate.
        std::printf(",\"carrier_detected\":%s", t.carrierDetected ? "true" : "false");
        PrintOptionalNumber(",\"ed_busy\":", t.edBusy);
        PrintOptionalNumber(",\"ed_threshold_dbm\":", t.edThresholdDbm);
        std::printf(",\"tx_blocked\":%s", t.txBlocked ? "true" : "false");
        PrintOptionalNumber(",\"rx_antenna\":", t.rxAntenna);
        // The C5A1 traffic monitor: the driver's level and the state the firmware was told.
        PrintOptionalNumber(",\"traffic_level\":", t.trafficLevel);
        PrintOptionalNumber(",\"mcu_traffic_state\":", t.mcuTrafficState);
        // Sounding: NDPs sent and data frames sent beamformed that second.
        PrintOptionalNumber(",\"soundings\":", t.soundings);
        PrintOptionalNumber(",\"beamformed\":", t.beamformed);
        // E1F6 class: the power the last data frame should have had, and the power registers.
        PrintOptionalNumber(",\"target_dbm\":", t.targetDbm);
        PrintPowerRegs(t.powerRegs);
        // E1B3/E1D9: the driver's active per-rate power set.
        if (!t.activeSet)
            std::printf(",\"active_set\":null");
        else if (t.activeSet->isDefault)
            std::printf(",\"active_set\":\"default:%d\"", t.activeSet->index);
        else
            std::printf(",\"active_set\":{\"channel\":%d,\"bw\":%d}", t.activeSet->channel, t.activeSet->bwMhz);
        // E1A4 transmit power: the gain offset, the temperature sets and the DPD runs.
        PrintOptionalNumber(",\"alc_offset\":", t.alcOffset);
        PrintOptionalNumber(",\"gain_state\":", t.gainState);
        PrintOptionalNumber(",\"low_rf\":", t.lowRf);
        PrintOptionalNumber(",\"dpd_runs\":", t.dpdRuns);
        // E1B3/E1D9: the driver's temperature and band, the thermal level and 0x1300.
        PrintOptionalNumber(",\"driver_temp_c\":", t.driverTempC);
        PrintOptionalNumber(",\"temp_state\":", t.tempState);
        // The names come from ThermalLevelName() and hold nothing that JSON would need escaped.
        if (t.thermalLevel)
            std::printf(",\"thermal_level\":\"%s\"", t.thermalLevel->c_str());
        else
            std::printf(",\"thermal_level\":null");
        // Printed by hand because an optional uint32_t would fit both PrintOptionalNumber
        // overloads equally and not compile. The unsigned format keeps a register value with its
        // top bit set from showing as negative.
        if (t.edcaAc0)
            std::printf(",\"edca_ac0\":%u", *t.edcaAc0);
        else
            std::printf(",\"edca_ac0\":null");
        // The device's energy-detect gate and threshold byte at the sample.
        if (t.edcca)
            std::printf(",\"edcca\":{\"gate\":\"%s\",\"threshold\":%u}", t.edcca->open ? "open" : "closed",
                        t.edcca->threshold);
        else
            std::printf(",\"edcca\":null");
        std::printf("}");
    }
    std::printf("]}");
}

}  // namespace qxsim
