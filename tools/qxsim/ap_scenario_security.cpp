/*
 * Translates WPA personal option values into the numbers and byte records of the access point's
 * set requests, and settles what a station may ask of such a network. One table ties each mode's
 * name to its set values, and both lookups hand out pointers into it that stay valid for the whole
 * run. The Offers helpers say which protocols and ciphers a mode carries; ChooseStationCipher
 * tests a station's wish against them, and its result feeds the name strings and the driver
 * station's settings.
 */
#include "tools/qxsim/ap_scenario_security.h"

#include <algorithm>
#include <cstdlib>

#include "driver/security/security_settings.h"

namespace qxsim {
namespace {

using qx::sim::ApSecurity;

// The access point's authentication modes and encryption statuses (set-class values).
constexpr ApWpaMode MODES[] = {
    {ApSecurity::WpaTkip, "wpa-tkip", AUTH_MODE_WPA_PSK, ENCRYPTION_TKIP_ENABLED},
    {ApSecurity::Wpa2Ccmp, "wpa2-ccmp", AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED},
    {ApSecurity::Wpa2Tkip, "wpa2-tkip", AUTH_MODE_WPA2_PSK, ENCRYPTION_TKIP_ENABLED},
    {ApSecurity::WpaWpa2Mixed, "wpa-wpa2", AUTH_MODE_WPA1_PSK_WPA2_PSK, ENCRYPTION_TKIP_AES_MIX},
};

constexpr uint32_t REKEY_METHOD_TIME = 0;
constexpr uint32_t REKEY_METHOD_PACKETS = 1;
constexpr unsigned long REKEY_INTERVAL_MAX = 0x3FFFFFF;
constexpr size_t KEY_RECORD_MATERIAL = 32;
constexpr uint32_t KEY_INDEX_TRANSMIT_PAIRWISE = 0xC0000000;   // NDIS: transmit key, pairwise

// Writes the least significant byte first whatever the host's byte order; out must already hold at
// + 4 bytes. 0xC0000000 at 4 puts 00 00 00 C0 into bytes 4 to 7.
void PutLe32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

bool OffersWpa(ApSecurity s) { return s == ApSecurity::WpaTkip || s == ApSecurity::WpaWpa2Mixed; }
bool OffersRsn(ApSecurity s) {
    return s == ApSecurity::Wpa2Ccmp || s == ApSecurity::Wpa2Tkip || s == ApSecurity::WpaWpa2Mixed;
}
// Pairwise ciphers offered: TKIP everywhere but wpa2-ccmp, CCMP on wpa2-ccmp and the mixed network.
bool OffersTkip(ApSecurity s) { return s != ApSecurity::Wpa2Ccmp; }
bool OffersCcmp(ApSecurity s) { return s == ApSecurity::Wpa2Ccmp || s == ApSecurity::WpaWpa2Mixed; }

}  // namespace

const ApWpaMode* ApWpaModeByName(const std::string& name) {
    for (const ApWpaMode& m : MODES)
        if (name == m.name) return &m;
    return nullptr;
}

const ApWpaMode* ApWpaModeOf(ApSecurity security) {
    for (const ApWpaMode& m : MODES)
        if (m.security == security) return &m;
    return nullptr;
}

std::string ApSecurityRefusal(const std::string& name) {
    if (name == "wpa2-ccmp-pmf") return "the access point offers no management frame protection";
    if (name == "wapi-psk") return "the access point runs no WAPI key exchange";
    return "";
}

std::optional<ApRekey> ParseApRekey(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string kind = text.substr(0, colon), number = text.substr(colon + 1);
    // Nine digits at most keep the value below 1000000000, so strtoul cannot overflow even a
    // 32-bit unsigned long. A second colon fails the digit test.
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long n = std::strtoul(number.c_str(), nullptr, 10);
    if (n == 0 || n > REKEY_INTERVAL_MAX) return std::nullopt;
    ApRekey r;
    r.interval = static_cast<uint32_t>(n);
    if (kind == "time") r.method = REKEY_METHOD_TIME;
    else if (kind == "packets") r.method = REKEY_METHOD_PACKETS;
    else return std::nullopt;
    return r;
}

std::string ApRekeyText(const ApRekey& rekey) {
    return std::string(rekey.method == REKEY_METHOD_TIME ? "time:" : "packets:") + std::to_string(rekey.interval);
}

// Protocol and cipher are settled independently, and *why is written only on refusal. On wpa-wpa2,
// two empty wishes give WPA2 with CCMP, while protocol wpa alone gives WPA with CCMP.
std::optional<StationCipher> ChooseStationCipher(ApSecurity network, const std::string& pairwise,
                                                 const std::string& protocol, std::string* why) {
    const auto fail = [&](const std::string& text) {
        if (why != nullptr) *why = text;
        return std::nullopt;
    };
    StationCipher c;
    // Any non-empty text other than wpa2 counts as WPA, so the spelling has to be checked before
    // this call; the cipher below works the same way.
    c.rsn = protocol.empty() ? OffersRsn(network) : protocol == "wpa2";
    if (c.rsn && !OffersRsn(network)) return fail("key 'proto': the network offers WPA only");
    if (!c.rsn && !OffersWpa(network)) return fail("key 'proto': the network offers WPA2 only");
    c.ccmp = pairwise.empty() ? OffersCcmp(network) : pairwise == "ccmp";
    if (c.ccmp && !OffersCcmp(network)) return fail("key 'pairwise': the network offers TKIP only");
    if (!c.ccmp && !OffersTkip(network)) return fail("key 'pairwise': the network offers CCMP only");
    return c;
}

const char* AkmName(const StationCipher& c) { return c.rsn ? "WPA2-PSK" : "WPA-PSK"; }
const char* PairwiseName(const StationCipher& c) { return c.ccmp ? "ccmp" : "tkip"; }

DriverStationSecurity DriverStationSecurityOf(const StationCipher& c) {
    // Names one protocol and one cipher even on wpa-wpa2; the mixed values are for the access
    // point alone.
    return {c.rsn ? AUTH_MODE_WPA2_PSK : AUTH_MODE_WPA_PSK, c.ccmp ? ENCRYPTION_AES_ENABLED : ENCRYPTION_TKIP_ENABLED};
}

std::vector<uint8_t> ApPmkRecord(const std::array<uint8_t, 32>& pmk) {
    // 32 header bytes and 32 key bytes make a 64-byte record. Bytes 12 to 31 stay zero, since only
    // the three leading fields are filled in.
    std::vector<uint8_t> record(KEY_RECORD_MATERIAL + pmk.size(), 0);
    PutLe32(record, 0, static_cast<uint32_t>(record.size()));
    PutLe32(record, 4, KEY_INDEX_TRANSMIT_PAIRWISE);
    PutLe32(record, 8, static_cast<uint32_t>(pmk.size()));
    std::copy(pmk.begin(), pmk.end(), record.begin() + KEY_RECORD_MATERIAL);
    return record;
}

std::vector<uint8_t> ApRekeyRecord(const ApRekey& rekey) {
    // packets:1000 becomes 01 00 00 00 E8 03 00 00.
    std::vector<uint8_t> record(8, 0);
    PutLe32(record, 0, rekey.method);
    PutLe32(record, 4, rekey.interval);
    return record;
}

}  // namespace qxsim
