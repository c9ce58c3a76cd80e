// The scripted station's WPA/WPA2 personal side: its RSN or WPA element (the group cipher the
// beacon names, its own pairwise cipher, PSK), the supplicant started at association with the
// PMK of the passphrase, EAPOL frames carried as data (protected once a PTK is in place),
// pairwise and group frames opened with the packet number rising per key, and its own frames
// protected with TKIP or CCMP.
#include <algorithm>

#include "sim/crypto/aes_ccm.h"
#include "sim/crypto/hashes.h"
#include "sim/crypto/tkip.h"
#include "sim/peers/scripted_station.h"
#include "sim/peers/scripted_station_frames.h"

namespace qx::sim {
namespace {

using namespace station_frames;

constexpr uint8_t EID_RSN = 48;
constexpr uint8_t EID_VENDOR = 221;
constexpr uint8_t RSN_OUI[3] = {0x00, 0x0F, 0xAC};
constexpr uint8_t WPA_OUI[3] = {0x00, 0x50, 0xF2};
constexpr uint8_t WPA_TYPE = 1;
constexpr uint8_t SUITE_TKIP = 2;
constexpr uint8_t SUITE_CCMP = 4;
constexpr uint8_t AKM_PSK = 2;
constexpr size_t RSN_GROUP_TYPE_AT = 7;     // id, length, version, OUI: the group suite's type
constexpr size_t WPA_GROUP_TYPE_AT = 11;    // id, length, OUI and type, version, OUI
constexpr size_t HEADER_LEN = 24;
constexpr size_t ADDR1 = 4, ADDR3 = 16;
// The elements start after the timestamp (8 bytes), beacon interval (2) and capability field (2),
// so at byte 36 of the frame.
constexpr size_t BEACON_ELEMENTS_AT = HEADER_LEN + 12;
constexpr size_t KEY_ID_BYTE = 3;           // in the TKIP IV and the CCMP header
constexpr uint8_t KEY_ID_SHIFT = 6;
constexpr uint8_t FLAG_MORE_FRAGMENTS = 0x04;
constexpr size_t GTK_LEN_TKIP = 32;
constexpr size_t GROUP_TX_MIC_AT = 16;      // the access point's Michael key in a TKIP GTK

void Suite(Bytes& out, const uint8_t (&oui)[3], uint8_t type) {
    out.insert(out.end(), std::begin(oui), std::end(oui));
    out.push_back(type);
}

// The RSN element or the WPA vendor element of a beacon, whole (empty when it has none).
Bytes BeaconSecurityElement(const Bytes& f, bool rsn) {
    // The loop condition checks that an element's two-byte head and its counted body both lie
    // inside the frame before anything in it is read, so a truncated last element ends the walk
    // and counts as absent. The vendor match also needs a length of at least 4, because it reads
    // the OUI and the type byte behind it.
    for (size_t at = BEACON_ELEMENTS_AT; at + 2 <= f.size() && at + 2 + f[at + 1] <= f.size(); at += 2 + f[at + 1]) {
        const bool match = rsn ? f[at] == EID_RSN
                               : f[at] == EID_VENDOR && f[at + 1] >= 4 &&
                                     std::equal(std::begin(WPA_OUI), std::end(WPA_OUI), f.begin() + static_cast<long>(at + 2)) &&
                                     f[at + 5] == WPA_TYPE;
        if (match) return Bytes(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + 2 + f[at + 1]));
    }
    return {};
}

crypto::MacAddress Mac(const Bytes& f, size_t at) {
    crypto::MacAddress a{};
    std::copy_n(f.begin() + static_cast<long>(at), a.size(), a.begin());
    return a;
}

}  // namespace

