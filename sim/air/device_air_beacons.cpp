#include "sim/air/device_air_beacons.h"

#include <mutex>

#include "driver/include/byte_order.h"
#include "sim/air/device_air_link.h"
#include "sim/device/beacon_memory.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/tx_pa_gate.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {
namespace {

constexpr uint8_t BEACON_SLOT = 0;
constexpr size_t TIMESTAMP_AT = 24;        // right after the 24-byte management header
constexpr size_t TIMESTAMP_BYTES = 8;
constexpr uint32_t SYNC_CFG_BYTES = 4;
constexpr qx::platform::Ticks US_PER_INTERVAL_UNIT = 1024 / TBTT_INTERVAL_UNITS_PER_TU;

}  // namespace

DeviceAirBeacons::DeviceAirBeacons(SimUsbDevice& device, Air& air, RadioId radio)
    : device_(device), air_(air), radio_(radio) {
    thread_ = std::make_unique<qx::platform::HostThread>([this] { Run(); });
}

DeviceAirBeacons::~DeviceAirBeacons() { Stop(); }

void DeviceAirBeacons::Stop() {
    {
        qx::platform::MutexLock lock(mutex_);
        stop_ = true;
        changed_.NotifyAll();
    }
    thread_.reset();  // joins
}

uint64_t DeviceAirBeacons::BeaconsSent() {
    qx::platform::MutexLock lock(mutex_);
    return sent_;
}

void DeviceAirBeacons::AfterMacWrite(SimUsbDevice&, uint16_t offset, uint32_t length) {
    // Older chips write the register as two 16-bit halves: any write touching its four bytes counts.
    if (offset >= MAC_REG_TBTT_SYNC_CFG + SYNC_CFG_BYTES || offset + length <= MAC_REG_TBTT_SYNC_CFG) return;
    qx::platform::MutexLock lock(mutex_);
    configChanged_ = true;
    changed_.NotifyAll();
}

void DeviceAirBeacons::SendBeacon(qx::platform::Ticks tbtt) {
    SimBeaconMemory memory(device_);
    const SimBeacon beacon = memory.BeaconIn(BEACON_SLOT);
    if (beacon.frame.size() < TIMESTAMP_AT + TIMESTAMP_BYTES || beacon.frame.size() < beacon.mpduLength ||
        beacon.txwi.size() < 4)
        return;
    AirFrame frame;
    frame.channel = air_.ChannelOf(radio_);
    frame.powerDbm = air_.PowerOf(radio_);
    frame.phy = PhyOfTxWiWord0(TxDescriptorFormatOf(device_.Model(), device_.ProductId()), GetLe32(beacon.txwi.data()));
    frame.bytes = beacon.frame;
    const uint64_t tsf = static_cast<uint64_t>(tbtt / qx::platform::kTicksPerUs);
    for (size_t i = 0; i < TIMESTAMP_BYTES; ++i) frame.bytes[TIMESTAMP_AT + i] = static_cast<uint8_t>(tsf >> (8 * i));
    // With the amplifiers off (MAC 0x1328 bits 0-3 clear) the beacon does not leave.
    if (SimTxPaGate* gate = device_.FindBehaviour<SimTxPaGate>(); gate != nullptr && !gate->Open()) {
        gate->CountHeld(1);
        return;
    }
    air_.Transmit(radio_, frame);
    qx::platform::MutexLock lock(mutex_);
    ++sent_;
}

void DeviceAirBeacons::Run() {
    constexpr qx::platform::Ticks NONE = INT64_MAX;
    qx::platform::Ticks next = NONE;    // the next TBTT while the TSF timer runs
    qx::platform::Ticks missed = NONE;  // a TBTT that passed while generation was paused
    qx::platform::Ticks interval = 0;
    for (;;) {
        // Registers are read without this behaviour's lock: the device lock comes first.
        const uint32_t sync = device_.ReadMac32(MAC_REG_TBTT_SYNC_CFG);
        const qx::platform::Ticks period =
            qx::platform::Ticks(sync & TBTT_BEACON_INTERVAL_MASK) * US_PER_INTERVAL_UNIT * qx::platform::kTicksPerUs;
        const bool generating = (sync & TBTT_BEACON_GEN_BIT) != 0;
        const qx::platform::Ticks now = qx::platform::ClockNow();
        if (!(sync & TBTT_TIMER_ENABLE) || period == 0) {
            next = missed = NONE;
        } else if (next == NONE || period != interval) {
            next = now + period;  // a new TBTT grid: the first beacon one interval on
            missed = NONE;
        } else {
            // The grid runs on while generation pauses (the driver rewriting its template):
            // the beacon of a TBTT missed meanwhile goes late, with that TBTT's TSF.
            if (generating && missed != NONE) {
                SendBeacon(missed);
                missed = NONE;
            }
            if (now >= next) {
                const qx::platform::Ticks reached = next + (now - next) / period * period;
                next = reached + period;
                if (generating)
                    SendBeacon(reached);
                else
                    missed = reached;
            }
        }
        interval = period;
        std::unique_lock<qx::platform::Mutex> lock(mutex_);
        changed_.WaitUntil(lock, next, [this] { return stop_ || configChanged_; });
        if (stop_) return;
        configChanged_ = false;
    }
}

}  // namespace qx::sim
