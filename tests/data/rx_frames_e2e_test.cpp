// Received frames that no one here wrote come out as the Ethernet frames expected: data
// frames built with scapy (tests/data/fixtures/rx_frames_gen.py, checked by tshark when
// generated) are wrapped in the receive records of each chip's layout, handed up by the
// simulated device's bulk-in pipe and taken through the whole receive path; what the
// protocol stack is given must equal, in order, the Ethernet frames scapy built for them.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/data/ba/ba_table.h"
#include "driver/data/rx_descriptors.h"
#include "driver/include/adapter.h"
#include "platform/ndis/ndis_host.h"
#include "tests/support/rx_parse_support.h"
#include "tests/support/source_dir.h"
#include "tests/support/tx_air_station.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr UCHAR AP_WCID = 1;
constexpr UCHAR BA_TID = 6;
constexpr USHORT BA_FIRST_SEQ = 200;

struct RxStep {
    bool wait = false;     // let time pass instead of receiving a frame
    Bytes frame;
};

struct RxCase {
    std::string name;
    std::vector<RxStep> steps;
    std::vector<Bytes> expects;
};

Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<RxCase> LoadCases() {
    std::ifstream in(std::string(QX_SOURCE_DIR) + "/tests/data/fixtures/rx_frames.txt");
    std::vector<RxCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, value;
        words >> kind >> value;
        if (kind == "case") {
            cases.push_back(RxCase{value, {}, {}});
        } else if (!cases.empty() && kind == "frame") {
            cases.back().steps.push_back(RxStep{false, FromHex(value)});
        } else if (!cases.empty() && kind == "wait") {
            cases.back().steps.push_back(RxStep{true, {}});
        } else if (!cases.empty() && kind == "expect") {
            cases.back().expects.push_back(FromHex(value));
        }
    }
    return cases;
}

// A chip of each receive layout (the legacy, C8D3, C8F1 and E1A4 forms of the older RxWI,
// 16 and 24 bytes, and the newer one twice), by the name of its simulated model.
struct LayoutChip {
    const char* model;
    const char* rxChip;    // the rx_test chip whose record layout the model uses
};
const LayoutChip kLayoutChips[] = {
    {"C3E4", "C3E4"}, {"C8D3", "C8D3"}, {"C8F1", "C8F1"}, {"D6BC", "D6BC"},
    {"E1A4", "E1A4"}, {"E1B3", "E1B3"}, {"E1D9", "E1B3"},
};

const rx_test::RxChip& RxChipNamed(const char* name) {
    for (const rx_test::RxChip& chip : rx_test::RxChips())
        if (std::strcmp(chip.name, name) == 0) return chip;
    ADD_FAILURE() << "no receive layout named " << name;
    return rx_test::RxChips().front();
}

uint16_t Le16At(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// The record the chip writes for a frame it heard from the access point.
Bytes RecordOf(const rx_test::RxChip& chip, const Bytes& frame, bool blockAck) {
    const uint16_t fc = Le16At(frame, 0);
    const uint8_t type = (fc >> 2) & 3, subtype = (fc >> 4) & 0xF;
    rx_test::RecordSpec recipe;
    recipe.frame = frame;
    recipe.wi.wcid = AP_WCID;
    recipe.wi.phyMode = 1;
    recipe.wi.word2[0] = 0xC0;     // a strong, plausible signal on every chain
    recipe.wi.word2[1] = 0xC0;
    recipe.wi.word2[2] = 0xC0;
    recipe.wi.word3[0] = 30;
    recipe.wi.word3[1] = 30;
    if (type == 2 || (type == 1 && frame.size() >= 24)) recipe.wi.sn = static_cast<uint16_t>(Le16At(frame, 22) >> 4);
    const bool qos = type == 2 && (subtype & 8) != 0;
    if (qos) recipe.wi.tid = frame[24] & 0xF;
    const bool group = (frame[4] & 1) != 0;
    recipe.rxInfo = RXINFO_MY_BSS | (group ? (frame[4] == 0xFF ? RXINFO_BCAST : RXINFO_MCAST) : RXINFO_U2M);
    if (blockAck && qos) recipe.rxInfo |= RXINFO_BA | RXINFO_AMPDU;
    return rx_test::BuildRecord(chip, recipe);
}

class RxFramesEndToEnd : public testing::TestWithParam<LayoutChip> {
protected:
    void SetUp() override {
        tx_air::StationOptions options;
        options.chip = GetParam().model;
        options.onAir = false;
        options.fullyInitialised = true;
        station_ = std::make_unique<tx_air::TxAirStation>(options);
        ASSERT_EQ(0u, station_->Rig().FailureStage()) << "the adapter did not initialise";
        QXMPAdapter* pAd = station_->Ad();
        pAd->Oid.Cfg.PacketFilter.Write(PACKET_FILTER_DIRECTED | PACKET_FILTER_BROADCAST | PACKET_FILTER_MULTICAST);
    }

    // Hands the frames up as one bulk-in transfer and returns what the stack was given.
    std::vector<Bytes> Receive(const RxCase& rxCase) {
        const rx_test::RxChip& chip = RxChipNamed(GetParam().rxChip);
        const bool blockAck = rxCase.name.rfind("ba_", 0) == 0;
        auto& ndis = station_->Rig().Ndis();
        ndis.ClearIndications();
        Bytes transfer;
        auto flush = [&] {
            if (transfer.empty()) return;
            station_->Rig().Device().QueueBulkIn(transfer);
            transfer.clear();
            station_->Settle();
        };
        for (const RxStep& step : rxCase.steps) {
            if (step.wait) {
                flush();
                NdisMSleep(1000 * 1000);
                continue;
            }
            rx_test::Append(transfer, RecordOf(chip, step.frame, blockAck));
        }
        flush();
        std::vector<Bytes> seen;
        for (const auto& indication : ndis.Indications(qx::platform::ndis::IndicationKind::EthReceive)) {
            EXPECT_EQ(indication.data.size(), indication.packetSize) << "the lookahead is the whole packet";
            Bytes frame = indication.header;
            frame.insert(frame.end(), indication.data.begin(), indication.data.end());
            seen.push_back(frame);
        }
        return seen;
    }

    std::unique_ptr<tx_air::TxAirStation> station_;
};

TEST_P(RxFramesEndToEnd, EveryCaseIndicatesTheEthernetFramesExpected) {
    const std::vector<RxCase> cases = LoadCases();
    ASSERT_FALSE(cases.empty()) << "the fixture file is missing";
    QXMPAdapter* pAd = station_->Ad();
    for (const RxCase& rxCase : cases) {
        SCOPED_TRACE(rxCase.name);
        if (rxCase.name.rfind("ba_", 0) == 0)
            BATableInsertEntry(pAd, AP_WCID, 0, static_cast<USHORT>(BA_FIRST_SEQ - 1), BA_TID, 64, 0, 1);
        const std::vector<Bytes> seen = Receive(rxCase);
        ASSERT_EQ(rxCase.expects.size(), seen.size());
        for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(rxCase.expects[i], seen[i]) << "packet " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, RxFramesEndToEnd, testing::ValuesIn(kLayoutChips),
                         [](const testing::TestParamInfo<LayoutChip>& chip) { return std::string(chip.param.model); });

}  // namespace
