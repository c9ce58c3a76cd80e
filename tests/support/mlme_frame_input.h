// One arbitrary input as a received management frame, through what the station does with a
// beacon or probe response: MlmeEnqueueForRecv, MlmeDequeue, the station's beacon parser,
// BssTableSetEntry into the scan table (twice, so the second merges over the first; into a
// full table when the input asks), BssParseVendorSecurityIe on the multiple-SSID records the
// frame carries and on one record taken from the input, and BssTableSsidSort.
//
// Shared by the libFuzzer target (fuzz/mlme_frame_fuzz.cpp) and the test that replays its
// seed corpus in the ordinary build.
//
// Input: byte 0 selects the adapter's situation (MLME_INPUT_* bits), the rest is the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "driver/include/adapter.h"

namespace mlme_input {

constexpr uint8_t MLME_INPUT_WPS_RUNNING = 0x01;   // WscState 2
constexpr uint8_t MLME_INPUT_FULL_TABLE = 0x02;    // the scan table holds 128 other BSSs first
constexpr uint8_t MLME_INPUT_CONNECTED = 0x04;     // OP_STATUS_MEDIA_CONNECTED
constexpr uint8_t MLME_INPUT_HT_MODE = 0x08;       // a wireless mode with HT
constexpr uint8_t MLME_INPUT_VHT = 0x10;           // VHT enabled
constexpr uint8_t MLME_INPUT_EXTENSIONS = 0x20;    // client extensions on (load rule of the sort)
constexpr uint8_t MLME_INPUT_JOINING = 0x40;       // MlmeAux names the frame's BSSID and SSID
constexpr uint8_t MLME_INPUT_ADHOC = 0x80;         // configured for ad hoc networks

// What became of one input.
struct MlmeInputResult {
    bool Queued = false;       // MlmeEnqueueForRecv took it
    bool Parsed = false;       // a usable beacon or probe response
    ULONG Index = BSS_NOT_FOUND;  // where BssTableSetEntry stored it
    UCHAR Candidates = 0;      // BssTableSsidSort's count for the frame's SSID
};

// An adapter with what the MLME queue needs (the queue, the handler's lock, the MLME event,
// Wi-Fi Direct defaults). Its platform thread must be registered by the caller.
class MlmeInputAdapter {
public:
    MlmeInputAdapter();
    QXMPAdapter* pAd() { return ad_.get(); }
    // Runs one input; the adapter's tables are emptied first.
    MlmeInputResult Run(const uint8_t* data, size_t size);

private:
    std::unique_ptr<QXMPAdapter> ad_;
    std::unique_ptr<BssTable> candidates_;
};

}  // namespace mlme_input
