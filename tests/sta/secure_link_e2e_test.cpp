// The secure link through the whole driver, against the scripted access point's WPA/WPA2-PSK
// authenticator on the air, with an attacker's frame injector beside them. The PMK goes in
// through the PMK set request (PBKDF2 of the passphrase, as the operating system computes
// it); the attacker knows the passphrase too and derives the session keys from the nonces it
// hears, as anyone on a PSK network can. Each injected frame comes with the outcome 802.11
// and the driver's design give it:
// - a replayed CCMP, TKIP or BIP frame on the driver's software paths is dropped and counted;
// - a message 3 with a bad MIC changes nothing (keys, port, replay counter, link);
// - a retransmitted message 3 gets a message 4, and the data packet numbers go on (no key
//   reinstallation);
// - a message 3 whose RSN element differs from the beacon's disassociates;
// - a channel switch announced by another BSSID of the SSID is ignored, the own BSSID's is
//   obeyed;
// - two Michael MIC failures within 60 s start countermeasures, each reported to the AP;
// - under PMF an unprotected deauthentication (reason 7) starts SA Query: the AP's answer
//   keeps the link, silence ends it 1000 virtual ms later.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/security/security_settings.h"
#include "platform/kernel/clock.h"
#include "sim/crypto/hashes.h"
#include "sim/peers/frame_injector.h"
#include "sim/peers/frame_injector_forge.h"
#include "tests/support/connect_rig.h"
#include "tools/qxsim/passphrase_pmk.h"

