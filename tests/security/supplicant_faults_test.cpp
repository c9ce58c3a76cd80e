// Forged, replayed and repeated EAPOL-Key frames: what the supplicant refuses changes nothing
// (no answer, no counter, no state, no key, no port); what it answers again is not installed
// again; an element unlike the beacon's ends the association.
#include <functional>

#include <openssl/evp.h>

#include "driver/core/cmd_codes.h"
#include "driver/core/mlme_pool.h"
#include "driver/data/rx_mic_failure.h"
#include "driver/peer/mac_table.h"
#include "driver/radio/key_table_layout.h"
#include "driver/security/ccmp.h"
#include "driver/sta/auth/assoc_machine_actions.h"
#include "driver/sta/auth/assoc_state.h"
#include "driver/sta/connect/cntl_state.h"
#include "tests/security/supplicant_support.h"

using namespace supp_test;
using crypto_test::Inputs;

namespace {

// AfterMessage1 leaves the supplicant waiting for message 3; Connected leaves it with the pairwise
// key installed and the port open.
enum class Stage { AfterMessage1, Connected };

// The group key that message 3 delivers as key 1. Tests that need a different one draw from Inputs
// with another number.
const Bytes kGtk = Inputs(61).Next(16);

// A rig at the given stage: message 1 answered, or the whole handshake done.
struct Station {
    // The rig plays the access point and keyData is what its message 3 carries. Under WPA2 that is
    // the RSN element and the group key; under WPA it is the element alone, since the group key
    // follows in a handshake of its own.
    SuppRig r;
    Bytes keyData;
    Station(Stage stage, bool tkip = false)
        : r(tkip ? AUTH_MODE_WPA_PSK : AUTH_MODE_WPA2_PSK, tkip ? ENCRYPTION_TKIP_ENABLED : ENCRYPTION_AES_ENABLED,
            tkip ? WpaElement() : RsnElement()),
          keyData(tkip ? WpaElement() : Cat(RsnElement(), GtkKde(1, kGtk))) {
        if (stage == Stage::Connected) {
            r.Handshake(keyData);
        } else {
            r.Receive(r.Msg1());
            const std::vector<Sent> sent = r.Take();
            // Gives the rig the station's half of the exchange. Without it the rig could not
            // derive the same PTK and its message 3 would carry a wrong MIC.
            if (!sent.empty()) r.TakeMsg2(sent[0]);
        }
        EXPECT_EQ(stage == Stage::Connected ? WPA_SUPP_PTK_DONE : WPA_SUPP_WAIT_MSG3, r.State()) << "the stage reached";
        // From here r.replay is a counter the supplicant has not seen, and r.replay - 1 is the
        // last one used. Fresh and replayed frames are both built on this.
        ++r.replay;
    }
};

// Packet numbers are stored low byte first, so the loop starts at the highest byte: 01 02 00 00 00
// 00 reads as 0x0201.
uint64_t Le48(const UCHAR* p) {
    uint64_t v = 0;
    for (int i = 5; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

Bytes FlipMic(Bytes e) {
    // The MIC starts at byte 81: 4 bytes of EAPOL header and 77 bytes of key frame come before it.
    // One changed bit is enough for a mismatch.
    e[81] ^= 0x01;
    return e;
}
// Signs an altered frame again, so that its MIC is right and the refusal has to come from the
// altered field.
Bytes Resign(SuppRig& r, Bytes e) {
    Sign(e, r.Kck(), r.Version());
    return e;
}

struct Refused {
    const char* name;
    Stage stage;
    bool tkip;
    // A function and not a finished frame, because the keys and the replay counter exist only once
    // the case's own station has been set up.
    std::function<Bytes(Station&)> frame;
    const uint8_t* sender;
};

TEST(SupplicantFaults, RefusedFramesChangeNothing) {
    const Refused cases[] = {
        {"message 3 with a bad MIC", Stage::AfterMessage1, false,
         [](Station& s) { return FlipMic(s.r.Msg3(s.keyData, s.r.replay)); }, kAp},
        {"WPA message 3 with a bad MIC", Stage::AfterMessage1, true,
         [](Station& s) { return FlipMic(s.r.Msg3(s.keyData, s.r.replay)); }, kAp},
        {"message 3 with its key data changed after signing", Stage::AfterMessage1, false,
         [](Station& s) {
             Bytes e = s.r.Msg3(s.keyData, s.r.replay);
             // Changes the last byte of the key data without signing again, which shows that the
             // MIC covers the key data and not just the fixed part.
             e.back() ^= 0x80;
             return e;
         },
         kAp},
        {"message 3 with another ANonce", Stage::AfterMessage1, false,
         [](Station& s) {
             Bytes e = s.r.Msg3(s.keyData, s.r.replay);
             // Byte 17 is the first of the nonce. Message 3 has to repeat the ANonce of message 1,
             // the one the PTK was derived from.
             e[17] ^= 0xFF;
             return Resign(s.r, e);
         },
         kAp},
        {"message 3 from another sender", Stage::AfterMessage1, false,
         [](Station& s) { return s.r.Msg3(s.keyData, s.r.replay); }, kStranger},
        {"message 3 of EAPOL version 0", Stage::AfterMessage1, false,
         [](Station& s) {
             Bytes e = s.r.Msg3(s.keyData, s.r.replay);
             // The accepted versions are 1 to 3, so this case and the next lie just outside each
             // end.
             e[0] = 0;
             return Resign(s.r, e);
         },
         kAp},
        {"message 3 of EAPOL version 4", Stage::AfterMessage1, false,
         [](Station& s) {
             Bytes e = s.r.Msg3(s.keyData, s.r.replay);
             e[0] = 4;
             return Resign(s.r, e);
         },
         kAp},
        {"message 3 whose body length runs past the frame", Stage::AfterMessage1, false,
         [](Station& s) {
             Bytes e = s.r.Msg3(s.keyData, s.r.replay);
             // Byte 3 is the low byte of the body length; one more than the true value claims a
             // byte that was not received.
             e[3] = static_cast<uint8_t>(e[3] + 1);
             return Resign(s.r, e);
         },
         kAp},
        {"message 3 whose key data length runs past the body", Stage::AfterMessage1, false,
         [](Station& s) {
             Bytes e = s.r.Msg3(s.keyData, s.r.replay);
             // Byte 98 is the low byte of the key data length. AES key wrap works in units of 8
             // bytes, so adding 8 keeps the length a valid multiple and only the bound against the
             // body can refuse it.
             e[98] = static_cast<uint8_t>(e[98] + 8);
             return Resign(s.r, e);
         },
         kAp},
        {"message 3 cut short of its fixed part", Stage::AfterMessage1, false,
         [](Station& s) {
             Bytes e = s.r.Msg3(s.keyData, s.r.replay);
             // The fixed part is 99 bytes, so 98 is one short and cuts the key data length in
             // half.
             e.resize(98);
             return e;
         },
         kAp},
        {"message 3 whose key data does not unwrap", Stage::AfterMessage1, false,
         [](Station& s) {
             Bytes e = s.r.Msg3(s.keyData, s.r.replay);
             // Byte 99 is the first byte of the wrapped key data. As the frame is signed again,
             // the MIC matches and the integrity check inside the key wrap is what fails.
             e[99] ^= 0x01;
             return Resign(s.r, e);
         },
         kAp},
        {"message 3 whose GTK names key 0", Stage::AfterMessage1, false,
         [](Station& s) { return s.r.Msg3(Cat(RsnElement(), GtkKde(0, kGtk)), s.r.replay); }, kAp},
        {"message 3 without a GTK", Stage::AfterMessage1, false,
         [](Station& s) { return s.r.Msg3(RsnElement(), s.r.replay); }, kAp},
        {"WPA2 message 3 without the secure bit", Stage::AfterMessage1, false,
         [](Station& s) {
             Bytes e = s.r.Msg3(s.keyData, s.r.replay);
             // The secure bit lies in the high byte of the key information field, which is sent
             // first, so the mask is shifted down by 8 and applied to byte 5.
             e[5] &= static_cast<uint8_t>(~(SECURE >> 8));
             return Resign(s.r, e);
         },
         kAp},
        {"message 3 replayed after the handshake", Stage::Connected, false,
         [](Station& s) { return s.r.Msg3(s.keyData, s.r.replay - 1); }, kAp},
        {"group message 1 with a bad MIC", Stage::Connected, false,
         [](Station& s) { return FlipMic(s.r.Group1(GtkKde(2, Inputs(62).Next(16)), 0, s.r.replay, 16)); }, kAp},
        {"group message 1 replaying the last counter", Stage::Connected, false,
         [](Station& s) { return s.r.Group1(GtkKde(2, Inputs(62).Next(16)), 0, s.r.replay - 1, 16); }, kAp},
        {"WPA group message 1 with a bad MIC", Stage::Connected, true,
         [](Station& s) { return FlipMic(s.r.Group1(Inputs(63).Next(32), 1, s.r.replay, 32)); }, kAp},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        Station s(c.stage, c.tkip);
        SuppRig& r = s.r;
        // Built before the snapshots, so that they hold the state immediately before the frame is
        // received.
        const Bytes frame = c.frame(s);
        const SupplicantState before = r.Supp();
        const ULONG state = r.State();
        std::array<unsigned char, sizeof(SecuritySettings)> cfgBefore;
        std::memcpy(cfgBefore.data(), static_cast<const void*>(&r->Security.Cfg), sizeof(SecuritySettings));
        // Forgets the key writes of the handshake that set up the stage; whatever is logged after
        // this comes from the refused frame.
        r.Keys().Watch().Clear();

        r.Receive(frame, c.sender);

        EXPECT_TRUE(r.Take().empty()) << "no answer";
        EXPECT_EQ(state, r.State());
        EXPECT_EQ(0, std::memcmp(&before, &r.Supp(), sizeof(before))) << "counters, nonces, keys";
        EXPECT_EQ(0, std::memcmp(cfgBefore.data(), static_cast<const void*>(&r->Security.Cfg), sizeof(SecuritySettings))) << "shared keys, port";
        EXPECT_TRUE(r.Keys().Watch().Writes().empty()) << "no key written to the chip";
        EXPECT_EQ(0u, r->Mlme.Queue.Num) << "nothing for connect control";
    }
}

// The access point's element in message 3 is not the beacon's: no answer, no key, and connect
// control is asked to disassociate.
TEST(SupplicantFaults, ElementUnlikeTheBeaconsDisassociates) {
    // The third offer is a vendor element (identifier 221), so that message 3 holds no RSN element
    // at all.
    const Bytes offered[] = {RsnElement(2), RsnElement(4, 0x80), Bytes{221, 4, 0x00, 0x0F, 0xAC, 1}};
    for (const Bytes& element : offered) {
        Station s(Stage::AfterMessage1);
        SuppRig& r = s.r;
        r.Keys().Watch().Clear();
        // Signed correctly and with a fresh counter, so the element is the only reason for
        // refusal.
        r.Receive(r.Msg3(Cat(element, GtkKde(1, kGtk)), r.replay));
        EXPECT_TRUE(r.Take().empty());
        EXPECT_TRUE(r.Keys().Watch().Writes().empty());
        EXPECT_EQ(WPA_SUPP_WAIT_MSG3, r.State());
        // The queue is inspected without being run. The assertion comes first because Entry[Head]
        // holds a message only when the count is not 0.
        ASSERT_EQ(1u, r->Mlme.Queue.Num);
        const MlmeQueueElem& e = r->Mlme.Queue.Entry[r->Mlme.Queue.Head];
        EXPECT_EQ(MACHINE_CNTL, e.Machine);
        EXPECT_EQ(OID_802_11_DISASSOCIATE, e.MsgType);
    }
}

// Frames answered again: the key in force is not written again and the port stays open.
TEST(SupplicantFaults, RepeatedKeysAreNotInstalledAgain) {
    struct Case {
        const char* name;
        bool tkip;
        bool group;
    };
    const Case cases[] = {
        {"retransmitted WPA2 message 3", false, false},
        {"retransmitted WPA message 3", true, false},
        {"WPA2 group message 1 repeating the installed GTK", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station s(Stage::Connected, c.tkip);
        SuppRig& r = s.r;
        const UCHAR port = r->Security.Cfg.PortSecured.Read();
        r.Keys().Watch().Clear();
        // A copy, not a reference, because it is compared with the live entry afterwards.
        // Installing the key again would restart its counters: a reset transmit counter repeats
        // packet numbers under the same key, and a reset receive counter accepts old frames.
        const CipherKey pairwise = r->Security.Cfg.SharedKey[0];
        if (c.group) {
            // The same key under the same index 1 as in the handshake, but with a fresh counter,
            // so the frame is valid and is answered.
            r.Receive(r.Group1(GtkKde(1, kGtk), 0, r.replay, 16));
        } else {
            r.Receive(r.Msg3(s.keyData, r.replay));
            const std::vector<Sent> sent = r.Take();
            ASSERT_EQ(1u, sent.size()) << "message 4 again";
            // The retransmission carries a higher counter than the first message 3, and message 4
            // has to echo that newer one.
            EXPECT_EQ(r.replay, sent[0].Replay());
            EXPECT_EQ(EapolMic(r.Kck(), sent[0].eapol, r.Version()), sent[0].Mic());
        }
        // Group message 2 moves the access point's IV/EIV entry past the number it used; no
        // key table is written.
        const USHORT ivEntry = IvEivAddress(r.Ad(), STATION_AP_WCID);
        for (const auto& w : r.Keys().Watch().Writes())
            EXPECT_TRUE(w.offset >= ivEntry && w.offset + w.length <= ivEntry + 8u)
                << "no key written again (write at 0x" << std::hex << w.offset << ")";
        const CipherKey& now = r->Security.Cfg.SharedKey[0];
        EXPECT_EQ(Of(pairwise.Key, 16), Of(now.Key, 16));
        EXPECT_EQ(Of(pairwise.RxTsc, 6), Of(now.RxTsc, 6)) << "receive counter kept";
        // Group message 2 goes out protected: it spends one packet number of the pairwise key.
        EXPECT_EQ(Le48(pairwise.TxTsc) + (c.group ? 1 : 0), Le48(now.TxTsc)) << "transmit counter kept";
        EXPECT_EQ(port, r->Security.Cfg.PortSecured.Read());
        // Not installing the key does not mean ignoring the frame: its MIC was verified, so its
        // counter becomes the new lower bound.
        EXPECT_EQ(r.replay, GetBe64(r.Supp().ReplayCounter)) << "the verified counter moved";
    }
}

// Message 1 after the handshake only starts a temporary PTK: the port, the key in force and
// the verified counter stay until a message 3 verifies with the new PTK.
TEST(SupplicantFaults, MessageOneStartsOnlyATemporaryKey) {
    Station s(Stage::Connected);
    SuppRig& r = s.r;
    const Bytes oldTk = r.Tk();
    const uint64_t verified = GetBe64(r.Supp().ReplayCounter);
    // A new ANonce leads to a new PTK, which makes the old and the new key distinguishable below.
    r.aNonce = Inputs(71).Next(32);
    r.replay = 40;
    r.Receive(r.Msg1());
    const std::vector<Sent> sent = r.Take();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(PORT_SECURED, r->Security.Cfg.PortSecured.Read());
    EXPECT_EQ(First16(oldTk), Of(r->Security.Cfg.SharedKey[0].Key, 16));
    // Message 1 carries no MIC, so its counter of 40 does not count as verified.
    EXPECT_EQ(verified, GetBe64(r.Supp().ReplayCounter));

    // A forged message 3 (signed with the old PTK) is refused; the genuine one installs the new key.
    const Bytes forged = r.Msg3(s.keyData, 41);
    // Switches the rig to the new PTK, so the forged frame had to be built above this line. Both
    // message 3 frames use counter 41, which also shows that the refused one did not use it up.
    r.TakeMsg2(sent[0]);
    r.Receive(forged);
    EXPECT_TRUE(r.Take().empty());
    EXPECT_EQ(First16(oldTk), Of(r->Security.Cfg.SharedKey[0].Key, 16));
    r.Receive(r.Msg3(s.keyData, 41));
    EXPECT_EQ(1u, r.Take().size());
    EXPECT_NE(oldTk, r.Tk());
    EXPECT_EQ(First16(r.Tk()), Of(r->Security.Cfg.SharedKey[0].Key, 16));
    // The port is open at the end because this message 3 also carries the group key, which
    // completes the handshake.
    EXPECT_EQ(PORT_SECURED, r->Security.Cfg.PortSecured.Read()) << "the group key went in again after the new PTK";
}

// ---- Frames the supplicant protects with CCMP ----

bool SoftCcmpBuilt(QXMPAdapter* pAd) {
    // Tries the driver's encryption on a scratch frame and takes FALSE to mean that software CCMP
    // is absent. The tests that have to open protected frames ask this first.
    CipherKey keys[4] = {};
    keys[0].KeyLen = 16;
    keys[0].CipherAlg = CIPHER_AES;
    // Room for the 24-byte header, the 8-byte CCMP header and 32 bytes more. The first two bytes
    // mark a data frame with To-DS and Protected set.
    UCHAR frame[24 + 8 + 16 + 16] = {0x08, 0x41};
    return QXMPSoftEncryptCCMP(pAd, frame, frame + 24, 32, 0, keys, FALSE) != FALSE;
}

// Opens an 802.11 CCMP frame (no QoS, three addresses) with OpenSSL's AES-CCM; empty on failure.
Bytes CcmpOpen(const Bytes& frame, const Bytes& tk) {
    // The smallest frame that can be opened: 24 bytes of header, 8 of CCMP header and 8 of MIC,
    // with no data.
    if (frame.size() < 24 + 8 + 8) return {};
    const uint8_t* h = frame.data();
    const uint8_t* ccmp = h + 24;
    // The CCM nonce has 13 bytes: priority 0, the transmitter's address from bytes 10 to 15, and
    // the packet number.
    Bytes nonce = {0};
    nonce.insert(nonce.end(), h + 10, h + 16);
    // The packet number goes in highest byte first. The CCMP header keeps its two low bytes at 0
    // and 1 and the other four at 4 to 7, with the key index byte in between, hence this order.
    for (int i : {7, 6, 5, 4, 1, 0}) nonce.push_back(ccmp[i]);
    // The authenticated header leaves out bits that may change on the way: 0x8F clears the lower
    // subtype bits, 0x38 stands for retry, power management and more data, and 0x40 keeps
    // Protected set. A second byte of 0x49, a retry, gives 0x41 just as the first attempt does.
    Bytes aad = {static_cast<uint8_t>(h[0] & 0x8F), static_cast<uint8_t>((h[1] & ~0x38) | 0x40)};
    aad.insert(aad.end(), h + 4, h + 22);
    // Of the sequence control only the fragment number is authenticated; the sequence number is
    // replaced by zeros. In all the header makes 2 + 18 + 2 = 22 bytes.
    aad.push_back(static_cast<uint8_t>(h[22] & 0x0F));
    aad.push_back(0);
    const Bytes cipher(frame.begin() + 32, frame.end() - 8);
    Bytes tag(frame.end() - 8, frame.end());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(cipher.size() + 16);
    int n = 0;
    // The order is fixed by OpenSSL's CCM mode: nonce length and tag before key and nonce, then
    // the total length, then the header, then the data in one call. That last call also checks the
    // tag, so no final step follows, and the chain stops at the first failure.
    const bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_ccm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_IVLEN, 13, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_TAG, 8, tag.data()) == 1 &&
                    EVP_DecryptInit_ex(ctx, nullptr, nullptr, tk.data(), nonce.data()) == 1 &&
                    EVP_DecryptUpdate(ctx, nullptr, &n, nullptr, static_cast<int>(cipher.size())) == 1 &&
                    EVP_DecryptUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1 &&
                    EVP_DecryptUpdate(ctx, out.data(), &n, cipher.data(), static_cast<int>(cipher.size())) == 1;
    // Freed before the result is examined, so the failing path releases it too.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return {};
    out.resize(static_cast<size_t>(n));
    return out;
}

// The EAPOL part of a protected frame sent by the station, opened with the pairwise key.
Bytes OpenedEapol(SuppRig& r, const Sent& s) {
    // Header and payload are joined again because the MIC covers both; at this point s.eapol still
    // holds the CCMP header and the ciphertext.
    const Bytes plain = CcmpOpen(Cat(s.header, s.eapol), r.Tk());
    // The plaintext starts with 8 bytes of LLC/SNAP, and at least the 4-byte EAPOL header has to
    // follow before its length can be read.
    if (plain.size() < 8 + 4) return {};
    // The body length is bytes 2 and 3 of the EAPOL header, high byte first, hence 10 and 11 here.
    // A body of 95 gives 99 bytes; the minimum below keeps a larger claim within the plaintext,
    // and anything after the body is dropped.
    const size_t body = static_cast<size_t>(plain[10] << 8 | plain[11]);
    return Bytes(plain.begin() + 8, plain.begin() + 8 + std::min(4 + body, plain.size() - 8));
}

TEST(SupplicantFaults, GroupMessageTwoIsProtectedWithThePairwiseKey) {
    Station s(Stage::Connected);
    SuppRig& r = s.r;
    if (!SoftCcmpBuilt(r.Ad())) GTEST_SKIP() << "software CCMP is not in this build";
    r.Receive(r.Group1(GtkKde(2, Inputs(81).Next(16)), 0, r.replay, 16));
    const std::vector<Sent> sent = r.Take();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(0x41, sent[0].header[1] & 0x41) << "Protected, To-DS";
    const Bytes eapol = OpenedEapol(r, sent[0]);
    // 4 bytes of header and the 95-byte key frame with no key data. A failed decryption returns an
    // empty vector, so it is caught here before the fields are read.
    ASSERT_EQ(99u, eapol.size()) << "decrypts with the pairwise key";
    EXPECT_EQ(2, eapol[4]);
    EXPECT_EQ(V2 | MIC | SECURE, Be16(eapol, 5));
    EXPECT_EQ(r.replay, Be64(eapol, 9));
    // The MIC is computed over the opened frame and compared with bytes 81 to 96, so the CCMP
    // layer and the EAPOL-Key signature are checked separately.
    EXPECT_EQ(EapolMic(r.Kck(), eapol, V2), Bytes(eapol.begin() + 81, eapol.begin() + 97));
}

// 802.1X versions 1 (2001), 2 (2004) and 3 (2010) are all taken, and every answer carries the
// version of the frame it answers: message 2 that of message 1, message 4 that of message 3,
// group message 2 that of group message 1.
TEST(SupplicantEapolVersion, EveryVersionIsTakenAndAnsweredInKind) {
    struct Case {
        const char* name;
        uint8_t msg1, msg3, group1;
    };
    const Case cases[] = {
        {"all version 1", 1, 1, 1},
        {"all version 2", 2, 2, 2},
        {"all version 3", 3, 3, 3},
        {"2, then 1, then 3", 2, 1, 3},
        {"3, then 2, then 1", 3, 2, 1},
    };
    struct Mode {
        const char* name;
        bool tkip;
    };
    for (const Mode m : {Mode{"WPA2-PSK CCMP", false}, Mode{"WPA-PSK TKIP", true}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.name) + ", " + c.name);
            SuppRig r(m.tkip ? AUTH_MODE_WPA_PSK : AUTH_MODE_WPA2_PSK,
                      m.tkip ? ENCRYPTION_TKIP_ENABLED : ENCRYPTION_AES_ENABLED, m.tkip ? WpaElement() : RsnElement());
            const Bytes keyData = m.tkip ? WpaElement() : Cat(RsnElement(), GtkKde(1, kGtk));
            // Sets the version the rig writes into the frames it builds. It is changed before each
            // message, so an answer that repeated an earlier version would fail in the mixed
            // cases.
            r.eapolVersion = c.msg1;
            r.Receive(r.Msg1());
            const std::vector<Sent> msg2 = r.Take();
            ASSERT_EQ(1u, msg2.size()) << "message 2";
            EXPECT_EQ(c.msg1, msg2[0].eapol[0]);
            r.TakeMsg2(msg2[0]);
            EXPECT_EQ(EapolMic(r.Kck(), msg2[0].eapol, r.Version()), msg2[0].Mic());

            r.eapolVersion = c.msg3;
            // No Station is used here, so the counter has to be raised by hand before each new
            // message.
            r.Receive(r.Msg3(keyData, ++r.replay));
            const std::vector<Sent> msg4 = r.Take();
            ASSERT_EQ(1u, msg4.size()) << "message 4";
            EXPECT_EQ(c.msg3, msg4[0].eapol[0]);
            EXPECT_EQ(EapolMic(r.Kck(), msg4[0].eapol, r.Version()), msg4[0].Mic());
            EXPECT_EQ(WPA_SUPP_PTK_DONE, r.State());
            EXPECT_EQ(First16(r.Tk()), Of(r->Security.Cfg.SharedKey[0].Key, 16)) << "the pairwise key installed";

            r.eapolVersion = c.group1;
            if (m.tkip) {   // group message 2 leaves under TKIP: taken and answered is what is seen
                const Bytes gtk = Inputs(95).Next(32);
                r.Receive(r.Group1(gtk, 1, ++r.replay, 32));
                EXPECT_EQ(1u, r.Take().size()) << "group message 2";
                // Group keys are read back from chip memory in slots of 32 bytes, so key 1 is at
                // 0x6C20 and key 2 at 0x6C40. Only the first 16 of the 32 TKIP bytes are compared.
                EXPECT_EQ(First16(gtk), r.Keys().Mem(0x6C00 + 32 * 1, 16)) << "the group key installed";
                continue;
            }
            // Group message 2 leaves protected; its version is read after CCMP is opened.
            if (!SoftCcmpBuilt(r.Ad())) continue;
            const Bytes gtk = Inputs(93).Next(16);
            r.Receive(r.Group1(GtkKde(2, gtk), 0, ++r.replay, 16));
            const std::vector<Sent> group2 = r.Take();
            ASSERT_EQ(1u, group2.size()) << "group message 2";
            const Bytes eapol = OpenedEapol(r, group2[0]);
            ASSERT_EQ(99u, eapol.size());
            EXPECT_EQ(c.group1, eapol[0]);
            EXPECT_EQ(EapolMic(r.Kck(), eapol, V2), Bytes(eapol.begin() + 81, eapol.begin() + 97));
            EXPECT_EQ(gtk, r.Keys().Mem(0x6C00 + 32 * 2, 16)) << "the group key installed";
        }
    }
}

// A Michael failure is reported by the supplicant: Error, Request, MIC, Secure and, for the
// pairwise key, the pairwise bit; its own request counter rises with each report.
TEST(SupplicantFaults, MicFailureReport) {
    Station s(Stage::Connected);
    SuppRig& r = s.r;
    if (!SoftCcmpBuilt(r.Ad())) GTEST_SKIP() << "software CCMP is not in this build";
    struct Case {
        // The index into SharedKey: 0 is the pairwise key, the others are group keys.
        ULONG slot;
        uint16_t info;
        uint64_t counter;
    };
    // The order matters: both reports go through one station, so the group key's takes request
    // counter 1 and the pairwise key's takes 2.
    const Case cases[] = {{1, V2 | MIC | SECURE | ERR | REQ, 1}, {0, V2 | PAIR | MIC | SECURE | ERR | REQ, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        QXMPReportMicError(r.Ad(), &r->Security.Cfg.SharedKey[c.slot]);
        const std::vector<Sent> sent = r.Take();
        ASSERT_EQ(1u, sent.size());
        const Bytes eapol = OpenedEapol(r, sent[0]);
        ASSERT_EQ(99u, eapol.size());
        EXPECT_EQ(c.info, Be16(eapol, 5));
        EXPECT_EQ(c.counter, Be64(eapol, 9));
        EXPECT_EQ(EapolMic(r.Kck(), eapol, V2), Bytes(eapol.begin() + 81, eapol.begin() + 97));
    }
    // Not while the operating system's supplicant runs.
    r->Security.DriverSupplicant = 0;
    QXMPReportMicError(r.Ad(), &r->Security.Cfg.SharedKey[0]);
    EXPECT_TRUE(r.Take().empty());
}

}  // namespace

namespace {

// Without an MLME buffer for group message 2 the association machine is set idle and connect
// control hears of the missing resource; the group key is installed all the same.
TEST(SupplicantFaults, GroupMessageTwoWithoutABuffer) {
    Station s(Stage::Connected);
    SuppRig& r = s.r;
    std::vector<PUCHAR> held;
    // Takes buffers until the pool refuses one, so that the supplicant's own allocation is bound
    // to fail. They are kept in held to be given back at the end.
    for (PUCHAR b = nullptr; MlmeAllocateMemory(r.Ad(), &b) == NDIS_STATUS_SUCCESS;) held.push_back(b);
    // Read while the pool is exhausted. The same count afterwards shows that the failing path
    // neither kept a buffer nor released one that belongs to this test.
    const ULONG inUse = r->Mlme.Core.Pool.InUseCount;
    // Any state but idle will do; otherwise the return to idle could not be seen.
    AssocSetState(r.Ad(), ASSOC_IDLE + 1);
    const Bytes gtk = Inputs(91).Next(16);
    r.Receive(r.Group1(GtkKde(3, gtk), 0, r.replay, 16));

    EXPECT_TRUE(r.Take().empty());
    EXPECT_EQ(inUse, r->Mlme.Core.Pool.InUseCount);
    EXPECT_EQ(ASSOC_IDLE, AssocStateOf(r.Ad()));
    ASSERT_EQ(1u, r->Mlme.Queue.Num);
    const MlmeQueueElem& e = r->Mlme.Queue.Entry[r->Mlme.Queue.Head];
    EXPECT_EQ(MACHINE_CNTL, e.Machine);
    EXPECT_EQ(CNTL_MSG_ASSOC_CONF, e.MsgType);
    // The confirm begins with its status as a 16-bit number, low byte first.
    EXPECT_EQ(MLME_STATUS_NO_RESOURCE, GetLe16(e.Msg));
    // Key 3 lies at 0x6C00 + 96 = 0x6C60; the key is in place although message 2 could not be
    // sent.
    EXPECT_EQ(gtk, r.Keys().Mem(0x6C00 + 32 * 3, 16));
    for (PUCHAR b : held) MlmeFreeMemory(r.Ad(), b);
}

}  // namespace
