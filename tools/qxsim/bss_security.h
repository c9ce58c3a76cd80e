// What the security elements among a BSS's stored elements announce, read from the element
// bytes as 802.11 writes them (the RSN element, the WPA and WPS vendor elements) and
// independently of the driver's own cipher parsing. Suites are given by their type number
// (4 CCMP, 2 PSK, ...) when they carry the standard's OUI (00-0F-AC in RSN, 00-50-F2 in WPA),
// else as the whole 32-bit selector (OUI then type). Only what the elements hold is reported:
// a field an element leaves out is not filled with the standard's default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qxsim {

struct BssSecurity {
    bool rsn = false;                       // an RSN element
    bool wpa = false;                       // a WPA vendor element
    std::optional<uint32_t> rsnGroup;
    std::vector<uint32_t> rsnPairwise;
    std::vector<uint32_t> rsnAkm;
    std::optional<uint32_t> wpaGroup;
    std::vector<uint32_t> wpaPairwise;
    std::vector<uint32_t> wpaAkm;
    bool wps = false;                       // a WPS vendor element
};

// Walks the elements (id, length, body); an element running past the end ends the walk, and
// of each kind the first element counts.
BssSecurity DecodeBssSecurity(const uint8_t* elements, size_t length);

// The group cipher: the RSN element's, else the WPA element's.
std::optional<uint32_t> GroupCipherOf(const BssSecurity& security);

// A short description: "open", "WEP", or the protocols, key management and pairwise ciphers,
// e.g. "WPA2-PSK CCMP" or "WPA/WPA2-PSK TKIP+CCMP". `privacy` is the capability bit.
std::string DescribeBssSecurity(const BssSecurity& security, bool privacy);

}  // namespace qxsim
