#include "tools/qxsim/station_link.h"

#include <algorithm>
#include <cstring>

#include "driver/cmd/cmd_args.h"
#include "driver/cmd/cmd_queue.h"
#include "driver/core/event_log.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/pending/connect_requests.h"
#include "driver/sta/cntl_state.h"
#include "platform/kernel/clock.h"
#include "tools/qxsim/frame_exchange.h"

namespace qxsim {
namespace {

using qx::platform::ndis::Indication;
using qx::platform::ndis::IndicationKind;

constexpr uint32_t TRANSMIT_KEY_BIT = 0x80000000;
constexpr int64_t STEP_MS = 1;
constexpr int64_t COMMAND_SETTLE_MS = 20;
constexpr size_t WEP40_BYTES = 5, WEP104_BYTES = 13;

double Seconds(qx::platform::Ticks ticks) { return static_cast<double>(ticks) / qx::platform::kTicksPerSecond; }

// AuthenType: 0 open, 2 automatic switch, 4 WPA-PSK, 7 WPA2-PSK, 10 WAI-PSK; Encryption: 0 WEP,
// 1 none, 4 TKIP, 6 AES (the NDIS values), 9 SMS4; MFPC 1: management frame protection capable;
// WAPI 1: WAPI in use.
struct SecurityRow {
    LinkSecurity security;
    const char* name;
    const char* registry;
};
constexpr SecurityRow SECURITY_ROWS[] = {
    {LinkSecurity::Open, "open", "AuthenType = 0\nEncryption = 1\n"},
    {LinkSecurity::Wep, "wep", "AuthenType = 2\nEncryption = 0\n"},
    {LinkSecurity::WpaTkip, "wpa-tkip", "AuthenType = 4\nEncryption = 4\n"},
    {LinkSecurity::Wpa2Ccmp, "wpa2-ccmp", "AuthenType = 7\nEncryption = 6\n"},
    {LinkSecurity::Wpa2CcmpPmf, "wpa2-ccmp-pmf", "AuthenType = 7\nEncryption = 6\nMFPC = 1\n"},
    {LinkSecurity::WapiPsk, "wapi-psk", "AuthenType = 10\nEncryption = 9\nWAPI = 1\n"},
};

// The first 32-bit word of a private status record: its event code.
constexpr size_t EVENT_CODE_BYTES = 4;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

const char* LinkSecurityName(LinkSecurity security) {
    for (const SecurityRow& row : SECURITY_ROWS)
        if (row.security == security) return row.name;
    return "?";
}

std::optional<LinkSecurity> LinkSecurityFromName(const std::string& name) {
    for (const SecurityRow& row : SECURITY_ROWS)
        if (name == row.name) return row.security;
    return std::nullopt;
}

bool IsWpaPersonal(LinkSecurity security) {
    return security == LinkSecurity::WpaTkip || security == LinkSecurity::Wpa2Ccmp ||
           security == LinkSecurity::Wpa2CcmpPmf;
}

bool HasDriverKeyExchange(LinkSecurity security) { return IsWpaPersonal(security) || security == LinkSecurity::WapiPsk; }

std::string SecurityRegistry(LinkSecurity security) {
    for (const SecurityRow& row : SECURITY_ROWS)
        if (row.security == security) return row.registry;
    return "";
}

std::optional<std::vector<uint8_t>> WepKeyFromText(const std::string& text) {
    std::vector<uint8_t> key;
    if (text.size() == 2 * WEP40_BYTES || text.size() == 2 * WEP104_BYTES) {
        for (size_t i = 0; i < text.size(); i += 2) {
            const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
            if (high < 0 || low < 0) return std::nullopt;
            key.push_back(static_cast<uint8_t>(high << 4 | low));
        }
        return key;
    }
    if (text.size() != WEP40_BYTES && text.size() != WEP104_BYTES) return std::nullopt;
    for (char c : text)
        if (c < 0x20 || c > 0x7E) return std::nullopt;
    return std::vector<uint8_t>(text.begin(), text.end());
}

bool SetWepKey(QXMPAdapter* pAd, const std::vector<uint8_t>& key, uint32_t index) {
    // NDIS_802_11_WEP: length, key index (bit 31: the transmit key), key length, key bytes.
    std::vector<uint8_t> request(sizeof(WepKeyRecord) + key.size());
    WepKeyRecord record{static_cast<ULONG>(request.size()), index | TRANSMIT_KEY_BIT, static_cast<ULONG>(key.size())};
    std::memcpy(request.data(), &record, sizeof(record));
    std::memcpy(request.data() + sizeof(record), key.data(), key.size());
    const NDIS_STATUS status =
        QXUSBEnqueueCmdFromNdis(pAd, OID_802_11_ADD_WEP, 1, request.data(), static_cast<ULONG>(request.size()));
    std::fill(request.begin(), request.end(), 0);
    SleepMs(COMMAND_SETTLE_MS);
    return status == NDIS_STATUS_SUCCESS;
}

MediaIndications::MediaIndications(qx::platform::ndis::MiniportAdapter& ndis) : ndis_(ndis) {
    ndis_.SetIndicationCallback(IndicationKind::Status, [this](const Indication& i) {
        qx::platform::MutexLock lock(mutex_);
        if (i.status == NDIS_STATUS_MEDIA_CONNECT) {
            ++connects_;
            lastConnect_ = i.time;
            connected_ = true;
        } else if (i.status == NDIS_STATUS_MEDIA_DISCONNECT && connected_) {
            ++disconnects_;
            lastDisconnect_ = i.time;
            connected_ = false;
        } else if (i.status == NDIS_STATUS_MEDIA_DISCONNECT && connects_ != 0) {
            ++repeated_;
        } else if (i.status == NDIS_STATUS_QX_PRIVATE_EVENT && i.data.size() >= EVENT_CODE_BYTES) {
            ULONG code = 0;
            std::memcpy(&code, i.data.data(), sizeof(code));
            if (code != EVENT_CODE_WAPI_PORT_SECURED) return;
            const bool wellFormed = i.data.size() == PRIVATE_EVENT_RECORD_SIZE &&
                                    std::all_of(i.data.begin() + EVENT_CODE_BYTES, i.data.end(),
                                                [](uint8_t b) { return b == 0; });
            ++(wellFormed ? wapiSecured_ : wapiMalformed_);
        }
    });
}

MediaIndications::~MediaIndications() { ndis_.SetIndicationCallback(IndicationKind::Status, {}); }

uint64_t MediaIndications::Connects() {
    qx::platform::MutexLock lock(mutex_);
    return connects_;
}
uint64_t MediaIndications::Disconnects() {
    qx::platform::MutexLock lock(mutex_);
    return disconnects_;
}
uint64_t MediaIndications::RepeatedDisconnects() {
    qx::platform::MutexLock lock(mutex_);
    return repeated_;
}
qx::platform::Ticks MediaIndications::LastConnect() {
    qx::platform::MutexLock lock(mutex_);
    return lastConnect_;
}
qx::platform::Ticks MediaIndications::LastDisconnect() {
    qx::platform::MutexLock lock(mutex_);
    return lastDisconnect_;
}
uint64_t MediaIndications::WapiPortSecuredEvents() {
    qx::platform::MutexLock lock(mutex_);
    return wapiSecured_;
}
uint64_t MediaIndications::MalformedWapiEvents() {
    qx::platform::MutexLock lock(mutex_);
    return wapiMalformed_;
}

LinkPhases ConnectSsid(QXMPAdapter* pAd, MediaIndications& media, const std::string& ssid, int timeoutMs) {
    LinkPhases phases;
    const uint64_t before = media.Connects();
    const qx::platform::Ticks start = qx::platform::ClockNow();
    phases.start = start;
    const qx::platform::Ticks end = start + timeoutMs * qx::platform::kTicksPerMs;
    // As the operating system does: a list scan fills the scan table, then the SSID request
    // joins from it.
    if (ssid.size() > 32 || !StaRequestListScan(pAd)) return phases;
    SleepMs(STEP_MS);
    while (CntlStateOf(pAd) != CNTL_IDLE && qx::platform::ClockNow() < end) SleepMs(STEP_MS);
    if (!StaRequestSsid(pAd, reinterpret_cast<const UCHAR*>(ssid.data()), static_cast<UCHAR>(ssid.size())))
        return phases;
    qx::platform::Ticks authFrom = -1, assocFrom = -1;
    while (media.Connects() == before && qx::platform::ClockNow() < end) {
        const ULONG state = CntlStateOf(pAd);
        const qx::platform::Ticks now = qx::platform::ClockNow();
        if (authFrom < 0 && (state == CNTL_WAIT_AUTH || state == CNTL_WAIT_AUTH2)) authFrom = now;
        if (assocFrom < 0 && state == CNTL_WAIT_ASSOC) assocFrom = now;
        SleepMs(STEP_MS);
    }
    phases.connected = media.Connects() > before;
    // Link up goes on after its connect indication (LEDs, tuning): the link is ready once
    // connect control is idle again.
    while (phases.connected && CntlStateOf(pAd) != CNTL_IDLE && qx::platform::ClockNow() < end) SleepMs(STEP_MS);
    if (authFrom >= 0) phases.scan = Seconds(authFrom - start);
    if (authFrom >= 0 && assocFrom >= 0) phases.auth = Seconds(assocFrom - authFrom);
    if (assocFrom >= 0 && phases.connected) phases.assoc = Seconds(media.LastConnect() - assocFrom);
    return phases;
}

void RefinePhases(LinkPhases& phases, qx::platform::Ticks firstAuthentication, qx::platform::Ticks associationRequest,
                  qx::platform::Ticks connected) {
    if (firstAuthentication < phases.start || associationRequest < firstAuthentication) return;
    phases.scan = Seconds(firstAuthentication - phases.start);
    phases.auth = Seconds(associationRequest - firstAuthentication);
    if (phases.connected && connected >= associationRequest) phases.assoc = Seconds(connected - associationRequest);
}

bool WaitPortSecured(QXMPAdapter* pAd, int timeoutMs) {
    const qx::platform::Ticks end = qx::platform::ClockNow() + timeoutMs * qx::platform::kTicksPerMs;
    while (ReadShared(pAd->Security.Cfg.PortSecured) != PORT_SECURED && qx::platform::ClockNow() < end) SleepMs(STEP_MS);
    return ReadShared(pAd->Security.Cfg.PortSecured) == PORT_SECURED;
}

bool Disassociate(QXMPAdapter* pAd, MediaIndications& media, int timeoutMs) {
    const uint64_t before = media.Disconnects();
    if (!StaRequestDisassociate(pAd)) return false;
    const qx::platform::Ticks end = qx::platform::ClockNow() + timeoutMs * qx::platform::kTicksPerMs;
    while (media.Disconnects() == before && qx::platform::ClockNow() < end) SleepMs(STEP_MS);
    return media.Disconnects() > before;
}

}  // namespace qxsim
