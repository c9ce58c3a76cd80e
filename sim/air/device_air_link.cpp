/*
 * Puts the frame records of a bulk-out transfer on the air and tells the device's models what was
 * sent. OnBulkOut decodes the transfer, keeps it off the air while the transmit gate is closed or
 * the radio sleeps, then takes each usable record through PHY decoding, protection and sending.
 * The set of sounded receivers and the time the medium falls free carry over between transfers.
 * OnBulkOut returns false on every path, so later behaviours still get the transfer.
 */
#include "sim/air/device_air_link.h"

#include <algorithm>
#include <optional>

#include "driver/include/byte_order.h"
#include "sim/air/device_air_tries.h"
#include "sim/air/rate_power.h"
#include "sim/device/radio_sleep.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/tx_chain_log.h"
#include "sim/device/tx_cipher.h"
#include "sim/device/tx_pa_gate.h"
#include "sim/device/tssi_loop_e1f6.h"
#include "sim/device/e1a4_detector.h"
#include "sim/device/tx_power_model.h"
#include "sim/wire/ieee80211.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {
namespace {

// TxWI word 0, PHY fields of the older and the newer layout.
struct TxWiPhyFields {
    // The masks apply after the shift; both layouts start the MCS field at MCS_SHIFT.
    uint32_t mcsMask;
    int bwShift;
    uint32_t bwMask;
    int shortGiBit;
    int modeShift;
    uint32_t modeMask;
};
// MCS in bits 16-22, bandwidth in bit 23, short GI in bit 24, mode in bits 30-31.
constexpr TxWiPhyFields OLDER_PHY{0x7F, 23, 0x1, 24, 30, 0x3};
// MCS in bits 16-21, bandwidth in bits 23-24, short GI in bit 25, mode in bits 29-31.
constexpr TxWiPhyFields NEWER_PHY{0x3F, 23, 0x3, 25, 29, 0x7};
constexpr int MCS_SHIFT = 16;
constexpr uint32_t VHT_MCS_MASK = 0x0F;
constexpr int VHT_NSS_SHIFT = 4;  // within the MCS field: the stream count less one
constexpr uint32_t TXWI_ACK = 1u << 0;  // word 1: an acknowledgement is expected
constexpr uint32_t TXWI_AMPDU = 1u << 4;  // word 0, both layouts: sent inside an A-MPDU
constexpr int TXWI_SOUNDING_SHIFT = 10;   // word 0, both layouts: a sounding request, an NDP follows
constexpr uint32_t TXWI_SOUNDING_MASK = 0x3;
constexpr uint32_t TXWI_BEAMFORMED = 1u << 27;  // word 0, both layouts: steer with the receiver's feedback

// A frame too short to hold address 1, an empty one included, gives the all-zero address.
std::array<uint8_t, 6> ReceiverOf(const std::vector<uint8_t>& frame) {
    std::array<uint8_t, 6> address{};
    if (frame.size() >= HDR_ADDR1 + address.size()) std::copy_n(frame.begin() + HDR_ADDR1, address.size(), address.begin());
    return address;
}

// The MAC's tries, each with the power its rate goes out at.
class PoweredTries final : public AirTryPlan {
public:
    // Keeps references to the plan and the powers, so both must outlive it; in OnBulkOut all are
    // locals of the same call.
    PoweredTries(AirTryPlan& plan, const RatePowerRegisters& powers, uint8_t channel)
        : plan_(plan), powers_(powers), channel_(channel) {}
    size_t Count() const override { return plan_.Count(); }
    AirTry At(size_t attempt) override {
        AirTry t = plan_.At(attempt);
        t.ratePowerDbm = powers_.PowerDbm(t.phy, channel_);
        return t;
    }

private:
    AirTryPlan& plan_;
    const RatePowerRegisters& powers_;
    const uint8_t channel_;
};

}  // namespace

