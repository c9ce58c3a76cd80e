// A simulated device's radio receiving: a platform thread takes the frames the radio hears
// (Air::WaitHeard) and hands those the device accepts to the host as receive records in the
// chip's layout (sim/device/rx_records.h), packed into bulk-in transfers.
//
// What the device accepts, from its MAC registers as the driver set them:
//   - nothing while MAC 0x1004 (system control) has its receive-enable bit clear;
//   - with the receive filter (MAC 0x1400) 0, everything (monitor mode);
//   - otherwise frames whose Address 1 is the device's address (MAC 0x1008/0x100C; the
//     unicast mask byte is ignored) or a group address. The filter's individual drop bits are
//     not modelled;
//   - VHT frames only on chips with the newer RxWI layout, and no frame longer than the
//     RxWI's MPDU length field holds (4095 bytes in the older layout);
//   - a unicast retry of a frame already handed up is dropped (RetryFilter).
// Frames are lost with an FCS error (MAC 0x1700) when their signal saturates the receiver
// (sim/device/rx_gain_model.h), and, on the newer chips, when the air failed them for the SNR
// an uncalibrated radio costs (sim/device/rx_impairments.h; the receiver gives the air its
// loss, Air::SetReceiverLoss, so such frames go unacknowledged).
// Nothing is heard while the radio sleeps (sim/device/radio_sleep.h); a beacon of the BSSID
// of MAC 0x1010 tells the sleep model the TBTT.
// It reports: the WCID of the transmitter from the receive WCID table (MAC 0x1800 + 8 x WCID:
// address bytes 0-3, then bytes 4-5 in bits 0-15; 255, on E1A4 127, when absent); RxInfo.Ba for
// QoS data of a TID whose block-ack bit (bit 16 + TID of the entry's second word) is set;
// U2M, Mcast, Bcast from Address 1; MyBss when the frame's BSSID field equals MAC 0x1010/
// 0x1014; Ampdu when the frame came inside an A-MPDU; the key index of a protected frame's
// IV; RSSI and SNR from the link, moved by the gain of the antenna that took the frame
// (sim/device/rx_antennas.h; whether it was decoded stays the link's); the PHY setting the
// frame went at.
//
// Protected frames of a transmitter in the receive WCID table go through the cipher engine
// (sim/device/cipher_engine.h) with the key the key tables give for the WCID and the frame's
// key id (sim/device/key_tables.h): a frame it decrypts goes up without its security header
// and trailer, with Decrypted set and CipherErr 1 (ICV) or 2 (MIC) when the check failed.
// Frames of an unknown transmitter, of a WCID without a key or of a cipher the engine does
// not do go up as received, Decrypted and CipherErr clear.
//
// While receiving is enabled it acknowledges unicast frames to its address on the air
// (Air::SetAckAddress), following writes of the address and system-control registers.
// Where the receive WCID table gives a transmitter's TID its block-ack bit, the device is the
// recipient of an agreement (as the AirResponder of its radio): it keeps a 64-frame
// scoreboard for the pair from the first frame or Block Ack Request heard, answers that TID's
// Block Ack Requests (unless they ask for no acknowledgement) and its A-MPDU frames with a
// compressed Block Ack, and forgets the scoreboard when the bit is cleared.
//
// Lifetime: add it to the device it belongs to (AddBehaviour); Stop() before the device goes
// (the destructor stops too).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>

#include "platform/kernel/host_thread.h"
#include "platform/kernel/mutex.h"
#include "sim/air/air.h"
#include "sim/air/block_ack_scoreboard.h"
#include "sim/air/retry_filter.h"
#include "sim/device/device_behaviour.h"
#include "sim/device/key_tables.h"
#include "sim/device/rx_records.h"

namespace qx::sim {

class SimRadioSleep;
class SimCrystal;
class SimUsbDevice;

struct DeviceReceiveOptions {
    RxPacking packing;
    bool l2Pad = false;  // pad data headers to 4 bytes (RxInfo.L2Pad)
};

// What the receive side did with the frames its radio heard.
struct DeviceReceiveCounts {
    uint64_t heard = 0;        // frames taken from the air
    uint64_t handedUp = 0;     // records sent to the host
    uint64_t filtered = 0;     // not for this device (address filter)
    uint64_t repeats = 0;      // unicast retries already handed up
    uint64_t receiverOff = 0;  // heard while receiving was disabled
    uint64_t asleep = 0;       // heard while the radio slept (sim/device/radio_sleep.h)
    uint64_t unsupported = 0;  // a PHY mode or a length the chip does not receive
    uint64_t decrypted = 0;    // handed up decrypted (with or without a cipher error)
    uint64_t transfers = 0;    // bulk-in transfers queued
};

class DeviceAirReceiver final : public DeviceBehaviour, public AirResponder {
public:
    DeviceAirReceiver(SimUsbDevice& device, Air& air, RadioId radio, const DeviceReceiveOptions& options = {});
    ~DeviceAirReceiver() override;
    DeviceAirReceiver(const DeviceAirReceiver&) = delete;
    DeviceAirReceiver& operator=(const DeviceAirReceiver&) = delete;

    // Ends the receiving thread; frames heard afterwards stay in the air's queue.
    void Stop();
    DeviceReceiveCounts Counts();
    RadioId Radio() const { return radio_; }

    void AfterMacWrite(SimUsbDevice& device, uint16_t offset, uint32_t length) override;
    std::optional<std::vector<uint8_t>> Respond(const AirFrame& frame) override;
    bool Awake() override;

private:
    void Run();
    void Receive(const std::vector<HeardFrame>& frames);
    void UpdateAckAddress();
    void NoteFrequencyOffset(SimCrystal& crystal, const HeardFrame& heard, uint16_t fc, RxFrameReport& report);
    void UpdateBlockAckBits();

    SimUsbDevice& device_;
    SimRadioSleep* const sleep_;   // the device's, when it has one
    Air& air_;
    const RadioId radio_;
    const DeviceReceiveOptions options_;
    const RxRecordFormat format_;
    RetryFilter retries_;  // the receiving thread's own
    SimKeyTables keys_;
    qx::platform::Mutex mutex_;
    DeviceReceiveCounts counts_;
    qx::platform::Mutex blockAckMutex_;  // a leaf: the air calls Respond under its lock
    std::map<AirAddress, uint8_t> blockAckTids_;  // per transmitter: TIDs with the block-ack bit
    std::map<std::pair<AirAddress, uint8_t>, BlockAckScoreboard> scoreboards_;
    std::atomic<bool> stop_{false};
    std::unique_ptr<qx::platform::HostThread> thread_;
};

}  // namespace qx::sim
