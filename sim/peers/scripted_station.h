// A scripted station on the air, written from IEEE 802.11 and independent of the driver: it
// finds its network by the SSID (or the BSSID) in the beacons it hears, authenticates (open
// system, or shared key: the challenge of frame 2 returned WEP-sealed in frame 3), associates
// with its chosen rates and its WMM, HT and VHT capabilities, and keeps the AID of a
// successful answer. In power save it tells the access point so with a null frame, reads the
// TIM of every beacon of its network (sim/peers/scripted_station_tim.h) and, when its AID bit
// is set, fetches one frame with a PS-Poll, and another each time a frame comes with More
// Data. It sends numbered MSDUs To-DS (QoS or not, in fragments, or several in an A-MSDU;
// WEP-sealed on a WEP network) and counts what it sends, what comes back, what its MAC could
// not deliver and what came twice. It reassembles the fragments it receives, drops repeats of a
// retried frame, takes A-MSDUs apart and opens WEP; in power save it checks that each frame it
// got was asked for by a PS-Poll and that group frames follow a beacon announcing them. It can
// stop its join short (authenticated only, or not at all: frames then test the access point's
// class checks) and leave its network (Leave: a disassociation). Frames are built in
// sim/peers/scripted_station_frames.h.
//
// On a WPA or WPA2 personal network (a passphrase given) it asks for its protocol and pairwise
// cipher in its association request, runs the 4-way and group handshakes with its supplicant
// (sim/peers/station_supplicant.h), then protects its data with TKIP (Michael, then RC4 per
// MPDU) or CCMP and opens the access point's unicast and group frames under the keys in place,
// packet numbers rising per key (sim/peers/scripted_station_rsn.cpp). Until message 4 no data
// but EAPOL leaves or is taken, and after it no unprotected data is taken. On command it
// misbehaves (Misbehave).
//
//   qx::sim::ScriptedStationConfig cfg;
//   cfg.ssid = "lab"; cfg.channel = 36; cfg.ht = true; cfg.powerSave = true;
//   qx::sim::ScriptedStation sta(air, cfg);
//   sta.Join();
//   ... sta.Status().phase == qx::sim::StationPhase::Associated ...
//
// A platform thread does the work on the virtual clock; Stop() (or the destructor) ends it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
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
#include "sim/peers/station_supplicant.h"

