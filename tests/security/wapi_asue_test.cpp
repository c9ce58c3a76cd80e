// The WAI supplicant against an AE written here from the WAI packet formats: its key hierarchy
// and WAI MIC over OpenSSL's HMAC-SHA256, its key data under OpenSSL's SM4 in output feedback.
// The station is the driver's MACHINE_WAPI_ASUE on a simulated chip; its frames are captured
// at the management path, its queued messages and status indications read back.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/core/mlme_machines.h"
#include "driver/core/mlme_messages.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/shared_field.h"
#include "driver/peer/mac_table.h"
#include "driver/security/wai_packet.h"
#include "driver/security/wapi_asue.h"
#include "driver/security/wapi_retry.h"
#include "driver/sta/connect/cntl_state.h"
#include "platform/kernel/random.h"
#include "tests/security/crypto_reference.h"
#include "tests/support/machine_rig.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Hmac;
using crypto_test::Inputs;
using crypto_test::Text;
using machine_rig::Armed;
using machine_rig::kOwn;
using qx::platform::ndis::IndicationKind;

const Bytes kAp = {0x02, 0xA0, 0x00, 0x00, 0x00, 0x01};
const Bytes kIbss = {0x02, 0x1B, 0x55, 0x00, 0x00, 0x07};
// How each peer address compares with kOwn matters in the ad hoc tests: it decides which key slot
// the station uses as ASUE and whether its unicast packet numbers are odd or even.
const Bytes kSmallerPeer = {0x02, 0x00, 0x00, 0x00, 0x00, 0x05};   // below kOwn
const Bytes kLargerPeer = {0x02, 0x00, 0x00, 0x00, 0x00, 0x20};    // above kOwn
// Both ends start from this one string: the Ae derives its keys from it and AsueRig::SetPsk writes
// it into the driver. A test that wants the two to disagree replaces the Ae's copy alone.
const std::string kPsk = "a WAPI pre-shared key";

// The access point's WAPI element (id 68): version 1, the PSK AKM suite, SMS4 unicast and
// multicast suites of OUI 00-14-72, capabilities 0.
const Bytes kApElement = {68,   20,   0x01, 0x00, 0x01, 0x00, 0x00, 0x14, 0x72, 0x02, 0x01,
                          0x00, 0x00, 0x14, 0x72, 0x01, 0x00, 0x14, 0x72, 0x01, 0x00, 0x00};
// The station's element in its response: the same element, its length octet 22 covering a
// BKID count of 0.
const Bytes kResponseElement = {68,   22,   0x01, 0x00, 0x01, 0x00, 0x00, 0x14, 0x72, 0x02, 0x01, 0x00,
                                0x00, 0x14, 0x72, 0x01, 0x00, 0x14, 0x72, 0x01, 0x00, 0x00, 0x00, 0x00};

// The first operand is taken by value, so appending never alters the caller's buffer. The packet
// builders rely on this when they nest calls or pass the unfinished packet twice.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// No bounds check here: at + n must lie within the buffer. Tests therefore assert the frame size
// before they cut fields out of a captured frame.
Bytes Slice(const Bytes& b, size_t at, size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }
Bytes Of(const UCHAR* p, size_t n) { return Bytes(p, p + n); }
Bytes Reversed(Bytes b) {
    std::reverse(b.begin(), b.end());
    return b;
}
// Repeats the two octets eight times, giving the 16-byte initial packet number that the driver is
// expected to write.
Bytes Pattern(const UCHAR pattern[2]) {
    Bytes out;
    for (int i = 0; i < 8; ++i) out = Cat(out, {pattern[0], pattern[1]});
    return out;
}

// KD-HMAC-SHA256: block 1 = HMAC(key, text), each later block the HMAC of the one before.
Bytes Kd(const Bytes& key, const Bytes& text, size_t length) {
    // Starting with block = text makes the first pass HMAC(key, text) and each further pass the
    // HMAC of the previous block. For 96 bytes the loop runs three times; for 16 it runs once and
    // the resize cuts the 32-byte digest in half.
    Bytes out, block = text;
    while (out.size() < length) {
        block = Hmac(EVP_sha256(), key, block);
        out = Cat(out, block);
    }
    out.resize(length);
    return out;
}

// Output feedback is a stream mode, so the result is as long as the input and the same operation
// both encrypts and decrypts. Key and IV must be 16 bytes each, which is not checked here. The
// context is freed before the failure is thrown, so a failing call leaks nothing.
Bytes Sm4Ofb(const Bytes& key, const Bytes& iv, const Bytes& data) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(data.size() + 16);
    int length = 0, tail = 0;
    const bool ok = EVP_EncryptInit_ex(ctx, EVP_sm4_ofb(), nullptr, key.data(), iv.data()) == 1 &&
                    EVP_EncryptUpdate(ctx, out.data(), &length, data.data(), int(data.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out.data() + length, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) throw std::runtime_error("SM4-OFB");
    out.resize(size_t(length + tail));
    return out;
}

// ---- WAI packets as the AE writes them ----
Bytes Header(uint8_t subtype, uint16_t length, uint16_t sequence, uint8_t flag) {
    // Length and sequence go out most significant byte first, and Length counts the whole packet
    // including these 12 bytes. A length of 150 becomes 0x00, 0x96 at bytes 6 and 7. The caller's
    // flag lands in byte 11.
    return {0x00, 0x01, 0x01, subtype, 0x00, 0x00, uint8_t(length >> 8), uint8_t(length), uint8_t(sequence >> 8),
            uint8_t(sequence), 0x00, flag};
}
// The WAI MIC: HMAC-SHA256 with the MAK over the body before the MIC (Length - 32 bytes from
// byte 12), first 20 bytes. The packet may end before its MIC.
Bytes WaiMic(const Bytes& mak, const Bytes& packet) {
    // The size comes from the packet's own Length field, not from the vector, which is what lets a
    // builder sign a packet whose MIC is not appended yet. For a confirmation, 116 - 32 = 84 bytes
    // are signed, bytes 12 to 95. The header is not covered, so Length must already be right and
    // at least 32.
    const size_t length = size_t(packet[6] << 8 | packet[7]);
    Bytes mic = Hmac(EVP_sha256(), mak, Slice(packet, 12, length - 32));
    mic.resize(20);
    return mic;
}

// The AE of the test: one peer, its own key hierarchy.
struct Ae {
    // No derived key is stored: BKID, USK, MAK and KEK are computed from these fields at every
    // call. Changing psk, a challenge or an address therefore changes everything built afterwards,
    // and a plain copy of the struct is an independent AE with its own sequence counter.
    Bytes psk = Text(kPsk);
    Bytes ae = kAp;
    Bytes asue = kOwn;
    Bytes aeChallenge = Inputs(31).Next(32);
    // Until a test copies the station's real challenge in here, the MAK and KEK derived below do
    // not match the station's, and confirmations and announcements built from them carry a MIC it
    // will not accept.
    Bytes asueChallenge = Bytes(32, 0);   // read from the response
    uint8_t uskid = 0;
    Bytes nmk = Inputs(37).Next(16);
    Bytes serial = Inputs(41).Next(16);
    Bytes announceId = Inputs(43).Next(16);
    // Incremented before use, so the first packet carries 1. The three builders share the counter.
    uint16_t sequence = 0;

    // AE address first, then ASUE address. The order matters because the 12 bytes feed both the
    // BKID and the USK derivation as well as the packets themselves.
    Bytes AddId() const { return Cat(ae, asue); }
    Bytes Bk() const { return Kd(psk, Text("preshared key expansion for authentication and key negotiation"), 16); }
    Bytes Bkid() const { return Kd(Bk(), AddId(), 16); }
    // Ninety-six bytes bound to both addresses and both challenges. The MAK is taken from bytes 32
    // to 47 and the KEK from bytes 48 to 63; the tests compare the whole block with the station's
    // slot.
    Bytes Usk() const {
        const Bytes text = Cat(Cat(Cat(AddId(), aeChallenge), asueChallenge),
                               Text("pairwise key expansion for unicast and additional keys and nonce"));
        return Kd(Bk(), text, 96);
    }
    Bytes Mak() const { return Slice(Usk(), 32, 16); }
    Bytes Kek() const { return Slice(Usk(), 48, 16); }
    Bytes MulticastKey() const {
        return Kd(nmk, Text("multicast or station key expansion for station unicast and multicast and broadcast"), 32);
    }

