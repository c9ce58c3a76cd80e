/*
 * Translates a security choice into registry text and NDIS settings, sends requests to a station
 * adapter, and times its joining and leaving of a network. Every set goes through SetRequest and
 * every query through QueryOnce, which share one rule: a pended request that outlasts its wait
 * leaves its buffer in a process-wide store. MediaIndications turns the driver's status callbacks
 * into counters under a mutex, and ConnectSsid and Disassociate compare those counters before and
 * after a request to see its effect. ConnectSsid needs a live MediaIndications on the same
 * adapter, since without one no connect is ever seen.
 */
#include "tools/qxsim/station_link.h"

#include <algorithm>
#include <cstring>

#include <deque>
#include <memory>

#include "driver/core/cmd_args.h"
#include "driver/core/event_log.h"
#include "driver/include/adapter.h"
#include "driver/include/oid_codes.h"
#include "driver/include/shared_field.h"
#include "driver/security/security_settings.h"
#include "driver/sta/connect/cntl_state.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/mutex.h"
#include "platform/ndis/ndis_802_11.h"
#include "tools/qxsim/frame_exchange.h"

namespace qxsim {
namespace {

using qx::platform::ndis::Indication;
using qx::platform::ndis::IndicationKind;

constexpr uint32_t TRANSMIT_KEY_BIT = 0x80000000;
// The polling step of the wait loops. ConnectSsid marks its phases from such polls, so a time
// taken there is only as fine as this step, and a state that comes and goes within one step can be
// missed.
constexpr int64_t STEP_MS = 1;
constexpr int64_t SCAN_START_WAIT_MS = 500;  // a scan the driver takes starts well within this
constexpr size_t WEP40_BYTES = 5, WEP104_BYTES = 13;

double Seconds(qx::platform::Ticks ticks) { return static_cast<double>(ticks) / qx::platform::kTicksPerSecond; }

// AuthenType: 0 open, 2 automatic switch, 4 WPA-PSK, 7 WPA2-PSK; Encryption: 0 WEP, 1 none,
// 4 TKIP, 6 AES (the NDIS values); MFPC 1: management frame protection capable;
// WAPI 1: WAPI in use.
struct SecurityRow {
    LinkSecurity security;
    const char* name;
    const char* registry;
};
// LinkSecurityName, LinkSecurityFromName and SecurityRegistry all read this one table, so a new
// LinkSecurity value needs a row here; without it the name is "?", the registry text is empty and
// the command line cannot select it.
constexpr SecurityRow SECURITY_ROWS[] = {
    {LinkSecurity::Open, "open", "AuthenType = 0\nEncryption = 1\n"},
    {LinkSecurity::Wep, "wep", "AuthenType = 2\nEncryption = 0\n"},
    {LinkSecurity::WpaTkip, "wpa-tkip", "AuthenType = 4\nEncryption = 4\n"},
    {LinkSecurity::Wpa2Ccmp, "wpa2-ccmp", "AuthenType = 7\nEncryption = 6\n"},
    {LinkSecurity::Wpa2CcmpPmf, "wpa2-ccmp-pmf", "AuthenType = 7\nEncryption = 6\nMFPC = 1\n"},
    {LinkSecurity::WapiPsk, "wapi-psk", "WAPI = 1\n"},   // mode and cipher by request (SetWapiSecurityMode)
};

struct SecurityOids {
    LinkSecurity security;
    ConnectionSecurity oids;
};
// WapiPsk has no row on purpose: ConnectionSecurityOf then returns nothing and
// SetConnectionSettings leaves both modes alone. The two WPA2 rows are equal because protected
// management frames are asked for only through the registry's MFPC line.
constexpr SecurityOids SECURITY_OIDS[] = {
    {LinkSecurity::Open, {AUTH_MODE_OPEN, ENCRYPTION_DISABLED}},
    {LinkSecurity::Wep, {AUTH_MODE_AUTO_SWITCH, ENCRYPTION_WEP_ENABLED}},
    {LinkSecurity::WpaTkip, {AUTH_MODE_WPA_PSK, ENCRYPTION_TKIP_ENABLED}},
    {LinkSecurity::Wpa2Ccmp, {AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED}},
    {LinkSecurity::Wpa2CcmpPmf, {AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED}},
};

// Buffers of pended requests that never completed: the driver may still write them, so they
// stay allocated for the rest of the process.
std::deque<std::unique_ptr<std::vector<uint8_t>>>& AbandonedBuffers() {
    // Shared by SetRequest and QueryOnce, which both hold AbandonedLock() while they add to it.
    // Nothing removes an entry.
    static std::deque<std::unique_ptr<std::vector<uint8_t>>> buffers;
    return buffers;
}
qx::platform::Mutex& AbandonedLock() {
    static qx::platform::Mutex mutex;
    return mutex;
}

// The first 32-bit word of a private status record: its event code.
constexpr size_t EVENT_CODE_BYTES = 4;

// Gives -1 for a character that is not a hex digit, so callers test the sign before they combine
// digits.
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

// The match is exact, case included: "wep" is found, "WEP" gives nothing.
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

// The length alone selects the form: 10 or 26 characters must all be hex, 5 or 13 are taken as the
// key bytes themselves. The four lengths differ, so no text can be read both ways; "6162636465"
// and "abcde" give the same five bytes.
std::optional<std::vector<uint8_t>> WepKeyFromText(const std::string& text) {
    std::vector<uint8_t> key;
    if (text.size() == 2 * WEP40_BYTES || text.size() == 2 * WEP104_BYTES) {
        for (size_t i = 0; i < text.size(); i += 2) {
            const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
            if (high < 0 || low < 0) return std::nullopt;
            // Two digits make one byte, the first the high half: '4' and 'b' give 4 << 4 | 11 =
            // 0x4B.
            key.push_back(static_cast<uint8_t>(high << 4 | low));
        }
        return key;
    }
    if (text.size() != WEP40_BYTES && text.size() != WEP104_BYTES) return std::nullopt;
    // Only printable ASCII passes. A byte above 0x7F is refused whether char is signed (it is
    // negative, so below 0x20) or unsigned (it is above 0x7E).
    for (char c : text)
        if (c < 0x20 || c > 0x7E) return std::nullopt;
    return std::vector<uint8_t>(text.begin(), text.end());
}

NDIS_STATUS SetRequest(qx::platform::ndis::MiniportAdapter& ndis, NDIS_OID oid, std::vector<uint8_t> data,
                       int timeoutMs) {
    // The data moves to the heap so that ownership can be handed on if the driver still holds the
    // pointer when this function has to return.
    auto buffer = std::make_unique<std::vector<uint8_t>>(std::move(data));
    ULONG read = 0, needed = 0;
    PVOID bytes = buffer->empty() ? nullptr : buffer->data();
    NDIS_STATUS status = ndis.SetInformation(oid, bytes, static_cast<ULONG>(buffer->size()), &read, &needed);
    if (status == NDIS_STATUS_PENDING) {
        const auto completion = ndis.WaitForRequest(timeoutMs * qx::platform::kTicksPerMs);
        if (!completion) {
            // The request is still open, so the buffer is neither freed nor zeroed here; it moves
            // to the store and its bytes keep their address.
            qx::platform::MutexLock lock(AbandonedLock());
            AbandonedBuffers().push_back(std::move(buffer));
            return NDIS_STATUS_PENDING;
        }
        status = completion->status;
    }
    // Reached only when the request has finished, at once or by its completion, whatever the
    // status was.
    std::fill(buffer->begin(), buffer->end(), 0);
    return status;
}

namespace {

// One query with a buffer of `length` bytes; the status, *written the bytes written.
NDIS_STATUS QueryOnce(qx::platform::ndis::MiniportAdapter& ndis, NDIS_OID oid, std::vector<uint8_t>& answer,
                      uint32_t length, ULONG* needed, int timeoutMs) {
    auto buffer = std::make_unique<std::vector<uint8_t>>(length);
    ULONG written = 0;
    NDIS_STATUS status = ndis.QueryInformation(oid, buffer->data(), length, &written, needed);
    if (status == NDIS_STATUS_PENDING) {
        const auto completion = ndis.WaitForRequest(timeoutMs * qx::platform::kTicksPerMs);
        if (!completion) {
            qx::platform::MutexLock lock(AbandonedLock());
            AbandonedBuffers().push_back(std::move(buffer));
            return NDIS_STATUS_PENDING;
        }
        // A pended request reports its result in the completion, so status and both byte counts
        // are taken from there and replace what the first call left.
        status = completion->status;
        written = completion->bytesWritten;
        *needed = completion->bytesNeeded;
    }
    // The reported count is capped at the buffer size, so a driver that claims 100 bytes for a
    // 64-byte buffer yields 64 and the copy stays inside it.
    answer.assign(buffer->begin(), buffer->begin() + std::min<size_t>(written, buffer->size()));
    return status;
}

}  // namespace

std::optional<std::vector<uint8_t>> QueryRequest(qx::platform::ndis::MiniportAdapter& ndis, NDIS_OID oid,
                                                 uint32_t length, uint32_t maxLength, NDIS_STATUS* status,
                                                 int timeoutMs) {
    std::vector<uint8_t> answer;
    ULONG needed = 0;
    *status = QueryOnce(ndis, oid, answer, length, &needed, timeoutMs);
    const bool tooShort = *status == NDIS_STATUS_INVALID_LENGTH || *status == NDIS_STATUS_BUFFER_TOO_SHORT;
    // One retry at most, and only if a larger buffer can help and stays within the caller's limit.
    // With length 64 and maxLength 4096, a need of 300 is asked again with 300 bytes; a need of
    // 5000 returns nothing and leaves the first status. The length argument is copied before the
    // call, so the same variable can also receive the new need.
    if (tooShort && needed > length && needed <= maxLength)
        *status = QueryOnce(ndis, oid, answer, needed, &needed, timeoutMs);
    if (*status != NDIS_STATUS_SUCCESS) return std::nullopt;
    return answer;
}

NDIS_STATUS SetU32Request(qx::platform::ndis::MiniportAdapter& ndis, NDIS_OID oid, uint32_t value) {
    std::vector<uint8_t> data(sizeof(ULONG));
    const ULONG v = value;
    // The value goes in as the host's own ULONG bytes, copied because a byte vector is not a ULONG
    // object.
    std::memcpy(data.data(), &v, sizeof(v));
    return SetRequest(ndis, oid, std::move(data));
}

bool SetWepKey(qx::platform::ndis::MiniportAdapter& ndis, const std::vector<uint8_t>& key, uint32_t index) {
    // NDIS_802_11_WEP: length, key index (bit 31: the transmit key), key length, key bytes.
    std::vector<uint8_t> request(sizeof(WepKeyRecord) + key.size());
    // The first length covers the header and the key together, the last one the key alone. A
    // 5-byte key at index 2 gives header size + 5, 0x80000002 and 5. The index is not checked
    // here, so the caller must keep it to 0-3.
    WepKeyRecord record{static_cast<ULONG>(request.size()), index | TRANSMIT_KEY_BIT, static_cast<ULONG>(key.size())};
    std::memcpy(request.data(), &record, sizeof(record));
    std::memcpy(request.data() + sizeof(record), key.data(), key.size());
    // Any other status is false, including NDIS_STATUS_PENDING from a request that never
    // completed.
    return SetRequest(ndis, OID_802_11_ADD_WEP, std::move(request)) == NDIS_STATUS_SUCCESS;
}

std::optional<ConnectionSecurity> ConnectionSecurityOf(LinkSecurity security) {
    for (const SecurityOids& row : SECURITY_OIDS)
        if (row.security == security) return row.oids;
    return std::nullopt;
}

bool SetConnectionSettings(qx::platform::ndis::MiniportAdapter& ndis, LinkSecurity security, bool infrastructure) {
    const ULONG mode = infrastructure ? Ndis802_11Infrastructure : Ndis802_11IBSS;
    // The three requests go out in order and stop at the first that does not succeed; settings
    // made before it stay in the driver.
    if (SetU32Request(ndis, OID_802_11_INFRASTRUCTURE_MODE, mode) != NDIS_STATUS_SUCCESS) return false;
    const std::optional<ConnectionSecurity> oids = ConnectionSecurityOf(security);
    // With no table row the infrastructure mode alone was the job, so this is a success.
    if (!oids) return true;
    return SetU32Request(ndis, OID_802_11_AUTHENTICATION_MODE, oids->authenticationMode) == NDIS_STATUS_SUCCESS &&
           SetU32Request(ndis, OID_802_11_ENCRYPTION_STATUS, oids->encryptionStatus) == NDIS_STATUS_SUCCESS;
}

NDIS_STATUS RequestListScan(qx::platform::ndis::MiniportAdapter& ndis) {
    return SetRequest(ndis, OID_802_11_BSSID_LIST_SCAN, {});
}

NDIS_STATUS RequestSsid(qx::platform::ndis::MiniportAdapter& ndis, const std::string& ssid) {
    // Checked before the copy below, which would otherwise run past the fixed Ssid array; the
    // driver never sees an SSID that is too long.
    if (ssid.size() > NDIS_802_11_SSID_LEN) return NDIS_STATUS_INVALID_DATA;
    // Zeroed first because the whole record is sent: "lab" travels as length 3, three characters
    // and a tail of zeros.
    NDIS_802_11_SSID record{};
    record.SsidLength = static_cast<ULONG>(ssid.size());
    std::memcpy(record.Ssid, ssid.data(), ssid.size());
    std::vector<uint8_t> data(sizeof(record));
    std::memcpy(data.data(), &record, sizeof(record));
    return SetRequest(ndis, OID_802_11_SSID, std::move(data));
}

MediaIndications::MediaIndications(qx::platform::ndis::MiniportAdapter& ndis) : ndis_(ndis) {
    // The callback captures this, so the object must stay at its address while registered; that is
    // why it cannot be copied and why the destructor puts an empty callback in its place.
    ndis_.SetIndicationCallback(IndicationKind::Status, [this](const Indication& i) {
        qx::platform::MutexLock lock(mutex_);
        // Disconnect, connect, disconnect, disconnect ends with one connect, one disconnect and
        // one repeated: the first event matches no branch because connects_ is still 0, and the
        // last finds connected_ already false.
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
            // Only this event code gets here. Its code followed by zeros up to the full record
            // size adds to wapiSecured_; a shorter record, or one non-zero byte after the code,
            // adds to wapiMalformed_.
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
// Stays 0 until a first connect, so it means something only once Connects() is above 0.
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

LinkPhases ConnectSsid(qx::platform::ndis::MiniportAdapter& ndis, QXMPAdapter* pAd, MediaIndications& media,
                       const std::string& ssid, int timeoutMs) {
    LinkPhases phases;
    // Read before any request goes out, so a connect indication that arrives while a request is
    // still being made is counted as new.
    const uint64_t before = media.Connects();
    const qx::platform::Ticks start = qx::platform::ClockNow();
    phases.start = start;
    const qx::platform::Ticks end = start + timeoutMs * qx::platform::kTicksPerMs;
    // As the operating system does: a list scan fills the scan table, then the SSID request
    // joins from it.
    if (ssid.size() > NDIS_802_11_SSID_LEN || RequestListScan(ndis) != NDIS_STATUS_SUCCESS) return phases;
    // A restart of the state machines goes first and may tune the channel back: wait for the
    // scan to start (a scan the driver ignores never does), then for its end.
    const qx::platform::Ticks startBy = qx::platform::ClockNow() + SCAN_START_WAIT_MS * qx::platform::kTicksPerMs;
    while (CntlStateOf(pAd) == CNTL_IDLE && qx::platform::ClockNow() < std::min(startBy, end)) SleepMs(STEP_MS);
    while (CntlStateOf(pAd) != CNTL_IDLE && qx::platform::ClockNow() < end) SleepMs(STEP_MS);
    if (RequestSsid(ndis, ssid) != NDIS_STATUS_SUCCESS) return phases;
    // -1 stands for a state not seen yet; the phases that need it then stay negative in the
    // result.
    qx::platform::Ticks authFrom = -1, assocFrom = -1;
    while (media.Connects() == before && qx::platform::ClockNow() < end) {
        const ULONG state = CntlStateOf(pAd);
        const qx::platform::Ticks now = qx::platform::ClockNow();
        // Only the first sighting is kept, so repeated attempts all fall into the authentication
        // phase. Either authentication state will do, in case the polls miss the first one.
        if (authFrom < 0 && (state == CNTL_WAIT_AUTH || state == CNTL_WAIT_AUTH2)) authFrom = now;
        if (assocFrom < 0 && state == CNTL_WAIT_ASSOC) assocFrom = now;
        SleepMs(STEP_MS);
    }
    // Compared again after the loop because the indication may have come during the last sleep
    // before the deadline.
    phases.connected = media.Connects() > before;
    // Link up goes on after its connect indication (LEDs, tuning): the link is ready once
    // connect control is idle again.
    while (phases.connected && CntlStateOf(pAd) != CNTL_IDLE && qx::platform::ClockNow() < end) SleepMs(STEP_MS);
    // With start at 10.000 s, authentication seen at 12.100, association at 12.104 and the connect
    // at 12.110, this gives scan 2.100, auth 0.004 and assoc 0.006. A failed join still reports
    // the phases it reached.
    if (authFrom >= 0) phases.scan = Seconds(authFrom - start);
    if (authFrom >= 0 && assocFrom >= 0) phases.auth = Seconds(assocFrom - authFrom);
    if (assocFrom >= 0 && phases.connected) phases.assoc = Seconds(media.LastConnect() - assocFrom);
    return phases;
}

void RefinePhases(LinkPhases& phases, qx::platform::Ticks firstAuthentication, qx::platform::Ticks associationRequest,
                  qx::platform::Ticks connected) {
    // Times out of order leave every phase as ConnectSsid set it, for example a first
    // authentication heard before this request began, which belongs to an earlier join.
    if (firstAuthentication < phases.start || associationRequest < firstAuthentication) return;
    phases.scan = Seconds(firstAuthentication - phases.start);
    phases.auth = Seconds(associationRequest - firstAuthentication);
    if (phases.connected && connected >= associationRequest) phases.assoc = Seconds(connected - associationRequest);
}

bool WaitPortSecured(QXMPAdapter* pAd, int timeoutMs) {
    const qx::platform::Ticks end = qx::platform::ClockNow() + timeoutMs * qx::platform::kTicksPerMs;
    while (pAd->Security.Cfg.PortSecured.Read() != PORT_SECURED && qx::platform::ClockNow() < end) SleepMs(STEP_MS);
    // Read once more so that a port secured during the last sleep counts; with a timeout of 0 this
    // is the only check that decides.
    return pAd->Security.Cfg.PortSecured.Read() == PORT_SECURED;
}

bool Disassociate(qx::platform::ndis::MiniportAdapter& ndis, MediaIndications& media, int timeoutMs) {
    // Taken before the request because the indication can arrive before SetRequest returns.
    // MediaIndications counts a disconnect only when it ends a connection it saw, so without one
    // this waits out the timeout and returns false.
    const uint64_t before = media.Disconnects();
    if (SetRequest(ndis, OID_802_11_DISASSOCIATE, {}) != NDIS_STATUS_SUCCESS) return false;
    const qx::platform::Ticks end = qx::platform::ClockNow() + timeoutMs * qx::platform::kTicksPerMs;
    while (media.Disconnects() == before && qx::platform::ClockNow() < end) SleepMs(STEP_MS);
    return media.Disconnects() > before;
}

}  // namespace qxsim
