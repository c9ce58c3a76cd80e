// A scripted access point for the driver's supplicant: it writes EAPOL-Key frames from the
// 802.11 layout, derives the PTK with its own PRF over OpenSSL's HMAC-SHA1, signs with
// OpenSSL's HMAC-SHA1/HMAC-MD5 and wraps key data with OpenSSL's AES key wrap or RC4. The
// station side is the driver on the key installer's rig, its frames captured at the
// management path.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/core/mlme_machines.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/byte_order.h"
#include "driver/security/supplicant.h"
#include "driver/security/supplicant_state.h"
#include "tests/security/crypto_reference.h"
#include "tests/security/key_install_support.h"
#include "tests/support/mgmt_capture.h"

namespace supp_test {

using crypto_test::Bytes;
using crypto_test::Hmac;
using key_test::kAp;

constexpr uint8_t kSta[6] = {0x02, 0x5A, 0x00, 0x00, 0x00, 0x10};
constexpr uint8_t kStranger[6] = {0x02, 0xC0, 0x00, 0x00, 0x00, 0x03};

// Key-information bits (802.11 EAPOL-Key frame).
constexpr uint16_t V1 = 1, V2 = 2, PAIR = 0x0008, INSTALL = 0x0040, ACK = 0x0080, MIC = 0x0100, SECURE = 0x0200,
                   ERR = 0x0400, REQ = 0x0800, ENC = 0x1000;

inline Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Bytes Of(const uint8_t* p, size_t n) { return Bytes(p, p + n); }
inline Bytes First16(const Bytes& b) { return Bytes(b.begin(), b.begin() + 16); }
inline uint16_t Be16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
inline uint64_t Be64(const Bytes& b, size_t at) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = v << 8 | b[at + i];
    return v;
}

// The elements the access point announces (its beacon) and repeats in message 3.
inline Bytes RsnElement(uint8_t pairwise = 4, uint8_t capabilities = 0) {
    return {48, 20, 1, 0, 0x00, 0x0F, 0xAC, 4, 1, 0, 0x00, 0x0F, 0xAC, pairwise, 1, 0, 0x00, 0x0F, 0xAC, 2,
            capabilities, 0};
}
inline Bytes WpaElement(uint8_t cipher = 2) {
    return {221, 22, 0x00, 0x50, 0xF2, 1, 1, 0, 0x00, 0x50, 0xF2, cipher, 1, 0, 0x00, 0x50, 0xF2, cipher,
            1, 0, 0x00, 0x50, 0xF2, 2};
}
inline Bytes GtkKde(uint8_t keyId, const Bytes& gtk) {
    return Cat({221, static_cast<uint8_t>(6 + gtk.size()), 0x00, 0x0F, 0xAC, 1, keyId, 0}, gtk);
}
inline Bytes IgtkKde(uint16_t keyId, const Bytes& ipn, const Bytes& igtk) {
    return Cat(Cat({221, 28, 0x00, 0x0F, 0xAC, 9, static_cast<uint8_t>(keyId), static_cast<uint8_t>(keyId >> 8)}, ipn),
               igtk);
}

// An EAPOL-Key frame as the access point sends it.
struct KeyFrame {
    uint8_t protocolVersion = 1;
    uint8_t descriptor = 2;
    uint16_t info = 0;
    uint16_t keyLength = 16;
    uint64_t replay = 1;
    Bytes nonce = Bytes(32, 0);
    Bytes iv = Bytes(16, 0);
    Bytes rsc = Bytes(8, 0);
    Bytes data;
};

inline Bytes Encode(const KeyFrame& f) {
    Bytes e(99, 0);
    e[0] = f.protocolVersion;
    e[1] = 3;
    const size_t body = 95 + f.data.size();
    e[2] = static_cast<uint8_t>(body >> 8);
    e[3] = static_cast<uint8_t>(body);
    e[4] = f.descriptor;
    e[5] = static_cast<uint8_t>(f.info >> 8);
    e[6] = static_cast<uint8_t>(f.info);
    e[7] = static_cast<uint8_t>(f.keyLength >> 8);
    e[8] = static_cast<uint8_t>(f.keyLength);
    for (int i = 0; i < 8; ++i) e[9 + i] = static_cast<uint8_t>(f.replay >> (56 - 8 * i));
    std::copy(f.nonce.begin(), f.nonce.end(), e.begin() + 17);
    std::copy(f.iv.begin(), f.iv.end(), e.begin() + 49);
    std::copy(f.rsc.begin(), f.rsc.end(), e.begin() + 65);
    e[97] = static_cast<uint8_t>(f.data.size() >> 8);
    e[98] = static_cast<uint8_t>(f.data.size());
    return Cat(e, f.data);
}

// The MIC of an EAPOL frame (its MIC field taken as zero): HMAC-SHA1-128 (version 2) or HMAC-MD5.
inline Bytes EapolMic(const Bytes& kck, Bytes eapol, uint16_t version) {
    std::fill(eapol.begin() + 81, eapol.begin() + 97, 0);
    Bytes mic = Hmac(version == 2 ? EVP_sha1() : EVP_md5(), kck, eapol);
    mic.resize(16);
    return mic;
}
inline void Sign(Bytes& eapol, const Bytes& kck, uint16_t version) {
    const Bytes mic = EapolMic(kck, eapol, version);
    std::copy(mic.begin(), mic.end(), eapol.begin() + 81);
}

