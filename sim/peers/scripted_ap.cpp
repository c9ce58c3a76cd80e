/*
 * Builds beacons and probe responses byte by byte and runs the thread that puts them on the
 * simulated air. Body joins the header, the fixed fields and the elements, and the plain beacon,
 * the live beacon and the probe response all come from it with different arguments. Frames are
 * built with sequence number 0, and Send stamps the real one just before transmission, under its
 * own mutex because commands on other threads send too. Run is the single loop: it sleeps until a
 * frame arrives or the earliest deadline passes, answers or serves what was heard, polls the
 * handshake timers, then beacons if one is due.
 */
#include "sim/peers/scripted_ap.h"

#include <algorithm>
#include <cmath>

#include "sim/peers/scripted_ap_frames.h"
#include "sim/wire/wapi_element.h"

namespace qx::sim {
namespace {

using namespace ap_frames;

// Management frame layout (802.11 clause 9): frame control, duration, three addresses,
// sequence control; beacons and probe responses then carry timestamp, beacon interval and
// capability information before their elements.
constexpr uint8_t FC_BEACON = 0x80;
constexpr uint8_t FC_PROBE_REQUEST = 0x40;
constexpr uint8_t FC_PROBE_RESPONSE = 0x50;
// Drops the two protocol version bits of the first byte and keeps type and subtype, so the result
// compares directly with the FC_ values.
constexpr uint8_t FC_TYPE_SUBTYPE_MASK = 0xFC;
constexpr size_t HEADER_LEN = 24;
constexpr size_t ADDR1 = 4;
constexpr size_t ADDR2 = 10;
constexpr size_t ADDR3 = 16;
constexpr size_t SEQUENCE_CONTROL = 22;
constexpr uint16_t SEQUENCE_MODULO = 4096;
constexpr unsigned SEQUENCE_NUMBER_SHIFT = 4;   // above the fragment number

constexpr uint16_t CAP_ESS = 0x0001;
constexpr uint16_t CAP_PRIVACY = 0x0010;
constexpr uint16_t CAP_SHORT_PREAMBLE = 0x0020;
constexpr uint16_t CAP_SHORT_SLOT = 0x0400;

// Element ids.
constexpr uint8_t EID_SSID = 0;
constexpr uint8_t EID_RATES = 1;
constexpr uint8_t EID_DS = 3;
constexpr uint8_t EID_TIM = 5;
constexpr uint8_t EID_COUNTRY = 7;
constexpr uint8_t EID_ERP = 42;
constexpr uint8_t EID_HT_CAPABILITIES = 45;
constexpr uint8_t EID_RSN = 48;
constexpr uint8_t EID_EXT_RATES = 50;
constexpr uint8_t EID_HT_OPERATION = 61;
constexpr uint8_t EID_VHT_CAPABILITIES = 191;
constexpr uint8_t EID_VHT_OPERATION = 192;
constexpr uint8_t EID_VENDOR = 221;

constexpr size_t MAX_SUPPORTED_RATES = 8;
constexpr uint8_t LAST_24GHZ_CHANNEL = 14;

// Cipher and key-management suite types, the same numbers under the RSN OUI 00-0F-AC and the
// WPA OUI 00-50-F2.
constexpr uint8_t CIPHER_TKIP = 2;
constexpr uint8_t CIPHER_CCMP = 4;
constexpr uint8_t AKM_PSK = 2;
constexpr uint8_t RSN_OUI[3] = {0x00, 0x0F, 0xAC};
constexpr uint8_t MS_OUI[3] = {0x00, 0x50, 0xF2};
constexpr uint8_t MS_TYPE_WPA = 1;
constexpr uint8_t MS_TYPE_WMM = 2;
constexpr uint8_t MS_TYPE_WPS = 4;
constexpr uint8_t WMM_SUBTYPE_PARAMETER = 1;
// RSN capabilities: management frame protection capable and required.
constexpr uint16_t RSN_CAP_MFPR = 0x0040;
constexpr uint16_t RSN_CAP_MFPC = 0x0080;

// HT capability information bits and the HT operation's secondary-channel offsets.
constexpr uint16_t HT_CAP_WIDTH_40 = 0x0002;
constexpr uint16_t HT_CAP_SM_PS_DISABLED = 0x000C;
constexpr uint16_t HT_CAP_SGI_20 = 0x0020;
constexpr uint16_t HT_CAP_SGI_40 = 0x0040;
constexpr uint8_t HT_AMPDU_PARAMETERS = 0x17;  // 64 KB, 8 us spacing
constexpr uint8_t HT_SECONDARY_ABOVE = 1;
constexpr uint8_t HT_SECONDARY_BELOW = 3;
constexpr uint8_t HT_STA_WIDTH_ANY = 0x04;
constexpr uint8_t HT_PROTECTION_MASK = 0x03;
constexpr uint32_t VHT_CAP_SGI_80 = 0x00000020;
constexpr uint32_t VHT_CAP_SU_BEAMFORMEE = 0x00001000;
constexpr uint32_t VHT_CAP_BEAMFORMEE_STS_2 = 0x00002000;  // beamformee STS capability field 1
// HT Transmit Beamforming Capabilities of a beamformee: receives NDPs, immediate non-compressed
// and compressed feedback.
constexpr uint32_t HT_TXBF_BEAMFORMEE = 1u << 3 | 2u << 13 | 2u << 15;
// Two capability bytes, one A-MPDU byte, 16 MCS bytes and two extended capability bytes come
// before the beamforming field: 2 + 1 + 16 + 2 = 21.
constexpr size_t HT_CAP_TXBF_OFFSET = 21;
// Two bits per stream, stream 1 lowest: 2 means MCS 0-9, 0 means MCS 0-7 and 3 means the stream is
// unsupported. 0xFFFA ends in binary 1010, so streams 1 and 2 hold 2 and the other six hold 3.
constexpr uint16_t VHT_MCS_MAP_TWO_STREAMS = 0xFFFA;  // MCS 0-9 on streams 1 and 2
constexpr uint16_t VHT_BASIC_MCS_MAP = 0xFFFC;        // MCS 0-7 on stream 1
constexpr uint8_t VHT_WIDTH_80 = 1;

// WPS attributes (big-endian type and length): version 1.0, configured.
constexpr uint8_t WPS_ATTRIBUTES[] = {0x10, 0x4A, 0x00, 0x01, 0x10, 0x10, 0x44, 0x00, 0x01, 0x02};

// WMM parameters per access category (BE, BK, VI, VO): ACI/AIFSN, ECWmin/ECWmax, TXOP limit.
struct WmmAc {
    uint8_t aciAifsn;
    uint8_t ecw;
    uint16_t txop;
};
// The first byte holds the ACI in bits 5-6 and the AIFSN in bits 0-3: 0x27 is ACI 1 with AIFSN 7.
// The second holds the exponents, maximum in the high half: 0xA4 gives windows of 2^4 - 1 = 15 up
// to 2^10 - 1 = 1023. TXOP limits count 32 us units, so 94 is 3008 us.
constexpr WmmAc WMM_ACS[] = {{0x03, 0xA4, 0}, {0x27, 0xA4, 0}, {0x42, 0x43, 94}, {0x62, 0x32, 47}};

// 1, 2, 5.5, 11 (basic), 6, 9, 12, 18, 24, 36, 48, 54 Mb/s; and 6, 12, 24 basic of eight OFDM.
const Bytes RATES_24GHZ = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
// Units of 500 kb/s with bit 7 marking a basic rate: 0x8C is 0x80 plus 12, hence 6 Mb/s and basic.
// With exactly eight entries this set needs no extended rates element.
const Bytes RATES_5GHZ = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};

// Country triplets (first channel, count, maximum dBm) of the band.
struct Subband {
    uint8_t first;
    uint8_t count;
    uint8_t maxDbm;
};
constexpr Subband SUBBANDS_24GHZ[] = {{1, 11, 30}};
// The count is in channels, which lie 4 numbers apart here: {52, 4} covers 52, 56, 60 and 64.
constexpr Subband SUBBANDS_5GHZ[] = {{36, 4, 23}, {52, 4, 23}, {100, 12, 23}, {149, 5, 30}};

void PutLe64(Bytes& out, uint64_t v) {
    PutLe32(out, static_cast<uint32_t>(v));
    PutLe32(out, static_cast<uint32_t>(v >> 32));
}

void Suite(Bytes& out, const uint8_t (&oui)[3], uint8_t type) {
    out.insert(out.end(), oui, oui + 3);
    out.push_back(type);
}

// The body shared by the RSN and WPA elements after their version: group suite, pairwise
// suites, key-management suites.
void CipherSuites(Bytes& out, const uint8_t (&oui)[3], uint8_t group, const Bytes& pairwise) {
    Suite(out, oui, group);
    // Both counts in this body are numbers of suites, not bytes; each suite takes four bytes.
    PutLe16(out, static_cast<uint16_t>(pairwise.size()));
    for (uint8_t p : pairwise) Suite(out, oui, p);
    PutLe16(out, 1);
    Suite(out, oui, AKM_PSK);
}

// The band follows from the channel number alone, and everything that differs by band (rates, ERP,
// country, VHT, PHY) hangs on this test.
bool Is24Ghz(uint8_t channel) { return channel <= LAST_24GHZ_CHANNEL; }

// The 40 MHz side of the channel: in 5 GHz the pairs 36/40, 44/48, ... and 149/153, 157/161;
// in 2.4 GHz above up to channel 7, below from 8.
uint8_t SecondaryOffset(const ScriptedApConfig& c) {
    // 0 is the HT operation value for no secondary channel. An 80 MHz network still needs an
    // offset, so only widths below 40 stop here.
    if (c.bandwidthMhz < 40) return 0;
    // An explicit side wins over the one derived from the channel, and is not checked against the
    // band's usual pairs.
    if (c.secondary == ApSecondary::Above) return HT_SECONDARY_ABOVE;
    if (c.secondary == ApSecondary::Below) return HT_SECONDARY_BELOW;
    if (Is24Ghz(c.channel)) return c.channel <= 7 ? HT_SECONDARY_ABOVE : HT_SECONDARY_BELOW;
    const uint8_t base = c.channel >= 149 ? 149 : 36;
    // Channels step by 4, so the parity of the step count tells lower from upper in a pair.
    // Channel 44 is step 2, even, and pairs upwards with 48; channel 153 is step 1 from 149, odd,
    // and pairs downwards with 149.
    return ((c.channel - base) / 4) % 2 == 0 ? HT_SECONDARY_ABOVE : HT_SECONDARY_BELOW;
}

// The centre of the 80 MHz block holding the channel (blocks of four from 36 and from 149).
uint8_t Centre80(uint8_t channel) {
    const uint8_t base = channel >= 149 ? 149 : 36;
    // The integer division rounds down to the start of the 16-number block, and the centre lies 6
    // above its first channel. Channel 44 gives 36 + 0 + 6 = 42, channel 100 gives 36 + 64 + 6 =
    // 106.
    return static_cast<uint8_t>(base + (channel - base) / 16 * 16 + 6);
}


constexpr uint8_t EID_CHANNEL_SWITCH = 37;

// What a live beacon carries beyond the configuration.
struct BeaconState {
    Bytes tim;              // the TIM body
    Bytes channelSwitch;    // the channel switch announcement body; empty: none
};

// Elements after the SSID, in the order of 802.11's beacon body. The TIM goes in beacons only
// (the DTIM count 0 and nothing held unless `live` says otherwise).
void AppendElements(const ScriptedApConfig& c, bool beacon, Bytes& f, const BeaconState* live) {
    const bool low = Is24Ghz(c.channel);
    const Bytes& rates = RatesOf(c);
    // Supported Rates takes at most eight rates and the rest follow further down in the extended
    // element: the twelve 2.4 GHz defaults split into 8 and 4.
    const size_t supported = std::min(rates.size(), MAX_SUPPORTED_RATES);
    Element(f, EID_RATES, Bytes(rates.begin(), rates.begin() + static_cast<long>(supported)));
    Element(f, EID_DS, {c.channel});
    // The fixed body is DTIM count, DTIM period, bitmap control and one empty bitmap byte.
    if (beacon) Element(f, EID_TIM, live != nullptr ? live->tim : Bytes{0, c.dtimPeriod, 0, 0});
    if (c.country.size() == 2) {
        Bytes body(c.country.begin(), c.country.end());
        body.push_back(' ');  // all environments
        const Subband* first = low ? std::begin(SUBBANDS_24GHZ) : std::begin(SUBBANDS_5GHZ);
        const Subband* last = low ? std::end(SUBBANDS_24GHZ) : std::end(SUBBANDS_5GHZ);
        for (const Subband* s = first; s != last; ++s) body.insert(body.end(), {s->first, s->count, s->maxDbm});
        // The 2.4 GHz body is 3 + 3 = 6 bytes and needs no padding; the 5 GHz one is 3 + 4 * 3 =
        // 15 and grows to 16.
        if (body.size() % 2 != 0) body.push_back(0);  // pad to an even length
        Element(f, EID_COUNTRY, body);
    }
    if (live != nullptr && !live->channelSwitch.empty()) Element(f, EID_CHANNEL_SWITCH, live->channelSwitch);
    // The mask keeps the reserved bits zero whatever the configuration holds.
    if (low) Element(f, EID_ERP, {static_cast<uint8_t>(c.erp & ERP_BITS)});
    if (rates.size() > supported)
        Element(f, EID_EXT_RATES, Bytes(rates.begin() + static_cast<long>(supported), rates.end()));
    if (HasRsn(c.security)) {
        // RsnElement, WapiElement and WpaElement return whole elements with id and length, so they
        // are appended raw; passing them through Element would wrap them twice.
        const Bytes rsn = RsnElement(c);
        f.insert(f.end(), rsn.begin(), rsn.end());
    }
    // Empty unless the network is WAPI, so the insertion needs no condition.
    const Bytes wapi = WapiElement(c);
    f.insert(f.end(), wapi.begin(), wapi.end());
    AppendHtVhtElements(c, f);
    if (HasWpa(c.security)) {
        const Bytes wpa = WpaElement(c);
        f.insert(f.end(), wpa.begin(), wpa.end());
    }
    if (c.wmm) AppendWmmParameterElement(f);
    if (c.wps) {
        Bytes body;
        Suite(body, MS_OUI, MS_TYPE_WPS);
        body.insert(body.end(), std::begin(WPS_ATTRIBUTES), std::end(WPS_ATTRIBUTES));
        Element(f, EID_VENDOR, body);
    }
}

uint16_t BeaconIntervalField(const ScriptedApConfig& c) {
    // The field counts TUs of 1024 us. A period of 100 ms is 97.66 TU and is announced as 98,
    // while BeaconPeriod still runs at exactly 100 ms.
    if (c.beaconMs == 0) return c.beaconIntervalTu;
    return static_cast<uint16_t>(std::lround(c.beaconMs * 1000.0 / 1024.0));
}

Bytes Body(const ScriptedApConfig& c, uint8_t typeSubtype, const AirAddress& to, uint64_t tsfUs, bool hideSsid,
           const BeaconState* live = nullptr) {
    Bytes f = Header(typeSubtype, to, c.bssid);
    PutLe64(f, tsfUs);
    PutLe16(f, BeaconIntervalField(c));
    PutLe16(f, Capability(c));
    Bytes ssid(c.ssid.begin(), c.ssid.end());
    // Beacons ask for hiding and probe responses do not, so a station that names the network
    // learns the real SSID. An emptied SSID still leaves an element of length 0.
    if (hideSsid && c.hidden == ApHidden::Empty) ssid.clear();
    // Keeps the length, so listeners still see how long the SSID is.
    if (hideSsid && c.hidden == ApHidden::Zeroed) std::fill(ssid.begin(), ssid.end(), 0);
    Element(f, EID_SSID, ssid);
    AppendElements(c, typeSubtype == FC_BEACON, f, live);
    return f;
}

}  // namespace

