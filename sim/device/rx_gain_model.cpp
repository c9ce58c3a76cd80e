/*
 * Models how receiver gain turns noise and interferers into false CCA counts, and strong signals
 * into lost frames. The gain comes from BBP R66 on older chips and from a value cached by the
 * write hook on newer ones. Nothing runs on a timer: a host read of the statistics registers first
 * books the events since the previous count, and a read reaching the second counter also closes a
 * sample and hands it to the hook. mutex_ guards the interferers, running totals, carried
 * fractions and hook, while device lookups are made outside it.
 */
#include "sim/device/rx_gain_model.h"

#include <algorithm>
#include <cmath>

#include "sim/device/bbp_registers.h"
#include "sim/device/radio_tuning.h"
#include "sim/device/rx_statistics.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/bbp_registers.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {
namespace {

constexpr int OLDER_UNITY_GAIN = 64;     // R66 value at which the receiver adds 0 dB; 2 per dB
constexpr int NEWER_UNITY_GAIN = 32;     // VGA value at 0 dB; 2 per dB
constexpr double FALSE_CCA_AT_THRESHOLD = 50;   // a second, for a source at the threshold
constexpr double DB_PER_DOUBLING = 3;
constexpr int BELOW_THRESHOLD_SILENT_DB = 30;
constexpr uint32_t COUNTER_MAX = 0xFFFF;
constexpr uint16_t STATISTICS_END = MAC_REG_RX_STA_CNT0 + 12;
// The share of frames a saturated receiver loses grows with the excess over its headroom,
// 10 % a dB; some always get through, so the driver still measures the signal.
constexpr double DB_FOR_ALL_LOST = 10;
constexpr double MAX_LOSS_SHARE = 0.9;

bool NewerBaseband(ChipGroup group) { return group == ChipGroup::JX4X || group == ChipGroup::E1F6; }

// The rate doubles every 3 dB. A source heard 6 dB above the threshold with duty 0.5 gives 0.5 x
// 50 x 4 = 100 events a second; more than 30 dB below, it gives none.
double SourceRate(int heardDbm, double duty) {
    const int above = heardDbm - SimRxGain::CCA_THRESHOLD_DBM;
    if (above < -BELOW_THRESHOLD_SILENT_DB) return 0;
    return duty * FALSE_CCA_AT_THRESHOLD * std::exp2(above / DB_PER_DOUBLING);
}

}  // namespace

SimRxGain::SimRxGain(SimUsbDevice& device, ChipGroup group) : group_(group), device_(device) {
    // Older chips need no setup here, as their gain is read from R66 on demand. For newer ones the
    // cached gain and both AGC words must start out equal; the other bits of those words are
    // preserved.
    if (!NewerBaseband(group)) return;
    newerGain_ = NEWER_POWER_UP_GAIN;
    for (uint16_t reg : {BB_REG_RX_AGC_PATH0, BB_REG_RX_AGC_PATH1})
        device.WriteMac32(reg, (device.ReadMac32(reg) & ~(BB_RX_AGC_VGA_MASK << BB_RX_AGC_VGA_SHIFT)) |
                                   uint32_t(NEWER_POWER_UP_GAIN) << BB_RX_AGC_VGA_SHIFT);
}

// The scales run in opposite directions: 10 dB is register value 44 on older chips and 52 on newer
// ones. Integer division drops the half dB, so 33 on a newer chip still gives 0.
int SimRxGain::GainDbOf(ChipGroup group, uint32_t gainRegister) {
    const int value = static_cast<int>(gainRegister);
    return NewerBaseband(group) ? (value - NEWER_UNITY_GAIN) / 2 : (OLDER_UNITY_GAIN - value) / 2;
}

uint32_t SimRxGain::GainRegister(SimUsbDevice& device) {
    if (NewerBaseband(group_)) return newerGain_;
    SimBbpRegisters* bbp = device.FindBehaviour<SimBbpRegisters>();
    return bbp != nullptr ? bbp->Register(BBP_R66_RX_GAIN) : 0;
}

void SimRxGain::SetInterferers(std::vector<SimInterferer> interferers) {
    qx::platform::MutexLock lock(mutex_);
    interferers_ = std::move(interferers);
}

std::vector<SimInterferer> SimRxGain::Interferers() {
    qx::platform::MutexLock lock(mutex_);
    return interferers_;
}

void SimRxGain::OnSample(std::function<void(const SimRxGainSample&)> hook) {
    qx::platform::MutexLock lock(mutex_);
    hook_ = std::move(hook);
}

