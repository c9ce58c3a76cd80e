/*
 * Turns what a radio hears into the bulk-in transfers its chip would hand to the driver, and
 * answers block-ack traffic for it. A thread waits on the air and passes each batch to Receive,
 * which filters, deciphers, describes and packs the frames using one snapshot of the registers.
 * Register writes reach the air separately: AfterMacWrite refreshes the acknowledgement address
 * and the block-ack agreements that Respond consults. Totals and block-ack state have a mutex
 * each. Stop must run while the device and the air still exist, because the thread and the
 * callbacks use both.
 */
#include "sim/air/device_air_receiver.h"

#include <algorithm>
#include <cmath>

#include "driver/include/byte_order.h"
#include "sim/device/cipher_engine.h"
#include "sim/device/radio_sleep.h"
#include "sim/device/crystal.h"
#include "sim/device/rx_antennas.h"
#include "sim/device/rx_gain_model.h"
#include "sim/device/rx_impairments.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/vorn_mcu.h"
#include "sim/wire/ieee80211.h"
#include "sim/wire/mac_registers.h"

namespace qx::sim {
namespace {

constexpr AirAddress BROADCAST{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint32_t IV_KEY_ID_BYTE = 3;  // of the IV behind the header: key id in bits 6-7
constexpr int IV_KEY_ID_SHIFT = 6;
constexpr uint8_t RX_WCID_BA_TIDS = 8;  // block-ack bits 16-23 of an entry's second word

// The low word's lowest byte comes first: 0x44332211 and 0x6655 give 11:22:33:44:55:66. Bits 16-31
// of the high word are ignored.
AirAddress AddressOf(uint32_t low, uint32_t high) {
    return {static_cast<uint8_t>(low), static_cast<uint8_t>(low >> 8), static_cast<uint8_t>(low >> 16),
            static_cast<uint8_t>(low >> 24), static_cast<uint8_t>(high), static_cast<uint8_t>(high >> 8)};
}

// The size test comes first, so a truncated frame simply does not match.
bool AddressAt(const std::vector<uint8_t>& frame, size_t at, const AirAddress& address) {
    return frame.size() >= at + MAC_ADDR_LEN && std::equal(address.begin(), address.end(), frame.begin() + at);
}

// Where the BSSID stands in the header, if the frame carries one.
std::optional<size_t> BssidOffset(uint16_t fc) {
    switch (FrameTypeOf(fc)) {
        case FC_TYPE_MGMT: return HDR_ADDR3;
        case FC_TYPE_DATA:
            // The DS bits move the BSSID: address 3 with neither set, address 2 from the access
            // point, address 1 towards it. With both set, the four-address form, no address is the
            // BSSID.
            switch (fc & (FC_TO_DS | FC_FROM_DS)) {
                case 0: return HDR_ADDR3;
                case FC_FROM_DS: return HDR_ADDR2;
                case FC_TO_DS: return HDR_ADDR1;
                default: return std::nullopt;
            }
        default: return std::nullopt;
    }
}

// The device's view of its registers for one batch of frames.
struct ReceiveState {
    bool enabled;
    bool promiscuous;
    AirAddress own;
    AirAddress bssid;
    std::vector<uint8_t> wcidTable;
};

}  // namespace

// Publishes the current register state to the air before any write hook fires, and starts the
// thread last, when the members it uses are ready. The sleep behaviour is looked up here once, so
// it has to be on the device already.
DeviceAirReceiver::DeviceAirReceiver(SimUsbDevice& device, Air& air, RadioId radio,
                                     const DeviceReceiveOptions& options)
    : device_(device),
      sleep_(device.FindBehaviour<SimRadioSleep>()),
      air_(air),
      radio_(radio),
      options_(options),
      format_(RxRecordFormatOf(device.Model(), device.ProductId())),
      keys_(device) {
    UpdateAckAddress();
    UpdateBlockAckBits();
    air_.SetResponder(radio_, this);
    // The callbacks capture raw pointers to the device's behaviours, so they must be cleared
    // before those go; Stop does that.
    if (SimRxImpairments* impairments = SimRxImpairments::Of(device))
        air_.SetReceiverLoss(radio_, [impairments] { return impairments->LossDb(); });
    if (SimRxGain* gain = device.FindBehaviour<SimRxGain>())
        air_.SetReceiverOverload(radio_, [gain](int rssiDbm) { return gain->Overloads(rssiDbm); });
    thread_ = std::make_unique<qx::platform::HostThread>([this] { Run(); });
}

DeviceAirReceiver::~DeviceAirReceiver() { Stop(); }

// The order matters: the flag is set before Wake, so the thread leaves WaitHeard and sees it, and
// the callbacks are withdrawn after the join. A second call finds no thread and clears the same
// settings again.
void DeviceAirReceiver::Stop() {
    stop_ = true;
    air_.Wake(radio_);
    thread_.reset();  // joins
    air_.SetAckAddress(radio_, std::nullopt);
    air_.SetResponder(radio_, nullptr);
    air_.SetReceiverLoss(radio_, nullptr);
    air_.SetReceiverOverload(radio_, nullptr);
}

DeviceReceiveCounts DeviceAirReceiver::Counts() {
    qx::platform::MutexLock lock(mutex_);
    return counts_;
}

void DeviceAirReceiver::AfterMacWrite(SimUsbDevice&, uint16_t offset, uint32_t length) {
    const uint32_t end = uint32_t(offset) + length;
    // One span from SYS_CTRL to the end of the address registers covers both inputs of the
    // acknowledgement address; a write in between costs a needless refresh. Once stopping, the
    // address stays withdrawn.
    if (offset < MAC_REG_ADDR_DW1 + 4 && end > MAC_REG_SYS_CTRL && !stop_) UpdateAckAddress();
    if (offset < MAC_REG_RX_WCID_TABLE + format_.wcidEntries * RX_WCID_ENTRY_SIZE && end > MAC_REG_RX_WCID_TABLE)
        UpdateBlockAckBits();
}

// Rebuilds the agreements from the whole table, so removed or rewritten entries need no tracking
// of their own.
void DeviceAirReceiver::UpdateBlockAckBits() {
    // Read before blockAckMutex_ is taken, so the device is not called with that lock held.
    const std::vector<uint8_t> table =
        device_.ReadMacBytes(MAC_REG_RX_WCID_TABLE, format_.wcidEntries * RX_WCID_ENTRY_SIZE);
    std::map<AirAddress, uint8_t> tids;
    for (uint32_t w = 0; w < format_.wcidEntries; ++w) {
        const uint8_t* entry = &table[w * RX_WCID_ENTRY_SIZE];
        // One bit per TID: 0x05 means agreements for TIDs 0 and 2.
        const uint8_t bits = static_cast<uint8_t>(GetLe32(entry + 4) >> RX_WCID_BA_TID_SHIFT);
        if (bits == 0) continue;
        AirAddress address;
        std::copy_n(entry, MAC_ADDR_LEN, address.begin());
        // Entries sharing an address merge their TIDs.
        tids[address] |= bits;
    }
    qx::platform::MutexLock lock(blockAckMutex_);
    blockAckTids_ = std::move(tids);
    // A scoreboard goes with its agreement, so a later agreement for the same transmitter and TID
    // starts with a fresh window.
    std::erase_if(scoreboards_, [this](const auto& board) {
        const auto it = blockAckTids_.find(board.first.first);
        return it == blockAckTids_.end() || !(it->second >> board.first.second & 1);
    });
}

// Answers a block-ack request or an aggregated QoS data frame with a compressed Block Ack,
// provided the transmitter has an agreement for the TID. Other frames get nullopt.
std::optional<std::vector<uint8_t>> DeviceAirReceiver::Respond(const AirFrame& frame) {
    const std::optional<BlockAckRequestFields> bar = BlockAckRequestOf(frame.bytes);
    const std::optional<QosDataFields> data = bar ? std::nullopt : QosDataOf(frame.bytes);
    if (!bar && !data) return std::nullopt;
    const AirAddress transmitter = bar ? bar->transmitter : data->transmitter;
    const AirAddress receiver = bar ? bar->receiver : data->receiver;
    const uint8_t tid = bar ? bar->tid : data->tid;
    const uint16_t sequence = bar ? bar->startSequence : data->sequence;

    qx::platform::MutexLock lock(blockAckMutex_);
    const auto bits = blockAckTids_.find(transmitter);
    // The TID is tested first because the table has bits for TIDs 0-7, while a frame can name up
    // to 15.
    if (tid >= RX_WCID_BA_TIDS || bits == blockAckTids_.end() || !(bits->second >> tid & 1)) return std::nullopt;
    // The sequence number seeds a new scoreboard; an existing one is kept as it is.
    auto board = scoreboards_.try_emplace({transmitter, tid}, sequence, BlockAckScoreboard::MAX_WINDOW).first;
    if (bar) {
        board->second.OnBlockAckRequest(sequence);
        // Checked after the request has updated the scoreboard: a request that wants no answer
        // still takes effect.
        if (bar->noAck) return std::nullopt;
    } else {
        board->second.OnData(sequence);
        // A frame sent outside an A-MPDU is recorded for later Block Acks but gets none itself.
        if (!frame.ampdu) return std::nullopt;
    }
    return CompressedBlockAck(transmitter, receiver, tid, board->second);
}

// Without a sleep behaviour the radio counts as awake.
bool DeviceAirReceiver::Awake() { return sleep_ == nullptr || !sleep_->AsleepAt(qx::platform::ClockNow()); }
// The frame's frequency-offset report; a beacon of the BSS also sets the offset the MCU
// answers with (tag 1) and the one the crystal keeps for the run's timeline.
void DeviceAirReceiver::NoteFrequencyOffset(SimCrystal& crystal, const HeardFrame& heard, uint16_t fc,
                                            RxFrameReport& report) {
    report.freqOffset = crystal.Report(device_, air_.CarrierPpmOf(heard.from), heard.frame.channel,
                                       heard.frame.phy.mode == AirMode::CCK);
    // Relies on RX_INFO_MY_BSS, so the caller must have compared the BSSID before.
    const bool bssBeacon = (report.rxInfo & RX_INFO_MY_BSS) != 0 && FrameTypeOf(fc) == FC_TYPE_MGMT &&
                           FrameSubtypeOf(fc) == SUBTYPE_BEACON;
    if (!bssBeacon) return;
    crystal.NoteBssBeaconReport(report.freqOffset);
    if (SimVornMcu* mcu = device_.FindBehaviour<SimVornMcu>()) mcu->SetCrystalOffset(static_cast<uint8_t>(report.freqOffset));
}

// With the receiver disabled the radio has no acknowledgement address, so senders get no ACK from
// it.
void DeviceAirReceiver::UpdateAckAddress() {
    if (!(device_.ReadMac32(MAC_REG_SYS_CTRL) & SYS_CTRL_RX_ENABLE)) {
        air_.SetAckAddress(radio_, std::nullopt);
        return;
    }
    air_.SetAckAddress(radio_, AddressOf(device_.ReadMac32(MAC_REG_ADDR_DW0), device_.ReadMac32(MAC_REG_ADDR_DW1)));
}

void DeviceAirReceiver::Run() {
    for (;;) {
        std::vector<HeardFrame> frames = air_.WaitHeard(radio_);
        // Tested before the batch is used: frames that arrive together with the stop are dropped.
        if (stop_) return;
        if (!frames.empty()) Receive(frames);
    }
}

void DeviceAirReceiver::Receive(const std::vector<HeardFrame>& frames) {
    if (sleep_ != nullptr) {
        // A wake-up due switches the MAC's enables back on, and with them the acknowledgements.
        sleep_->Settle(device_);
        UpdateAckAddress();
    }
    // Read once per batch: a register written while the batch is processed takes effect with the
    // next one.
    ReceiveState state;
    state.enabled = (device_.ReadMac32(MAC_REG_SYS_CTRL) & SYS_CTRL_RX_ENABLE) != 0;
    // A filter of 0 drops nothing, so unicast frames for other stations are handed up too.
    state.promiscuous = device_.ReadMac32(MAC_REG_RX_FILTER) == 0;
    state.own = AddressOf(device_.ReadMac32(MAC_REG_ADDR_DW0), device_.ReadMac32(MAC_REG_ADDR_DW1));
    state.bssid = AddressOf(device_.ReadMac32(MAC_REG_BSSID_DW0), device_.ReadMac32(MAC_REG_BSSID_DW1));
    state.wcidTable = device_.ReadMacBytes(MAC_REG_RX_WCID_TABLE, format_.wcidEntries * RX_WCID_ENTRY_SIZE);

    SimRxGain* gain = device_.FindBehaviour<SimRxGain>();
    SimRxAntennas* antennas = SimRxAntennas::Of(device_);
    // The device's carrier follows its crystal and trim: what others hear from it, and what
    // its reports measure the senders' carriers against.
    SimCrystal* crystal = device_.FindBehaviour<SimCrystal>();
    if (crystal != nullptr) air_.SetCarrierPpm(radio_, crystal->LocalPpm(device_));
    DeviceReceiveCounts seen;
    seen.heard = frames.size();
    RxRecordPacker packer(options_.packing, device_.MaxPacketSize());
    for (const HeardFrame& heard : frames) {
        const std::vector<uint8_t>& frame = heard.frame.bytes;
        // Judged at the time the frame was heard, not now, since the thread may run later than the
        // air.
        if (sleep_ != nullptr && sleep_->AsleepAt(heard.time)) {
            ++seen.asleep;
            continue;
        }
        if (!state.enabled) {
            ++seen.receiverOff;
            continue;
        }
        // VHT needs the newer RxWI layout, and no record may exceed the format's MPDU limit.
        if ((heard.frame.phy.mode == AirMode::VHT && format_.variant != RxWiVariant::NEWER) ||
            frame.size() > format_.maxMpduLength) {
            ++seen.unsupported;
            continue;
        }
        // The antenna that takes the frame moves the signal the device measures.
        const int antennaDb = antennas != nullptr
                                  ? static_cast<int>(std::lround(antennas->Take(device_, heard.from, heard.time).gainDb))
                                  : 0;
        if (heard.fcsError) {  // the air failed it: the receiver lost SNR, or was overloaded
            if (gain != nullptr) gain->CountFcsError(device_);
            continue;
        }
        // An ACK already holds frame control and address 1, so the reads that follow stay inside
        // the frame.
        if (frame.size() < ACK_FRAME_BYTES) continue;  // shorter than any frame: not decoded
        const uint16_t fc = GetLe16(frame.data());
        const bool group = (frame[HDR_ADDR1] & GROUP_ADDRESS_BIT) != 0;
        const bool toMe = !group && AddressAt(frame, HDR_ADDR1, state.own);
        // Group frames pass whatever their BSSID; the driver can tell them apart by
        // RX_INFO_MY_BSS.
        if (!state.promiscuous && !group && !toMe) {
            ++seen.filtered;
            continue;
        }
        // Comes after the address filter and applies to own unicast frames alone, so overheard
        // traffic does not disturb the retry record.
        if (toMe && retries_.IsRepeat(frame)) {
            ++seen.repeats;
            continue;
        }

        RxFrameReport report;
        report.phy = heard.frame.phy;
        // Antenna gain moves signal and SNR alike, as the noise is taken to stay the same.
        report.rssiDbm = heard.rssiDbm + antennaDb;
        report.snrDb = heard.snrDb + antennaDb;
        report.l2Pad = options_.l2Pad;
        report.wcid = format_.wcidUnknown;
        if (toMe) report.rxInfo |= RX_INFO_U2M;
        if (group) report.rxInfo |= AddressAt(frame, HDR_ADDR1, BROADCAST) ? RX_INFO_BCAST : RX_INFO_MCAST;
        if (const std::optional<size_t> at = BssidOffset(fc); at && AddressAt(frame, *at, state.bssid)) {
            report.rxInfo |= RX_INFO_MY_BSS;
            // Beacons of the own BSS are passed on to the sleep model with their time on the air.
            if (sleep_ != nullptr && FrameTypeOf(fc) == FC_TYPE_MGMT && FrameSubtypeOf(fc) == SUBTYPE_BEACON)
                sleep_->NoteBeacon(heard.time);
        }
        if (heard.frame.ampdu) report.rxInfo |= RX_INFO_AMPDU;
        // Has to follow the BSSID comparison, whose flag decides whether a beacon updates the
        // crystal.
        if (crystal != nullptr) NoteFrequencyOffset(*crystal, heard, fc, report);
        bool knownTransmitter = false;
        if (frame.size() >= HDR_ADDR2 + MAC_ADDR_LEN) {
            // The lowest matching entry wins. Its index becomes the WCID, which also selects the
            // key below.
            for (uint32_t w = 0; w < format_.wcidEntries; ++w) {
                const uint8_t* entry = &state.wcidTable[w * RX_WCID_ENTRY_SIZE];
                if (!std::equal(entry, entry + MAC_ADDR_LEN, frame.begin() + HDR_ADDR2)) continue;
                report.wcid = static_cast<uint8_t>(w);
                knownTransmitter = true;
                const uint32_t second = GetLe32(entry + 4);
                if (IsQosDataFrame(fc) && frame.size() >= HDR_QOS_CTRL + QOS_CONTROL_BYTES) {
                    // QoS control ends the header unless HT control follows it: for a 30-byte
                    // header with the Order bit, 30 - 2 - 4 puts it at byte 24.
                    const uint8_t tid = frame[DataHeaderLength(fc) - QOS_CONTROL_BYTES -
                                              ((fc & FC_ORDER) ? HT_CONTROL_BYTES : 0)] & QOS_TID_MASK;
                    // The TID limit keeps the shift within the entry's eight block-ack bits.
                    if (tid < 8 && (second >> (RX_WCID_BA_TID_SHIFT + tid) & 1)) report.rxInfo |= RX_INFO_BA;
                }
                break;
            }
        }
        RxCipherResult cipher;
        if ((fc & FC_PROTECTED) && FrameTypeOf(fc) != FC_TYPE_CONTROL) {
            // Data headers vary in length with the frame control bits; management frames use the
            // plain three-address header.
            const size_t header = FrameTypeOf(fc) == FC_TYPE_DATA ? DataHeaderLength(fc) : HDR_LEN_3ADDR;
            // Ensures the IV's fourth byte exists. Its top two bits are the key id: 0x60 gives key
            // 1.
            if (frame.size() > header + IV_KEY_ID_BYTE) {
                report.keyIndex = static_cast<uint8_t>(frame[header + IV_KEY_ID_BYTE] >> IV_KEY_ID_SHIFT);
                // Keys are found through the WCID, so a frame from an unknown transmitter keeps
                // its key index but is not deciphered.
                if (knownTransmitter) {
                    if (const std::optional<SimReceiveKey> key = keys_.ReceiveKey(report.wcid, report.keyIndex, group))
                        cipher = DecryptReceivedFrame(frame, header, *key);
                }
            }
        }
        // The frame goes up as it was heard, without the decrypted flag, which leaves any
        // deciphering to the driver.
        if (cipher.outcome == RxCipherOutcome::NOT_HANDLED) {
            packer.Add(format_, report, frame);
            ++seen.handedUp;
            continue;
        }
        // Frames that fail the ICV or MIC check are flagged as decrypted too and still handed up;
        // the error bits tell the driver.
        report.rxInfo |= RX_INFO_DECRYPTED;
        if (cipher.outcome == RxCipherOutcome::ICV_ERROR) report.rxInfo |= RX_INFO_CIPHER_ERR_ICV;
        if (cipher.outcome == RxCipherOutcome::MIC_ERROR) report.rxInfo |= RX_INFO_CIPHER_ERR_MIC;
        ++seen.decrypted;
        packer.Add(format_, report, cipher.frame);
        ++seen.handedUp;
    }

    // Packing spans the whole batch, so several records may share a transfer and nothing is queued
    // before the last frame is handled.
    std::vector<std::vector<uint8_t>> transfers = packer.Take();
    seen.transfers = transfers.size();
    for (std::vector<uint8_t>& transfer : transfers) device_.QueueBulkIn(std::move(transfer), true);

    // The batch's counts are added in one locked step, so Counts sees whole batches. Frames with a
    // bad FCS or too few bytes appear in heard and in no other count.
    qx::platform::MutexLock lock(mutex_);
    counts_.heard += seen.heard;
    counts_.handedUp += seen.handedUp;
    counts_.filtered += seen.filtered;
    counts_.repeats += seen.repeats;
    counts_.receiverOff += seen.receiverOff;
    counts_.asleep += seen.asleep;
    counts_.unsupported += seen.unsupported;
    counts_.decrypted += seen.decrypted;
    counts_.transfers += seen.transfers;
}

}  // namespace qx::sim
