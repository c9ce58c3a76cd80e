// The scripted access point's WPA/WPA2-PSK side (802.11's RSNA, written from the standard):
// the PMK from the passphrase, group keys from the seeded source, an authenticator per
// associated station (sim/peers/eapol_authenticator.h) whose EAPOL frames travel as data
// frames (protected once the PTK is in place), TKIP and CCMP data with the station's PTK
// (Michael on TKIP MSDUs, the TSC/PN of each TID and of management frames advancing or the
// frame dropped), and PMF: robust management frames of a PMF station come CCMP-protected or
// are dropped, SA Query requests are answered, and on command a protected deauthentication
// or disassociation, a BIP-protected broadcast deauthentication, an SA Query request of
// its own, or broadcast data under the GTK.
#include <algorithm>
#include <limits>

#include "sim/crypto/aes_ccm.h"
#include "sim/crypto/bip.h"
#include "sim/crypto/hashes.h"
#include "sim/crypto/tkip.h"
#include "sim/peers/eapol_key_frame.h"
#include "sim/peers/scripted_ap.h"
#include "sim/peers/scripted_ap_frames.h"

namespace qx::sim {
namespace {

using namespace ap_frames;

constexpr uint8_t FC_DATA_BYTE = 0x08;
constexpr uint8_t FC_DEAUTHENTICATION = 0xC0;
constexpr uint8_t FC_DISASSOCIATION = 0xA0;
constexpr uint8_t FC_ACTION = 0xD0;
constexpr uint8_t FLAG_FROM_DS = 0x02;
constexpr uint8_t FLAG_PROTECTED = 0x40;
// Brings the subtype down from the high four bits of the first frame control byte: 0xC0 >> 4 = 12,
// deauthentication. The type bits are shifted out, so the caller must already know whether the
// frame is data or management.
constexpr uint8_t SUBTYPE_SHIFT = 4;
constexpr uint8_t SUBTYPE_AUTHENTICATION = 11;
constexpr uint8_t SUBTYPE_DISASSOCIATION = 10;
constexpr uint8_t SUBTYPE_DEAUTHENTICATION = 12;
constexpr uint8_t SUBTYPE_ACTION = 13;
constexpr uint8_t DATA_SUBTYPE_QOS = 0x8;
constexpr size_t HEADER_LEN = 24;
constexpr size_t ADDR1 = 4;
constexpr size_t ADDR2 = 10;
constexpr size_t ADDR3 = 16;
constexpr uint8_t CATEGORY_SA_QUERY = 8;
constexpr uint8_t SA_QUERY_REQUEST = 0;
constexpr uint8_t SA_QUERY_RESPONSE = 1;
constexpr uint16_t REASON_FOUR_WAY_TIMEOUT = 15;
constexpr uint16_t REASON_GROUP_KEY_TIMEOUT = 16;
constexpr uint16_t STATUS_ROBUST_POLICY_VIOLATION = 31;
constexpr uint8_t EID_RSN = 48;
constexpr uint8_t EID_VENDOR = 221;
constexpr uint8_t WPA_OUI_TYPE[4] = {0x00, 0x50, 0xF2, 0x01};
constexpr uint8_t SUITE_CCMP = 4;
constexpr uint16_t RSN_CAP_MFPC = 0x0080;
// The replay slot after the sixteen TIDs (0 to 15). Management frames keep a packet number
// sequence of their own, so they are not compared with those of data frames.
constexpr size_t MGMT_SLOT = 16;
constexpr uint8_t QOS_TID_BITS = 0x0F;
constexpr uint8_t SERVICE_RETRIES = 15;
constexpr uint8_t PAIRWISE_KEY_ID = 0;
constexpr uint8_t GTK_FIRST_INDEX = 1;
constexpr uint8_t GTK_SECOND_INDEX = 2;
constexpr uint16_t IGTK_FIRST_INDEX = 4;
constexpr uint16_t IGTK_SECOND_INDEX = 5;
// A TKIP group key is 16 bytes of temporal key followed by Michael keys; SendGroupData takes its
// Michael key from offset 16.
constexpr size_t GTK_LEN_TKIP = 32;
constexpr size_t GTK_LEN_CCMP = 16;
constexpr size_t IGTK_LEN = 16;
constexpr AirAddress BROADCAST{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

bool Secured(ApSecurity s) { return HasWpa(s) || HasRsn(s); }
// A mixed network must use TKIP for group frames, because its WPA stations share the one group key
// with the RSN ones. The answer means something only where Secured() holds, which callers check
// first.
bool GroupTkip(ApSecurity s) { return s != ApSecurity::Wpa2Ccmp; }

AirAddress AddressAt(const Bytes& f, size_t at) {
    AirAddress a;
    std::copy_n(f.begin() + static_cast<long>(at), a.size(), a.begin());
    return a;
}

// The station's RSN element (or WPA vendor element) among a request's elements, whole.
Bytes FindElement(const Bytes& f, size_t elements, bool rsn) {
    // Both bounds are tested before an element is used, so one whose length runs past the frame
    // ends the search. With elements at 28 and a length byte of 20, the next element is looked for
    // at 50.
    for (size_t at = elements; at + 2 <= f.size() && at + 2 + f[at + 1] <= f.size(); at += 2 + f[at + 1]) {
        // RSN has its own element id, while WPA shares the vendor id with others, so its first
        // four body bytes must match too; the length test keeps that comparison inside the
        // element.
        const bool match = rsn ? f[at] == EID_RSN
                               : f[at] == EID_VENDOR && f[at + 1] >= 4 && std::equal(WPA_OUI_TYPE, WPA_OUI_TYPE + 4, f.begin() + static_cast<long>(at + 2));
        if (match) return Bytes(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + 2 + f[at + 1]));
    }
    return {};
}

// The fields of an RSN element (id, length, version, group suite, pairwise suites, AKM
// suites, capabilities): the type of its first pairwise suite and its capabilities (0 when
// the element stops before them).
struct RsnFields {
    uint8_t pairwise = 0;
    uint16_t capabilities = 0;
};
// Walks the element by its own suite counts and tests the size before each read, so an empty or
// truncated element gives the fields found so far and zeros for the rest.
RsnFields ReadRsn(const Bytes& e, bool rsn) {
    RsnFields r;
    // Offset of the pairwise suite count: 8 in an RSN element, 12 in a WPA one.
    size_t at = 2 + (rsn ? 0 : 4) + 2 + 4;  // version (after the WPA OUI and type), group suite
    if (e.size() < at + 2) return r;
    const size_t pairwise = e[at] | e[at + 1] << 8;
    // Only the first suite listed is considered; the last of its four selector bytes is the suite
    // type.
    if (pairwise > 0 && e.size() >= at + 2 + 4) r.pairwise = e[at + 2 + 3];
    // Skips the count and its suites: one pairwise suite in an RSN element moves from 8 to 14, and
    // one AKM suite then moves to 20, where the capabilities lie. An oversized count lands past
    // the end and stops at the next size check.
    at += 2 + 4 * pairwise;
    if (e.size() < at + 2) return r;
    const size_t akms = e[at] | e[at + 1] << 8;
    at += 2 + 4 * akms;
    // A WPA element leaves the capabilities at 0, so a WPA station never appears to support PMF.
    if (rsn && e.size() >= at + 2) r.capabilities = static_cast<uint16_t>(e[at] | e[at + 1] << 8);
    return r;
}

// The QoS bit of the subtype tells whether a QoS control field follows the 24-byte header: 0x88
// has it, 0x08 does not. Frames without it count as TID 0 and share that replay slot. A QoS frame
// must be longer than the header.
uint8_t TidOf(const Bytes& frame) {
    return (frame[0] >> SUBTYPE_SHIFT & DATA_SUBTYPE_QOS) ? frame[HEADER_LEN] & QOS_TID_BITS : 0;
}

// The TSC/PN must advance per TID (and for management frames); recorded once the frame
// checked.
bool Advances(RsnLink& link, size_t slot, uint64_t pn) {
    // rxSeen lets the first packet number pass whatever its value, 0 included; after that each
    // must be strictly greater than the last, and gaps are allowed. Callers come here only after
    // the integrity check, so a damaged frame cannot move the counter.
    if (link.rxSeen[slot] && pn <= link.rxPn[slot]) return false;
    link.rxSeen[slot] = true;
    link.rxPn[slot] = pn;
    return true;
}

// The IGTK goes only to stations that negotiated PMF. The result is a copy, so clearing it leaves
// the network's own key in place.
ApGroupKeys GroupFor(const ApGroupKeys& group, const RsnLink& link) {
    ApGroupKeys g = group;
    if (!link.pmf) g.igtk.clear();
    return g;
}

}  // namespace

// Takes no lock, since StartKeyHandshake, the rekeying methods and SendSaQueryRequest call it
// while holding mutex_. All draws share one stream, so an added or reordered draw changes every
// later key and nonce of a seeded run.
void ScriptedAp::RandomBytes(uint8_t* out, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        // A linear congruential step (Knuth's MMIX constants): repeatable under the seed.
        keyRandom_ = keyRandom_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top byte is used because the low bits of a generator modulo a power of two repeat
        // after short periods.
        out[i] = static_cast<uint8_t>(keyRandom_ >> 56);
    }
}