AirPhy PhyOfTxWiWord0(const TxDescriptorFormat& format, uint32_t word0) {
    const TxWiPhyFields& f = format.newerTxWi ? NEWER_PHY : OLDER_PHY;
    AirPhy phy;
    const uint32_t mode = (word0 >> f.modeShift) & f.modeMask;
    // A mode value beyond VHT falls back to OFDM.
    phy.mode = mode <= static_cast<uint32_t>(AirMode::VHT) ? static_cast<AirMode>(mode) : AirMode::OFDM;
    const uint32_t mcs = (word0 >> MCS_SHIFT) & f.mcsMask;
    if (phy.mode == AirMode::VHT) {
        // VHT packs two numbers into the field: 0x19 is MCS 9 with two streams.
        phy.mcs = static_cast<uint8_t>(mcs & VHT_MCS_MASK);
        phy.streams = static_cast<uint8_t>((mcs >> VHT_NSS_SHIFT) + 1);
    } else {
        phy.mcs = static_cast<uint8_t>(mcs);
    }
    const uint32_t bw = (word0 >> f.bwShift) & f.bwMask;
    // The newer layout's two bits can also hold 3, which falls through to 20 MHz.
    phy.bandwidthMhz = bw == 2 ? 80 : bw == 1 ? 40 : 20;
    phy.shortGi = (word0 >> f.shortGiBit) & 1;
    return phy;
}