    // Subtype 8, 74 bytes: header 12, FLAG 1, BKID 16, USKID 1, ADDID 12, AE challenge 32. The AE
    // challenge thus starts at byte 42. The packet has no MIC, so the BKID is its one proof of a
    // shared key.
    Bytes Request(uint8_t flag = 0) {
        Bytes p = Header(8, 74, ++sequence, flag);
        p.push_back(0);
        p = Cat(Cat(Cat(p, Bkid()), {uskid}), AddId());
        return Cat(p, aeChallenge);
    }
    // Subtype 10, 116 bytes: the ASUE challenge sits at bytes 42 to 73, the 22-byte element at 74
    // to 95 and the MIC at 96 to 115. A replacement element must also be 22 bytes long, or the
    // fixed Length of 116 no longer fits.
    Bytes Confirm(const Bytes& element = kApElement, uint8_t flag = 0) {
        Bytes p = Header(10, 116, ++sequence, flag);
        p.push_back(0);
        p = Cat(Cat(Cat(Cat(Cat(p, Bkid()), {uskid}), AddId()), asueChallenge), element);
        return Cat(p, WaiMic(Mak(), p));
    }
    // Subtype 11, 96 bytes: FLAG, MSKID and USKID at 12 to 14, ADDID at 15, serial at 27,
    // announceId at 43, the key length 16 at 59, the encrypted NMK at 60 to 75 and the MIC at 76.
    // The announceId doubles as the IV under which the NMK is encrypted with the KEK.
    Bytes Announcement(uint8_t flag = 0, uint8_t mskid = 1) {
        Bytes p = Header(11, 96, ++sequence, flag);
        p = Cat(Cat(Cat(p, {0, mskid, uskid}), AddId()), serial);
        p = Cat(Cat(p, announceId), {16});
        p = Cat(p, Sm4Ofb(Kek(), announceId, nmk));
        return Cat(p, WaiMic(Mak(), p));
    }
};

// A packet with its MIC rewritten over the (changed) body.
Bytes Resigned(const Ae& ae, Bytes p) {
    // Lets a test change one field and keep the MIC valid, so that a refusal must come from the
    // check of that field. The packet has to be complete, since the last 20 bytes are overwritten
    // in place.
    const Bytes mic = WaiMic(ae.Mak(), p);
    std::copy(mic.begin(), mic.end(), p.end() - 20);
    return p;
}

// The 802.11 data frame carrying a WAI packet from `transmitter`.
Bytes Frame(const Bytes& packet, const Bytes& transmitter, bool adhoc) {
    // The second octet is 0x02 (From-DS) for infrastructure and 0 for ad hoc. With the 24-byte
    // header and the 8-byte LLC/SNAP header ending in type 0x88B4, the WAI packet begins at byte
    // 32, the offset used throughout the tests.
    Bytes f = {0x08, uint8_t(adhoc ? 0x00 : 0x02), 0, 0};
    f = Cat(Cat(Cat(f, kOwn), transmitter), adhoc ? kIbss : kAp);
    f = Cat(f, {0, 0, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB4});
    return Cat(f, packet);
}

struct Posted {
    ULONG machine;
    ULONG msg;
    Bytes data;
};

// The station: infrastructure link up to kAp, or an ad hoc network with one WAPI peer.
class AsueRig : public machine_rig::MachineRig<> {
public:
    // Builds the state that association would leave behind: a peer entry that is associated but
    // unsecured, with its filter letting only 802.1X-type traffic through. Each test thereby
    // starts from a closed port, and an opened one can be credited to the exchange.
    explicit AsueRig(bool adhoc = false, const Bytes& peer = kAp) : MachineRig("D4BC"), adhoc_(adhoc), peer_(peer) {
        QXMPAdapter* pAd = Ad();
        WapiStaStateMachineInit(pAd, &Record(MACHINE_WAPI_ASUE), pAd->Mlme.Machines.WapiAsueAction);
        SecuritySettings& s = pAd->Security.Cfg;
        s.AuthMode = AUTH_MODE_WAI_PSK;
        s.EncryptionStatus.Write(s.PairCipher = s.GroupCipher = ENCRYPTION_SMS4_ENABLED);
        s.WapiEnable = WAPI_ENABLE_ON;
        s.PortSecured.Write(PORT_NOT_SECURED);
        SetPsk(kPsk);
        pAd->Sta.Cfg.InfrastructureMode = adhoc ? BSS_TYPE_ADHOC : BSS_TYPE_INFRA;
        // The two operating modes set different status bits and a different BSSID. The driver's
        // mode and the frames built by Frame() must agree, so both follow the same adhoc argument.
        pAd->Mlme.OpStatusFlags.Write((adhoc ? OP_STATUS_ADHOC_ON : OP_STATUS_INFRA_ON) | OP_STATUS_MEDIA_CONNECTED);
        pAd->Sta.Bssid.CopyFrom((adhoc ? kIbss : kAp).data());
        entry_ = MacTableInsertEntry(pAd, peer.data(), TRUE);
        EXPECT_NE(nullptr, entry_);
        entry_->Sst = SST_ASSOC;
        entry_->AuthMode = AUTH_MODE_WAI_PSK;
        entry_->PortSecured = WPA_802_1X_PORT_NOT_SECURED;
        entry_->PrivacyFilter = PRIVACY_FILTER_8021X_ONLY;
        if (!adhoc) {   // what the beacon parser keeps
            // The confirmation's element is compared with this copy. Ad hoc entries are not given
            // one here, and the ad hoc tests still expect the same confirmation to be accepted.
            std::copy(kApElement.begin(), kApElement.end(), entry_->WapiPeer.PeerWapiIe);
            entry_->WapiPeer.PeerWapiIeLen = USHORT(kApElement.size());
        }
        // The AE takes the peer's address so that its ADDID, and with it every key, matches what
        // the station derives for this entry.
        ae.ae = peer;
    }
    ~AsueRig() {
        // Many tests end while a response still awaits its confirmation, with the retry timer
        // armed. Cancelling it keeps it from outliving the rig that owns the entry.
        BOOLEAN cancelled = FALSE;
        if (entry_ != nullptr) QXMPCancelTimer(&entry_->RetryTimer, &cancelled);
    }

    void SetPsk(const std::string& psk) {
        WapiAdapterState& w = Ad()->Security.Wapi;
        // The key is stored by length and without a terminator. The length goes into one octet, so
        // a longer key than 255 bytes could not be represented.
        std::memcpy(w.StaWapiPsk, psk.data(), psk.size());
        w.StaWapiPskLen = UCHAR(psk.size());
    }
    MacTableEntry& Entry() { return *entry_; }
    WapiPeerState& Peer() { return entry_->WapiPeer; }
    ULONG State() { return entry_->WpaState; }

    void Receive(const Bytes& packet) { ReceiveFrame(Frame(packet, peer_, adhoc_)); }
    // Takes the finished frame as it is, which allows cut frames and foreign transmitters.
    // Receive() wraps a packet as coming from the rig's own peer.
    void ReceiveFrame(const Bytes& frame) {
        GiveTo(MACHINE_WAPI_ASUE, WAPI_ASUE_MSG_WAI_FRAME, frame.data(), ULONG(frame.size()));
    }

    // Runs the request; the response's ASUE challenge goes to the AE. Returns the response.
    Bytes Request(uint8_t flag = 0) {
        Receive(ae.Request(flag));
        // Frames() hands over what was sent since it was last read, so a test must empty it
        // between steps if it wants to attribute a frame to one packet.
        const std::vector<Bytes> sent = Frames();
        EXPECT_EQ(1u, sent.size()) << "the response";
        // A full response is 32 + 150 = 182 bytes. When it is missing, the AE keeps its previous
        // challenge and an empty result is returned, so callers that index into the frame assert
        // its size first.
        if (sent.size() != 1 || sent[0].size() < 182) return {};
        // The ASUE challenge lies at byte 42 of the packet, hence 74 of the frame. From here on
        // the AE's Usk() gives the keys of this exchange.
        ae.asueChallenge = Slice(sent[0], 32 + 42, 32);
        return sent[0];
    }
    // Request, confirmation and announcement; returns the multicast response.
    Bytes Exchange() {
        Request();
        Receive(ae.Confirm());
        // Holds for a full negotiation with flag 0. Re-keying with header Flag 0x10 goes directly
        // to DONE at the confirmation, so tests of it call the single steps instead.
        EXPECT_EQ(WAPI_ASUE_STATE_UCAST_DONE, State());
        Receive(ae.Announcement());
        const std::vector<Bytes> sent = Frames();
        EXPECT_EQ(1u, sent.size()) << "the multicast response";
        return sent.empty() ? Bytes{} : sent[0];
    }