// Builds a whole new set rather than changing group_, so the packet counters of the old keys are
// not carried over to the new ones. The GTK is drawn before the IGTK, an order that repeatable
// runs depend on.
ApGroupKeys ScriptedAp::NewGroupKeys(uint8_t gtkIndex) {
    ApGroupKeys g;
    g.gtk.resize(GroupTkip(config_.security) ? GTK_LEN_TKIP : GTK_LEN_CCMP);
    RandomBytes(g.gtk.data(), g.gtk.size());
    g.gtkIndex = gtkIndex;
    if (HasRsn(config_.security) && (config_.pmfCapable || config_.pmfRequired)) {
        g.igtk.resize(IGTK_LEN);
        RandomBytes(g.igtk.data(), g.igtk.size());
        // GTK index 1 pairs with IGTK index 4 and 2 with 5, so both keys change index together at
        // a rekey.
        g.igtkIndex = gtkIndex == GTK_FIRST_INDEX ? IGTK_FIRST_INDEX : IGTK_SECOND_INDEX;
    }
    return g;
}

void ScriptedAp::InitKeys() {
    if (!Secured(config_.security)) return;
    // The generator must be set before NewGroupKeys draws from it. The XOR keeps a seed of 0 from
    // starting the stream at state 0.
    keyRandom_ = config_.seed ^ 0x9E3779B97F4A7C15ULL;
    // The PMK depends on passphrase and SSID alone, not on the seed, so it is computed once and
    // copied into each station's authenticator.
    const std::array<uint8_t, 32> pmk = crypto::PassphrasePmk(config_.passphrase, config_.ssid);
    pmk_.assign(pmk.begin(), pmk.end());
    group_ = NewGroupKeys(GTK_FIRST_INDEX);
}

