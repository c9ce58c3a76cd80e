// The linear-to-logarithmic conversion of TSSI readings, under both of its names: the
// reference values and, for every 16-bit input, the distance to 640 x log10(x).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "driver/txpower/linear_to_db.h"

TEST(Linear2dBd, ReferenceValues) {
    struct Case {
        USHORT x;
        SHORT db;
    };
    const Case cases[] = {{0, -10000}, {1, 3},     {2, 195},     {3, 305},    {16, 774},
                          {100, 1279}, {255, 1543}, {1000, 1922}, {65535, 3087}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_EQ(c.db, Linear2dBd(c.x));
        EXPECT_EQ(c.db, Linear2DbE1A4(c.x));
    }
}

TEST(Linear2dBd, EveryInputLiesWithinFiveOf640Log10) {
    int worst = 0;
    for (unsigned x = 1; x <= 0xFFFF; ++x) {
        const double exact = 640.0 * std::log10(double(x));
        const int distance = int(std::lround(std::fabs(Linear2dBd(USHORT(x)) - exact) * 1000));
        if (distance > 5000) ADD_FAILURE() << "x " << x << ": " << Linear2dBd(USHORT(x)) << " vs " << exact;
        if (distance > worst) worst = distance;
        ASSERT_EQ(Linear2dBd(USHORT(x)), Linear2DbE1A4(USHORT(x))) << x;
    }
    EXPECT_LE(worst, 5000);
}