    // Messages the station queued since the last call.
    std::vector<Posted> Queued() {
        std::vector<Posted> out;
        MlmeQueue& q = Ad()->Mlme.Queue;
        MlmeQueueElem* elem = nullptr;
        // Each element is copied before it is released, because its message buffer belongs to the
        // queue. Reading empties the queue, and tests call this also just to discard earlier
        // messages.
        while (MlmeDequeue(&q, &elem)) {
            out.push_back({elem->Machine, elem->MsgType, Of(elem->Msg, elem->MsgLen)});
            MlmeQueueRelease(&q, elem);
        }
        return out;
    }
    // The private status indications (0x60010002) so far.
    std::vector<Bytes> PrivateEvents() {
        std::vector<Bytes> out;
        // Unlike Queued(), reading does not consume: the result covers the whole life of the rig,
        // so a test can prove that the event came exactly once.
        for (const auto& i : Station().Asic().Ndis().Indications(IndicationKind::Status))
            if (i.status == NDIS_STATUS(0x60010002)) out.push_back(i.data);
        return out;
    }
    bool PortOpen() {
        // Three records have to agree: the entry's port state, the entry's privacy filter and the
        // adapter-wide port state. PortClosed() is not the negation of this; a port changed in
        // only some of the three fails both checks.
        return entry_->PortSecured == WPA_802_1X_PORT_SECURED && entry_->PrivacyFilter == PRIVACY_FILTER_ACCEPT_ALL &&
               Ad()->Security.Cfg.PortSecured.Read() == PORT_SECURED;
    }
    bool PortClosed() {
        return entry_->PortSecured == WPA_802_1X_PORT_NOT_SECURED &&
               entry_->PrivacyFilter == PRIVACY_FILTER_8021X_ONLY &&
               Ad()->Security.Cfg.PortSecured.Read() == PORT_NOT_SECURED;
    }

    Ae ae;

private:
    bool adhoc_;
    Bytes peer_;
    MacTableEntry* entry_ = nullptr;
};

// The event of a secured WAPI port: 68 bytes, code 4 in the first word, the rest zero.
Bytes PortSecuredEvent() {
    Bytes e(68, 0);
    e[0] = 4;
    return e;
}

// ---- The unicast key negotiation ----

TEST(WapiAsue, ResponseCarriesTheExchangeAndItsMic) {
    AsueRig rig;
    const Bytes challenge = Inputs(3).Next(32);
    // A fixed generator makes the station's challenge predictable, so the response can be compared
    // with a known value. The modulo repeats the 32 bytes should more be asked for.
    qx::platform::ScopedRandomSource source([&](void* out, size_t n) {
        for (size_t i = 0; i < n; ++i) static_cast<uint8_t*>(out)[i] = challenge[i % challenge.size()];
        return true;
    });
    // A value other than the default 0 shows that the USKID is echoed from the request.
    rig.ae.uskid = 1;
    const Bytes f = rig.Request();
    ASSERT_EQ(182u, f.size());

    EXPECT_EQ(Bytes({0x08, 0x01}), Slice(f, 0, 2)) << "data, To-DS, not protected";
    EXPECT_EQ(kAp, Slice(f, 4, 6));
    EXPECT_EQ(kOwn, Slice(f, 10, 6));
    EXPECT_EQ(kAp, Slice(f, 16, 6));
    EXPECT_EQ(Bytes({0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB4}), Slice(f, 24, 8));
    const Bytes p = Slice(f, 32, 150);
    // Subtype 9 with the station's own sequence counter, which starts at 1 independently of the
    // AE's.
    EXPECT_EQ(Header(9, 150, 1, 0), Slice(p, 0, 12));
    EXPECT_EQ(0, p[12]) << "FLAG";
    EXPECT_EQ(rig.ae.Bkid(), Slice(p, 13, 16));
    EXPECT_EQ(1, p[29]) << "USKID of the request";
    EXPECT_EQ(rig.ae.AddId(), Slice(p, 30, 12));
    EXPECT_EQ(challenge, Slice(p, 42, 32)) << "the generator's ASUE challenge";
    EXPECT_EQ(rig.ae.aeChallenge, Slice(p, 74, 32));
    EXPECT_EQ(kResponseElement, Slice(p, 106, 24));
    // The AE derives the MAK from the challenge it has just read out of this response, so a match
    // proves that both ends reached the same keys.
    EXPECT_EQ(WaiMic(rig.ae.Mak(), p), Slice(p, 130, 20));

    EXPECT_EQ(WAPI_ASUE_STATE_UCAST_RSP_SENT, rig.State());
    // The rig sets AuthMode in the table entry but not in the WAPI peer state, so the value found
    // here comes from handling the request.
    EXPECT_EQ(AUTH_MODE_WAI_PSK, rig.Peer().AuthMode);
    EXPECT_EQ(Bytes(96, 0), Of(rig.Peer().Usk[WAPI_USK_SLOT_1], 96)) << "a request (no MIC) installs nothing";
    EXPECT_EQ(Bytes(96, 0), Of(rig.Peer().Usk[WAPI_USK_SLOT_2], 96));
    EXPECT_TRUE(Armed(rig.Entry().RetryTimer));
    EXPECT_EQ(1024u, rig.Entry().RetryTimer.Period.Read());

    // The retry timer's resend: the same packet from the entry alone, the next sequence.
    STAWapiSend_UnicastKeyNegotiate_Rsp(rig.Ad(), nullptr, &rig.Entry());
    const std::vector<Bytes> again = rig.Frames();
    ASSERT_EQ(1u, again.size());
    ASSERT_EQ(182u, again[0].size());
    EXPECT_EQ(Header(9, 150, 2, 0), Slice(again[0], 32, 12));
    // The 138 bytes from byte 12 to the end include the MIC. It does not cover the header, so the
    // higher sequence number leaves it unchanged. Equal bytes also prove that the resend kept the
    // first challenge, which the confirmation will have to repeat.
    EXPECT_EQ(Slice(p, 12, 138), Slice(again[0], 44, 138));

    // The confirmation installs the exchange's keys.
    rig.Receive(rig.ae.Confirm());
    EXPECT_EQ(WAPI_ASUE_STATE_UCAST_DONE, rig.State());
    EXPECT_EQ(rig.ae.Usk(), Of(rig.Peer().Usk[WAPI_USK_SLOT_1], 96)) << "infrastructure: slot 1";
    EXPECT_EQ(Bytes(96, 0), Of(rig.Peer().Usk[WAPI_USK_SLOT_2], 96));
    EXPECT_EQ(1, rig.Peer().Uskid);
    EXPECT_EQ(rig.ae.AddId(), Of(rig.Peer().AddId, 12));
    EXPECT_EQ(challenge, Of(rig.Peer().AsueChallenge, 32));
}