// Returns the status code for an association request whose first element starts at `elements`: 0
// accepts, 31 refuses a station that cannot do the PMF the network requires.
uint16_t ScriptedAp::RsnAssociationStatus(const Bytes& request, size_t elements) {
    if (!HasRsn(config_.security) || !config_.pmfRequired) return 0;
    const Bytes rsn = FindElement(request, elements, true);
    // On a mixed network, a request without an RSN element comes from a WPA station, which has no
    // PMF to offer and is let in. On an RSN-only network the missing element reads as capabilities
    // 0 and is refused below.
    if (rsn.empty() && HasWpa(config_.security)) return 0;
    return (ReadRsn(rsn, true).capabilities & RSN_CAP_MFPC) ? 0 : STATUS_ROBUST_POLICY_VIOLATION;
}

// Reads from the stored association request what the station chose, builds its link and
// authenticator from that, and sends message 1. It needs the stations_ entry with its request in
// place, and does nothing on a network without WPA or RSN.
void ScriptedAp::StartKeyHandshake(const AirAddress& station) {
    if (!Secured(config_.security)) return;
    Bytes msg1;
    {
        qx::platform::MutexLock lock(mutex_);
        const auto s = stations_.find(station);
        if (s == stations_.end()) return;
        const Bytes& request = s->second.associationRequest;
        const bool reassociation = request.size() > 0 && (request[0] >> SUBTYPE_SHIFT) == 2;
        // A reassociation request (first byte 0x20, subtype 2) carries the current access point's
        // address after the capability and listen interval fields, so its elements start at 34
        // instead of 28.
        const size_t elements = HEADER_LEN + (reassociation ? 10 : 4);
        const Bytes stationRsn = FindElement(request, elements, true);
        AuthenticatorConfig c;
        // An RSN-only network always runs the RSN handshake; a mixed one does so only when the
        // station sent an RSN element.
        c.rsn = HasRsn(config_.security) && (!HasWpa(config_.security) || !stationRsn.empty());
        const RsnFields fields = ReadRsn(c.rsn ? stationRsn : FindElement(request, elements, false), c.rsn);
        // On a mixed network the station's first pairwise suite decides, and anything but CCMP
        // means TKIP.
        c.ccmp = config_.security == ApSecurity::Wpa2Ccmp ||
                 (config_.security == ApSecurity::WpaWpa2Mixed && fields.pairwise == SUITE_CCMP);
        c.pmk = pmk_;
        std::copy(config_.bssid.begin(), config_.bssid.end(), c.aa.begin());
        std::copy(station.begin(), station.end(), c.spa.begin());
        c.apElement = c.rsn ? RsnElement(config_) : WpaElement(config_);
        c.timeout = qx::platform::Ticks{config_.handshakeTimeoutMs} * qx::platform::kTicksPerMs;
        c.tries = config_.handshakeTries;
        RsnLink link;
        // PMF needs both sides: RSN with CCMP, the network offering it and the station's MFPC bit.
        // This must be set before Start below, because GroupFor uses it to decide whether the IGTK
        // is passed on.
        link.pmf = c.rsn && c.ccmp && (config_.pmfCapable || config_.pmfRequired) && (fields.capabilities & RSN_CAP_MFPC);
        // The callback draws from the seeded stream and must not lock mutex_, which is already
        // held when Start runs.
        link.auth = std::make_unique<EapolAuthenticator>(c, [this](uint8_t* out, size_t n) { RandomBytes(out, n); });
        msg1 = link.auth->Start(GroupFor(group_, link), qx::platform::ClockNow());
        // Replaces any earlier link of the station, so an association repeated later starts with
        // new keys, packet numbers and replay slots.
        links_[station] = std::move(link);
    }
    // Sent after the lock is released, because SendEapol takes mutex_ itself; the other methods
    // here collect their frames under the lock and send them afterwards for the same reason.
    SendEapol(station, msg1);
}