const char* StationMisbehaviourName(StationMisbehaviour m) {
    switch (m) {
    case StationMisbehaviour::ReplayMessage4: return "replay-msg4";
    case StationMisbehaviour::ReplayGroup2: return "replay-group2";
    case StationMisbehaviour::UnsignedReport: return "unsigned-report";
    case StationMisbehaviour::UnsignedRequest: return "unsigned-request";
    case StationMisbehaviour::SignedReport: return "signed-report";
    case StationMisbehaviour::SignedPairwiseRequest: return "pairwise-request";
    case StationMisbehaviour::SignedGroupRequest: return "group-request";
    case StationMisbehaviour::EapolStartBurst: return "eapol-start";
    case StationMisbehaviour::Overlong: return "overlong";
    }
    return "?";
}

// Tries the values from 0 up to Overlong against the name function, so the two directions cannot
// disagree. This relies on Overlong having the highest value: an enumerator placed after it would
// have a name but not be found by it. An unknown name gives nothing.
std::optional<StationMisbehaviour> StationMisbehaviourFromName(const std::string& name) {
    for (uint8_t i = 0; i <= static_cast<uint8_t>(StationMisbehaviour::Overlong); ++i) {
        const auto m = static_cast<StationMisbehaviour>(i);
        if (name == StationMisbehaviourName(m)) return m;
    }
    return std::nullopt;
}

// Keeps the element for two later uses: SecurityElement takes the group cipher from it, and
// StartSupplicant hands it to the supplicant, which compares it with the key data of message 3.
// Each call replaces what was kept, also with an empty element when the beacon has none.
void ScriptedStation::NoteBeaconSecurity(const std::vector<uint8_t>& beacon) {
    if (!Secured()) return;
    qx::platform::MutexLock lock(keyMutex_);
    apElement_ = BeaconSecurityElement(beacon, config_.rsn);
}

// Builds the element body first and the id and length last, since the length is that of the
// finished body. For RSN that is version 2, group suite 4, count and pairwise suite 6, count and
// AKM suite 6, capabilities 2: 20 bytes. WPA has no capabilities but opens with its OUI and type:
// 22 bytes.
Bytes ScriptedStation::SecurityElement() {
    if (!Secured()) return {};
    uint8_t group = config_.ccmp ? SUITE_CCMP : SUITE_TKIP;
    {
        // The group cipher is the network's: as its beacon names it.
        qx::platform::MutexLock lock(keyMutex_);
        const size_t at = config_.rsn ? RSN_GROUP_TYPE_AT : WPA_GROUP_TYPE_AT;
        // With no beacon element kept, or one too short to hold a group suite, the station's own
        // pairwise cipher stands in. A CCMP station whose beacon names type 2 here asks for a TKIP
        // group cipher beside its CCMP pairwise one.
        if (apElement_.size() > at) group = apElement_[at];
    }
    const uint8_t pairwise = config_.ccmp ? SUITE_CCMP : SUITE_TKIP;
    Bytes body;
    if (!config_.rsn) Suite(body, WPA_OUI, WPA_TYPE);
    body.insert(body.end(), {0x01, 0x00});                       // version 1
    const uint8_t(&oui)[3] = config_.rsn ? RSN_OUI : WPA_OUI;
    Suite(body, oui, group);
    // A little-endian count of one pairwise suite; the same two bytes further down count one AKM
    // suite.
    body.insert(body.end(), {0x01, 0x00});
    Suite(body, oui, pairwise);
    body.insert(body.end(), {0x01, 0x00});
    Suite(body, oui, AKM_PSK);
    if (config_.rsn) body.insert(body.end(), {0x00, 0x00});     // RSN capabilities
    Bytes element = {config_.rsn ? EID_RSN : EID_VENDOR, static_cast<uint8_t>(body.size())};
    element.insert(element.end(), body.begin(), body.end());
    return element;
}

