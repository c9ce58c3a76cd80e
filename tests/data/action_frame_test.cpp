// The shared headers of action frames and Block Ack Requests, byte for byte.
#include "driver/data/action_frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "tests/support/adapter_rig.h"

namespace {

using Bytes = std::vector<UCHAR>;

const Bytes kOwn = {0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};

TEST(ActionFrameHeaders, ActionHeaderBytes) {
    struct Case {
        const char* name;
        Bytes destination;
        Bytes bssid;
        Bytes expected;
    };
    const Case cases[] = {
        {"to_the_access_point",
         {0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
         {0x00, 0x11, 0x22, 0x33, 0x44, 0x55},
         {0xD0, 0x00, 0x00, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
          0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x00}},
        {"broadcast_with_other_bssid",
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {0x06, 0x05, 0x04, 0x03, 0x02, 0x01},
         {0xD0, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
          0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00}},
    };
    adapter_rig::AdapterRig rig("E1F6", adapter_rig::Stage::RESOURCES_CREATED);
    QXMPAdapter* pAd = rig.Ad();
    std::copy(kOwn.begin(), kOwn.end(), pAd->Chip.Cfg.CurrentAddress);
    for (const Case& c : cases) {
        Bytes header(24, 0xEE);   // stale bytes must not survive
        ActHeaderInit(pAd, header.data(), c.destination.data(), c.bssid.data());
        EXPECT_EQ(header, c.expected) << c.name;
    }
}

TEST(ActionFrameHeaders, BarHeaderBytes) {
    // Frame control BlockAckReq (type 1, subtype 8), duration of 20 bytes at 1 Mb/s with the
    // long preamble (192 + 160 us) plus 16 us = 368, RA, TA, control with only the
    // compressed-bitmap bit, starting sequence 0. 1 Mb/s keeps the long preamble even when
    // the short one is in use.
    const Bytes receiver = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    const Bytes expected = {0x84, 0x00, 0x70, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                            0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x04, 0x00, 0x00, 0x00};
    for (bool shortPreamble : {false, true}) {
        adapter_rig::AdapterRig rig("E1F6", adapter_rig::Stage::RESOURCES_CREATED);
        QXMPAdapter* pAd = rig.Ad();
        std::copy(kOwn.begin(), kOwn.end(), pAd->Chip.Cfg.CurrentAddress);
        pAd->Mlme.OpStatusFlags.Write(shortPreamble ? OP_STATUS_SHORT_PREAMBLE : 0);
        Bytes frame(20, 0xEE);
        BarHeaderInit(pAd, frame.data(), receiver.data());
        EXPECT_EQ(frame, expected) << "short preamble " << shortPreamble;
    }
}

}  // namespace