// PRF-512 of 802.11 over HMAC-SHA1: "Pairwise key expansion", the lesser and greater address
// and nonce.
inline Bytes Ptk(const Bytes& pmk, const Bytes& aNonce, const Bytes& sNonce) {
    const Bytes aa = Of(kAp, 6), spa = Of(kSta, 6);
    Bytes data = Cat(std::min(aa, spa), std::max(aa, spa));
    data = Cat(data, Cat(std::min(aNonce, sNonce), std::max(aNonce, sNonce)));
    const std::string label = "Pairwise key expansion";
    Bytes out;
    for (uint8_t i = 0; out.size() < 64; ++i) {
        Bytes input(label.begin(), label.end());
        input.push_back(0);
        input = Cat(input, data);
        input.push_back(i);
        out = Cat(out, Hmac(EVP_sha1(), pmk, input));
    }
    out.resize(64);
    return out;
}

// The station's answers as captured: the EAPOL part and the 24-byte header.
struct Sent {
    Bytes header;
    Bytes eapol;   // cut to 4 + its body length
    uint16_t Info() const { return Be16(eapol, 5); }
    uint64_t Replay() const { return Be64(eapol, 9); }
    Bytes Nonce() const { return Bytes(eapol.begin() + 17, eapol.begin() + 49); }
    Bytes Mic() const { return Bytes(eapol.begin() + 81, eapol.begin() + 97); }
    Bytes KeyData() const { return Bytes(eapol.begin() + 99, eapol.end()); }
};