namespace ap_frames {

void PutLe16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLe32(Bytes& out, uint32_t v) {
    PutLe16(out, static_cast<uint16_t>(v));
    PutLe16(out, static_cast<uint16_t>(v >> 16));
}

// The length field is a single byte, so callers must keep the body within 255 bytes.
void Element(Bytes& out, uint8_t id, const Bytes& body) {
    out.push_back(id);
    out.push_back(static_cast<uint8_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
}

// The access point is both transmitter and BSSID, which is why its address fills Address 2 and
// Address 3. Sequence control stays zero until Number writes it.
Bytes Header(uint8_t typeSubtype, const AirAddress& to, const AirAddress& bssid) {
    Bytes f = {typeSubtype, 0x00, 0x00, 0x00};
    f.insert(f.end(), to.begin(), to.end());
    f.insert(f.end(), bssid.begin(), bssid.end());
    f.insert(f.end(), bssid.begin(), bssid.end());
    PutLe16(f, 0);
    return f;
}

// Returns a reference into the configuration or to a band constant without copying, so it must not
// outlive `c`.
const Bytes& RatesOf(const ScriptedApConfig& c) {
    return !c.rates.empty() ? c.rates : Is24Ghz(c.channel) ? RATES_24GHZ : RATES_5GHZ;
}

// Splits the rates as AppendElements does but puts the two elements side by side, with no beacon
// elements between them.
void AppendRateElements(const ScriptedApConfig& c, Bytes& f) {
    const Bytes& rates = RatesOf(c);
    const size_t supported = std::min(rates.size(), MAX_SUPPORTED_RATES);
    Element(f, EID_RATES, Bytes(rates.begin(), rates.begin() + static_cast<long>(supported)));
    if (rates.size() > supported)
        Element(f, EID_EXT_RATES, Bytes(rates.begin() + static_cast<long>(supported), rates.end()));
}

void AppendHtVhtElements(const ScriptedApConfig& c, Bytes& f) {
    const uint8_t secondary = SecondaryOffset(c);
    if (c.ht) {
        Bytes cap;
        const bool wide = c.bandwidthMhz >= 40;
        // Short guard interval at 40 MHz is claimed only together with 40 MHz width.
        PutLe16(cap, static_cast<uint16_t>(HT_CAP_SM_PS_DISABLED | HT_CAP_SGI_20 |
                                           (wide ? HT_CAP_WIDTH_40 | HT_CAP_SGI_40 : 0)));
        cap.push_back(HT_AMPDU_PARAMETERS);
        Bytes mcs(16, 0);
        mcs[0] = 0xFF;  // MCS 0-15 received
        mcs[1] = 0xFF;
        mcs[12] = 0x01;  // transmit set defined, equal to the receive set
        cap.insert(cap.end(), mcs.begin(), mcs.end());
        // 19 bytes are written so far; the resize adds zeros for extended capabilities (2),
        // beamforming (4) and antenna selection (1), giving the fixed length of 26.
        cap.resize(26, 0);  // extended HT capabilities, beamforming, antenna selection
        // Either beamformee setting fills the HT field, as Vht includes the HT capability. The
        // value 0x00014008 is stored low byte first: 08 40 01 00.
        if (c.beamformee != ApBeamformee::None) {
            for (size_t k = 0; k < 4; ++k) cap[HT_CAP_TXBF_OFFSET + k] = static_cast<uint8_t>(HT_TXBF_BEAMFORMEE >> (8 * k));
        }
        Element(f, EID_HT_CAPABILITIES, cap);
        // The secondary offset sits in bits 0-1 and the width flag in bit 2: channel 6 at 40 MHz
        // gives 1 | 4 = 5.
        Bytes op = {c.channel, static_cast<uint8_t>(secondary | (wide ? HT_STA_WIDTH_ANY : 0))};
        op.push_back(static_cast<uint8_t>(c.htProtection & HT_PROTECTION_MASK));  // operation mode, low byte
        // One primary channel byte, five operation bytes and a 16-byte MCS set make 22.
        op.resize(22, 0);  // its high byte, the other operation bytes, basic MCS set
        Element(f, EID_HT_OPERATION, op);
    }
    // VHT does not exist in 2.4 GHz, so the setting has no effect there.
    if (c.vht && !Is24Ghz(c.channel)) {
        Bytes cap;
        PutLe32(cap, VHT_CAP_SGI_80 | (c.beamformee == ApBeamformee::Vht ? VHT_CAP_SU_BEAMFORMEE | VHT_CAP_BEAMFORMEE_STS_2 : 0));
        // Receive map and highest receive rate, then the same pair for transmit; a rate of 0
        // states no limit.
        PutLe16(cap, VHT_MCS_MAP_TWO_STREAMS);
        PutLe16(cap, 0);
        PutLe16(cap, VHT_MCS_MAP_TWO_STREAMS);
        PutLe16(cap, 0);
        Element(f, EID_VHT_CAPABILITIES, cap);
        Bytes op;
        // Width 0 leaves 20 or 40 MHz to be read from the HT operation element, and no centre
        // channel is given then.
        const bool wide = c.bandwidthMhz >= 80;
        op.push_back(wide ? VHT_WIDTH_80 : 0);
        op.push_back(wide ? Centre80(c.channel) : 0);
        op.push_back(0);
        PutLe16(op, VHT_BASIC_MCS_MAP);
        Element(f, EID_VHT_OPERATION, op);
    }
}

void AppendWmmParameterElement(Bytes& f) {
    Bytes body;
    Suite(body, MS_OUI, MS_TYPE_WMM);
    body.insert(body.end(), {WMM_SUBTYPE_PARAMETER, 1, 0, 0});  // subtype, version, QoS info, reserved
    for (const WmmAc& ac : WMM_ACS) {
        body.insert(body.end(), {ac.aciAifsn, ac.ecw});
        PutLe16(body, ac.txop);
    }
    Element(f, EID_VENDOR, body);
}

// The length test comes first because the later ones read up to element[5]. The subtype is not
// looked at, so WMM information and parameter elements both match.
bool IsWmmElement(const uint8_t* element, size_t length) {
    return length >= 6 && element[0] == EID_VENDOR && element[1] >= 4 && std::equal(MS_OUI, MS_OUI + 3, element + 2) &&
           element[5] == MS_TYPE_WMM;
}

bool HasWpa(ApSecurity s) { return s == ApSecurity::WpaTkip || s == ApSecurity::WpaWpa2Mixed; }
bool HasRsn(ApSecurity s) {
    return s == ApSecurity::Wpa2Ccmp || s == ApSecurity::Wpa2Tkip || s == ApSecurity::WpaWpa2Mixed;
}

Bytes RsnElement(const ScriptedApConfig& c) {
    if (!HasRsn(c.security)) return {};
    Bytes body;
    PutLe16(body, 1);
    if (c.security == ApSecurity::Wpa2Ccmp) CipherSuites(body, RSN_OUI, CIPHER_CCMP, {CIPHER_CCMP});
    if (c.security == ApSecurity::Wpa2Tkip) CipherSuites(body, RSN_OUI, CIPHER_TKIP, {CIPHER_TKIP});
    // The group cipher is TKIP because every station, including those that know only WPA with
    // TKIP, must be able to read broadcast frames.
    if (c.security == ApSecurity::WpaWpa2Mixed) CipherSuites(body, RSN_OUI, CIPHER_TKIP, {CIPHER_CCMP, CIPHER_TKIP});
    uint16_t capabilities = 0;
    // Required implies capable: with only pmfRequired set the field still becomes 0x0080 | 0x0040
    // = 0x00C0.
    if (c.pmfCapable || c.pmfRequired) capabilities |= RSN_CAP_MFPC;
    if (c.pmfRequired) capabilities |= RSN_CAP_MFPR;
    PutLe16(body, capabilities);
    Bytes out;
    Element(out, EID_RSN, body);
    return out;
}

Bytes WpaElement(const ScriptedApConfig& c) {
    if (!HasWpa(c.security)) return {};
    Bytes body;
    Suite(body, MS_OUI, MS_TYPE_WPA);
    PutLe16(body, 1);
    const Bytes pairwise = c.security == ApSecurity::WpaTkip ? Bytes{CIPHER_TKIP} : Bytes{CIPHER_TKIP, CIPHER_CCMP};
    CipherSuites(body, MS_OUI, CIPHER_TKIP, pairwise);
    Bytes out;
    Element(out, EID_VENDOR, body);
    return out;
}

Bytes WapiElement(const ScriptedApConfig& c) {
    if (c.security != ApSecurity::WapiPsk) return {};
    return Bytes(std::begin(WAPI_PSK_ELEMENT), std::end(WAPI_PSK_ELEMENT));
}

uint16_t Capability(const ScriptedApConfig& c) {
    // Tested for presence, not value, so a configured 0 is sent as 0. Otherwise a WPA2 network
    // yields 0x0431 on channel 6 and 0x0011 on channel 36.
    if (c.capability) return *c.capability;
    uint16_t cap = CAP_ESS;
    if (c.security != ApSecurity::Open) cap |= CAP_PRIVACY;
    if (Is24Ghz(c.channel)) cap |= CAP_SHORT_PREAMBLE | CAP_SHORT_SLOT;
    return cap;
}

}  // namespace ap_frames

namespace {

constexpr AirAddress BROADCAST{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t PROBE_RESPONSE_RETRIES = 3;

// A WEP key written as 5 or 13 characters, or as 10 or 26 hex digits.
Bytes WepKeyOf(const std::string& text) {
    const auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    const bool allHex = std::all_of(text.begin(), text.end(), [&](char c) { return hex(c) >= 0; });
    // Length and content together pick the reading: ten hex digits become five bytes, "a1" giving
    // 0xA1. Other text is taken character by character. The allHex test also guarantees that hex()
    // cannot return -1 in the loop.
    if ((text.size() == 10 || text.size() == 26) && allHex) {
        Bytes key;
        for (size_t i = 0; i < text.size(); i += 2) key.push_back(static_cast<uint8_t>(hex(text[i]) << 4 | hex(text[i + 1])));
        return key;
    }
    return Bytes(text.begin(), text.end());
}

int8_t PowerOf(const ScriptedApConfig& c) {
    if (!c.rssiDbm) return c.powerDbm;
    // Clamped before the cast because the sum can leave the int8_t range: 140 becomes 127 instead
    // of wrapping to a negative power.
    return static_cast<int8_t>(std::clamp(*c.rssiDbm + Air::DEFAULT_PATH_LOSS_DB, -128, 127));
}

}  // namespace

// Members initialise in declaration order, so powerDbm_ must stay declared before radio_, which is
// created with it.
ScriptedAp::ScriptedAp(Air& air, const ScriptedApConfig& config)
    : air_(air),
      config_(config),
      powerDbm_(PowerOf(config)),
      radio_(air.AddRadio("ap-" + config.ssid, config.channel, powerDbm_)),
      wepKey_(config.security == ApSecurity::Wep ? WepKeyOf(config.passphrase) : Bytes{}),
      random_(config.seed) {
    InitKeys();
    InitWapi();
    air_.SetAckAddress(radio_, config_.bssid);
    air_.SetCarrierPpm(radio_, config_.carrierPpm);
    // Started last: Run uses the keys, the radio and the deadlines as soon as it begins.
    thread_ = std::make_unique<qx::platform::HostThread>([this] { Run(); });
}

ScriptedAp::~ScriptedAp() { Stop(); }

void ScriptedAp::Stop() {
    // Set before the wake-up, so the thread finds it true when WaitHeard returns. The destructor
    // runs this again after an explicit Stop; thread_ is null by then and the reset does nothing.
    stop_ = true;
    air_.Wake(radio_);
    thread_.reset();  // joins
    air_.SetAckAddress(radio_, std::nullopt);
}

ScriptedApCounts ScriptedAp::Counts() {
    // Copies all counters under one lock, so the caller gets a consistent snapshot.
    qx::platform::MutexLock lock(mutex_);
    return counts_;
}

qx::platform::Ticks ScriptedAp::BeaconPeriod() const {
    if (config_.beaconMs != 0) return qx::platform::Ticks{config_.beaconMs} * qx::platform::kTicksPerMs;
    return qx::platform::Ticks{config_.beaconIntervalTu} * 1024 * qx::platform::kTicksPerUs;
}

std::vector<uint8_t> ScriptedAp::BeaconFrame(uint64_t tsfUs) const {
    // No live state is passed, so this leaves the DTIM cycle untouched and can be called at will,
    // unlike LiveBeacon.
    return Body(config_, FC_BEACON, BROADCAST, tsfUs, true);
}

std::vector<uint8_t> ScriptedAp::LiveBeacon(uint64_t tsfUs) {
    // 802.11's DTIM count: the beacons before the next DTIM, 0 at a DTIM.
    const uint8_t period = std::max<uint8_t>(config_.dtimPeriod, 1);
    // With period 3, beacons 0, 1, 2, 3 carry counts 0, 2, 1, 0; the outer modulo turns 3 - 0 into
    // 0. A configured period of 0 counts as 1, which avoids dividing by zero.
    const uint8_t dtimCount = static_cast<uint8_t>((period - beaconNumber_ % period) % period);
    // Moves the cycle on with each call, so call this once per beacon really sent. Paused beacons
    // do not advance it.
    ++beaconNumber_;
    const BeaconState live{TimBody(dtimCount), ChannelSwitchBody()};
    return Body(config_, FC_BEACON, BROADCAST, tsfUs, true, &live);
}

std::vector<uint8_t> ScriptedAp::ProbeResponseFrame(const AirAddress& to, uint64_t tsfUs) const {
    return Body(config_, FC_PROBE_RESPONSE, to, tsfUs, false);
}

bool ScriptedAp::Answers(const std::vector<uint8_t>& f) const {
    // Needs the header plus the id and length of the first element, 26 bytes, before those two
    // bytes are read.
    if (f.size() < HEADER_LEN + 2 || (f[0] & FC_TYPE_SUBTYPE_MASK) != FC_PROBE_REQUEST) return false;
    const auto addressed = [&](size_t at) {
        return std::equal(BROADCAST.begin(), BROADCAST.end(), f.begin() + static_cast<long>(at)) ||
               std::equal(config_.bssid.begin(), config_.bssid.end(), f.begin() + static_cast<long>(at));
    };
    if (!addressed(ADDR1) || !addressed(ADDR3)) return false;
    // The SSID element comes first in a probe request.
    if (f[HEADER_LEN] != EID_SSID || HEADER_LEN + 2 + f[HEADER_LEN + 1] > f.size()) return false;
    const size_t length = f[HEADER_LEN + 1];
    // A zero length is the wildcard SSID; networks hidden either way stay silent to it.
    if (length == 0) return config_.hidden == ApHidden::No;
    // Sizes are compared first, so a request for a mere prefix of the SSID fails and the
    // comparison stays within both buffers.
    return length == config_.ssid.size() &&
           std::equal(config_.ssid.begin(), config_.ssid.end(), f.begin() + HEADER_LEN + 2);
}

void ScriptedAp::Number(std::vector<uint8_t>& frame) {
    qx::platform::MutexLock lock(sequenceMutex_);
    // The low four bits are the fragment number, left 0: sequence number 5 becomes 0x0050, stored
    // as 50 00. The frame must already hold a full header.
    const uint16_t control = static_cast<uint16_t>(sequence_ << SEQUENCE_NUMBER_SHIFT);
    frame[SEQUENCE_CONTROL] = static_cast<uint8_t>(control);
    frame[SEQUENCE_CONTROL + 1] = static_cast<uint8_t>(control >> 8);
    // The number has 12 bits, so 4095 is followed by 0.
    sequence_ = static_cast<uint16_t>((sequence_ + 1) % SEQUENCE_MODULO);
}

void ScriptedAp::Send(std::vector<uint8_t> frame, bool acknowledged, uint8_t retries) {
    Number(frame);
    SendNumbered(std::move(frame), acknowledged, retries);
}

void ScriptedAp::SendNumbered(std::vector<uint8_t> frame, bool acknowledged, uint8_t retries) {
    // CCK belongs to the 2.4 GHz band only, so 5 GHz frames go out as OFDM.
    const AirPhy phy = Is24Ghz(config_.channel) ? AirPhy{AirMode::CCK, 0} : AirPhy{AirMode::OFDM, 0};
    AirFrame out{config_.channel, phy, powerDbm_, std::move(frame)};
    if (acknowledged)
        air_.SendAcknowledged(radio_, std::move(out), retries);
    else
        air_.Transmit(radio_, out);
}

void ScriptedAp::Run() {
    // The first beacon is due at once.
    qx::platform::Ticks next = qx::platform::ClockNow();
    for (;;) {
        // Waking at the earliest of the four deadlines keeps retransmissions and rekeys on time
        // even when nothing is heard.
        const std::vector<HeardFrame> frames = air_.WaitHeard(radio_, std::min({next, KeyDeadline(), WaiDeadline(), BlockAckRequestDeadline()}));
        if (stop_) return;
        for (const HeardFrame& heard : frames) {
            const std::vector<uint8_t>& f = heard.frame.bytes;
            if (f.empty()) continue;
            if ((f[0] & FC_TYPE_SUBTYPE_MASK) != FC_PROBE_REQUEST) {
                // Tried before the header length test because a PS-Poll has only 16 bytes and
                // would be rejected by it.
                if (config_.serveStations && AnswerPsPoll(f)) continue;
                if (config_.serveStations && f.size() >= HEADER_LEN &&
                    std::equal(config_.bssid.begin(), config_.bssid.end(), f.begin() + ADDR1))
                    Serve(f);
                continue;
            }
            const bool answer = Answers(f);
            {
                // Counts requests that get no answer too. The inner scope releases the mutex
                // before the response is built and sent.
                qx::platform::MutexLock lock(mutex_);
                ++counts_.probeRequests;
            }
            if (!answer) continue;
            AirAddress requester;
            std::copy_n(f.begin() + ADDR2, requester.size(), requester.begin());
            // The timestamp is read from the clock for each response, as earlier frames of the
            // batch may have taken time.
            Send(ProbeResponseFrame(requester, TsfAt(qx::platform::ClockNow())), true, PROBE_RESPONSE_RETRIES);
            qx::platform::MutexLock lock(mutex_);
            ++counts_.probeResponses;
        }
        // Read again after the frames are handled, so the timers and the beacon check see the time
        // that has passed.
        const qx::platform::Ticks now = qx::platform::ClockNow();
        PollKeyHandshakes(now);
        PollWai(now);
        PollBlockAckRequests(now);
        if (now < next) continue;
        // A pause skips only the sending; `next` still moves on below, otherwise it would stay in
        // the past and the loop would spin. Late turns send one beacon, not a burst: with a period
        // of 100, `next` at 300 and now at 520, one goes out and `next` becomes 600, still on the
        // original grid.
        if (!BeaconsPaused()) {
            Send(LiveBeacon(TsfAt(now)), false);
            lastBeacon_ = now;
            qx::platform::MutexLock lock(mutex_);
            ++counts_.beacons;
        }
        while (next <= now) next += BeaconPeriod();
    }
}

}  // namespace qx::sim
