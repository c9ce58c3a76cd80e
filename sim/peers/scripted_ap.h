// A scripted access point on the air, written from 802.11 and independent of the driver: it
// sends a beacon every beacon interval (TSF timestamp from the virtual clock, SSID or a hidden
// one, rates, DS parameter set, TIM, country, ERP, HT/VHT (with the HT protection mode), WMM,
// RSN/WPA as configured) and answers probe requests on its channel: wildcard ones unless
// hidden, directed ones naming its SSID always, each answered with the real SSID. It
// acknowledges frames to its address. It serves stations as 802.11 clause 11 has an access
// point do (sim/peers/scripted_ap_bss.cpp):
// open-system and shared-key authentication (a 128-byte challenge, frame 3 opened with WEP and
// compared), association and reassociation (an AID, or the configured refusal; status 30
// with a timeout-interval element carrying the comeback time), deauthentication and
// disassociation on command, and the distribution system: each data frame an associated
// station sends towards a host comes back FromDS as if that host answered (WEP-protected on a
// WEP network). Class 2 and 3 frames of stations not in that state get the deauthentication
// 802.11 asks for (reasons 6 and 7). On WPA-PSK and WPA2-PSK networks
// (sim/peers/scripted_ap_rsn.cpp) an authenticator per station runs the 4-way handshake after
// association (WPA: then the group handshake; WPA2: the GTK, and the IGTK under PMF, in
// message 3), with retransmissions and a record of the phases; data goes both ways under the
// station's PTK (TKIP with Michael, or CCMP), replays dropped; group rekeys run on command or
// by interval, PTK rekeys (a new 4-way handshake, packet numbers from 1) by interval; under PMF robust management frames are CCMP-protected, SA Query requests are
// answered, and protected or BIP deauthentications and SA Query requests go on command. Nonces
// and keys come from the seed. On WAPI networks (sim/peers/scripted_ap_wapi.cpp) the beacon
// carries the WAPI element and a WAI authenticator per station runs the unicast key
// negotiation and the multicast key announcement after association, with resends; data then
// goes both ways under WPI (SM4), every MIC of the station's frames verified. Element
// layouts are those of 802.11 (and of the WMM, WPA and WPS vendor elements), written here
// without the driver's code, so that the driver's parser is checked against a second reading.
//
//   qx::sim::ScriptedApConfig cfg;
//   cfg.ssid = "lab"; cfg.channel = 36; cfg.security = qx::sim::ApSecurity::Wpa2Ccmp;
//   qx::sim::ScriptedAp ap(air, cfg);
//   ... a station scans ...
//   ap.Counts().probeResponses
//
// A platform thread does the work on the virtual clock; Stop() (or the destructor) ends it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/host_thread.h"
#include "platform/kernel/mutex.h"
#include "sim/air/air.h"
#include "sim/air/retry_filter.h"
#include "sim/crypto/sm4.h"
#include "sim/peers/eapol_authenticator.h"
#include "sim/peers/wai_authenticator.h"

