// The firmware loader of the Vorn MCU (E1xx chips), as the host sees it:
//
//  - Ext1 0x0230: bit 0 says the MCU runs firmware. While a segment is downloaded the host
//    writes each chunk's target address here.
//  - Ext1 0x0234: the chunk handshake. The host writes the chunk length into bits 16-31;
//    when the chunk has arrived the device sets bit 31 (done) and puts the number of bytes it
//    took into bits 16-29.
//  - Chunks arrive on the command endpoint (the device's first bulk-out endpoint, which the
//    host's rotated pipe table calls pipe 4) as a 4-byte information word
//    (length in bits 0-13, packet type 2 in bits 27-29, port 0) followed by the bytes (and
//    the 4 zero bytes every command transfer carries), each after the host announced its
//    length in Ext1 0x0234. The bytes land in MCU memory at the target address.
//  - Vendor request 0x01 value 0x12 starts the firmware, with the 64-byte ILM head as its
//    data stage, or without data when the head was downloaded to 0x80000 before; the device
//    then sets bit 0 of Ext1 0x0230.
//  - Vendor request 0x01 value 1 resets the device: the MCU stops (bit 0 cleared).
//  - Vendor requests 0x01 value 0x13 / 0x14 open and close the 16-bit vector-block write
//    (its words land in MAC space from 0xEF00 through request 0x22); only counted here.
//
// The loader checks no image: it takes what arrives. Faults: chunks whose done bit never
// comes, a wrong length taken, a firmware that does not start.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/kernel/mutex.h"
#include "sim/device/device_behaviour.h"
#include "sim/wire/mac_registers.h"
#include "sim/wire/usb_requests.h"

namespace qx::sim {

class SimUsbDevice;

struct VornChunkRecord {
    uint32_t target;          // Ext1 0x0230 when the chunk arrived
    uint32_t length;          // bytes taken
    uint32_t infoWord;
    size_t transferLength;    // bytes of the whole bulk-out transfer
    uint32_t announcedLength; // bits 16-31 of Ext1 0x0234 when the chunk arrived
};

class SimVornFwLoader final : public DeviceBehaviour {
public:
    static constexpr uint32_t FW_RUNNING = 0x1;
    static constexpr uint32_t CHUNK_DONE = 0x80000000u;
    static constexpr uint32_t CHUNK_LENGTH_MASK = 0x3FFF;  // bits 16-29 of the handshake
    static constexpr uint32_t ILM_HEAD_ADDRESS = 0x80000;
    static constexpr uint32_t ILM_HEAD_BYTES = 64;

    // Creates the loader and adds it to the device; the device owns it.
    static SimVornFwLoader& Attach(SimUsbDevice& device);

    bool OnBulkOut(SimUsbDevice& device, uint8_t endpoint, const uint8_t* data, size_t length) override;
    bool OnControlRequest(SimUsbDevice& device, const ControlSetup& setup, uint8_t* data, uint32_t& length,
                          USBD_STATUS& status) override;

    // ---- fault injection ----
    // The next `count` chunks (-1: every one) are taken but never reported done.
    void WithholdChunkDone(int count);
    // The next `count` chunks (-1: every one) report one byte fewer than they carried.
    void MisreportChunkLength(int count);
    // Start requests are accepted but the firmware never reports running.
    void RefuseStart(bool refuse);

    // ---- what arrived ----
    // MCU memory received by chunks (0 where nothing arrived).
    std::vector<uint8_t> Memory(uint32_t address, uint32_t length);
    std::vector<VornChunkRecord> Chunks();
    std::vector<VornChunkRecord> TakeChunks();
    uint64_t StartCount();
    // The head the last start used: its data stage, or memory at 0x80000 without one.
    std::vector<uint8_t> StartHead();
    bool LastStartHadData();
    uint64_t ResetCount();
    uint64_t VectorOpenCount();
    uint64_t VectorCloseCount();
    uint64_t RejectedTransfers();  // chunk transfers shorter than their information word

private:
    static constexpr uint32_t kPageBytes = 4096;
    using Page = std::array<uint8_t, kPageBytes>;

    explicit SimVornFwLoader(uint8_t commandEndpoint) : commandEndpoint_(commandEndpoint) {}
    void StoreLocked(uint32_t address, const uint8_t* data, uint32_t length);
    std::vector<uint8_t> MemoryLocked(uint32_t address, uint32_t length) const;

    const uint8_t commandEndpoint_;
    qx::platform::Mutex mutex_;
    std::map<uint32_t, Page> memory_;  // by page number
    std::vector<VornChunkRecord> chunks_;
    int withholdDone_ = 0;
    int misreport_ = 0;
    bool refuseStart_ = false;
    uint64_t starts_ = 0;
    std::vector<uint8_t> startHead_;
    bool startHadData_ = false;
    uint64_t resets_ = 0;
    uint64_t vectorOpens_ = 0;
    uint64_t vectorCloses_ = 0;
    uint64_t rejected_ = 0;
};

}  // namespace qx::sim
