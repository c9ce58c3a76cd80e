/*
 * Turns capture records into timed frames and transmits them through one radio on the simulated
 * air, either at once or from a playing thread. Loading goes from the pcap reader through the link
 * type check to a conversion that settles bytes, rate, channel and offset for each frame, so
 * playing only has to wait and send. The playing thread walks the capture without the mutex, which
 * works because Play joins the previous thread before it replaces the capture. The mutex covers
 * the stop flag and both counters, and the condition lets Stop cut a wait short.
 */
#include "sim/peers/frame_injector.h"

#include <mutex>

#include "driver/include/byte_order.h"
#include "sim/air/radiotap.h"
#include "sim/wire/ieee80211.h"

namespace qx::sim {
namespace {

constexpr AirPhy DEFAULT_PHY{AirMode::CCK, 0};

}  // namespace

std::optional<uint8_t> DsChannelOf(const std::vector<uint8_t>& frame) {
    if (frame.size() < HDR_LEN_3ADDR + BEACON_FIXED_BYTES) return std::nullopt;
    const uint16_t fc = GetLe16(frame.data());
    const uint8_t subtype = FrameSubtypeOf(fc);
    if (FrameTypeOf(fc) != FC_TYPE_MGMT || (subtype != SUBTYPE_BEACON && subtype != SUBTYPE_PROBE_RESP))
        return std::nullopt;
    // Steps from element to element by header plus body length, so even an empty element moves the
    // walk on. The bytes 03 01 06 give channel 6.
    for (size_t pos = HDR_LEN_3ADDR + BEACON_FIXED_BYTES; pos + ELEMENT_HEADER_BYTES <= frame.size();) {
        const uint8_t id = frame[pos], length = frame[pos + 1];
        if (pos + ELEMENT_HEADER_BYTES + length > frame.size()) break;
        if (id == EID_DS_PARAMS && length >= 1) return frame[pos + ELEMENT_HEADER_BYTES];
        pos += ELEMENT_HEADER_BYTES + length;
    }
    return std::nullopt;
}

InjectorCapture InjectorCaptureFrom(const PcapCapture& capture) {
    InjectorCapture out;
    // Outlives the loop pass on purpose: a beacon's channel applies to itself and to later frames
    // until another beacon or probe response names a different one.
    std::optional<uint8_t> dsChannel;
    std::optional<uint64_t> first;
    for (const PcapRecord& record : capture.records) {
        InjectorFrame frame;
        frame.phy = DEFAULT_PHY;
        size_t start = 0, end = record.bytes.size();
        std::optional<uint8_t> radiotapChannel;
        if (capture.linkType == LINKTYPE_IEEE802_11_RADIOTAP) {
            const std::optional<RadiotapInfo> info = ParseRadiotap(record.bytes.data(), record.bytes.size());
            if (!info) continue;
            start = info->headerLength;
            // A record too short to hold an FCS becomes empty instead of letting the unsigned end
            // pass below the start; the length check further down then drops it.
            if (info->fcsAtEnd) end = end >= start + FCS_BYTES ? end - FCS_BYTES : start;
            if (info->phy) frame.phy = *info->phy;
            // A frequency that maps to channel 0 counts as no channel, so the frame falls back to
            // the DS channel.
            if (info->channelMhz && MhzToChannel(*info->channelMhz) != 0)
                radiotapChannel = MhzToChannel(*info->channelMhz);
        }
        if (end - start < ACK_FRAME_BYTES) continue;  // shorter than any 802.11 frame
        frame.bytes.assign(record.bytes.begin() + static_cast<std::ptrdiff_t>(start),
                           record.bytes.begin() + static_cast<std::ptrdiff_t>(end));
        if (std::optional<uint8_t> ds = DsChannelOf(frame.bytes)) dsChannel = ds;
        frame.channel = radiotapChannel ? radiotapChannel : dsChannel;
        // The origin is the first record kept, so records dropped above do not shift the offsets.
        if (!first) first = record.timeUs;
        // The subtraction is unsigned, so a stamp before the origin is set to 0. Stamps 1000,
        // 1500, 1200 end up as offsets 0, 500, 500.
        frame.offsetUs = record.timeUs >= *first ? record.timeUs - *first : 0;
        // Time stamps that step back keep the frame at the time of the one before.
        if (!out.frames.empty() && frame.offsetUs < out.frames.back().offsetUs) frame.offsetUs = out.frames.back().offsetUs;
        out.frames.push_back(std::move(frame));
    }
    // Offsets never decrease, so the last one is also the largest.
    out.spanUs = out.frames.empty() ? 0 : out.frames.back().offsetUs;
    return out;
}

std::optional<InjectorCapture> LoadInjectorCapture(const std::string& path, std::string* error) {
    std::optional<PcapCapture> capture = ReadPcapFile(path, error);
    if (!capture) return std::nullopt;
    // Checked before converting, because the conversion takes any type other than radiotap as bare
    // 802.11.
    if (capture->linkType != LINKTYPE_IEEE802_11 && capture->linkType != LINKTYPE_IEEE802_11_RADIOTAP) {
        *error = "'" + path + "' has link type " + std::to_string(capture->linkType) + "; 105 or 127 can be played";
        return std::nullopt;
    }
    return InjectorCaptureFrom(*capture);
}

FrameInjector::FrameInjector(Air& air, const std::string& name, uint8_t channel, int8_t powerDbm)
    : air_(air), radio_(air.AddRadio(name, channel, powerDbm)), channel_(channel), powerDbm_(powerDbm) {}

// The thread uses this object's members and may have no pass limit, so it has to be told to stop
// and joined before they go away.
FrameInjector::~FrameInjector() { Stop(); }

uint64_t FrameInjector::Inject(const std::vector<uint8_t>& frame, const AirPhy& phy, std::optional<uint8_t> channel) {
    return air_.Transmit(radio_, AirFrame{channel.value_or(channel_), phy, powerDbm_, frame});
}

std::vector<HeardFrame> FrameInjector::TakeHeard() { return air_.TakeHeard(radio_); }

void FrameInjector::Play(InjectorCapture capture, uint64_t passes, qx::platform::Ticks delay) {
    Stop();
    {
        qx::platform::MutexLock lock(mutex_);
        capture_ = std::move(capture);
        passLimit_ = passes;
        // Cleared only after the join above; earlier, the old thread could miss its stop request.
        stop_ = false;
        played_ = 0;
        passes_ = 0;
        // PlayLoop waits only inside its frame loop, so an empty capture would spin there without
        // pause.
        if (capture_.frames.empty()) return;
    }
    const qx::platform::Ticks start = qx::platform::ClockNow() + delay;
    thread_ = std::make_unique<qx::platform::HostThread>([this, start] { PlayLoop(start); });
}

void FrameInjector::Stop() {
    {
        qx::platform::MutexLock lock(mutex_);
        // Set under the mutex so that a thread about to wait cannot miss the notification. The
        // lock is released before the join, since the thread needs it to leave its wait.
        stop_ = true;
        changed_.NotifyAll();
    }
    thread_.reset();  // joins
}

uint64_t FrameInjector::PlayedCount() {
    qx::platform::MutexLock lock(mutex_);
    return played_;
}

uint64_t FrameInjector::PassCount() {
    qx::platform::MutexLock lock(mutex_);
    return passes_;
}

void FrameInjector::PlayLoop(qx::platform::Ticks start) {
    // With a span of 5000 us the period is 6000 us, so a frame at offset 2000 is due 14000 us
    // after the start in pass 2. The gap keeps the period above zero for a capture of one frame.
    const qx::platform::Ticks period =
        static_cast<qx::platform::Ticks>(capture_.spanUs + INJECTOR_REPEAT_GAP_US) * qx::platform::kTicksPerUs;
    for (uint64_t pass = 0;; ++pass) {
        for (const InjectorFrame& frame : capture_.frames) {
            const qx::platform::Ticks due = start + static_cast<qx::platform::Ticks>(pass) * period +
                                            static_cast<qx::platform::Ticks>(frame.offsetUs) * qx::platform::kTicksPerUs;
            {
                // Held for the wait only, so Stop and the counters are not blocked during the
                // transmission. A true result means stop, and the frame is not sent.
                std::unique_lock<qx::platform::Mutex> lock(mutex_);
                if (changed_.WaitUntil(lock, due, [this] { return stop_; })) return;
            }
            Inject(frame.bytes, frame.phy, frame.channel);
            qx::platform::MutexLock lock(mutex_);
            ++played_;
        }
        qx::platform::MutexLock lock(mutex_);
        // Reached only after the last frame of a pass, so a pass cut short by Stop is not counted.
        ++passes_;
        if (passLimit_ != 0 && passes_ == passLimit_) return;
    }
}

}  // namespace qx::sim