namespace qx::sim {

enum class StationAuth : uint8_t { Open, Shared };
// How far Join goes: associated, authenticated only, or not at all (the network found).
enum class StationJoin : uint8_t { Associate, Authenticate, None };

struct ScriptedStationConfig {
    AirAddress address{0x02, 0x5A, 0x00, 0x00, 0x00, 0x01};
    std::string ssid = "qx-ap";
    std::optional<AirAddress> bssid;     // when given, its beacons are the network's whatever their SSID
    uint8_t channel = 6;
    StationAuth auth = StationAuth::Open;
    StationJoin join = StationJoin::Associate;
    std::vector<uint8_t> wepKey;         // WEP network: the 5- or 13-byte key; empty: open network
    uint8_t wepKeyIndex = 0;
    std::vector<uint8_t> rates;          // 500 kb/s units, bit 7 basic; empty: the band's full set
    bool wmm = true;
    bool ht = false;
    bool vht = false;                    // 5 GHz only
    uint8_t bandwidthMhz = 20;           // 20, 40 (HT) or 80 (VHT)
    bool powerSave = false;              // doze once associated
    uint16_t listenInterval = 10;        // beacon intervals, in the association request
    std::optional<int> rssiDbm;          // heard at this level (the power is set from it)
    int8_t powerDbm = 20;
    uint16_t fragThreshold = 0;          // data: 0 one frame, else fragments of this many body bytes
    uint32_t replyTimeoutMs = 300;       // an authentication or association step unanswered this long
    uint8_t tries = 3;                   // is sent again, at most this many times in all
    uint64_t seed = 1;                   // WEP IVs and nonces
    // WPA/WPA2 personal: the passphrase (8-63 characters; empty: not such a network), the
    // protocol (WPA2's RSN element or WPA's vendor element) and the pairwise cipher it asks for.
    std::string passphrase;
    bool rsn = true;
    bool ccmp = true;
    uint32_t badMicMessage2s = 0;        // this many first message 2s carry a broken MIC
};

// What a station does wrong on command (Misbehave).
enum class StationMisbehaviour : uint8_t {
    ReplayMessage4,        // its last message 4 again, counter and all
    ReplayGroup2,          // its last group message 2 again
    UnsignedReport,        // a MIC-failure report without a MIC
    UnsignedRequest,       // a pairwise key request without a MIC
    SignedReport,          // a MIC-failure report under the KCK, fresh request counter
    SignedPairwiseRequest, // a request for a new PTK, signed
    SignedGroupRequest,    // a request for a new GTK, signed
    EapolStartBurst,       // EAPOL-Start frames, several in a row
    Overlong,              // message 4 whose key data length runs past the frame
};
// "replay-msg4", "replay-group2", "unsigned-report", "unsigned-request", "signed-report",
// "pairwise-request", "group-request", "eapol-start", "overlong".
const char* StationMisbehaviourName(StationMisbehaviour m);
std::optional<StationMisbehaviour> StationMisbehaviourFromName(const std::string& name);
constexpr uint32_t EAPOL_START_BURST = 5;

// Found and Authenticated end a join that stops short (StationJoin); Left follows Leave().
enum class StationPhase : uint8_t {
    Idle, Searching, Found, Authenticating, Authenticated, Associating, Associated, Refused, Failed, Dropped, Left
};
const char* StationPhaseName(StationPhase phase);

struct StationStatus {
    StationPhase phase = StationPhase::Idle;
    AirAddress bssid{};
    uint16_t aid = 0;
    uint16_t authStatus = 0xFFFF;        // of the last frame 2 or 4 (0xFFFF: none)
    uint16_t assocStatus = 0xFFFF;       // of the association response
    uint16_t reason = 0;                 // of a deauthentication or disassociation heard
    // Virtual seconds from Join to: the first beacon of the network, authentication done,
    // association done (-1: not reached).
    double found = -1, authenticated = -1, associated = -1;
    std::vector<uint8_t> associationResponse;  // whole, as heard
    // WPA/WPA2: virtual seconds from Join to the PTK (message 4) and to the last group key
    // put in place (-1: not yet), the key id in use and how many group keys were taken.
    double secured = -1, grouped = -1;
    uint8_t groupIndex = 0;
    uint32_t groupKeys = 0;
};

struct ScriptedStationCounts {
    uint64_t txFrames = 0;               // MSDUs sent
    uint64_t rxFrames = 0;               // distinct MSDUs received (retries dropped)
    uint64_t lost = 0;                   // MSDUs its MAC could not deliver (an MPDU out of tries)
    uint64_t duplicated = 0;             // numbered MSDUs received again
    uint64_t psPolls = 0;
    uint64_t beacons = 0;                // of its network
    uint64_t timSet = 0;                 // of those, beacons whose TIM has its AID bit
    uint64_t groupTraffic = 0;           // beacons whose TIM announces group traffic
    uint64_t undecryptable = 0;          // WEP frames whose ICV failed
    uint64_t moreData = 0;               // data frames to it or to a group with More Data set
    uint64_t eosp = 0;                   // QoS frames to it with EOSP set
    uint64_t unasked = 0;                // unicast frames while dozing that no PS-Poll asked for
    uint64_t groupUnannounced = 0;       // group frames while dozing after a beacon announcing none
    uint64_t fragmentsDropped = 0;       // fragments out of order or of no MSDU begun
    // WPA/WPA2: frames whose TKIP Michael MIC failed, whose packet number did not rise, that
    // came unprotected (EAPOL aside), and group frames opened under a group key.
    uint64_t michaelFailures = 0;
    uint64_t replays = 0;
    uint64_t plaintextDropped = 0;
    uint64_t groupOpened = 0;
    uint64_t eapolSent = 0, eapolHeard = 0;
    uint32_t misbehaviours = 0;          // misbehaving frames sent
};

// One numbered MSDU received: its number and the source address (Address 3 FromDS).
struct StationReceipt {
    uint32_t number = 0;
    AirAddress source{};
};

class ScriptedStation {
public:
    ScriptedStation(Air& air, const ScriptedStationConfig& config);
    ~ScriptedStation();
    ScriptedStation(const ScriptedStation&) = delete;
    ScriptedStation& operator=(const ScriptedStation&) = delete;