// Drops both kinds of link, RSN and WAPI, but leaves the station's entry in stations_ alone.
void ScriptedAp::ForgetKeys(const AirAddress& station) {
    qx::platform::MutexLock lock(mutex_);
    links_.erase(station);
    wapiLinks_.erase(station);
}

void ScriptedAp::SendEapol(const AirAddress& station, const Bytes& eapol) {
    Bytes f = {FC_DATA_BYTE, FLAG_FROM_DS, 0, 0};
    f.insert(f.end(), station.begin(), station.end());
    f.insert(f.end(), config_.bssid.begin(), config_.bssid.end());
    // Address 3 is the source of a frame from the distribution system, and here that is the access
    // point itself.
    f.insert(f.end(), config_.bssid.begin(), config_.bssid.end());
    PutLe16(f, 0);
    f.insert(f.end(), eapol::EAPOL_SNAP.begin(), eapol::EAPOL_SNAP.end());
    f.insert(f.end(), eapol.begin(), eapol.end());
    // Whether a PTK is in place decides the form: before that the handshake must travel in the
    // clear, afterwards it is sealed like other data.
    bool keyed = false;
    {
        qx::platform::MutexLock lock(mutex_);
        const auto it = links_.find(station);
        keyed = it != links_.end() && it->second.auth->PtkInstalled();
    }
    if (!keyed) {
        Send(std::move(f), true, SERVICE_RETRIES);
        return;
    }
    // Numbered once before sealing, so that all fragments share the sequence number. Should the
    // link vanish after the check above, SealForStation returns no fragments and nothing is sent.
    Number(f);
    for (Bytes& fragment : SealForStation(station, std::move(f), HEADER_LEN))
        SendNumbered(std::move(fragment), true, SERVICE_RETRIES);
}

// Passes the frame to the station's authenticator, compares the PTK state before and after to
// notice a new key, and sends the answers once the lock is released. Frames from a station without
// a link are ignored.
void ScriptedAp::HandleEapol(const AirAddress& station, const Bytes& eapol) {
    std::vector<Bytes> answers;
    {
        qx::platform::MutexLock lock(mutex_);
        const auto it = links_.find(station);
        if (it == links_.end()) return;
        RsnLink& link = it->second;
        const bool before = link.auth->PtkInstalled();
        // Taken before Receive, which may replace the key; a pairwise rekey shows only as a
        // changed TK, since PtkInstalled() is true both before and after.
        const std::array<uint8_t, 16> tkBefore = link.auth->Tk();
        const qx::platform::Ticks now = qx::platform::ClockNow();
        answers = link.auth->Receive(eapol, GroupFor(group_, link), now);
        if (!before && link.auth->PtkInstalled()) {
            ++counts_.handshakesCompleted;
            link.ptkSince = now;
        } else if (before && link.auth->Tk() != tkBefore) {
            // A new PTK: both directions count their packet numbers afresh.
            link.ptkSince = now;
            // Without this reset the station's first frames under the new key would be dropped as
            // replays: 1 is not above a recorded 500. The first PTK needs no reset, because the
            // counters move only while a PTK is installed.
            link.txPn = 0;
            link.rxPn.fill(0);
            link.rxSeen.fill(false);
        }
    }
    for (const Bytes& a : answers) SendEapol(station, a);
}

