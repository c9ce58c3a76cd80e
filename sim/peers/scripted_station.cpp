/*
 * Plays a client station on the simulated air, from finding a beacon through authentication and
 * association to protected data and power save. One thread runs it: Run waits for frames or the
 * retry deadline, passes what it heard to Handle, then lets Step send or repeat the current
 * request. The phase in status_ decides which answers count and what goes out next. The thread's
 * handlers set deadline_ and triesLeft_ to steer Step, while mutex_ guards the status and counters
 * shared with outside callers. SendData, SetPowerSave and Leave send on the caller's thread and
 * need a join to have got far enough.
 */
#include "sim/peers/scripted_station.h"

#include <algorithm>

#include "sim/peers/scripted_station_frames.h"
#include "sim/peers/scripted_station_tim.h"

namespace qx::sim {
namespace {

using namespace station_frames;
using qx::platform::Ticks;

constexpr uint8_t FC_TYPE_SUBTYPE_MASK = 0xFC;
constexpr uint8_t FC_ASSOCIATION_RESPONSE = 0x10;
constexpr uint8_t FC_REASSOCIATION_RESPONSE = 0x30;
constexpr uint8_t FC_BEACON = 0x80;
constexpr uint8_t FC_DISASSOCIATION = 0xA0;
constexpr uint8_t FC_AUTHENTICATION = 0xB0;
constexpr uint8_t FC_DEAUTHENTICATION = 0xC0;
constexpr uint8_t TYPE_MASK = 0x0C;
constexpr uint8_t TYPE_DATA = 0x08;
constexpr uint8_t SUBTYPE_QOS = 0x80;
constexpr uint8_t SUBTYPE_NO_DATA = 0x40;
constexpr uint8_t FLAG_TO_DS = 0x01;
constexpr uint8_t FLAG_FROM_DS = 0x02;
constexpr uint8_t FLAG_MORE_FRAGMENTS = 0x04;
constexpr uint8_t FLAG_MORE_DATA = 0x20;
constexpr uint8_t FLAG_PROTECTED = 0x40;
constexpr uint8_t FLAG_ORDER = 0x80;
constexpr uint8_t QOS_TID_MASK = 0x0F;
constexpr uint8_t QOS_EOSP = 0x10;
constexpr uint8_t QOS_AMSDU_PRESENT = 0x80;
constexpr uint8_t NON_QOS_TID = 16;   // the reassembly slot of non-QoS frames

constexpr size_t HEADER_LEN = 24;
constexpr size_t QOS_CONTROL_LEN = 2;
constexpr size_t HT_CONTROL_LEN = 4;
constexpr size_t SEQUENCE_CONTROL = 22;
constexpr size_t ADDR1 = 4, ADDR2 = 10, ADDR3 = 16;
// A beacon's elements start after 12 bytes of fixed fields (timestamp, interval, capabilities), at
// offset 36.
constexpr size_t BEACON_ELEMENTS_AT = HEADER_LEN + 12;
constexpr size_t AMSDU_SUBHEADER_LEN = 14;
// The two top bits of the AID field are set on the air and are not part of the number: 0xC001
// gives AID 1.
constexpr uint16_t AID_MASK = 0x3FFF;
constexpr uint16_t REASON_LEAVING = 8;
constexpr uint8_t MPDU_RETRIES = 7;
constexpr uint8_t EID_SSID = 0;
constexpr uint8_t LAST_24GHZ_CHANNEL = 14;
// The longest Run sleeps when no retry is due sooner.
constexpr Ticks IDLE_WAIT = 100 * qx::platform::kTicksPerMs;

// 1, 2, 5.5, 11 (basic), 6, 9, 12, 18, 24, 36, 48, 54 Mb/s; 6, 12, 24 basic of eight OFDM.
const Bytes RATES_24GHZ = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
const Bytes RATES_5GHZ = {0x8C, 0x12, 0x98, 0x24, 0xB0, 0x48, 0x60, 0x6C};

AirAddress AddressAt(const std::vector<uint8_t>& f, size_t at) {
    AirAddress a{};
    std::copy_n(f.begin() + static_cast<long>(at), a.size(), a.begin());
    return a;
}

// Low byte first: 0x34 0x12 gives 0x1234. Callers check that at + 1 lies within the frame.
uint16_t Le16(const std::vector<uint8_t>& f, size_t at) { return static_cast<uint16_t>(f[at] | f[at + 1] << 8); }

bool Is24Ghz(uint8_t channel) { return channel <= LAST_24GHZ_CHANNEL; }

// A wanted signal strength at the receiver is turned into transmit power by adding the default
// path loss: with a loss of 70 dB, -60 dBm would need 10 dBm. The clamp keeps the sum within
// int8_t, where the cast would otherwise change its value.
int8_t PowerOf(const ScriptedStationConfig& c) {
    if (!c.rssiDbm) return c.powerDbm;
    return static_cast<int8_t>(std::clamp(*c.rssiDbm + Air::DEFAULT_PATH_LOSS_DB, -128, 127));
}

std::string RadioName(const AirAddress& a) {
    static const char* hex = "0123456789abcdef";
    std::string name = "sta-";
    for (uint8_t b : a) {
        name.push_back(hex[b >> 4]);
        name.push_back(hex[b & 0x0F]);
    }
    return name;
}

// The first element of a beacon's elements with this id: its body, or nothing.
std::optional<Bytes> BeaconElement(const std::vector<uint8_t>& f, uint8_t id) {
    // The loop condition guarantees that the id and length bytes can be read, and the check below
    // that the body can. An element running past the end stops the search, since nothing after it
    // can be located.
    for (size_t at = BEACON_ELEMENTS_AT; at + 2 <= f.size();) {
        const size_t length = f[at + 1];
        if (at + 2 + length > f.size()) return std::nullopt;
        if (f[at] == id) return Bytes(f.begin() + static_cast<long>(at + 2), f.begin() + static_cast<long>(at + 2 + length));
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace

// There is no default case, so a compiler can warn when a new phase is missing here; a value
// outside the enumeration gives the question mark.
const char* StationPhaseName(StationPhase phase) {
    switch (phase) {
    case StationPhase::Idle: return "idle";
    case StationPhase::Searching: return "searching";
    case StationPhase::Found: return "found";
    case StationPhase::Authenticating: return "authenticating";
    case StationPhase::Authenticated: return "authenticated";
    case StationPhase::Associating: return "associating";
    case StationPhase::Associated: return "associated";
    case StationPhase::Refused: return "refused";
    case StationPhase::Failed: return "failed";
    case StationPhase::Dropped: return "dropped";
    case StationPhase::Left: return "left";
    }
    return "?";
}

ScriptedStation::ScriptedStation(Air& air, const ScriptedStationConfig& config)
    : air_(air),
      config_([&] {
          ScriptedStationConfig c = config;
          // An empty rate list means the usual set of the channel's band, so SendAssociation can
          // use config_.rates as it is.
          if (c.rates.empty()) c.rates = Is24Ghz(c.channel) ? RATES_24GHZ : RATES_5GHZ;
          return c;
      }()),
      powerDbm_(PowerOf(config)),
      radio_(air.AddRadio(RadioName(config.address), config.channel, powerDbm_)),
      random_(config.seed) {
    air_.SetAckAddress(radio_, config_.address);
    // Started last, because Run uses the radio, the configuration and the acknowledgement address
    // at once.
    thread_ = std::make_unique<qx::platform::HostThread>([this] { Run(); });
}

ScriptedStation::~ScriptedStation() { Stop(); }

// The flag is set before the wake, so the thread sees it on waking and returns without handling
// what it heard. The radio is detuned only after the thread object is gone. The destructor calls
// this again after an explicit Stop, when there is no thread left to reset.
void ScriptedStation::Stop() {
    stop_ = true;
    air_.Wake(radio_);
    thread_.reset();
    air_.SetAckAddress(radio_, std::nullopt);
    air_.Tune(radio_, 0);   // off the air: a later scenario on the same air does not hear it
}

// Only leaves a request; Run resets the state on its own thread. Calls made before Run looks merge
// into one join.
void ScriptedStation::Join() {
    joinAsked_ = true;
    air_.Wake(radio_);
}

StationStatus ScriptedStation::Status() {
    qx::platform::MutexLock lock(mutex_);
    return status_;
}

ScriptedStationCounts ScriptedStation::Counts() {
    qx::platform::MutexLock lock(mutex_);
    return counts_;
}

std::vector<StationReceipt> ScriptedStation::Receipts() {
    qx::platform::MutexLock lock(mutex_);
    return receipts_;
}

// Seconds with a fraction, as the cast comes before the division. Callers in this file hold
// mutex_, under which Run sets joinedAt_.
double ScriptedStation::SinceJoin() const {
    return static_cast<double>(qx::platform::ClockNow() - joinedAt_) / qx::platform::kTicksPerSecond;
}

// Sequence numbers have 12 bits, so 4095 is followed by 0. The lock is needed because the
// station's thread and callers of SendData draw from the same counter.
uint16_t ScriptedStation::NextSequence() {
    qx::platform::MutexLock lock(sequenceMutex_);
    const uint16_t s = sequence_;
    sequence_ = static_cast<uint16_t>((sequence_ + 1) & 0x0FFF);
    return s;
}

uint32_t ScriptedStation::NextIv() {
    // A 64-bit linear congruential step (Knuth's MMIX constants); the IV from its top bits.
    qx::platform::MutexLock lock(sequenceMutex_);
    // The multiplication is meant to wrap modulo 2^64. Shifting by 40 leaves 24 bits, just what
    // the three IV bytes hold.
    random_ = random_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(random_ >> 40);
}

// Returns whether the frame was acknowledged within the allowed retries. CCK exists only in the
// 2.4 GHz band, so other channels use OFDM.
bool ScriptedStation::SendMpdu(std::vector<uint8_t> frame) {
    const AirPhy phy = Is24Ghz(config_.channel) ? AirPhy{AirMode::CCK, 0} : AirPhy{AirMode::OFDM, 0};
    return air_.SendAcknowledged(radio_, AirFrame{config_.channel, phy, powerDbm_, std::move(frame)}, MPDU_RETRIES)
        .acknowledged;
}

// Writes the sequence number above the four fragment bits: 0x123 becomes 0x1230, stored as 30 12
// in bytes 22 and 23. Data frames from SendData skip this method, as they are built with their
// number already in place.
void ScriptedStation::Send(std::vector<uint8_t> frame, bool acknowledged, uint16_t sequence) {
    if (frame.size() >= HEADER_LEN) {
        const uint16_t control = static_cast<uint16_t>(sequence << 4);
        frame[HEADER_LEN - 2] = static_cast<uint8_t>(control);
        frame[HEADER_LEN - 1] = static_cast<uint8_t>(control >> 8);
    }
    // The acknowledgement result is not used here; a join request without an answer is repeated by
    // Step.
    if (acknowledged) {
        SendMpdu(std::move(frame));
        return;
    }
    const AirPhy phy = Is24Ghz(config_.channel) ? AirPhy{AirMode::CCK, 0} : AirPhy{AirMode::OFDM, 0};
    air_.Transmit(radio_, AirFrame{config_.channel, phy, powerDbm_, std::move(frame)});
}

// Each try takes a new sequence number, so the receiver does not discard it as a repeat of the
// previous one. The BSSID must already be set, which HandleBeacon does before the phase becomes
// Authenticating.
void ScriptedStation::SendAuthentication() {
    const uint16_t algorithm = config_.auth == StationAuth::Shared ? AUTH_SHARED_KEY : AUTH_OPEN;
    Send(AuthenticationRequest(config_.address, Status().bssid, algorithm), true, NextSequence());
}

void ScriptedStation::SendAssociation() {
    Capabilities caps;
    caps.ssid = config_.ssid;
    caps.channel = config_.channel;
    caps.rates = config_.rates;
    // The privacy bit is announced for WEP as well as for the key-managed modes, although only the
    // latter are covered by Secured().
    caps.privacy = !config_.wepKey.empty() || Secured();
    caps.securityElement = SecurityElement();
    caps.wmm = config_.wmm;
    caps.ht = config_.ht;
    caps.vht = config_.vht;
    caps.bandwidthMhz = config_.bandwidthMhz;
    caps.listenInterval = config_.listenInterval;
    Send(AssociationRequest(config_.address, Status().bssid, caps), true, NextSequence());
}

// Each poll raises pollsOutstanding_ and HandleData lowers it when a unicast MSDU arrives, so a
// frame beyond the polls sent shows up as unasked. A PS-Poll carries the AID and has no sequence
// number, hence none is drawn, and it is transmitted once.
void ScriptedStation::SendPsPoll() {
    uint16_t aid;
    AirAddress bssid;
    {
        qx::platform::MutexLock lock(mutex_);
        aid = status_.aid;
        bssid = status_.bssid;
        ++counts_.psPolls;
        ++pollsOutstanding_;
    }
    const AirPhy phy = Is24Ghz(config_.channel) ? AirPhy{AirMode::CCK, 0} : AirPhy{AirMode::OFDM, 0};
    air_.Transmit(radio_, AirFrame{config_.channel, phy, powerDbm_, PsPoll(config_.address, bssid, aid)});
}

// Does nothing unless associated. The new state goes to the access point in the power management
// bit of a null frame, sent after the lock is released.
void ScriptedStation::SetPowerSave(bool on) {
    AirAddress bssid;
    {
        qx::platform::MutexLock lock(mutex_);
        if (status_.phase != StationPhase::Associated) return;
        dozing_ = on;
        bssid = status_.bssid;
    }
    Send(NullData(config_.address, bssid, on, config_.wmm), true, NextSequence());
}

// The phase changes before the frame goes out, so Handle takes no more data from then on. Does
// nothing unless associated.
void ScriptedStation::Leave() {
    AirAddress bssid;
    {
        qx::platform::MutexLock lock(mutex_);
        if (status_.phase != StationPhase::Associated) return;
        status_.phase = StationPhase::Left;
        dozing_ = false;
        bssid = status_.bssid;
    }
    Send(Disassociation(config_.address, bssid, REASON_LEAVING), true, NextSequence());
}

void ScriptedStation::Run() {
    for (;;) {
        const Ticks now = qx::platform::ClockNow();
        // Sleeps until a frame arrives, the radio is woken, the retry deadline passes or 100 ms
        // are over, whichever comes first.
        const std::vector<HeardFrame> heard = air_.WaitHeard(radio_, std::min(deadline_, now + IDLE_WAIT));
        if (stop_) return;
        // The exchange takes the request and clears it in one step, so a Join call arriving
        // meanwhile is kept for the next pass. Counts, receipts and the numbers seen are not
        // cleared and carry over into the new join.
        if (joinAsked_.exchange(false)) {
            {
                qx::platform::MutexLock lock(mutex_);
                status_ = StationStatus{};
                status_.phase = StationPhase::Searching;
                joinedAt_ = qx::platform::ClockNow();
                dozing_ = false;
                pollsOutstanding_ = 0;
            }
            qx::platform::MutexLock lock(keyMutex_);
            supplicant_.reset();   // a new join runs new handshakes
        }
        for (const HeardFrame& h : heard)
            if (!h.fcsError) Handle(h.frame.bytes);
        // The clock is read again because waiting and handling took time. A handler that set the
        // deadline to the present thus gets its request sent in this same pass.
        Step(qx::platform::ClockNow());
    }
}

// With three tries, requests go out at once and after the first and second timeouts; the third
// timeout finds triesLeft_ at 0 and ends the join as Failed.
void ScriptedStation::Step(Ticks now) {
    if (now < deadline_) return;
    const StationPhase phase = Status().phase;
    // A deadline left from an earlier phase may still expire, for instance after the access point
    // dropped the station; it is then switched off.
    if (phase != StationPhase::Authenticating && phase != StationPhase::Associating) {
        deadline_ = INT64_MAX;
        return;
    }
    if (triesLeft_ == 0) {
        qx::platform::MutexLock lock(mutex_);
        status_.phase = StationPhase::Failed;
        deadline_ = INT64_MAX;
        return;
    }
    --triesLeft_;
    deadline_ = now + config_.replyTimeoutMs * qx::platform::kTicksPerMs;
    if (phase == StationPhase::Authenticating) SendAuthentication();
    else SendAssociation();
}

void ScriptedStation::Handle(const std::vector<uint8_t>& f) {
    if (f.size() < HEADER_LEN) return;
    const uint8_t typeSubtype = f[0] & FC_TYPE_SUBTYPE_MASK;
    // Beacons go first, as they must be heard before any BSSID is known.
    if (typeSubtype == FC_BEACON) {
        HandleBeacon(f);
        return;
    }
    // Keeps frames to this station and to groups, which have the lowest bit of the first address
    // byte set.
    if (AddressAt(f, ADDR1) != config_.address && (f[ADDR1] & 0x01) == 0) return;
    // Comes after the address check, so frames for other stations do not enter the repeat record.
    // A frame sent again because its acknowledgement was lost is handled once.
    if (retries_.IsRepeat(f)) return;
    const StationStatus status = Status();
    // Before a beacon has matched there is no BSSID to compare with; afterwards only the chosen
    // access point is heard.
    if (status.phase == StationPhase::Idle || status.phase == StationPhase::Searching ||
        AddressAt(f, ADDR2) != status.bssid)
        return;
    if (typeSubtype == FC_AUTHENTICATION) HandleAuthentication(f);
    else if (typeSubtype == FC_ASSOCIATION_RESPONSE || typeSubtype == FC_REASSOCIATION_RESPONSE) HandleAssociationResponse(f);
    else if ((typeSubtype == FC_DEAUTHENTICATION || typeSubtype == FC_DISASSOCIATION) && f.size() >= HEADER_LEN + 2 &&
             AddressAt(f, ADDR1) == config_.address) {
        qx::platform::MutexLock lock(mutex_);
        // The phase is read again under the lock, because Leave may have changed it on another
        // thread since the copy above.
        const StationPhase p = status_.phase;
        // Associated, or a join stopped short whose frames the access point answers.
        if (p == StationPhase::Associated || p == StationPhase::Authenticated || p == StationPhase::Found ||
            typeSubtype == FC_DEAUTHENTICATION) {
            status_.phase = StationPhase::Dropped;
            status_.reason = Le16(f, HEADER_LEN);
            dozing_ = false;
        }
    } else if ((f[0] & TYPE_MASK) == TYPE_DATA && status.phase == StationPhase::Associated) HandleData(f);
}

void ScriptedStation::HandleBeacon(const std::vector<uint8_t>& f) {
    if (f.size() < BEACON_ELEMENTS_AT) return;
    const AirAddress bssid = AddressAt(f, ADDR3);
    const std::optional<Bytes> ssid = BeaconElement(f, EID_SSID);
    // A configured BSSID decides alone; the SSID is compared only without one, and a beacon
    // lacking the element then does not match.
    const bool ours = config_.bssid ? *config_.bssid == bssid
                                    : ssid && std::equal(ssid->begin(), ssid->end(), config_.ssid.begin(), config_.ssid.end());
    if (!ours) return;
    bool poll = false;
    bool start = false;
    {
        qx::platform::MutexLock lock(mutex_);
        if (status_.phase == StationPhase::Searching) {
            status_.bssid = bssid;
            status_.found = SinceJoin();
            start = config_.join != StationJoin::None;
            status_.phase = start ? StationPhase::Authenticating : StationPhase::Found;
        }
        // The first match fixes the BSSID, so another access point with the same SSID is ignored
        // for the rest of the join.
        if (bssid != status_.bssid) return;
        ++counts_.beacons;
        const std::optional<TimReading> tim = ReadBeaconTim(f, status_.aid);
        if (tim && tim->groupTraffic) ++counts_.groupTraffic;
        // Set anew by each beacon, and cleared by one without a readable TIM, so HandleData judges
        // group frames by the latest announcement.
        groupAnnounced_ = tim && tim->groupTraffic;
        if (tim && status_.phase == StationPhase::Associated && tim->forAid) {
            ++counts_.timSet;
            poll = dozing_;
        }
    }
    if (start) {
        NoteBeaconSecurity(f);
        triesLeft_ = config_.tries;
        deadline_ = qx::platform::ClockNow();   // the first try goes at once
    }
    // Sent after the lock is released, since SendPsPoll takes mutex_ itself.
    if (poll) SendPsPoll();
}

// Open authentication ends with message 2. With a shared key, a successful message 2 brings the
// challenge and message 4 the verdict, while a message 2 with an error code ends the attempt at
// once.
void ScriptedStation::HandleAuthentication(const std::vector<uint8_t>& f) {
    if (f.size() < HEADER_LEN + 6 || (f[1] & FLAG_PROTECTED) != 0 || Status().phase != StationPhase::Authenticating)
        return;
    const uint16_t algorithm = Le16(f, HEADER_LEN);
    const uint16_t sequence = Le16(f, HEADER_LEN + 2);
    const uint16_t code = Le16(f, HEADER_LEN + 4);
    const bool shared = config_.auth == StationAuth::Shared;
    if (algorithm != (shared ? AUTH_SHARED_KEY : AUTH_OPEN) || (sequence != 2 && sequence != 4)) return;
    if (shared && sequence == 2 && code == 0) {
        // The challenge text element follows the fixed fields.
        const size_t at = HEADER_LEN + 6;
        // The first test makes the id and length bytes readable, the last one the whole text: a
        // challenge of 128 bytes at offset 30 needs a frame of at least 160.
        if (f.size() < at + 2 || f[at] != EID_CHALLENGE || at + 2 + f[at + 1] > f.size()) return;
        const Bytes challenge(f.begin() + static_cast<long>(at + 2), f.begin() + static_cast<long>(at + 2 + f[at + 1]));
        const uint32_t n = NextIv();
        const uint8_t iv[3] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16)};
        Send(SharedKeyResponse(config_.address, Status().bssid, challenge, config_.wepKey, config_.wepKeyIndex, iv),
             true, NextSequence());
        // The phase stays Authenticating, so if message 4 does not come, Step starts over with
        // message 1 and uses up one of the remaining tries.
        deadline_ = qx::platform::ClockNow() + config_.replyTimeoutMs * qx::platform::kTicksPerMs;
        return;
    }
    {
        qx::platform::MutexLock lock(mutex_);
        status_.authStatus = code;
        if (code != 0) {
            status_.phase = StationPhase::Refused;
            deadline_ = INT64_MAX;
            return;
        }
        status_.authenticated = SinceJoin();
        if (config_.join == StationJoin::Authenticate) {
            status_.phase = StationPhase::Authenticated;
            deadline_ = INT64_MAX;
            return;
        }
        status_.phase = StationPhase::Associating;
    }
    // Association gets its own full set of tries, whatever authentication used.
    triesLeft_ = config_.tries;
    deadline_ = qx::platform::ClockNow();
}

void ScriptedStation::HandleAssociationResponse(const std::vector<uint8_t>& f) {
    if (f.size() < HEADER_LEN + 6 || Status().phase != StationPhase::Associating) return;
    const uint16_t code = Le16(f, HEADER_LEN + 2);
    // Any answer, even a refusal, ends the repeats.
    deadline_ = INT64_MAX;
    {
        qx::platform::MutexLock lock(mutex_);
        status_.assocStatus = code;
        status_.associationResponse = f;
        if (code != 0) {
            status_.phase = StationPhase::Refused;
            return;
        }
        status_.aid = Le16(f, HEADER_LEN + 4) & AID_MASK;
        status_.associated = SinceJoin();
        status_.phase = StationPhase::Associated;
    }
    // Runs on the thread that also handles data, so the supplicant is set up before the first
    // EAPOL frame is looked at. SetPowerSave has to follow the change to Associated, or it would
    // return without sending.
    StartSupplicant();
    if (config_.powerSave) SetPowerSave(true);
}

// Takes a data frame through its stages: power-save accounting, opening, reassembly, the Michael
// check, splitting of an A-MSDU and counting. Handshake messages leave the path at HandleEapol and
// are not counted as data.
void ScriptedStation::HandleData(const std::vector<uint8_t>& f) {
    // FromDS only: a frame of the access point's BSS (WDS frames carry both bits).
    if ((f[1] & (FLAG_FROM_DS | FLAG_TO_DS)) != FLAG_FROM_DS) return;
    const bool qos = (f[0] & SUBTYPE_QOS) != 0;
    // A plain frame has 24 bytes of header, a QoS frame 26, and one with HT Control 30. The order
    // flag signals HT Control only in QoS frames.
    const size_t header = HEADER_LEN + (qos ? QOS_CONTROL_LEN : 0) + (qos && (f[1] & FLAG_ORDER) ? HT_CONTROL_LEN : 0);
    if (f.size() < header) return;
    const bool group = (f[ADDR1] & 0x01) != 0;
    const uint8_t fragment = f[SEQUENCE_CONTROL] & 0x0F;
    bool poll = false;
    {
        // Power-save delivery: a unicast MSDU (its first fragment) answers one PS-Poll; a group
        // frame follows a beacon whose TIM announced group traffic; More Data asks for the next.
        qx::platform::MutexLock lock(mutex_);
        if (qos && (f[HEADER_LEN] & QOS_EOSP) && !group) ++counts_.eosp;
        if (f[1] & FLAG_MORE_DATA) ++counts_.moreData;
        if (dozing_ && group && !groupAnnounced_) ++counts_.groupUnannounced;
        if (dozing_ && !group && fragment == 0) {
            if (pollsOutstanding_ > 0) --pollsOutstanding_;
            else ++counts_.unasked;
        }
        // Waits for the last fragment, so a fragmented MSDU leads to one further poll and not to
        // one per fragment.
        poll = dozing_ && !group && (f[1] & FLAG_MORE_DATA) != 0 && (f[1] & FLAG_MORE_FRAGMENTS) == 0;
    }
    if (poll) SendPsPoll();
    // Placed after the poll, so a null frame with More Data set still asks for the next one.
    if ((f[0] & SUBTYPE_NO_DATA) != 0) return;
    Bytes body(f.begin() + static_cast<long>(header), f.end());
    // Non-QoS frames get a reassembly slot of their own, apart from the fragments of TID 0, though
    // they count as TID 0 for the keys.
    const uint8_t tid = qos ? f[HEADER_LEN] & QOS_TID_MASK : NON_QOS_TID;
    if (Secured()) {
        // Unprotected, only a whole EAPOL MSDU is taken; protected, under the keys in place.
        if (!(f[1] & FLAG_PROTECTED)) {
            // These frames bypass Reassemble, so a fragment could not be completed and is dropped
            // as plaintext.
            if (IsEapolMsdu(body) && fragment == 0 && !(f[1] & FLAG_MORE_FRAGMENTS)) {
                HandleEapol(body);
                return;
            }
            qx::platform::MutexLock lock(mutex_);
            ++counts_.plaintextDropped;
            return;
        }
        const std::optional<Bytes> opened = OpenProtected(f, header, qos ? tid : 0);
        if (!opened) return;
        // The opened frame still has its header, which is cut off here.
        body.assign(opened->begin() + static_cast<long>(header), opened->end());
    } else if (f[1] & FLAG_PROTECTED) {
        // Stays false when no WEP key is configured, so the frame is counted as undecryptable.
        bool ok = false;
        body = config_.wepKey.empty() ? Bytes{} : WepOpen(f, header, config_.wepKey, &ok);
        if (!ok) {
            qx::platform::MutexLock lock(mutex_);
            ++counts_.undecryptable;
            return;
        }
    }
    std::optional<Bytes> whole = Reassemble(f, std::move(body), tid);
    // Michael covers the MSDU before fragmentation, so it can be checked only on the reassembled
    // whole.
    if (whole && Secured()) {
        whole = CheckMichael(f, std::move(*whole), qos ? tid : 0);
        if (whole && IsEapolMsdu(*whole)) {
            HandleEapol(*whole);
            return;
        }
    }
    if (!whole) return;
    // The MSDUs: the body, or an A-MSDU's subframes (destination, source, big-endian length).
    std::vector<std::pair<AirAddress, Bytes>> msdus;
    if (qos && (f[HEADER_LEN] & QOS_AMSDU_PRESENT)) {
        for (size_t at = 0; at + AMSDU_SUBHEADER_LEN <= whole->size();) {
            const size_t length = static_cast<size_t>((*whole)[at + 12] << 8 | (*whole)[at + 13]);
            // A subframe running past the end stops the split; those already taken are kept.
            if (at + AMSDU_SUBHEADER_LEN + length > whole->size()) break;
            const auto from = whole->begin() + static_cast<long>(at + AMSDU_SUBHEADER_LEN);
            msdus.emplace_back(AddressAt(*whole, at + 6), Bytes(from, from + static_cast<long>(length)));
            // Subframes start at multiples of four: 14 + 50 bytes fill 64 exactly, while 14 + 51
            // make 65 and the next one starts at 68.
            at += (AMSDU_SUBHEADER_LEN + length + 3) & ~size_t{3};
        }
    } else {
        msdus.emplace_back(AddressAt(f, ADDR3), *whole);
    }
    ReceiveMsdus(msdus);
}

// Returns the MSDU once it is complete and nothing before that. An unfragmented frame passes
// straight through and leaves any partial MSDU in place.
std::optional<std::vector<uint8_t>> ScriptedStation::Reassemble(const std::vector<uint8_t>& f, Bytes body, uint8_t tid) {
    const uint16_t sequence = static_cast<uint16_t>(Le16(f, SEQUENCE_CONTROL) >> 4);
    const uint8_t fragment = f[SEQUENCE_CONTROL] & 0x0F;
    const bool more = (f[1] & FLAG_MORE_FRAGMENTS) != 0;
    if (fragment == 0 && !more) return body;
    const auto key = std::make_pair(AddressAt(f, ADDR2), tid);
    if (fragment == 0) {
        // A new first fragment replaces whatever was left unfinished for the same sender and TID.
        partials_[key] = Partial{sequence, 1, std::move(body)};
        return std::nullopt;
    }
    const auto it = partials_.find(key);
    // Fragments must arrive in order under one sequence number. If 0 is followed by 2, the partial
    // MSDU is discarded, and a later 3 finds none and is counted as dropped too.
    if (it == partials_.end() || it->second.sequence != sequence || it->second.nextFragment != fragment) {
        if (it != partials_.end()) partials_.erase(it);
        qx::platform::MutexLock lock(mutex_);
        ++counts_.fragmentsDropped;
        return std::nullopt;
    }
    it->second.body.insert(it->second.body.end(), body.begin(), body.end());
    ++it->second.nextFragment;
    if (more) return std::nullopt;
    Bytes whole = std::move(it->second.body);
    partials_.erase(it);
    return whole;
}

// Numbered MSDUs are told apart by source and number together, so two senders may use the same
// numbers. Those without a number are counted but leave no receipt and cannot be recognised as
// duplicates.
void ScriptedStation::ReceiveMsdus(const std::vector<std::pair<AirAddress, Bytes>>& msdus) {
    qx::platform::MutexLock lock(mutex_);
    for (const auto& [source, msdu] : msdus) {
        if (source == config_.address) continue;   // its own group frame, sent back into the BSS
        uint32_t number = 0;
        const bool numbered = MsduNumber(msdu.data(), msdu.size(), &number);
        if (numbered && !numbersSeen_.insert({source, number}).second) {
            ++counts_.duplicated;
            continue;
        }
        ++counts_.rxFrames;
        if (numbered) receipts_.push_back({number, source});
    }
}

// Returns how many MSDUs were acknowledged in full, which may be fewer than planned. It stops
// early when the keys for protection or Michael are not available, and returns 0 when no access
// point has been joined or found.
uint64_t ScriptedStation::SendData(const DataPlan& plan) {
    AirAddress bssid;
    bool dozing;
    {
        // Associated, or where a join stopped short: such frames test the access point's class checks.
        qx::platform::MutexLock lock(mutex_);
        const StationPhase p = status_.phase;
        if (p != StationPhase::Associated && p != StationPhase::Authenticated && p != StationPhase::Found) return 0;
        bssid = status_.bssid;
        dozing = dozing_;
    }
    uint64_t delivered = 0;
    const uint32_t perFrame = plan.amsdu ? 2 : 1;
    for (uint32_t i = 0; i < plan.count; i += perFrame) {
        // The last A-MSDU may carry a single subframe: a count of 5 goes out as 2, 2 and 1.
        const uint32_t inFrame = std::min(perFrame, plan.count - i);
        const uint16_t sequence = NextSequence();
        std::vector<Bytes> mpdus;
        if (plan.amsdu) {
            std::vector<AmsduSubframe> subframes;
            for (uint32_t k = 0; k < inFrame; ++k)
                subframes.push_back({plan.destination, NumberedMsdu(plan.firstNumber + i + k, plan.length)});
            Bytes frame = AmsduFrame(config_.address, bssid, subframes, plan.tid, sequence);
            if (TkipPairwise()) {
                // Michael over the whole A-MSDU, the destination of its header (Address 3).
                Bytes body(frame.begin() + HEADER_LEN + QOS_CONTROL_LEN, frame.end());
                if (!AppendMichael(body, AddressAt(frame, ADDR3), plan.tid)) return delivered;
                // The body has grown by the Michael value, so the frame is cut back to its 26-byte
                // header and the body put in again.
                frame.resize(HEADER_LEN + QOS_CONTROL_LEN);
                frame.insert(frame.end(), body.begin(), body.end());
            }
            if (!config_.wepKey.empty()) {
                const uint32_t n = NextIv();
                const uint8_t iv[3] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16)};
                frame = WepSeal(frame, HEADER_LEN + QOS_CONTROL_LEN, config_.wepKey, config_.wepKeyIndex, iv);
            }
            mpdus.push_back(std::move(frame));
        } else {
            DataFrame d;
            d.station = config_.address;
            d.bssid = bssid;
            d.destination = plan.destination;
            d.msdu = NumberedMsdu(plan.firstNumber + i, plan.length);
            d.qos = plan.qos;
            d.tid = plan.tid;
            d.sequence = sequence;
            d.fragThreshold = config_.fragThreshold;
            d.powerManagement = dozing;
            // TKIP's Michael covers the whole MSDU, before it is fragmented.
            if (TkipPairwise() && !AppendMichael(d.msdu, plan.destination, plan.qos ? plan.tid : 0)) return delivered;
            mpdus = DataFrames(d, config_.wepKey, config_.wepKeyIndex, NextIv());
        }
        // Follows fragmentation, so each MPDU is sealed separately, just as HandleData opens them
        // before reassembly.
        if (Secured()) {
            // No data leaves before message 4.
            std::optional<std::vector<Bytes>> sealed =
                ProtectOutgoing(std::move(mpdus), HEADER_LEN + (plan.qos || plan.amsdu ? QOS_CONTROL_LEN : 0));
            if (!sealed) return delivered;
            mpdus = std::move(*sealed);
        }
        bool ok = true;
        // Once a fragment goes unacknowledged the rest are not sent, since the receiver could no
        // longer complete the MSDU.
        for (Bytes& mpdu : mpdus) ok = ok && SendMpdu(std::move(mpdu));
        qx::platform::MutexLock lock(mutex_);
        // Counts MSDUs, not frames on the air, and includes those that are then counted as lost.
        counts_.txFrames += inFrame;
        if (ok) delivered += inFrame;
        else counts_.lost += inFrame;
    }
    return delivered;
}

}  // namespace qx::sim
