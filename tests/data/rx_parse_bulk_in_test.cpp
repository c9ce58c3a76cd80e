// The parser behind the bulk-in rotation on a simulated device: records the device sends
// reach the per-frame steps, also when a transfer ends on a packet boundary and the rest
// follows in the next transfer; a microcontroller packet among them goes its own way.
#include <gtest/gtest.h>

#include "driver/data/rx_parse.h"
#include "tests/support/rx_parse_support.h"
#include "tests/support/usb_bulk_support.h"

namespace {

const rx_test::RxChip& E1F6Like() {
    for (const rx_test::RxChip& c : rx_test::RxChips())
        if (std::string(c.name) == "E1B5") return c;
    return rx_test::RxChips().front();
}

std::vector<uint8_t> Records(int count, size_t frameLength, uint8_t firstWcid) {
    std::vector<uint8_t> b;
    for (int i = 0; i < count; ++i) {
        rx_test::RecordSpec r;
        r.frame = rx_test::BuildFrame(rx_test::FC_DATA_FROM_DS, static_cast<uint16_t>(i + 1), frameLength);
        r.wi.sn = static_cast<uint16_t>(i + 1);
        r.wi.wcid = static_cast<uint8_t>(firstWcid + i);
        rx_test::Append(b, rx_test::BuildRecord(E1F6Like(), r));
    }
    return b;
}

}  // namespace

TEST(RxParseBulkIn, RecordsFromTheDeviceReachTheFrameSteps) {
    bulk_test::BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    pAd->Chip.RxWISize = 28;   // the E1xx chips but E1A4
    pAd->Chip.HwVersion.MacGen = 2;
    pAd->Chip.VornMcuFlag = 1;
    rig.FillBulkIn();

    rig.Device().QueueBulkIn(Records(3, 300, 1));
    rig.Settle();
    EXPECT_EQ(3u, pAd->Data.RxRawFrameCount.Read());

    // 1,024 bytes end on a packet boundary (the device closes the transfer there); the rest
    // comes in the next transfer and the two are parsed as one buffer.
    std::vector<uint8_t> many = Records(8, 200, 10);
    ASSERT_GT(many.size(), 1024u);
    rig.Device().QueueBulkIn(std::vector<uint8_t>(many.begin(), many.begin() + 1024));
    rig.Settle();
    EXPECT_EQ(3u, pAd->Data.RxRawFrameCount.Read()) << "the first part alone is only gathered";
    EXPECT_EQ(1024u, pAd->Data.RxParse.GatherLength.Read());
    rig.Device().QueueBulkIn(std::vector<uint8_t>(many.begin() + 1024, many.end()));
    rig.Settle();
    EXPECT_EQ(11u, pAd->Data.RxRawFrameCount.Read());
    EXPECT_EQ(0u, pAd->Data.RxParse.GatherLength.Read());

    std::vector<uint8_t> mcu(20, 0);
    rx_test::Le32(mcu, 0, 0x40000010);
    rig.Device().QueueBulkIn(mcu);
    rig.Settle();
    EXPECT_EQ(1u, pAd->Data.RxParse.Counters.McuEvents.Read());
    EXPECT_EQ(11u, pAd->Data.RxRawFrameCount.Read());
    for (const RxContext& ctx : pAd->Usb.Rx) EXPECT_EQ(0, ctx.HoldsData.Read());
}
