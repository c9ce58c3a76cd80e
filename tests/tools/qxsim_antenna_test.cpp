// `qxsim connect --antenna-profile` in-process, read off the timeline's rx_antenna: antenna 0
// fades from 0 to -12 dB over 12 s from the start of the traffic while antenna 1 stays at
// -4 dB (the shape of 0:0/-4,60:-12/-4, five times faster), so antenna 0 is the better one
// until 4 s and the worse one after.
//   - software diversity (board mode 1): the station receives on antenna 0 before the
//     crossing and on antenna 1 within seconds after it, to the end. An evaluation starts
//     when the main antenna's average has moved more than 5 dB from the reference (the loser's
//     average after a swap), so the move comes 1 to 7 s after the crossing, by the antenna the
//     station happened to be on when the link came up;
//   - fixed antennas (modes 2 and 3) never move;
//   - a D4B8 of revision 0x503 with "EnablePPAD" 1 picks the antenna per packet: antenna 1 from
//     the crossing on; revision 0x502 falls back to software diversity, which waits until the
//     main antenna's signal has moved more than 5 dB.
// The profile starts when the link is up, at most a second before the first linked second of
// the timeline: the windows below allow for that.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/device/eeprom_images.h"
#include "tests/support/lifecycle_support.h"
#include "tools/qxsim/antenna_option.h"
#include "tools/qxsim/connect_scenario.h"

namespace {

constexpr uint16_t NIC_CONFIG1_WORD = 0x36;
constexpr double CROSSING_S = 4;   // antenna 0 below antenna 1 from here on

struct AntennaRun {
    bool ok = false;
    double linkedAt = -1;                      // clock of the first linked second
    std::vector<qxsim::TimelineSecond> seconds;
    // The antenna of the linked seconds from `from` to `to` seconds after the link came up.
    std::vector<int> AntennasBetween(double from, double to) const {
        std::vector<int> out;
        for (const qxsim::TimelineSecond& s : seconds)
            if (s.linked && s.clock >= linkedAt + from && s.clock < linkedAt + to) out.push_back(s.rxAntenna.value_or(-1));
        return out;
    }
    // The linked seconds as (seconds after the link, antenna), for messages.
    std::string Text() const {
        std::string out;
        for (const qxsim::TimelineSecond& s : seconds)
            if (s.linked)
                out += std::to_string(static_cast<int>(s.clock - linkedAt)) + ":" + std::to_string(s.rxAntenna.value_or(-1)) +
                       " ";
        return out;
    }
};

class QxsimAntenna : public ::testing::Test {
protected:
    AntennaRun Connect(const char* chip, uint16_t revision, uint16_t mode, const std::string& registry = "") {
        qx::sim::ChipModel model = *qx::sim::FindChipModel(chip);
        if (revision != 0) model.revision = revision;
        qx::sim::ConfigImage image = qx::sim::BuildBoardImage(model);
        qx::sim::SetImageWord(image, NIC_CONFIG1_WORD,
                              static_cast<uint16_t>((qx::sim::ImageWord(image, NIC_CONFIG1_WORD) & ~0x1800u) | mode << 11));
        qxsim::ConnectOptions options;
        options.ssid = "lab";
        options.exchange = {.frames = 4, .size = 200, .peers = 1};
        options.seconds = 20;
        options.antennaProfile = *qxsim::AntennaProfileOption("0:0/-4,12:-12/-4");
        options.adapter.eeprom = image;
        options.adapter.registryText = registry;
        qxsim::RunOptions runOptions;
        std::unique_ptr<qxsim::AirSession> air = qxsim::AirSession::Open(runOptions);
        AntennaRun run;
        if (air == nullptr) return run;
        const qxsim::ConnectReport r = qxsim::RunConnect(model, options, sandbox_.Folder(), *air);
        run.ok = r.connected && !r.failed;
        run.seconds = r.timeline;
        for (const qxsim::TimelineSecond& s : r.timeline) {
            if (s.linked) {
                run.linkedAt = s.clock;
                break;
            }
        }
        return run;
    }

    lifecycle_test::Sandbox sandbox_;
};

bool All(const std::vector<int>& antennas, int antenna) {
    if (antennas.empty()) return false;
    for (int a : antennas)
        if (a != antenna) return false;
    return true;
}

bool Any(const std::vector<int>& antennas, int antenna) {
    for (int a : antennas)
        if (a == antenna) return true;
    return false;
}

}  // namespace

TEST_F(QxsimAntenna, SoftwareDiversityMovesToAntennaOneWithinSeconds) {
    const AntennaRun run = Connect("C5A1", 0, 1);
    ASSERT_TRUE(run.ok);
    ASSERT_GE(run.linkedAt, 0);
    EXPECT_TRUE(Any(run.AntennasBetween(1, CROSSING_S), 0)) << "antenna 0 while it is the better one: " << run.Text();
    EXPECT_TRUE(All(run.AntennasBetween(CROSSING_S + 10, 60), 1))
        << "antenna 1 within 10 s of the crossing, to the end: " << run.Text();
}

TEST_F(QxsimAntenna, FixedAntennasNeverMove) {
    for (uint16_t mode : {2, 3}) {
        SCOPED_TRACE(mode);
        const AntennaRun run = Connect("D4B8", 0, mode);
        ASSERT_TRUE(run.ok);
        EXPECT_TRUE(All(run.AntennasBetween(0, 60), mode == 2 ? 0 : 1));
    }
}

TEST_F(QxsimAntenna, PerPacketDiversityOnRevision0x503AndTheFallBackOn0x502) {
    const std::string ppad = "EnablePPAD = 1\n";
    const AntennaRun perPacket = Connect("D4B8", 0x0503, 1, ppad);
    ASSERT_TRUE(perPacket.ok);
    EXPECT_TRUE(All(perPacket.AntennasBetween(1, CROSSING_S - 1), 0)) << perPacket.Text();
    EXPECT_TRUE(All(perPacket.AntennasBetween(CROSSING_S + 0.5, 60), 1))
        << "the better antenna from the crossing on: " << perPacket.Text();

    const AntennaRun fallBack = Connect("D4B8", 0x0502, 1, ppad);
    ASSERT_TRUE(fallBack.ok);
    EXPECT_TRUE(Any(fallBack.AntennasBetween(CROSSING_S + 0.5, CROSSING_S + 1.5), 0))
        << "software diversity waits until the main antenna moved more than 5 dB: " << fallBack.Text();
    EXPECT_TRUE(All(fallBack.AntennasBetween(CROSSING_S + 10, 60), 1)) << fallBack.Text();
}
