// The access point's authenticator for one station, WPA-PSK and WPA2-PSK (802.11's 4-way and
// group key handshakes, written from the standard): it speaks EAPOL frames (from the EAPOL
// header on) and keeps no air or thread of its own; the scripted access point carries its
// frames and calls it on its thread.
//
//   4-way: message 1 (ANonce) -> message 2 (SNonce, MIC: the PTK is derived and checked) ->
//   message 3 (install; WPA: the WPA element in clear; WPA2: the RSN element, the GTK KDE and,
//   under PMF, the IGTK KDE, wrapped under the KEK) -> message 4 (the PTK is installed).
//   WPA then runs the group handshake: group message 1 (the GTK under RC4) -> group message 2.
//   WPA2 rekeys the group with group message 1 (GTK and IGTK KDEs) -> group message 2.
// Every message sent takes a new replay counter; a message unanswered after the timeout goes
// again (a new counter), up to a number of tries, then the handshake has failed. A station
// frame with the wrong counter, a MIC that does not verify or lengths that do not fit the
// frame changes nothing (counted).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/kernel/clock.h"
#include "sim/peers/eapol_key_frame.h"

namespace qx::sim {

using MacAddress = std::array<uint8_t, 6>;

// The group keys of the network, shared by every station's authenticator.
struct ApGroupKeys {
    std::vector<uint8_t> gtk;           // 32 bytes TKIP, 16 CCMP
    uint8_t gtkIndex = 1;
    uint64_t gtkRsc = 0;
    std::vector<uint8_t> igtk;          // empty without PMF
    uint16_t igtkIndex = 4;
    uint64_t ipn = 0;
};

struct AuthenticatorConfig {
    bool rsn = true;                    // WPA2 (RSN descriptor) or WPA (descriptor 254)
    bool ccmp = true;                   // pairwise cipher CCMP (descriptor version 2) or TKIP (1)
    std::vector<uint8_t> pmk;
    MacAddress aa{};
    MacAddress spa{};
    std::vector<uint8_t> apElement;     // the RSN or WPA element of the beacon, whole
    qx::platform::Ticks timeout = 1000 * qx::platform::kTicksPerMs;
    int tries = 4;                      // sendings of one message before giving up
};

// Clock times (-1: not yet) and tallies of one station's handshakes.
struct HandshakeRecord {
    qx::platform::Ticks msg1 = -1, msg2 = -1, msg3 = -1, msg4 = -1, group1 = -1, group2 = -1;
    uint32_t msg1Sent = 0, msg3Sent = 0, group1Sent = 0;
    uint32_t msg4Heard = 0, group2Heard = 0;
    uint32_t rejected = 0;              // station frames dropped: counter, MIC or lengths
    uint32_t micFailureReports = 0;     // MIC-checked reports (Error + Request) of the station
    bool failed = false;
};

enum class AuthenticatorState { Idle, WaitMsg2, WaitMsg4, WaitGroup2, Done, Failed };

class EapolAuthenticator {
public:
    // `random` fills key material and nonces (the simulation's seeded source).
    EapolAuthenticator(const AuthenticatorConfig& config, std::function<void(uint8_t*, size_t)> random);

    // Message 1 of a new 4-way handshake.
    eapol::Bytes Start(const ApGroupKeys& group, qx::platform::Ticks now);
    // A station's EAPOL frame: the frames to send in answer.
    std::vector<eapol::Bytes> Receive(const eapol::Bytes& frame, const ApGroupKeys& group, qx::platform::Ticks now);
    // The retransmission due at `now`, if any.
    std::optional<eapol::Bytes> Poll(const ApGroupKeys& group, qx::platform::Ticks now);
    // Group message 1 carrying `group`'s keys (only once the PTK is in place).
    std::optional<eapol::Bytes> Rekey(const ApGroupKeys& group, qx::platform::Ticks now);
    // Message 1 of a new 4-way handshake once the last one is done: a new ANonce, a new PTK
    // put in place at its message 4 (a PTK rekey).
    std::optional<eapol::Bytes> RekeyPairwise(qx::platform::Ticks now);
    // Message 3 again, with a new replay counter, after the handshake ended (as a lost message
    // 4 would make the access point do).
    std::optional<eapol::Bytes> RepeatMessage3(const ApGroupKeys& group, qx::platform::Ticks now);

    AuthenticatorState State() const { return state_; }
    // When the pending message goes again (-1: none pending).
    qx::platform::Ticks ResendAt() const { return resendAt_; }
    bool PtkInstalled() const { return ptkInstalled_; }
    const HandshakeRecord& Record() const { return record_; }
    // The PTK (KCK, KEK, TK, and for TKIP the authenticator's transmit then receive MIC keys).
    const eapol::Bytes& Ptk() const { return ptk_; }
    std::array<uint8_t, 16> Tk() const;
    std::array<uint8_t, 8> TxMicKey() const;  // AP to station (TKIP)
    std::array<uint8_t, 8> RxMicKey() const;  // station to AP (TKIP)
    uint16_t Version() const;

private:
    eapol::Bytes Message1(qx::platform::Ticks now);
    eapol::Bytes Message3(const ApGroupKeys& group, qx::platform::Ticks now);
    eapol::Bytes GroupMessage1(const ApGroupKeys& group, qx::platform::Ticks now);
    eapol::Bytes Finish(eapol::KeyFrame k, const eapol::Bytes& kck, qx::platform::Ticks now);
    eapol::Bytes Kck() const;
    eapol::Bytes Kek() const;

    const AuthenticatorConfig config_;
    std::function<void(uint8_t*, size_t)> random_;
    AuthenticatorState state_ = AuthenticatorState::Idle;
    uint64_t replay_ = 0;               // the counter of the last message sent
    std::array<uint8_t, eapol::NONCE_LEN> aNonce_{};
    eapol::Bytes ptk_;
    eapol::Bytes pendingPtk_;           // derived from message 2, installed on message 4
    bool ptkInstalled_ = false;
    bool rekeying_ = false;             // the pending PTK replaces the one in place at message 4
    eapol::Bytes lastSent_;
    qx::platform::Ticks resendAt_ = -1;
    int sent_ = 0;                      // sendings of the pending message
    HandshakeRecord record_;
};

}  // namespace qx::sim
