// The device side of the bulk-out pipes: every transfer that carries frame records (data,
// management, Null and PS-Poll frames) is taken apart the way the chip's USB DMA engine
// reads it: TxInfo (4 bytes), TxWI (16 or 20 bytes by chip), the 802.11 frame with the
// header padded to 4 bytes on data frames, zero padding of the record to 4 bytes, and the
// zero bytes that end the transfer. The decoded records are kept for tests (and, later,
// for the air).
//
// MCU command packets and firmware chunks (newer descriptor layout: port bits 30-31 set, or
// the fixed bit 19 clear) are not frame records: they are left to the next behaviour or to
// the device's own bulk-out record.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/kernel/mutex.h"
#include "sim/device/chip_models.h"
#include "sim/device/device_behaviour.h"

namespace qx::sim {

// Which descriptor layouts a chip reads.
struct TxDescriptorFormat {
    bool newerTxInfo;    // MAC generation 2
    bool newerTxWi;      // MAC generation 2 except E1A4
    uint8_t txwiSize;    // 16 or 20
};
TxDescriptorFormat TxDescriptorFormatOf(const ChipModel& model, uint16_t productId);

// One frame record as the chip read it.
struct SimTxRecord {
    uint32_t txInfo = 0;
    uint32_t length = 0;          // TxInfo length: bytes after the TxInfo up to the end of the padding
    bool nextValid = false;
    bool burst = false;
    bool wiv = false;
    uint8_t queueSelect = 0;
    uint32_t driverMarks = 0;     // TxInfo segment end / segment index / pad / non-QoS bits left set
    uint8_t txwiSegmentIndex = 0; // newer layout: segment index left in TxWI word 4 (0 on the wire)
    std::vector<uint8_t> txwi;
    uint8_t wcid = 0;
    uint16_t mpduLength = 0;
    uint8_t packetId = 0;
    std::vector<uint8_t> frame;   // the MPDU, header pad removed
    std::string error;            // empty for a well-formed record

    uint16_t FrameControl() const;
    uint8_t Type() const;
    uint8_t Subtype() const;
    bool IsQosData() const;
    bool IsBar() const;
    uint8_t Tid() const;          // QoS data: QoS control; BAR: BAR control; otherwise 0
    uint16_t SequenceNumber() const;
    uint8_t FragmentNumber() const;
    uint16_t BarStartingSequence() const;
    uint8_t BarFragmentBits() const;  // bits 0-3 of the starting sequence control
};

// One bulk-out transfer carrying records.
struct SimTxTransfer {
    uint8_t endpoint = 0;
    std::vector<uint8_t> bytes;
    std::vector<SimTxRecord> records;
    size_t tailLength = 0;        // bytes after the last record
    bool tailZero = false;        // all of them zero
    std::string error;            // empty when every record and the tail are well formed
};

class BulkOutRecordParser final : public DeviceBehaviour {
public:
    explicit BulkOutRecordParser(TxDescriptorFormat format) : format_(format) {}

    bool OnBulkOut(SimUsbDevice& device, uint8_t endpoint, const uint8_t* data, size_t length) override;

    // Decodes one transfer (no state).
    static SimTxTransfer Decode(TxDescriptorFormat format, uint8_t endpoint, const uint8_t* data, size_t length);
    // The same without a copy of the transfer's bytes (`bytes` stays empty).
    static SimTxTransfer DecodeRecords(TxDescriptorFormat format, uint8_t endpoint, const uint8_t* data, size_t length);
    // True when the transfer is an MCU packet or firmware chunk rather than frame records.
    static bool IsCommandPacket(TxDescriptorFormat format, const uint8_t* data, size_t length);

    // Transfers decoded so far (taken: the record is emptied). endpoint 0: every endpoint.
    std::vector<SimTxTransfer> Take(uint8_t endpoint = 0);
    size_t Count();

private:
    TxDescriptorFormat format_;
    qx::platform::Mutex mutex_;
    std::deque<SimTxTransfer> transfers_;
};

}  // namespace qx::sim