bool SimRxGain::Overloads(int rssiDbm) {
    // Signals this weak skip the gain lookup and leave the loss debt as it is.
    if (rssiDbm <= NEVER_SATURATES_DBM) return false;
    const int excess = rssiDbm + GainDbOf(group_, GainRegister(device_)) - HEADROOM_DBM;
    if (excess <= 0) return false;
    qx::platform::MutexLock lock(mutex_);
    // Losses are spread evenly, not drawn at random. At 3 dB of excess each frame adds 0.3, so the
    // fourth brings the debt to 1.2, is lost, and leaves 0.2 for later. The cap lets about one
    // frame in ten through however strong the signal.
    lossDebt_ += std::min(MAX_LOSS_SHARE, excess / DB_FOR_ALL_LOST);
    if (lossDebt_ < 1) return false;
    lossDebt_ -= 1;
    return true;
}

void SimRxGain::AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (!NewerBaseband(group_) || offset > BB_REG_RX_AGC_PATH0 || uint32_t(offset) + length <= BB_REG_RX_AGC_PATH0)
        return;
    // The cached gain follows the path 0 word alone; writing path 1 does not change it.
    newerGain_ = device.ReadMac32(BB_REG_RX_AGC_PATH0) >> BB_RX_AGC_VGA_SHIFT & BB_RX_AGC_VGA_MASK;
}

// An error is counted twice on purpose: in the total for the next sample and in the statistics
// behaviour, if one is attached.
void SimRxGain::CountFcsError(SimUsbDevice& device) {
    {
        qx::platform::MutexLock lock(mutex_);
        ++fcsErrors_;
    }
    if (SimRxStatistics* statistics = device.FindBehaviour<SimRxStatistics>()) statistics->AddFcsErrors(1);
}

// The caller holds mutex_, which protects interferers_. The noise floor contributes for the whole
// span, and an interferer only on the same primary channel.
double SimRxGain::FalseCcaPerSecond(int gainDb, uint8_t channel, qx::platform::Ticks from,
                                    qx::platform::Ticks to) const {
    double rate = SourceRate(NOISE_FLOOR_DBM + gainDb, 1);
    const double span = static_cast<double>(to - from);
    for (const SimInterferer& source : interferers_) {
        if (source.channel != channel || span <= 0) continue;
        // Weights a source by its share of the span: one active for 1 s of a 4 s span adds a
        // quarter of its rate.
        const qx::platform::Ticks overlap = std::min(to, source.to) - std::max(from, source.from);
        if (overlap <= 0) continue;
        rate += SourceRate(source.dbm + gainDb, source.duty) * (static_cast<double>(overlap) / span);
    }
    return rate;
}

void SimRxGain::CountFalseCca(SimUsbDevice& device) {
    const qx::platform::Ticks now = qx::platform::ClockNow();
    // The gain and channel in force now are applied to the whole interval since the last count.
    const int gainDb = GainDbOf(group_, GainRegister(device));
    const uint8_t channel = SimRadioTuning::Of(device).Current().PrimaryChannel();
    uint32_t count = 0;
    {
        qx::platform::MutexLock lock(mutex_);
        // A second read at the same clock value has no elapsed time to book, so it adds nothing.
        if (now <= counted_) return;
        const double seconds = static_cast<double>(now - counted_) / qx::platform::kTicksPerSecond;
        const double events = FalseCcaPerSecond(gainDb, channel, counted_, now) * seconds + fraction_;
        counted_ = now;
        const double whole = std::floor(events);
        // Carries the part event forward so that frequent reads do not lose it: 2.7 events count
        // as 2, and the 0.7 joins the next interval.
        fraction_ = events - whole;
        // One interval adds at most 65535 events; the excess is dropped, not carried.
        count = static_cast<uint32_t>(std::min<double>(whole, COUNTER_MAX));
        falseCca_ += count;
    }
    if (SimRxStatistics* statistics = device.FindBehaviour<SimRxStatistics>()) statistics->AddFalseCca(count);
}

void SimRxGain::BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    if (offset >= STATISTICS_END || uint32_t(offset) + length <= MAC_REG_RX_STA_CNT0) return;
    // Booked before the read proceeds, so the statistics already include events up to this moment.
    CountFalseCca(device);
    // Only a read covering the first byte of the second counter ends a sample. Reads of the other
    // counters keep adding to the totals.
    if (offset > MAC_REG_RX_STA_CNT1 || uint32_t(offset) + length <= MAC_REG_RX_STA_CNT1) return;
    SimRxGainSample sample;
    sample.time = qx::platform::ClockNow();
    sample.gain = GainRegister(device);
    std::function<void(const SimRxGainSample&)> hook;
    {
        qx::platform::MutexLock lock(mutex_);
        sample.falseCca = falseCca_;
        sample.fcsErrors = fcsErrors_;
        // Totals are copied and cleared in one lock hold, so an event lands in exactly one sample.
        falseCca_ = 0;
        fcsErrors_ = 0;
        hook = hook_;
    }
    // Called without mutex_ held, so the hook may use SetInterferers or replace itself through
    // OnSample.
    if (hook) hook(sample);
}

}  // namespace qx::sim
