/*
 * Runs the access point's half of the key handshakes for one station as a state machine that takes
 * and returns EAPOL bytes. Start, Rekey, RekeyPairwise and RepeatMessage3 set the state and build
 * a message; Receive checks a station frame against that state and the latest replay counter, then
 * advances or counts a rejection; Poll repeats the pending message or gives up. Every message
 * passes through Finish, which takes the next counter and arms the resend time. Keys derived at
 * message 2 wait in pendingPtk_ and reach ptk_ only when message 4 verifies.
 */
#include "sim/peers/eapol_authenticator.h"

#include <algorithm>

#include "driver/include/byte_order.h"
#include "sim/crypto/hashes.h"

namespace qx::sim {
namespace {

using namespace eapol;

constexpr uint16_t PAIRWISE_KEY_LENGTH_CCMP = 16;
// TKIP's 32 bytes are the 16-byte temporal key and the two 8-byte Michael keys.
constexpr uint16_t PAIRWISE_KEY_LENGTH_TKIP = 32;

// True only when all of the bits are set, so Error without Request does not pass for a MIC failure
// report.
bool Has(uint16_t info, uint16_t bits) { return (info & bits) == bits; }

}  // namespace

EapolAuthenticator::EapolAuthenticator(const AuthenticatorConfig& config, std::function<void(uint8_t*, size_t)> random)
    : config_(config), random_(std::move(random)) {}

// Follows the pairwise cipher, not rsn: WPA2 with TKIP still gets version 1. The result picks both
// the MIC and the sealing of key data, in group messages too.
uint16_t EapolAuthenticator::Version() const {
    return config_.ccmp ? KEY_INFO_VERSION_SHA1_AES : KEY_INFO_VERSION_MD5_RC4;
}

// Kck and Kek slice ptk_ without a size check, so they may be called only once ptkInstalled_ is
// set.
Bytes EapolAuthenticator::Kck() const { return Bytes(ptk_.begin(), ptk_.begin() + KCK_LEN); }
Bytes EapolAuthenticator::Kek() const { return Bytes(ptk_.begin() + KCK_LEN, ptk_.begin() + KCK_LEN + KEK_LEN); }

// All zeros until a PTK is in place.
std::array<uint8_t, 16> EapolAuthenticator::Tk() const {
    std::array<uint8_t, 16> tk{};
    if (ptk_.size() >= TK_AT + TK_LEN) std::copy_n(ptk_.begin() + TK_AT, TK_LEN, tk.begin());
    return tk;
}

// A CCMP PTK has 384 bits, or 48 bytes, so it fails the test for 56 and the key stays zero; TKIP's
// 64 bytes pass.
std::array<uint8_t, 8> EapolAuthenticator::TxMicKey() const {
    std::array<uint8_t, 8> k{};
    if (ptk_.size() >= TX_MIC_AT + 8) std::copy_n(ptk_.begin() + TX_MIC_AT, 8, k.begin());
    return k;
}

std::array<uint8_t, 8> EapolAuthenticator::RxMicKey() const {
    std::array<uint8_t, 8> k{};
    if (ptk_.size() >= RX_MIC_AT + 8) std::copy_n(ptk_.begin() + RX_MIC_AT, 8, k.begin());
    return k;
}

Bytes EapolAuthenticator::Finish(KeyFrame k, const Bytes& kck, qx::platform::Ticks now) {
    k.eapolVersion = EAPOL_VERSION;
    k.descriptor = config_.rsn ? DESCRIPTOR_RSN : DESCRIPTOR_WPA;
    // Incremented before use: the first message carries 1, and replay_ keeps the value the station
    // must echo. Resends come through here too, which makes an answer to the earlier sending
    // stale.
    k.replay = ++replay_;
    Bytes f = Write(k);
    // Must follow Write, since the MIC covers the counter and every other field. Message 1 goes
    // without one because the station cannot derive the KCK before it has the ANonce.
    if (k.info & KEY_INFO_MIC) SetMic(f, kck);
    lastSent_ = f;
    resendAt_ = now + config_.timeout;
    ++sent_;
    return f;
}

// Resends carry the same aNonce_; only Start and RekeyPairwise draw a new one.
Bytes EapolAuthenticator::Message1(qx::platform::Ticks now) {
    KeyFrame k;
    k.info = static_cast<uint16_t>(Version() | KEY_INFO_PAIRWISE | KEY_INFO_ACK);
    k.keyLength = config_.ccmp ? PAIRWISE_KEY_LENGTH_CCMP : PAIRWISE_KEY_LENGTH_TKIP;
    k.nonce = aNonce_;
    ++record_.msg1Sent;
    // Keeps the time of the very first sending; later ones only raise the tally.
    if (record_.msg1 < 0) record_.msg1 = now;
    return Finish(k, {}, now);
}

// Uses pendingPtk_ rather than ptk_, because the new keys are not installed until message 4. A
// verified message 2 must have filled it first.
Bytes EapolAuthenticator::Message3(const ApGroupKeys& group, qx::platform::Ticks now) {
    KeyFrame k;
    k.info = static_cast<uint16_t>(Version() | KEY_INFO_PAIRWISE | KEY_INFO_INSTALL | KEY_INFO_ACK | KEY_INFO_MIC);
    k.keyLength = config_.ccmp ? PAIRWISE_KEY_LENGTH_CCMP : PAIRWISE_KEY_LENGTH_TKIP;
    k.nonce = aNonce_;
    const Bytes kek(pendingPtk_.begin() + KCK_LEN, pendingPtk_.begin() + KCK_LEN + KEK_LEN);
    const Bytes kck(pendingPtk_.begin(), pendingPtk_.begin() + KCK_LEN);
    if (config_.rsn) {
        k.info |= KEY_INFO_SECURE | KEY_INFO_ENCRYPTED_DATA;
        k.rsc = group.gtkRsc;
        Bytes plain = config_.apElement;
        const Bytes gtk = GtkKde(group.gtkIndex, group.gtk);
        plain.insert(plain.end(), gtk.begin(), gtk.end());
        if (!group.igtk.empty()) {
            const Bytes igtk = IgtkKde(group.igtkIndex, group.ipn, group.igtk);
            plain.insert(plain.end(), igtk.begin(), igtk.end());
        }
        // Only the RC4 seal uses the IV. It is drawn afresh for each sending so that messages
        // under one KEK do not share a keystream.
        if (Version() == KEY_INFO_VERSION_MD5_RC4) random_(k.iv.data(), k.iv.size());
        k.data = SealKeyData(Version(), kek, k.iv, plain);
    } else {
        k.data = config_.apElement;  // WPA: the element in clear, the GTK follows in the group handshake
    }
    ++record_.msg3Sent;
    if (record_.msg3 < 0) record_.msg3 = now;
    return Finish(k, kck, now);
}

Bytes EapolAuthenticator::GroupMessage1(const ApGroupKeys& group, qx::platform::Ticks now) {
    KeyFrame k;
    // The pairwise bit stays clear, which is also how Receive tells group message 2 from the 4-way
    // messages.
    k.info = static_cast<uint16_t>(Version() | KEY_INFO_ACK | KEY_INFO_MIC | KEY_INFO_SECURE);
    k.rsc = group.gtkRsc;
    if (config_.rsn) {
        k.info |= KEY_INFO_ENCRYPTED_DATA;
        Bytes plain = GtkKde(group.gtkIndex, group.gtk);
        if (!group.igtk.empty()) {
            const Bytes igtk = IgtkKde(group.igtkIndex, group.ipn, group.igtk);
            plain.insert(plain.end(), igtk.begin(), igtk.end());
        }
        if (Version() == KEY_INFO_VERSION_MD5_RC4) random_(k.iv.data(), k.iv.size());
        k.data = SealKeyData(Version(), Kek(), k.iv, plain);
    } else {
        // WPA sends the bare GTK with no KDE to hold its index, so the index goes in the key
        // information: index 2 sets 0x0020.
        k.info |= static_cast<uint16_t>((group.gtkIndex & 3) << KEY_INFO_INDEX_SHIFT);
        k.keyLength = static_cast<uint16_t>(group.gtk.size());
        random_(k.iv.data(), k.iv.size());
        k.data = SealKeyData(Version(), Kek(), k.iv, group.gtk);
    }
    ++record_.group1Sent;
    if (record_.group1 < 0) record_.group1 = now;
    return Finish(k, Kck(), now);
}

// The group keys are not needed for message 1. replay_ is not reset, so answers to an earlier
// handshake do not match.
Bytes EapolAuthenticator::Start(const ApGroupKeys&, qx::platform::Ticks now) {
    random_(aNonce_.data(), aNonce_.size());
    state_ = AuthenticatorState::WaitMsg2;
    sent_ = 0;
    return Message1(now);
}

std::vector<Bytes> EapolAuthenticator::Receive(const Bytes& received, const ApGroupKeys& group, qx::platform::Ticks now) {
    const std::optional<KeyFrame> k = Read(received);
    // The MIC covers the EAPOL frame its header counts, not padding after it.
    const Bytes frame(received.begin(),
                      received.begin() + static_cast<long>(k ? EAPOL_HEADER_LEN + GetBe16(received.data() + 2) : 0));
    const auto reject = [&] {
        ++record_.rejected;
        return std::vector<Bytes>{};
    };
    // Ack marks the authenticator's own messages, so a station frame must have it clear, and must
    // carry a MIC.
    if (!k || (k->info & KEY_INFO_ACK) || !(k->info & KEY_INFO_MIC)) return reject();

    // A MIC failure report names no message of ours: it carries the station's own counter.
    if (Has(k->info, KEY_INFO_ERROR | KEY_INFO_REQUEST)) {
        // ptkInstalled_ is tested first because Kck slices ptk_. A report leaves the state and the
        // resend time alone.
        if (!ptkInstalled_ || !MicValid(frame, Kck())) return reject();
        ++record_.micFailureReports;
        return {};
    }
    // Only the latest sending can be answered: if message 1 went with counter 1 and again with 2,
    // a message 2 echoing 1 is rejected.
    if (k->replay != replay_) return reject();

    if (state_ == AuthenticatorState::WaitMsg2 && (k->info & KEY_INFO_PAIRWISE)) {
        // Kept in a local until the MIC verifies, so a bad message 2 cannot disturb pendingPtk_.
        const Bytes ptk =
            crypto::PairwiseKeyExpansion(config_.pmk, config_.aa, config_.spa, Bytes(aNonce_.begin(), aNonce_.end()),
                                         Bytes(k->nonce.begin(), k->nonce.end()), config_.ccmp ? PTK_BITS_CCMP : PTK_BITS_TKIP);
        if (!MicValid(frame, Bytes(ptk.begin(), ptk.begin() + KCK_LEN))) return reject();
        pendingPtk_ = ptk;
        if (record_.msg2 < 0) record_.msg2 = now;
        state_ = AuthenticatorState::WaitMsg4;
        // Message 3 gets its own full number of tries.
        sent_ = 0;
        return {Message3(group, now)};
    }
    if (state_ == AuthenticatorState::WaitMsg4 && (k->info & KEY_INFO_PAIRWISE)) {
        if (!MicValid(frame, Bytes(pendingPtk_.begin(), pendingPtk_.begin() + KCK_LEN))) return reject();
        ++record_.msg4Heard;
        if (record_.msg4 < 0) record_.msg4 = now;
        // Nothing is pending any more, so Poll stays quiet until another message is sent.
        resendAt_ = -1;
        // A repeated message 3 is answered by a message 4 of the same keys: nothing to install.
        if (!ptkInstalled_ || rekeying_) {
            ptk_ = pendingPtk_;
            ptkInstalled_ = true;
            rekeying_ = false;
        }
        // WPA moves on to the group handshake only while no group message 2 has ever been heard; a
        // later pairwise rekey ends in Done directly.
        if (!config_.rsn && record_.group2 < 0) {
            state_ = AuthenticatorState::WaitGroup2;
            sent_ = 0;
            return {GroupMessage1(group, now)};
        }
        state_ = AuthenticatorState::Done;
        return {};
    }
    if (state_ == AuthenticatorState::WaitGroup2 && !(k->info & KEY_INFO_PAIRWISE)) {
        if (!MicValid(frame, Kck())) return reject();
        ++record_.group2Heard;
        if (record_.group2 < 0) record_.group2 = now;
        resendAt_ = -1;
        state_ = AuthenticatorState::Done;
        return {};
    }
    // The counter matched but the state expects no such frame, for instance a second copy of
    // message 4 once the state is Done.
    return reject();
}

std::optional<Bytes> EapolAuthenticator::Poll(const ApGroupKeys& group, qx::platform::Ticks now) {
    if (resendAt_ < 0 || now < resendAt_) return std::nullopt;
    // With tries at 4, the message goes out once and is repeated at three timeouts; the fourth
    // timeout ends in Failed.
    if (sent_ >= config_.tries) {
        resendAt_ = -1;
        state_ = AuthenticatorState::Failed;
        record_.failed = true;
        return std::nullopt;
    }
    // The message is built anew rather than sent again as bytes, so it carries a new counter and
    // MIC, and the group keys the caller passes now.
    switch (state_) {
        case AuthenticatorState::WaitMsg2: return Message1(now);
        case AuthenticatorState::WaitMsg4: return Message3(group, now);
        case AuthenticatorState::WaitGroup2: return GroupMessage1(group, now);
        default: resendAt_ = -1; return std::nullopt;
    }
}

std::optional<Bytes> EapolAuthenticator::Rekey(const ApGroupKeys& group, qx::platform::Ticks now) {
    // A failed handshake blocks the group rekey even when a PTK is in place.
    if (!ptkInstalled_ || state_ == AuthenticatorState::Failed) return std::nullopt;
    state_ = AuthenticatorState::WaitGroup2;
    sent_ = 0;
    return GroupMessage1(group, now);
}

std::optional<Bytes> EapolAuthenticator::RekeyPairwise(qx::platform::Ticks now) {
    if (!ptkInstalled_ || state_ != AuthenticatorState::Done) return std::nullopt;
    random_(aNonce_.data(), aNonce_.size());
    state_ = AuthenticatorState::WaitMsg2;
    sent_ = 0;
    // Lets Receive replace ptk_ at message 4 although a PTK is installed; until then ptk_ keeps
    // the old keys.
    rekeying_ = true;
    return Message1(now);
}

// After a finished handshake aNonce_ and pendingPtk_ still hold its values, so the station sees
// the same keys again, and its message 4 verifies without a new installation.
std::optional<Bytes> EapolAuthenticator::RepeatMessage3(const ApGroupKeys& group, qx::platform::Ticks now) {
    if (!ptkInstalled_) return std::nullopt;
    state_ = AuthenticatorState::WaitMsg4;
    sent_ = 0;
    return Message3(group, now);
}

}  // namespace qx::sim
