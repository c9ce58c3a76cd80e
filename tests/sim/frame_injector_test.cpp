// The frame injector: frames a test builds, and captures of both link types played on the
// virtual clock at their recorded offsets, on the channel each names, pass after pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/wdm.h"
#include "sim/air/air.h"
#include "sim/air/pcap_file.h"
#include "sim/air/radiotap.h"
#include "sim/peers/frame_injector.h"
#include "tests/support/shared_testdata.h"
#include "tests/support/tshark_support.h"

using qx::platform::kTicksPerUs;
using qx::platform::Ticks;
using qx::sim::Air;
using qx::sim::AirMode;
using qx::sim::FrameInjector;
using qx::sim::HeardFrame;
using qx::sim::PcapCapture;
using qx::sim::PcapRecord;

namespace {

// Builds a 30-byte frame: a zeroed 24-byte header and six body bytes, the last of which is the
// tag. Two frames with different tags differ in that byte alone, so comparing whole frames tells
// which one was heard.
std::vector<uint8_t> DataFrame(uint8_t tag) {
    std::vector<uint8_t> f(30, 0);
    f[0] = 0x08;  // data
    f[29] = tag;
    return f;
}

// Builds a beacon with 24 header bytes, 12 bytes of fixed fields, a one-letter SSID element and a
// DS Parameter Set (element 3, length 1) holding the channel: BeaconOn(11, 2) ends in 3, 1, 11.
// The tag goes into the sequence control at byte 23, so the elements still parse.
std::vector<uint8_t> BeaconOn(uint8_t channel, uint8_t tag) {
    std::vector<uint8_t> f(24 + 12, 0);
    f[0] = 0x80;
    f[23] = tag;
    const std::vector<uint8_t> elements = {0, 1, 'x', 3, 1, channel};
    f.insert(f.end(), elements.begin(), elements.end());
    return f;
}

// Puts a radiotap header in front of the frame, as a record of a radiotap capture has it. No test
// here checks the two levels, -40 and -95.
std::vector<uint8_t> WithRadiotap(uint8_t channel, const qx::sim::AirPhy& phy, const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> bytes = qx::sim::BuildRadiotap(channel, phy, -40, -95);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    return bytes;
}

void Sleep(Ticks ticks) {
    LARGE_INTEGER interval;
    // A negative interval is relative to now; a positive one would be taken as an absolute time.
    interval.QuadPart = -ticks;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

}  // namespace

// The injector is created on channel 6. The first call gives neither rate nor channel and must go
// out there as CCK; the second overrides both. One radio on each channel shows that neither frame
// strays to the other.
TEST(FrameInjector, AFrameBuiltByATestGoesOutAtOnce) {
    Air air(1);
    FrameInjector injector(air, "injector", 6);
    const qx::sim::RadioId on6 = air.AddRadio("on 6", 6), on11 = air.AddRadio("on 11", 11);
    injector.Inject(DataFrame(1));
    injector.Inject(DataFrame(2), {AirMode::OFDM, 7}, 11);
    // Nothing sleeps between sending and this read, so a frame has to be on the air by the time
    // Inject returns.
    const auto heard6 = air.TakeHeard(on6), heard11 = air.TakeHeard(on11);
    ASSERT_EQ(1u, heard6.size());
    EXPECT_EQ(DataFrame(1), heard6[0].frame.bytes);
    EXPECT_EQ(AirMode::CCK, heard6[0].frame.phy.mode);
    ASSERT_EQ(1u, heard11.size());
    EXPECT_EQ(DataFrame(2), heard11[0].frame.bytes);
    EXPECT_EQ(7, heard11[0].frame.phy.mcs);
}

// Checks the conversion alone, with no air: the radiotap header is stripped, channel and rate are
// taken from it, and times become offsets from the first record.
TEST(FrameInjector, ChannelsOfARadiotapCaptureComeFromItsHeaders) {
    PcapCapture capture{qx::sim::LINKTYPE_IEEE802_11_RADIOTAP, {}};
    capture.records.push_back({1000, WithRadiotap(36, {AirMode::OFDM, 2}, DataFrame(1))});
    // The radiotap channel wins over a beacon's DS element.
    capture.records.push_back({1500, WithRadiotap(1, {AirMode::CCK, 1}, BeaconOn(11, 2))});
    std::vector<uint8_t> withFcs = WithRadiotap(6, {AirMode::HT_MIXED, 5}, DataFrame(3));
    // Byte 8 is the first after radiotap's fixed eight-byte part. It holds the flags only while
    // BuildRadiotap puts no other field before them.
    withFcs[8] |= 0x10;  // flags: the frame carries its FCS
    // Four bytes stand in the FCS's place. The expected frame is a plain DataFrame(3), so the
    // conversion has to cut them off.
    withFcs.insert(withFcs.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    capture.records.push_back({4000, withFcs});
    // The length field reads 0x0040, 64 bytes, in a record of eight. The record is dropped.
    capture.records.push_back({4500, {0x00, 0x00, 0x40, 0x00, 0, 0, 0, 0}});  // header longer than the record
    const qx::sim::InjectorCapture frames = qx::sim::InjectorCaptureFrom(capture);

    struct Expect {
        uint64_t offsetUs;
        uint8_t channel;
        AirMode mode;
        uint8_t mcs;
        std::vector<uint8_t> bytes;
    };
    const Expect expected[] = {{0, 36, AirMode::OFDM, 2, DataFrame(1)},
                               {500, 1, AirMode::CCK, 1, BeaconOn(11, 2)},
                               {3000, 6, AirMode::HT_MIXED, 5, DataFrame(3)}};
    // Stops the test on a wrong count, since the loop below indexes three frames.
    ASSERT_EQ(3u, frames.frames.size());
    // The span ends at the last frame kept, 4000 - 1000 = 3000. Counting the dropped record at
    // 4500 would give 3500.
    EXPECT_EQ(3000u, frames.spanUs);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(expected[i].offsetUs, frames.frames[i].offsetUs) << i;
        EXPECT_EQ(expected[i].channel, frames.frames[i].channel) << i;
        EXPECT_EQ(expected[i].mode, frames.frames[i].phy.mode) << i;
        EXPECT_EQ(expected[i].mcs, frames.frames[i].phy.mcs) << i;
        EXPECT_EQ(expected[i].bytes, frames.frames[i].bytes) << i;
    }
}

// Without radiotap the channel is a running state: a beacon sets it for itself and for the records
// after it in capture order, until another beacon names a different one.
TEST(FrameInjector, ChannelsOfAnUnframedCaptureComeFromTheDsElement) {
    PcapCapture capture{qx::sim::LINKTYPE_IEEE802_11, {}};
    capture.records.push_back({50, DataFrame(1)});      // before any beacon: the injector's channel
    capture.records.push_back({80, BeaconOn(11, 2)});
    capture.records.push_back({90, DataFrame(3)});      // after it: the beacon's channel
    capture.records.push_back({95, {0x08, 0x00, 0x00}});  // shorter than any frame
    capture.records.push_back({100, BeaconOn(3, 4)});
    capture.records.push_back({70, DataFrame(5)});      // a time stamp that steps back
    const qx::sim::InjectorCapture frames = qx::sim::InjectorCaptureFrom(capture);
    struct Expect {
        uint64_t offsetUs;
        // Empty means that the capture names no channel yet, so the injector's own is used when
        // the frame is played.
        std::optional<uint8_t> channel;
    };
    // Offsets count from the first record, at 50. The last one, stamped 70, would come to 20; it
    // is held at the 50 already reached, so offsets never decrease, and it keeps channel 3 from
    // the beacon before it.
    const Expect expected[] = {{0, std::nullopt}, {30, 11}, {40, 11}, {50, 3}, {50, 3}};
    ASSERT_EQ(5u, frames.frames.size());
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(expected[i].offsetUs, frames.frames[i].offsetUs) << i;
        EXPECT_EQ(expected[i].channel, frames.frames[i].channel) << i;
        // This link type records no rate, so each frame gets the default, CCK with index 0.
        EXPECT_EQ(AirMode::CCK, frames.frames[i].phy.mode) << i;
        EXPECT_EQ(0, frames.frames[i].phy.mcs) << i;
    }
}

