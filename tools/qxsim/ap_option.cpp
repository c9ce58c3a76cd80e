/*
 * Parses the text of an access point option into a ScriptedApConfig. SplitItems cuts the option at
 * unescaped commas, FindKey looks each key up in the KEYS table, and the row's function checks the
 * value and writes it into a Draft. Rules that involve several keys wait for CheckTogether, so
 * keys may come in any order. The same table feeds the error messages and the help text, and
 * ApOptionForDisplay uses it to tell where a masked passphrase ends.
 */
#include "tools/qxsim/ap_option.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "driver/include/ieee80211.h"
#include "sim/air/air.h"
#include "tools/qxsim/channel_plan.h"
#include "tools/qxsim/wapi_key.h"

namespace qxsim {
namespace {

using qx::sim::ApBeamformee;
using qx::sim::ApHidden;
using qx::sim::ApSecondary;
using qx::sim::ApSecurity;
using qx::sim::ScriptedApConfig;

// The weakest signal the air still delivers. The "rssi" row states the range as fixed text, so
// that text has to follow when either constant changes.
constexpr int WEAKEST_HEARD_DBM = qx::sim::Air::NOISE_FLOOR_DBM + qx::sim::Air::MIN_SNR_DB;
constexpr int MAX_POWER_DBM = 30;
constexpr long MAX_BEACON_MS = 10000;
constexpr long MAX_BEACON_TU = 0xFFFF;
// WPA passphrases (IEEE 802.11 M.4): 8 to 63 printable ASCII characters, or the PSK itself
// as 64 hex digits. WEP keys: 5 or 13 ASCII characters, or 10 or 26 hex digits.
constexpr size_t WPA_PASSPHRASE_MIN = 8;
constexpr size_t WPA_PASSPHRASE_MAX = 63;
constexpr size_t WPA_PSK_HEX_DIGITS = 64;
constexpr size_t WEP40_CHARS = 5, WEP104_CHARS = 13;
constexpr size_t WEP40_HEX_DIGITS = 10, WEP104_HEX_DIGITS = 26;
// A key a message may repeat: short and made of key characters (anything else may be a piece
// of a passphrase that held an unescaped comma).
constexpr size_t MAX_ECHOED_KEY = 16;

// What one option says, with the keys it gave.
struct Draft {
    // Starts from the config's defaults; `given` records which keys were written, since a value
    // equal to its default cannot show that. It finds duplicates and pairs of keys that exclude
    // each other.
    ScriptedApConfig config;
    std::set<std::string> given;
};

// One row of the key table. `apply` is a plain function pointer, so the lambdas in KEYS cannot
// capture and pass everything through the Draft.
struct KeyRow {
    const char* name;
    const char* values;  // for messages and the usage text
    // Applies the value; false when it is out of range (the message is built from `values`).
    bool (*apply)(const std::string& value, Draft& draft);
};

// Takes an optional minus and 1 to 6 digits, nothing else: no plus sign, spaces or trailing text.
// The digit limit keeps strtol far from overflow, and a lone "-" fails the length test. A bound
// above 999999 could never be reached without raising that limit.
std::optional<long> Integer(const std::string& text, long low, long high) {
    const size_t digitsFrom = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() <= digitsFrom || text.size() > digitsFrom + 6) return std::nullopt;
    for (size_t i = digitsFrom; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    }
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < low || value > high) return std::nullopt;
    return value;
}

