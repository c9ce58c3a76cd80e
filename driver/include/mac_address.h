// The two tests made of a MAC address everywhere: a group (multicast or broadcast) address,
// and the all-zero address that stands for "none".
#pragma once

#include "driver/include/ieee80211.h"

constexpr uint8_t MAC_ADDR_GROUP_BIT = 0x01;   // first byte, bit 0

constexpr bool MacAddressIsGroup(const uint8_t* address) { return (address[0] & MAC_ADDR_GROUP_BIT) != 0; }

constexpr bool MacAddressIsZero(const uint8_t* address) {
    for (uint32_t i = 0; i < MAC_ADDR_LEN; ++i)
        if (address[i] != 0) return false;
    return true;
}
