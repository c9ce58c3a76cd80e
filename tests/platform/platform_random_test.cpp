// The platform's random bytes: a seeded, replayable stream in virtual mode, OpenSSL's
// generator in real time, and a source a test injects winning over both.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/kernel/clock.h"
#include "platform/kernel/random.h"

using qx::platform::RandomBytes;
using qx::platform::ScopedRandomSource;
using qx::platform::SeededRandom;

namespace {

using Block = std::array<uint8_t, 64>;

Block Draw() {
    Block block{};
    EXPECT_TRUE(RandomBytes(block.data(), block.size()));
    return block;
}

Block FromStream(uint64_t seed) {
    Block block{};
    SeededRandom(seed).Fill(block.data(), block.size());
    return block;
}

// Switches the run's seed for one test and puts the previous one back.
class RunSeedScope {
public:
    explicit RunSeedScope(uint64_t seed) : previous_(qx::platform::RunSeed()) {
        qx::platform::SetSchedule(qx::platform::CurrentScheduleMode(), seed);
    }
    ~RunSeedScope() { qx::platform::SetSchedule(qx::platform::CurrentScheduleMode(), previous_); }

private:
    uint64_t previous_;
};

}  // namespace

TEST(RandomBytes, SeededStreamIsFixedBySeedAlone) {
    // SplitMix64 from seed 0: its first output is 0xE220A8397B1DCDAF, handed out low byte first.
    const std::array<uint8_t, 8> firstOfSeedZero{0xAF, 0xCD, 0x1D, 0x7B, 0x39, 0xA8, 0x20, 0xE2};
    std::array<uint8_t, 8> first{};
    SeededRandom(0).Fill(first.data(), first.size());
    EXPECT_EQ(firstOfSeedZero, first);

    EXPECT_EQ(FromStream(42), FromStream(42)) << "same seed, same bytes";
    EXPECT_NE(FromStream(42), FromStream(43)) << "another seed, other bytes";

    // Drawing in pieces gives the same stream as drawing at once.
    Block pieces{};
    SeededRandom stream(42);
    for (size_t at = 0, size = 1; at < pieces.size(); at += size, size = size % 13 + 3)
        stream.Fill(pieces.data() + at, std::min(size, pieces.size() - at));
    EXPECT_EQ(FromStream(42), pieces);
}

TEST(RandomBytes, VirtualModeReplaysTheRunsSeed) {
    ASSERT_FALSE(qx::platform::IsRealTime());
    auto drawUnder = [](uint64_t seed) {
        RunSeedScope scope(seed);
        return Draw();
    };
    // Each run draws under a seed other than the one before, so its stream starts afresh.
    const Block otherSeed = drawUnder(0x5EED + 1);
    Block firstRun;
    {
        RunSeedScope seed(0x5EED);
        firstRun = Draw();
        EXPECT_EQ(FromStream(0x5EED), firstRun) << "the stream of the run's seed, from its first byte";
        EXPECT_NE(firstRun, Draw()) << "the stream goes on";
    }
    EXPECT_EQ(otherSeed, drawUnder(0x5EED + 1));
    EXPECT_EQ(firstRun, drawUnder(0x5EED)) << "a run under the same seed replays byte for byte";
    EXPECT_NE(firstRun, otherSeed);
}

TEST(RandomBytes, InjectedSourceWinsAndNests) {
    auto fillWith = [](uint8_t value) {
        return [value](void* buffer, size_t length) {
            std::fill_n(static_cast<uint8_t*>(buffer), length, value);
            return true;
        };
    };
    Block expected{};
    {
        ScopedRandomSource outer(fillWith(0xA5));
        expected.fill(0xA5);
        EXPECT_EQ(expected, Draw());
        {
            ScopedRandomSource inner(fillWith(0x3C));
            expected.fill(0x3C);
            EXPECT_EQ(expected, Draw());
        }
        expected.fill(0xA5);
        EXPECT_EQ(expected, Draw()) << "the outer source returns";

        qx::platform::SetRealTime(true);
        EXPECT_EQ(expected, Draw()) << "it wins in real time too";
        qx::platform::SetRealTime(false);
    }
    // A failing source is reported and leaves no stale bytes behind.
    ScopedRandomSource failing([](void* buffer, size_t length) {
        std::fill_n(static_cast<uint8_t*>(buffer), length, uint8_t{0xEE});
        return false;
    });
    Block block;
    block.fill(0x77);
    EXPECT_FALSE(RandomBytes(block.data(), block.size()));
    EXPECT_EQ(Block{}, block);
}

TEST(RandomBytes, RealTimeUsesTheCryptographicGenerator) {
    RunSeedScope seed(0x5EED);
    qx::platform::SetRealTime(true);
    const Block a = Draw(), b = Draw();
    qx::platform::SetRealTime(false);
    EXPECT_NE(a, b) << "no repeats";
    EXPECT_NE(FromStream(0x5EED), a) << "not the seeded stream";
    EXPECT_NE(FromStream(0x5EED), b);
    EXPECT_NE(Block{}, a);
}