std::optional<bool> Flag(const std::string& text) {
    if (text == "0") return false;
    if (text == "1") return true;
    return std::nullopt;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool AllHex(const std::string& text) {
    for (char c : text) {
        if (HexDigit(c) < 0) return false;
    }
    return true;
}

// A 16-bit field written 0xHHHH.
std::optional<uint16_t> Hex16(const std::string& v) {
    constexpr size_t TEXT_LENGTH = 6;
    if (v.size() != TEXT_LENGTH || v[0] != '0' || (v[1] != 'x' && v[1] != 'X') || !AllHex(v.substr(2)))
        return std::nullopt;
    return static_cast<uint16_t>(std::strtoul(v.c_str() + 2, nullptr, 16));
}

bool AllPrintableAscii(const std::string& text) {
    for (char c : text) {
        // Bytes above 0x7E fail whether char is signed or not: a negative value is below 0x20, an
        // unsigned one above 0x7E.
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// Leaves the field alone when the text is neither "0" nor "1".
bool SetBool(const std::string& value, bool& field) {
    const std::optional<bool> flag = Flag(value);
    if (flag) field = *flag;
    return flag.has_value();
}

// Rates in Mb/s ("5.5", "54b": basic) as rate bytes: 500 kb/s units, bit 7 basic.
std::optional<std::vector<uint8_t>> RateList(const std::string& text) {
    constexpr size_t MAX_RATES = 16;
    constexpr uint8_t BASIC = 0x80;
    constexpr long MAX_UNITS = 0x7F;
    std::vector<uint8_t> rates;
    size_t from = 0;
    // The bound is inclusive so that an empty text or a trailing slash yields one empty rate,
    // which Integer refuses. After the last rate `from` is size + 1 and the loop ends.
    while (from <= text.size()) {
        const size_t slash = std::min(text.find('/', from), text.size());
        std::string rate = text.substr(from, slash - from);
        from = slash + 1;
        // The suffix goes before the ".5" is looked for, so "5.5b" is read as basic and half.
        const bool basic = !rate.empty() && rate.back() == 'b';
        if (basic) rate.pop_back();
        // Whole Mb/s, or a half (x.5): counted in 500 kb/s units.
        const bool half = rate.size() > 2 && rate.compare(rate.size() - 2, 2, ".5") == 0;
        if (half) rate.resize(rate.size() - 2);
        const std::optional<long> whole = Integer(rate, 0, MAX_UNITS / 2);
        if (!whole) return std::nullopt;
        const long units = 2 * *whole + (half ? 1 : 0);
        // The size is tested before the push, so a 17th rate is refused. Zero is no rate, but
        // "0.5" passes as 1 unit.
        if (units == 0 || rates.size() == MAX_RATES) return std::nullopt;
        rates.push_back(static_cast<uint8_t>(units | (basic ? BASIC : 0)));
    }
    return rates;
}

// The order of the rows is the order of the help text and of the key list in error messages. A
// row's function returns false for a bad value, and the caller then builds the message from
// `values`.
const KeyRow KEYS[] = {
    {"ssid", "1 to 32 bytes", [](const std::string& v, Draft& d) {
         if (v.empty() || v.size() > MAX_SSID_LEN) return false;
         d.config.ssid = v;
         return true;
     }},
    {"ssid_hex", "the SSID's 1 to 32 bytes in hex", [](const std::string& v, Draft& d) {
         // AllHex has run before the digits are combined, so HexDigit cannot give -1 below. Two
         // digits make a byte, hence the even length and twice the byte limit.
         if (v.empty() || v.size() % 2 != 0 || v.size() > 2 * MAX_SSID_LEN || !AllHex(v)) return false;
         d.config.ssid.clear();
         for (size_t i = 0; i < v.size(); i += 2)
             d.config.ssid.push_back(static_cast<char>(HexDigit(v[i]) << 4 | HexDigit(v[i + 1])));
         return true;
     }},
    {"bssid", "a unicast address aa:bb:cc:dd:ee:ff", [](const std::string& v, Draft& d) {
         constexpr size_t TEXT_LENGTH = 17;
         if (v.size() != TEXT_LENGTH) return false;
         qx::sim::AirAddress address{};
         // Each byte takes three characters, digits at 3i and 3i + 1 and a colon at 3i + 2. The
         // last byte has no colon after it, so that test is skipped for it.
         for (size_t i = 0; i < address.size(); ++i) {
             const int high = HexDigit(v[3 * i]), low = HexDigit(v[3 * i + 1]);
             if (high < 0 || low < 0 || (i + 1 < address.size() && v[3 * i + 2] != ':')) return false;
             address[i] = static_cast<uint8_t>(high << 4 | low);
         }
         // Bit 0 of the first byte marks a group address, which cannot name a single access point.
         const bool group = (address[0] & 0x01) != 0;
         const bool zero = address == qx::sim::AirAddress{};
         if (group || zero) return false;
         d.config.bssid = address;
         return true;
     }},
    {"channel", "a channel of 1-14, 36-64, 100-144 or 149-165 (5 GHz in steps of 4)",
     [](const std::string& v, Draft& d) {
         const std::optional<long> channel = Integer(v, 1, 255);
         // The range only makes the cast to 8 bits lossless; PlanChannel at 20 MHz decides whether
         // the channel exists. Whether a wider band fits is checked in CheckTogether, when `bw` is
         // known.
         if (!channel || !PlanChannel(static_cast<unsigned>(*channel), 20, nullptr)) return false;
         d.config.channel = static_cast<uint8_t>(*channel);
         return true;
     }},
    {"hidden", "0, 1 (an empty SSID), empty or zeroed (as many zero bytes)", [](const std::string& v, Draft& d) {
         if (v == "0") d.config.hidden = ApHidden::No;
         else if (v == "1" || v == "empty") d.config.hidden = ApHidden::Empty;
         else if (v == "zeroed") d.config.hidden = ApHidden::Zeroed;
         else return false;
         return true;
     }},
    {"security", "open, wep, wpa-tkip, wpa2-ccmp, wpa2-tkip, wpa-wpa2 or wapi-psk", [](const std::string& v, Draft& d) {
         static const std::pair<const char*, ApSecurity> NAMES[] = {
             {"open", ApSecurity::Open},          {"wep", ApSecurity::Wep},
             {"wpa-tkip", ApSecurity::WpaTkip},   {"wpa2-ccmp", ApSecurity::Wpa2Ccmp},
             {"wpa2-tkip", ApSecurity::Wpa2Tkip}, {"wpa-wpa2", ApSecurity::WpaWpa2Mixed},
             {"wapi-psk", ApSecurity::WapiPsk},
         };
         for (const auto& [name, security] : NAMES) {
             if (v == name) {
                 d.config.security = security;
                 return true;
             }
         }
         return false;
     }},
    {"passphrase", "WPA: 8 to 63 printable ASCII characters or 64 hex digits; WEP: 5 or 13 characters "
                   "or 10 or 26 hex digits; WAPI: 8 to 64 printable ASCII characters",
     [](const std::string& v, Draft& d) {
         // Checked against the security once every key is read.
         d.config.passphrase = v;
         return true;
     }},
    {"key_index", "WEP: the key id of the key, 0 to 3", [](const std::string& v, Draft& d) {
         const std::optional<long> index = Integer(v, 0, 3);
         if (index) d.config.wepKeyIndex = static_cast<uint8_t>(*index);
         return index.has_value();
     }},
    {"auth", "the authentication algorithms accepted: both, open or shared (WEP)", [](const std::string& v, Draft& d) {
         if (v == "both") d.config.authentication = qx::sim::ApAuthentication::OpenAndShared;
         else if (v == "open") d.config.authentication = qx::sim::ApAuthentication::Open;
         else if (v == "shared") d.config.authentication = qx::sim::ApAuthentication::Shared;
         else return false;
         return true;
     }},
    {"assoc_status", "the status every association is refused with, 0 (admit) to 65535", [](const std::string& v, Draft& d) {
         const std::optional<long> status = Integer(v, 0, 0xFFFF);
         if (status) d.config.associationStatus = static_cast<uint16_t>(*status);
         return status.has_value();
     }},
    {"comeback", "with assoc_status=30: the association comeback time, 1 to 100000", [](const std::string& v, Draft& d) {
         const std::optional<long> comeback = Integer(v, 1, 100000);
         if (comeback) d.config.comebackTime = static_cast<uint32_t>(*comeback);
         return comeback.has_value();
     }},
    {"ptk_rekey", "WPA/WPA2: a new 4-way handshake (a new PTK) every 1 to 3600 seconds",
     [](const std::string& v, Draft& d) {
         const std::optional<long> seconds = Integer(v, 1, 3600);
         // Stored in milliseconds; the largest value, 3600 s, is 3600000 and fits 32 bits.
         if (seconds) d.config.ptkRekeyMs = static_cast<uint32_t>(*seconds * 1000);
         return seconds.has_value();
     }},
    {"pmf", "WPA2 with CCMP: management frame protection 0 (none), 1 (capable) or 2 (required)",
     [](const std::string& v, Draft& d) {
         const std::optional<long> pmf = Integer(v, 0, 2);
         if (pmf) {
             // Required implies capable: 2 sets both flags, 1 only the first, and 0 clears both.
             d.config.pmfCapable = *pmf >= 1;
             d.config.pmfRequired = *pmf == 2;
         }
         return pmf.has_value();
     }},
    {"ht", "0 or 1", [](const std::string& v, Draft& d) { return SetBool(v, d.config.ht); }},
    {"ht_protect", "the HT protection mode, 0 (none) to 3 (non-HT mixed); needs ht",
     [](const std::string& v, Draft& d) {
         const std::optional<long> mode = Integer(v, 0, 3);
         if (mode) d.config.htProtection = static_cast<uint8_t>(*mode);
         return mode.has_value();
     }},
    {"vht", "0 or 1 (5 GHz only)", [](const std::string& v, Draft& d) { return SetBool(v, d.config.vht); }},
    {"bfee", "ht (needs ht) or vht (needs vht): the beamformee capability the access point advertises",
     [](const std::string& v, Draft& d) {
         if (v == "ht") d.config.beamformee = ApBeamformee::Ht;
         else if (v == "vht") d.config.beamformee = ApBeamformee::Vht;
         else return false;
         return true;
     }},
    {"bw", "20, 40 (needs ht) or 80 (needs vht) MHz", [](const std::string& v, Draft& d) {
         if (v != "20" && v != "40" && v != "80") return false;
         // The text is already one of three fixed numbers, so the conversion cannot fail.
         d.config.bandwidthMhz = static_cast<uint8_t>(std::strtol(v.c_str(), nullptr, 10));
         return true;
     }},
    {"wmm", "0 or 1", [](const std::string& v, Draft& d) { return SetBool(v, d.config.wmm); }},
    {"wps", "0 or 1", [](const std::string& v, Draft& d) { return SetBool(v, d.config.wps); }},
    {"country", "two letters, or nothing for no country element", [](const std::string& v, Draft& d) {
         // An empty value passes the test and leaves the country cleared. Letters are stored in
         // upper case, so "de" gives "DE".
         if (!v.empty() && (v.size() != 2 || !std::isalpha(static_cast<unsigned char>(v[0])) ||
                            !std::isalpha(static_cast<unsigned char>(v[1]))))
             return false;
         d.config.country.clear();
         for (char c : v) d.config.country.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
         return true;
     }},
    {"power", "the transmit power, 0 to 30 dBm", [](const std::string& v, Draft& d) {
         const std::optional<long> power = Integer(v, 0, MAX_POWER_DBM);
         if (power) d.config.powerDbm = static_cast<int8_t>(*power);
         return power.has_value();
     }},
    {"rssi", "the signal at the station, -91 to 0 dBm (instead of power)", [](const std::string& v, Draft& d) {
         const std::optional<long> rssi = Integer(v, WEAKEST_HEARD_DBM, 0);
         if (rssi) d.config.rssiDbm = static_cast<int>(*rssi);
         return rssi.has_value();
     }},
    {"ppm", "the carrier's offset from the channel (crystal error), -100 to 100 ppm", [](const std::string& v, Draft& d) {
         const std::optional<long> ppm = Integer(v, -qx::sim::CARRIER_PPM_LIMIT, qx::sim::CARRIER_PPM_LIMIT);
         if (ppm) d.config.carrierPpm = static_cast<int>(*ppm);
         return ppm.has_value();
     }},
    {"beacon_ms", "the beacon interval, 1 to 10000 ms", [](const std::string& v, Draft& d) {
         // Both interval keys have their own field, and CheckTogether refuses an option that gives
         // the two together.
         const std::optional<long> ms = Integer(v, 1, MAX_BEACON_MS);
         if (ms) d.config.beaconMs = static_cast<uint16_t>(*ms);
         return ms.has_value();
     }},
    {"beacon_tu", "the beacon interval, 1 to 65535 TU", [](const std::string& v, Draft& d) {
         const std::optional<long> tu = Integer(v, 1, MAX_BEACON_TU);
         if (tu) d.config.beaconIntervalTu = static_cast<uint16_t>(*tu);
         return tu.has_value();
     }},
    {"dtim", "the DTIM period, 1 to 255 beacons", [](const std::string& v, Draft& d) {
         const std::optional<long> period = Integer(v, 1, 255);
         if (period) d.config.dtimPeriod = static_cast<uint8_t>(*period);
         return period.has_value();
     }},
    {"secondary", "the 40 MHz secondary channel: auto, above or below", [](const std::string& v, Draft& d) {
         if (v == "auto") d.config.secondary = ApSecondary::Auto;
         else if (v == "above") d.config.secondary = ApSecondary::Above;
         else if (v == "below") d.config.secondary = ApSecondary::Below;
         else return false;
         return true;
     }},
    {"rates", "1 to 16 rates in Mb/s joined by /, each b-suffixed when basic (e.g. 1b/2b/5.5/11/6/54)",
     [](const std::string& v, Draft& d) {
         const std::optional<std::vector<uint8_t>> rates = RateList(v);
         if (rates) d.config.rates = *rates;
         return rates.has_value();
     }},
    {"erp", "the ERP element's bits, 0 to 7 (1 non-ERP present, 2 use protection, 4 Barker long preamble), "
            "or protect (3)",
     [](const std::string& v, Draft& d) {
         if (v == "protect") {
             // Stands for bits 1 and 2 together, the 3 named in the help text.
             d.config.erp = qx::sim::ERP_NON_ERP_PRESENT | qx::sim::ERP_USE_PROTECTION;
             return true;
         }
         const std::optional<long> bits = Integer(v, 0, qx::sim::ERP_BITS);
         if (bits) d.config.erp = static_cast<uint8_t>(*bits);
         return bits.has_value();
     }},
    {"frag", "the fragmentation threshold, an even 256 to 2346 bytes: a data MSDU longer goes in fragments "
             "of that many bytes",
     [](const std::string& v, Draft& d) {
         const std::optional<long> bytes = Integer(v, qx::sim::AP_FRAG_THRESHOLD_MIN, qx::sim::AP_FRAG_THRESHOLD_MAX);
         // An odd threshold is refused even inside the range: 1000 passes, 1001 does not.
         if (!bytes || *bytes % 2 != 0) return false;
         d.config.fragThreshold = static_cast<uint16_t>(*bytes);
         return true;
     }},
    {"bar", "block-ack requests: 1 to 16 identical BlockAckReqs to each station, 100 ms apart from 500 ms "
            "after its association",
     [](const std::string& v, Draft& d) {
         const std::optional<long> count = Integer(v, 1, 16);
         if (count) d.config.barCount = static_cast<uint8_t>(*count);
         return count.has_value();
     }},
    {"bar_control", "the BAR control field of those requests, 0x0000 to 0xffff (TID in bits 12-15)",
     [](const std::string& v, Draft& d) {
         const std::optional<uint16_t> control = Hex16(v);
         if (control) d.config.barControl = *control;
         return control.has_value();
     }},
    {"capability", "the capability information, 0x0000 to 0xffff", [](const std::string& v, Draft& d) {
         const std::optional<uint16_t> capability = Hex16(v);
         if (capability) d.config.capability = *capability;
         return capability.has_value();
     }},
};

// A linear search that returns null for an unknown name. The rows are static, so the pointer stays
// valid.
const KeyRow* FindKey(const std::string& name) {
    for (const KeyRow& row : KEYS) {
        if (name == row.name) return &row;
    }
    return nullptr;
}

// Returns false so that a check can report and leave in one statement. A null `error` drops the
// message but not the failure.
bool Fail(std::string* error, const std::string& message) {
    if (error != nullptr) *error = message;
    return false;
}

// Whether a message may repeat an unknown key: at most 16 lower-case letters, digits and
// underscores. "chanel" is repeated, "My Secret" is not.
bool Echoable(const std::string& key) {
    if (key.empty() || key.size() > MAX_ECHOED_KEY) return false;
    for (char c : key) {
        if (!std::islower(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)) && c != '_')
            return false;
    }
    return true;
}

// Splits at unescaped commas, undoing the escapes; false on a backslash at the very end.
bool SplitItems(const std::string& option, std::vector<std::string>& items) {
    items.assign(1, std::string());
    for (size_t i = 0; i < option.size(); ++i) {
        const char c = option[i];
        if (c == '\\') {
            if (++i == option.size()) return false;
            items.back().push_back(option[i]);
        } else if (c == ',') {
            items.emplace_back();
        } else {
            items.back().push_back(c);
        }
    }
    return true;
}

bool Given(const Draft& draft, const char* key) { return draft.given.count(key) != 0; }

// Judges the length and characters for the security. WEP and WAPI are handled first; what remains
// is judged by the WPA rule, so an open access point has to be sorted out by the caller.
bool PassphraseFits(const std::string& passphrase, ApSecurity security) {
    const size_t n = passphrase.size();
    if (security == ApSecurity::Wep) {
        return ((n == WEP40_CHARS || n == WEP104_CHARS) && AllPrintableAscii(passphrase)) ||
               ((n == WEP40_HEX_DIGITS || n == WEP104_HEX_DIGITS) && AllHex(passphrase));
    }
    if (security == ApSecurity::WapiPsk) return ValidWapiKey(passphrase);
    return (n >= WPA_PASSPHRASE_MIN && n <= WPA_PASSPHRASE_MAX && AllPrintableAscii(passphrase)) ||
           (n == WPA_PSK_HEX_DIGITS && AllHex(passphrase));
}

// A secondary channel asked for: 40 MHz, and its partner four channels away in the plan (in
// 5 GHz the fixed pairs 36+40, 44+48, ...; in 2.4 GHz within 1-13).
bool SecondaryFits(const ScriptedApConfig& c) {
    constexpr unsigned PARTNER = 4;
    constexpr unsigned LAST_40MHZ_24GHZ = 13;
    constexpr uint8_t LOWER_HALF = 1;
    if (c.bandwidthMhz != 40) return false;
    const bool above = c.secondary == ApSecondary::Above;
    if (IsChannel5Ghz(c.channel)) {
        // The plan fixes the pair in 5 GHz. A primary in the lower half has its partner above:
        // channel 36 fits only "above" and channel 40 only "below". A channel without a 40 MHz
        // plan fits neither.
        const std::optional<ChannelPlan> plan = PlanChannel(c.channel, 40, nullptr);
        return plan && (plan->primaryPosition == LOWER_HALF) == above;
    }
    // With the partner four channels away, "above" works up to channel 9 (9 + 4 = 13) and "below"
    // from channel 5 (5 - 4 = 1).
    return above ? c.channel + PARTNER <= LAST_40MHZ_24GHZ : c.channel > PARTNER;
}

// The rules between keys, once every key is read.
bool CheckTogether(Draft& d, std::string* error) {
    ScriptedApConfig& c = d.config;
    if (Given(d, "ssid") && Given(d, "ssid_hex"))
        return Fail(error, "keys 'ssid' and 'ssid_hex' both name the SSID: give one");
    if (Given(d, "beacon_ms") && Given(d, "beacon_tu"))
        return Fail(error, "keys 'beacon_ms' and 'beacon_tu' both set the beacon interval: give one");
    if (c.vht) {
        if (!IsChannel5Ghz(c.channel)) return Fail(error, "key 'vht': VHT needs a 5 GHz channel");
        // HT is implied when the key is absent; only an explicit ht=0 is a contradiction. This has
        // to come before the width checks, so that "channel=36,vht=1,bw=40" passes without ht=1.
        if (Given(d, "ht") && !c.ht) return Fail(error, "key 'vht': VHT needs ht=1");
        c.ht = true;
    }
    if (c.bandwidthMhz == 40 && !c.ht) return Fail(error, "key 'bw': 40 MHz needs ht=1");
    if (c.htProtection != 0 && !c.ht) return Fail(error, "key 'ht_protect': needs ht=1");
    if (c.bandwidthMhz == 80 && !c.vht) return Fail(error, "key 'bw': 80 MHz needs vht=1");
    if (c.beamformee == ApBeamformee::Ht && !c.ht) return Fail(error, "key 'bfee': ht needs ht=1");
    if (c.beamformee == ApBeamformee::Vht && !c.vht) return Fail(error, "key 'bfee': vht needs vht=1");
    std::string why;
    // The width is judged with the channel here, since the "channel" row tested it for 20 MHz
    // only.
    if (!PlanChannel(c.channel, c.bandwidthMhz, &why)) return Fail(error, "key 'bw': " + why);
    // Only a passphrase that was written is checked; without the key the config keeps its default.
    if (Given(d, "passphrase")) {
        if (c.security == ApSecurity::Open) return Fail(error, "key 'passphrase': an open access point takes none");
        // The message names the rule only: the passphrase is never repeated.
        if (!PassphraseFits(c.passphrase, c.security))
            return Fail(error, std::string("key 'passphrase': does not fit the security (") +
                                   FindKey("passphrase")->values + ")");
    }
    const bool wpa = c.security == ApSecurity::WpaTkip || c.security == ApSecurity::Wpa2Ccmp ||
                     c.security == ApSecurity::Wpa2Tkip || c.security == ApSecurity::WpaWpa2Mixed;
    if (c.ptkRekeyMs != 0 && !wpa) return Fail(error, "key 'ptk_rekey': needs a WPA or WPA2 security");
    if (c.pmfCapable && c.security != ApSecurity::Wpa2Ccmp) return Fail(error, "key 'pmf': needs security wpa2-ccmp");
    if (c.erp != 0 && IsChannel5Ghz(c.channel))
        return Fail(error, "key 'erp': a 5 GHz access point sends no ERP element");
    if (Given(d, "rssi") && Given(d, "power"))
        return Fail(error, "keys 'rssi' and 'power' both set the signal: give one");
    // Auto needs no check because it asks for no particular side.
    if (c.secondary != ApSecondary::Auto && !SecondaryFits(c))
        return Fail(error, "key 'secondary': channel " + std::to_string(c.channel) + " at " +
                               std::to_string(c.bandwidthMhz) + " MHz has no secondary channel there");
    return true;
}

}  // namespace

// The first byte 0x02 marks a locally administered unicast address. The last two bytes hold index
// + 1, high byte first: index 0 ends in 00:01 and index 255 in 01:00.
qx::sim::AirAddress DefaultApBssid(size_t index) {
    return {0x02, 0x51, 0x00, 0x00, static_cast<uint8_t>((index + 1) >> 8), static_cast<uint8_t>(index + 1)};
}

// The default BSSID is set first, so a "bssid" key overrides it. Parsing stops at the first error
// and returns nothing, so a partly filled draft is not handed out.
std::optional<ScriptedApConfig> ParseApOption(const std::string& option, size_t index, std::string* error) {
    Draft draft;
    draft.config.bssid = DefaultApBssid(index);
    std::vector<std::string> items;
    if (option.empty()) {
        Fail(error, "no key=value pairs");
        return std::nullopt;
    }
    if (!SplitItems(option, items)) {
        Fail(error, "a backslash ends the option (\\, is a comma, \\\\ a backslash)");
        return std::nullopt;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string& item = items[i];
        // Only the first '=' separates, so a value may contain more of them: "ssid=a=b" names the
        // SSID "a=b".
        const size_t equals = item.find('=');
        const std::string place = "pair " + std::to_string(i + 1);
        if (equals == std::string::npos) {
            Fail(error, place + " is not key=value (a comma inside a value is written \\,)");
            return std::nullopt;
        }
        const std::string key = item.substr(0, equals);
        const std::string value = item.substr(equals + 1);
        const KeyRow* row = FindKey(key);
        if (row == nullptr) {
            std::string known;
            for (const KeyRow& k : KEYS) known += std::string(known.empty() ? "" : ", ") + k.name;
            // Right after the passphrase, an unknown key is most likely the rest of a passphrase
            // cut at a comma: it is not repeated.
            const bool echo = Echoable(key) && !(i > 0 && items[i - 1].rfind("passphrase=", 0) == 0);
            const std::string what = echo ? "unknown key '" + key + "'" : place + " has an unknown key";
            Fail(error, what + " (keys: " + known + ")");
            return std::nullopt;
        }
        // insert reports whether the key was new, so one call both records it and finds a repeat.
        if (!draft.given.insert(key).second) {
            Fail(error, "key '" + key + "' given twice");
            return std::nullopt;
        }
        if (!row->apply(value, draft)) {
            Fail(error, "key '" + key + "': bad value '" + value + "' (" + row->values + ")");
            return std::nullopt;
        }
    }
    if (!CheckTogether(draft, error)) return std::nullopt;
    return draft.config;
}

// The position in the list picks the default BSSID and, counted from 1, the number in the
// messages. An empty list gives an empty result, not a failure.
std::optional<std::vector<ScriptedApConfig>> ParseApOptions(const std::vector<std::string>& options, std::string* error) {
    std::vector<ScriptedApConfig> configs;
    for (size_t i = 0; i < options.size(); ++i) {
        std::string why;
        std::optional<ScriptedApConfig> config = ParseApOption(options[i], i, &why);
        if (!config) {
            Fail(error, "--ap " + std::to_string(i + 1) + ": " + why);
            return std::nullopt;
        }
        // A written BSSID can equal another access point's default as well as its written one, so
        // the finished configs are compared, each with those before it.
        for (size_t k = 0; k < configs.size(); ++k) {
            if (configs[k].bssid == config->bssid) {
                Fail(error, "--ap " + std::to_string(i + 1) + ": key 'bssid': the BSSID of --ap " +
                                std::to_string(k + 1));
                return std::nullopt;
            }
        }
        configs.push_back(std::move(*config));
    }
    return configs;
}

// Works on the raw text so that it can also show an option that does not parse.
// "ssid=a,passphrase=ab,cd,channel=6" becomes "ssid=a,passphrase=***,channel=6": "cd" is hidden
// because masking lasts until an item starts with a known key.
std::string ApOptionForDisplay(const std::string& option) {
    static const std::string PASSPHRASE = "passphrase=";
    std::vector<std::string> shown;
    bool masking = false;  // inside the passphrase, or a piece of it cut at a comma
    for (size_t from = 0; from <= option.size();) {
        // The raw item, up to the next unescaped comma.
        size_t end = from;
        while (end < option.size() && option[end] != ',') end += option[end] == '\\' ? 2 : 1;
        end = std::min(end, option.size());
        const std::string item = option.substr(from, end - from);
        from = end + 1;
        const size_t equals = item.find('=');
        if (item.rfind(PASSPHRASE, 0) == 0) {
            masking = true;
            shown.push_back(PASSPHRASE + "***");
        } else {
            // Only a known key ends the masking; something like "x=y" after the passphrase may
            // still be part of it and stays hidden.
            if (equals != std::string::npos && FindKey(item.substr(0, equals)) != nullptr) masking = false;
            if (!masking) shown.push_back(item);
        }
    }
    std::string text;
    for (size_t i = 0; i < shown.size(); ++i) text += (i == 0 ? "" : ",") + shown[i];
    return text;
}

std::string ApOptionHelp(size_t indent) {
    const std::string pad(indent, ' ');
    std::string text;
    constexpr size_t KEY_COLUMN = 12;
    for (const KeyRow& row : KEYS) {
        const std::string name = row.name;
        // A name as wide as the column still gets one space before its values.
        const size_t gap = name.size() < KEY_COLUMN ? KEY_COLUMN - name.size() : 1;
        text += pad + name + std::string(gap, ' ') + row.values + "\n";
    }
    return text;
}

// The same syntax for options with other keys: the caller names the allowed ones and checks the
// values itself. Pairs come back in the order written, with the escapes undone, and an unknown or
// repeated key fails the whole option.
std::optional<std::vector<std::pair<std::string, std::string>>> SplitKeyValueOption(
    const std::string& option, const std::vector<std::string>& keys, std::string* error) {
    std::vector<std::string> items;
    if (option.empty()) {
        Fail(error, "no key=value pairs");
        return std::nullopt;
    }
    if (!SplitItems(option, items)) {
        Fail(error, "a backslash ends the option (\\, is a comma, \\\\ a backslash)");
        return std::nullopt;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    std::set<std::string> given;
    for (size_t i = 0; i < items.size(); ++i) {
        const size_t equals = items[i].find('=');
        if (equals == std::string::npos) {
            Fail(error, "pair " + std::to_string(i + 1) + " is not key=value (a comma inside a value is written \\,)");
            return std::nullopt;
        }
        const std::string key = items[i].substr(0, equals);
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            std::string known;
            for (const std::string& k : keys) known += (known.empty() ? "" : ", ") + k;
            // An unknown key that may not be repeated is named by its position, counted from 1.
            const std::string what =
                Echoable(key) ? "unknown key '" + key + "'" : "pair " + std::to_string(i + 1) + " has an unknown key";
            Fail(error, what + " (keys: " + known + ")");
            return std::nullopt;
        }
        if (!given.insert(key).second) {
            Fail(error, "key '" + key + "' given twice");
            return std::nullopt;
        }
        pairs.emplace_back(key, items[i].substr(equals + 1));
    }
    return pairs;
}

std::optional<std::vector<uint8_t>> ParseRateList(const std::string& text) { return RateList(text); }

}  // namespace qxsim