    void Stop();
    RadioId Radio() const { return radio_; }
    const ScriptedStationConfig& Config() const { return config_; }
    // Starts joining (again, after a refusal, failure or drop): search, authenticate, associate.
    void Join();
    StationStatus Status();
    ScriptedStationCounts Counts();
    std::vector<StationReceipt> Receipts();
    // Sends `count` numbered MSDUs of `length` bytes (numbers from `firstNumber`) To-DS to
    // `destination`; `qos` with TID `tid`; with `amsdu` two at a time in one A-MSDU. Returns
    // the MSDUs delivered (acknowledged). Any thread; nothing while not associated.
    struct DataPlan {
        AirAddress destination{};
        uint32_t count = 1;
        uint32_t firstNumber = 0;
        size_t length = 100;
        bool qos = true;
        uint8_t tid = 0;
        bool amsdu = false;
    };
    uint64_t SendData(const DataPlan& plan);
    // Leaves power save (a null frame without the power-management bit) or enters it.
    void SetPowerSave(bool on);
    // Leaves the network: a disassociation (reason 8, leaving) to the access point, then the
    // phase Left. Nothing when not associated.
    void Leave();
    // Sends the misbehaviour's frame(s) now; false when there is nothing to send yet (no
    // handshake run, or not a WPA/WPA2 network).
    bool Misbehave(StationMisbehaviour what);
    // The supplicant's tallies (zero when not a WPA/WPA2 network).
    StationSupplicantCounts KeyCounts();

private:
    void Run();
    void Send(std::vector<uint8_t> frame, bool acknowledged, uint16_t sequence);
    bool SendMpdu(std::vector<uint8_t> frame);   // acknowledged; numbered by the caller
    uint16_t NextSequence();
    uint32_t NextIv();                  // a WEP IV (24 bits) from the seed
    void Handle(const std::vector<uint8_t>& frame);
    void HandleBeacon(const std::vector<uint8_t>& frame);
    void HandleAuthentication(const std::vector<uint8_t>& frame);
    void HandleAssociationResponse(const std::vector<uint8_t>& frame);
    void HandleData(const std::vector<uint8_t>& frame);
    // The MSDU body of a data frame once its last fragment came (nothing before, or when a
    // fragment does not follow the one before).
    std::optional<std::vector<uint8_t>> Reassemble(const std::vector<uint8_t>& frame, std::vector<uint8_t> body,
                                                   uint8_t tid);
    void ReceiveMsdus(const std::vector<std::pair<AirAddress, std::vector<uint8_t>>>& msdus);
    void Step(qx::platform::Ticks now);          // the join's next send or timeout
    void SendAuthentication();
    void SendAssociation();
    void SendPsPoll();
    double SinceJoin() const;
    // WPA/WPA2 (scripted_station_rsn.cpp).
    bool Secured() const { return !config_.passphrase.empty(); }
    void NoteBeaconSecurity(const std::vector<uint8_t>& beacon);
    std::vector<uint8_t> SecurityElement();                // for the association request
    void StartSupplicant();                                // on association
    void HandleEapol(const std::vector<uint8_t>& eapol);
    void SendEapol(const std::vector<uint8_t>& eapol, const std::optional<StationPairwiseKeys>& keys);
    // A received protected MPDU opened (its header kept, the MPDU data after it; TKIP's
    // Michael still on the last fragment); nothing when it does not open or replays.
    std::optional<std::vector<uint8_t>> OpenProtected(const std::vector<uint8_t>& frame, size_t header, uint8_t tid);
    // TKIP: the reassembled MSDU's Michael checked and cut off; nothing when it fails.
    std::optional<std::vector<uint8_t>> CheckMichael(const std::vector<uint8_t>& frame, std::vector<uint8_t> msdu,
                                                     uint8_t tid);
    // TKIP: the Michael MIC of an MSDU to send appended (before fragmentation); false before message 4.
    bool AppendMichael(std::vector<uint8_t>& msdu, const AirAddress& destination, uint8_t priority);
    // The MPDUs of a frame to send, protected under the pairwise key; nothing before message 4.
    std::optional<std::vector<std::vector<uint8_t>>> ProtectOutgoing(std::vector<std::vector<uint8_t>> mpdus,
                                                                     size_t header);
    bool TkipPairwise() const { return Secured() && !config_.ccmp; }

    Air& air_;
    const ScriptedStationConfig config_;
    const int8_t powerDbm_;
    const RadioId radio_;
    qx::platform::Mutex sequenceMutex_;
    uint16_t sequence_ = 0;              // under sequenceMutex_
    qx::platform::Mutex mutex_;
    StationStatus status_;               // under mutex_
    ScriptedStationCounts counts_;       // under mutex_
    std::vector<StationReceipt> receipts_;  // under mutex_
    std::set<std::pair<AirAddress, uint32_t>> numbersSeen_;  // under mutex_
    bool dozing_ = false;                // under mutex_
    uint32_t pollsOutstanding_ = 0;      // under mutex_: PS-Polls sent and not yet answered
    bool groupAnnounced_ = false;        // under mutex_: the last beacon announced group traffic
    // A fragmented MSDU being received, per transmitter and TID (non-QoS: 16).
    struct Partial {
        uint16_t sequence = 0;
        uint8_t nextFragment = 0;
        std::vector<uint8_t> body;
    };
    std::map<std::pair<AirAddress, uint8_t>, Partial> partials_;  // the station thread's own
    RetryFilter retries_;                // the station thread's own
    uint64_t random_;                    // under sequenceMutex_: WEP IVs
    uint8_t triesLeft_ = 0;              // the station thread's own
    qx::platform::Ticks deadline_ = INT64_MAX;  // the station thread's own: resend or give up
    qx::platform::Ticks joinedAt_ = 0;   // under mutex_
    qx::platform::Mutex keyMutex_;
    std::vector<uint8_t> apElement_;     // under keyMutex_: the beacon's RSN or WPA element, whole
    std::unique_ptr<StationSupplicant> supplicant_;  // under keyMutex_
    uint64_t txPn_ = 0;                  // under keyMutex_: the pairwise key's last packet number
    bool txKeysReady_ = false;           // under keyMutex_: the PTK's message 4 went out
    std::map<uint8_t, uint64_t> rxPn_;   // under keyMutex_: per TID, the pairwise key's last taken
    std::map<std::pair<uint8_t, std::vector<uint8_t>>, uint64_t> groupRxPn_;  // under keyMutex_: per group key
    std::atomic<bool> joinAsked_{false};
    std::atomic<bool> stop_{false};
    std::unique_ptr<qx::platform::HostThread> thread_;
};

}  // namespace qx::sim
