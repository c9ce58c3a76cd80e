// One arbitrary input as a bulk-in transfer of a running station: the whole receive path
// (QXUSBRxPacket, the per-frame steps, the data-frame steps, the indication) on a fully
// initialised adapter of the chip the input names, in the link situation it names.
//
// Input: byte 0 selects the situation (RX_PATH_* below), the rest is the bulk-in data. The
// bytes of the transfer behind the received length are made unreadable under AddressSanitizer
// while the path runs, so a read past the data is caught there.
//
// Shared by the libFuzzer target (fuzz/rx_path_fuzz.cpp) and the test that replays its seed
// corpus in the ordinary build.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rx_path {

constexpr uint8_t RX_PATH_CHIP_MASK = 0x07;        // index into rx_test::RxChips()
constexpr uint8_t RX_PATH_FULL_SPEED = 0x08;       // 64-byte bulk-in packets (else the device's)
constexpr uint8_t RX_PATH_SPLIT = 0x10;            // two transfers, the first a packet multiple
constexpr uint8_t RX_PATH_SITUATION_SHIFT = 5;     // bits 5-7: RxPathSituation
constexpr size_t RX_PATH_MAX_DATA = 0x6000 - 1;    // one transfer; longer input is cut

// The link the frames arrive on.
enum RxPathSituation : uint8_t {
    SITUATION_OPEN = 0,            // infrastructure link up, open system
    SITUATION_WEP,                 // ... WEP, port open
    SITUATION_TKIP,                // ... WPA-PSK with TKIP, keys installed
    SITUATION_AES,                 // ... WPA2-PSK with AES, keys installed
    SITUATION_AES_HANDSHAKE,       // ... WPA2-PSK with AES, keys installed, 802.1X port not yet
                                   // secured
    SITUATION_ADHOC,               // ad hoc, open
    SITUATION_DISCONNECTED,        // no link
    SITUATION_PROMISCUOUS,         // infrastructure, open, WMM, promiscuous packet filter
};

// The addresses of the link (Address 1 of frames to the station, the BSSID).
constexpr uint8_t RX_PATH_OWN[6] = {0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
constexpr uint8_t RX_PATH_BSSID[6] = {0x02, 0xB5, 0x51, 0xD0, 0x00, 0x01};

// The keys of the TKIP and AES situations, installed through the driver's add-key path as the
// station's supplicant installs them (so a seed can carry frames that decrypt and verify, on
// the device's decrypted path and on the driver's own): the pairwise key (TKIP: the temporal
// key, then the access point's transmit and receive Michael keys), the group key at index 1,
// and under AES the integrity group key at index 4, every packet number starting at 0.
constexpr uint8_t RX_PATH_GROUP_KEY_INDEX = 1;
constexpr uint8_t RX_PATH_IGTK_INDEX = 4;
constexpr uint8_t RX_PATH_PAIRWISE_KEY[32] = {
    0x50, 0x54, 0x4B, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
    0x4D, 0x49, 0x43, 0x54, 0x58, 0x00, 0x01, 0x02, 0x4D, 0x49, 0x43, 0x52, 0x58, 0x00, 0x01, 0x02};
constexpr uint8_t RX_PATH_GROUP_KEY[32] = {
    0x47, 0x54, 0x4B, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D,
    0x47, 0x4D, 0x49, 0x43, 0x54, 0x58, 0x11, 0x12, 0x47, 0x4D, 0x49, 0x43, 0x52, 0x58, 0x11, 0x12};
constexpr uint8_t RX_PATH_IGTK[16] = {0x49, 0x47, 0x54, 0x4B, 0x21, 0x22, 0x23, 0x24,
                                      0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C};

struct RxPathResult {
    const char* Chip = "";
    uint32_t Transfers = 0;        // transfers delivered
    uint32_t Indicated = 0;        // 802.3 packets indicated to the stack
    bool IndicationsSound = true;  // every indication: 14-byte header, lookahead = packet
    bool Delivered = true;         // two contexts were free, and none held data from before
};

// The station of each chip is made by its first input and kept for the next ones.
RxPathResult RunRxPathInput(const uint8_t* data, size_t size);
// Halts and releases the stations (and their firmware folder); the next input makes them anew.
void ReleaseRxPathStations();

}  // namespace rx_path