// Replaces any earlier supplicant and with it the keys and handshake state it held, so the packet
// numbers on both sides start again too. Does nothing on a network without WPA or WPA2.
void ScriptedStation::StartSupplicant() {
    if (!Secured()) return;
    StationSupplicantConfig c;
    c.rsn = config_.rsn;
    c.ccmp = config_.ccmp;
    const std::array<uint8_t, 32> pmk = crypto::PassphrasePmk(config_.passphrase, config_.ssid);
    c.pmk.assign(pmk.begin(), pmk.end());
    c.spa = config_.address;
    c.aa = Status().bssid;
    // SecurityElement locks keyMutex_ itself, so it is called before this method takes that lock.
    c.ownElement = SecurityElement();
    c.badMicMessage2s = config_.badMicMessage2s;
    qx::platform::MutexLock lock(keyMutex_);
    c.apElement = apElement_;
    // The supplicant's random source: each NextIv value yields three bytes, lowest first. For a
    // 32-byte nonce that makes 11 calls, the last giving two bytes.
    supplicant_ = std::make_unique<StationSupplicant>(c, [this](uint8_t* out, size_t n) {
        for (size_t i = 0; i < n; i += 3) {
            const uint32_t r = NextIv();
            for (size_t k = 0; k < 3 && i + k < n; ++k) out[i + k] = static_cast<uint8_t>(r >> (8 * k));
        }
    });
    // The number is raised before each use, so the first protected frame carries 1.
    txPn_ = 0;
    txKeysReady_ = false;
    rxPn_.clear();
    groupRxPn_.clear();
}

// Runs one received EAPOL frame through the supplicant and sends its answers. The work is split
// into steps so that keyMutex_ is released before the counters are updated and before SendEapol,
// which takes the lock itself. The MSDU must begin with the whole EAPOL LLC/SNAP header, which is
// cut off without a check.
void ScriptedStation::HandleEapol(const Bytes& msdu) {
    const Bytes frame(msdu.begin() + static_cast<long>(eapol::EAPOL_SNAP.size()), msdu.end());
    std::vector<Bytes> replies;
    std::optional<StationPairwiseKeys> before;
    StationSupplicantCounts counts;
    uint8_t groupIndex = 0;
    bool secured = false;
    {
        qx::platform::MutexLock lock(keyMutex_);
        if (!supplicant_) return;
        // Answers leave under the keys in place before they came (message 4 of a first
        // handshake in the clear).
        before = supplicant_->Pairwise();
        const uint32_t installs = supplicant_->Counts().ptkInstalls;
        replies = supplicant_->Receive(frame);
        // A new PTK carries data only once the message 4 that puts it in place went out; the
        // access point's packet numbers under it start afresh. Ours go on rising.
        if (supplicant_->Counts().ptkInstalls != installs) {
            txKeysReady_ = false;
            rxPn_.clear();
        }
        counts = supplicant_->Counts();
        groupIndex = supplicant_->GroupIndex();
        secured = supplicant_->PtkInstalled();
    }
    {
        qx::platform::MutexLock lock(mutex_);
        ++counts_.eapolHeard;
        // A negative time means not yet secured, so a later rekey leaves the time of the first PTK
        // as it is.
        if (secured && status_.secured < 0) status_.secured = SinceJoin();
        // The supplicant counts a group key only when it differs from the one held under that
        // index, so a repeated key leaves the time untouched.
        if (counts.gtkInstalls != status_.groupKeys) {
            status_.grouped = SinceJoin();
            status_.groupKeys = counts.gtkInstalls;
        }
        status_.groupIndex = groupIndex;
    }
    // In a rekey the answers still go out under the old PTK held in before. Only after they are
    // sent does txKeysReady_ let AppendMichael and ProtectOutgoing use the new one. Setting it
    // without a PTK has no effect, as both also need Pairwise to return keys.
    for (const Bytes& r : replies) SendEapol(r, before);
    qx::platform::MutexLock lock(keyMutex_);
    txKeysReady_ = true;
}

