#include <gtest/gtest.h>

#include "driver/security/rx_replay.h"

namespace {

TEST(RxReplay, NumbersMustClimbPerCounter) {
    RxReplayWindow w{};
    EXPECT_TRUE(RxReplayIsFresh(w, 0, 0));  // a new key takes any first number, 0 included
    ASSERT_TRUE(RxReplayAccept(w, 0, 5));
    struct Case {
        UCHAR counter;
        ULONGLONG number;
        bool fresh;
    } cases[] = {
        {0, 5, false},               // the same frame again
        {0, 4, false},               // an older one
        {0, 6, true},                // the next one
        {3, 1, true},                // another TID has its own counter
        {RX_REPLAY_MGMT, 0, true},   // so do management frames
        {RX_REPLAY_COUNTERS, 9, false},  // no such counter
    };
    for (const Case& c : cases) EXPECT_EQ(c.fresh, RxReplayIsFresh(w, c.counter, c.number) != FALSE) << int(c.counter) << " " << c.number;
    EXPECT_FALSE(RxReplayAccept(w, 0, 5));   // a copy accepted in the meantime
    EXPECT_TRUE(RxReplayAccept(w, 0, 0xFFFFFFFFFFFFull));
    EXPECT_FALSE(RxReplayIsFresh(w, 0, 0xFFFFFFFFFFFFull));
    RxReplayReset(w);
    EXPECT_TRUE(RxReplayIsFresh(w, 0, 1));
}

TEST(RxReplay, CountersAreReadLowByteFirst) {
    const UCHAR tsc[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    EXPECT_EQ(0x060504030201ull, RxReplayNumber(tsc));
}

}  // namespace
