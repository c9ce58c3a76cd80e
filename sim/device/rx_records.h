// The device side of the bulk-in pipe: each frame the chip receives becomes a receive record
// in the chip's layout, and records go to the host packed into bulk-in transfers.
//
// A record, MAC generation 2 (E1xx chips): RxDmaHeader, RxInfo, RxWI, frame, zero padding.
// A record, MAC generation 1 (older chips): RxDmaHeader, RxWI, frame, zero padding, RxInfo.
// The RxDmaHeader's low 16 bits (DmaLength) count the RxWI, the frame and the padding, a
// multiple of 4; the next record starts DmaLength + 8 bytes after this one. All words are
// little-endian.
//
// RxWI sizes: 28 on the E1xx chips but E1A4 (and any device with product id E100), 24 on
// E1A4 and D6BC, 20 on C8F1, 16 on the other older chips. The newer RxWI layout is that of
// MAC generation 2 except E1A4; the older layout has chip variants in word 3 (C8F1, C8D3,
// E1A4).
//
// Raw signal values, with zero calibration (no LNA gain, no path offset; the driver corrects
// by the board's calibration as it would for a real chip's readings):
//   older chips:  raw RSSI = -12 - dBm;  E1xx but E1A4: raw RSSI = dBm as a signed byte;
//   E1A4: gain stage g (bits 6-7) and value v (bits 0-5) with dBm = 8 - T[g] - v, T = {-2, 15,
//   33} (the 20 MHz table, signal byte bit 7 clear); E1F6 class: raw SNR = dB / 0.1881;
//   others: raw SNR = dB.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/air/air_phy.h"
#include "sim/device/chip_models.h"

namespace qx::sim {

// RxInfo bits (the same in both MAC generations).
constexpr uint32_t RX_INFO_BA = 1u << 0;          // frame of an established block-ack session
constexpr uint32_t RX_INFO_U2M = 1u << 4;         // unicast to this device
constexpr uint32_t RX_INFO_MCAST = 1u << 5;       // group address other than broadcast
constexpr uint32_t RX_INFO_BCAST = 1u << 6;
constexpr uint32_t RX_INFO_MY_BSS = 1u << 7;      // from the BSS the MAC is set to
constexpr uint32_t RX_INFO_CRC = 1u << 8;         // FCS error
constexpr uint32_t RX_INFO_CIPHER_ERR_SHIFT = 9;  // bits 9-10: 0 none, 1 ICV, 2 MIC
constexpr uint32_t RX_INFO_CIPHER_ERR_ICV = 1u << RX_INFO_CIPHER_ERR_SHIFT;
constexpr uint32_t RX_INFO_CIPHER_ERR_MIC = 2u << RX_INFO_CIPHER_ERR_SHIFT;
constexpr uint32_t RX_INFO_L2PAD = 1u << 14;      // two pad bytes follow the 802.11 header
constexpr uint32_t RX_INFO_AMPDU = 1u << 15;
constexpr uint32_t RX_INFO_DECRYPTED = 1u << 16;

constexpr uint8_t RX_WCID_UNKNOWN = 255;
constexpr uint8_t RX_WCID_UNKNOWN_E1A4 = 127;

// Bits 30-31 of the first word of a buffer on chips with a microcontroller: 1 marks a
// microcontroller packet rather than receive records.
constexpr uint32_t RX_DMA_PORT_SHIFT = 30;

enum class RxWiVariant : uint8_t { OLDER, OLDER_C8F1, OLDER_C8D3, OLDER_E1A4, NEWER };
enum class RxSignalScale : uint8_t { OLDER, E1A4, E1XX };

// How a chip lays out its receive records.
struct RxRecordFormat {
    uint8_t macGeneration;    // 2: RxInfo before the RxWI; 1: behind the record's data
    uint8_t rxwiSize;
    RxWiVariant variant;
    RxSignalScale rssiScale;
    bool snrScaled;           // E1F6 class: raw SNR in 0.1881 dB steps
    uint8_t wcidUnknown;      // reported for a transmitter the WCID table lacks
    uint16_t wcidEntries;     // receive WCID table entries searched
    uint16_t maxMpduLength;   // what the RxWI's MPDU length field holds (12 or 14 bits)
};
RxRecordFormat RxRecordFormatOf(const ChipModel& model, uint16_t productId);

// What the chip reports of one received frame besides the frame.
struct RxFrameReport {
    uint32_t rxInfo = 0;      // RX_INFO_* bits (L2Pad is set by BuildRxRecord from `l2Pad`)
    uint8_t wcid = RX_WCID_UNKNOWN;
    uint8_t keyIndex = 0;
    AirPhy phy;
    uint8_t stbc = 0;
    int rssiDbm = -99;
    int snrDb = 0;
    uint8_t chains = 2;       // receive chains that report an RSSI (1 to 3); the others read 0
    int8_t freqOffset = 0;
    bool l2Pad = false;       // two pad bytes after a header whose length is not a multiple of 4
};

// The raw RSSI and SNR bytes of the chip's scale.
uint8_t RawRssiOf(RxSignalScale scale, int dbm);
uint8_t RawSnrOf(bool scaled, int db);

// One receive record of the frame (an 802.11 frame without FCS). TID and sequence number come
// from the frame; the MPDU length is the frame's length (pad bytes not counted).
std::vector<uint8_t> BuildRxRecord(const RxRecordFormat& format, const RxFrameReport& report,
                                   const std::vector<uint8_t>& frame);

// How records go to the host. Records are gathered into an aggregate of at most
// `aggregateLimit` bytes (a record longer than that goes alone); an aggregate whose length is
// a whole number of bulk packets gets 4 zero bytes so that it ends with a short packet. The
// aggregate leaves in transfers of at most `transferLimit` bytes (whole packets): each full
// transfer ends with a zero-length packet and the host gathers it with the next, which is how
// a record comes to be split across transfers; the last transfer of an aggregate is short.
// The host's buffers hold 0x6000 bytes and it drops an aggregate longer than that, so the
// aggregate limit is kept below it.
struct RxPacking {
    uint32_t aggregateLimit = 0x5000;
    uint32_t transferLimit = 0x4000;
};
constexpr uint32_t RX_HOST_BUFFER_BYTES = 0x6000;
constexpr uint32_t RX_AGGREGATE_TAIL = 4;  // zero bytes that make a whole-packet aggregate short

// The transfers that carry `records` in order; queue each with SimUsbDevice::QueueBulkIn
// (endTransfer true).
std::vector<std::vector<uint8_t>> PackRxRecords(std::vector<std::vector<uint8_t>> records, const RxPacking& packing,
                                                uint16_t packetSize);

// Packs as PackRxRecords does, one record at a time: Add writes a frame's record (as
// BuildRxRecord builds it) straight into the aggregate it goes in, without a buffer of its own.
class RxRecordPacker {
public:
    RxRecordPacker(const RxPacking& packing, uint16_t packetSize);
    void Add(const RxRecordFormat& format, const RxFrameReport& report, const std::vector<uint8_t>& frame);
    void AddRecord(std::vector<uint8_t> record);
    // The transfers of the records added so far, in order; the packer is empty again.
    std::vector<std::vector<uint8_t>> Take();

private:
    void Flush();

    const uint16_t packetSize_;
    const uint32_t aggregateLimit_;
    const uint32_t transferLimit_;
    std::vector<uint8_t> aggregate_;
    std::vector<std::vector<uint8_t>> transfers_;
};

}  // namespace qx::sim
