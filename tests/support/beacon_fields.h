// A test-side beacon and probe-response parser for the BSS-table pipeline test: it walks the
// frame (24-byte header, timestamp, beacon interval, capability, then the elements) into the
// inputs of BssTableSetEntry, putting WSC elements into the table's two WSC slots, which the
// station's own parser (driver/sta/beacon/beacon_parser.h) fills with Wi-Fi Direct elements instead. Every read is bounded by the frame and by each element's length, so any
// byte string can be fed to it.
//
// Elements taken into fields: SSID (0, the first one), supported rates (1) and extended rates
// (50), DS parameters (3), CF parameters (4), IBSS parameters (6), BSS load (11), HT
// capabilities (45), HT operation (61), VHT capabilities (191), VHT operation (192), and the
// WSC vendor element (into the beacon's or the probe response's WSC field; several WSC
// elements of one frame are joined into one). Every other element is kept, whole, in the
// stored elements, which stop before 1024 bytes (the walk ends there).
#pragma once

#include "driver/sta/scan/bss_table.h"

namespace beacon_test {

// The parse of one frame. BssFrameFields points into this record: do not copy or move it.
struct ParsedBeacon {
    ParsedBeacon() = default;
    ParsedBeacon(const ParsedBeacon&) = delete;
    ParsedBeacon& operator=(const ParsedBeacon&) = delete;

    bool IsBeacon = false;           // subtype 8; anything else counts as a probe response
    bool SsidHidden = false;         // the SSID element was empty or all zero
    bool HasHtCapability = false;
    bool HasVhtCapability = false;
    bool HasVhtOperation = false;
    UCHAR Bssid[MAC_ADDR_LEN] = {};
    UCHAR Ssid[BSS_SSID_LEN] = {};
    UCHAR SupRate[BSS_RATE_LEN] = {};
    UCHAR ExtRate[BSS_RATE_LEN] = {};
    UCHAR HtCapability[BSS_HT_CAP_LEN] = {};
    UCHAR AddHtInfo[BSS_ADD_HT_INFO_LEN] = {};
    UCHAR VhtCapability[BSS_VHT_CAP_LEN] = {};
    UCHAR VhtOperation[BSS_VHT_OP_LEN] = {};
    BssCfParm CfParm = {};
    BssQbssLoad QbssLoad = {};
    UCHAR WscIe[BSS_VAR_IES_LEN] = {};
    USHORT WscIeLen = 0;
    UCHAR VarIes[BSS_VAR_IES_LEN] = {};
    BssFrameFields Fields = {};      // the inputs of BssTableSetEntry, pointing into this record
};

// Parses a beacon or probe response of frameLen bytes. rxChannel is the channel the frame
// was heard on (used when neither a DS nor an HT operation element names one); rssi goes
// into the fields with updateRssi 1. FALSE when the frame is not usable: shorter than the
// fixed fields, not a beacon or probe response, without an SSID element, or with an SSID
// longer than 32 bytes or a supported-rates element longer than 12. The fields are written as
// far as the walk got also then.
bool ParseBeaconFrame(const UCHAR* frame, ULONG frameLen, UCHAR rxChannel, CHAR rssi, ParsedBeacon* out);

}  // namespace beacon_test
