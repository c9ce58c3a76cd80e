// Changing the wireless mode and the HT/VHT settings at run time: on a fully initialised
// station with a link, whose periodic work runs and which sends traffic meanwhile, the
// wireless-mode and HT requests are deferred to the command thread as the set path defers them;
// each leaves the channel list, the rate lists and the HT/VHT records its mode and request
// give, without an IRQL assertion (the platform fails the test on one). Run under
// ThreadSanitizer with the free schedule to look for races between the mode change, the
// transmit path and the periodic work.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/phy_mode.h"
#include "driver/include/vht_elements.h"
#include "driver/oid/ht_vht_config.h"
#include "tests/support/cmd_thread_wait.h"
#include "tests/support/ht_request_support.h"
#include "tests/support/phy_mode_support.h"
#include "tests/support/tx_air_station.h"

namespace {

using namespace phy_mode_test;

constexpr ULONG FORCE = 0x10000;  // bit 16 of the wireless-mode request: apply even when unchanged
constexpr int PACKETS_PER_STEP = 8;

enum class LegacySet { BG, B, A };

struct LegacyLists {
    const Rates& supported;
    const Rates& extended;
    const Rates& desired;
};

LegacyLists ListsOf(LegacySet set) {
    switch (set) {
        case LegacySet::BG: return {BG_SUPPORTED, BG_EXTENDED, BG_DESIRED};
        case LegacySet::B: return {B_SUPPORTED, NO_RATES, B_DESIRED};
        case LegacySet::A: return {A_SUPPORTED, NO_RATES, A_DESIRED};
    }
    return {NO_RATES, NO_RATES, NO_DESIRED};
}

// One request and what it leaves.
struct Step {
    const char* what;
    std::optional<ULONG> phyMode;           // OID_QX_PHY_MODE_SET with this u32
    std::optional<HtPhyModeParams> ht;      // OID_QX_HT_PHY_MODE with this record
    UCHAR mode;
    Channels channels;
    UCHAR channel;                          // the configured channel afterwards
    LegacySet legacy;
    std::optional<Rates> mcs;               // configured MCS bytes 0-4 (HT modes)
    std::optional<bool> width40;            // own HT Capabilities announce 40 MHz (the capability)
    std::optional<UCHAR> vhtCentre;         // 80 MHz: the own VHT Operation's centre (0: not 80 MHz)
    std::optional<bool> running40;          // own HT Operation: the channel of the moment runs 40 MHz
};

const Rates MCS_AUTO_1_STREAM = {0xFF, 0x00, 0x00, 0x00, 0x01};
const Rates MCS_7_ONLY = {0x80, 0x00, 0x00, 0x00, 0x01};

// E1B3 (VHT, one transmit stream on a blank board, USB 2: the list keeps its order) in the
// registry's regions 1 (2.4 GHz, 1-13) and 1 (5 GHz, 36-64 and 100-140).
const Channels R24 = Region24(1);
const Channels R5 = Region5(1);
const Channels BOTH = Join({Region24(1), Region5(1)});

std::vector<Step> E1B3Steps() {
    return {
        {"11a/n/ac: 5 GHz only, the configured channel moves to the list's first", PHYMODE_A_N_AC, {},
         PHYMODE_A_N_AC, R5, 36, LegacySet::A, MCS_AUTO_1_STREAM, false, {}},
        {"80 MHz on 36: the VHT centre 42", {}, HtRequest(PHYMODE_A_N_AC, 2, EXT_CHANNEL_ABOVE, MCS_AUTO_VHT, HT_FORMAT_VHT),
         PHYMODE_A_N_AC, R5, 36, LegacySet::A, MCS_AUTO_1_STREAM, true, 42},
        {"11b/g/n: 2.4 GHz only, back to channel 1", PHYMODE_B_G_N, {},
         PHYMODE_B_G_N, R24, 1, LegacySet::BG, MCS_AUTO_1_STREAM, {}, {}},
        // A channel without the room narrows what runs on it; the capability keeps the width asked for.
        {"80 MHz on channel 1 has no centre: 20 MHz here, 40 MHz capable", {}, HtRequest(PHYMODE_B_G_N, 2, EXT_CHANNEL_ABOVE, MCS_AUTO, HT_FORMAT_MIXED),
         PHYMODE_B_G_N, R24, 1, LegacySet::BG, MCS_AUTO_1_STREAM, true, {}, false},
        {"40 MHz above channel 1 with MCS 7", {}, HtRequest(PHYMODE_B_G_N, 1, EXT_CHANNEL_ABOVE, 7, HT_FORMAT_MIXED),
         PHYMODE_B_G_N, R24, 1, LegacySet::BG, MCS_7_ONLY, true, {}, true},
        {"40 MHz below channel 1 leaves the band: 20 MHz here, 40 MHz capable", {}, HtRequest(PHYMODE_B_G_N, 1, EXT_CHANNEL_BELOW, MCS_AUTO, HT_FORMAT_MIXED),
         PHYMODE_B_G_N, R24, 1, LegacySet::BG, MCS_AUTO_1_STREAM, true, {}, false},
        {"a mode above 13 is taken as 11b/g/n (forced)", FORCE | 14, {},
         PHYMODE_B_G_N, R24, 1, LegacySet::BG, {}, {}, {}},
        {"11b", PHYMODE_B, {}, PHYMODE_B, R24, 1, LegacySet::B, {}, {}, {}},
        {"11a", PHYMODE_A, {}, PHYMODE_A, R5, 36, LegacySet::A, {}, {}, {}},
        {"the HT request names 11a/b/g/n: both bands; 40 MHz below 36 leaves the list: 20 MHz here", {},
         HtRequest(PHYMODE_A_B_G_N, 1, EXT_CHANNEL_BELOW, MCS_AUTO, HT_FORMAT_MIXED),
         PHYMODE_A_B_G_N, BOTH, 36, LegacySet::BG, MCS_AUTO_1_STREAM, true, {}, false},
        {"40 MHz above 36", {}, HtRequest(PHYMODE_A_B_G_N, 1, EXT_CHANNEL_ABOVE, MCS_AUTO, HT_FORMAT_MIXED),
         PHYMODE_A_B_G_N, BOTH, 36, LegacySet::BG, MCS_AUTO_1_STREAM, true, {}, true},
        {"back to 11a/b/g/n/ac", PHYMODE_A_B_G_N_AC, {},
         PHYMODE_A_B_G_N_AC, BOTH, 36, LegacySet::BG, MCS_AUTO_1_STREAM, {}, {}},
    };
}

// C8D3 (dual band without VHT, the older transmit-word layout, two transmit paths on a blank
// board) in the registry's regions 5 (2.4 GHz, 1-14) and 7 (5 GHz, all three blocks); the
// station's link is on channel 6.
const Rates MCS_AUTO_2_STREAMS = {0xFF, 0xFF, 0x00, 0x00, 0x01};

std::vector<Step> C8D3Steps() {
    const Channels r24 = Region24(5);
    const Channels r5 = Region5(7);
    const Channels both = Join({Region24(5), Region5(7)});
    return {
        {"11a/g/n: both bands with the 11a rates", PHYMODE_A_G_N, {},
         PHYMODE_A_G_N, both, 6, LegacySet::A, MCS_AUTO_2_STREAMS, false, {}},
        {"40 MHz above channel 6", {}, HtRequest(PHYMODE_A_G_N, 1, EXT_CHANNEL_ABOVE, MCS_AUTO, HT_FORMAT_MIXED),
         PHYMODE_A_G_N, both, 6, LegacySet::A, MCS_AUTO_2_STREAMS, true, {}},
        {"11g: 2.4 GHz only", PHYMODE_G, {}, PHYMODE_G, r24, 6, LegacySet::BG, {}, {}, {}},
        // The mode's HT set-up takes the configured transmit word, which holds the last request.
        {"11a/n: 5 GHz only, the channel moves to 36; 40 MHz above as configured", PHYMODE_A_N, {},
         PHYMODE_A_N, r5, 36, LegacySet::A, MCS_AUTO_2_STREAMS, true, {}},
        {"40 MHz below 36 leaves the list: 20 MHz here, 40 MHz capable", {}, HtRequest(PHYMODE_A_N, 1, EXT_CHANNEL_BELOW, MCS_AUTO, HT_FORMAT_MIXED),
         PHYMODE_A_N, r5, 36, LegacySet::A, MCS_AUTO_2_STREAMS, true, {}, false},
        {"11a/b/g/n again, forced: the configured 40 MHz below 36 still falls back here", FORCE | PHYMODE_A_B_G_N, {},
         PHYMODE_A_B_G_N, both, 36, LegacySet::BG, MCS_AUTO_2_STREAMS, true, {}, false},
        {"11a/b/g/n/ac without VHT stays 11a/b/g/n", PHYMODE_A_B_G_N_AC, {},
         PHYMODE_A_B_G_N, both, 36, LegacySet::BG, MCS_AUTO_2_STREAMS, {}, {}},
    };
}

// A UDP packet to a host behind the access point.
tx_air::Bytes Packet(uint8_t seed) {
    const tx_air::Bytes server = {0x02, 0x77, 0x66, 0x55, 0x44, 0x33};
    tx_air::Bytes frame = server;
    frame.insert(frame.end(), tx_air::OWN.begin(), tx_air::OWN.end());
    frame.insert(frame.end(), {0x08, 0x00, 0x45, 0x00, 0x00, 0x30, 0x12, 0x34, 0x00, 0x00, 64, 17, 0x00, 0x00,
                               192, 168, 7, 20, 192, 168, 7, 1, 0x9C, 0x40, 0x13, 0x89, 0x00, 0x1C, 0x00, 0x00});
    for (int i = 0; i < 20; ++i) frame.push_back(static_cast<uint8_t>(seed + i));
    return frame;
}


void ExpectStep(QXMPAdapter* pAd, const Step& s) {
    SCOPED_TRACE(s.what);
    const StaSettings& sta = pAd->Sta.Cfg;
    EXPECT_EQ(s.mode, sta.PhyMode) << PhyModeName(sta.PhyMode);
    Channels channels;
    for (UCHAR i = 0; i < sta.ChannelList.Count && i < MAX_CHANNEL_LIST_ENTRIES; ++i)
        channels.push_back(sta.ChannelList.Entry[i].Channel);
    EXPECT_EQ(s.channels, channels);
    EXPECT_EQ(s.channel, sta.Channel.Read());
    const LegacyLists lists = ListsOf(s.legacy);
    EXPECT_EQ(Hex(lists.supported), Hex(Rates(sta.SupRate, sta.SupRate + sta.SupRateLen)));
    EXPECT_EQ(Hex(lists.extended), Hex(Rates(sta.ExtRate, sta.ExtRate + sta.ExtRateLen)));
    EXPECT_EQ(Hex(lists.desired), Hex(Rates(pAd->Rate.DesiredRates, pAd->Rate.DesiredRates + 12)));

    const MlmeSettings& mlme = pAd->Mlme.Cfg;
    if (s.mcs) {
        EXPECT_EQ(1, mlme.CfgHt.Enabled);
        EXPECT_EQ(Hex(*s.mcs), Hex(Rates(mlme.CfgHt.McsSet, mlme.CfgHt.McsSet + s.mcs->size())));
        EXPECT_EQ(PhyModeIsVht(s.mode) ? 1 : 0, mlme.VhtEnabled);
    }
    if (s.width40) {
        EXPECT_EQ(*s.width40, (mlme.OwnHtCapability.HtCapInfo & HT_CAP_CHANNEL_WIDTH_40) != 0);
        EXPECT_EQ(*s.width40, (mlme.CfgHt.CapBits & HT_REC_CAP_WIDTH_MASK) == HT_REC_CAP_WIDTH_40);
    }
    if (s.vhtCentre) {
        EXPECT_EQ(*s.vhtCentre != 0 ? VHT_OP_WIDTH_80 : VHT_OP_WIDTH_20_40, mlme.OwnVhtOperation.ChannelWidth);
        if (*s.vhtCentre != 0) EXPECT_EQ(*s.vhtCentre, mlme.OwnVhtOperation.CentreSeg0);
    }
    if (s.running40) EXPECT_EQ(*s.running40, (mlme.HtOperation[HT_OP_INFO_BYTE] & HT_OP_STA_CHANNEL_WIDTH_ANY) != 0);
}

struct RuntimeCase {
    const char* name;
    const char* chip;
    const char* registry;
    std::vector<Step> (*steps)();
};

void PrintTo(const RuntimeCase& c, std::ostream* os) { *os << c.name; }

const RuntimeCase kRuntimeCases[] = {
    {"E1B3", "E1B3", "WirelessMode = 11\nCountryRegion = 1\nCountryRegionABand = 1\nTransmitSetting = 0x210\n",
     E1B3Steps},
    {"C8D3", "C8D3", "WirelessMode = 5\nCountryRegion = 5\nCountryRegionABand = 7\nTransmitSetting = 0x210\n",
     C8D3Steps},
};

class PhyModeRuntime : public testing::TestWithParam<RuntimeCase> {};

TEST_P(PhyModeRuntime, ModeChangesOnTheCommandThreadWhileTrafficRuns) {
    const RuntimeCase& c = GetParam();
    tx_air::StationOptions options;
    options.chip = c.chip;
    options.fullyInitialised = true;
    options.registry = c.registry;
    tx_air::TxAirStation station(options);
    ASSERT_EQ(0u, station.Rig().FailureStage()) << "the adapter did not initialise";
    QXMPAdapter* pAd = station.Ad();
    tx_air::PacketPool pool;
    const size_t completedBefore = station.Rig().Ndis().IndicationCount(qx::platform::ndis::IndicationKind::SendComplete);
    int sent = 0;

    for (const Step& step : c.steps()) {
        if (step.phyMode) {
            ULONG value = *step.phyMode;
            EXPECT_EQ(NDIS_STATUS_SUCCESS, QXUSBEnqueueCmdFromNdis(pAd, OID_QX_PHY_MODE_SET, 1, &value, sizeof(value)));
        } else {
            HtPhyModeParams record = *step.ht;
            EXPECT_EQ(NDIS_STATUS_SUCCESS,
                      QXUSBEnqueueCmdFromNdis(pAd, OID_QX_HT_PHY_MODE, 1, &record, sizeof(record)));
        }
        // Traffic while the command thread applies the request.
        std::vector<PNDIS_PACKET> packets;
        for (int i = 0; i < PACKETS_PER_STEP; ++i) packets.push_back(pool.Make(Packet(static_cast<uint8_t>(sent + i))));
        station.Send(packets);
        sent += PACKETS_PER_STEP;
        WaitForCommandThread(pAd);
        ExpectStep(pAd, step);
        station.Settle();
    }
    station.Settle();
    EXPECT_EQ(completedBefore + static_cast<size_t>(sent),
              station.Rig().Ndis().IndicationCount(qx::platform::ndis::IndicationKind::SendComplete))
        << "every packet sent meanwhile was completed";
    EXPECT_GE(station.Air().Counts().frames, static_cast<uint64_t>(sent)) << "the traffic went on the air";
}

INSTANTIATE_TEST_SUITE_P(Chips, PhyModeRuntime, testing::ValuesIn(kRuntimeCases),
                         [](const testing::TestParamInfo<RuntimeCase>& p) { return std::string(p.param.name); });

}  // namespace