// Wraps the frame in a non-QoS data frame to the access point and sends it, in the clear when keys
// is empty. The caller passes the keys in rather than this method asking the supplicant, because
// by now the supplicant may already hold the next PTK.
void ScriptedStation::SendEapol(const Bytes& eapolFrame, const std::optional<StationPairwiseKeys>& keys) {
    DataFrame d;
    d.station = config_.address;
    d.bssid = Status().bssid;
    d.destination = d.bssid;
    d.msdu.assign(eapol::EAPOL_SNAP.begin(), eapol::EAPOL_SNAP.end());
    d.msdu.insert(d.msdu.end(), eapolFrame.begin(), eapolFrame.end());
    d.sequence = NextSequence();
    Bytes frame = DataFrames(d).front();
    if (keys) {
        qx::platform::MutexLock lock(keyMutex_);
        if (TkipPairwise()) {
            // Michael is computed over the plain frame and appended before sealing, so that TKIP
            // encrypts the MIC along with the data. CCMP carries its own MIC and needs no such
            // step.
            const crypto::MichaelKey mic = crypto::MichaelOfFrame(keys->txMic, frame, HEADER_LEN);
            frame.insert(frame.end(), mic.begin(), mic.end());
            frame = crypto::TkipSeal(frame, HEADER_LEN, keys->tk, ++txPn_, 0);
        } else {
            frame = crypto::CcmpSeal(frame, HEADER_LEN, keys->tk, ++txPn_, 0);
        }
    }
    {
        qx::platform::MutexLock lock(mutex_);
        ++counts_.eapolSent;
    }
    SendMpdu(std::move(frame));
}

// Picks the key by the receiver address (group bit set: the GTK named by the frame's key id;
// otherwise the PTK), decrypts, then checks the packet number. A frame that fails gives nothing
// and is counted as undecryptable or as a replay. The Michael MIC of a TKIP MSDU is left to
// CheckMichael, since it covers the whole MSDU and not one fragment.
std::optional<Bytes> ScriptedStation::OpenProtected(const Bytes& f, size_t header, uint8_t tid) {
    // Takes mutex_, mostly while keyMutex_ is already held below. The order is therefore keyMutex_
    // first, then mutex_; taking them the other way round elsewhere could deadlock.
    const auto count = [&](uint64_t ScriptedStationCounts::*field) {
        qx::platform::MutexLock lock(mutex_);
        ++(counts_.*field);
        return std::nullopt;
    };
    // The TKIP IV with its extension is 8 bytes like the CCMP header, so one length check serves
    // both and also covers the key id byte read below.
    if (f.size() < header + crypto::CCMP_HEADER_LEN) return count(&ScriptedStationCounts::undecryptable);
    const bool group = (f[ADDR1] & 0x01) != 0;
    // The key id sits in the top two bits: 0x60, key id 1 with the extended IV bit, gives 1.
    const uint8_t keyId = f[header + KEY_ID_BYTE] >> KEY_ID_SHIFT;
    qx::platform::MutexLock lock(keyMutex_);
    if (!supplicant_) return count(&ScriptedStationCounts::undecryptable);
    std::array<uint8_t, 16> tk{};
    bool tkip = TkipPairwise();
    uint64_t* last = nullptr;
    std::optional<StationGroupKey> gtk;
    if (group) {
        gtk = supplicant_->Group(keyId);
        if (!gtk) return count(&ScriptedStationCounts::undecryptable);
        std::copy_n(gtk->key.begin(), tk.size(), tk.begin());
        // The group cipher can differ from the pairwise one, so it is told from the key length: 32
        // bytes with the Michael keys for TKIP.
        tkip = gtk->key.size() == GTK_LEN_TKIP;
        // The counter belongs to the key as well as its id, so a new key under an old id starts
        // afresh while a repeated key goes on. An RSC of 5 stores 4: a frame numbered 5 passes and
        // one numbered 4 is a replay. An RSC of 0 stores 0, so numbers start at 1.
        const auto slot = std::make_pair(keyId, gtk->key);
        // The first frame under a group key may carry its RSC; every later one passes the last.
        if (!groupRxPn_.count(slot)) groupRxPn_[slot] = gtk->rsc == 0 ? 0 : gtk->rsc - 1;
        last = &groupRxPn_[slot];
    } else {
        const std::optional<StationPairwiseKeys> keys = supplicant_->Pairwise();
        if (!keys) return count(&ScriptedStationCounts::undecryptable);
        tk = keys->tk;
        // Each TID has its own counter, because frames of different priorities may overtake one
        // another. A TID not seen before starts at 0.
        last = &rxPn_[tid];
    }
    Bytes opened;
    uint64_t pn = 0;
    if (tkip) {
        const std::optional<crypto::TkipOpened> o = crypto::TkipOpen(f, header, tk);
        if (!o || !o->icvGood) return count(&ScriptedStationCounts::undecryptable);
        pn = o->tsc;
        opened = o->frame;
    } else {
        const std::optional<crypto::CcmpOpened> o = crypto::CcmpOpen(f, header, tk);
        if (!o || !o->micGood) return count(&ScriptedStationCounts::undecryptable);
        pn = o->pn;
        opened = o->frame;
    }
    // The check comes after the integrity check, so a forged frame with a high number cannot move
    // the counter and shut out the genuine ones. An equal number is a replay too.
    if (pn <= *last) return count(&ScriptedStationCounts::replays);
    *last = pn;
    if (group) {
        qx::platform::MutexLock countLock(mutex_);
        ++counts_.groupOpened;
    }
    return opened;
}