namespace qx::sim {

enum class ApSecurity { Open, Wep, WpaTkip, Wpa2Ccmp, Wpa2Tkip, WpaWpa2Mixed, WapiPsk };
enum class ApHidden { No, Empty, Zeroed };   // hidden: an empty SSID or as many zero bytes
enum class ApSecondary { Auto, Above, Below };  // 40 MHz side; Auto: the usual one of the channel
enum class ApAuthentication { OpenAndShared, Open, Shared };  // algorithms it accepts (shared: WEP only)

// ERP information bits (802.11 clause 9.4.2.12).
constexpr uint8_t ERP_NON_ERP_PRESENT = 0x01;
constexpr uint8_t ERP_USE_PROTECTION = 0x02;
constexpr uint8_t ERP_BARKER_LONG_PREAMBLE = 0x04;
constexpr uint8_t ERP_BITS = ERP_NON_ERP_PRESENT | ERP_USE_PROTECTION | ERP_BARKER_LONG_PREAMBLE;

enum class ApBeamformee : uint8_t { None, Ht, Vht };

struct ScriptedApConfig {
    std::string ssid = "qx-ap";
    AirAddress bssid{0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
    uint8_t channel = 6;
    ApHidden hidden = ApHidden::No;
    ApSecurity security = ApSecurity::Open;
    std::string passphrase;              // WPA/WPA2: the PSK passphrase (PMK by PBKDF2 with the
                                         // SSID). WEP: the key, 5 or 13 characters or 10 or 26
                                         // hex digits. WAPI: the pre-shared key, its bytes
    uint8_t wepKeyIndex = 0;             // WEP: the key id the key sits at (0-3)
    ApAuthentication authentication = ApAuthentication::OpenAndShared;
    uint16_t associationStatus = 0;      // 0: admit; else every (re)association is refused with it
    uint32_t comebackTime = 0;           // with status 30: the association comeback time of the
                                         // timeout-interval element (none when 0)
    uint64_t seed = 1;                   // challenge texts, WEP IVs, nonces and keys
    // WPA2: management frame protection (RSN capabilities MFPC, MFPR): protected unicast
    // deauthentication and disassociation, BIP for broadcast ones, SA Query; the IGTK in
    // message 3. Required: stations without MFPC are refused association (status 31).
    bool pmfCapable = false;
    bool pmfRequired = false;
    uint32_t rekeyIntervalMs = 0;        // group rekey period (0: on command only)
    uint32_t ptkRekeyMs = 0;             // PTK rekey period: a new 4-way handshake this long after
                                         // each PTK was put in place (0: never)
    uint32_t handshakeTimeoutMs = 1000;  // an unanswered EAPOL-Key message goes again after it
    uint8_t handshakeTries = 4;          // then the station is deauthenticated (reason 15/16)
    bool serveStations = true;           // false: beacons and probe responses only (a station's
                                         // authentication stays unanswered)
    bool ht = false;
    uint8_t htProtection = 0;            // the HT operation's protection mode (0 none, 1 non-member,
                                         // 2 20 MHz, 3 non-HT mixed)
    bool vht = false;                    // 5 GHz only
    // Beamformee capability advertised: HT (receives NDPs, gives immediate feedback of both
    // kinds) and, with Vht, also VHT single-user beamformee.
    ApBeamformee beamformee = ApBeamformee::None;
    uint8_t bandwidthMhz = 20;           // 20, 40 or 80 (HT/VHT operation elements)
    ApSecondary secondary = ApSecondary::Auto;
    bool wmm = true;
    bool wps = false;
    std::string country = "US";          // empty: no country element
    int8_t powerDbm = 20;
    // Wanted RSSI at a listener: the AP then sends at rssiDbm + Air::DEFAULT_PATH_LOSS_DB, so
    // every radio on a link without a path loss of its own hears it at that level.
    std::optional<int> rssiDbm;
    // How far the access point's carrier is off the channel's frequency (its crystal's error),
    // -100 to 100 ppm.
    int carrierPpm = 0;
    uint16_t beaconIntervalTu = 100;
    uint16_t beaconMs = 0;               // 0: beaconIntervalTu; else the period, and the field
                                         // carries the nearest whole TU
    uint8_t dtimPeriod = 1;
    // Rates in 500 kb/s units, bit 7 basic; the first 8 go in Supported Rates, the rest in
    // Extended Supported Rates. Empty: the band's usual set.
    std::vector<uint8_t> rates;
    std::optional<uint16_t> capability;  // none: ESS, privacy by security, short preamble and
                                         // short slot time on 2.4 GHz
    // The ERP element's bits (ERP_* above; 2.4 GHz only): stations without ERP present,
    // protection asked for, long preambles only.
    uint8_t erp = 0;
    // Fragmentation threshold of data to a station (sim/peers/scripted_ap_fragments.cpp): an
    // MSDU (TKIP: with its Michael MIC) longer than this many bytes leaves in fragments that
    // carry this many of its bytes each (the last the rest). 0: never fragmented.
    uint16_t fragThreshold = 0;
    // Block-ack requests (sim/peers/scripted_ap_bar.cpp): from 500 ms after a station's
    // association the access point sends it `barCount` identical BlockAckReqs (0: none), 100 ms
    // apart and unacknowledged, with the BAR control `barControl` (TID in bits 12-15) and the
    // starting sequence number of its counter at the first.
    uint8_t barCount = 0;
    uint16_t barControl = 0x0004;
};

// The fragmentation thresholds an access point takes (802.11: even, 256 to 2346).
constexpr uint16_t AP_FRAG_THRESHOLD_MIN = 256;
constexpr uint16_t AP_FRAG_THRESHOLD_MAX = 2346;

struct ScriptedApCounts {
    uint64_t beacons = 0;
    uint64_t probeRequests = 0;          // heard on its channel
    uint64_t probeResponses = 0;
    uint64_t authentications = 0;        // exchanges completed with status 0 (frame 2 open, frame 4 shared)
    uint64_t authenticationsRefused = 0; // frame 2 or 4 with a non-zero status
    uint64_t challengesPassed = 0;       // shared key: frame 3 opened and its challenge matched
    uint64_t associations = 0;           // (re)association responses with status 0
    uint64_t associationsRefused = 0;
    uint64_t deauthenticationsHeard = 0; // from stations
    uint64_t disassociationsHeard = 0;
    uint64_t deauthenticationsSent = 0;  // on command, or for class 2/3 frames
    uint64_t disassociationsSent = 0;
    uint64_t bridged = 0;                // data frames sent back through the distribution system
    uint64_t undecryptable = 0;          // protected frames it could not open: ICV or MIC wrong, or
                                         // no key for them (dropped)
    uint64_t handshakesCompleted = 0;    // 4-way handshakes ended by a good message 4
    uint64_t handshakesFailed = 0;       // gave up after the tries
    uint64_t groupRekeys = 0;            // rekeys started (on command or by the interval)
    uint64_t ptkRekeys = 0;              // PTK rekeys started (by the PTK rekey period)
    uint64_t replaysDropped = 0;         // TKIP/CCMP frames whose TSC/PN did not advance
    uint64_t michaelFailures = 0;        // TKIP frames whose Michael MIC was wrong
    uint64_t unprotectedDropped = 0;     // under PMF or RSN: frames that had to be protected
    uint64_t saQueryRequestsAnswered = 0;
    uint64_t saQueryResponsesHeard = 0;  // answers to the AP's own requests
    uint64_t psPolls = 0;                // PS-Polls heard from associated stations
    uint64_t bufferedDelivered = 0;      // held frames sent in answer to a PS-Poll or on waking
    // WAPI (sim/peers/scripted_ap_wapi.cpp): exchanges ended by a good multicast response or
    // given up after the tries, the station's WPI frames whose MIC verified or did not.
    uint64_t waiExchangesCompleted = 0;
    uint64_t waiExchangesFailed = 0;
    uint64_t wpiMicVerified = 0;
    uint64_t wpiMicFailures = 0;
    uint64_t blockAckRequests = 0;       // BlockAckReqs sent to stations
};

// What the access point knows of a station (802.11's states 1 to 4).
enum class ApStationState { Unknown, Authenticated, Associated };
struct ApStation {
    ApStationState state = ApStationState::Unknown;
    uint16_t algorithm = 0;              // of the last authentication
    uint16_t aid = 0;                    // while associated
    std::vector<uint8_t> challenge;      // shared key, between frames 2 and 4
    std::vector<uint8_t> associationRequest;  // the last (re)association request, whole
    qx::platform::Ticks firstHeard = -1;      // the clock at its first frame 1 since it was unknown
    qx::platform::Ticks associationHeard = -1;  // the clock at its last (re)association request
};

// A station's keys at the access point (WPA/WPA2).
struct RsnLink {
    std::unique_ptr<EapolAuthenticator> auth;
    bool pmf = false;                    // both sides MFPC: robust management frames protected
    uint64_t txPn = 0;                   // the last TSC/PN sent under the PTK
    std::array<uint64_t, 17> rxPn{};     // the last accepted per TID, [16] management
    std::array<bool, 17> rxSeen{};
    uint16_t saQueryId = 0;              // of the AP's last request
    qx::platform::Ticks ptkSince = -1;   // when the PTK in place was installed or its rekey began
};

// A station's WAPI state at the access point: its authenticator and WPI packet numbers.
struct WapiLink {
    std::unique_ptr<WaiAuthenticator> auth;
    crypto::WpiPn txPn{};                // the last unicast PN sent (odd ones)
    std::array<crypto::WpiPn, 16> rxPn{};  // the last accepted per TID
    std::array<bool, 16> rxSeen{};
};

class ScriptedAp {
public:
    ScriptedAp(Air& air, const ScriptedApConfig& config);
    ~ScriptedAp();
    ScriptedAp(const ScriptedAp&) = delete;
    ScriptedAp& operator=(const ScriptedAp&) = delete;