// The station with a PMK, a join record holding the access point's beacon element, and the
// scripted access point's keys.
class SuppRig {
public:
    SuppRig(ULONG auth, ULONG cipher, const Bytes& beaconElement)
        : wpa2_(auth == AUTH_MODE_WPA2_PSK), aes_(cipher == ENCRYPTION_AES_ENABLED) {
        QXMPAdapter* pAd = rig_.Ad();
        MlmeQueueInit(&pAd->Mlme.Queue);
        rig_.SetSecurity(auth, cipher);
        std::memcpy(pAd->Chip.Cfg.CurrentAddress, kSta, 6);
        BssEntry& bss = pAd->Sta.MlmeAux.SsidBssTab.Entry[0];
        std::memcpy(bss.Bssid, kAp, 6);
        std::copy(beaconElement.begin(), beaconElement.end(), bss.VarIes);
        bss.VarIeLen = static_cast<USHORT>(beaconElement.size());
        pAd->Sta.MlmeAux.SsidBssTab.BssNr.Write(1);
        capture_ = std::make_unique<mgmt_capture::MgmtCapture>(pAd);
        pmk_ = crypto_test::Inputs(7).Next(32);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, SetPmk(pmk_));
    }
    ~SuppRig() { capture_.reset(); }

    QXMPAdapter* Ad() { return rig_.Ad(); }
    QXMPAdapter* operator->() { return rig_.Ad(); }
    key_test::KeyRig& Keys() { return rig_; }
    SupplicantState& Supp() { return rig_->Security.Supp; }
    ULONG State() { return rig_->Security.Cfg.WpaSupplicantState; }
    bool Wpa2() const { return wpa2_; }
    uint16_t Version() const { return aes_ ? V2 : V1; }
    uint8_t Descriptor() const { return wpa2_ ? 2 : 254; }
    uint16_t TkLength() const { return aes_ ? 16 : 32; }

    NDIS_STATUS SetPmk(const Bytes& key, long lengthAdjust = 0, long fieldAdjust = 0) {
        Bytes r = key_test::AddKeyRecord(0, key, kAp);
        const long length = static_cast<long>(r.size()) + lengthAdjust;
        key_test::Le32(r, 0, static_cast<uint32_t>(static_cast<long>(r.size()) + fieldAdjust));
        r.resize(static_cast<size_t>(std::max(0L, length)), 0);
        return SupplicantSetPmk(Ad(), r.data(), static_cast<ULONG>(length));
    }

    // Hands an EAPOL frame to the machine as received from `sender`.
    void Receive(const Bytes& eapol, const uint8_t* sender = kAp) {
        MlmeQueueElem elem{};
        elem.Machine = MACHINE_WPA;
        elem.MsgType = 3;
        Bytes frame(24, 0);
        frame[0] = 0x08;   // data
        frame[1] = 0x02;   // From-DS
        std::memcpy(&frame[4], kSta, 6);
        std::memcpy(&frame[10], sender, 6);
        std::memcpy(&frame[16], kAp, 6);
        frame = Cat(frame, {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E});
        frame = Cat(frame, eapol);
        std::memcpy(elem.Msg, frame.data(), frame.size());
        elem.MsgLen = static_cast<ULONG>(frame.size());
        WpaEAPOLKeyAction(Ad(), &elem);
    }

    // The frames sent since the last call, unprotected ones parsed.
    std::vector<Sent> Take() {
        std::vector<Sent> out;
        for (const Bytes& f : capture_->Take()) {
            Sent s;
            s.header.assign(f.begin(), f.begin() + 24);
            if (f.size() >= 36 && (f[1] & 0x40) == 0) {
                const size_t body = static_cast<size_t>(f[34] << 8 | f[35]);
                s.eapol.assign(f.begin() + 32, f.begin() + 32 + std::min(4 + body, f.size() - 32));
            } else {
                s.eapol.assign(f.begin() + 24, f.end());   // protected: as on the air
            }
            out.push_back(s);
        }
        return out;
    }

    // ---- The access point ----
    Bytes aNonce = crypto_test::Inputs(11).Next(32);
    uint64_t replay = 1;
    uint8_t eapolVersion = 1;   // the 802.1X version of the frames below
    Bytes ptk;   // derived from message 2's SNonce

    Bytes Msg1() {
        KeyFrame f;
        f.protocolVersion = eapolVersion;
        f.descriptor = Descriptor();
        f.info = static_cast<uint16_t>(Version() | PAIR | ACK);
        f.keyLength = TkLength();
        f.replay = replay;
        f.nonce = aNonce;
        return Encode(f);
    }
    // Reads message 2 (SNonce) and derives the PTK.
    void TakeMsg2(const Sent& msg2) { ptk = Ptk(pmk_, aNonce, msg2.Nonce()); }
    Bytes Kck() const { return Bytes(ptk.begin(), ptk.begin() + 16); }
    Bytes Kek() const { return Bytes(ptk.begin() + 16, ptk.begin() + 32); }
    Bytes Tk() const { return Bytes(ptk.begin() + 32, ptk.begin() + 32 + TkLength()); }

    // Key data of WPA2 messages: wrapped (AES) or RC4 with key IV and KEK, 256 bytes dropped.
    Bytes Protect(Bytes plain, const Bytes& iv) const {
        if (aes_) {
            if (plain.size() % 8 != 0 || plain.size() < 16) {
                plain.push_back(0xDD);
                while (plain.size() % 8 != 0 || plain.size() < 16) plain.push_back(0);
            }
            return crypto_test::AesWrap(Kek(), plain);
        }
        Bytes stream = crypto_test::Rc4(crypto_test::FetchRc4(), Cat(iv, Kek()), Bytes(256 + plain.size(), 0));
        for (size_t i = 0; i < plain.size(); ++i) plain[i] ^= stream[256 + i];
        return plain;
    }

    Bytes Msg3(const Bytes& plainKeyData, uint64_t counter) {
        KeyFrame f;
        f.protocolVersion = eapolVersion;
        f.descriptor = Descriptor();
        f.info = static_cast<uint16_t>(Version() | PAIR | INSTALL | ACK | MIC | (wpa2_ ? SECURE | ENC : 0));
        f.keyLength = TkLength();
        f.replay = counter;
        f.nonce = aNonce;
        f.iv = crypto_test::Inputs(13).Next(16);
        f.data = wpa2_ ? Protect(plainKeyData, f.iv) : plainKeyData;
        Bytes e = Encode(f);
        Sign(e, Kck(), Version());
        return e;
    }

    // Group message 1: WPA2 carries a GTK KDE (and an IGTK KDE) in key data; WPA the bare key
    // with its index in the key information.
    Bytes Group1(const Bytes& plainKeyData, uint8_t wpaIndex, uint64_t counter, uint16_t keyLength) {
        KeyFrame f;
        f.protocolVersion = eapolVersion;
        f.descriptor = Descriptor();
        f.info = static_cast<uint16_t>(Version() | ACK | MIC | SECURE | (wpa2_ ? ENC : wpaIndex << 4));
        f.keyLength = keyLength;
        f.replay = counter;
        f.iv = crypto_test::Inputs(17).Next(16);
        f.rsc = {0x05, 0, 0, 0, 0, 0, 0, 0};
        f.data = Protect(plainKeyData, f.iv);
        Bytes e = Encode(f);
        Sign(e, Kck(), Version());
        return e;
    }

    // Runs message 1 to 4; returns message 2 and message 4 as sent.
    std::pair<Sent, Sent> Handshake(const Bytes& msg3KeyData) {
        Receive(Msg1());
        std::vector<Sent> sent = Take();
        EXPECT_EQ(1u, sent.size()) << "message 2";
        if (sent.empty()) return {};
        TakeMsg2(sent[0]);
        ++replay;
        Receive(Msg3(msg3KeyData, replay));
        std::vector<Sent> sent4 = Take();
        EXPECT_EQ(1u, sent4.size()) << "message 4";
        if (sent4.empty()) return {sent[0], {}};
        return {sent[0], sent4[0]};
    }

private:
    key_test::KeyRig rig_;
    std::unique_ptr<mgmt_capture::MgmtCapture> capture_;
    bool wpa2_;
    bool aes_;
    Bytes pmk_;
};

}  // namespace supp_test