// Verifies and strips the Michael MIC of a reassembled MSDU. f supplies the addresses and key id,
// msdu the opened body with the 8-byte MIC at its end. With no TKIP key in play the MSDU comes
// back unchanged; a wrong MIC is counted and gives nothing, and an MSDU shorter than a MIC gives
// nothing without being counted.
std::optional<Bytes> ScriptedStation::CheckMichael(const Bytes& f, Bytes msdu, uint8_t tid) {
    const bool group = (f[ADDR1] & 0x01) != 0;
    crypto::MichaelKey key{};
    bool tkip = false;
    {
        qx::platform::MutexLock lock(keyMutex_);
        if (!supplicant_) return std::nullopt;
        if (group) {
            // The key id of the frame's TKIP IV (the last fragment's, still sealed).
            const size_t header = HEADER_LEN + ((f[0] & 0x80) ? 2 : 0);
            const std::optional<StationGroupKey> gtk = supplicant_->Group(f[header + KEY_ID_BYTE] >> KEY_ID_SHIFT);
            tkip = gtk && gtk->key.size() == GTK_LEN_TKIP;
            if (tkip) std::copy_n(gtk->key.begin() + GROUP_TX_MIC_AT, key.size(), key.begin());
        } else if (const std::optional<StationPairwiseKeys> keys = supplicant_->Pairwise(); keys && TkipPairwise()) {
            tkip = true;
            key = keys->rxMic;
        }
    }
    if (!tkip) return msdu;
    if (msdu.size() < crypto::MICHAEL_MIC_LEN) return std::nullopt;
    const Bytes data(msdu.begin(), msdu.end() - crypto::MICHAEL_MIC_LEN);
    // FromDS: the destination is Address 1, the source Address 3.
    const crypto::MichaelKey mic = crypto::MichaelMsdu(key, Mac(f, ADDR1), Mac(f, ADDR3), tid, data);
    if (!std::equal(mic.begin(), mic.end(), msdu.end() - crypto::MICHAEL_MIC_LEN)) {
        qx::platform::MutexLock lock(mutex_);
        ++counts_.michaelFailures;
        return std::nullopt;
    }
    return data;
}

