// The MAC address tests: the group bit is bit 0 of the first octet (IEEE 802), and "zero"
// means all six octets.
#include <gtest/gtest.h>

#include "driver/include/mac_address.h"

TEST(MacAddress, GroupBitAndAllZeroOverEveryOctet) {
    struct Case {
        const char* name;
        uint8_t address[MAC_ADDR_LEN];
        bool group;
        bool zero;
    };
    const Case cases[] = {
        {"broadcast", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true, false},
        {"IPv4 multicast", {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}, true, false},
        {"unicast", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, false, false},
        {"locally administered unicast (bit 1)", {0x02, 0x00, 0x00, 0x00, 0x00, 0x00}, false, false},
        {"group bit with other bits of the first octet", {0x03, 0x00, 0x00, 0x00, 0x00, 0x00}, true, false},
        {"all zero", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, false, true},
        {"only the last octet set", {0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, false, false},
        {"only the fourth octet set", {0x00, 0x00, 0x00, 0x80, 0x00, 0x00}, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.group, MacAddressIsGroup(c.address)) << c.name;
        EXPECT_EQ(c.zero, MacAddressIsZero(c.address)) << c.name;
    }
}

// A bit in the octet after the address is not part of it.
TEST(MacAddress, ZeroLooksAtSixOctetsOnly) {
    const uint8_t buffer[MAC_ADDR_LEN + 1] = {0, 0, 0, 0, 0, 0, 0xFF};
    EXPECT_TRUE(MacAddressIsZero(buffer));
}
