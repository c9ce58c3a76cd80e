/*
 * Plays the access point's side of a WAI pre-shared-key exchange as a state machine that the
 * caller drives with packets and clock times. Start opens an exchange and must come first, since
 * an idle object rejects what it receives. Receive checks each station packet against the current
 * state, derives keys from it and returns the answers, while Poll resends whatever is overdue or
 * gives up. The builders and checks share the challenges, the USK and the resend timer, so a
 * packet is judged by what was last sent.
 */
#include "sim/peers/wai_authenticator.h"

#include <algorithm>

#include "sim/crypto/hashes.h"
#include "sim/crypto/sm4.h"

namespace qx::sim {
namespace wai {
namespace {

// Output size of one HMAC-SHA256, the most a single round can add.
constexpr size_t KD_BLOCK = 32;
const std::string BK_LABEL = "preshared key expansion for authentication and key negotiation";
const std::string USK_LABEL = "pairwise key expansion for unicast and additional keys and nonce";
const std::string MULTICAST_LABEL = "multicast or station key expansion for station unicast and multicast and broadcast";

// The caller must know that `at + length` lies within `b`; nothing is checked here.
Bytes Slice(const Bytes& b, size_t at, size_t length) {
    return Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + length));
}

// The size test comes first, so a packet too short for the field compares unequal and is not read
// past its end.
bool Equal(const Bytes& p, size_t at, const Bytes& expected) {
    return p.size() >= at + expected.size() && std::equal(expected.begin(), expected.end(), p.begin() + static_cast<long>(at));
}

void PutBe16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace

// A length of 96 takes three whole rounds; a length of 16 takes one and keeps its first half. A
// length of 0 gives an empty result.
Bytes KdHmacSha256(const Bytes& key, const Bytes& text, size_t length) {
    Bytes out;
    Bytes block = text;
    while (out.size() < length) {
        block = crypto::HmacSha256(key, block);
        out.insert(out.end(), block.begin(), block.begin() + static_cast<long>(std::min(KD_BLOCK, length - out.size())));
    }
    return out;
}

Bytes BaseKey(const Bytes& presharedKey) {
    return KdHmacSha256(presharedKey, Bytes(BK_LABEL.begin(), BK_LABEL.end()), BK_LEN);
}

Bytes Bkid(const Bytes& bk, const Bytes& addid) { return KdHmacSha256(bk, addid, BKID_LEN); }

// The order of the joined parts is part of the derivation: the station must join them the same way
// or its MAK, and so its MIC, will differ.
Bytes Usk(const Bytes& bk, const Bytes& addid, const Bytes& aeChallenge, const Bytes& asueChallenge) {
    Bytes text = addid;
    Append(text, aeChallenge);
    Append(text, asueChallenge);
    text.insert(text.end(), USK_LABEL.begin(), USK_LABEL.end());
    return KdHmacSha256(bk, text, USK_LEN);
}

// `nmk` must hold at least 16 bytes; further bytes have no effect on the key.
Bytes MulticastKey(const Bytes& nmk) {
    return KdHmacSha256(Slice(nmk, 0, NMK_LEN), Bytes(MULTICAST_LABEL.begin(), MULTICAST_LABEL.end()), MULTICAST_KEY_LEN);
}

// Bytes 00 96 give 150. The 0 for a packet shorter than its header fails the length tests in Mic
// and Fits.
uint16_t LengthOf(const Bytes& packet) {
    return packet.size() < HEADER_LEN ? 0 : static_cast<uint16_t>(packet[LENGTH] << 8 | packet[LENGTH + 1]);
}

Bytes Mic(const Bytes& mak, const Bytes& packet) {
    const size_t length = LengthOf(packet);
    // Tested before the subtraction below, which is unsigned and would wrap for a short Length.
    if (length < HEADER_LEN + MIC_LEN || length > packet.size()) return {};
    // For a response of 150 this is 118 bytes, offsets 12 to 129, with the MIC at 130. The header,
    // sequence number included, stays outside the MIC.
    const size_t covered = length - HEADER_LEN - MIC_LEN;
    return Slice(crypto::HmacSha256(mak, Slice(packet, HEADER_LEN, covered)), 0, MIC_LEN);
}

}  // namespace wai

