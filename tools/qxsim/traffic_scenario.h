// The traffic scenario of `qxsim traffic`: one adapter brought up on the air and associated
// with an open scripted access point (the connect scenario, tools/qxsim/connect_scenario.h),
// N numbered Ethernet frames sent through the driver's send handler to K hosts behind it (in
// turn), each returned by the access point's distribution system, and what the driver
// indicates back counted: frames received, lost, duplicated and out of order, what the run
// left behind. Runs in qxsim and, in-process, in the tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/data/rx_drop_state.h"

#include "sim/device/chip_models.h"
#include "tools/qxsim/adapter_options.h"
#include "tools/qxsim/air_session.h"
#include "tools/qxsim/frame_exchange.h"
#include "tools/qxsim/receiver_timeline.h"

namespace qxsim {

struct TrafficOptions {
    uint32_t frames = 1000;
    uint32_t size = 1500;      // bytes of each Ethernet frame, its 14-byte header included
    uint32_t peers = 1;
    double seconds = 0;        // virtual seconds the link stays up after the frames (--seconds)
    double loss = 0;           // the share of frames the air session loses (its --loss); without
                               // it a lost frame fails the run
    // --inject-pcap: from this many virtual seconds after the link is up (none: from when the
    // access point stands), `injectPasses` passes (0: pass after pass).
    std::optional<double> injectAt;
    uint32_t injectPasses = 0;
    AdapterOptions adapter;    // --registry, --eeprom
};

constexpr uint32_t TRAFFIC_MIN_SIZE = EXCHANGE_MIN_SIZE;
constexpr uint32_t TRAFFIC_MAX_SIZE = EXCHANGE_MAX_SIZE;
constexpr uint32_t TRAFFIC_MAX_PEERS = 16;

struct TrafficReport {
    std::string chip;
    bool initialized = false;
    uint64_t sent = 0;         // frames handed to the send handler
    uint64_t received = 0;     // distinct frames indicated back intact
    uint64_t lost = 0;         // sent and never indicated back intact
    uint64_t duplicated = 0;   // indications of a frame already received
    uint64_t reordered = 0;    // frames indicated after a frame sent later
    uint64_t corrupted = 0;    // indications whose bytes are not the frame's
    uint64_t bytes = 0;        // bytes of the frames received (802.3 header included)
    uint64_t airFrames = 0;    // frames sent on the air during the run, retries included, ACKs not
    uint64_t framesInjected = 0;
    std::vector<HostFrame> otherFrames;  // indications that were not the traffic's frames
    std::array<uint64_t, RX_DROP_CAUSES> rxDropped{};  // the driver's drop counters by cause
    double virtualSeconds = 0;
    double wallSeconds = 0;
    int64_t leakedBytes = 0;
    int threadsLeft = 0;
    std::vector<TimelineSecond> timeline;  // the station's receiver once a second
    // Initialise failed, something was left behind, bytes came back wrong, or (without
    // injected loss) a frame was lost or duplicated.
    bool failed = false;
};

// Runs the scenario for one chip; `firmwareFolder` holds the standard firmware files.
TrafficReport RunTraffic(const qx::sim::ChipModel& model, const TrafficOptions& options,
                         const std::string& firmwareFolder, AirSession& air);

}  // namespace qxsim