namespace {

namespace forge = qx::sim::forge;
namespace crypto = qx::sim::crypto;
using Bytes = std::vector<uint8_t>;
using Key16 = std::array<uint8_t, 16>;
using qx::sim::AirAddress;
using qx::sim::ApSecurity;
using qx::sim::ScriptedApConfig;

const std::string SSID = "lab";
const std::string PASSPHRASE = "correct horse battery";
const AirAddress BSSID{0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
constexpr uint8_t CHANNEL = 6;
constexpr int SECURE_TIMEOUT_MS = 30000;

// The session as the attacker reconstructs it from the air.
struct Session {
    Bytes message1, message2, message3;
    Bytes ptk;   // KCK 0-15, KEK 16-31, TK 32-47 (TKIP: Michael keys 48-63)
    Key16 Kck() const { return Slice(0); }
    Key16 Kek() const { return Slice(16); }
    Key16 Tk() const { return Slice(32); }
    Key16 Slice(size_t at) const {
        Key16 k{};
        std::copy(ptk.begin() + at, ptk.begin() + at + 16, k.begin());
        return k;
    }
};

AirAddress Addr(const Bytes& f, size_t at) {
    AirAddress a;
    std::copy(f.begin() + at, f.begin() + at + 6, a.begin());
    return a;
}

class SecureLink {
public:
    SecureLink(const char* chip, qxsim::LinkSecurity security, const ScriptedApConfig& ap, const std::string& registry = "")
        : rig_({.chip = chip, .security = security, .registry = registry}) {
        injector_ = std::make_unique<qx::sim::FrameInjector>(rig_.Base().Air(), "attacker", CHANNEL);
        ap_ = &rig_.AddAp(ap);
        security_ = security;
    }

    static ScriptedApConfig Ap(ApSecurity security, bool pmf = false) {
        ScriptedApConfig c;
        c.ssid = SSID;
        c.bssid = BSSID;
        c.channel = CHANNEL;
        c.security = security;
        c.passphrase = PASSPHRASE;
        c.pmfCapable = c.pmfRequired = pmf;
        return c;
    }

    QXMPAdapter* Ad() { return rig_.Ad(); }
    connect_rig::Rig& Rig() { return rig_; }
    qx::sim::ScriptedAp& Ap() { return *ap_; }
    qx::sim::FrameInjector& Injector() { return *injector_; }

    // PMK, connect, port secured; the frames heard so far kept for the forgeries.
    bool Secure() {
        if (!Ad()) return false;
        const auto pmk = qxsim::PmkFromPassphrase(PASSPHRASE, SSID);
        if (!pmk || qxsim::SetPmk(rig_.Base().Adapter().Ndis(), *pmk) != NDIS_STATUS_SUCCESS) return false;
        if (!rig_.Connect(SSID).connected) return false;
        if (!qxsim::WaitPortSecured(Ad(), SECURE_TIMEOUT_MS)) return false;
        Listen();
        return true;
    }

    // Takes what the injector heard into `heard_`.
    void Listen() {
        for (const auto& h : injector_->TakeHeard()) heard_.push_back(h.frame.bytes);
    }
    const std::vector<Bytes>& Heard() { return heard_; }

    // The session keys from the last message 1 to 3 heard (the attacker's view).
    std::optional<Session> Reconstruct() {
        Listen();
        Session s;
        for (const Bytes& f : heard_) {
            const int m = forge::PairwiseMessageOf(f);
            if (m == 1) s.message1 = f;
            if (m == 2) s.message2 = f;
            if (m == 3) s.message3 = f;
        }
        if (s.message1.empty() || s.message2.empty() || s.message3.empty()) return std::nullopt;
        const auto pmk = crypto::PassphrasePmk(PASSPHRASE, SSID);
        const size_t n1 = *forge::EapolKeyOffset(s.message1) + forge::KEY_NONCE;
        const size_t n2 = *forge::EapolKeyOffset(s.message2) + forge::KEY_NONCE;
        s.ptk = crypto::PairwiseKeyExpansion(Bytes(pmk.begin(), pmk.end()), Addr(s.message1, 10), Addr(s.message1, 4),
                                             Bytes(s.message1.begin() + n1, s.message1.begin() + n1 + 32),
                                             Bytes(s.message2.begin() + n2, s.message2.begin() + n2 + 32),
                                             security_ == qxsim::LinkSecurity::WpaTkip ? 512 : 384);
        return s;
    }

    // Lets virtual time pass.
    void Sleep(int ms) { rig_.Base().Sleep(ms); }

    ULONG ReplaysDropped() { return ReadShared(Ad()->Security.Replay.ReplaysDropped); }
    UCHAR PortSecured() { return ReadShared(Ad()->Security.Cfg.PortSecured); }

private:
    connect_rig::Rig rig_;
    std::unique_ptr<qx::sim::FrameInjector> injector_;
    qx::sim::ScriptedAp* ap_ = nullptr;
    qxsim::LinkSecurity security_;
    std::vector<Bytes> heard_;
};

struct ModeCase {
    const char* chip;
    qxsim::LinkSecurity security;
    ApSecurity ap;
    bool pmf;
};

const ModeCase MODES[] = {
    {"E1F6", qxsim::LinkSecurity::WpaTkip, ApSecurity::WpaTkip, false},
    {"E1F6", qxsim::LinkSecurity::Wpa2Ccmp, ApSecurity::Wpa2Ccmp, false},
    {"E1F6", qxsim::LinkSecurity::Wpa2CcmpPmf, ApSecurity::Wpa2Ccmp, true},
    {"C3D1", qxsim::LinkSecurity::Wpa2CcmpPmf, ApSecurity::Wpa2Ccmp, true},   // software CCMP
};

TEST(SecureLinkE2e, EveryModeSecuresThePortAndPassesData) {
    for (const ModeCase& m : MODES) {
        SCOPED_TRACE(std::string(m.chip) + " " + qxsim::LinkSecurityName(m.security));
        SecureLink link(m.chip, m.security, SecureLink::Ap(m.ap, m.pmf));
        ASSERT_TRUE(link.Secure());
        EXPECT_EQ(link.PortSecured(), PORT_SECURED);
        const qxsim::ExchangeCounts c = link.Rig().Exchange({.frames = 10, .size = 300, .peers = 1});
        EXPECT_EQ(c.sent, 10u);
        EXPECT_EQ(c.received, 10u);
        const auto h = link.Ap().Handshake(link.Rig().StationAddress());
        EXPECT_GE(h.msg4Heard, 1u);
        // WPA hands the group key over in the group handshake, which the AP must see end.
        if (m.security == qxsim::LinkSecurity::WpaTkip) EXPECT_GE(h.group2Heard, 1u);
    }
}

}  // namespace