// Does the timed work: group rekey, pairwise rekey, resends and giving up. It gathers frames and
// failures under the lock, then sends them after it. KeyDeadline tells when the next call is due.
void ScriptedAp::PollKeyHandshakes(qx::platform::Ticks now) {
    if (!Secured(config_.security)) return;
    std::vector<std::pair<AirAddress, Bytes>> resend;
    std::vector<std::pair<AirAddress, uint16_t>> failed;
    {
        qx::platform::MutexLock lock(mutex_);
        const qx::platform::Ticks interval = qx::platform::Ticks{config_.rekeyIntervalMs} * qx::platform::kTicksPerMs;
        // An interval of 0 turns timed group rekeying off.
        const bool rekey = interval > 0 && now - lastRekey_ >= interval;
        if (rekey) {
            lastRekey_ = now;
            // The index alternates between 1 and 2, so the new key does not take the place of the
            // old one while stations are still being told of it.
            group_ = NewGroupKeys(group_.gtkIndex == GTK_FIRST_INDEX ? GTK_SECOND_INDEX : GTK_FIRST_INDEX);
            ++counts_.groupRekeys;
        }
        const qx::platform::Ticks ptkInterval = qx::platform::Ticks{config_.ptkRekeyMs} * qx::platform::kTicksPerMs;
        for (auto& [station, link] : links_) {
            // A failed link stays in the map until it is removed elsewhere; skipping it keeps the
            // failure from being counted and answered with a deauthentication again.
            if (link.auth->State() == AuthenticatorState::Failed) continue;
            // Each link sends at most one frame per pass: the group rekey goes first, then a due
            // pairwise rekey, then whatever Poll wants to resend.
            std::optional<Bytes> f = rekey ? link.auth->Rekey(GroupFor(group_, link), now) : std::nullopt;
            if (!f && ptkInterval > 0 && link.ptkSince >= 0 && now - link.ptkSince >= ptkInterval &&
                (f = link.auth->RekeyPairwise(now))) {
                // Restarts the interval when the rekey begins, so the next pass does not begin
                // another; HandleEapol sets it again when the new key arrives.
                link.ptkSince = now;
                ++counts_.ptkRekeys;
            }
            if (!f) f = link.auth->Poll(GroupFor(group_, link), now);
            if (f) resend.emplace_back(station, *f);
            if (link.auth->State() == AuthenticatorState::Failed) {
                ++counts_.handshakesFailed;
                // Reason 16 when a PTK was already installed, since then a later exchange timed
                // out; reason 15 when the first four-way handshake never finished.
                failed.emplace_back(station, link.auth->PtkInstalled() ? REASON_GROUP_KEY_TIMEOUT : REASON_FOUR_WAY_TIMEOUT);
            }
        }
    }
    for (const auto& [station, f] : resend) SendEapol(station, f);
    for (const auto& [station, reason] : failed) Deauthenticate(station, reason);
}

// The earliest time at which PollKeyHandshakes has something to do, or the largest tick value when
// nothing is pending.
qx::platform::Ticks ScriptedAp::KeyDeadline() {
    qx::platform::Ticks deadline = std::numeric_limits<qx::platform::Ticks>::max();
    if (!Secured(config_.security)) return deadline;
    qx::platform::MutexLock lock(mutex_);
    if (config_.rekeyIntervalMs != 0)
        deadline = lastRekey_ + qx::platform::Ticks{config_.rekeyIntervalMs} * qx::platform::kTicksPerMs;
    const qx::platform::Ticks ptkInterval = qx::platform::Ticks{config_.ptkRekeyMs} * qx::platform::kTicksPerMs;
    for (const auto& [station, link] : links_) {
        if (link.auth->ResendAt() >= 0) deadline = std::min(deadline, link.auth->ResendAt());
        // Only finished links count here. One in mid-handshake is covered by its resend time, and
        // its elapsed rekey interval would otherwise hold the deadline in the past.
        if (ptkInterval > 0 && link.ptkSince >= 0 && link.auth->State() == AuthenticatorState::Done)
            deadline = std::min(deadline, link.ptkSince + ptkInterval);
    }
    return deadline;
}

// Opens a protected data frame from a station and returns its payload without header, or nothing
// after counting why it was dropped. The order is key lookup, decryption with its integrity check,
// Michael for TKIP, then replay.
std::optional<Bytes> ScriptedAp::OpenStationData(const Bytes& frame, size_t header) {
    const AirAddress station = AddressAt(frame, ADDR2);
    qx::platform::MutexLock lock(mutex_);
    const auto it = links_.find(station);
    if (it == links_.end() || !it->second.auth->PtkInstalled()) {
        ++counts_.undecryptable;
        return std::nullopt;
    }
    RsnLink& link = it->second;
    const std::array<uint8_t, 16> tk = link.auth->Tk();
    const uint8_t tid = TidOf(frame);
    Bytes plain;
    uint64_t pn = 0;
    // The key descriptor version negotiated in the handshake selects the cipher: the SHA1/AES
    // version means CCMP, any other TKIP.
    if (link.auth->Version() == eapol::KEY_INFO_VERSION_SHA1_AES) {
        const std::optional<crypto::CcmpOpened> opened = crypto::CcmpOpen(frame, header, tk);
        if (!opened || !opened->micGood) {
            ++counts_.undecryptable;
            return std::nullopt;
        }
        pn = opened->pn;
        plain.assign(opened->frame.begin() + static_cast<long>(header), opened->frame.end());
    } else {
        const std::optional<crypto::TkipOpened> opened = crypto::TkipOpen(frame, header, tk);
        // The size test guarantees room for the Michael MIC, which is cut from the end below; a
        // shorter frame would make that range run backwards.
        if (!opened || !opened->icvGood || opened->frame.size() < header + crypto::MICHAEL_MIC_LEN) {
            ++counts_.undecryptable;
            return std::nullopt;
        }
        pn = opened->tsc;
        plain.assign(opened->frame.begin() + static_cast<long>(header), opened->frame.end() - crypto::MICHAEL_MIC_LEN);
        crypto::MacAddress da{}, sa{};
        // Towards the access point, Address 3 is the destination and Address 2 the source.
        // SealForStation works in the other direction and takes Addresses 1 and 3.
        std::copy_n(frame.begin() + ADDR3, da.size(), da.begin());
        std::copy_n(frame.begin() + ADDR2, sa.size(), sa.begin());
        const crypto::MichaelKey mic = crypto::MichaelMsdu(link.auth->RxMicKey(), da, sa, tid, plain);
        if (!std::equal(mic.begin(), mic.end(), opened->frame.end() - crypto::MICHAEL_MIC_LEN)) {
            ++counts_.michaelFailures;
            return std::nullopt;
        }
    }
    if (!Advances(link, tid, pn)) {
        ++counts_.replaysDropped;
        return std::nullopt;
    }
    return plain;
}