using namespace wai;

namespace {

// A packet of `subtype` whose Length is the subtype's, fits the bytes received and names
// WAI; only such a packet has any of its fields read.
bool Fits(const Bytes& p, uint8_t subtype, uint16_t length) {
    // The size test guards the fixed offsets read afterwards. Bytes received beyond `length` are
    // allowed and ignored.
    return p.size() >= length && LengthOf(p) == length && p[VERSION] == 0 && p[VERSION + 1] == WAI_VERSION &&
           p[TYPE] == WAI_TYPE && p[SUBTYPE] == subtype;
}

bool MicGood(const Bytes& mak, const Bytes& p) {
    const Bytes mic = Mic(mak, p);
    // An empty result from Mic fails on its size, before the offset of the received MIC is worked
    // out.
    return mic.size() == MIC_LEN && std::equal(mic.begin(), mic.end(), p.begin() + static_cast<long>(LengthOf(p) - MIC_LEN));
}

}  // namespace

WaiAuthenticator::WaiAuthenticator(const WaiAuthenticatorConfig& config, std::function<void(uint8_t*, size_t)> random)
    : config_(config), random_(std::move(random)) {
    bk_ = BaseKey(config_.presharedKey);
    // ADDID is the AE address followed by the ASUE address, 12 bytes. It must be complete before
    // the BKID is derived from it.
    addid_.assign(config_.ae.begin(), config_.ae.end());
    addid_.insert(addid_.end(), config_.asue.begin(), config_.asue.end());
    bkid_ = Bkid(bk_, addid_);
}

// The packet starts as zeros, so fields a builder doesn't set go out as 0. The sequence number is
// raised before use: the first packet carries 1, and after 65535 it wraps to 0.
Bytes WaiAuthenticator::Header(uint8_t subtype, uint16_t length) {
    Bytes p(length, 0);
    PutBe16(p, VERSION, WAI_VERSION);
    p[TYPE] = WAI_TYPE;
    p[SUBTYPE] = subtype;
    PutBe16(p, LENGTH, length);
    PutBe16(p, SEQUENCE, ++sequence_);
    return p;
}

// Restarts the resend timer and uses up one try. Confirmations don't pass through here, so they do
// neither.
Bytes WaiAuthenticator::Sent(Bytes packet, qx::platform::Ticks now) {
    resendAt_ = now + config_.timeout;
    ++sent_;
    return packet;
}

Bytes WaiAuthenticator::Request(qx::platform::Ticks now) {
    // Every request carries a fresh challenge: an answer to an older one no longer matches.
    aeChallenge_.assign(CHALLENGE_LEN, 0);
    random_(aeChallenge_.data(), aeChallenge_.size());
    Bytes p = Header(SUBTYPE_UNICAST_REQUEST, REQUEST_LEN);
    std::copy(bkid_.begin(), bkid_.end(), p.begin() + BKID);
    p[USKID] = 0;
    std::copy(addid_.begin(), addid_.end(), p.begin() + ADDID);
    std::copy(aeChallenge_.begin(), aeChallenge_.end(), p.begin() + CHALLENGE);
    ++record_.requestsSent;
    // Only the first sending sets the time; resends leave it alone. The other times in the record
    // work the same way.
    if (record_.request < 0) record_.request = now;
    return Sent(std::move(p), now);
}