TEST(FrameInjector, ACaptureIsPlayedAtItsOffsetsAndRepeated) {
    Air air(1);
    FrameInjector injector(air, "injector", 6);
    const qx::sim::RadioId on1 = air.AddRadio("on 1", 1), on6 = air.AddRadio("on 6", 6);
    PcapCapture capture{qx::sim::LINKTYPE_IEEE802_11_RADIOTAP, {}};
    // The times start at seven seconds to show that only the differences between records count.
    capture.records.push_back({7000000, WithRadiotap(1, {AirMode::CCK, 0}, DataFrame(1))});
    capture.records.push_back({7002000, WithRadiotap(6, {AirMode::CCK, 0}, DataFrame(2))});
    capture.records.push_back({7005000, WithRadiotap(1, {AirMode::CCK, 0}, DataFrame(3))});

    // The times heard are compared exactly with this reading plus the offsets, so no virtual time
    // may pass between here and the first frame.
    const Ticks start = qx::platform::ClockNow();
    // With no pass count given, the capture repeats until Stop.
    injector.Play(qx::sim::InjectorCaptureFrom(capture));
    // A pass lasts the capture's span (5 ms) and the repeat gap (1 ms): frames at 0, 2, 5 ms,
    // then 6, 8, 11 ms, then 12 ms ...
    Sleep(11500 * kTicksPerUs);
    // The stop falls at 11.5 ms, after the second pass's last frame at 11 ms and before the third
    // pass begins at 12 ms. That leaves two whole passes of three frames.
    injector.Stop();
    const Ticks stopped = qx::platform::ClockNow();
    EXPECT_EQ(6u, injector.PlayedCount());
    EXPECT_EQ(2u, injector.PassCount());  // both passes played their last frame

    struct Expect {
        uint64_t atUs;
        uint8_t tag;
    };
    // Each radio hears its own channel's part of both passes: the second pass is the first moved
    // by 6 ms, so tag 3 comes at 5 and 11 ms.
    const std::vector<Expect> expected1 = {{0, 1}, {5000, 3}, {6000, 1}, {11000, 3}};
    const std::vector<Expect> expected6 = {{2000, 2}, {8000, 2}};
    for (auto [radio, expected] : {std::pair{on1, expected1}, std::pair{on6, expected6}}) {
        const std::vector<HeardFrame> heard = air.TakeHeard(radio);
        ASSERT_EQ(expected.size(), heard.size()) << air.NameOf(radio);
        for (size_t i = 0; i < heard.size(); ++i) {
            EXPECT_EQ(static_cast<Ticks>(expected[i].atUs) * kTicksPerUs, heard[i].time - start) << i;
            EXPECT_EQ(DataFrame(expected[i].tag), heard[i].frame.bytes) << i;
        }
    }
    // Nothing more after the stop.
    Sleep(20000 * kTicksPerUs);
    // The 20 ms just slept would hold more than three further passes of 6 ms, had playing gone on.
    EXPECT_TRUE(air.TakeHeard(on1).empty());
    EXPECT_EQ(6u, injector.PlayedCount());
    // The clock was read after Stop returned, so this also checks that stopping takes no virtual
    // time.
    EXPECT_EQ(stopped, start + 11500 * kTicksPerUs);
}

