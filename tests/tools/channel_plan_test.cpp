// qxsim's reading of the 802.11 channel plan: the centre channel and primary position of each
// width, and the channels and widths it refuses.
#include <gtest/gtest.h>

#include <string>

#include "tools/qxsim/channel_plan.h"

namespace {

// One row of the plan table. In a refused row only channel, width and valid are used, so its
// centre, position and band5 are placeholders.
struct PlanCase {
    unsigned channel;
    unsigned width;
    bool valid;
    unsigned centre;
    // Where the primary lies in the block. It is 0 at 20 MHz. At 40 MHz it is 1 below the centre
    // and 3 above it: 36 and 40 share centre 38 and give 1 and 3. At 80 MHz it counts channels
    // from the lowest: 44 in 36-48 gives (44 - 36) / 4 = 2.
    unsigned position;
    bool band5;
};

}  // namespace

// The rows sit on the edges of the plan: at 40 MHz channel 9 still pairs upward (centre 11) while
// 10 pairs downward (centre 8), and 14 and 165 are accepted at 20 MHz only.
TEST(ChannelPlan, CentresAndPrimaryPositionsOfEveryWidth) {
    // From the 802.11 channel plan: 40 MHz pairs 36+40 ... 157+161 (centre between them) and,
    // in 2.4 GHz, the upper partner channel four above; 80 MHz blocks 36-48 (42), 52-64 (58),
    // 100-112 (106), 116-128 (122), 132-144 (138), 149-161 (155).
    const PlanCase cases[] = {
        {1, 20, true, 1, 0, false},     {11, 20, true, 11, 0, false},   {14, 20, true, 14, 0, false},
        {36, 20, true, 36, 0, true},    {144, 20, true, 144, 0, true},  {165, 20, true, 165, 0, true},
        {1, 40, true, 3, 1, false},     {9, 40, true, 11, 1, false},    {10, 40, true, 8, 3, false},
        {11, 40, true, 9, 3, false},    {13, 40, true, 11, 3, false},   {14, 40, false, 0, 0, false},
        {36, 40, true, 38, 1, true},    {40, 40, true, 38, 3, true},    {64, 40, true, 62, 3, true},
        {100, 40, true, 102, 1, true},  {144, 40, true, 142, 3, true},  {149, 40, true, 151, 1, true},
        {161, 40, true, 159, 3, true},  {165, 40, false, 0, 0, true},
        {36, 80, true, 42, 0, true},    {40, 80, true, 42, 1, true},    {44, 80, true, 42, 2, true},
        {48, 80, true, 42, 3, true},    {52, 80, true, 58, 0, true},    {112, 80, true, 106, 3, true},
        {132, 80, true, 138, 0, true},  {153, 80, true, 155, 1, true},  {165, 80, false, 0, 0, true},
        {6, 80, false, 0, 0, false},
        {0, 20, false, 0, 0, false},    {15, 20, false, 0, 0, false},   {34, 20, false, 0, 0, false},
        {38, 20, false, 0, 0, false},   {68, 20, false, 0, 0, false},   {96, 20, false, 0, 0, false},
        {148, 20, false, 0, 0, false},  {169, 20, false, 0, 0, false},  {6, 160, false, 0, 0, false},
        {6, 10, false, 0, 0, false},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE("channel " + std::to_string(c.channel) + " at " + std::to_string(c.width) + " MHz");
        // Fresh for each row, so a reason left by an earlier refusal cannot satisfy the check
        // below.
        std::string why;
        const auto plan = qxsim::PlanChannel(c.channel, c.width, &why);
        // A mismatch ends the whole test here, before an empty plan could be dereferenced.
        ASSERT_EQ(c.valid, plan.has_value()) << why;
        if (!plan) {
            EXPECT_FALSE(why.empty()) << "a refusal says why";
            continue;
        }
        EXPECT_EQ(c.channel, plan->primary);
        EXPECT_EQ(c.centre, plan->centre);
        EXPECT_EQ(c.position, plan->primaryPosition);
        EXPECT_EQ(c.width, plan->widthMhz);
        // Bandwidth code 0, 1 or 2; the last branch means 80 MHz, since the 10 and 160 MHz rows
        // are refusals.
        EXPECT_EQ(c.width == 20 ? 0 : c.width == 40 ? 1 : 2, plan->bandwidth);
        EXPECT_EQ(c.band5, plan->band5Ghz);
    }
}
