// The scripted access point's WAPI side (WAI with a pre-shared key and WPI, written from the
// WAI packet formats and WPI's frame layout with OpenSSL's SM4 and HMAC-SHA256): the NMK and
// the multicast key from the seeded source, a WAI authenticator per associated station
// (sim/peers/wai_authenticator.h) whose packets travel unprotected in data frames (LLC/SNAP
// type 88-B4), and WPI data both ways once a station's exchange is done: the station's frames
// opened under its USK (even packet numbers rising per TID, the MIC verified), frames to it
// sealed with odd packet numbers, group frames under the multicast key with the group packet
// number rising from the announced data serial number.
#include <algorithm>
#include <limits>

#include "sim/peers/scripted_ap.h"
#include "sim/peers/scripted_ap_frames.h"

namespace qx::sim {
namespace {

using namespace ap_frames;

constexpr uint8_t FC_DATA_BYTE = 0x08;
constexpr uint8_t FLAG_FROM_DS = 0x02;
constexpr uint8_t FLAG_PROTECTED = 0x40;
constexpr uint8_t QOS_SUBTYPE_BIT = 0x80;
constexpr size_t HEADER_LEN = 24;
constexpr size_t ADDR2 = 10;
constexpr uint8_t QOS_TID_BITS = 0x0F;
constexpr uint8_t SERVICE_RETRIES = 15;
constexpr uint16_t REASON_FOUR_WAY_TIMEOUT = 15;
constexpr uint16_t REASON_GROUP_KEY_TIMEOUT = 16;
constexpr uint8_t MULTICAST_KEY_INDEX = 0;   // the MSKID announced
constexpr size_t NMK_DRAWN = 32;
constexpr uint64_t WAPI_SEED_MIX = 0xC2B2AE3D27D4EB4FULL;
// The announcement's data serial number and identifier, and the start of the unicast packet
// numbers (least significant byte first, made odd: the access point's direction).
constexpr uint8_t ANNOUNCE_PATTERN[2] = {0x5C, 0x36};
// The first byte is the least significant and 0x36 is even, so StartWai still has to set its
// lowest bit before the counter belongs to the access point's direction.
constexpr uint8_t UNICAST_PN_PATTERN[2] = {0x36, 0x5C};
constexpr AirAddress BROADCAST{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Copies six bytes without a bounds check, so the frame must reach at least to at + 6.
AirAddress AddressAt(const Bytes& f, size_t at) {
    AirAddress a;
    std::copy_n(f.begin() + static_cast<long>(at), a.size(), a.begin());
    return a;
}

// Fills N bytes by alternating the two pattern bytes: {0x5C, 0x36} with N = 4 gives 5C 36 5C 36.
template <size_t N>
std::array<uint8_t, N> Repeated(const uint8_t (&pattern)[2]) {
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N; ++i) out[i] = pattern[i % 2];
    return out;
}

// The keys are worked out from the USK on each call and not stored in the link, so they always
// match the USK the authenticator holds. Sealing and opening both use them. Callers hold mutex_
// and have checked Secured() first.
crypto::WpiKeys UnicastKeys(const WapiLink& link) { return crypto::WpiKeysOf(link.auth->Usk().data() + wai::UEK); }

// The QoS Control field follows the 24-byte header and its low four bits are the TID. A non-QoS
// frame gets 0 and so shares the packet number record of TID 0.
uint8_t TidOf(const Bytes& frame) { return (frame[0] & QOS_SUBTYPE_BIT) ? frame[HEADER_LEN] & QOS_TID_BITS : 0; }

}  // namespace

// The order matters: keyRandom_ is set from the configured seed before the NMK is drawn, and the
// multicast key is derived from the finished NMK. With any other security setting the WAPI members
// are left alone.
void ScriptedAp::InitWapi() {
    if (config_.security != ApSecurity::WapiPsk) return;
    keyRandom_ = config_.seed ^ WAPI_SEED_MIX;
    wapiNmk_.resize(NMK_DRAWN);
    RandomBytes(wapiNmk_.data(), wapiNmk_.size());
    wapiMulticastKey_ = wai::MulticastKey(wapiNmk_);
    // The station takes the data serial number, reversed, as the last group PN received.
    const auto serial = Repeated<wai::ANNOUNCE_ID_LEN>(ANNOUNCE_PATTERN);
    std::reverse_copy(serial.begin(), serial.end(), wapiGroupPn_.begin());
}

// Each call puts a fresh link in the map, so a station that associates again starts a new exchange
// and loses its old authenticator, packet numbers and secured state. The first packet is made
// under the lock but sent after it is released.
void ScriptedAp::StartWai(const AirAddress& station) {
    if (config_.security != ApSecurity::WapiPsk) return;
    Bytes request;
    {
        qx::platform::MutexLock lock(mutex_);
        WaiAuthenticatorConfig c;
        c.presharedKey.assign(config_.passphrase.begin(), config_.passphrase.end());
        std::copy(config_.bssid.begin(), config_.bssid.end(), c.ae.begin());
        std::copy(station.begin(), station.end(), c.asue.begin());
        c.ownElement = WapiElement(config_);
        c.nmk = wapiNmk_;
        c.announceId = Repeated<wai::ANNOUNCE_ID_LEN>(ANNOUNCE_PATTERN);
        WapiLink link;
        // The callback keeps a pointer to this object, so the authenticator must not outlive it.
        link.auth = std::make_unique<WaiAuthenticator>(c, [this](uint8_t* out, size_t n) { RandomBytes(out, n); });
        link.txPn = Repeated<crypto::WPI_PN_LEN>(UNICAST_PN_PATTERN);
        // Turns the low byte 0x36 into 0x37. SealWpiForStation adds 2 before each use, so the
        // first frame to the station carries 0x39 there.
        link.txPn[0] |= 1;
        request = link.auth->Start(qx::platform::ClockNow());
        wapiLinks_[station] = std::move(link);
    }
    SendWai(station, request);
}

// Builds a plain FromDS data frame: the station as receiver, then the BSSID twice, as transmitter
// and as source. The protected flag stays clear, because these packets are what sets up the keys.
void ScriptedAp::SendWai(const AirAddress& station, const Bytes& packet) {
    Bytes f = {FC_DATA_BYTE, FLAG_FROM_DS, 0, 0};
    f.insert(f.end(), station.begin(), station.end());
    f.insert(f.end(), config_.bssid.begin(), config_.bssid.end());
    f.insert(f.end(), config_.bssid.begin(), config_.bssid.end());
    PutLe16(f, 0);
    f.insert(f.end(), wai::WAI_SNAP.begin(), wai::WAI_SNAP.end());
    f.insert(f.end(), packet.begin(), packet.end());
    Send(std::move(f), true, SERVICE_RETRIES);
}

// The result says whether the frame was consumed. A protected, short or non-WAI frame gives false
// and is left to the caller, while a WAI packet from a station without a link gives true and is
// dropped.
bool ScriptedAp::HandleWai(const Bytes& frame, size_t header) {
    if ((frame[1] & FLAG_PROTECTED) || frame.size() < header + wai::WAI_SNAP.size() ||
        !std::equal(wai::WAI_SNAP.begin(), wai::WAI_SNAP.end(), frame.begin() + static_cast<long>(header)))
        return false;
    const AirAddress station = AddressAt(frame, ADDR2);
    const Bytes packet(frame.begin() + static_cast<long>(header + wai::WAI_SNAP.size()), frame.end());
    std::vector<Bytes> answers;
    {
        qx::platform::MutexLock lock(mutex_);
        const auto it = wapiLinks_.find(station);
        if (it == wapiLinks_.end()) return true;
        // Comparing the state before and after counts an exchange once, on the packet that
        // completes it; a packet received when already secured does not raise the count.
        const bool before = it->second.auth->Secured();
        answers = it->second.auth->Receive(packet, qx::platform::ClockNow());
        if (!before && it->second.auth->Secured()) ++counts_.waiExchangesCompleted;
    }
    // Sent after the lock is released, like the other WAI packets in StartWai and PollWai.
    for (const Bytes& a : answers) SendWai(station, a);
    return true;
}

// Returns the bare payload, without the MAC header. A refused frame raises one counter, that of
// the first check it fails: protection, secured link, key index, packet number, then MIC.
std::optional<Bytes> ScriptedAp::OpenWapiData(const Bytes& frame, size_t header) {
    const AirAddress station = AddressAt(frame, ADDR2);
    qx::platform::MutexLock lock(mutex_);
    if (!(frame[1] & FLAG_PROTECTED)) {
        ++counts_.unprotectedDropped;
        return std::nullopt;
    }
    const auto it = wapiLinks_.find(station);
    if (it == wapiLinks_.end() || !it->second.auth->Secured()) {
        ++counts_.undecryptable;
        return std::nullopt;
    }
    WapiLink& link = it->second;
    const std::optional<crypto::WpiOpened> opened = crypto::WpiOpen(frame, header, UnicastKeys(link));
    if (!opened || opened->keyIndex != link.auth->Uskid()) {
        ++counts_.undecryptable;
        return std::nullopt;
    }
    // The station's direction uses even packet numbers, each above the last of its TID.
    const uint8_t tid = TidOf(frame);
    // If the last number of a TID was 8, then 6 and 8 are refused as not higher and 9 as odd,
    // while 10 passes. The first frame of a TID may carry any even number, as rxSeen is still
    // false.
    if ((opened->pn[0] & 1) != 0 || (link.rxSeen[tid] && !crypto::WpiPnGreater(opened->pn, link.rxPn[tid]))) {
        ++counts_.replaysDropped;
        return std::nullopt;
    }
    if (!opened->micGood) {
        ++counts_.wpiMicFailures;
        return std::nullopt;
    }
    ++counts_.wpiMicVerified;
    // Recorded only after the MIC has been verified, so a frame with a bad MIC cannot raise the
    // number that later frames must exceed.
    link.rxSeen[tid] = true;
    link.rxPn[tid] = opened->pn;
    return opened->payload;
}

// Splits the frame first and seals each fragment on its own, so a fragment has its own packet
// number and MIC. An empty result means the station has no finished exchange and nothing may be
// sent to it.
std::vector<Bytes> ScriptedAp::SealWpiForStation(const AirAddress& station, Bytes frame, size_t header) {
    qx::platform::MutexLock lock(mutex_);
    const auto it = wapiLinks_.find(station);
    if (it == wapiLinks_.end() || !it->second.auth->Secured()) return {};
    WapiLink& link = it->second;
    std::vector<Bytes> fragments = Fragments(frame, header);
    for (Bytes& f : fragments) {
        // A step of 2 keeps the number odd, and stepping before sealing means no two fragments
        // share a number under the same key.
        link.txPn = crypto::WpiPnAdd(link.txPn, 2);
        f = crypto::WpiSeal(f, header, UnicastKeys(link), link.txPn, link.auth->Uskid());
    }
    return fragments;
}

// Sends to the broadcast address, with the original sender in address 3 so that stations can tell
// whose MSDU it is.
void ScriptedAp::SendWpiGroupData(const AirAddress& source, const Bytes& msdu) {
    Bytes f = {FC_DATA_BYTE, FLAG_FROM_DS, 0, 0};
    f.insert(f.end(), BROADCAST.begin(), BROADCAST.end());
    f.insert(f.end(), config_.bssid.begin(), config_.bssid.end());
    f.insert(f.end(), source.begin(), source.end());
    PutLe16(f, 0);
    f.insert(f.end(), msdu.begin(), msdu.end());
    {
        qx::platform::MutexLock lock(mutex_);
        // Group frames have no opposite direction to keep apart, so the step is 1. The first frame
        // carries the announced serial number plus one, which a station expecting a higher number
        // accepts. Stepping and sealing under one lock keeps two callers from using the same
        // number.
        wapiGroupPn_ = crypto::WpiPnAdd(wapiGroupPn_, 1);
        f = crypto::WpiSeal(f, HEADER_LEN, crypto::WpiKeysOf(wapiMulticastKey_.data()), wapiGroupPn_, MULTICAST_KEY_INDEX);
    }
    Send(std::move(f), false);
}

// Collects resends and failures under the lock and acts on them after it. A link already failed is
// skipped, so its failure is counted and its station deauthenticated once.
void ScriptedAp::PollWai(qx::platform::Ticks now) {
    if (config_.security != ApSecurity::WapiPsk) return;
    std::vector<std::pair<AirAddress, Bytes>> resend;
    std::vector<std::pair<AirAddress, uint16_t>> failed;
    {
        qx::platform::MutexLock lock(mutex_);
        for (auto& [station, link] : wapiLinks_) {
            if (link.auth->State() == WaiState::Failed) continue;
            // Read before Poll, because a timeout changes the state to Failed and the stage that
            // timed out, which selects the reason code, would be lost.
            const bool unicast = link.auth->State() == WaiState::WaitResponse;
            if (std::optional<Bytes> p = link.auth->Poll(now)) resend.emplace_back(station, *p);
            if (link.auth->State() == WaiState::Failed) {
                ++counts_.waiExchangesFailed;
                failed.emplace_back(station, unicast ? REASON_FOUR_WAY_TIMEOUT : REASON_GROUP_KEY_TIMEOUT);
            }
        }
    }
    for (const auto& [station, p] : resend) SendWai(station, p);
    for (const auto& [station, reason] : failed) Deauthenticate(station, reason);
}

// Gives the earliest resend time over the links, or the largest tick value when none is pending. A
// negative ResendAt means that link has nothing to resend.
qx::platform::Ticks ScriptedAp::WaiDeadline() {
    qx::platform::Ticks deadline = std::numeric_limits<qx::platform::Ticks>::max();
    if (config_.security != ApSecurity::WapiPsk) return deadline;
    qx::platform::MutexLock lock(mutex_);
    for (const auto& [station, link] : wapiLinks_)
        if (link.auth->ResendAt() >= 0) deadline = std::min(deadline, link.auth->ResendAt());
    return deadline;
}

// Gives the record at any stage of the exchange, failed ones included, whereas WapiUsk gives a key
// only once the link is secured.
std::optional<WaiRecord> ScriptedAp::Wai(const AirAddress& station) {
    qx::platform::MutexLock lock(mutex_);
    const auto it = wapiLinks_.find(station);
    if (it == wapiLinks_.end()) return std::nullopt;
    return it->second.auth->Record();
}

std::optional<Bytes> ScriptedAp::WapiUsk(const AirAddress& station) {
    qx::platform::MutexLock lock(mutex_);
    const auto it = wapiLinks_.find(station);
    if (it == wapiLinks_.end() || !it->second.auth->Secured()) return std::nullopt;
    return it->second.auth->Usk();
}

Bytes ScriptedAp::WapiMulticastKey() {
    qx::platform::MutexLock lock(mutex_);
    return wapiMulticastKey_;
}

Bytes ScriptedAp::WapiNmk() {
    qx::platform::MutexLock lock(mutex_);
    return wapiNmk_;
}

}  // namespace qx::sim
