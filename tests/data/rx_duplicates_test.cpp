// Duplicate detection of group-addressed frames: sequences of received broadcast frames
// against which of them the receive path must drop as repeats, and the two-entry rotation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/data/rx_duplicates.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "tests/support/driver_test_support.h"

namespace {

struct Rx {
    char Transmitter;      // 'A', 'B', ...: the last byte of Address 2
    USHORT Seq;
    UCHAR Frag;
    bool Retry;
    bool Duplicate;        // expected: dropped as a repeat
};

std::vector<UCHAR> GroupHeader(char transmitter, USHORT seq, UCHAR frag, bool retry) {
    std::vector<UCHAR> h(HDR_LEN_3ADDR, 0);
    PutLe16(h.data() + HDR_FRAME_CONTROL,
            static_cast<USHORT>(FrameControlOf(FC_TYPE_DATA, SUBTYPE_DATA) | FC_FROM_DS | (retry ? FC_RETRY : 0)));
    for (ULONG i = 0; i < MAC_ADDR_LEN; ++i) h[HDR_ADDR1 + i] = 0xFF;
    const UCHAR ta[MAC_ADDR_LEN] = {0x02, 0x11, 0x22, 0x33, 0x44, static_cast<UCHAR>(transmitter)};
    for (ULONG i = 0; i < MAC_ADDR_LEN; ++i) h[HDR_ADDR2 + i] = ta[i];
    // Address 3 (the original sender) is the same for every frame: it must not matter.
    for (ULONG i = 0; i < MAC_ADDR_LEN; ++i) h[HDR_ADDR3 + i] = 0x0A;
    PutLe16(h.data() + HDR_SEQ_CTRL, SequenceControlOf(seq, frag));
    return h;
}

// What the receive path does with a group-addressed frame: only retries are looked up; a
// frame that is not a repeat is remembered.
bool DroppedAsDuplicate(QXMPAdapter* pAd, const Rx& rx) {
    const std::vector<UCHAR> h = GroupHeader(rx.Transmitter, rx.Seq, rx.Frag, rx.Retry);
    if (rx.Retry && QXMPIsRxDuplicate(pAd, h.data())) return true;
    QXMPRecordRxDupCache(pAd, h.data());
    return false;
}

struct DupCase {
    const char* Name;
    std::vector<Rx> Frames;
};

const DupCase kCases[] = {
    {"RetryOfPreviousFromSameTransmitter", {{'A', 10, 0, false, false}, {'A', 10, 0, true, true}}},
    {"SameNumbersFromAnotherTransmitter", {{'A', 10, 0, false, false}, {'B', 10, 0, true, false}}},
    {"OnlyTheLatestPerTransmitterIsRemembered",
     {{'A', 10, 0, false, false}, {'A', 11, 0, false, false}, {'A', 12, 0, false, false}, {'A', 10, 0, true, false},
      {'A', 10, 0, true, true}}},
    {"WithoutRetryNeverChecked", {{'A', 10, 0, false, false}, {'A', 10, 0, false, false}}},
    {"FragmentNumberCounts", {{'A', 10, 0, false, false}, {'A', 10, 1, true, false}, {'A', 10, 1, true, true}}},
    {"FirstRetryIsRemembered", {{'A', 10, 0, true, false}, {'A', 10, 0, true, true}}},
    // A into entry 0, B into 1; C replaces A (the entry not written last); A again replaces
    // B; D then replaces C.
    {"ThirdTransmitterEvictsTheEntryNotWrittenLast",
     {{'A', 1, 0, false, false}, {'B', 2, 0, false, false}, {'C', 3, 0, false, false}, {'B', 2, 0, true, true},
      {'A', 1, 0, true, false}, {'D', 4, 0, false, false}, {'A', 1, 0, true, true}, {'D', 4, 0, true, true},
      {'B', 2, 0, true, false}}},
    // Updating A does not move the rotation: C still replaces A.
    {"UpdatesDoNotMoveTheRotation",
     {{'A', 1, 0, false, false}, {'B', 2, 0, false, false}, {'A', 5, 0, false, false}, {'C', 3, 0, false, false},
      {'B', 2, 0, true, true}, {'A', 5, 0, true, false}}},
};

class RxDuplicates : public ::testing::TestWithParam<DupCase> {};

TEST_P(RxDuplicates, RepeatsAreDropped) {
    auto pAd = driver_test::ZeroAdapter();
    const std::vector<Rx>& frames = GetParam().Frames;
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(DroppedAsDuplicate(pAd.get(), frames[i]), frames[i].Duplicate) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, RxDuplicates, ::testing::ValuesIn(kCases),
                         [](const auto& tp) { return std::string(tp.param.Name); });

TEST(RxDupCacheRecord, EntriesAndRotation) {
    auto pAd = driver_test::ZeroAdapter();
    const RxDupCache& cache = pAd->Data.DupCache;
    QXMPRecordRxDupCache(pAd.get(), GroupHeader('A', 100, 2, false).data());
    EXPECT_EQ(cache.LastWritten, 0);
    QXMPRecordRxDupCache(pAd.get(), GroupHeader('B', 200, 0, false).data());
    EXPECT_EQ(cache.LastWritten, 1);
    QXMPRecordRxDupCache(pAd.get(), GroupHeader('A', 101, 3, false).data());   // update in place
    EXPECT_EQ(cache.LastWritten, 1);
    EXPECT_EQ(cache.Entry[0].Addr[5], 'A');
    EXPECT_EQ(cache.Entry[0].Seq, 101);
    EXPECT_EQ(cache.Entry[0].Frag, 3);
    QXMPRecordRxDupCache(pAd.get(), GroupHeader('C', 300, 0, false).data());
    EXPECT_EQ(cache.LastWritten, 0);
    EXPECT_EQ(cache.Entry[0].Addr[5], 'C');
    EXPECT_EQ(cache.Entry[0].Seq, 300);
    EXPECT_EQ(cache.Entry[1].Addr[5], 'B');
    EXPECT_EQ(cache.Entry[1].Seq, 200);
    for (const RxDupCacheEntry& e : cache.Entry) EXPECT_EQ(e.Valid, 1);
}

}  // namespace