// Turns one numbered plain frame into its sealed fragments. The result is empty while the station
// has no PTK, so data for it is dropped rather than sent in the clear.
std::vector<Bytes> ScriptedAp::SealForStation(const AirAddress& station, Bytes frame, size_t header) {
    qx::platform::MutexLock lock(mutex_);
    const auto it = links_.find(station);
    if (it == links_.end() || !it->second.auth->PtkInstalled()) return {};
    RsnLink& link = it->second;
    const bool ccmp = link.auth->Version() == eapol::KEY_INFO_VERSION_SHA1_AES;
    if (!ccmp) {
        // Michael covers the whole MSDU; the MSDU and its MIC are then fragmented.
        crypto::MacAddress da{}, sa{};
        std::copy_n(frame.begin() + ADDR1, da.size(), da.begin());
        std::copy_n(frame.begin() + ADDR3, sa.size(), sa.begin());
        const crypto::MichaelKey mic = crypto::MichaelMsdu(
            link.auth->TxMicKey(), da, sa, TidOf(frame), Bytes(frame.begin() + static_cast<long>(header), frame.end()));
        // Must come before Fragments: a 1000-byte body becomes 1008 with its MIC, and at a
        // threshold of 500 leaves as 500, 500 and 8 bytes, the last holding only the MIC.
        frame.insert(frame.end(), mic.begin(), mic.end());
    }
    // Each fragment under the next packet number, in order (held under the lock throughout).
    std::vector<Bytes> fragments = Fragments(frame, header);
    for (Bytes& f : fragments) {
        // Incremented before use, so the first frame under a new key has number 1.
        // SendProtectedManagement draws from the same counter, since a packet number must not
        // repeat under one TK.
        const uint64_t pn = ++link.txPn;
        f = ccmp ? crypto::CcmpSeal(f, header, link.auth->Tk(), pn, PAIRWISE_KEY_ID)
                 : crypto::TkipSeal(f, header, link.auth->Tk(), pn, PAIRWISE_KEY_ID);
    }
    return fragments;
}

// Decides which management frames are served: returns the frame, opened if it was sealed, or
// nothing when it is dropped and counted. The frame must hold at least a full header.
std::optional<Bytes> ScriptedAp::ServeProtected(const Bytes& frame) {
    const uint8_t subtype = frame[0] >> SUBTYPE_SHIFT;
    if (subtype == SUBTYPE_AUTHENTICATION) return frame;  // shared key's frame 3 is WEP's
    // Among action frames only SA Query is treated as robust here; other unsealed action frames
    // pass straight through.
    const bool robust = subtype == SUBTYPE_DEAUTHENTICATION || subtype == SUBTYPE_DISASSOCIATION ||
                        (subtype == SUBTYPE_ACTION && frame.size() > HEADER_LEN && frame[HEADER_LEN] == CATEGORY_SA_QUERY);
    const bool sealed = (frame[1] & FLAG_PROTECTED) != 0;
    if (!robust && !sealed) return frame;
    const AirAddress station = AddressAt(frame, ADDR2);
    qx::platform::MutexLock lock(mutex_);
    const auto it = links_.find(station);
    const bool pmf = it != links_.end() && it->second.pmf && it->second.auth->PtkInstalled();
    // Without PMF there is no agreed key use for management frames, so plain ones are served as
    // they are and sealed ones cannot be opened.
    if (!pmf) {
        if (!sealed) return frame;
        ++counts_.undecryptable;
        return std::nullopt;
    }
    if (!sealed) {
        ++counts_.unprotectedDropped;
        return std::nullopt;
    }
    const std::optional<crypto::CcmpOpened> opened = crypto::CcmpOpen(frame, HEADER_LEN, it->second.auth->Tk());
    if (!opened || !opened->micGood) {
        ++counts_.undecryptable;
        return std::nullopt;
    }
    if (!Advances(it->second, MGMT_SLOT, opened->pn)) {
        ++counts_.replaysDropped;
        return std::nullopt;
    }
    Bytes plain = opened->frame;
    // The body is plain now, so the flag is cleared to keep later handling from taking it for
    // ciphertext.
    plain[1] &= static_cast<uint8_t>(~FLAG_PROTECTED);
    return plain;
}

