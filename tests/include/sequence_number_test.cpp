// Sequence numbers taken from a shared counter: they run 0..4095 and wrap, a counter left
// outside the range is brought back into it, and senders racing on one counter never get the
// same number.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "driver/include/sequence_number.h"

TEST(SequenceNumber, RunsWrapsAndStaysInRange) {
    struct Case {
        USHORT start;
        USHORT taken;
        USHORT after;
    };
    const Case cases[] = {
        {0, 0, 1},
        {4094, 4094, 4095},
        {4095, 4095, 0},
        {4096, 0, 1},        // a counter written unmasked elsewhere
        {65535, 4095, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        Shared<USHORT> counter;
        counter.Write(c.start);
        EXPECT_EQ(c.taken, TakeSequenceNumber(counter));
        EXPECT_EQ(c.after, counter.Read());
    }
}

TEST(SequenceNumber, RacingSendersNeverShareANumber) {
    Shared<USHORT> counter;
    counter.Write(0);
    constexpr int SENDERS = 4;
    constexpr int EACH = 1000;   // 4000 numbers: below one wrap, so all must differ
    std::vector<std::vector<USHORT>> taken(SENDERS);
    std::vector<std::thread> senders;
    for (int s = 0; s < SENDERS; ++s)
        senders.emplace_back([&counter, &mine = taken[s]] {
            for (int i = 0; i < EACH; ++i) mine.push_back(TakeSequenceNumber(counter));
        });
    for (std::thread& t : senders) t.join();
    std::vector<USHORT> all;
    for (const auto& mine : taken) all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all.end(), std::adjacent_find(all.begin(), all.end()));
    EXPECT_EQ(SENDERS * EACH, counter.Read());
}
