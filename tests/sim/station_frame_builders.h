// The frames of a station (STA) toward the scripted access point (BSSID) in the air tests,
// laid out from 802.11: management frames, data frames to the distribution system, and the
// byte helpers they are assembled with.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/air/air.h"

namespace station_frames {

using Bytes = std::vector<uint8_t>;
using qx::sim::AirAddress;

constexpr AirAddress STA{0x02, 0x5A, 0x00, 0x00, 0x00, 0x02};
constexpr AirAddress BSSID{0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
constexpr AirAddress HOST{0x02, 0xEE, 0x00, 0x00, 0x00, 0x09};

inline Bytes Addr(const AirAddress& a) { return Bytes(a.begin(), a.end()); }

inline Bytes Cat(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// A management frame from STA to BSSID of the given type/subtype octet.
inline Bytes Mgmt(uint8_t typeSubtype, uint16_t sequence) {
    Bytes f = {typeSubtype, 0, 0, 0};
    for (const AirAddress* a : {&BSSID, &STA, &BSSID}) f.insert(f.end(), a->begin(), a->end());
    f.push_back(static_cast<uint8_t>(sequence << 4));
    f.push_back(static_cast<uint8_t>(sequence >> 4));
    return f;
}

// A data frame to the distribution system: Address 3 `da`, the MSDU after the header.
inline Bytes ToDs(const AirAddress& da, const Bytes& msdu, uint16_t sequence) {
    Bytes f = {0x08, 0x01, 0, 0};
    for (const AirAddress* a : {&BSSID, &STA, &da}) f.insert(f.end(), a->begin(), a->end());
    f.push_back(static_cast<uint8_t>(sequence << 4));
    f.push_back(static_cast<uint8_t>(sequence >> 4));
    f.insert(f.end(), msdu.begin(), msdu.end());
    return f;
}

}  // namespace station_frames