void ScriptedAp::HandleSaQuery(const AirAddress& station, const Bytes& frame) {
    if (frame.size() < HEADER_LEN + 4 || frame[HEADER_LEN] != CATEGORY_SA_QUERY) return;
    const uint8_t action = frame[HEADER_LEN + 1];
    {
        qx::platform::MutexLock lock(mutex_);
        const auto it = links_.find(station);
        if (it == links_.end() || !it->second.pmf) return;
        if (action == SA_QUERY_RESPONSE) {
            // The two bytes after category and action are the transaction id, low byte first. A
            // response counts only if it repeats the id of the last request sent to this station.
            if ((frame[HEADER_LEN + 2] | frame[HEADER_LEN + 3] << 8) == it->second.saQueryId) ++counts_.saQueryResponsesHeard;
            return;
        }
        if (action != SA_QUERY_REQUEST) return;
        ++counts_.saQueryRequestsAnswered;
    }
    Bytes answer = Header(FC_ACTION, station, config_.bssid);
    // The answer returns the request's id bytes unchanged, so the station can match it.
    answer.insert(answer.end(), {CATEGORY_SA_QUERY, SA_QUERY_RESPONSE, frame[HEADER_LEN + 2], frame[HEADER_LEN + 3]});
    SendProtectedManagement(station, std::move(answer));
}

// Seals the frame only for a PMF station with a PTK; for others it goes out unprotected.
void ScriptedAp::SendProtectedManagement(const AirAddress& station, Bytes frame) {
    {
        qx::platform::MutexLock lock(mutex_);
        const auto it = links_.find(station);
        if (it != links_.end() && it->second.pmf && it->second.auth->PtkInstalled())
            frame = crypto::CcmpSeal(frame, HEADER_LEN, it->second.auth->Tk(), ++it->second.txPn, PAIRWISE_KEY_ID);
    }
    Send(std::move(frame), true, SERVICE_RETRIES);
}

HandshakeRecord ScriptedAp::Handshake(const AirAddress& station) {
    qx::platform::MutexLock lock(mutex_);
    const auto it = links_.find(station);
    return it == links_.end() ? HandshakeRecord{} : it->second.auth->Record();
}

std::optional<std::array<uint8_t, 16>> ScriptedAp::PairwiseKey(const AirAddress& station) {
    qx::platform::MutexLock lock(mutex_);
    const auto it = links_.find(station);
    if (it == links_.end() || !it->second.auth->PtkInstalled()) return std::nullopt;
    return it->second.auth->Tk();
}

ApGroupKeys ScriptedAp::GroupKeys() {
    qx::platform::MutexLock lock(mutex_);
    return group_;
}

void ScriptedAp::RekeyGroup() {
    std::vector<std::pair<AirAddress, Bytes>> out;
    {
        qx::platform::MutexLock lock(mutex_);
        if (!Secured(config_.security)) return;
        const qx::platform::Ticks now = qx::platform::ClockNow();
        // Restarting the timer here puts the next timed rekey a full interval after this one.
        lastRekey_ = now;
        group_ = NewGroupKeys(group_.gtkIndex == GTK_FIRST_INDEX ? GTK_SECOND_INDEX : GTK_FIRST_INDEX);
        ++counts_.groupRekeys;
        for (auto& [station, link] : links_)
            if (std::optional<Bytes> f = link.auth->Rekey(GroupFor(group_, link), now)) out.emplace_back(station, *f);
    }
    for (const auto& [station, f] : out) SendEapol(station, f);
}

void ScriptedAp::RepeatMessage3(const AirAddress& station) {
    std::optional<Bytes> f;
    {
        qx::platform::MutexLock lock(mutex_);
        const auto it = links_.find(station);
        if (it == links_.end()) return;
        f = it->second.auth->RepeatMessage3(GroupFor(group_, it->second), qx::platform::ClockNow());
    }
    if (f) SendEapol(station, *f);
}

void ScriptedAp::DeauthenticateProtected(const AirAddress& station, uint16_t reason) {
    Bytes f = Header(FC_DEAUTHENTICATION, station, config_.bssid);
    PutLe16(f, reason);
    // Sent before the link is erased, because sealing needs its TK.
    SendProtectedManagement(station, std::move(f));
    qx::platform::MutexLock lock(mutex_);
    stations_.erase(station);
    links_.erase(station);
    ++counts_.deauthenticationsSent;
}

