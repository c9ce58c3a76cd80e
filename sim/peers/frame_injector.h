// Test equipment that puts given frames on the air: frames a test builds or forges from what
// it heard (replays, changed handshake frames: frame_injector_forge.h), sent at once, or
// the frames of a capture file (link type 105: 802.11; 127: radiotap + 802.11) played on the
// virtual clock at their recorded times relative to the first, over and over until stopped
// (or a given number of passes).
//
// A played frame goes on the channel its radiotap header names; a frame of a capture without
// one (or whose header names none) on the channel of the last DS Parameter Set element seen
// in the capture (beacons, probe responses), and before any such element on the injector's
// own channel. The rate of a radiotap header is kept; other frames go at 1 Mb/s CCK. A
// trailing FCS is removed.
//
//   qx::sim::FrameInjector injector(air, "injector", 6);
//   auto capture = qx::sim::LoadInjectorCapture("/path/file.cap", &error);
//   injector.Play(*capture);      // a platform thread plays it from now on
//   ... the scenario runs ...
//   injector.Stop();
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/host_thread.h"
#include "platform/kernel/mutex.h"
#include "sim/air/air.h"

namespace qx::sim {

// One frame of a capture, ready to go on the air.
struct InjectorFrame {
    uint64_t offsetUs = 0;               // after the capture's first frame
    std::optional<uint8_t> channel;      // none: the injector's own channel
    AirPhy phy;
    std::vector<uint8_t> bytes;          // the 802.11 frame without FCS
};

struct InjectorCapture {
    std::vector<InjectorFrame> frames;
    uint64_t spanUs = 0;                 // from the first frame to the last
};

// Time from the last frame of one pass to the first frame of the next.
constexpr uint64_t INJECTOR_REPEAT_GAP_US = 1000;

// The frames of a capture as the injector plays them; records too short for an 802.11
// header or with a malformed radiotap header are left out. Nothing, with the reason, when
// the file is unreadable or of another link type.
std::optional<InjectorCapture> LoadInjectorCapture(const std::string& path, std::string* error);
InjectorCapture InjectorCaptureFrom(const PcapCapture& capture);

// The channel a DS Parameter Set element of a beacon or probe response names, if any.
std::optional<uint8_t> DsChannelOf(const std::vector<uint8_t>& frame);

class FrameInjector {
public:
    FrameInjector(Air& air, const std::string& name, uint8_t channel, int8_t powerDbm = 20);
    // Stops playing.
    ~FrameInjector();
    FrameInjector(const FrameInjector&) = delete;
    FrameInjector& operator=(const FrameInjector&) = delete;

    RadioId Radio() const { return radio_; }

    // Sends one frame now, on `channel` or the injector's own.
    uint64_t Inject(const std::vector<uint8_t>& frame, const AirPhy& phy = {AirMode::CCK, 0},
                    std::optional<uint8_t> channel = std::nullopt);

    // The frames its radio heard on its channel since the last call, oldest first: what a
    // replay or a forgery starts from (sim/peers/frame_injector_forge.h).
    std::vector<HeardFrame> TakeHeard();

    // Starts playing the capture `delay` after the current time (one capture at a time), pass
    // after pass, or `passes` passes when not 0; a capture without frames plays nothing.
    void Play(InjectorCapture capture, uint64_t passes = 0, qx::platform::Ticks delay = 0);
    // Ends the playing and waits for its thread.
    void Stop();
    // Frames played so far, and whole passes completed.
    uint64_t PlayedCount();
    uint64_t PassCount();

private:
    void PlayLoop(qx::platform::Ticks start);

    Air& air_;
    RadioId radio_;
    uint8_t channel_;
    int8_t powerDbm_;
    InjectorCapture capture_;
    uint64_t passLimit_ = 0;  // 0: no limit
    qx::platform::Mutex mutex_;
    qx::platform::Condition changed_;
    bool stop_ = false;
    uint64_t played_ = 0;
    uint64_t passes_ = 0;
    std::unique_ptr<qx::platform::HostThread> thread_;
};

}  // namespace qx::sim