    void Stop();
    RadioId Radio() const { return radio_; }
    const ScriptedApConfig& Config() const { return config_; }
    ScriptedApCounts Counts();
    // The frames as the AP sends them, with sequence number 0 (its thread numbers them).
    std::vector<uint8_t> BeaconFrame(uint64_t tsfUs) const;
    std::vector<uint8_t> ProbeResponseFrame(const AirAddress& to, uint64_t tsfUs) const;
    // Whether the AP answers a probe request (an 802.11 frame of subtype 4): addressed to it or
    // to all, and naming its SSID, or the wildcard SSID when not hidden.
    bool Answers(const std::vector<uint8_t>& probeRequest) const;
    // The beacon period on the virtual clock.
    qx::platform::Ticks BeaconPeriod() const;
    // The TSF at a time of the virtual clock (microseconds since the clock started).
    static uint64_t TsfAt(qx::platform::Ticks time) { return static_cast<uint64_t>(time / qx::platform::kTicksPerUs); }

    // What it knows of a station (Unknown when nothing).
    ApStation Station(const AirAddress& station);
    // Sends a deauthentication (the station forgets everything) or a disassociation (it stays
    // authenticated) with the reason code; any thread.
    void Deauthenticate(const AirAddress& station, uint16_t reason);
    void Disassociate(const AirAddress& station, uint16_t reason);
    // Power save (scripted_ap_power_save.cpp). A station whose last frame had the
    // power-management bit dozes: frames for it are held and its AID bit set in the TIM; each
    // PS-Poll brings one (More Data while others wait); a frame without the bit wakes it and
    // releases the rest. DeliverToStation sends a data frame FromDS from `host` (any thread).
    void DeliverToStation(const AirAddress& station, const AirAddress& host, const std::vector<uint8_t>& payload);
    size_t HeldFor(const AirAddress& station);
    bool Dozing(const AirAddress& station);
    // Channel switch (scripted_ap_channel_switch.cpp): the next beacons announce a switch to
    // `newChannel` in `count` beacons, counting down; the announcement ends after the beacon
    // with count 0. The scripted access point itself stays on its channel. Any thread.
    void AnnounceChannelSwitch(uint8_t newChannel, uint8_t count);