void ScriptedAp::DisassociateProtected(const AirAddress& station, uint16_t reason) {
    Bytes f = Header(FC_DISASSOCIATION, station, config_.bssid);
    PutLe16(f, reason);
    SendProtectedManagement(station, std::move(f));
    qx::platform::MutexLock lock(mutex_);
    const auto it = stations_.find(station);
    if (it != stations_.end() && it->second.state == ApStationState::Associated) {
        // Unlike deauthentication, this keeps the station known and authenticated. With AID 0,
        // TimBody no longer announces frames for it.
        it->second.state = ApStationState::Authenticated;
        it->second.aid = 0;
    }
    links_.erase(station);
    ++counts_.disassociationsSent;
}

void ScriptedAp::DeauthenticateAllBip(uint16_t reason) {
    Bytes f = Header(FC_DEAUTHENTICATION, BROADCAST, config_.bssid);
    PutLe16(f, reason);
    {
        qx::platform::MutexLock lock(mutex_);
        // The IGTK exists only when an RSN network offers PMF; otherwise the broadcast goes out
        // without BIP protection.
        if (group_.igtk.size() == IGTK_LEN) {
            std::array<uint8_t, 16> igtk{};
            std::copy(group_.igtk.begin(), group_.igtk.end(), igtk.begin());
            // The IGTK packet number is raised before use, so each BIP frame under this key
            // carries a new one.
            f = crypto::BipProtect(f, igtk, group_.igtkIndex, ++group_.ipn);
        }
        stations_.clear();
        links_.clear();
        ++counts_.deauthenticationsSent;
    }
    Send(std::move(f), false);
}

void ScriptedAp::SendSaQueryRequest(const AirAddress& station) {
    uint16_t id = 0;
    {
        qx::platform::MutexLock lock(mutex_);
        const auto it = links_.find(station);
        if (it == links_.end() || !it->second.pmf) return;
        uint8_t r[2];
        RandomBytes(r, sizeof(r));
        id = static_cast<uint16_t>(r[0] | r[1] << 8);
        // Recorded before the request leaves, so that HandleSaQuery can match even an immediate
        // response. Bytes 0x34, 0x12 give id 0x1234 and are sent again in that order.
        it->second.saQueryId = id;
    }
    Bytes f = Header(FC_ACTION, station, config_.bssid);
    f.insert(f.end(), {CATEGORY_SA_QUERY, SA_QUERY_REQUEST, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)});
    SendProtectedManagement(station, std::move(f));
}

// Broadcasts one MSDU under the current group key, as a single unfragmented frame. A WAPI network
// has its own path, and one without a GTK sends nothing.
void ScriptedAp::SendGroupData(const AirAddress& source, const Bytes& msdu) {
    if (config_.security == ApSecurity::WapiPsk) {
        SendWpiGroupData(source, msdu);
        return;
    }
    Bytes f = {FC_DATA_BYTE, FLAG_FROM_DS, 0, 0};
    f.insert(f.end(), BROADCAST.begin(), BROADCAST.end());
    f.insert(f.end(), config_.bssid.begin(), config_.bssid.end());
    f.insert(f.end(), source.begin(), source.end());
    PutLe16(f, 0);
    f.insert(f.end(), msdu.begin(), msdu.end());
    {
        qx::platform::MutexLock lock(mutex_);
        if (!Secured(config_.security) || group_.gtk.size() < GTK_LEN_CCMP) return;
        std::array<uint8_t, 16> tk{};
        // The first 16 bytes of the GTK are the temporal key for either cipher.
        std::copy_n(group_.gtk.begin(), tk.size(), tk.begin());
        const uint64_t pn = ++group_.gtkRsc;
        if (GroupTkip(config_.security)) {
            crypto::MichaelKey key{};
            std::copy_n(group_.gtk.begin() + GTK_LEN_CCMP, key.size(), key.begin());
            crypto::MacAddress sa{};
            std::copy(source.begin(), source.end(), sa.begin());
            // Michael covers the broadcast destination, the original source and priority 0, as the
            // frame has no QoS field; the MIC is appended before sealing so that it is encrypted
            // too.
            const crypto::MichaelKey mic = crypto::MichaelMsdu(key, BROADCAST, sa, 0, msdu);
            f.insert(f.end(), mic.begin(), mic.end());
            f = crypto::TkipSeal(f, HEADER_LEN, tk, pn, group_.gtkIndex);
        } else {
            f = crypto::CcmpSeal(f, HEADER_LEN, tk, pn, group_.gtkIndex);
        }
    }
    Send(std::move(f), false);
}

}  // namespace qx::sim