TEST(FrameInjector, ADelayedCaptureStartsLateAndStopsAfterItsPasses) {
    Air air(1);
    FrameInjector injector(air, "injector", 6);
    const qx::sim::RadioId on6 = air.AddRadio("on 6", 6);
    PcapCapture capture{qx::sim::LINKTYPE_IEEE802_11, {}};
    capture.records.push_back({100, DataFrame(1)});
    capture.records.push_back({3100, DataFrame(2)});

    const Ticks start = qx::platform::ClockNow();
    // The delay moves the whole schedule: the first record, stamped 100, plays at 50 ms. These
    // frames name no channel and go out on the injector's, 6.
    injector.Play(qx::sim::InjectorCaptureFrom(capture), 2, 50000 * kTicksPerUs);
    // Two passes of 3 ms span and 1 ms gap from 50 ms on: frames at 50, 53, 54, 57 ms; none after.
    Sleep(200000 * kTicksPerUs);
    // At 4 ms a pass, the 150 ms left after the delay would hold dozens of passes, so a count of
    // four shows that the limit ended them.
    EXPECT_EQ(4u, injector.PlayedCount());
    EXPECT_EQ(2u, injector.PassCount());
    const std::vector<HeardFrame> heard = air.TakeHeard(on6);
    const std::vector<std::pair<uint64_t, uint8_t>> expected = {{50000, 1}, {53000, 2}, {54000, 1}, {57000, 2}};
    ASSERT_EQ(expected.size(), heard.size());
    for (size_t i = 0; i < heard.size(); ++i) {
        EXPECT_EQ(static_cast<Ticks>(expected[i].first) * kTicksPerUs, heard[i].time - start) << i;
        EXPECT_EQ(DataFrame(expected[i].second), heard[i].frame.bytes) << i;
    }
    // The passes have already run out here; Stop must return after that as well.
    injector.Stop();
}

