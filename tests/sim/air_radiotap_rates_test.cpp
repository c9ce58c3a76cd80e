// The capture's radiotap header for each kind of rate as tshark reads it: the legacy rate,
// the HT MCS field (index, bandwidth, guard interval, greenfield format) and the VHT field
// (MCS and streams of user 0, bandwidth, guard interval), with the data rate tshark works out
// from them; and capture times that are the virtual clock's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "sim/air/air.h"
#include "sim/air/pcap_file.h"
#include "tests/support/tshark_support.h"

using qx::sim::Air;
using qx::sim::AirFrame;
using qx::sim::AirMode;
using qx::sim::AirPhy;

namespace {

std::vector<uint8_t> Broadcast() {
    std::vector<uint8_t> f(60, 0x5A);
    f[0] = 0x08;
    f[1] = 0x02;
    for (int i = 4; i < 10; ++i) f[i] = 0xFF;
    return f;
}

// One frame and what tshark must show of it. Rates (Mb/s) of the standard tables:
// HT MCS 7 40 MHz short GI 150; HT MCS 3 20 MHz 26; HT MCS 12 20 MHz short GI 86.7 (2 x
// 43.3); VHT MCS 9 2 streams 80 MHz short GI 866.7; VHT MCS 4 40 MHz 81; OFDM 24; CCK 5.5.
struct RateCase {
    uint8_t channel;
    AirPhy phy;
    const char* dataRate;   // wlan_radio.data_rate
    const char* mcsIndex;   // radiotap.mcs.index
    const char* mcsBw;      // radiotap.mcs.bw: 0 20 MHz, 1 40 MHz
    const char* mcsGi;      // radiotap.mcs.gi: 1 short
    const char* mcsFormat;  // radiotap.mcs.format: 1 greenfield
    const char* vhtMcs;     // radiotap.vht.mcs.0
    const char* vhtNss;     // radiotap.vht.nss.0
    const char* vhtBw;      // radiotap.vht.bw: 0 20, 1 40, 4 80 MHz
    const char* vhtGi;      // radiotap.vht.gi: 1 short
    const char* datarate;   // radiotap.datarate (tshark works it out for HT too, not for VHT)
};

const std::vector<RateCase>& RateCases() {
    static const std::vector<RateCase> cases = {
        {36, {AirMode::HT_MIXED, 7, 1, 40, true}, "150", "7", "1", "1", "0", "", "", "", "", "150"},
        {6, {AirMode::HT_GREENFIELD, 3}, "26", "3", "0", "0", "1", "", "", "", "", "26"},
        {6, {AirMode::HT_MIXED, 12, 1, 20, true}, "86.7", "12", "0", "1", "0", "", "", "", "", "86.7"},
        {149, {AirMode::VHT, 9, 2, 80, true}, "866.7", "", "", "", "", "9", "2", "4", "1", ""},
        {44, {AirMode::VHT, 4, 1, 40}, "81", "", "", "", "", "4", "1", "1", "0", ""},
        {6, {AirMode::OFDM, 4}, "24", "", "", "", "", "", "", "", "", "24"},
        {1, {AirMode::CCK, 2}, "5.5", "", "", "", "", "", "", "", "", "5.5"},
    };
    return cases;
}

// tshark's float output, cut to one decimal.
std::string OneDecimal(const std::string& text) {
    if (text.empty()) return text;
    char out[32];
    std::snprintf(out, sizeof out, "%.1f", std::stod(text));
    std::string s = out;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s;
}

}  // namespace

TEST(AirRadiotapRates, TsharkReadsHtVhtAndLegacyFields) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = qx::test::TempCapturePath("radiotap-rates");
    {
        Air air(1);
        ASSERT_TRUE(air.StartCapture(path));
        const qx::sim::RadioId radio = air.AddRadio("sender", 1);
        for (const RateCase& c : RateCases()) air.Transmit(radio, AirFrame{c.channel, c.phy, 20, Broadcast()});
        air.FlushCapture();
    }
    const auto rows = qx::test::TsharkFieldRows(
        path, {"wlan_radio.data_rate", "radiotap.mcs.index", "radiotap.mcs.bw", "radiotap.mcs.gi",
               "radiotap.mcs.format", "radiotap.vht.mcs.0", "radiotap.vht.nss.0", "radiotap.vht.bw",
               "radiotap.vht.gi", "radiotap.datarate"});
    std::filesystem::remove(path);
    ASSERT_EQ(RateCases().size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const RateCase& c = RateCases()[i];
        const auto& row = rows[i];
        EXPECT_EQ(c.dataRate, OneDecimal(row.at("wlan_radio.data_rate"))) << i;
        EXPECT_EQ(c.mcsIndex, row.at("radiotap.mcs.index")) << i;
        EXPECT_EQ(c.mcsBw, row.at("radiotap.mcs.bw")) << i;
        EXPECT_EQ(c.mcsGi, row.at("radiotap.mcs.gi")) << i;
        EXPECT_EQ(c.mcsFormat, row.at("radiotap.mcs.format")) << i;
        EXPECT_EQ(c.vhtMcs, row.at("radiotap.vht.mcs.0")) << i;
        EXPECT_EQ(c.vhtNss, row.at("radiotap.vht.nss.0")) << i;
        EXPECT_EQ(c.vhtBw, row.at("radiotap.vht.bw")) << i;
        EXPECT_EQ(c.vhtGi, row.at("radiotap.vht.gi")) << i;
        EXPECT_EQ(c.datarate, OneDecimal(row.at("radiotap.datarate"))) << i;
    }
}

// A frame's capture time is the virtual clock's at sending: 2.5 s of virtual time between
// two frames put them 2.5 s apart in the file, however little real time passed.
TEST(AirRadiotapRates, CaptureTimesAreVirtualClockTimes) {
    const std::string path = qx::test::TempCapturePath("radiotap-times");
    qx::platform::Ticks first = 0, second = 0;
    {
        Air air(1);
        ASSERT_TRUE(air.StartCapture(path));
        const qx::sim::RadioId radio = air.AddRadio("sender", 6);
        first = qx::platform::ClockNow();
        air.Transmit(radio, AirFrame{6, AirPhy{AirMode::OFDM, 0}, 20, Broadcast()});
        KeStallExecutionProcessor(2500000);
        second = qx::platform::ClockNow();
        air.Transmit(radio, AirFrame{6, AirPhy{AirMode::OFDM, 0}, 20, Broadcast()});
        air.FlushCapture();
    }
    std::string error;
    const auto capture = qx::sim::ReadPcapFile(path, &error);
    ASSERT_TRUE(capture) << error;
    ASSERT_EQ(2u, capture->records.size());
    EXPECT_EQ(25000000, second - first) << "the stall moved the virtual clock by 2.5 s";
    EXPECT_EQ(static_cast<uint64_t>(first / qx::platform::kTicksPerUs), capture->records[0].timeUs);
    EXPECT_EQ(static_cast<uint64_t>(second / qx::platform::kTicksPerUs), capture->records[1].timeUs);
    const bool decoded = qx::test::TsharkPresent();
    if (decoded) {
        const auto rows = qx::test::TsharkFieldRows(path, {"frame.time_delta"});
        ASSERT_EQ(2u, rows.size());
        EXPECT_EQ("2.500000000", rows[1].at("frame.time_delta"));
    }
    std::filesystem::remove(path);
    if (!decoded) GTEST_SKIP() << "tshark is not installed: the capture was not decoded";
}