// Needs an accepted response: the flag, USKID, challenge and MAK all come from it.
Bytes WaiAuthenticator::Confirmation(qx::platform::Ticks now) {
    Bytes p = Header(SUBTYPE_UNICAST_CONFIRM, CONFIRM_LEN);
    p[BODY_FLAG] = flag_;
    std::copy(bkid_.begin(), bkid_.end(), p.begin() + BKID);
    p[USKID] = uskid_;
    std::copy(addid_.begin(), addid_.end(), p.begin() + ADDID);
    std::copy(asueChallenge_.begin(), asueChallenge_.end(), p.begin() + CHALLENGE);
    std::copy_n(config_.ownElement.begin(), ELEMENT_LEN, p.begin() + CONFIRM_ELEMENT);
    // The MIC goes in last because it covers the fields above. The element ends at 74 + 22 = 96,
    // and the 20 MIC bytes fill the rest up to 116.
    const Bytes mic = Mic(Slice(usk_, MAK, 16), p);
    std::copy(mic.begin(), mic.end(), p.end() - MIC_LEN);
    ++record_.confirmsSent;
    if (record_.confirm < 0) record_.confirm = now;
    return p;
}

// The body depends only on the configuration and the USK, so a resend within an exchange repeats
// the same body and MIC under a new sequence number.
Bytes WaiAuthenticator::Announcement(qx::platform::Ticks now) {
    Bytes p = Header(SUBTYPE_MULTICAST_ANNOUNCE, ANNOUNCE_LEN);
    std::copy(addid_.begin(), addid_.end(), p.begin() + MCAST_ADDID);
    std::copy(config_.announceId.begin(), config_.announceId.end(), p.begin() + DATA_SERIAL);
    std::copy(config_.announceId.begin(), config_.announceId.end(), p.begin() + ANNOUNCE_ID);
    p[KEY_DATA_LENGTH] = NMK_KEY_DATA_LEN;
    crypto::Sm4Key kek{};
    std::copy_n(usk_.begin() + KEK, kek.size(), kek.begin());
    crypto::Sm4Block iv{};
    std::copy(config_.announceId.begin(), config_.announceId.end(), iv.begin());
    const Bytes keyData = crypto::Sm4Ofb(kek, iv, Slice(config_.nmk, 0, NMK_LEN));
    std::copy(keyData.begin(), keyData.end(), p.begin() + KEY_DATA);
    const Bytes mic = Mic(Slice(usk_, MAK, 16), p);
    std::copy(mic.begin(), mic.end(), p.end() - MIC_LEN);
    ++record_.announcementsSent;
    if (record_.announce < 0) record_.announce = now;
    return Sent(std::move(p), now);
}

// Restarts from any state with a full set of tries. The record and the sequence number run on from
// earlier exchanges.
Bytes WaiAuthenticator::Start(qx::platform::Ticks now) {
    state_ = WaiState::WaitResponse;
    sent_ = 0;
    usk_.clear();
    return Request(now);
}

bool WaiAuthenticator::AcceptResponse(const Bytes& p) {
    if (!Fits(p, SUBTYPE_UNICAST_RESPONSE, RESPONSE_LEN) || !Equal(p, BKID, bkid_) || !Equal(p, ADDID, addid_) ||
        !Equal(p, RESPONSE_AE_CHALLENGE, aeChallenge_))
        return false;
    const Bytes asueChallenge = Slice(p, CHALLENGE, CHALLENGE_LEN);
    // Derived into a local from the challenge in the packet itself; the MIC then shows whether the
    // station holds the same BK. Members change only after the last check, so a rejected response
    // leaves the exchange as it was.
    const Bytes usk = wai::Usk(bk_, addid_, aeChallenge_, asueChallenge);
    if (!MicGood(Slice(usk, MAK, 16), p)) {
        ++record_.badMic;
        return false;
    }
    // The station's element: this network's, its length octet 22 and a BKID count of 0.
    Bytes element = config_.ownElement;
    // The length octet counts what follows the first two bytes, so 24 bytes are compared, from 106
    // up to the MIC at 130.
    element[1] = static_cast<uint8_t>(ELEMENT_LEN);
    element.insert(element.end(), {0, 0});
    if (!Equal(p, RESPONSE_ELEMENT, element)) {
        ++record_.badElement;
        return false;
    }
    asueChallenge_ = asueChallenge;
    usk_ = usk;
    flag_ = p[BODY_FLAG];
    uskid_ = p[USKID];
    return true;
}