    // The WEP key of a WEP network (empty otherwise).
    const std::vector<uint8_t>& WepKey() const { return wepKey_; }

    // WPA/WPA2 (scripted_ap_rsn.cpp), any thread.
    // The station's handshake record (all -1 / 0 when none ran) and its pairwise temporal key
    // once installed.
    HandshakeRecord Handshake(const AirAddress& station);
    std::optional<std::array<uint8_t, 16>> PairwiseKey(const AirAddress& station);
    ApGroupKeys GroupKeys();
    // New group keys (the other key id) sent to every station holding a PTK.
    void RekeyGroup();
    // Message 3 again to the station (as if its message 4 were lost).
    void RepeatMessage3(const AirAddress& station);
    // Under PMF: a CCMP-protected deauthentication or disassociation of one station, a
    // BIP-protected broadcast deauthentication, an SA Query request of the AP's own.
    void DeauthenticateProtected(const AirAddress& station, uint16_t reason);
    void DisassociateProtected(const AirAddress& station, uint16_t reason);
    void DeauthenticateAllBip(uint16_t reason);
    void SendSaQueryRequest(const AirAddress& station);
    // A broadcast data frame from `source` (FromDS, Address 3) carrying `msdu` (LLC/SNAP on),
    // under the GTK (its key id; CCMP, or TKIP with Michael under the GTK's transmit key).
    void SendGroupData(const AirAddress& source, const std::vector<uint8_t>& msdu);
    // WAPI (scripted_ap_wapi.cpp), any thread: the station's WAI record (empty when none ran),
    // its USK once the exchange is done, the network's multicast key pair and NMK.
    std::optional<WaiRecord> Wai(const AirAddress& station);
    std::optional<std::vector<uint8_t>> WapiUsk(const AirAddress& station);
    std::vector<uint8_t> WapiMulticastKey();
    std::vector<uint8_t> WapiNmk();
    // Beacon pause (scripted_ap_beacon_pause.cpp): while paused no beacon goes out; probe
    // requests and stations are still served. Any thread.
    void PauseBeacons();
    void ResumeBeacons();
    bool BeaconsPaused() const;
    // The clock when the last beacon went out (-1 before the first).
    qx::platform::Ticks LastBeaconTime() const;

private:
    void Run();
    // Unacknowledged frames go once; acknowledged ones are retried (probe responses 3 times,
    // the station service's frames `retries` times). Send numbers the frame; SendNumbered
    // sends it with the sequence control it carries (fragments share one number).
    void Send(std::vector<uint8_t> frame, bool acknowledged, uint8_t retries = 3);
    void SendNumbered(std::vector<uint8_t> frame, bool acknowledged, uint8_t retries = 3);
    // Writes the next sequence number (fragment number 0) into the frame (any thread).
    void Number(std::vector<uint8_t>& frame);
    // Data to a station (scripted_ap_fragments.cpp). Fragments: `frame` (an 802.11 header of
    // `header` bytes, already numbered, then the body) as it leaves under the fragmentation
    // threshold: one frame, or fragments sharing its sequence number, fragment numbers 0, 1,
    // ..., More Fragments on all but the last. ForStation: the MSDU in `frame` numbered,
    // fragmented and each fragment sealed as the network does (WEP, TKIP after the Michael MIC
    // over the whole MSDU, CCMP, WPI: each fragment with its own IV or packet number); empty
    // when the station has no keys yet. SendOrHold: the fragments in order, or held for a
    // dozing station.
    std::vector<std::vector<uint8_t>> Fragments(const std::vector<uint8_t>& frame, size_t header) const;
    std::vector<std::vector<uint8_t>> ForStation(const AirAddress& station, std::vector<uint8_t> frame, size_t header);
    void SendOrHold(const AirAddress& station, std::vector<std::vector<uint8_t>> fragments);
    // Frames to its address from stations (scripted_ap_bss.cpp), on the AP thread.
    void Serve(const std::vector<uint8_t>& frame);
    void Authenticate(const std::vector<uint8_t>& frame);
    void Associate(const std::vector<uint8_t>& frame, bool reassociation);
    void Bridge(const std::vector<uint8_t>& frame);
    ApStationState StationStateOf(const AirAddress& station);
    void Farewell(const AirAddress& station, uint8_t subtype, uint16_t reason);
    std::array<uint8_t, 3> NextIv();
    // WPA/WPA2 (scripted_ap_rsn.cpp). StartKeyHandshake after a successful association;
    // OpenStationData gives a station's data payload (decrypted, checked) or nothing;
    // SealForStation protects a numbered frame to a station as the network does, in its
    // fragments (none without a PTK); ServeProtected opens
    // or refuses a management frame under PMF (nothing: drop it); PollKeyHandshakes on each
    // turn of the AP thread.
    void InitKeys();
    void StartKeyHandshake(const AirAddress& station);
    std::optional<std::vector<uint8_t>> OpenStationData(const std::vector<uint8_t>& frame, size_t header);
    std::vector<std::vector<uint8_t>> SealForStation(const AirAddress& station, std::vector<uint8_t> frame,
                                                     size_t header);
    std::optional<std::vector<uint8_t>> ServeProtected(const std::vector<uint8_t>& frame);
    void HandleEapol(const AirAddress& station, const std::vector<uint8_t>& eapol);
    void HandleSaQuery(const AirAddress& station, const std::vector<uint8_t>& frame);
    void PollKeyHandshakes(qx::platform::Ticks now);
    qx::platform::Ticks KeyDeadline();  // the next retransmission or rekey (or `never`)
    uint16_t RsnAssociationStatus(const std::vector<uint8_t>& request, size_t elements);
    void ForgetKeys(const AirAddress& station);
    void SendEapol(const AirAddress& station, const std::vector<uint8_t>& eapol);
    void SendProtectedManagement(const AirAddress& station, std::vector<uint8_t> frame);
    void RandomBytes(uint8_t* out, size_t length);  // under mutex_
    ApGroupKeys NewGroupKeys(uint8_t gtkIndex);     // under mutex_
    // WAPI (scripted_ap_wapi.cpp): the BK and NMK from the key and seed; the exchange after a
    // successful association; a station's WAI packet to its authenticator (TRUE when the frame
    // carried one); a station's WPI frame opened and checked (the payload, or nothing); a
    // numbered frame to a station sealed with WPI in its fragments (none: not possible yet);
    // resends on each AP thread turn.
    void InitWapi();
    void StartWai(const AirAddress& station);
    bool HandleWai(const std::vector<uint8_t>& frame, size_t header);
    std::optional<std::vector<uint8_t>> OpenWapiData(const std::vector<uint8_t>& frame, size_t header);
    std::vector<std::vector<uint8_t>> SealWpiForStation(const AirAddress& station, std::vector<uint8_t> frame,
                                                        size_t header);
    void SendWpiGroupData(const AirAddress& source, const std::vector<uint8_t>& msdu);
    void SendWai(const AirAddress& station, const std::vector<uint8_t>& packet);
    void PollWai(qx::platform::Ticks now);
    qx::platform::Ticks WaiDeadline();
    // The beacon of this moment: the TIM with the DTIM count and the held frames' AIDs, and a
    // running channel switch announcement.
    std::vector<uint8_t> LiveBeacon(uint64_t tsfUs);
    std::vector<uint8_t> TimBody(uint8_t dtimCount);
    std::vector<uint8_t> ChannelSwitchBody();
    // Power save on the AP thread: the power-management bit of a station's frame, a PS-Poll
    // (TRUE when the frame was one), and the hold of a frame for a dozing station (TRUE: held).
    void NotePowerManagement(const std::vector<uint8_t>& frame);
    bool AnswerPsPoll(const std::vector<uint8_t>& frame);
    bool HoldForDozing(const AirAddress& station, std::vector<uint8_t>& frame);
    // Block-ack requests on the AP thread: the plan after an association, the sends due, and
    // the time of the next one (or `never`).
    void StartBlockAckRequests(const AirAddress& station);
    void PollBlockAckRequests(qx::platform::Ticks now);
    qx::platform::Ticks BlockAckRequestDeadline();

