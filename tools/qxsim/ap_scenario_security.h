// `qxsim ap`'s WPA personal modes: the names --security takes (wpa-tkip, wpa2-ccmp, wpa2-tkip,
// wpa-wpa2), the access point's set requests for them (authentication mode, encryption status,
// the PMK of the passphrase through the key request, the group rekey), --rekey's values, and
// how each station asks: its protocol (WPA or WPA2) and pairwise cipher on the network.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/peers/scripted_ap.h"

namespace qxsim {

// A WPA personal mode of the access point.
struct ApWpaMode {
    qx::sim::ApSecurity security;
    const char* name;
    uint32_t authenticationMode;   // the access point's set request values
    uint32_t encryptionStatus;
};
const ApWpaMode* ApWpaModeByName(const std::string& name);
const ApWpaMode* ApWpaModeOf(qx::sim::ApSecurity security);

// --security values the access point does not run, with the reason (empty: not refused here).
std::string ApSecurityRefusal(const std::string& name);

// --rekey time:S (seconds) or packets:N (group frames), as the access point's rekey request
// takes them: method 0 time, 1 packets; the interval 1 to 0x3FFFFFF.
struct ApRekey {
    uint32_t method = 0;
    uint32_t interval = 0;
};
std::optional<ApRekey> ParseApRekey(const std::string& text);
std::string ApRekeyText(const ApRekey& rekey);

// How a station joins a WPA network: WPA2's RSN element or WPA's, and its pairwise cipher.
struct StationCipher {
    bool rsn = true;
    bool ccmp = true;
};
// The station's choice on the network: `pairwise` ("tkip", "ccmp" or empty: the network's
// first) and `protocol` ("wpa", "wpa2" or empty: WPA2 where offered). Nothing, with the reason
// in *why, when the network does not offer it.
std::optional<StationCipher> ChooseStationCipher(qx::sim::ApSecurity network, const std::string& pairwise,
                                                 const std::string& protocol, std::string* why);
// "WPA-PSK" or "WPA2-PSK"; "tkip" or "ccmp".
const char* AkmName(const StationCipher& c);
const char* PairwiseName(const StationCipher& c);

// The authentication mode and encryption status a driver station sets on the network.
struct DriverStationSecurity {
    uint32_t authenticationMode;
    uint32_t encryptionStatus;
};
DriverStationSecurity DriverStationSecurityOf(const StationCipher& c);

// The access point's key request carrying the PMK: NDIS_802_11_KEY's layout (length, key
// index, key length, BSSID, RSC, then the key at byte 32).
std::vector<uint8_t> ApPmkRecord(const std::array<uint8_t, 32>& pmk);
// The rekey request: method, then interval, little-endian.
std::vector<uint8_t> ApRekeyRecord(const ApRekey& rekey);

}  // namespace qxsim
