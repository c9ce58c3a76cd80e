// The simulator's handshake crypto and ciphers on frames no one here wrote: the real WPA2-PSK
// (CCMP) and WPA-PSK (TKIP) captures of the shared test data (passphrase "dictionary", SSID
// "linksys"). The PTK derived from the PMK, the captured nonces and addresses verifies the
// MIC of the captured EAPOL-Key messages 2, 3 and 4 (and not after a flipped bit); every
// protected unicast data frame of that session opens under its TK, the TKIP ones with a good ICV
// and Michael MIC in their direction.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "sim/crypto/aes_ccm.h"
#include "sim/crypto/hashes.h"
#include "sim/crypto/tkip.h"
#include "sim/peers/eapol_key_frame.h"
#include "tests/support/shared_testdata.h"
#include "tests/support/tshark_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace crypto = qx::sim::crypto;
namespace eapol = qx::sim::eapol;

Bytes Hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Every frame of a capture (link type 802.11, no FCS), read by scapy.
std::vector<Bytes> Frames(const std::string& file) {
    const std::string command = "/usr/bin/python3 -c \"from scapy.all import rdpcap\nfor p in rdpcap('" + file +
                                "'): print(bytes(p).hex())\" 2>/dev/null";
    std::istringstream lines(qx::test::RunCommand(command));
    std::vector<Bytes> frames;
    for (std::string line; std::getline(lines, line);) frames.push_back(Hex(line));
    return frames;
}

size_t HeaderOf(const Bytes& f) { return 24 + ((f[0] & 0x80) ? 2 : 0); }
bool IsData(const Bytes& f) { return f.size() >= 24 && (f[0] & 0x0C) == 0x08; }
bool IsEapol(const Bytes& f) {
    const size_t h = HeaderOf(f);
    return IsData(f) && !(f[1] & 0x40) && f.size() > h + 8 && std::equal(eapol::EAPOL_SNAP.begin(), eapol::EAPOL_SNAP.end(), f.begin() + h);
}
Bytes EapolOf(const Bytes& f) { return Bytes(f.begin() + static_cast<long>(HeaderOf(f) + 8), f.end()); }
std::array<uint8_t, 6> Addr(const Bytes& f, size_t at) {
    std::array<uint8_t, 6> a{};
    std::copy_n(f.begin() + static_cast<long>(at), 6, a.begin());
    return a;
}

struct Session {
    Bytes ptk;
    std::vector<Bytes> messages;  // the EAPOL frames of messages 1 to 4
    std::vector<Bytes> data;      // protected data frames after message 4, before the next message 1
};

// The first complete 4-way handshake of a capture and the data that follows it.
Session FirstSession(const std::vector<Bytes>& frames, size_t ptkBits) {
    Session s;
    size_t i = 0;
    for (; i < frames.size() && s.messages.size() < 4; ++i) {
        if (!IsEapol(frames[i])) continue;
        const Bytes e = EapolOf(frames[i]);
        const uint16_t info = static_cast<uint16_t>(e[5] << 8 | e[6]);
        const bool ack = info & eapol::KEY_INFO_ACK;
        const bool mic = info & eapol::KEY_INFO_MIC;
        if (ack && !mic) s.messages.clear();  // a message 1 starts over
        if (ack && !mic) s.messages.push_back(frames[i]);
        else if (!s.messages.empty() && (info & eapol::KEY_INFO_PAIRWISE)) s.messages.push_back(frames[i]);
    }
    for (; i < frames.size(); ++i) {
        if (IsEapol(frames[i])) break;
        // Unicast only: group-addressed frames are under the GTK.
        if (IsData(frames[i]) && (frames[i][1] & 0x40) && !(frames[i][4] & 0x01)) s.data.push_back(frames[i]);
    }
    if (s.messages.size() != 4) return s;
    const Bytes& m1 = s.messages[0];
    const Bytes& m2 = s.messages[1];
    const std::array<uint8_t, 32> pmk = crypto::PassphrasePmk("dictionary", "linksys");
    const Bytes e1 = EapolOf(m1), e2 = EapolOf(m2);
    s.ptk = crypto::PairwiseKeyExpansion(Bytes(pmk.begin(), pmk.end()), Addr(m1, 10), Addr(m2, 10),
                                         Bytes(e1.begin() + eapol::KEY_NONCE, e1.begin() + eapol::KEY_NONCE + 32),
                                         Bytes(e2.begin() + eapol::KEY_NONCE, e2.begin() + eapol::KEY_NONCE + 32), ptkBits);
    return s;
}

