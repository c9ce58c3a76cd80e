// The request script of `qxsim oid`: one request a line.
//   query OID [LEN] [TYPE:VALUE]
//                            a query with a buffer of LEN bytes (default: the value's bytes
//                            when a value is given, else grown once to the bytes the driver
//                            says it needs); the buffer starts with the encoded value (TYPE as
//                            for set), zeros after it
//   set OID TYPE:VALUE       a set whose buffer is the encoded value:
//                              u32:N                  4 bytes, N decimal or 0x hex
//                              hex:BYTES              the bytes (two hex digits each)
//                              ssid:TEXT              NDIS_802_11_SSID (at most 32 bytes)
//                              wep:INDEX:KEY          NDIS_802_11_WEP (KEY as 5/13 characters or
//                                                     10/26 hex digits; INDEX a u32, bit 31 the
//                                                     transmit key)
//                              key:INDEX:BSSID:HEX    NDIS_802_11_KEY (BSSID aa:bb:cc:dd:ee:ff)
//   wait S                   S virtual seconds (at most 3 decimals)
//   reset                    an NDIS reset
//   ap N off                 the N-th access point of --ap (from 1) goes silent
//   # ...                    a comment (also blank lines)
// OID: a name the resolver knows or a number (0x hex or decimal). The script is outside input:
// every line is checked, lengths are bounded, and a bad line is an error with its number.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qxsim {

constexpr size_t OID_SCRIPT_MAX_LINE = 16384;            // characters of one line
constexpr size_t OID_SCRIPT_MAX_STEPS = 10000;
constexpr uint32_t OID_QUERY_MAX_LENGTH = 1u << 20;      // a query buffer
constexpr size_t OID_SET_MAX_BYTES = 8192;               // an encoded set value
constexpr uint64_t OID_WAIT_MAX_MS = 24ull * 3600 * 1000;
constexpr size_t OID_SCRIPT_MAX_APS = 64;

enum class OidStepKind { Query, Set, Wait, Reset, ApOff };

struct OidStep {
    OidStepKind kind = OidStepKind::Query;
    size_t line = 0;                  // 1-based
    std::string text;                 // the line as written (trimmed)
    uint32_t oid = 0;                 // Query, Set
    std::optional<uint32_t> length;   // Query: LEN when given
    std::vector<uint8_t> value;       // Set: the encoded buffer; Query: its starting contents
    uint64_t waitMs = 0;              // Wait
    size_t ap = 0;                    // ApOff: the access point, from 1
};

// A name's code, or nothing when the name is unknown.
using OidNameResolver = std::function<std::optional<uint32_t>(const std::string& name)>;

struct OidScript {
    std::vector<OidStep> steps;
    std::vector<std::string> errors;  // "line N: reason"
};

// Parses the whole script; any error leaves the steps unusable (the caller runs none).
OidScript ParseOidScript(const std::string& text, const OidNameResolver& resolve);

// The pieces, for the tests and the verb.
std::optional<uint32_t> ParseU32(const std::string& text);          // decimal or 0x hex
std::optional<uint64_t> ParseVirtualMs(const std::string& seconds);  // "1", "0.25", "429.6"
std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string& text, size_t maxBytes);
// The buffer of a set value TYPE:VALUE; nothing, with the reason in *error, when malformed.
std::optional<std::vector<uint8_t>> EncodeSetValue(const std::string& typedValue, std::string* error);

}  // namespace qxsim
