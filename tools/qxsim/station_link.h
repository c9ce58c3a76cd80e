// A station adapter's link to a network, made the way the operating system makes it, by set
// requests through NDIS: infrastructure mode, authentication mode and encryption status, a
// WEP key by OID_802_11_ADD_WEP (a WPA PMK by the PMK set request: passphrase_pmk.h; a WAPI
// key through the same request: wapi_key.h), a list scan and OID_802_11_SSID, and
// OID_802_11_DISASSOCIATE. A request the handler pends is awaited on the virtual clock, its
// buffer alive until the completion. Progress is read from connect control's state and from
// the media indications, on the virtual clock. Host thread, passive level.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/mutex.h"
#include "platform/ndis/ndis_host.h"

struct QXMPAdapter;

namespace qxsim {

enum class LinkSecurity { Open, Wep, WpaTkip, Wpa2Ccmp, Wpa2CcmpPmf, WapiPsk };

// The names of the command line: "open", "wep", "wpa-tkip", "wpa2-ccmp", "wpa2-ccmp-pmf",
// "wapi-psk".
const char* LinkSecurityName(LinkSecurity security);
std::optional<LinkSecurity> LinkSecurityFromName(const std::string& name);
// WPA or WPA2 personal: the driver's supplicant runs the handshakes from a PMK.
bool IsWpaPersonal(LinkSecurity security);
// A key the driver's own key exchanges run from: WPA personal or WAPI with a pre-shared key.
bool HasDriverKeyExchange(LinkSecurity security);

// The registry lines of a security setting: open system without encryption; WEP with
// automatic switching between shared key and open system (shared key first); WPA-PSK with
// TKIP; WPA2-PSK with CCMP, under PMF also management frame protection capable ("MFPC");
// WAPI on ("WAPI") with WAI-PSK and SMS4.
std::string SecurityRegistry(LinkSecurity security);

// A WEP key written as 5 or 13 characters or as 10 or 26 hex digits; nothing otherwise.
std::optional<std::vector<uint8_t>> WepKeyFromText(const std::string& text);

// A set request as NDIS makes it: `data` is the buffer; a pended request is awaited, at most
// `timeoutMs` of virtual time. The final status (NDIS_STATUS_PENDING when it never completed:
// its buffer is then kept for the driver). Key material is cleared once the request is over.
NDIS_STATUS SetRequest(qx::platform::ndis::MiniportAdapter& ndis, NDIS_OID oid, std::vector<uint8_t> data,
                       int timeoutMs = 30000);
NDIS_STATUS SetU32Request(qx::platform::ndis::MiniportAdapter& ndis, NDIS_OID oid, uint32_t value);
// A query as NDIS makes it with a buffer of `length` bytes, a pended one awaited likewise;
// when the driver says the buffer is short, once more with the bytes it needs (at most
// `maxLength`). The bytes written, or nothing with the final status in *status.
std::optional<std::vector<uint8_t>> QueryRequest(qx::platform::ndis::MiniportAdapter& ndis, NDIS_OID oid,
                                                 uint32_t length, uint32_t maxLength, NDIS_STATUS* status,
                                                 int timeoutMs = 30000);

// Hands a WEP key to the driver as the transmit key at `index` (0-3) by OID_802_11_ADD_WEP.
// False when the request was refused.
bool SetWepKey(qx::platform::ndis::MiniportAdapter& ndis, const std::vector<uint8_t>& key, uint32_t index);

// The NDIS authentication mode and encryption status of a security (open system and WEP
// disabled; shared key first with automatic switching and WEP; WPA-PSK and TKIP; WPA2-PSK and
// AES); nothing for WAPI, which stays with the registry.
struct ConnectionSecurity {
    uint32_t authenticationMode;
    uint32_t encryptionStatus;
};
std::optional<ConnectionSecurity> ConnectionSecurityOf(LinkSecurity security);
// Sets infrastructure mode (`infrastructure`: a BSS, else ad hoc), then for every security but
// WAPI the authentication mode and the encryption status. False when a request was refused.
bool SetConnectionSettings(qx::platform::ndis::MiniportAdapter& ndis, LinkSecurity security, bool infrastructure);

// OID_802_11_BSSID_LIST_SCAN and OID_802_11_SSID (ssid at most 32 bytes); the driver's status.
NDIS_STATUS RequestListScan(qx::platform::ndis::MiniportAdapter& ndis);
NDIS_STATUS RequestSsid(qx::platform::ndis::MiniportAdapter& ndis, const std::string& ssid);

// Counts the media-connect and media-disconnect indications of an adapter, with the time of
// the last of each, from the adapter's Status callback (which it owns while it lives). A
// disconnect counts when it ends a connection; one before the first connect (the start-up
// report of the disconnected state) does not, and a second one in a row is counted apart.
// The private status of a secured WAPI port is counted too: well formed (a 68-byte record,
// zero but for its first 32-bit word, the event code 4) or not.
class MediaIndications {
public:
    explicit MediaIndications(qx::platform::ndis::MiniportAdapter& ndis);
    ~MediaIndications();
    MediaIndications(const MediaIndications&) = delete;
    MediaIndications& operator=(const MediaIndications&) = delete;

    uint64_t Connects();
    uint64_t Disconnects();
    uint64_t RepeatedDisconnects();   // after a connect, without a connect between
    qx::platform::Ticks LastConnect();
    qx::platform::Ticks LastDisconnect();
    uint64_t WapiPortSecuredEvents();
    uint64_t MalformedWapiEvents();   // the WAPI event code in a record of another shape

private:
    qx::platform::ndis::MiniportAdapter& ndis_;
    qx::platform::Mutex mutex_;
    uint64_t connects_ = 0, disconnects_ = 0, repeated_ = 0, wapiSecured_ = 0, wapiMalformed_ = 0;
    bool connected_ = false;
    qx::platform::Ticks lastConnect_ = 0, lastDisconnect_ = 0;
};

// What the connect request went through, in virtual seconds (negative: the phase was not seen).
struct LinkPhases {
    bool connected = false;
    qx::platform::Ticks start = 0;     // when the request was made
    double scan = -1;    // list scan and SSID request up to the first authentication attempt
    double auth = -1;    // authentication (every attempt) up to the association request
    double assoc = -1;   // association up to the media-connect indication
};

// Connect control's states mark the phases here; a caller that sees the frames (the access
// point's records) may mark them more closely with RefinePhases.
// Requests a list scan, then (connect control idle again) the SSID, and waits, at most
// `timeoutMs` in all, for the media-connect indication and then for connect control to be idle
// (link up finished).
LinkPhases ConnectSsid(qx::platform::ndis::MiniportAdapter& ndis, QXMPAdapter* pAd, MediaIndications& media,
                       const std::string& ssid, int timeoutMs);

// The phases from the times the access point heard the station's first authentication frame
// and its association request (virtual clock), and the media-connect indication.
void RefinePhases(LinkPhases& phases, qx::platform::Ticks firstAuthentication, qx::platform::Ticks associationRequest,
                  qx::platform::Ticks connected);

// Waits, at most `timeoutMs`, until the supplicant has secured the port (pairwise and group
// keys installed; under WAPI the multicast key announcement answered). False when it did not.
bool WaitPortSecured(QXMPAdapter* pAd, int timeoutMs);

// Requests the disassociation and waits, at most `timeoutMs`, for the media-disconnect
// indication. False when it did not come.
bool Disassociate(qx::platform::ndis::MiniportAdapter& ndis, MediaIndications& media, int timeoutMs);

}  // namespace qxsim