TEST(SimCryptoRealHandshake, PtkChecksTheCapturedMicsAndOpensTheCapturedData) {
    const std::string dir = qx::test::SharedTestDataDir() + "/";
    for (const char* file : {"wpa2-psk-linksys.cap", "wpa-psk-linksys.cap"})
        if (!std::filesystem::exists(dir + file)) GTEST_SKIP() << dir + file << " is missing";
    struct Case {
        const char* file;
        bool ccmp;
    };
    for (const Case& c : {Case{"wpa2-psk-linksys.cap", true}, Case{"wpa-psk-linksys.cap", false}}) {
        SCOPED_TRACE(c.file);
        const std::vector<Bytes> frames = Frames(dir + c.file);
        ASSERT_GT(frames.size(), 100u);
        const Session s = FirstSession(frames, c.ccmp ? 384 : 512);
        ASSERT_EQ(4u, s.messages.size());
        const Bytes kck(s.ptk.begin(), s.ptk.begin() + 16);
        for (size_t m = 1; m < 4; ++m) {
            const Bytes e = EapolOf(s.messages[m]);
            EXPECT_TRUE(eapol::MicValid(e, kck)) << "message " << m + 1;
            Bytes flipped = e;
            flipped[eapol::KEY_REPLAY + 7] ^= 1;
            EXPECT_FALSE(eapol::MicValid(flipped, kck)) << "message " << m + 1;
        }
        ASSERT_GE(s.data.size(), 2u);
        std::array<uint8_t, 16> tk{};
        std::copy_n(s.ptk.begin() + 32, 16, tk.begin());
        const std::array<uint8_t, 6> ap = Addr(s.messages[0], 10);
        for (const Bytes& f : s.data) {
            const size_t h = HeaderOf(f);
            if (c.ccmp) {
                const auto opened = crypto::CcmpOpen(f, h, tk);
                ASSERT_TRUE(opened.has_value());
                EXPECT_TRUE(opened->micGood);
                EXPECT_EQ(0xAA, opened->frame[h]) << "an LLC/SNAP header in the clear";
                continue;
            }
            const auto opened = crypto::TkipOpen(f, h, tk);
            ASSERT_TRUE(opened.has_value());
            ASSERT_TRUE(opened->icvGood);
            // Michael: the authenticator's transmit key from the AP, its receive key towards it.
            const bool fromAp = Addr(f, 10) == ap;
            crypto::MichaelKey key{};
            std::copy_n(s.ptk.begin() + (fromAp ? 48 : 56), 8, key.begin());
            const bool toDs = f[1] & 0x01;
            const std::array<uint8_t, 6> da = Addr(f, toDs ? 16 : 4);
            const std::array<uint8_t, 6> sa = Addr(f, toDs ? 10 : 16);
            const uint8_t priority = (f[0] & 0x80) ? f[24] & 0x0F : 0;
            const Bytes msdu(opened->frame.begin() + static_cast<long>(h), opened->frame.end() - 8);
            const auto mic = crypto::MichaelMsdu(key, da, sa, priority, msdu);
            EXPECT_EQ(Bytes(mic.begin(), mic.end()), Bytes(opened->frame.end() - 8, opened->frame.end()));
        }
    }
}

}  // namespace
