// Test side of the BSS table: what a beacon or probe response says of a BSS, kept in owned
// buffers (each exactly as long as the frame says, so that a read past one is caught), and
// turned into the BssFrameFields the table takes.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "driver/sta/scan/bss_table.h"

namespace bss_test {

using Bytes = std::vector<UCHAR>;
using Mac = std::array<UCHAR, MAC_ADDR_LEN>;

inline Mac MacOf(UCHAR last, UCHAR first = 0x02) { return {first, 0x11, 0x22, 0x33, 0x44, last}; }
inline Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct BssFrame {
    Mac bssid = MacOf(1);
    Bytes ssid = BytesOf("home");
    UCHAR bssType = BSS_TYPE_INFRA;
    USHORT beaconPeriod = 100;
    USHORT capabilityInfo = 0x0001;
    UCHAR channel = 1;
    CHAR rssi = -60;
    UCHAR updateRssi = 1;
    Bytes supRate = {0x82, 0x84, 0x8B, 0x96};
    Bytes extRate;
    Bytes htCapability;            // empty: none
    Bytes addHtInfo;
    std::array<UCHAR, BSS_VHT_CAP_LEN> vhtCapability{};
    std::array<UCHAR, BSS_VHT_OP_LEN> vhtOperation{};
    Bytes wscBeaconIe;
    Bytes wscProbeRspIe;
    Bytes varIes;
    // Lengths that differ from the buffers' (malformed input); -1: the buffer's size.
    int ssidLen = -1;
    int htCapabilityLen = -1;
    int addHtInfoLen = -1;

    BssFrameFields Fields() const {
        BssFrameFields f{};
        f.Bssid = bssid.data();
        f.Ssid = ssid.empty() ? nullptr : ssid.data();
        f.SsidLen = static_cast<UCHAR>(ssidLen < 0 ? ssid.size() : ssidLen);
        f.BssType = bssType;
        f.BeaconPeriod = beaconPeriod;
        f.CapabilityInfo = capabilityInfo;
        f.SupRate = supRate.empty() ? nullptr : supRate.data();
        f.SupRateLen = static_cast<UCHAR>(supRate.size());
        f.ExtRate = extRate.empty() ? nullptr : extRate.data();
        f.ExtRateLen = static_cast<UCHAR>(extRate.size());
        f.HtCapability = htCapability.empty() ? nullptr : htCapability.data();
        f.HtCapabilityLen = static_cast<UCHAR>(htCapabilityLen < 0 ? htCapability.size() : htCapabilityLen);
        f.AddHtInfo = addHtInfo.empty() ? nullptr : addHtInfo.data();
        f.AddHtInfoLen = static_cast<UCHAR>(addHtInfoLen < 0 ? addHtInfo.size() : addHtInfoLen);
        f.VhtCapability = vhtCapability.data();
        f.VhtOperation = vhtOperation.data();
        f.Channel = channel;
        f.Rssi = rssi;
        f.WscBeaconIeLen = static_cast<USHORT>(wscBeaconIe.size());
        f.WscBeaconIe = wscBeaconIe.empty() ? nullptr : wscBeaconIe.data();
        f.WscProbeRspIeLen = static_cast<USHORT>(wscProbeRspIe.size());
        f.WscProbeRspIe = wscProbeRspIe.empty() ? nullptr : wscProbeRspIe.data();
        f.VarIeLen = static_cast<USHORT>(varIes.size());
        f.VarIes = varIes.empty() ? nullptr : varIes.data();
        f.UpdateRssi = updateRssi;
        return f;
    }
};

// An entry as a table holds it, written directly (the table's own filling is under test elsewhere).
inline void PutEntry(BssTable* table, const Mac& bssid, UCHAR channel, const std::string& ssid) {
    BssEntry& e = table->Entry[table->BssNr.Add(1)];
    std::memcpy(e.Bssid, bssid.data(), MAC_ADDR_LEN);
    e.Channel = channel;
    e.SsidLen = static_cast<UCHAR>(ssid.size());
    std::memcpy(e.Ssid, ssid.data(), ssid.size());
}

inline std::string SsidOf(const BssEntry& e) { return std::string(reinterpret_cast<const char*>(e.Ssid), e.SsidLen); }
inline Mac BssidOf(const BssEntry& e) {
    Mac m;
    std::memcpy(m.data(), e.Bssid, MAC_ADDR_LEN);
    return m;
}

}  // namespace bss_test