bool DeviceAirLink::OnBulkOut(SimUsbDevice& device, uint8_t endpoint, const uint8_t* data, size_t length) {
    if (BulkOutRecordParser::IsCommandPacket(format_, data, length)) return false;
    SimTxTransfer transfer = BulkOutRecordParser::DecodeRecords(format_, endpoint, data, length);
    // Looked up once and cached, null results too: a sleep or gate behaviour added after the first
    // frame transfer goes unnoticed.
    if (!sleepLooked_) {
        sleep_ = device.FindBehaviour<SimRadioSleep>();
        gate_ = device.FindBehaviour<SimTxPaGate>();
        sleepLooked_ = true;
    }
    if (gate_ != nullptr && !gate_->Open()) {
        gate_->CountHeld(transfer.records.size());
        return false;
    }
    if (sleep_ != nullptr) {
        // Settled first, so that a wake-up already due counts before the radio is judged asleep.
        sleep_->Settle(device);
        if (sleep_->AsleepAt(qx::platform::ClockNow())) {
            unsentAsleep_ += transfer.records.size();
            return false;
        }
    }
    const bool limited = acknowledged_ && air_.AirtimeLimited();
    uint64_t airtimeUs = 0;
    // The hooks run under the device lock: no register changes while the transfer is sent.
    std::optional<TxRateRegisters> rates;
    // One snapshot of the powers serves the whole transfer.
    const RatePowerRegisters powers(device);
    for (SimTxRecord& record : transfer.records) {
        if (!record.error.empty() || record.txwi.size() < 4) continue;
        AirFrame frame;
        frame.channel = air_.ChannelOf(radio_);
        frame.powerDbm = air_.PowerOf(radio_);
        frame.phy = PhyOfTxWiWord0(format_, GetLe32(record.txwi.data()));
        frame.ratePowerDbm = powers.PowerDbm(frame.phy, frame.channel);
        const uint32_t word0 = GetLe32(record.txwi.data());
        frame.ampdu = (word0 & TXWI_AMPDU) != 0;
        const bool sounding = ((word0 >> TXWI_SOUNDING_SHIFT) & TXWI_SOUNDING_MASK) != 0;
        // Kept apart from the frame, which may be marked beamformed and is moved into SendTries;
        // the models below need the setting as the TxWI gave it.
        const AirPhy sentPhy = frame.phy;
        const uint8_t sentChannel = frame.channel;
        const std::optional<double> exactDbm = powers.ExactDbm(frame.phy, frame.channel);
        // Must be read before the record is moved into ProtectTransmitFrame. A TxWI without a
        // second word asks for no acknowledgement.
        const bool expectAck = record.txwi.size() >= 8 && (GetLe32(&record.txwi[4]) & TXWI_ACK);
        SimKeyTables keys(device);
        frame.bytes = ProtectTransmitFrame(device, keys, std::move(record));  // the record is spent
        const bool sentData =
            !frame.bytes.empty() && ((frame.bytes[0] >> FC_TYPE_SHIFT) & FC_TYPE_MASK) == FC_TYPE_DATA;
        // Taken before SendTries consumes the frame; the sounding step below still needs it.
        const std::array<uint8_t, 6> receiver = ReceiverOf(frame.bytes);
        // The sounding request itself is excluded, and its receiver joins the set after the NDP,
        // so steering starts with a later data frame.
        if (sentData && !sounding && (word0 & TXWI_BEAMFORMED) != 0 && frame.phy.mode == AirMode::VHT &&
            sounded_.count(receiver) != 0) {
            frame.phy.beamformed = true;
            ++beamformed_;
        }
        // Filled now because the frame's fields may be moved away by the time the NDP goes out.
        AirFrame ndp;
        if (sounding) {
            ndp.channel = frame.channel;
            ndp.powerDbm = frame.powerDbm;
            ndp.ratePowerDbm = frame.ratePowerDbm;
            ndp.phy = sentPhy;
        }
        if (acknowledged_) {
            // The rate registers are read at the first record that needs them and reused for the
            // rest of the transfer.
            if (!rates) rates.emplace(device);
            const uint8_t retryLimit =
                expectAck ? static_cast<uint8_t>(rates->Word(MAC_REG_TX_RETRY_CFG) & TX_RETRY_LIMIT_MASK) : 0;
            MacTryPlan macTries(*rates, format_, frame.phy, retryLimit);
            PoweredTries tries(macTries, powers, frame.channel);
            const SendOutcome outcome = air_.SendTries(radio_, std::move(frame), tries, expectAck);
            // Group frames get no acknowledgement, so they count as delivered.
            statistics_.CountFrame(outcome.attempts, outcome.group || outcome.acknowledged);
            airtimeUs += outcome.airtimeUs;
        } else {
            air_.Transmit(radio_, frame);
        }
        if (SimTxChainLog* log = device.FindBehaviour<SimTxChainLog>(); log != nullptr)
            log->FrameSent(device, sentPhy, sentChannel);
        if (sounding) {
            air_.Transmit(radio_, ndp);
            // An NDP carries no MAC bytes, hence length 0; without a computable airtime it adds
            // nothing.
            airtimeUs += AirtimeUs(ndp.phy, 0).value_or(0);
            sounded_.insert(receiver);
            ++soundings_;
        }
        if (SimTxPowerModel* model = device.FindBehaviour<SimTxPowerModel>(); model != nullptr) {
            std::optional<double> analog;
            if (std::optional<OlderFramePower> p = model->FramePower(device, sentPhy)) analog = p->analogDbm;
            model->FrameSent(device, sentPhy, exactDbm, analog, sentData);
        }
        // The loop compares the power set by the registers with the power radiated, so it is fed
        // when both are known.
        if (SimTssiLoopE1F6* loop = powers.PowerLoop(); loop != nullptr && exactDbm) {
            if (const std::optional<double> registers = powers.RegisterDbm(sentPhy))
                loop->FrameSent(sentChannel, *registers, *exactDbm);
        }
        if (SimE1A4Detector* detector = device.FindBehaviour<SimE1A4Detector>(); detector != nullptr)
            detector->FrameSent(device, sentPhy, exactDbm);
    }
    if (limited && airtimeUs != 0) {
        constexpr qx::platform::Ticks TICKS_PER_US = qx::platform::kTicksPerSecond / 1000000;
        // Sends queue behind one another. With the clock at 10 ms, the medium busy until 12 ms and
        // 3000 us sent, it is free at 15 ms; had it been free since 8 ms, the result would be 13
        // ms.
        airFreeAt_ = std::max(airFreeAt_, qx::platform::ClockNow()) + static_cast<qx::platform::Ticks>(airtimeUs) * TICKS_PER_US;
        device.FinishBulkOutAt(airFreeAt_);
    }
    return false;
}

// Gives the statistics the chance to place their counts in the registers before the driver sees
// them.
void DeviceAirLink::BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) {
    statistics_.BeforeMacRead(device, offset, length);
}

}  // namespace qx::sim
