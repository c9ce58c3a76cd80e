/*
 * Parses the text of a request script into steps, and encodes typed values into the byte buffers
 * that sets and queries carry. ParseOidScript cuts the text into lines and hands them to
 * ParseLine, which takes words off the front, resolves the OID and passes the remaining text to
 * EncodeSetValue. Failures travel as an empty optional plus a reason, which gains its line number
 * at the top. Nothing is sent from here, and no state outlives a call.
 */
#include "tools/qxsim/oid_script.h"

#include <array>
#include <cstring>

#include "driver/core/cmd_args.h"
#include "driver/include/ieee80211.h"
#include "platform/ndis/ndis_802_11.h"
#include "tools/qxsim/station_link.h"

namespace qxsim {
namespace {

// Bounds the names accepted from a script, and also how much of an unknown word an error message
// repeats.
constexpr size_t MAX_NAME_LENGTH = 64;
constexpr size_t MAX_DECIMAL_DIGITS = 10;   // 4294967295
constexpr size_t MAX_HEX_DIGITS = 8;
// Six digits reach 999999 seconds, more than the permitted day; the cap keeps the arithmetic far
// from overflow, and the real limit is tested afterwards in milliseconds.
constexpr size_t MAX_WAIT_WHOLE_DIGITS = 6;
constexpr size_t MAX_WAIT_DECIMALS = 3;
constexpr size_t MAC_TEXT_LENGTH = 17;      // aa:bb:cc:dd:ee:ff

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Blanks inside the text are kept, so "ssid:my net" survives whole, but trailing ones are lost: an
// SSID ending in a blank has to be given in the hex form. The carriage return is stripped just at
// the end, so that requests saved with CRLF line ends read the same.
std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The first word of `rest` (split at blanks), and `rest` left after it and its blanks.
std::string TakeWord(std::string& rest) {
    // The text must arrive trimmed, since a leading blank would give an empty word. What is left
    // is trimmed again, so callers can test it for emptiness to see whether more words follow.
    const size_t end = rest.find_first_of(" \t");
    std::string word = rest.substr(0, end);
    rest = end == std::string::npos ? "" : Trim(rest.substr(end));
    return word;
}

std::optional<uint32_t> ParseOid(const std::string& word, const OidNameResolver& resolve) {
    if (word.empty() || word.size() > MAX_NAME_LENGTH) return std::nullopt;
    // A leading digit decides for a number, so a name that starts with a digit cannot reach the
    // resolver.
    if (IsDigit(word[0])) return ParseU32(word);
    for (char c : word)
        if (!(IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')) return std::nullopt;
    // An empty resolver makes names unknown; calling it would throw.
    return resolve ? resolve(word) : std::nullopt;
}

// Pair i starts at character 3 * i, so the last one uses characters 15 and 16, which the exact
// length check has made readable. The colon test skips the last pair, as nothing follows it.
std::optional<std::array<uint8_t, MAC_ADDR_LEN>> ParseMac(const std::string& text) {
    if (text.size() != MAC_TEXT_LENGTH) return std::nullopt;
    std::array<uint8_t, MAC_ADDR_LEN> mac{};
    for (size_t i = 0; i < mac.size(); ++i) {
        const int high = HexDigit(text[3 * i]), low = HexDigit(text[3 * i + 1]);
        if (high < 0 || low < 0 || (i + 1 < mac.size() && text[3 * i + 2] != ':')) return std::nullopt;
        mac[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return mac;
}

// Appends the record's bytes as they lie in memory, in host byte order and with any padding. It
// suits plain structures without pointers, where the layout is what the driver expects.
template <typename Record>
void Append(std::vector<uint8_t>& out, const Record& record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    out.insert(out.end(), bytes, bytes + sizeof(record));
}

// Writes through error without testing it, so callers must pass a string, unlike the answer
// decoders, which accept null.
std::optional<std::vector<uint8_t>> Fail(std::string* error, const std::string& why) {
    *error = why;
    return std::nullopt;
}

// The output is the whole record whatever the text's length, with the unused part of the array
// zero: "home" gives SsidLength 4 and 28 zero bytes after the name. An empty text is accepted and
// gives length 0.
std::optional<std::vector<uint8_t>> EncodeSsid(const std::string& text, std::string* error) {
    if (text.size() > NDIS_802_11_SSID_LEN) return Fail(error, "an SSID has at most 32 bytes");
    NDIS_802_11_SSID record{};
    record.SsidLength = static_cast<ULONG>(text.size());
    std::memcpy(record.Ssid, text.data(), text.size());
    std::vector<uint8_t> out;
    Append(out, record);
    return out;
}

// wep:INDEX:KEY
std::optional<std::vector<uint8_t>> EncodeWep(const std::string& text, std::string* error) {
    // Splits at the first colon, so a key written as characters may itself contain colons.
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return Fail(error, "wep takes INDEX:KEY");
    const std::optional<uint32_t> index = ParseU32(text.substr(0, colon));
    if (!index) return Fail(error, "the WEP key index is not a u32");
    const std::optional<std::vector<uint8_t>> key = WepKeyFromText(text.substr(colon + 1));
    if (!key) return Fail(error, "a WEP key is 5 or 13 characters or 10 or 26 hex digits");
    // The first field counts header and key together, the last one the key alone: a 5-character
    // key gives sizeof(WepKeyRecord) + 5 and 5. The key bytes follow the record directly.
    const WepKeyRecord record{static_cast<ULONG>(sizeof(WepKeyRecord) + key->size()), *index,
                              static_cast<ULONG>(key->size())};
    std::vector<uint8_t> out;
    Append(out, record);
    out.insert(out.end(), key->begin(), key->end());
    return out;
}

// key:INDEX:BSSID:HEXKEY
std::optional<std::vector<uint8_t>> EncodeKey(const std::string& text, std::string* error) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return Fail(error, "key takes INDEX:BSSID:HEXKEY");
    const std::optional<uint32_t> index = ParseU32(text.substr(0, colon));
    if (!index) return Fail(error, "the key index is not a u32");
    const std::string rest = text.substr(colon + 1);
    // The BSSID contains colons itself, so it is cut by its fixed width of 17 and not by
    // searching. The size test comes first, because the character after the BSSID is read next.
    // Key material may be empty, which gives a KeyLength of 0.
    if (rest.size() < MAC_TEXT_LENGTH + 1 || rest[MAC_TEXT_LENGTH] != ':')
        return Fail(error, "key takes INDEX:BSSID:HEXKEY with BSSID aa:bb:cc:dd:ee:ff");
    const auto bssid = ParseMac(rest.substr(0, MAC_TEXT_LENGTH));
    if (!bssid) return Fail(error, "the key's BSSID is not aa:bb:cc:dd:ee:ff");
    // The header's size is taken off the limit so that record and key together stay within
    // OID_SET_MAX_BYTES.
    const auto key = ParseHexBytes(rest.substr(MAC_TEXT_LENGTH + 1), OID_SET_MAX_BYTES - sizeof(WpaKeyRecord));
    if (!key) return Fail(error, "the key material is not whole hex bytes (or too long)");
    WpaKeyRecord record{};
    record.Length = static_cast<ULONG>(sizeof(WpaKeyRecord) + key->size());
    record.KeyIndex = *index;
    record.KeyLength = static_cast<ULONG>(key->size());
    std::memcpy(record.Bssid, bssid->data(), bssid->size());
    std::vector<uint8_t> out;
    Append(out, record);
    out.insert(out.end(), key->begin(), key->end());
    return out;
}

std::string LineError(size_t line, const std::string& why) { return "line " + std::to_string(line) + ": " + why; }

// One line's step; nothing for a blank line or a comment; an error in *error.
std::optional<OidStep> ParseLine(const std::string& raw, size_t line, const OidNameResolver& resolve,
                                 std::string* error) {
    // The caller tells a skipped line from a bad one by *error alone, so a path that returns
    // nothing must either set it or mean that the line holds no request.
    if (raw.size() > OID_SCRIPT_MAX_LINE) {
        *error = "longer than " + std::to_string(OID_SCRIPT_MAX_LINE) + " characters";
        return std::nullopt;
    }
    for (char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        // Runs before the comment test, so a control character is refused in comments too. Bytes
        // from 0x80 up pass, which lets UTF-8 SSID text through.
        if ((byte < 0x20 && c != '\t' && c != '\r') || byte == 0x7F) {
            *error = "a control character";
            return std::nullopt;
        }
    }
    std::string rest = Trim(raw);
    if (rest.empty() || rest[0] == '#') return std::nullopt;
    OidStep step;
    step.line = line;
    // Saved before the words are taken, because TakeWord consumes the text.
    step.text = rest;
    const std::string verb = TakeWord(rest);
    if (verb == "query" || verb == "set") {
        const std::string name = TakeWord(rest);
        const std::optional<uint32_t> oid = ParseOid(name, resolve);
        if (!oid) {
            *error = name.empty() ? verb + " needs an OID" : "unknown OID '" + name.substr(0, MAX_NAME_LENGTH) + "'";
            return std::nullopt;
        }
        step.oid = *oid;
        if (verb == "query") {
            step.kind = OidStepKind::Query;
            const std::string usage = "query takes OID [LEN] [TYPE:VALUE] with LEN at most " +
                                      std::to_string(OID_QUERY_MAX_LENGTH) + " and not below the value's bytes";
            // LEN is recognised by the lack of a colon in the first word: in "X 64 u32:5" the 64
            // is a length, in "X u32:5" the value follows at once. Looking at the first word alone
            // matters, as a later colon belongs to the value.
            if (!rest.empty() && rest.substr(0, rest.find_first_of(" \t")).find(':') == std::string::npos) {
                const std::string length = TakeWord(rest);
                step.length = ParseU32(length);
                if (!step.length || *step.length > OID_QUERY_MAX_LENGTH) {
                    *error = usage;
                    return std::nullopt;
                }
            }
            if (!rest.empty()) {
                // The buffer's starting contents, e.g. the address a register peek reads.
                auto value = EncodeSetValue(rest, error);
                if (!value) return std::nullopt;
                step.value = std::move(*value);
                // With neither LEN nor a value the length stays unset, which is how a step says
                // that the buffer size was left open.
                if (!step.length) step.length = static_cast<uint32_t>(step.value.size());
                // The value must fit the buffer it starts: a u32 takes 4 bytes, so LEN 2 is
                // refused and LEN 8 accepted.
                if (*step.length < step.value.size()) {
                    *error = usage;
                    return std::nullopt;
                }
            }
            return step;
        }
        step.kind = OidStepKind::Set;
        if (rest.empty()) {
            *error = "set needs TYPE:VALUE";
            return std::nullopt;
        }
        auto value = EncodeSetValue(rest, error);
        if (!value) return std::nullopt;
        step.value = std::move(*value);
        return step;
    }
    if (verb == "wait") {
        const std::optional<uint64_t> ms = ParseVirtualMs(TakeWord(rest));
        // Text left after the number is an error, so "wait 1 2" does not silently wait one second.
        if (!ms || !rest.empty()) {
            *error = "wait takes S virtual seconds (at most 3 decimals, at most a day)";
            return std::nullopt;
        }
        step.kind = OidStepKind::Wait;
        step.waitMs = *ms;
        return step;
    }
    if (verb == "reset" && rest.empty()) {
        step.kind = OidStepKind::Reset;
        return step;
    }
    if (verb == "ap") {
        const std::string index = TakeWord(rest);
        const std::optional<uint32_t> n = ParseU32(index);
        // The upper bound is the fixed maximum; the number of access points in the run is not
        // known to the parser, so a step may name one that is not there.
        if (!n || *n < 1 || *n > OID_SCRIPT_MAX_APS || rest != "off") {
            *error = "ap takes N off (N from 1)";
            return std::nullopt;
        }
        step.kind = OidStepKind::ApOff;
        step.ap = *n;
        return step;
    }
    *error = "unknown request '" + verb.substr(0, MAX_NAME_LENGTH) + "' (query, set, wait, reset, ap)";
    return std::nullopt;
}

}  // namespace

// There is no octal form: "010" is ten. Signs and blanks are refused, and a bare "0x" falls
// through to the decimal branch and fails at the x.
std::optional<uint32_t> ParseU32(const std::string& text) {
    uint64_t value = 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (text.size() - 2 > MAX_HEX_DIGITS) return std::nullopt;
        for (size_t i = 2; i < text.size(); ++i) {
            const int digit = HexDigit(text[i]);
            if (digit < 0) return std::nullopt;
            value = value << 4 | static_cast<uint64_t>(digit);
        }
        return static_cast<uint32_t>(value);
    }
    if (text.empty() || text.size() > MAX_DECIMAL_DIGITS) return std::nullopt;
    for (char c : text) {
        if (!IsDigit(c)) return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // Ten decimal digits can reach 9999999999, which the 64-bit sum holds, so the range can be
    // tested once at the end. The hex branch needs no such test, as eight digits cannot exceed 32
    // bits.
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// Uses integers throughout, so decimals convert exactly: "429.6" gives 429 * 1000 = 429000, then 6
// * 100, in all 429600. Digits are required before the dot, and after it when there is one.
std::optional<uint64_t> ParseVirtualMs(const std::string& seconds) {
    const size_t dot = seconds.find('.');
    const std::string whole = seconds.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "" : seconds.substr(dot + 1);
    if (whole.empty() || whole.size() > MAX_WAIT_WHOLE_DIGITS || fraction.size() > MAX_WAIT_DECIMALS) return std::nullopt;
    if (dot != std::string::npos && fraction.empty()) return std::nullopt;
    uint64_t ms = 0;
    for (char c : whole) {
        if (!IsDigit(c)) return std::nullopt;
        ms = ms * 10 + static_cast<uint64_t>(c - '0');
    }
    ms *= 1000;
    // The weight of the next decimal: 100, 10, then 1. A fourth digit would weigh 0 and vanish,
    // which the limit of three decimals rules out.
    uint64_t scale = 100;
    for (char c : fraction) {
        if (!IsDigit(c)) return std::nullopt;
        ms += scale * static_cast<uint64_t>(c - '0');
        scale /= 10;
    }
    // The limit is inclusive: "86400" passes and "86400.001" does not.
    if (ms > OID_WAIT_MAX_MS) return std::nullopt;
    return ms;
}

// An empty text is valid and gives an empty vector, not a failure. The size is checked before
// memory is reserved, and a 0x prefix is refused because x is not a digit.
std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string& text, size_t maxBytes) {
    if (text.size() % 2 != 0 || text.size() / 2 > maxBytes) return std::nullopt;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::optional<std::vector<uint8_t>> EncodeSetValue(const std::string& typedValue, std::string* error) {
    const size_t colon = typedValue.find(':');
    // The first colon ends the type, so later ones stay in the value for the encoders to
    // interpret.
    if (colon == std::string::npos) return Fail(error, "a set value is TYPE:VALUE (u32, hex, ssid, wep, key)");
    const std::string type = typedValue.substr(0, colon);
    const std::string value = typedValue.substr(colon + 1);
    if (type == "u32") {
        const std::optional<uint32_t> number = ParseU32(value);
        if (!number) return Fail(error, "u32 takes a decimal or 0x hex number of 32 bits");
        std::vector<uint8_t> out;
        // The cast fixes the width, since Append writes as many bytes as its argument's type has.
        Append(out, static_cast<ULONG>(*number));
        return out;
    }
    if (type == "hex") {
        auto bytes = ParseHexBytes(value, OID_SET_MAX_BYTES);
        if (!bytes) return Fail(error, "hex takes whole bytes, at most " + std::to_string(OID_SET_MAX_BYTES));
        return bytes;
    }
    if (type == "ssid") return EncodeSsid(value, error);
    if (type == "wep") return EncodeWep(value, error);
    if (type == "key") return EncodeKey(value, error);
    return Fail(error, "unknown value type '" + type.substr(0, MAX_NAME_LENGTH) + "' (u32, hex, ssid, wep, key)");
}

// Goes on after a bad line, so that one pass reports the errors of the whole script. Blank and
// comment lines count in the numbering but not against the step limit, and a final newline adds no
// line.
OidScript ParseOidScript(const std::string& text, const OidNameResolver& resolve) {
    OidScript script;
    size_t line = 0;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string raw = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        ++line;
        // Must start empty for each line, or one bad line would mark those after it as bad.
        std::string error;
        std::optional<OidStep> step = ParseLine(raw, line, resolve, &error);
        if (!error.empty()) {
            script.errors.push_back(LineError(line, error));
        } else if (step) {
            // Stops the parse here, unlike other errors, so an oversized script gives one such
            // message and not one for each extra request.
            if (script.steps.size() == OID_SCRIPT_MAX_STEPS) {
                script.errors.push_back(LineError(line, "more than " + std::to_string(OID_SCRIPT_MAX_STEPS) + " requests"));
                break;
            }
            script.steps.push_back(std::move(*step));
        }
    }
    return script;
}

}  // namespace qxsim