TEST(FrameInjector, OtherLinkTypesAndUnreadableFilesAreRefused) {
    // The process number in the name keeps test runs going on at the same time from sharing a
    // file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("qx-inject-" + std::to_string(::getpid()) + ".pcap")).string();
    {
        // The record written is a sound frame, which leaves the link type as the reason for the
        // refusal. The inner scope ends the writer before the file is loaded.
        auto writer = qx::sim::PcapFileWriter::Create(path, 220);
        ASSERT_TRUE(writer);
        writer->Write(0, DataFrame(1));
    }
    std::string error;
    EXPECT_FALSE(qx::sim::LoadInjectorCapture(path, &error));
    EXPECT_NE(std::string::npos, error.find("link type 220")) << error;
    // With the file removed, the same path serves as the one that cannot be opened.
    std::filesystem::remove(path);
    // Cleared so that the text found below can only come from the second load.
    error.clear();
    EXPECT_FALSE(qx::sim::LoadInjectorCapture(path, &error));
    EXPECT_NE(std::string::npos, error.find("cannot open")) << error;
}

TEST(FrameInjector, RealCapturesPlayOnTheirChannel) {
    struct Case {
        const char* file;
        size_t frames;  // as the test data's description lists them
    };
    const Case cases[] = {{"wpa2-psk-linksys.cap", 499}, {"wpa-psk-linksys.cap", 587}};
    const bool tshark = qx::test::TsharkPresent();
    // Gathered over the whole loop, so that a missing capture or tool does not keep the remaining
    // checks from running.
    std::string unchecked;  // what this machine lacks to check, named in the skip
    for (const Case& c : cases) {
        const std::string path = qx::test::SharedTestDataDir() + "/" + c.file;
        if (!std::filesystem::exists(path)) {
            unchecked += " " + path + " (absent);";
            continue;
        }
        std::string error;
        const auto capture = qx::sim::LoadInjectorCapture(path, &error);
        ASSERT_TRUE(capture) << error;
        ASSERT_EQ(c.frames, capture->frames.size()) << c.file;
        // Every frame after the first beacon goes on the channel its DS element names; the
        // channels agree with what tshark reads from those elements.
        if (tshark) {
            const std::string channels = qx::test::RunCommand(
                "tshark -r " + path + " -Y wlan.ds.current_channel -T fields -e wlan.ds.current_channel 2>/dev/null"
                " | sort -u");
            for (const auto& frame : capture->frames) {
                if (frame.channel)
                    EXPECT_NE(std::string::npos, channels.find(std::to_string(*frame.channel) + "\n"))
                        << c.file << ": channel " << int(*frame.channel) << " not in " << channels;
            }
        }
        // One pass on the air: a radio on the channel of the beacons hears every frame.
        const auto beacon = std::find_if(capture->frames.begin(), capture->frames.end(),
                                         [](const auto& f) { return f.channel.has_value(); });
        // Guards the dereferences of beacon below.
        ASSERT_NE(capture->frames.end(), beacon);
        Air air(1);
        // Frames before the first beacon carry no channel and go out on the injector's. Creating
        // it on the beacon's channel puts them where the listener hears them, which the full frame
        // count needs.
        FrameInjector injector(air, "injector", *beacon->channel);
        const qx::sim::RadioId radio = air.AddRadio("listener", *beacon->channel);
        const Ticks start = qx::platform::ClockNow();
        injector.Play(*capture);
        // The next pass starts a repeat gap after the last frame.
        Sleep(static_cast<Ticks>(capture->spanUs + qx::sim::INJECTOR_REPEAT_GAP_US / 2) * kTicksPerUs);
        const std::vector<HeardFrame> heardFrames = air.TakeHeard(radio);
        const size_t heard = heardFrames.size();
        // An empty list has no last element. With 0 instead, the checks below report the failure.
        const Ticks last = heard ? heardFrames.back().time : 0;
        injector.Stop();
        // The wait ended half a repeat gap after the last frame, so exactly one pass has been
        // heard and none of the next.
        EXPECT_EQ(c.frames, heard) << c.file;
        // The first frame plays at offset 0, so the last one must come exactly one span after the
        // start.
        EXPECT_EQ(static_cast<Ticks>(capture->spanUs) * kTicksPerUs, last - start) << c.file;
    }
    if (!tshark) unchecked += " the channels as tshark reads them (tshark is not installed);";
    // Reached only after everything that could be checked has been; the skip names the rest, so
    // that a partial run does not pass for a full one.
    if (!unchecked.empty()) GTEST_SKIP() << "not checked:" << unchecked;
}