    Air& air_;
    const ScriptedApConfig config_;
    const int8_t powerDbm_;
    const RadioId radio_;
    uint16_t sequence_ = 0;              // under sequenceMutex_
    const std::vector<uint8_t> wepKey_;
    RetryFilter retries_;                // the AP thread's own
    uint64_t random_;                    // the AP thread's own: challenges and IVs
    uint16_t nextAid_ = 1;               // the AP thread's own
    qx::platform::Mutex sequenceMutex_;  // numbering: the AP thread and commands send
    qx::platform::Mutex mutex_;
    ScriptedApCounts counts_;
    std::map<AirAddress, ApStation> stations_;
    // WPA/WPA2, under mutex_: the PMK, the group keys, each station's link (authenticator,
    // packet numbers), the seeded source of nonces and keys, the time of the last rekey.
    std::vector<uint8_t> pmk_;
    ApGroupKeys group_;
    std::map<AirAddress, RsnLink> links_;
    uint64_t keyRandom_ = 0;
    qx::platform::Ticks lastRekey_ = 0;
    // WAPI, under mutex_: each station's link, the network's NMK and multicast key, the last
    // group PN sent.
    std::map<AirAddress, WapiLink> wapiLinks_;
    std::vector<uint8_t> wapiNmk_;
    std::vector<uint8_t> wapiMulticastKey_;
    crypto::WpiPn wapiGroupPn_{};
    std::set<AirAddress> dozing_;                                    // under mutex_
    std::map<AirAddress, std::deque<std::vector<uint8_t>>> held_;   // under mutex_
    uint64_t beaconNumber_ = 0;          // the AP thread's own: DTIM count
    uint8_t switchChannel_ = 0;          // under mutex_: 0 none announced
    int switchCount_ = -1;               // under mutex_: beacons left; -1 none
    struct BarPlan {
        qx::platform::Ticks next = 0;
        uint8_t left = 0;
        uint16_t startSequence = 0;
    };
    std::map<AirAddress, BarPlan> bars_;  // under mutex_
    std::atomic<bool> stop_{false};
    std::atomic<bool> beaconsPaused_{false};
    std::atomic<qx::platform::Ticks> lastBeacon_{-1};
    std::unique_ptr<qx::platform::HostThread> thread_;
};

}  // namespace qx::sim
