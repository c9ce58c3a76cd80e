// A Null, a QoS-Null and a Block Ack Request sent by a linked station reach the air, and
// tshark decodes them as 802.11 says they must read: the frame types, the power-management
// bit the station had set, the direction, the BAR's control field and the starting sequence
// number of the moment the BAR left (the session's next number minus one).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver/data/null_frame.h"
#include "driver/data/tx_wait_queue.h"
#include "driver/include/packet_queue.h"
#include "tests/support/tshark_support.h"
#include "tests/support/tx_air_station.h"

namespace {

using tx_air::Bytes;
using tx_air::BSSID;
using tx_air::OWN;

// In 802.11, user priority 5 belongs to the video access category, so TID and AC_VIDEO have to be
// changed together.
constexpr UCHAR TID = 5;
constexpr UCHAR AC_VIDEO = 2;
constexpr UCHAR AP_WCID = 1;

// The assertions look fields up with at(), which throws for a name the row lacks, so a field that
// the test reads has to be requested here.
const std::vector<std::string> FIELDS = {
    "wlan.fc.type_subtype", "wlan.fc.pwrmgt", "wlan.fc.tods", "wlan.ra", "wlan.ta", "wlan.seq",
    "wlan.qos.tid", "wlan.ba.control.ackpolicy", "wlan.ba.control.ba_type", "wlan.ba.basic.tidinfo",
    "wlan.fixed.ssc.sequence",
};

std::vector<std::map<std::string, std::string>> Decode(const std::string& path) {
    return qx::test::TsharkFieldRows(path, FIELDS);
}

TEST(NullBarAir, NullQosNullAndBarDecodeAsSent) {
    if (!qx::test::TsharkPresent()) GTEST_SKIP() << "tshark is not installed";
    const std::string path = qx::test::TempCapturePath("null-bar-air");
    // Declared outside the block because the capture is deleted after the station has been
    // destroyed. A failing ASSERT returns from the test before the removal, so the capture then
    // stays on disk too.
    bool failed = false;
    {
        tx_air::TxAirStation station(tx_air::StationOptions{.capturePath = path});
        QXMPAdapter* pAd = station.Ad();
        WRITE_PHY_CFG_MODE(pAd, &pAd->Rate.MgmtPhyCfg, PHYCFG_MODE_CCK);
        WRITE_PHY_CFG_MCS(pAd, &pAd->Rate.MgmtPhyCfg, 0);
        // The sender advances the counter before using it: from 40, the Null carries 41 and the
        // QoS-Null 42.
        pAd->Data.TxSequence.Write(40);

        QXMPSendNullFrame(pAd, 0, NULL_FRAME_PLAIN);
        station.Settle();
        // Changed only after the first frame has settled. The two frames then show the
        // power-management bit both clear and set, and the second request doesn't find the Null
        // context still in use.
        pAd->Mlme.Psm.Write(1);
        QXMPSendNullFrame(pAd, 0, NULL_FRAME_QOS);
        station.Settle();
        pAd->Mlme.Psm.Write(0);

        // A BAR built with a stale starting sequence: the scheduler gives it the session's.
        station.AccessPoint().TxSeq[TID].Write(300);
        // The TID sits in the top four bits and bit 2 marks a compressed bitmap: 5 << 12 | 4 is
        // 0x5004. Bit 0 stays clear, which is the normal ack policy checked below.
        const uint16_t control = TID << 12 | 0x0004;
        Bytes bar = {0x84, 0x00, 0x00, 0x00};
        bar.insert(bar.end(), BSSID.begin(), BSSID.end());
        bar.insert(bar.end(), OWN.begin(), OWN.end());
        // Control goes low byte first, 0x04 then 0x50. The two zero bytes are the starting
        // sequence, so the 299 expected below can't come from the frame as built here.
        bar.insert(bar.end(), {static_cast<uint8_t>(control), static_cast<uint8_t>(control >> 8), 0x00, 0x00});
        ASSERT_EQ(NDIS_STATUS_SUCCESS,
                  QXMPSendTxWaitQueue(pAd, TID, AC_VIDEO, PKT_SRC_BAR, static_cast<ULONG>(bar.size()), bar.data(), 1,
                                      &AP_WCID));
        station.Settle();
        station.FlushCapture();

        const auto frames = Decode(path);
        std::vector<std::map<std::string, std::string>> nulls, qosNulls, bars;
        for (const auto& f : frames) {
            // tshark joins type and subtype as type << 4 | subtype: Null is type 2 subtype 4,
            // 0x24; QoS-Null is subtype 12, 0x2C; a BAR is type 1 subtype 8, 0x18.
            const long subtype = qx::test::TsharkNumber(f.at("wlan.fc.type_subtype"));
            if (subtype == 0x24) nulls.push_back(f);
            if (subtype == 0x2C) qosNulls.push_back(f);
            if (subtype == 0x18) bars.push_back(f);
        }
        // Exactly one of each, which also guards the [0] accesses below.
        ASSERT_EQ(1u, nulls.size());
        ASSERT_EQ(1u, qosNulls.size());
        ASSERT_EQ(1u, bars.size());

        EXPECT_EQ(0, qx::test::TsharkNumber(nulls[0].at("wlan.fc.pwrmgt")));
        EXPECT_EQ(1, qx::test::TsharkNumber(nulls[0].at("wlan.fc.tods")));
        EXPECT_EQ(qx::test::TsharkMac(BSSID), nulls[0].at("wlan.ra"));
        EXPECT_EQ(qx::test::TsharkMac(OWN), nulls[0].at("wlan.ta"));
        EXPECT_EQ(41, qx::test::TsharkNumber(nulls[0].at("wlan.seq")));

        EXPECT_EQ(1, qx::test::TsharkNumber(qosNulls[0].at("wlan.fc.pwrmgt")));
        EXPECT_EQ(1, qx::test::TsharkNumber(qosNulls[0].at("wlan.fc.tods")));
        EXPECT_EQ(0, qx::test::TsharkNumber(qosNulls[0].at("wlan.qos.tid")));
        EXPECT_EQ(42, qx::test::TsharkNumber(qosNulls[0].at("wlan.seq")));

        EXPECT_EQ(qx::test::TsharkMac(BSSID), bars[0].at("wlan.ra"));
        EXPECT_EQ(qx::test::TsharkMac(OWN), bars[0].at("wlan.ta"));
        EXPECT_EQ(0, qx::test::TsharkNumber(bars[0].at("wlan.ba.control.ackpolicy")));
        // The type field starts at bit 1 of the control word, so 0x0004 reads as 2.
        EXPECT_EQ(2, qx::test::TsharkNumber(bars[0].at("wlan.ba.control.ba_type"))) << "compressed bitmap";
        EXPECT_EQ(TID, qx::test::TsharkNumber(bars[0].at("wlan.ba.basic.tidinfo")));
        // The session's next number was set to 300, and 300 - 1 is 299.
        EXPECT_EQ(299, qx::test::TsharkNumber(bars[0].at("wlan.fixed.ssc.sequence")));
        failed = HasFailure();
    }
    if (!failed) std::filesystem::remove(path);
}

}  // namespace