TEST(WapiAsue, ResponseIsNotBuiltWhileHaltingGoneOrWithoutBuffer) {
    struct Case {
        const char* name;
        ULONG flag;
        bool exhaustPool;
    } cases[] = {{"halting", ADAPTER_FLAG_HALT_IN_PROGRESS, false},
                 {"device gone", ADAPTER_FLAG_NIC_NOT_EXIST, false},
                 {"no MLME buffer", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsueRig rig;
        // A real request comes first, so that an exchange is pending and the builder would have
        // something to send if the condition under test were absent.
        rig.Request();
        const ULONG sequence = rig->Security.Wapi.AsueWaiSequence.Read();
        std::vector<PUCHAR> held;
        if (c.flag) QXMPSetFlag(rig.Ad(), c.flag);
        // Takes buffers until allocation fails, leaving the pool empty for the send; the other
        // cases skip the loop. The buffers are given back at the end of the pass.
        for (PUCHAR b = nullptr; c.exhaustPool && MlmeAllocateMemory(rig.Ad(), &b) == NDIS_STATUS_SUCCESS;) held.push_back(b);
        // Set back from RSP_SENT on purpose: a builder that moved the state on without sending
        // would otherwise go unnoticed.
        rig.Entry().WpaState = WAPI_ASUE_STATE_UCAST_REQ;
        STAWapiSend_UnicastKeyNegotiate_Rsp(rig.Ad(), nullptr, &rig.Entry());
        EXPECT_TRUE(rig.Frames().empty());
        EXPECT_EQ(WAPI_ASUE_STATE_UCAST_REQ, rig.State()) << "nothing sent, nothing awaited";
        EXPECT_EQ(sequence, rig->Security.Wapi.AsueWaiSequence.Read());
        for (PUCHAR b : held) MlmeFreeMemory(rig.Ad(), b);
        if (c.flag) QXMPClearFlag(rig.Ad(), c.flag);
    }
}

TEST(WapiAsue, DroppedRequestsSendNothingAndKeepTheKeys) {
    struct Case {
        const char* name;
        std::function<Bytes(AsueRig&)> frame;
        bool generatorFails;
        bool looked;   // the request was looked at: WpaState became WAPI_ASUE_STATE_UCAST_REQ
    };
    // Rewrites the Length field alone and leaves the bytes as they are, so field and content
    // disagree. The correct value for a request is 74.
    auto withLength = [](Bytes p, uint16_t length) {
        p[6] = uint8_t(length >> 8);
        p[7] = uint8_t(length);
        return p;
    };
    const Case cases[] = {
        {"BKID of another key",
         [](AsueRig& r) {
             // Only the AE's key changes. The frame is well formed, and the BKID computed from the
             // other key is what the station must refuse.
             r.ae.psk = Text("another key");
             return Frame(r.ae.Request(), kAp, false);
         },
         false, true},
        {"the generator fails", [](AsueRig& r) { return Frame(r.ae.Request(), kAp, false); }, true, true},
        {"Length 73", [&](AsueRig& r) { return Frame(withLength(r.ae.Request(), 73), kAp, false); }, false, false},
        {"Length 75", [&](AsueRig& r) { return Frame(withLength(r.ae.Request(), 75), kAp, false); }, false, false},
        {"Length past the frame", [&](AsueRig& r) { return Frame(withLength(r.ae.Request(), 2000), kAp, false); },
         false, false},
        {"frame one byte short",
         [](AsueRig& r) {
             Bytes f = Frame(r.ae.Request(), kAp, false);
             f.pop_back();
             return f;
         },
         false, false},
        {"from a stranger", [](AsueRig& r) { return Frame(r.ae.Request(), kLargerPeer, false); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsueRig rig;
        // Held by pointer because the failing generator is installed in one case only. It stays in
        // force until the end of the pass, so it covers the handling of the frame.
        std::unique_ptr<qx::platform::ScopedRandomSource> failing;
        if (c.generatorFails)
            failing = std::make_unique<qx::platform::ScopedRandomSource>([](void*, size_t) { return false; });
        const ULONG before = rig.State();
        rig.ReceiveFrame(c.frame(rig));
        EXPECT_TRUE(rig.Frames().empty());
        EXPECT_EQ(c.looked ? WAPI_ASUE_STATE_UCAST_REQ : before, rig.State());
        // Zeros here show that a dropped request leaves no trace in the identifiers either, not
        // only in the key slots.
        EXPECT_EQ(Bytes(32, 0), Of(rig.Peer().AsueChallenge, 32));
        EXPECT_EQ(Bytes(16, 0), Of(rig.Peer().Bkid, 16));
        EXPECT_EQ(Bytes(12, 0), Of(rig.Peer().AddId, 12));
        EXPECT_EQ(Bytes(96, 0), Of(rig.Peer().Usk[WAPI_USK_SLOT_1], 96));
        EXPECT_EQ(0, rig.Peer().AsuePending.Valid) << "nothing awaits a confirmation";
        EXPECT_FALSE(Armed(rig.Entry().RetryTimer));
    }
}

TEST(WapiAsue, HandlersCalledDirectlyReadNothingPastTheFrame) {
    using Handler = BOOLEAN (*)(QXMPAdapter*, const UCHAR*, ULONG, MacTableEntry*);
    struct Case {
        const char* name;
        Handler handler;
        std::function<Bytes(Ae&)> packet;
    };
    const Case cases[] = {
        {"request", WapiStaHandleUnicastKeyRequest, [](Ae& ae) { return ae.Request(); }},
        {"confirmation", WapiStaHandleUnicastKeyConfirm, [](Ae& ae) { return ae.Confirm(); }},
        {"announcement", WapiStaHandleMulticastKeyAnnouncement, [](Ae& ae) { return ae.Announcement(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsueRig rig;
        const ULONG before = rig.State();
        const Bytes whole = Frame(c.packet(rig.ae), kAp, false);
        // The cuts remove the last byte, the length of a MIC, all but 40 bytes (the 32 bytes of
        // frame headers and 8 of the 12-byte WAI header) and all but one byte. The handlers
        // therefore have to check the length before they read even the WAI header.
        for (size_t cut : {size_t(1), size_t(20), whole.size() - 40, whole.size() - 1}) {
            const Bytes part(whole.begin(), whole.begin() + long(whole.size() - cut));
            // An exact-size copy: a read past it is an overflow the sanitizer reports.
            std::vector<UCHAR> frame(part.begin(), part.end());
            EXPECT_FALSE(c.handler(rig.Ad(), frame.data(), ULONG(frame.size()), &rig.Entry())) << cut;
        }
        EXPECT_TRUE(rig.Frames().empty());
        EXPECT_EQ(before, rig.State());
    }
}

TEST(WapiAsue, RequestWithoutAConfiguredKeyIsDropped) {
    AsueRig rig;
    rig->Security.Wapi.StaWapiPskLen = 0;
    // The AE uses the empty key as well, so its BKID is the one a station would get by deriving
    // from an empty key. The drop must come from the missing key and cannot be explained by a BKID
    // mismatch.
    rig.ae.psk = Bytes();
    rig.Receive(rig.ae.Request());
    EXPECT_TRUE(rig.Frames().empty());
    EXPECT_EQ(Bytes(96, 0), Of(rig.Peer().Usk[WAPI_USK_SLOT_1], 96));
}

TEST(WapiAsue, ABkidMismatchLeavesTheRequestStateSoALaterConfirmationIsIgnored) {
    AsueRig rig;
    rig.Request();                                        // a good exchange begins
    const Bytes usk = Of(rig.Peer().Usk[WAPI_USK_SLOT_1], 96);
    // A copy, so that rig.ae keeps the challenge and keys of the good exchange for the
    // confirmation sent further down.
    Ae stranger = rig.ae;
    stranger.psk = Text("another key");
    rig.Receive(stranger.Request());
    EXPECT_TRUE(rig.Frames().empty());
    // The refused request has replaced RSP_SENT, and confirmations are taken only in a state that
    // awaits one. The exchange already begun is therefore given up, and the AE has to send a new
    // request.
    EXPECT_EQ(WAPI_ASUE_STATE_UCAST_REQ, rig.State());
    rig.Receive(rig.ae.Confirm());                        // would have been accepted before
    EXPECT_EQ(WAPI_ASUE_STATE_UCAST_REQ, rig.State());
    // In RSP_SENT a signed confirmation with a foreign element makes the station leave the
    // network, as ConfirmationChecks shows. Here the state keeps even that from happening.
    rig.Receive(rig.ae.Confirm(Bytes(22, 0x11)));         // and an element unlike the beacon's
    EXPECT_TRUE(rig.Queued().empty()) << "an ignored confirmation ends nothing";
    EXPECT_EQ(usk, Of(rig.Peer().Usk[WAPI_USK_SLOT_1], 96)) << "the dropped request keyed nothing";
}

TEST(WapiAsue, ConfirmationChecks) {
    Bytes otherElement = kApElement;
    // Byte 15 is the type octet of the unicast suite 00-14-72-01. The length stays 22, so the
    // confirmation built from it keeps its correct layout.
    otherElement[15] = 0x02;   // another unicast suite
    struct Case {
        const char* name;
        std::function<Bytes(Ae&)> packet;
        ULONG state;
        bool leaves;
    };
    const Case cases[] = {
        {"good", [](Ae& ae) { return ae.Confirm(); }, WAPI_ASUE_STATE_UCAST_DONE, false},
        {"good, header Flag bit 4", [](Ae& ae) { return ae.Confirm(kApElement, 0x10); }, WAPI_ASUE_STATE_UCAST_DONE,
         false},
        {"another ASUE challenge",
         [](Ae& ae) {
             Bytes p = ae.Confirm();
             // Byte 42 is the first octet of the ASUE challenge. Signing again makes the MIC
             // valid, so the refusal has to come from comparing the challenge.
             p[42] ^= 1;
             return Resigned(ae, p);
         },
         WAPI_ASUE_STATE_UCAST_RSP_SENT, false},
        {"MIC changed",
         [](Ae& ae) {
             Bytes p = ae.Confirm();
             p.back() ^= 1;
             return p;
         },
         WAPI_ASUE_STATE_UCAST_RSP_SENT, false},
        {"element changed after signing",
         [&](Ae& ae) {
             Bytes p = ae.Confirm();
             // The element differs from the beacon's here too, but the MIC no longer fits.
             // Expecting no disassociation fixes the order of the checks: the MIC comes first, and
             // only an authenticated mismatch may end the link.
             p[74 + 15] = 0x02;
             return p;
         },
         WAPI_ASUE_STATE_UCAST_RSP_SENT, false},
        {"Length 117",
         [](Ae& ae) {
             Bytes p = ae.Confirm();
             p[7] = 117;
             return p;
         },
         WAPI_ASUE_STATE_UCAST_RSP_SENT, false},
        {"packet cut short",
         [](Ae& ae) {
             Bytes p = ae.Confirm();
             p.pop_back();
             return p;
         },
         WAPI_ASUE_STATE_UCAST_RSP_SENT, false},
        {"element unlike the beacon's", [&](Ae& ae) { return ae.Confirm(otherElement); },
         WAPI_ASUE_STATE_UCAST_RSP_SENT, true},
        {"element unlike the beacon's, header Flag bit 4", [&](Ae& ae) { return ae.Confirm(otherElement, 0x10); },
         WAPI_ASUE_STATE_UCAST_RSP_SENT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsueRig rig;
        rig.Request();
        rig.Queued();
        // Starting from CNTL_IDLE makes the later CNTL_WAIT_DISASSOC attributable to this
        // confirmation.
        SetCntlState(rig.Ad(), CNTL_IDLE);
        rig.Receive(c.packet(rig.ae));
        EXPECT_EQ(c.state, rig.State());
        EXPECT_TRUE(rig.Frames().empty());
        // True of the good cases as well: a confirmed unicast key alone does not open the port,
        // which waits for the multicast key.
        EXPECT_TRUE(rig.PortClosed());
        const std::vector<Posted> posted = rig.Queued();
        if (c.leaves) {
            ASSERT_EQ(1u, posted.size());
            EXPECT_EQ(MACHINE_ASSOC, posted[0].machine);
            EXPECT_EQ(ASSOC_MSG_MLME_DISASSOC_REQ, posted[0].msg);
            // Six bytes of address followed by the reason code, least significant byte first.
            ASSERT_EQ(8u, posted[0].data.size());
            EXPECT_EQ(kAp, Slice(posted[0].data, 0, 6));
            EXPECT_EQ(13, posted[0].data[6] | posted[0].data[7] << 8) << "reason 13";
            EXPECT_EQ(CNTL_WAIT_DISASSOC, CntlStateOf(rig.Ad()));
        } else {
            EXPECT_TRUE(posted.empty());
            EXPECT_EQ(CNTL_IDLE, CntlStateOf(rig.Ad()));
        }
    }
}

// ---- The multicast key announcement ----

TEST(WapiAsue, AnnouncementKeysAnswersAndOpensThePort) {
    AsueRig rig;
    rig.ae.uskid = 3;
    const Bytes f = rig.Exchange();
    WapiPeerState& w = rig.Peer();
    EXPECT_EQ(rig.ae.nmk, Of(w.Nmk, 16)) << "the NMK decrypted with the KEK";
    // The NMK is 16 bytes in a 32-byte field, and the unused half has to stay zero.
    EXPECT_EQ(Bytes(16, 0), Of(w.Nmk + 16, 16));
    EXPECT_EQ(rig.ae.MulticastKey(), Of(w.MulticastKey, 32));
    EXPECT_EQ(Reversed(rig.ae.serial), Of(w.MulticastRxPn, 16)) << "the data serial number, least significant first";
    EXPECT_EQ(rig.ae.announceId, Of(w.LastAnnounceId, 16));
    EXPECT_EQ(Pattern(WAI_PN_PATTERN), Of(w.UnicastTxPn, 16));
    EXPECT_EQ(Pattern(WAI_PN_PATTERN), Of(w.KeyAnnounceId, 16));
    EXPECT_EQ(WAPI_ASUE_STATE_DONE, rig.State());
    EXPECT_FALSE(Armed(rig.Entry().RetryTimer));

    ASSERT_EQ(95u, f.size());
    EXPECT_EQ(Bytes({0x08, 0x01}), Slice(f, 0, 2));
    EXPECT_EQ(kAp, Slice(f, 4, 6));
    EXPECT_EQ(Bytes({0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB4}), Slice(f, 24, 8));
    const Bytes p = Slice(f, 32, 63);
    // Sequence 2, because the unicast response took 1 from the same station counter.
    EXPECT_EQ(Header(12, 63, 2, 0), Slice(p, 0, 12));
    EXPECT_EQ(Bytes({0, 1, 3}), Slice(p, 12, 3)) << "FLAG, MSKID, USKID of the announcement";
    EXPECT_EQ(rig.ae.AddId(), Slice(p, 15, 12));
    EXPECT_EQ(rig.ae.announceId, Slice(p, 27, 16));
    EXPECT_EQ(WaiMic(rig.ae.Mak(), p), Slice(p, 43, 20));

    EXPECT_TRUE(rig.PortOpen());
    // Comparing the whole list proves that the event was indicated once and not again for another
    // step.
    EXPECT_EQ(std::vector<Bytes>{PortSecuredEvent()}, rig.PrivateEvents());
    EXPECT_TRUE(rig.Queued().empty()) << "infrastructure: no AE role";
}

TEST(WapiAsue, AnnouncementsFailingTheirChecksChangeNothing) {
    struct Case {
        const char* name;
        std::function<Bytes(Ae&)> packet;
    };
    const Case cases[] = {
        {"MIC changed", [](Ae& ae) {
             Bytes p = ae.Announcement();
             p.back() ^= 1;
             return p;
         }},
        {"MIC changed, header Flag bit 5", [](Ae& ae) {
             Bytes p = ae.Announcement(0x20);
             p.back() ^= 1;
             return p;
         }},
        {"key data changed after signing", [](Ae& ae) {
             Bytes p = ae.Announcement();
             // Byte 60 is the first byte of the encrypted NMK. The MIC covers the ciphertext, so
             // the change has to be caught before any key is derived from it.
             p[60] ^= 0x80;
             return p;
         }},
        {"key data changed after signing, header Flag bit 5", [](Ae& ae) {
             Bytes p = ae.Announcement(0x20);
             p[60] ^= 0x80;
             return p;
         }},
        {"signed with another MAK, header Flag bit 5", [](Ae& ae) {
             // Another AE challenge gives another USK, so both the MAK and the KEK of the copy are
             // wrong while the packet is consistent in itself.
             Ae other = ae;
             other.aeChallenge[0] ^= 1;
             return other.Announcement(0x20);
         }},
        {"Length past the frame", [](Ae& ae) {
             Bytes p = ae.Announcement();
             // Length was 96 (0x0060) and becomes 0x0760, or 1888, far beyond the 96 bytes
             // present.
             p[6] = 0x07;
             return p;
         }},
        {"Length 95", [](Ae& ae) {
             Bytes p = ae.Announcement();
             p[7] = 95;
             return p;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsueRig rig;
        rig.Request();
        rig.Receive(rig.ae.Confirm());
        ASSERT_EQ(WAPI_ASUE_STATE_UCAST_DONE, rig.State());
        rig.Receive(c.packet(rig.ae));
        EXPECT_TRUE(rig.Frames().empty()) << "no answer";
        EXPECT_EQ(WAPI_ASUE_STATE_UCAST_DONE, rig.State());
        EXPECT_TRUE(rig.PortClosed());
        EXPECT_TRUE(rig.PrivateEvents().empty());
        EXPECT_EQ(Bytes(32, 0), Of(rig.Peer().Nmk, 32));
        EXPECT_EQ(Bytes(32, 0), Of(rig.Peer().MulticastKey, 32));
        EXPECT_EQ(Bytes(16, 0), Of(rig.Peer().UnicastTxPn, 16));
        // The genuine announcement still completes the exchange.
        rig.Receive(rig.ae.Announcement());
        // The genuine packet carries the same announceId as the refused one, so a refusal must not
        // count against a later valid announcement.
        EXPECT_EQ(1u, rig.Frames().size());
        EXPECT_TRUE(rig.PortOpen());
    }
}

TEST(WapiAsue, AnnouncementWithHeaderFlagBit5IsKeyedAndAnswered) {
    AsueRig rig;
    rig.Request();
    rig.Receive(rig.ae.Confirm());
    rig.Receive(rig.ae.Announcement(0x20));
    EXPECT_EQ(1u, rig.Frames().size());
    EXPECT_EQ(rig.ae.MulticastKey(), Of(rig.Peer().MulticastKey, 32));
    EXPECT_TRUE(rig.PortOpen());
}

TEST(WapiAsue, PacketsOutOfTurnAreIgnored) {
    AsueRig rig;
    const ULONG before = rig.State();
    // The station is not in RSP_SENT, so neither packet is taken up, whatever its contents.
    rig.Receive(rig.ae.Confirm());   // before any request
    rig.Receive(rig.ae.Announcement());
    EXPECT_TRUE(rig.Frames().empty());
    EXPECT_EQ(before, rig.State());
    rig.Request();
    rig.Receive(rig.ae.Announcement());   // before the confirmation
    EXPECT_TRUE(rig.Frames().empty());
    EXPECT_EQ(WAPI_ASUE_STATE_UCAST_RSP_SENT, rig.State());
    for (uint8_t subtype : {3, 5, 9, 12}) {   // not the supplicant's
        Bytes p = rig.ae.Confirm();
        // The MIC does not cover the header, so it stays valid and the subtype alone keeps the
        // packet from completing the exchange. 9 and 12 are the subtypes the station itself sends.
        p[3] = subtype;
        rig.Receive(p);
    }
    EXPECT_EQ(WAPI_ASUE_STATE_UCAST_RSP_SENT, rig.State());
    EXPECT_TRUE(rig.Frames().empty());
}

// ---- Re-keying on a working infrastructure link ----

TEST(WapiAsue, UnicastRekeyingOnAWorkingLink) {
    AsueRig rig;
    rig.Exchange();
    ASSERT_TRUE(rig.PortOpen());
    WapiPeerState& w = rig.Peer();
    // Distinct non-zero fillers stand for numbers already used by traffic, so that the resets
    // expected after the confirmation are visible.
    std::fill(std::begin(w.UnicastRxPn), std::end(w.UnicastRxPn), 0x44);
    std::memset(w.BaRxPn, 0x45, sizeof(w.BaRxPn));
    std::fill(std::begin(w.MulticastRxPn), std::end(w.MulticastRxPn), 0x55);
    std::fill(std::begin(w.UnicastTxPn), std::end(w.UnicastTxPn), 0x66);

    struct Refused {
        const char* name;
        std::function<void(Ae&)> change;
    } refused[] = {
        {"the USKID in use", [](Ae&) {}},
        {"another AE challenge", [](Ae& ae) {
             ae.uskid = 1;
             ae.aeChallenge[5] ^= 1;
         }},
    };
    const Bytes usk = Of(w.Usk[WAPI_USK_SLOT_1], 96);
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.name);
        // The change is made on a copy, so rig.ae still holds the running challenge when the
        // accepted re-keying follows.
        Ae ae = rig.ae;
        c.change(ae);
        rig.Receive(ae.Request(0x10));
        EXPECT_TRUE(rig.Frames().empty());
        EXPECT_EQ(usk, Of(w.Usk[WAPI_USK_SLOT_1], 96));
        EXPECT_TRUE(rig.PortOpen());
    }

    rig.ae.uskid = 1;   // a new USKID, the AE challenge of the running keys
    // Request() also stores the station's new ASUE challenge. That gives a new USK even though the
    // AE challenge is unchanged.
    rig.Request(0x10);
    EXPECT_EQ(usk, Of(w.Usk[WAPI_USK_SLOT_1], 96)) << "in force until the confirmation";
    EXPECT_EQ(0, w.Uskid);
    rig.Receive(rig.ae.Confirm());
    EXPECT_EQ(rig.ae.Usk(), Of(w.Usk[WAPI_USK_SLOT_1], 96));
    EXPECT_EQ(1, w.Uskid);
    EXPECT_EQ(WAPI_ASUE_STATE_DONE, rig.State()) << "re-keying ends with the confirmation";
    EXPECT_EQ(Bytes(16, 0), Of(w.UnicastRxPn, 16));
    EXPECT_EQ(Bytes(sizeof(w.BaRxPn), 0), Of(w.BaRxPn[0], sizeof(w.BaRxPn))) << "block-ack sessions too";
    EXPECT_EQ(Bytes(16, 0), Of(w.MulticastRxPn, 16));
    // The new key starts its packet numbers from the initial pattern again. The receive windows
    // above are cleared for the same reason: numbers counted under the old key mean nothing under
    // the new one.
    EXPECT_EQ(Pattern(WAI_PN_PATTERN), Of(w.UnicastTxPn, 16));
    EXPECT_FALSE(Armed(rig.Entry().RetryTimer));
    EXPECT_TRUE(rig.PortOpen());
}

// What a replay may not touch on a secured link: the keys in force, the identifiers the
// transmit path writes, and the packet-number windows.
struct InForce {
    Bytes usk, addId, aeChallenge, asueChallenge, multicastKey, nmk, unicastRxPn, multicastRxPn, unicastTxPn,
        lastAnnounceId;
    UCHAR uskid;
    // The defaulted comparison covers every member, so a field added to the struct is checked at
    // once by the tests that compare snapshots.
    bool operator==(const InForce&) const = default;
};
InForce InForceOf(const WapiPeerState& w) {
    // The values follow the declaration order of InForce. Nearly all are byte vectors, so swapping
    // two would still compile. Slot 1 is the one recorded, as the infrastructure station keeps its
    // keys there.
    return {Of(w.Usk[WAPI_USK_SLOT_1], 96), Of(w.AddId, 12),        Of(w.AeChallenge, 32),
            Of(w.AsueChallenge, 32),        Of(w.MulticastKey, 32), Of(w.Nmk, 32),
            Of(w.UnicastRxPn, 16),          Of(w.MulticastRxPn, 16), Of(w.UnicastTxPn, 16),
            Of(w.LastAnnounceId, 16),       w.Uskid};
}
// Traffic moved the windows on after the exchange.
void RunTraffic(WapiPeerState& w) {
    // A different filler for each window, none of them zero or the initial pattern, so a reset of
    // any one shows up in the snapshot.
    std::fill(std::begin(w.UnicastRxPn), std::end(w.UnicastRxPn), 0x44);
    std::fill(std::begin(w.MulticastRxPn), std::end(w.MulticastRxPn), 0x55);
    std::fill(std::begin(w.UnicastTxPn), std::end(w.UnicastTxPn), 0x66);
}

TEST(WapiAsue, ReplayedRequestOnASecuredLinkInstallsNothingAndEndsNothing) {
    AsueRig rig;
    // Kept as bytes and sent by hand, because rig.Request() would build a new packet with the next
    // sequence number. The replay below has to be identical.
    const Bytes request = rig.ae.Request();   // as an attacker records it
    rig.Receive(request);
    const std::vector<Bytes> sent = rig.Frames();
    ASSERT_EQ(1u, sent.size());
    rig.ae.asueChallenge = Slice(sent[0], 32 + 42, 32);
    rig.Receive(rig.ae.Confirm());
    rig.Receive(rig.ae.Announcement());
    rig.Frames();
    ASSERT_TRUE(rig.PortOpen());
    WapiPeerState& w = rig.Peer();
    RunTraffic(w);
    const InForce before = InForceOf(w);

    rig.Receive(request);
    EXPECT_EQ(1u, rig.Frames().size()) << "answered: without a MIC nothing tells it from the AE's";
    // The new exchange is held apart from the keys in force until a confirmation with a valid MIC
    // arrives, so answering costs the running link nothing.
    EXPECT_EQ(before, InForceOf(w));
    EXPECT_TRUE(rig.PortOpen());

    // No confirmation comes: the resends end and the link goes on under its keys.
    for (int expiry = 1; expiry <= 4; ++expiry) WapiRetryTimerExpired(rig.Ad(), &rig.Entry());
    // Four expiries give three resends; the fourth gives up. On a secured link giving up drops the
    // pending exchange and returns the state to DONE.
    EXPECT_EQ(3u, rig.Frames().size()) << "three resends";
    EXPECT_TRUE(rig.Queued().empty()) << "no disassociation";
    EXPECT_EQ(WAPI_ASUE_STATE_DONE, rig.State());
    EXPECT_EQ(0, w.AsuePending.Valid);
    EXPECT_EQ(before, InForceOf(w));
    EXPECT_TRUE(rig.PortOpen());

    // A confirmation of the replayed request's exchange, replayed too, finds nothing to confirm.
    rig.Receive(rig.ae.Confirm());
    EXPECT_EQ(before, InForceOf(w));

    // The AE's own re-keying still works.
    rig.ae.uskid = 1;
    // With the pending exchange gone, the station must still be able to take up a new one. Flag
    // 0x10 and a new USKID, with the AE challenge unchanged, make this a valid re-keying request.
    rig.Request(0x10);
    rig.Receive(rig.ae.Confirm());
    EXPECT_EQ(WAPI_ASUE_STATE_DONE, rig.State());
    EXPECT_EQ(rig.ae.Usk(), Of(w.Usk[WAPI_USK_SLOT_1], 96));
    EXPECT_EQ(1, w.Uskid);
    EXPECT_TRUE(rig.PortOpen());
}

// The identifiers below are compared most significant byte first.
Bytes Above(Bytes id) {
    // Adds one with carry from the last byte: 01 FF becomes 02 00, since a byte that wraps to 0
    // passes the carry on. An identifier of all FF would wrap to zero and not be above.
    for (size_t i = id.size(); i-- > 0;)
        if (++id[i] != 0) break;
    return id;
}
// Subtracts one with borrow: 02 00 becomes 01 FF. The test looks at the byte before it is
// decremented, so a 0 turns into FF and the loop goes on. An all-zero identifier would wrap to the
// highest value.
Bytes Below(Bytes id) {
    for (size_t i = id.size(); i-- > 0;)
        if (id[i]-- != 0) break;
    return id;
}

TEST(WapiAsue, AnnouncementsNotAboveTheLastOneKeepTheKeyAndTheGroupWindow) {
    struct Case {
        const char* name;
        std::function<void(Ae&)> change;   // to the AE after the first announcement
        size_t answers;
        bool newKey;
    };
    const Case cases[] = {
        {"the same announcement replayed (or resent): answered again", [](Ae&) {}, 1, false},
        {"the same identifier with another NMK", [](Ae& ae) { ae.nmk = Inputs(71).Next(16); }, 0, false},
        {"an older identifier with another NMK",
         [](Ae& ae) {
             ae.announceId = Below(ae.announceId);
             ae.nmk = Inputs(73).Next(16);
         },
         0, false},
        {"an older identifier, the same NMK", [](Ae& ae) { ae.announceId = Below(ae.announceId); }, 0, false},
        {"a higher identifier: a new multicast key",
         [](Ae& ae) {
             ae.announceId = Above(ae.announceId);
             ae.nmk = Inputs(75).Next(16);
             ae.serial = Inputs(77).Next(16);
         },
         1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsueRig rig;
        // The first announcement sets the identifier that the cases are measured against, so the
        // change is applied to the AE only afterwards.
        rig.Exchange();
        ASSERT_TRUE(rig.PortOpen());
        WapiPeerState& w = rig.Peer();
        RunTraffic(w);
        const InForce before = InForceOf(w);

        c.change(rig.ae);
        rig.Receive(rig.ae.Announcement());
        EXPECT_EQ(c.answers, rig.Frames().size());
        EXPECT_TRUE(rig.PortOpen());
        if (c.newKey) {
            EXPECT_EQ(rig.ae.MulticastKey(), Of(w.MulticastKey, 32));
            // A new key takes its window from the serial in the announcement. For a repeated
            // announcement the window must not go back to that serial, or group frames already
            // received would count as new again.
            EXPECT_EQ(Reversed(rig.ae.serial), Of(w.MulticastRxPn, 16)) << "the new key's window";
            EXPECT_EQ(rig.ae.announceId, Of(w.LastAnnounceId, 16));
            EXPECT_EQ(before.unicastTxPn, Of(w.UnicastTxPn, 16));
            EXPECT_EQ(before.usk, Of(w.Usk[WAPI_USK_SLOT_1], 96));
        } else {
            EXPECT_EQ(before, InForceOf(w)) << "key, window and identifier as they were";
        }
    }
}

TEST(WapiAsue, AFreshUnicastExchangeCountsAnnouncementsAfresh) {
    AsueRig rig;
    rig.Exchange();
    const Bytes lastId = rig.ae.announceId;
    // A new exchange (new keys) whose AE announces from a lower identifier again.
    rig.ae.aeChallenge = Inputs(81).Next(32);
    rig.ae.announceId = Below(lastId);
    rig.ae.nmk = Inputs(83).Next(16);
    rig.Request();
    rig.Receive(rig.ae.Confirm());
    rig.Receive(rig.ae.Announcement());
    EXPECT_EQ(1u, rig.Frames().size());
    EXPECT_EQ(rig.ae.MulticastKey(), Of(rig.Peer().MulticastKey, 32));
    // The lower identifier is now the stored one, which is possible only if the confirmation made
    // the station forget the previous limit.
    EXPECT_EQ(rig.ae.announceId, Of(rig.Peer().LastAnnounceId, 16));
}

TEST(WapiAsue, NewMulticastKeyOnAWorkingLink) {
    AsueRig rig;
    rig.Exchange();
    WapiPeerState& w = rig.Peer();
    std::fill(std::begin(w.UnicastTxPn), std::end(w.UnicastTxPn), 0x66);
    rig.ae.nmk = Inputs(51).Next(16);
    rig.ae.announceId = Above(rig.ae.announceId);   // a new announcement: a higher identifier
    rig.Receive(rig.ae.Announcement());
    EXPECT_EQ(1u, rig.Frames().size());
    EXPECT_EQ(rig.ae.MulticastKey(), Of(w.MulticastKey, 32));
    EXPECT_EQ(rig.ae.announceId, Of(w.LastAnnounceId, 16));
    EXPECT_EQ(Bytes(16, 0x66), Of(w.UnicastTxPn, 16)) << "the unicast number runs on";
    EXPECT_EQ(Pattern(WAI_PN_PATTERN), Of(w.KeyAnnounceId, 16));
    EXPECT_TRUE(rig.PortOpen());
}

// ---- Ad hoc ----

TEST(WapiAsueAdhoc, RequestWhileTheOwnAeRoleRunsIsDropped) {
    AsueRig rig(true, kLargerPeer);
    // Puts the entry where the station's own AE role has sent its request. Both roles keep their
    // progress in the same WpaState, so accepting the peer's request would overwrite the running
    // negotiation.
    rig.Peer().AdhocSlotFlag = 1;
    rig.Peer().AdhocAeProgress = WAPI_ADHOC_AE_RUNNING;
    rig.Entry().WpaState = WAPI_AE_STATE_UCAST_REQ_SENT;
    rig.Receive(rig.ae.Request());
    EXPECT_TRUE(rig.Frames().empty());
    EXPECT_EQ(WAPI_AE_STATE_UCAST_REQ_SENT, rig.State());
    EXPECT_EQ(Bytes(96, 0), Of(rig.Peer().Usk[WAPI_USK_SLOT_1], 96));
    EXPECT_EQ(Bytes(96, 0), Of(rig.Peer().Usk[WAPI_USK_SLOT_2], 96));
}

TEST(WapiAsueAdhoc, ExchangeSlotsParityAndTheOwnAeRole) {
    struct Case {
        const char* name;
        const Bytes* peer;
        UCHAR slotFlag;
        UCHAR progress;
        ULONG authMode;
        ULONG slot;          // where the ASUE keeps its keys
        bool startsAe;
        UCHAR firstPnByte;   // of UnicastTxPn
    };
    // The low bit of the first octet, the least significant one, separates the two ends: the end
    // with the smaller address keeps the pattern's even number, the other starts one higher on odd
    // numbers.
    const UCHAR even = WAI_PN_PATTERN[0];
    // AdhocSlotFlag 0 goes with the larger own address, slot 2 and odd numbers; 1 goes with slot 1
    // and even numbers. Whether the AE role starts depends instead on the progress value and on
    // the PSK mode.
    const Case cases[] = {
        {"larger own address, AE not started", &kSmallerPeer, 0, 0, AUTH_MODE_WAI_PSK, WAPI_USK_SLOT_2, true,
         UCHAR(even + 1)},
        {"larger own address, peer restarted", &kSmallerPeer, 0, 3, AUTH_MODE_WAI_PSK, WAPI_USK_SLOT_2, true,
         UCHAR(even + 1)},
        {"larger own address, AE done", &kSmallerPeer, 0, 2, AUTH_MODE_WAI_PSK, WAPI_USK_SLOT_2, false,
         UCHAR(even + 1)},
        {"larger own address, certificate mode", &kSmallerPeer, 0, 0, AUTH_MODE_WAI_CERT, WAPI_USK_SLOT_2, false,
         UCHAR(even + 1)},
        {"smaller own address, AE not started", &kLargerPeer, 1, 0, AUTH_MODE_WAI_PSK, WAPI_USK_SLOT_1, true, even},
        {"smaller own address, AE done", &kLargerPeer, 1, 2, AUTH_MODE_WAI_PSK, WAPI_USK_SLOT_1, false, even},
        {"smaller own address, peer restarted", &kLargerPeer, 1, 3, AUTH_MODE_WAI_PSK, WAPI_USK_SLOT_1, true, even},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsueRig rig(true, *c.peer);
        rig->Security.Cfg.AuthMode = c.authMode;
        rig.Peer().AdhocSlotFlag = c.slotFlag;
        rig.Peer().AdhocAeProgress = c.progress;
        // This exchange is left unconfirmed. Exchange() below sends a second request, whose
        // response gives the AE a new challenge, so the keys expected later are those of the
        // second one.
        const Bytes response = rig.Request();
        ASSERT_EQ(182u, response.size());
        EXPECT_EQ(Bytes({0x08, 0x00}), Slice(response, 0, 2)) << "ad hoc: no DS bits";
        EXPECT_EQ(*c.peer, Slice(response, 4, 6));
        EXPECT_EQ(kIbss, Slice(response, 16, 6));
        std::fill(std::begin(rig.Peer().UnicastRxPn), std::end(rig.Peer().UnicastRxPn), 0x44);
        std::memset(rig.Peer().BaRxPn, 0x45, sizeof(rig.Peer().BaRxPn));
        const Bytes f = rig.Exchange();
        EXPECT_EQ(rig.ae.Usk(), Of(rig.Peer().Usk[c.slot], 96));
        // The station's other slot is reserved for its own AE role and must stay untouched. The
        // index expression relies on the two slot constants being 0 and 1.
        EXPECT_EQ(Bytes(96, 0), Of(rig.Peer().Usk[1 - c.slot], 96));
        ASSERT_EQ(95u, f.size());
        EXPECT_EQ(WaiMic(rig.ae.Mak(), Slice(f, 32, 63)), Slice(f, 75, 20)) << "signed with this exchange's MAK";

        WapiPeerState& w = rig.Peer();
        EXPECT_EQ(rig.ae.MulticastKey(), Of(w.MulticastKey, 32));
        EXPECT_EQ(Bytes(16, 0), Of(w.MulticastRxPn, 16)) << "ad hoc: cleared";
        EXPECT_EQ(Bytes(16, 0), Of(w.UnicastRxPn, 16));
        EXPECT_EQ(Bytes(sizeof(w.BaRxPn), 0), Of(w.BaRxPn[0], sizeof(w.BaRxPn)));
        EXPECT_EQ(c.firstPnByte, w.UnicastTxPn[0]);
        EXPECT_EQ(Slice(Pattern(WAI_PN_PATTERN), 1, 15), Of(w.UnicastTxPn + 1, 15));
        EXPECT_TRUE(rig.PortOpen()) << "secured whether or not the AE role starts";
        EXPECT_EQ(std::vector<Bytes>{PortSecuredEvent()}, rig.PrivateEvents());

        const std::vector<Posted> posted = rig.Queued();
        // The start message is expected when the AE role has not started or the peer has
        // restarted, in PSK mode. A role already done, or certificate mode, leaves the queue
        // empty.
        if (c.startsAe) {
            ASSERT_EQ(1u, posted.size());
            EXPECT_EQ(MACHINE_WAPI_AE, posted[0].machine);
            EXPECT_EQ(WAPI_AE_MSG_START_UNICAST, posted[0].msg);
            EXPECT_EQ(*c.peer, posted[0].data) << "the AE's address";
        } else {
            EXPECT_TRUE(posted.empty());
        }
    }
}

TEST(WapiAsueAdhoc, ANewExchangeOfASecuredPeerKeepsTheRunningUnicastNumber) {
    AsueRig rig(true, kSmallerPeer);   // AdhocSlotFlag 0: this end sends odd numbers
    rig.Exchange();
    ASSERT_TRUE(rig.PortOpen());
    // The start message was only queued and not run, so the progress is unchanged. With
    // WAPI_ADHOC_AE_DONE the next confirmation would close the port, as the following test shows.
    ASSERT_EQ(WAPI_ADHOC_AE_NOT_STARTED, rig.Peer().AdhocAeProgress) << "the port stays open for this exchange";
    rig.Queued();
    WapiPeerState& w = rig.Peer();
    // Least significant byte first, so the next odd number would be 01 13 34: the low byte wraps
    // and carries into the second. A value this close to the carry exposes an adjustment that
    // touches the first byte alone.
    const Bytes running = {0xFF, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};   // odd, about to carry
    std::copy(running.begin(), running.end(), w.UnicastTxPn);
    rig.ae.aeChallenge = Inputs(61).Next(32);
    rig.Exchange();
    EXPECT_EQ(running, Of(w.UnicastTxPn, 16)) << "neither reset nor raised: parity and order kept";
    EXPECT_EQ(Pattern(WAI_PN_PATTERN), Of(w.KeyAnnounceId, 16));
    EXPECT_TRUE(rig.PortOpen());
}

// Reopening means that the peer's negotiation begins anew: the port closes, the progress goes from
// DONE to PEER_RESTARTED and the new keys replace the old ones. A request alone must not cause it,
// since it carries no MIC.
TEST(WapiAsueAdhoc, ASecuredPeerReopensOnlyWithAConfirmedRequest) {
    struct Case {
        const char* name;
        std::function<Bytes(Ae&)> packet;
        bool confirmed;   // the AE's confirmation of the request follows
        bool reopens;
    };
    const Case cases[] = {
        {"BKID of another key",
         [](Ae& ae) {
             Ae other = ae;
             other.psk = Text("another key");
             return other.Request();
         },
         false, false},
        {"Length past the frame",
         [](Ae& ae) {
             Bytes p = ae.Request();
             // Length becomes 0x044A, or 1098, for a packet of 74 bytes.
             p[6] = 0x04;
             return p;
         },
         false, false},
        {"a confirmation", [](Ae& ae) { return ae.Confirm(); }, false, false},
        {"an announcement", [](Ae& ae) { return ae.Announcement(); }, false, false},
        {"a good request never confirmed, as a replayed one", [](Ae& ae) { return ae.Request(); }, false, false},
        {"a good request and its confirmation", [](Ae& ae) { return ae.Request(); }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsueRig rig(true, kLargerPeer);
        rig.Peer().AdhocSlotFlag = 1;
        rig.Peer().AdhocAeProgress = WAPI_ADHOC_AE_DONE;
        // With the own AE role already done, this exchange opens the port and starts nothing
        // further, which gives each case the same settled link.
        rig.Exchange();
        ASSERT_TRUE(rig.PortOpen());
        rig.Queued();
        const Bytes usk = Of(rig.Peer().Usk[WAPI_USK_SLOT_1], 96);

        rig.Receive(c.packet(rig.ae));
        // The repeated announcement and the unconfirmed request are answered too. The frames are
        // read in every case, but only the confirmed one makes use of them.
        const std::vector<Bytes> sent = rig.Frames();
        if (c.confirmed) {
            ASSERT_EQ(1u, sent.size());
            // The AE must take over the new challenge first; otherwise its confirmation would
            // repeat the old one under the old MAK and be ignored.
            rig.ae.asueChallenge = Slice(sent[0], 32 + 42, 32);
            rig.Receive(rig.ae.Confirm());
        }
        if (c.reopens) {
            EXPECT_TRUE(rig.PortClosed());
            EXPECT_EQ(WAPI_ADHOC_AE_PEER_RESTARTED, rig.Peer().AdhocAeProgress);
            EXPECT_EQ(rig.ae.Usk(), Of(rig.Peer().Usk[WAPI_USK_SLOT_1], 96));
        } else {
            EXPECT_TRUE(rig.PortOpen());
            EXPECT_EQ(WAPI_ADHOC_AE_DONE, rig.Peer().AdhocAeProgress);
            // Even the answered request leaves the slot as it was, because its keys wait for a
            // confirmation.
            EXPECT_EQ(usk, Of(rig.Peer().Usk[WAPI_USK_SLOT_1], 96));
        }
    }
}

}  // namespace
