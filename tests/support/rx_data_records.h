// Receive records of data frames from an access point, built byte by byte from the frame
// formats: an 802.3 frame becomes an 802.11 data frame (FromDS, receiver = the station,
// transmitter = the BSSID, Address 3 = the 802.3 source) with an RFC 1042 LLC/SNAP header
// carrying its EtherType, inside a record of the chip's layout. Shared by the receive
// benchmark and the receive tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/support/rx_parse_support.h"

namespace rx_data {

using Bytes = std::vector<uint8_t>;

constexpr size_t ETH_HEADER = 14;
constexpr size_t DOT11_HEADER = 24;
constexpr size_t SNAP = 8;
constexpr uint32_t RXINFO_U2M_MYBSS = 0x10 | 0x80;  // unicast to this station, from its BSS

// The 802.11 data frame (FromDS, no QoS) that carries `eth` from `bssid` to its destination.
inline Bytes DataFrameOf(const Bytes& eth, const Bytes& bssid, uint16_t sn) {
    Bytes f(DOT11_HEADER + SNAP + (eth.size() - ETH_HEADER), 0);
    rx_test::Le16(f, 0, rx_test::FC_DATA_FROM_DS);
    std::copy(eth.begin(), eth.begin() + 6, f.begin() + 4);   // Address 1: the destination
    std::copy(bssid.begin(), bssid.end(), f.begin() + 10);    // Address 2: the access point
    std::copy(eth.begin() + 6, eth.begin() + 12, f.begin() + 16);  // Address 3: the source
    rx_test::Le16(f, 22, static_cast<uint16_t>((sn & 0xFFF) << 4));
    const uint8_t snap[6] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
    std::copy(snap, snap + 6, f.begin() + DOT11_HEADER);
    f[DOT11_HEADER + 6] = eth[12];
    f[DOT11_HEADER + 7] = eth[13];
    std::copy(eth.begin() + ETH_HEADER, eth.end(), f.begin() + DOT11_HEADER + SNAP);
    return f;
}

// The receive record of `eth` as the chip's device delivers it from the access point in WCID 1.
inline Bytes DataRecordOf(const rx_test::RxChip& chip, const Bytes& eth, const Bytes& bssid, uint16_t sn) {
    rx_test::RecordSpec recipe;
    recipe.frame = DataFrameOf(eth, bssid, sn);
    recipe.wi.wcid = 1;
    recipe.wi.sn = sn;
    recipe.wi.phyMode = 2;  // HT mixed
    recipe.wi.mcs = 7;
    recipe.rxInfo = RXINFO_U2M_MYBSS;
    return rx_test::BuildRecord(chip, recipe);
}

// Where the 802.11 header of a record starts: behind the length prefix, the receive status
// word (MAC generation 2) and the RxWI.
inline size_t HeaderOffset(const rx_test::RxChip& chip) { return (chip.macGen == 2 ? 8u : 4u) + chip.rxwiSize; }

}  // namespace rx_data
