/*
 * Records, for each frame reported to FrameSent, its stream count, its band and whether that
 * band's third-chain bit was set in the TX pin register. The pin is sampled at the time of the
 * call, so later register writes do not alter earlier records.
 */
#include "sim/device/tx_chain_log.h"

#include <memory>

#include "platform/kernel/clock.h"
#include "sim/device/sim_usb_device.h"
#include "sim/wire/ieee80211.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {

namespace {
constexpr uint8_t HT_MCS_PER_STREAM = 8;
constexpr uint8_t HT_STREAMS_MAX = 4;
}  // namespace

uint8_t StreamsOf(const AirPhy& phy) {
    switch (phy.mode) {
    case AirMode::HT_MIXED:
    case AirMode::HT_GREENFIELD: {
        // MCS 15 gives 15 / 8 + 1 = 2 streams; MCS 32 gives 5, which is over the limit and becomes
        // 1.
        const uint8_t streams = static_cast<uint8_t>(phy.mcs / HT_MCS_PER_STREAM + 1);
        return streams <= HT_STREAMS_MAX ? streams : 1;   // MCS 32: one stream, duplicated
    }
    case AirMode::VHT: return phy.streams;
    default: return 1;
    }
}

SimTxChainLog& SimTxChainLog::Attach(SimUsbDevice& device) {
    auto log = std::unique_ptr<SimTxChainLog>(new SimTxChainLog());
    // The reference is taken before the pointer moves into the device, which owns the log from
    // then on.
    SimTxChainLog& ref = *log;
    device.AddBehaviour(std::move(log));
    return ref;
}

void SimTxChainLog::FrameSent(SimUsbDevice& device, const AirPhy& phy, uint8_t channel) {
    const bool band5G = channel > LAST_2G_CHANNEL;
    const uint32_t bit = band5G ? TX_PIN_THIRD_CHAIN_5G : TX_PIN_THIRD_CHAIN_24G;
    const bool on = (device.ReadMac32(MAC_REG_TX_PIN_CFG) & bit) != 0;
    qx::platform::MutexLock lock(mutex_);
    records_.push_back({qx::platform::ClockNow(), StreamsOf(phy), band5G, on});
}

// Returns a copy made under the lock, so the caller can walk it while frames are still being
// added.
std::vector<TxChainRecord> SimTxChainLog::Records() {
    qx::platform::MutexLock lock(mutex_);
    return records_;
}

}  // namespace qx::sim