// Appends the MIC to the whole MSDU, so it must run before the MSDU is cut into fragments. It does
// not look at the cipher: calling it for TKIP only is up to the caller. False, with the MSDU
// untouched, means that no PTK may carry data yet.
bool ScriptedStation::AppendMichael(Bytes& msdu, const AirAddress& destination, uint8_t priority) {
    qx::platform::MutexLock lock(keyMutex_);
    const std::optional<StationPairwiseKeys> keys = supplicant_ && txKeysReady_ ? supplicant_->Pairwise() : std::nullopt;
    if (!keys) return false;
    const crypto::MichaelKey mic = crypto::MichaelMsdu(keys->txMic, destination, config_.address, priority, msdu);
    msdu.insert(msdu.end(), mic.begin(), mic.end());
    return true;
}

// Seals each MPDU with its own packet number. The lock is held over the whole loop, so no EAPOL
// frame can take a number between two fragments: with txPn_ at 7, three fragments get 8, 9 and 10.
// Gives nothing while no PTK is ready for data.
std::optional<std::vector<Bytes>> ScriptedStation::ProtectOutgoing(std::vector<Bytes> mpdus, size_t header) {
    qx::platform::MutexLock lock(keyMutex_);
    const std::optional<StationPairwiseKeys> keys = supplicant_ && txKeysReady_ ? supplicant_->Pairwise() : std::nullopt;
    if (!keys) return std::nullopt;
    for (Bytes& m : mpdus)
        m = TkipPairwise() ? crypto::TkipSeal(m, header, keys->tk, ++txPn_, 0)
                           : crypto::CcmpSeal(m, header, keys->tk, ++txPn_, 0);
    return mpdus;
}

// Collects the frames under keyMutex_ and sends them after its release, because SendEapol locks it
// again. They go out under the PTK in place, or in the clear without one. False means nothing was
// sent: no supplicant, no stored message to replay, or a signed frame asked for before there is a
// PTK to sign with.
bool ScriptedStation::Misbehave(StationMisbehaviour what) {
    std::vector<Bytes> frames;
    std::optional<StationPairwiseKeys> keys;
    {
        qx::platform::MutexLock lock(keyMutex_);
        if (!supplicant_) return false;
        keys = supplicant_->Pairwise();
        std::optional<Bytes> one;
        switch (what) {
        case StationMisbehaviour::ReplayMessage4:
            if (!supplicant_->LastMessage4().empty()) one = supplicant_->LastMessage4();
            break;
        case StationMisbehaviour::ReplayGroup2:
            if (!supplicant_->LastGroupMessage2().empty()) one = supplicant_->LastGroupMessage2();
            break;
        case StationMisbehaviour::UnsignedReport: one = supplicant_->MicFailureReport(false); break;
        case StationMisbehaviour::UnsignedRequest: one = supplicant_->KeyRequest(true, false); break;
        case StationMisbehaviour::SignedReport: one = supplicant_->MicFailureReport(true); break;
        case StationMisbehaviour::SignedPairwiseRequest: one = supplicant_->KeyRequest(true, true); break;
        case StationMisbehaviour::SignedGroupRequest: one = supplicant_->KeyRequest(false, true); break;
        case StationMisbehaviour::EapolStartBurst:
            frames.assign(EAPOL_START_BURST, StationSupplicant::EapolStart());
            break;
        case StationMisbehaviour::Overlong: one = supplicant_->Overlong(); break;
        }
        if (one) frames.push_back(*one);
    }
    for (const Bytes& f : frames) SendEapol(f, keys);
    qx::platform::MutexLock lock(mutex_);
    // Counts frames, not calls: a burst of EAPOL-Start adds its full size.
    counts_.misbehaviours += static_cast<uint32_t>(frames.size());
    return !frames.empty();
}

// Returns a copy taken under the lock, with default counts while no supplicant exists.
StationSupplicantCounts ScriptedStation::KeyCounts() {
    qx::platform::MutexLock lock(keyMutex_);
    return supplicant_ ? supplicant_->Counts() : StationSupplicantCounts{};
}

}  // namespace qx::sim
