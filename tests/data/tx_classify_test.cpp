// Classification helpers of the send path: the user priority to access class map, the
// fragment count under the fragmentation threshold, and two-byte reads across a buffer chain.
#include <gtest/gtest.h>

#include "driver/data/tx_classify.h"
#include "driver/include/usb_transfer.h"
#include "tests/support/tx_send_support.h"

using namespace tx_send_test;

TEST(TxClassify, UserPriorityMapsToTheWmmAccessClass) {
    // Priorities 1 and 2 background, 0 and 3 best effort, 4 and 5 video, 6 and 7 voice.
    const ULONG expected[8] = {AC_BE, AC_BK, AC_BK, AC_BE, AC_VI, AC_VI, AC_VO, AC_VO};
    for (UCHAR up = 0; up < 8; ++up) EXPECT_EQ(expected[up], UpToAcTable[up]) << "priority " << int(up);
}

TEST(TxClassify, FragmentCountFollowsTheThreshold) {
    struct Case {
        ULONG length;
        USHORT threshold;
        UCHAR fragments;
    };
    const Case cases[] = {
        {1514, 2346, 1},
        {1514, 256, 7},   // 1508 / 228 + 1
        {1522, 256, 7},   // with the MIC allowance
        {462, 256, 2},    // payload exactly 2 x 228: not 3
        {463, 256, 3},
        {461, 256, 2},
        {234, 256, 1},    // payload exactly one fragment
        {235, 256, 2},
        {60, 2346, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.fragments, TxFragmentsNeeded(c.length, c.threshold)) << c.length << " bytes, threshold " << c.threshold;
}

TEST(TxClassify, TwoBytesAreReadAcrossBuffersAndNeverPastOne) {
    TxAdapter a;
    Bytes frame(40);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<UCHAR>(0x80 + i);
    struct Case {
        std::vector<size_t> cuts;
        UCHAR offset;
        bool ok;
    };
    const Case cases[] = {
        {{}, 12, true},
        {{14}, 12, true},
        {{13}, 12, true},       // the second byte starts the next buffer
        {{14}, 14, true},       // the offset starts the second buffer
        {{5, 10, 13}, 12, true},
        {{13, 13}, 12, true},   // an empty buffer between the two bytes
        {{}, 38, true},
        {{}, 39, false},        // the second byte lies past the frame
        {{39}, 39, false},
        {{}, 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << int(c.offset) << ", " << c.cuts.size() << " cuts");
        PNDIS_PACKET p = a.Packet(frame, c.cuts);
        UCHAR b0 = 0x11, b1 = 0x22;
        const NDIS_STATUS status = Sniff2BytesFromNdisBuffer(p->Private.Head, c.offset, &b0, &b1);
        if (c.ok) {
            ASSERT_EQ(NDIS_STATUS_SUCCESS, status);
            EXPECT_EQ(frame[c.offset], b0);
            EXPECT_EQ(frame[c.offset + 1], b1);
        } else {
            EXPECT_EQ(NDIS_STATUS_FAILURE, status);
        }
    }
}

TEST(TxClassify, AnUnmappableBufferFailsTheRead) {
    TxAdapter a;
    PNDIS_PACKET p = a.Packet(Bytes(40, 0x33), {13});
    p->Private.Head->Next->MapFails = 1;
    UCHAR b0 = 0, b1 = 0;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Sniff2BytesFromNdisBuffer(p->Private.Head, 10, &b0, &b1));
    EXPECT_EQ(NDIS_STATUS_FAILURE, Sniff2BytesFromNdisBuffer(p->Private.Head, 12, &b0, &b1));
}
