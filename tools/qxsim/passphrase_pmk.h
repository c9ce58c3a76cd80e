// The pairwise master key of a WPA/WPA2 personal network, made as the operating system's
// supplicant makes it from what the user typed: PBKDF2-HMAC-SHA1 of the passphrase, salted
// with the SSID, 4096 iterations, 32 bytes (802.11's PSK mapping; OpenSSL computes it, so the
// driver's own hashes are not asked to check themselves). The PMK is then handed to the
// driver through the PMK set request, as the operating system hands it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ndis/ndis_host.h"

namespace qxsim {

constexpr size_t PMK_BYTES = 32;
constexpr size_t PASSPHRASE_MIN = 8, PASSPHRASE_MAX = 63;   // printable ASCII characters
using Pmk = std::array<uint8_t, PMK_BYTES>;

// True when `text` has `min` to `max` characters, each from 0x20 to 0x7E.
bool PrintableAsciiOfLength(const std::string& text, size_t min, size_t max);

// Hands `request` to the adapter's pre-shared key set request (the PMK's), then clears it; the
// driver's status.
NDIS_STATUS SetPreSharedKeyRequest(qx::platform::ndis::MiniportAdapter& ndis, std::vector<uint8_t>& request);

// A passphrase 802.11 accepts: 8 to 63 characters from 0x20 to 0x7E.
bool ValidPassphrase(const std::string& passphrase);

// The PMK of `passphrase` on the network `ssid`; nothing when the passphrase is not valid or
// the SSID is not 1 to 32 bytes.
std::optional<Pmk> PmkFromPassphrase(const std::string& passphrase, const std::string& ssid);

// Sets the PMK through the adapter's NDIS set request for the PMK (NDIS_802_11_KEY layout:
// length, key index 0, key length 32, no BSSID, no RSC, the key); the driver's status. The
// request buffer is cleared afterwards.
NDIS_STATUS SetPmk(qx::platform::ndis::MiniportAdapter& ndis, const Pmk& pmk);

}  // namespace qxsim
