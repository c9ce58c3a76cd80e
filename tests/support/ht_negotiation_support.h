// A zeroed adapter for the HT and VHT negotiation and the own VHT elements: chip, antenna
// paths, wireless mode and channel list set by the test; and 802.11 element bodies built
// field by field.
#pragma once

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/include/ht_elements.h"
#include "driver/include/vht_elements.h"

namespace ht_test {

using Bytes = std::vector<UCHAR>;

class HtAdapter {
public:
    HtAdapter() : ad_(new QXMPAdapter{}) {}
    QXMPAdapter* get() { return ad_.get(); }
    QXMPAdapter* operator->() { return ad_.get(); }

    void Chip(USHORT chipId) { ad_->Chip.AsicVersionId = ULONG(chipId) << 16; }
    // Antenna word in use: bits 0-3 receive paths, 4-7 transmit paths.
    void Paths(ULONG tx, ULONG rx) { ad_->Chip.EepromSettings.AntennaWord = static_cast<USHORT>(tx << 4 | rx); }
    void Channels(std::initializer_list<UCHAR> channels) {
        ScanChannelList& list = ad_->Sta.Cfg.ChannelList;
        list = {};
        for (UCHAR c : channels) list.Entry[list.Count++].Channel = c;
    }
    // Every 2.4 GHz channel 1-13 and the 5 GHz channels of the full plan, 36-177.
    void AllChannels() {
        Channels({1,   2,   3,   4,   5,   6,   7,   8,   9,   10,  11,  12,  13,  36,  40,  44,  48,  52,  56,  60,
                  64,  100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 144, 149, 153, 157, 161, 165, 169, 173, 177});
    }

private:
    std::unique_ptr<QXMPAdapter> ad_;
};

// An HT Capabilities body (26 bytes) from its fields.
inline Bytes HtCapBody(USHORT info, UCHAR ampdu, std::initializer_list<UCHAR> mcs, USHORT ext = 0, ULONG txBf = 0) {
    Bytes b(26, 0);
    b[0] = static_cast<UCHAR>(info);
    b[1] = static_cast<UCHAR>(info >> 8);
    b[2] = ampdu;
    size_t i = 3;
    for (UCHAR m : mcs) b[i++] = m;
    b[19] = static_cast<UCHAR>(ext);
    b[20] = static_cast<UCHAR>(ext >> 8);
    for (int k = 0; k < 4; ++k) b[21 + k] = static_cast<UCHAR>(txBf >> (8 * k));
    return b;
}

// An HT Operation body (22 bytes): primary channel, byte 1 (secondary offset, STA width).
inline Bytes HtOpBody(UCHAR primary, UCHAR info1) {
    Bytes b(22, 0);
    b[0] = primary;
    b[1] = info1;
    return b;
}

// A VHT Capabilities body (12 bytes).
inline Bytes VhtCapBody(ULONG info, USHORT rxMap, USHORT rxRate, USHORT txMap, USHORT txRate) {
    Bytes b(12, 0);
    for (int k = 0; k < 4; ++k) b[k] = static_cast<UCHAR>(info >> (8 * k));
    const USHORT words[] = {rxMap, rxRate, txMap, txRate};
    for (int w = 0; w < 4; ++w) {
        b[4 + 2 * w] = static_cast<UCHAR>(words[w]);
        b[5 + 2 * w] = static_cast<UCHAR>(words[w] >> 8);
    }
    return b;
}

// A VHT Operation body (5 bytes).
inline Bytes VhtOpBody(UCHAR width, UCHAR seg0, UCHAR seg1, USHORT basicMap) {
    return {width, seg0, seg1, static_cast<UCHAR>(basicMap), static_cast<UCHAR>(basicMap >> 8)};
}

// A packed element field by value (the checks cannot bind a reference to it).
template <typename T>
constexpr T Val(T value) {
    return value;
}

template <typename T>
Bytes BytesOf(const T& body) {
    Bytes b(sizeof(T));
    std::memcpy(b.data(), &body, sizeof(T));
    return b;
}

}  // namespace ht_test
