// A simulated device's radio on the air. Transmit side: each frame record of a bulk-out
// transfer (sim/device/bulk_out_records.h) goes on the air on the radio's channel at the
// radio's power, with the PHY mode, MCS, bandwidth and guard interval its TxWI names, and
// marked as part of an A-MPDU when the TxWI's aggregation bit (word 0 bit 4) is set (the air
// carries each MPDU of an aggregate as a frame of its own; its receiver answers with a Block
// Ack where it has an agreement).
// A data frame with the Protected bit is first protected as the chip does it from its key
// tables (sim/device/tx_cipher.h).
// Records the decoder finds malformed stay off the air. The link only watches: the transfer
// goes on to the next behaviour, so add it before a BulkOutRecordParser.
//
// Acknowledged links (`acknowledged` true) play the MAC's transmit side whole: a unicast data
// or management frame whose TxWI asks for an acknowledgement (word 1 bit 0) is sent until it
// is acknowledged, retrying up to the retry limit in bits 0-7 of MAC 0x134C, each retry at
// the fallback rate of the try before, each try after the RTS/CTS or CTS-to-self its rate
// class asks for (sim/air/device_air_tries.h, Air::SendTries); other frames go once, after
// a CTS-to-self when asked. Every frame counts into the clear-on-read transmit statistics
// MAC 0x170C and 0x1710 (sim/device/tx_statistics.h), which the link serves. Other links send
// every frame once, unprotected, and count nothing. What the device hands up of what it hears
// is sim/air/device_air_receiver.h.
//
// With the air limited by airtime (Air::LimitByAirtime), an acknowledged link keeps its
// medium busy for each send's airtime (SendOutcome::airtimeUs) after the medium was last
// free, and the bulk-out transfer completes when it is free again: the driver's next
// transfers wait for the air, so a faster rate and fewer retries carry more frames a second.
// The frames themselves go on the air when the transfer arrives (up to the transfers in
// flight ahead of their slot); only the completion waits.
//
// Sounding: a frame whose TxWI asks for sounding (word 0 bits 10-11 non-zero; the NDP
// announcements) is followed on the air by an NDP, a PPDU without a MAC frame at the same PHY
// setting, and its receiver counts as sounded from then on. A data frame to a sounded receiver
// whose TxWI has the beamformed bit (word 0 bit 27) goes out beamformed (VHT radiotap's flag).
//
// While the radio sleeps (sim/device/radio_sleep.h) nothing goes on the air.
// Nor while the transmit gate is closed (sim/device/tx_pa_gate.h): the gate counts what it held.
//
// The radio's channel is the one the scenario gave it until the chip completes a switch of
// its own; from then on it follows the chip's tuning (sim/air/device_air_tuning.h).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <set>

#include "sim/air/air.h"
#include "sim/device/bulk_out_records.h"
#include "sim/device/device_behaviour.h"
#include "sim/device/tx_statistics.h"

namespace qx::sim {

class SimRadioSleep;
class SimTxPaGate;

// The PHY setting in TxWI word 0 of the given descriptor layout.
AirPhy PhyOfTxWiWord0(const TxDescriptorFormat& format, uint32_t word0);

class DeviceAirLink final : public DeviceBehaviour {
public:
    DeviceAirLink(Air& air, RadioId radio, TxDescriptorFormat format, bool acknowledged = false)
        : air_(air), radio_(radio), format_(format), acknowledged_(acknowledged) {}

    bool OnBulkOut(SimUsbDevice& device, uint8_t endpoint, const uint8_t* data, size_t length) override;
    void BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) override;

    RadioId Radio() const { return radio_; }
    SimTxStatistics& TxStatistics() { return statistics_; }
    // Frame records handed to the device while its radio slept (they never went on the air).
    uint64_t UnsentAsleep() const { return unsentAsleep_.load(); }
    // NDPs sent after a sounding request, and data frames sent beamformed, since the start.
    uint64_t Soundings() const { return soundings_.load(); }
    uint64_t BeamformedFrames() const { return beamformed_.load(); }

private:
    Air& air_;
    RadioId radio_;
    TxDescriptorFormat format_;
    bool acknowledged_;
    SimTxStatistics statistics_;
    qx::platform::Ticks airFreeAt_ = 0;  // under the device lock (hooks run under it)
    std::atomic<uint64_t> unsentAsleep_{0};
    std::atomic<uint64_t> soundings_{0};
    std::atomic<uint64_t> beamformed_{0};
    std::set<std::array<uint8_t, 6>> sounded_;  // receivers sent an NDP (under the device lock)
    SimRadioSleep* sleep_ = nullptr;     // the device's, looked up at the first transfer
    SimTxPaGate* gate_ = nullptr;        // likewise
    bool sleepLooked_ = false;
};

}  // namespace qx::sim
