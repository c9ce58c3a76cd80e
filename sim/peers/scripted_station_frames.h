// The frames a scripted station sends, built from IEEE 802.11 clause 9 (and the WMM vendor
// element) without the driver's code: authentication (open system, and the shared-key frame 3
// sealed with WEP), the association request with the station's rates and its WMM, HT and VHT
// capabilities, the PS-Poll, the power-management null frame and To-DS data (QoS or not, in
// fragments, or as an A-MSDU). Sequence control is left 0 where the caller numbers the frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/air/air.h"

namespace qx::sim::station_frames {

using Bytes = std::vector<uint8_t>;

// Authentication algorithms and the element of the challenge text.
constexpr uint16_t AUTH_OPEN = 0;
constexpr uint16_t AUTH_SHARED_KEY = 1;
constexpr uint8_t EID_CHALLENGE = 16;

// What the station says of itself in its association request.
struct Capabilities {
    std::string ssid;
    uint8_t channel = 6;
    Bytes rates;                  // 500 kb/s units, bit 7 basic; the first 8 supported, the rest extended
    bool privacy = false;         // WEP or WPA/WPA2 network
    Bytes securityElement;        // its RSN element (after the rates) or WPA element (before WMM), whole
    bool wmm = false;
    bool ht = false;
    bool vht = false;             // 5 GHz: also the VHT Capabilities element
    uint8_t bandwidthMhz = 20;    // 40: the HT 20/40 MHz bit; 80: VHT short GI for 80 MHz
    uint16_t listenInterval = 10; // beacon intervals
};

// Open-system or shared-key frame 1 (sequence 1), status 0.
Bytes AuthenticationRequest(const AirAddress& station, const AirAddress& bssid, uint16_t algorithm);
// Shared-key frame 3: sequence 3 with the challenge text of frame 2, WEP-sealed with the key
// (IV and key id as given): IV and key-id byte, then RC4(IV | key) over the body and its CRC-32.
Bytes SharedKeyResponse(const AirAddress& station, const AirAddress& bssid, const Bytes& challenge,
                        const Bytes& wepKey, uint8_t keyIndex, const uint8_t (&iv)[3]);
Bytes AssociationRequest(const AirAddress& station, const AirAddress& bssid, const Capabilities& caps);
// The elements the request carries after its SSID, in order (rates, RSN, HT, VHT, WPA, WMM).
Bytes CapabilityElements(const Capabilities& caps);
// PS-Poll: the AID in the Duration/ID field with its two top bits set; the power-management bit set.
Bytes PsPoll(const AirAddress& station, const AirAddress& bssid, uint16_t aid);
// A disassociation with its reason code.
Bytes Disassociation(const AirAddress& station, const AirAddress& bssid, uint16_t reason);
// A To-DS null data frame (QoS null when `qos`) with the power-management bit as given.
Bytes NullData(const AirAddress& station, const AirAddress& bssid, bool powerManagement, bool qos);

// One MSDU To-DS from the station to `destination` through the access point.
struct DataFrame {
    AirAddress station{};
    AirAddress bssid{};
    AirAddress destination{};
    Bytes msdu;                   // LLC/SNAP header and payload
    bool qos = false;
    uint8_t tid = 0;
    uint16_t sequence = 0;        // 0-4095
    uint16_t fragThreshold = 0;   // 0: one frame; else fragments carry at most this many body bytes
    bool powerManagement = false;
};
// The MPDUs of the MSDU: one, or its fragments (More Fragments on all but the last, fragment
// numbers 0, 1, ...); WEP-sealed when `wepKey` is not empty (an IV per fragment from `ivSeed`).
std::vector<Bytes> DataFrames(const DataFrame& data, const Bytes& wepKey = {}, uint8_t keyIndex = 0,
                              uint32_t ivSeed = 0);
// A QoS data frame whose body is an A-MSDU of the MSDUs, each subframe addressed to its
// destination and padded to four bytes (the last not).
struct AmsduSubframe {
    AirAddress destination{};
    Bytes msdu;
};
Bytes AmsduFrame(const AirAddress& station, const AirAddress& bssid, const std::vector<AmsduSubframe>& subframes,
                 uint8_t tid, uint16_t sequence);

// LLC/SNAP header of an Ethertype, and a numbered payload of `length` bytes after it (the
// number little-endian in the first 4 bytes, then a pattern of the number).
Bytes LlcSnap(uint16_t etherType);
Bytes NumberedMsdu(uint32_t number, size_t length);
// The number of a numbered MSDU (nothing when it is not one of this shape).
bool MsduNumber(const uint8_t* msdu, size_t length, uint32_t* number);
// Whether an MSDU is an EAPOL frame (LLC/SNAP of Ethertype 0x888E and at least its header).
bool IsEapolMsdu(const Bytes& msdu);

// WEP seal of a whole frame whose header is `headerLength` bytes: the Protected bit set, IV
// and key id after the header, the body and its ICV RC4-encrypted.
Bytes WepSeal(const Bytes& frame, size_t headerLength, const Bytes& wepKey, uint8_t keyIndex, const uint8_t (&iv)[3]);
// The opened body of a WEP frame (IV stripped, ICV checked), or empty with *ok false.
Bytes WepOpen(const Bytes& frame, size_t headerLength, const Bytes& wepKey, bool* ok);

}  // namespace qx::sim::station_frames
