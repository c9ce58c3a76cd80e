// Reading the answers of the driver's queries as the operating system reads them: the BSSID
// list (NDIS_802_11_BSSID_LIST_EX of NDIS_WLAN_BSSID_EX items), the SSID, the BSSID, the RSSI
// and the association information, each checked against the bytes the driver wrote (an item
// or an offset running past them is malformed, never read). Also the text and JSON forms
// `qxsim oid` prints.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qxsim {

// One NDIS_WLAN_BSSID_EX of a BSSID list.
struct ListedBss {
    std::array<uint8_t, 6> bssid{};
    std::vector<uint8_t> ssid;
    uint32_t privacy = 0;
    int32_t rssiDbm = 0;
    uint32_t networkType = 0;
    uint32_t beaconPeriod = 0;
    uint32_t dsConfigKhz = 0;
    unsigned channel = 0;             // from dsConfigKhz (0 when no channel has that frequency)
    uint32_t infrastructureMode = 0;
    std::vector<uint8_t> rates;       // the non-zero SupportedRates bytes
    std::vector<uint8_t> ies;         // IELength bytes: the 12 fixed beacon fields, then elements
};

// The items of a BSSID list of `length` bytes; nothing when the count, an item's Length or
// IELength runs past the bytes or an item is shorter than its fixed part.
std::optional<std::vector<ListedBss>> DecodeBssidList(const uint8_t* data, size_t length, std::string* error);

struct AssociationInfo {
    uint16_t availableRequestFixed = 0;
    uint16_t requestCapabilities = 0;
    uint16_t listenInterval = 0;
    std::array<uint8_t, 6> currentAp{};
    uint16_t availableResponseFixed = 0;
    uint16_t responseCapabilities = 0;
    uint16_t statusCode = 0;
    uint16_t associationId = 0;
    std::vector<uint8_t> requestIes;
    std::vector<uint8_t> responseIes;
};
std::optional<AssociationInfo> DecodeAssociationInfo(const uint8_t* data, size_t length, std::string* error);

// The 802.11 channel of a centre frequency in kHz (2.4 and 5 GHz bands); 0 for none.
unsigned ChannelOfKhz(uint32_t khz);

// The decoded answer of an OID the tool knows how to read; nothing for the others (or when the
// answer is malformed: then *error says why).
struct DecodedAnswer {
    std::string text;   // lines for the text output, each starting with two blanks
    std::string json;   // a JSON value
};
std::optional<DecodedAnswer> DecodeAnswer(uint32_t oid, const std::vector<uint8_t>& answer, std::string* error);

// The name of a status the request handlers return ("NDIS_STATUS_INVALID_LENGTH"), or empty.
const char* NdisStatusName(uint32_t status);

// Formatting helpers shared by the verb.
std::string HexText(const std::vector<uint8_t>& bytes);
std::string MacText(const std::array<uint8_t, 6>& mac);
std::string JsonText(const std::string& text);   // a JSON string of any bytes (\u00XX escapes)

}  // namespace qxsim
