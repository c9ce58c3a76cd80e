/*
 * Turns the raw bytes of a query's answer into structures, and those into the text lines and JSON
 * the verb prints. DecodeAnswer picks a decoder by OID; the BSSID list and the association
 * information first go through a public parser that checks bounds and fills a structure, while the
 * simpler answers are read and formatted in one step. A decoder tests the size before it reads,
 * and a malformed answer comes back as nothing, with the reason written through Refuse. The
 * functions share no state and may be called in any order.
 */
#include "tools/qxsim/oid_answer.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "driver/include/oid_codes.h"
#include "driver/sta/auth/assoc_info.h"
#include "platform/ndis/ndis.h"
#include "platform/ndis/ndis_802_11.h"

namespace qxsim {
namespace {

constexpr size_t LIST_COUNT_BYTES = sizeof(ULONG);   // NumberOfItems before the first item
// Channel 14 has its own constant because it lies off the 5 MHz grid: 2484000 - 2407000 = 77000,
// which 5000 does not divide.
constexpr uint32_t BAND_24_BASE_KHZ = 2407000, CHANNEL_14_KHZ = 2484000, BAND_5_BASE_KHZ = 5000000;
constexpr uint32_t CHANNEL_SPACING_KHZ = 5000;

// Copies the value out instead of casting the pointer, since list items start wherever the
// previous Length led and may be unaligned. It does no bounds check: the caller must have shown
// that offset + sizeof(T) lies within the data.
template <typename T>
T ReadAt(const uint8_t* data, size_t offset) {
    T value;
    std::memcpy(&value, data + offset, sizeof(T));
    return value;
}

// Returning nullopt_t lets one helper serve functions with different optional types. A null error
// is allowed and drops the reason.
std::nullopt_t Refuse(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
    return std::nullopt;
}

std::string JsonBytes(const std::vector<uint8_t>& bytes) {
    std::string json = "\"";
    json += HexText(bytes);
    json += '"';
    return json;
}

std::string JsonBss(const ListedBss& b) {
    return "{\"bssid\":\"" + MacText(b.bssid) + "\",\"ssid\":" + JsonText(std::string(b.ssid.begin(), b.ssid.end())) +
           ",\"ssid_hex\":" + JsonBytes(b.ssid) + ",\"privacy\":" + std::to_string(b.privacy) +
           ",\"rssi\":" + std::to_string(b.rssiDbm) + ",\"network_type\":" + std::to_string(b.networkType) +
           ",\"beacon_period\":" + std::to_string(b.beaconPeriod) + ",\"ds_config_khz\":" +
           std::to_string(b.dsConfigKhz) + ",\"channel\":" + std::to_string(b.channel) +
           ",\"infrastructure_mode\":" + std::to_string(b.infrastructureMode) + ",\"rates\":" + JsonBytes(b.rates) +
           ",\"ies\":" + JsonBytes(b.ies) + "}";
}

// The backslash is escaped too, as \x5c, so that a backslash in the output can only begin an
// escape. The buffer holds the four characters of one escape and the terminating zero.
std::string Printable(const std::vector<uint8_t>& bytes) {
    std::string text;
    char escape[5];
    for (uint8_t b : bytes) {
        if (b >= 0x20 && b <= 0x7E && b != '\\') {
            text.push_back(static_cast<char>(b));
        } else {
            std::snprintf(escape, sizeof(escape), "\\x%02x", b);
            text += escape;
        }
    }
    return text;
}

// Needs just the length field and as many bytes as it announces, not the whole 32-byte array: a
// length of 4 with "home" decodes from 8 bytes. The room is compared as a.size() - at, which
// cannot wrap because the line before has refused shorter answers.
std::optional<DecodedAnswer> DecodeSsid(const std::vector<uint8_t>& a, std::string* error) {
    const size_t at = offsetof(NDIS_802_11_SSID, Ssid);
    if (a.size() < at) return Refuse(error, "an SSID answer starts with its 4-byte length");
    const auto length = ReadAt<ULONG>(a.data(), offsetof(NDIS_802_11_SSID, SsidLength));
    if (length > NDIS_802_11_SSID_LEN || length > a.size() - at)
        return Refuse(error, "SsidLength beyond 32 or past the bytes written");
    const std::vector<uint8_t> ssid(a.begin() + at, a.begin() + at + length);
    return DecodedAnswer{"  ssid \"" + Printable(ssid) + "\"\n",
                         "{\"ssid\":" + JsonText(std::string(ssid.begin(), ssid.end())) + ",\"ssid_hex\":" +
                             JsonBytes(ssid) + "}"};
}

std::optional<DecodedAnswer> DecodeBssid(const std::vector<uint8_t>& a, std::string* error) {
    std::array<uint8_t, 6> mac{};
    if (a.size() < mac.size()) return Refuse(error, "a BSSID answer is 6 bytes");
    std::memcpy(mac.data(), a.data(), mac.size());
    return DecodedAnswer{"  bssid " + MacText(mac) + "\n", "{\"bssid\":\"" + MacText(mac) + "\"}"};
}

// The value is read as signed, because dBm figures are normally negative: on a little-endian host
// the bytes c4 ff ff ff give -60. Bytes after the fourth are ignored.
std::optional<DecodedAnswer> DecodeRssi(const std::vector<uint8_t>& a, std::string* error) {
    if (a.size() < sizeof(LONG)) return Refuse(error, "an RSSI answer is 4 bytes");
    const auto rssi = ReadAt<LONG>(a.data(), 0);
    return DecodedAnswer{"  rssi " + std::to_string(rssi) + " dBm\n", "{\"rssi\":" + std::to_string(rssi) + "}"};
}

std::optional<DecodedAnswer> DecodeList(const std::vector<uint8_t>& a, std::string* error) {
    const auto list = DecodeBssidList(a.data(), a.size(), error);
    if (!list) return std::nullopt;
    DecodedAnswer out{"  " + std::to_string(list->size()) + " BSSs\n", "["};
    // Large enough for the fixed columns and their numbers. The SSID is appended outside this
    // buffer, because 32 unprintable bytes grow to 128 characters when escaped.
    char line[160];
    for (const ListedBss& b : *list) {
        std::snprintf(line, sizeof(line), "  %s ch %3u %4d dBm privacy %u ies %zu \"", MacText(b.bssid).c_str(),
                      b.channel, b.rssiDbm, b.privacy, b.ies.size());
        out.text += line + Printable(b.ssid) + "\"\n";
        // A size above 1 means an item already follows the opening bracket, so the comma goes
        // between items and an empty list stays "[]".
        if (out.json.size() > 1) out.json += ',';
        out.json += JsonBss(b);
    }
    out.json += "]";
    return out;
}

std::optional<DecodedAnswer> DecodeAssoc(const std::vector<uint8_t>& a, std::string* error) {
    const auto info = DecodeAssociationInfo(a.data(), a.size(), error);
    if (!info) return std::nullopt;
    DecodedAnswer out;
    // The capabilities are split high byte first so that they read as a number whatever the host's
    // byte order: 0x0431 becomes the bytes 04 and 31 and prints as 0x0431.
    out.text = "  request: capabilities 0x" + HexText({static_cast<uint8_t>(info->requestCapabilities >> 8),
                                                      static_cast<uint8_t>(info->requestCapabilities)}) +
               " listen " + std::to_string(info->listenInterval) + " ies " + HexText(info->requestIes) + "\n" +
               "  response: status " + std::to_string(info->statusCode) + " aid " +
               std::to_string(info->associationId) + " ies " + HexText(info->responseIes) + "\n";
    out.json = "{\"available_request_fixed\":" + std::to_string(info->availableRequestFixed) +
               ",\"request_capabilities\":" + std::to_string(info->requestCapabilities) +
               ",\"listen_interval\":" + std::to_string(info->listenInterval) + ",\"current_ap\":\"" +
               MacText(info->currentAp) + "\",\"request_ies\":" + JsonBytes(info->requestIes) +
               ",\"available_response_fixed\":" + std::to_string(info->availableResponseFixed) +
               ",\"response_capabilities\":" + std::to_string(info->responseCapabilities) +
               ",\"status_code\":" + std::to_string(info->statusCode) +
               ",\"association_id\":" + std::to_string(info->associationId) +
               ",\"response_ies\":" + JsonBytes(info->responseIes) + "}";
    return out;
}

}  // namespace

// Works by distance from the band's base in 5 MHz steps: 2437000 - 2407000 = 30000 gives channel
// 6, and 5180000 - 5000000 = 180000 gives channel 36. A remainder means the frequency falls
// between channels, as 2439000 does, and yields 0. Channel 14 is tested first because the steps
// cannot reach it.
unsigned ChannelOfKhz(uint32_t khz) {
    if (khz == CHANNEL_14_KHZ) return 14;
    if (khz > BAND_24_BASE_KHZ && khz < CHANNEL_14_KHZ && (khz - BAND_24_BASE_KHZ) % CHANNEL_SPACING_KHZ == 0)
        return (khz - BAND_24_BASE_KHZ) / CHANNEL_SPACING_KHZ;
    // The upper limit is exclusive, so 199 is the highest channel number this band can give. It
    // also bounds what an arbitrary DSConfig from the driver can turn into.
    if (khz > BAND_5_BASE_KHZ && khz < BAND_5_BASE_KHZ + 200 * CHANNEL_SPACING_KHZ &&
        (khz - BAND_5_BASE_KHZ) % CHANNEL_SPACING_KHZ == 0)
        return (khz - BAND_5_BASE_KHZ) / CHANNEL_SPACING_KHZ;
    return 0;
}

// Walks the items by their own Length fields. One bad item refuses the whole list, including the
// items already read, so a caller does not get a partial result. Bytes left after the last counted
// item are ignored.
std::optional<std::vector<ListedBss>> DecodeBssidList(const uint8_t* data, size_t length, std::string* error) {
    if (length < LIST_COUNT_BYTES) return Refuse(error, "a BSSID list starts with a 4-byte count");
    // The count is the driver's word and is used just as the loop limit, not to reserve memory. A
    // count too large for the data ends at the first item that does not fit.
    const auto count = ReadAt<ULONG>(data, 0);
    std::vector<ListedBss> list;
    size_t at = LIST_COUNT_BYTES;
    for (ULONG i = 0; i < count; ++i) {
        const std::string item = "item " + std::to_string(i) + ": ";
        // The offset stays at or below length, because an item is accepted only when its Length
        // fits the remaining bytes; the subtraction therefore cannot wrap. This test must come
        // before the reads of Length and IELength, which lie in the fixed part.
        if (length - at < NDIS_WLAN_BSSID_EX_FIXED_LEN)
            return Refuse(error, item + "past the bytes written");
        const uint8_t* p = data + at;
        const auto itemLength = ReadAt<ULONG>(p, offsetof(NDIS_WLAN_BSSID_EX, Length));
        const auto ieLength = ReadAt<ULONG>(p, offsetof(NDIS_WLAN_BSSID_EX, IELength));
        // The lower bound guarantees that the walk moves forward, and the next check relies on it
        // for its subtraction. With 300 bytes and the item at offset 4, a Length of 297 is refused
        // because 296 bytes remain.
        if (itemLength < NDIS_WLAN_BSSID_EX_FIXED_LEN || itemLength > length - at)
            return Refuse(error, item + "Length " + std::to_string(itemLength) + " out of the bytes");
        if (ieLength > itemLength - NDIS_WLAN_BSSID_EX_FIXED_LEN)
            return Refuse(error, item + "IELength past the item");
        ListedBss b;
        std::memcpy(b.bssid.data(), p + offsetof(NDIS_WLAN_BSSID_EX, MacAddress), b.bssid.size());
        const size_t ssidAt = offsetof(NDIS_WLAN_BSSID_EX, Ssid);
        const auto ssidLength = ReadAt<ULONG>(p, ssidAt + offsetof(NDIS_802_11_SSID, SsidLength));
        // Without this limit a bad SsidLength would pull the fields after the SSID array into the
        // name, even while staying inside the item.
        if (ssidLength > NDIS_802_11_SSID_LEN) return Refuse(error, item + "SsidLength beyond 32");
        const uint8_t* ssid = p + ssidAt + offsetof(NDIS_802_11_SSID, Ssid);
        b.ssid.assign(ssid, ssid + ssidLength);
        b.privacy = ReadAt<ULONG>(p, offsetof(NDIS_WLAN_BSSID_EX, Privacy));
        b.rssiDbm = ReadAt<LONG>(p, offsetof(NDIS_WLAN_BSSID_EX, Rssi));
        b.networkType = ReadAt<ULONG>(p, offsetof(NDIS_WLAN_BSSID_EX, NetworkTypeInUse));
        const size_t config = offsetof(NDIS_WLAN_BSSID_EX, Configuration);
        b.beaconPeriod = ReadAt<ULONG>(p, config + offsetof(NDIS_802_11_CONFIGURATION, BeaconPeriod));
        b.dsConfigKhz = ReadAt<ULONG>(p, config + offsetof(NDIS_802_11_CONFIGURATION, DSConfig));
        b.channel = ChannelOfKhz(b.dsConfigKhz);
        b.infrastructureMode = ReadAt<ULONG>(p, offsetof(NDIS_WLAN_BSSID_EX, InfrastructureMode));
        const uint8_t* rates = p + offsetof(NDIS_WLAN_BSSID_EX, SupportedRates);
        // Zero bytes are unused slots and are skipped wherever they stand; the order of the other
        // rates is kept.
        for (ULONG r = 0; r < NDIS_802_11_RATES_EX_LEN; ++r)
            if (rates[r] != 0) b.rates.push_back(rates[r]);
        const uint8_t* ies = p + NDIS_WLAN_BSSID_EX_FIXED_LEN;
        b.ies.assign(ies, ies + ieLength);
        list.push_back(std::move(b));
        // The step is the item's Length, not the fixed part plus IELength, so padding after the
        // elements is passed over.
        at += itemLength;
    }
    return list;
}

// Copies the fixed part into a local structure first, which avoids reading through a possibly
// unaligned pointer. The element blocks are then found through the offsets that structure holds,
// counted from the start of the answer.
std::optional<AssociationInfo> DecodeAssociationInfo(const uint8_t* data, size_t length, std::string* error) {
    if (length < sizeof(AssocInformation))
        return Refuse(error, "association information is at least 40 bytes");
    AssocInformation raw;
    std::memcpy(&raw, data, sizeof(raw));
    AssociationInfo info;
    info.availableRequestFixed = raw.AvailableRequestFixedIEs;
    info.requestCapabilities = raw.RequestCapabilities;
    info.listenInterval = raw.RequestListenInterval;
    std::memcpy(info.currentAp.data(), raw.RequestCurrentApAddress, info.currentAp.size());
    info.availableResponseFixed = raw.AvailableResponseFixedIEs;
    info.responseCapabilities = raw.ResponseCapabilities;
    info.statusCode = raw.ResponseStatusCode;
    info.associationId = raw.ResponseAssociationId;
    // Offsets and lengths come from the driver: each piece must lie within the bytes written.
    const auto within = [&](ULONG offset, ULONG size) {
        // The order matters: offset <= length must hold before length - offset is taken. In a
        // 100-byte answer, offset 90 with size 10 fits and size 11 does not. An offset inside the
        // fixed part is refused even for size 0, so an empty block still needs a valid offset.
        return offset >= sizeof(AssocInformation) && offset <= length && size <= length - offset;
    };
    if (!within(raw.OffsetRequestIEs, raw.RequestIELength) || !within(raw.OffsetResponseIEs, raw.ResponseIELength))
        return Refuse(error, "an element offset or length runs past the answer");
    info.requestIes.assign(data + raw.OffsetRequestIEs, data + raw.OffsetRequestIEs + raw.RequestIELength);
    info.responseIes.assign(data + raw.OffsetResponseIEs, data + raw.OffsetResponseIEs + raw.ResponseIELength);
    return info;
}

// An OID without a decoder leaves *error untouched, while a malformed answer sets it. A caller
// telling the two apart should therefore pass in an empty string.
std::optional<DecodedAnswer> DecodeAnswer(uint32_t oid, const std::vector<uint8_t>& answer, std::string* error) {
    switch (oid) {
        case OID_802_11_SSID: return DecodeSsid(answer, error);
        case OID_802_11_BSSID: return DecodeBssid(answer, error);
        case OID_802_11_RSSI:
        case OID_QXC_RSSI: return DecodeRssi(answer, error);
        case OID_802_11_BSSID_LIST: return DecodeList(answer, error);
        case OID_802_11_ASSOCIATION_INFORMATION: return DecodeAssoc(answer, error);
        default: return std::nullopt;
    }
}

const char* NdisStatusName(uint32_t status) {
    struct Row {
        NDIS_STATUS status;
        const char* name;
    };
    static constexpr Row ROWS[] = {
        {NDIS_STATUS_SUCCESS, "NDIS_STATUS_SUCCESS"},
        {NDIS_STATUS_PENDING, "NDIS_STATUS_PENDING"},
        {NDIS_STATUS_NOT_RECOGNIZED, "NDIS_STATUS_NOT_RECOGNIZED"},
        {NDIS_STATUS_NOT_ACCEPTED, "NDIS_STATUS_NOT_ACCEPTED"},
        {NDIS_STATUS_BUFFER_OVERFLOW, "NDIS_STATUS_BUFFER_OVERFLOW"},
        {NDIS_STATUS_FAILURE, "NDIS_STATUS_FAILURE"},
        {NDIS_STATUS_RESOURCES, "NDIS_STATUS_RESOURCES"},
        {NDIS_STATUS_NOT_SUPPORTED, "NDIS_STATUS_NOT_SUPPORTED"},
        {NDIS_STATUS_REQUEST_ABORTED, "NDIS_STATUS_REQUEST_ABORTED"},
        {NDIS_STATUS_RESET_IN_PROGRESS, "NDIS_STATUS_RESET_IN_PROGRESS"},
        {NDIS_STATUS_ADAPTER_NOT_READY, "NDIS_STATUS_ADAPTER_NOT_READY"},
        {NDIS_STATUS_INVALID_LENGTH, "NDIS_STATUS_INVALID_LENGTH"},
        {NDIS_STATUS_INVALID_DATA, "NDIS_STATUS_INVALID_DATA"},
        {NDIS_STATUS_BUFFER_TOO_SHORT, "NDIS_STATUS_BUFFER_TOO_SHORT"},
        {NDIS_STATUS_INVALID_OID, "NDIS_STATUS_INVALID_OID"},
        {NDIS_STATUS_ADAPTER_REMOVED, "NDIS_STATUS_ADAPTER_REMOVED"},
    };
    // Both sides are compared as unsigned 32-bit values, so that codes with the top bit set match
    // whatever the signedness of NDIS_STATUS. An unlisted status gives an empty string rather than
    // null, and the result is static storage that the caller must not free.
    for (const Row& row : ROWS)
        if (static_cast<uint32_t>(row.status) == status) return row.name;
    return "";
}

std::string HexText(const std::vector<uint8_t>& bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    for (uint8_t b : bytes) {
        text.push_back(DIGITS[b >> 4]);
        text.push_back(DIGITS[b & 0xF]);
    }
    return text;
}

std::string MacText(const std::array<uint8_t, 6>& mac) {
    // Six pairs of digits and five colons make 17 characters, plus the terminating zero.
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

std::string JsonText(const std::string& text) {
    std::string out = "\"";
    char escape[7];
    for (char c : text) {
        // Where char is signed, a byte such as 0xc3 would be negative, and would print as ffffffc3
        // instead of 00c3. The conversion to unsigned prevents that and keeps the escape within
        // its seven bytes.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte >= 0x20 && byte < 0x7F) {
            out.push_back(c);
        } else {
            std::snprintf(escape, sizeof(escape), "\\u%04x", byte);
            out += escape;
        }
    }
    return out + "\"";
}

}  // namespace qxsim