// The zeros required here match those the announcement left in its MSKID and USKID. The MIC is
// tested last, so a wrong field counts as rejected but not as a bad MIC.
bool WaiAuthenticator::AcceptMulticastResponse(const Bytes& p) {
    if (!Fits(p, SUBTYPE_MULTICAST_RESPONSE, MULTICAST_RESPONSE_LEN) || p[BODY_FLAG] != 0 || p[MSKID] != 0 ||
        p[MCAST_USKID] != 0 || !Equal(p, MCAST_ADDID, addid_) ||
        !Equal(p, RESPONSE_ANNOUNCE_ID, Bytes(config_.announceId.begin(), config_.announceId.end())))
        return false;
    if (!MicGood(Slice(usk_, MAK, 16), p)) {
        ++record_.badMic;
        return false;
    }
    return true;
}

std::vector<Bytes> WaiAuthenticator::Receive(const Bytes& packet, qx::platform::Ticks now) {
    const auto reject = [&] {
        ++record_.rejected;
        return std::vector<Bytes>{};
    };
    if (packet.size() < HEADER_LEN) return reject();
    const uint8_t subtype = packet[SUBTYPE];
    if (subtype == SUBTYPE_UNICAST_RESPONSE && state_ == WaiState::WaitResponse) {
        if (!AcceptResponse(packet)) return reject();
        ++record_.responsesAccepted;
        if (record_.response < 0) record_.response = now;
        state_ = WaiState::WaitMulticastResponse;
        // The announcement gets its own count of tries, whatever the request used up.
        sent_ = 0;
        // Built before the announcement so that sequence numbers rise in sending order.
        Bytes confirmation = Confirmation(now);
        return {confirmation, Announcement(now)};
    }
    if (subtype == SUBTYPE_UNICAST_RESPONSE && state_ == WaiState::WaitMulticastResponse) {
        // The station sends its response again when the confirmation was lost: the same
        // response (its challenge and MIC) gets the confirmation and announcement again.
        if (!Fits(packet, SUBTYPE_UNICAST_RESPONSE, RESPONSE_LEN) || !Equal(packet, CHALLENGE, asueChallenge_) ||
            !Equal(packet, RESPONSE_AE_CHALLENGE, aeChallenge_) || !MicGood(Slice(usk_, MAK, 16), packet))
            return reject();
        // The announcement sent again here also uses a try and pushes the timer back, as `sent_`
        // is not reset.
        Bytes confirmation = Confirmation(now);
        return {confirmation, Announcement(now)};
    }
    if (subtype == SUBTYPE_MULTICAST_RESPONSE && state_ == WaiState::WaitMulticastResponse) {
        if (!AcceptMulticastResponse(packet)) return reject();
        ++record_.multicastResponsesAccepted;
        if (record_.multicastResponse < 0) record_.multicastResponse = now;
        multicastKey_ = wai::MulticastKey(config_.nmk);
        // With -1 no timer runs, and Poll returns at once.
        resendAt_ = -1;
        state_ = WaiState::Done;
        return {};
    }
    // Reached by any subtype the current state doesn't expect, such as a response before Start or
    // after Done.
    return reject();
}

std::optional<Bytes> WaiAuthenticator::Poll(qx::platform::Ticks now) {
    if (resendAt_ < 0 || now < resendAt_) return std::nullopt;
    // The last sending also gets its full timeout. With 4 tries and the first sending at 0,
    // resends fall due after 1, 2 and 3 timeouts, and the exchange fails after the fourth.
    if (sent_ >= config_.tries) {
        resendAt_ = -1;
        state_ = WaiState::Failed;
        record_.failed = true;
        return std::nullopt;
    }
    switch (state_) {
        case WaiState::WaitResponse: return Request(now);
        // Only the announcement is resent on the timer; a lost confirmation goes again when the
        // station repeats its response.
        case WaiState::WaitMulticastResponse: return Announcement(now);
        default: resendAt_ = -1; return std::nullopt;
    }
}

}  // namespace qx::sim
