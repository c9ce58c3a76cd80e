// One arbitrary input as a received beacon or probe response for the station's parser
// (PeerBeaconAndProbeRspSanity, PeerBeaconAndProbeRspSanity2, ParseTimElement) and as a
// management frame for the frame checks of driver/sta/checks/mlme_sanity.h. The frame lies in an
// MLME queue element whose bytes past the frame are poisoned under ASan, so a read beyond
// the frame is reported; the outputs are checked against their buffers afterwards.
//
// Shared by the libFuzzer target (fuzz/beacon_parser_fuzz.cpp) and the test that replays its
// seed corpus in the ordinary build.
//
// Input: byte 0 selects the adapter's situation (BEACON_INPUT_* bits), the rest is the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "driver/include/adapter.h"
#include "driver/sta/beacon/beacon_parser.h"

namespace beacon_input {

constexpr uint8_t BEACON_INPUT_CHIP_MASK = 0x03;     // 0 C8F1, 1 E1A4, 2 E1F6, 3 E1B3
constexpr uint8_t BEACON_INPUT_HT_MODE = 0x04;       // wireless mode 9 (HT, no VHT)
constexpr uint8_t BEACON_INPUT_VHT_MODE = 0x08;      // wireless mode 11 (over HT_MODE)
constexpr uint8_t BEACON_INPUT_JOINING = 0x10;       // connect control waits for the join
constexpr uint8_t BEACON_INPUT_LINK_UP = 0x20;       // infrastructure link up; the AID is the frame's sequence number
constexpr uint8_t BEACON_INPUT_5GHZ = 0x40;          // tuned to channel 36
constexpr uint8_t BEACON_INPUT_SECURITY = 0x80;      // fast-roaming CKIP, WAPI peer record of the BSSID, ad hoc off 5 GHz

constexpr UCHAR BEACON_INPUT_RX_CHANNEL_24G = 6;
constexpr UCHAR BEACON_INPUT_RX_CHANNEL_5G = 36;

// What became of one input.
struct BeaconInputResult {
    bool Usable = false;          // PeerBeaconAndProbeRspSanity
    bool ObssFound = false;       // PeerBeaconAndProbeRspSanity2
};

// An adapter with a channel list of 1-14 and the usual 5 GHz channels.
class BeaconInputAdapter {
public:
    BeaconInputAdapter();
    QXMPAdapter* pAd() { return ad_.get(); }
    const BeaconFields& Fields() const { return *fields_; }
    BeaconInputResult Run(const uint8_t* data, size_t size);

private:
    std::unique_ptr<QXMPAdapter> ad_;
    std::unique_ptr<MlmeQueueElem> elem_;
    std::unique_ptr<BeaconFields> fields_;
    std::unique_ptr<UCHAR[]> beaconP2p_, probeRspP2p_, varIes_;
};

}  // namespace beacon_input
