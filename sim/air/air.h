// The radio medium between simulated devices, peers and the frame injector. A radio sends a
// frame on a channel with a PHY setting and a power; every other radio tuned to that channel
// hears it at the sender's power less the path loss of their link, unless the link's loss
// model drops it or the signal is too weak to decode. Loss draws come from the air's seed
// (a run's seed), so a run replays the same losses. Each transmission is recorded with its
// airtime; sending takes no time on the clock.
//
// Thread-safe; Transmit never blocks and may be called from a device hook at dispatch level.
//
//   qx::sim::Air air(qx::platform::RunSeed());
//   RadioId ap = air.AddRadio("ap", 6), sta = air.AddRadio("sta", 6);
//   air.SetPathLoss(ap, sta, 70);
//   air.Transmit(ap, {6, phy, 20, beacon});
//   for (const HeardFrame& heard : air.TakeHeard(sta)) ...
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/mutex.h"
#include "sim/air/air_phy.h"
#include "sim/air/pcap_file.h"

namespace qx::sim {

using RadioId = uint32_t;

// One frame as sent: the 802.11 frame (no FCS) and how it went on the air.
struct AirFrame {
    uint8_t channel = 1;
    AirPhy phy;
    int8_t powerDbm = 20;
    std::vector<uint8_t> bytes;
};

// One frame as a radio heard it.
struct HeardFrame {
    uint64_t transmission = 0;  // the number of the transmission (1, 2, ...)
    RadioId from = 0;
    AirFrame frame;
    int rssiDbm = 0;
    int snrDb = 0;
    qx::platform::Ticks time = 0;
};

// The record of one transmission.
struct TransmissionRecord {
    uint64_t number = 0;
    qx::platform::Ticks time = 0;
    RadioId from = 0;
    uint8_t channel = 0;
    AirPhy phy;
    int8_t powerDbm = 0;
    uint32_t length = 0;
    uint32_t airtimeUs = 0;           // 0 when the PHY setting has no rate
    std::vector<RadioId> heardBy;     // in the order the radios were added
    std::vector<RadioId> lostAt;      // tuned and in range, dropped by the link's loss model
};

class Air {
public:
    static constexpr int NOISE_FLOOR_DBM = -95;
    static constexpr int MIN_SNR_DB = 4;              // weaker frames are not decoded
    static constexpr int DEFAULT_PATH_LOSS_DB = 50;   // links without a path loss of their own
    static constexpr size_t HEARD_LIMIT = 1024;       // per radio; the oldest heard frame goes first
    static constexpr size_t RECORD_LIMIT = 65536;     // transmissions kept; the oldest go first

    explicit Air(uint64_t seed);
    ~Air();
    Air(const Air&) = delete;
    Air& operator=(const Air&) = delete;

    RadioId AddRadio(const std::string& name, uint8_t channel, int8_t powerDbm = 20);
    void Tune(RadioId radio, uint8_t channel);
    uint8_t ChannelOf(RadioId radio);
    int8_t PowerOf(RadioId radio);
    std::string NameOf(RadioId radio);

    // The path loss (dB) and the share of frames lost (0 to 1) between two radios, both ways.
    void SetPathLoss(RadioId a, RadioId b, int lossDb);
    void SetLossRate(RadioId a, RadioId b, double rate);

    // Puts a frame on the air; returns its transmission number.
    uint64_t Transmit(RadioId from, const AirFrame& frame);

    // The frames a radio heard since the last call, oldest first.
    std::vector<HeardFrame> TakeHeard(RadioId radio);
    // Heard frames a radio lost to its full queue.
    uint64_t OverflowCount(RadioId radio);
    std::vector<TransmissionRecord> Transmissions();

    // Writes every later transmission to a radiotap capture, as a monitor at the default
    // path loss from every sender hears it; false when the file cannot be created.
    bool StartCapture(const std::string& path);
    void FlushCapture();

private:
    struct Radio {
        std::string name;
        uint8_t channel;
        int8_t powerDbm;
        std::deque<HeardFrame> heard;
        uint64_t overflow = 0;
    };
    struct Link {
        int lossDb = DEFAULT_PATH_LOSS_DB;
        double lossRate = 0;
    };
    Radio& RadioLocked(RadioId radio);
    Link& LinkLocked(RadioId a, RadioId b);
    bool LostLocked(uint64_t transmission, RadioId receiver, double rate) const;

    qx::platform::Mutex mutex_;
    const uint64_t seed_;
    std::vector<Radio> radios_;                       // RadioId - 1
    std::map<std::pair<RadioId, RadioId>, Link> links_;  // lower id first
    std::deque<TransmissionRecord> records_;
    uint64_t transmissions_ = 0;
    std::unique_ptr<PcapFileWriter> capture_;
};

}  // namespace qx::sim
