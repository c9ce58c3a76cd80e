// A station configured for 40 MHz that met a channel without room for it still joins a 40 MHz
// access point at 40 MHz: initialise leaves it on channel 1, where a secondary channel below
// has no place, and that channel runs 20 MHz; the station's capability keeps 40 MHz. Read from
// the association request on the air, the link's HT record and the device's own tuning.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/include/ht_cap_record.h"
#include "driver/include/ht_elements.h"
#include "sim/device/radio_tuning.h"
#include "tests/support/connect_rig.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Frame = scan_join::Rig::AirFrameSeen;

const qx::sim::AirAddress BSSID{0x02, 0x51, 0x00, 0x00, 0x00, 0x40};
// 11b/g/n; the HT transmit word: automatic MCS (33), 40 MHz (bits 11-13 = 1), the extension
// channel below (bits 21-23 = 3).
constexpr const char* REGISTRY = "WirelessMode = 9\nTransmitSetting = 0x600A10\n";
constexpr uint8_t FC_ASSOC_REQ = 0x00;
constexpr uint8_t EID_HT_CAPABILITIES = 45;
constexpr uint16_t HT_CAP_INFO_40MHZ = 0x0002;   // supported channel width set
constexpr size_t ASSOC_REQ_BODY = 24 + 4;        // header, capability and listen interval

// The HT Capabilities Information field of a management frame body's element list.
std::optional<uint16_t> HtCapabilityInfo(const Bytes& frame, size_t at) {
    while (at + 2 <= frame.size() && at + 2 + frame[at + 1] <= frame.size()) {
        if (frame[at] == EID_HT_CAPABILITIES && frame[at + 1] >= 2)
            return static_cast<uint16_t>(frame[at + 2] | frame[at + 3] << 8);
        at += 2 + frame[at + 1];
    }
    return std::nullopt;
}

}  // namespace

TEST(LinkWidthE2e, AStationThatMetATwentyMegahertzChannelJoinsAFortyMegahertzAccessPointAtForty) {
    for (const char* chip : {"E1B3", "D4BC"}) {
        SCOPED_TRACE(chip);
        connect_rig::Rig rig({.chip = chip, .registry = REGISTRY});
        QXMPAdapter* pAd = rig.Ad();
        ASSERT_NE(nullptr, pAd);
        ASSERT_EQ(1, pAd->Sta.Cfg.Channel.Read()) << "initialise leaves the station on channel 1";
        EXPECT_EQ(0, pAd->Mlme.Cfg.HtOperation[HT_OP_INFO_BYTE] & HT_OP_STA_CHANNEL_WIDTH_ANY)
            << "channel 1 has no secondary channel below: it runs 20 MHz";

        qx::sim::ScriptedApConfig ap;
        ap.ssid = "lab";
        ap.channel = 6;
        ap.bssid = BSSID;
        ap.ht = true;
        ap.bandwidthMhz = 40;
        ap.secondary = qx::sim::ApSecondary::Above;
        rig.AddAp(ap);
        ASSERT_TRUE(rig.Connect("lab").connected);

        std::optional<uint16_t> offered;
        for (const Frame& f : rig.Frames())
            if (f.bytes.size() > ASSOC_REQ_BODY && f.bytes[0] == FC_ASSOC_REQ &&
                std::equal(rig.StationAddress().begin(), rig.StationAddress().end(), f.bytes.begin() + 10))
                offered = HtCapabilityInfo(f.bytes, ASSOC_REQ_BODY);
        ASSERT_TRUE(offered.has_value()) << "the association request carries HT Capabilities";
        EXPECT_NE(0, *offered & HT_CAP_INFO_40MHZ) << "the station offers 40 MHz";

        EXPECT_EQ(HT_REC_CAP_WIDTH_40, pAd->Sta.CurrentLinkParams.Ht.CapBits & HT_REC_CAP_WIDTH_MASK);
        const qx::sim::SimTuning tuned = qx::sim::SimRadioTuning::Of(rig.Device()).Current();
        EXPECT_EQ(qx::sim::SIM_BW_40, tuned.bandwidth);
        EXPECT_EQ(8, tuned.centreChannel);
        EXPECT_EQ(6, tuned.PrimaryChannel());
    }
}
