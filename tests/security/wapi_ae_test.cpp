// The WAPI authenticator against a station side written here from the WAI packet formats with
// OpenSSL (HMAC-SHA256 key hierarchy and MIC, SM4 output feedback): the driver runs on the key
// rig as a soft access point or an ad hoc station, its WAI frames captured at the management
// path, its posted messages read from its MLME queue and its random bytes injected.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/core/mlme_pool.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/security/security_settings.h"
#include "driver/security/wai_packet.h"
#include "driver/security/wapi_ae.h"
#include "driver/sta/sta_settings.h"
#include "platform/kernel/random.h"
#include "platform/trace/trace.h"
#include "tests/security/key_install_support.h"
#include "tests/security/wapi_reference.h"
#include "tests/support/mgmt_capture.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Text;
using namespace wapi_test;
using qx::platform::ndis::IndicationKind;

constexpr uint8_t kOwn[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr uint8_t kPeer[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0xAA};
constexpr uint8_t kSecondPeer[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0xBB};
constexpr uint8_t kAdhocBssid[6] = {0x06, 0x12, 0x34, 0x56, 0x78, 0x9A};
constexpr NDIS_STATUS kPrivateEvent = static_cast<NDIS_STATUS>(0x60010002);

inline Bytes Addr(const uint8_t* a) { return Bytes(a, a + 6); }

enum class Mode { SoftAp, Adhoc };

// Random bytes handed out in order: 32-byte draws whose every byte is the draw's number.
class CountingRandom {
public:
    // The source captures this object's address and reads its fields at each draw, so a test can
    // set `fail` at any moment. Copying or moving the object would leave the source tied to the
    // old one.
    CountingRandom()
        : scope_([this](void* buffer, size_t length) {
              // A refused draw is not counted, so the numbering of later draws does not shift.
              if (fail) return false;
              std::memset(buffer, ++draws, length);
              return true;
          }) {}
    static Bytes Draw(uint8_t n) { return Bytes(32, n); }
    int draws = 0;
    bool fail = false;

private:
    // Declared last: `draws` and `fail` are initialised before the source that uses them is set
    // up, and they outlive it on destruction.
    qx::platform::ScopedRandomSource scope_;
};

// A copy of a queue element, since the element itself goes back to the queue before the test looks
// at it.
struct Posted {
    ULONG machine;
    ULONG msgType;
    Bytes msg;
};

// Runs the authenticator by calling its handlers directly with messages built here, collects what
// it sends and plays the station's half of the exchange. The expected keys are worked out from the
// preshared key and the packets seen, not read from the driver, so agreement means that both sides
// derived the same ones. Start, Deliver and RunPosted move the exchange on; Take and TakeOne empty
// the capture between the steps.
class AeRig {
public:
    // The preshared key goes into the access point's or the station's field according to the mode,
    // and an empty one leaves its length at 0. The port starts closed and the privacy filter on
    // 802.1X only, so a test can see the exchange open them.
    explicit AeRig(Mode mode, const Bytes& psk = Text("a WAPI key for tests")) : mode_(mode), psk_(psk) {
        QXMPAdapter* pAd = Ad();
        MlmeQueueInit(&pAd->Mlme.Queue);
        std::memcpy(pAd->Chip.Cfg.CurrentAddress, kOwn, 6);
        rig_.SetSecurity(AUTH_MODE_WAI_PSK, ENCRYPTION_SMS4_ENABLED);
        WapiAdapterState& wapi = pAd->Security.Wapi;
        if (mode == Mode::SoftAp) {
            pAd->Ap.OpMode.Write(OP_MODE_SOFT_AP);
            pAd->Mlme.OpStatusFlags.Write(0UL);
            std::copy(psk.begin(), psk.end(), wapi.ApWapiPsk);
            wapi.ApWapiPskLen = static_cast<UCHAR>(psk.size());
        } else {
            // The link is already up, so a later stop shows as the media flag cleared and
            // MediaState changed.
            pAd->Mlme.OpStatusFlags.Write(OP_STATUS_ADHOC_ON | OP_STATUS_MEDIA_CONNECTED);
            pAd->Sta.Bssid.CopyFrom(kAdhocBssid);
            std::copy(psk.begin(), psk.end(), wapi.StaWapiPsk);
            wapi.StaWapiPskLen = static_cast<UCHAR>(psk.size());
            pAd->Sta.Cfg.MediaState.Write(MEDIA_STATE_CONNECTED);
        }
        pAd->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
        pAd->Security.PrivacyFilter = PRIVACY_FILTER_8021X_ONLY;
        entry_ = AddPeer(kPeer);
        capture_ = std::make_unique<mgmt_capture::MgmtCapture>(pAd);
    }
    // Starting a negotiation sets the peer's retry timer going. Timers are cancelled first and the
    // capture is dropped next, both while rig_ still holds the adapter they refer to.
    ~AeRig() {
        MacTableCancelClientRetryTimers(Ad());
        capture_.reset();
    }

    QXMPAdapter* Ad() { return rig_.Ad(); }
    MacTableEntry& Entry() { return *entry_; }
    WapiPeerState& Peer() { return entry_->WapiPeer; }
    key_test::KeyRig& Keys() { return rig_; }

    // The new entry meets the conditions for a start: WAI-PSK, associated, port not yet secured.
    // On a failed insert the test is marked as failed and null is returned, so a caller checks
    // before using the entry.
    MacTableEntry* AddPeer(const uint8_t* address) {
        MacTableEntry* entry = MacTableInsertEntry(Ad(), address, TRUE);
        EXPECT_NE(nullptr, entry);
        if (entry == nullptr) return nullptr;
        entry->AuthMode = AUTH_MODE_WAI_PSK;
        entry->PortSecured = WPA_802_1X_PORT_NOT_SECURED;
        entry->Sst = SST_ASSOC;
        return entry;
    }

    // ---- Messages to the machine ----
    void Start(const uint8_t* peer = kPeer) {
        MlmeQueueElem elem{};
        elem.Machine = MACHINE_WAPI_AE;
        elem.MsgType = WAPI_AE_MSG_START_UNICAST;
        elem.MsgLen = 6;
        std::memcpy(elem.Msg, peer, 6);
        WapiApStartUnicastKeyNegotiation(Ad(), &elem);
    }
    // Runs the messages the driver posted to itself; returns them.
    std::vector<Posted> RunPosted() {
        std::vector<Posted> out;
        MlmeQueueElem* elem = nullptr;
        // The loop goes on until the queue is empty, so it would also take messages posted by the
        // handler it calls. Each element is copied first and released last, because the handler
        // still reads it. Other messages than the multicast start are returned without being run.
        while (MlmeDequeue(&Ad()->Mlme.Queue, &elem)) {
            out.push_back({elem->Machine, elem->MsgType, Bytes(elem->Msg, elem->Msg + elem->MsgLen)});
            if (elem->Machine == MACHINE_WAPI_AE && elem->MsgType == WAPI_AE_MSG_START_MULTICAST)
                WapiApStartMulticastKeyAnnouncement(Ad(), elem);
            MlmeQueueRelease(&Ad()->Mlme.Queue, elem);
        }
        return out;
    }
    // A WAI packet received from `sender` in a data frame (24-byte header, LLC/SNAP).
    static Bytes Frame(const Bytes& packet, const uint8_t* sender = kPeer) {
        // The 24-byte header and the 8 bytes of LLC/SNAP put the packet at frame offset 32, which
        // is why tests address packet byte n as frame byte 32 + n. Bytes 10-15 name the
        // transmitter, by which the peer is found. The last two SNAP bytes, 88 B4, are the WAPI
        // EtherType.
        Bytes frame(24, 0);
        frame[0] = 0x08;
        std::memcpy(&frame[4], kOwn, 6);
        std::memcpy(&frame[10], sender, 6);
        std::memcpy(&frame[16], kAdhocBssid, 6);
        return Cat({frame, {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB4}, packet});
    }
    void Deliver(const Bytes& frame) {
        MlmeQueueElem elem{};
        elem.Machine = MACHINE_WAPI_AE;
        elem.MsgType = WAPI_AE_MSG_WAI_FRAME;
        elem.MsgLen = static_cast<ULONG>(frame.size());
        std::memcpy(elem.Msg, frame.data(), frame.size());
        WapiApWaiFrameReceived(Ad(), &elem);
    }

    // ---- What the driver sent ----
    struct Sent {
        Bytes header;   // 24 bytes
        Bytes snap;     // 8 bytes
        Bytes wai;      // the WAI packet, cut to its Length
    };
    std::vector<Sent> Take() {
        std::vector<Sent> out;
        for (const Bytes& f : capture_->Take()) {
            Sent s;
            // 44 bytes are 24 of header, 8 of LLC/SNAP and 12 of WAI header; a shorter frame has
            // no complete header to read Length from, so it fails the test and is skipped.
            EXPECT_GE(f.size(), 44u);
            if (f.size() < 44) continue;
            s.header = Slice(f, 0, 24);
            s.snap = Slice(f, 24, 8);
            // Length stands at packet bytes 6-7, frame bytes 38-39. Taking the smaller value drops
            // padding after the packet and keeps the slice inside the frame if Length claims too
            // much.
            const size_t length = std::min<size_t>(Be16(f, 38), f.size() - 32);
            s.wai = Slice(f, 32, length);
            out.push_back(s);
        }
        return out;
    }
    // The one packet sent since the last call.
    Bytes TakeOne(uint8_t subtype) {
        // Unless exactly one packet was sent the result is empty, so callers that go on to slice
        // the packet check its size first. The exchange uses subtype 8 for the request, 9 for the
        // response, 10 for the confirmation, 11 for the announcement and 12 for its answer.
        std::vector<Sent> sent = Take();
        EXPECT_EQ(1u, sent.size()) << "subtype " << int(subtype);
        if (sent.size() != 1) return {};
        EXPECT_EQ(subtype, sent[0].wai[3]);
        return sent[0].wai;
    }

    // ---- The station side ----
    Bytes AddId(const uint8_t* peer = kPeer) const { return Cat({Addr(kOwn), Addr(peer)}); }
    // Taken from the key given to the rig, so it does not fit a test in which the driver falls
    // back to another key.
    Bytes RefBk() const { return Bk(psk_); }
    // The unicast keys depend on this value. Changing it between building a response and calling
    // RefUsk for the same request would give keys that no longer match the response.
    Bytes asueChallenge = Bytes(32, 0xC5);
    uint8_t responseFlag = 0;
    uint8_t responseUskid = 0;

    // The response to `request` as a WAPI station builds it (good unless changed afterwards).
    Bytes Response(const Bytes& request, uint8_t headerFlag = 0, const Bytes& element = ResponseElement()) {
        // In the request the header takes bytes 0-11, FLAG 12, BKID 13-28, USKID 29, ADDID 30-41
        // and the AE challenge 42-73. The ADDID is copied from there, so the same code answers for
        // whichever peer was asked.
        const Bytes addId = Slice(request, 30, 12);
        const Bytes bk = RefBk();
        Bytes r = Cat({WaiHeader(9, 150, 1, headerFlag), {responseFlag}, Bkid(bk, addId), {responseUskid}, addId,
                       asueChallenge, Slice(request, 42, 32), element, Bytes(20, 0)});
        // The parts without the element come to 126 bytes, so this holds for a 24-byte element.
        // The challenges then lie at 42 (ASUE) and 74 (AE), the element at 106 and the MIC at 130.
        EXPECT_EQ(150u, r.size());
        // Signing comes last because the MIC covers the body from byte 12 and replaces the 20 zero
        // bytes at the end.
        Sign(r, Mak(RefUsk(request)));
        return r;
    }
    // Both challenges enter the derivation, so a request sent again with a new challenge leads to
    // different keys even though ADDID and base key stay the same.
    Bytes RefUsk(const Bytes& request) const {
        return Usk(RefBk(), Slice(request, 30, 12), Slice(request, 42, 32), asueChallenge);
    }
    // The multicast response to `announcement`.
    Bytes McastResponse(const Bytes& announcement, const Bytes& usk, uint8_t headerFlag = 0) {
        // From the announcement come FLAG, MSKID and USKID (12-14), ADDID (15-26) and the
        // announcement identifier (43-58). With header and MIC that makes 12 + 3 + 12 + 16 + 20 =
        // 63 bytes. The announcement does not hold the unicast keys, so the caller passes them in.
        Bytes r = Cat({WaiHeader(12, 63, 2, headerFlag), Slice(announcement, 12, 3), Slice(announcement, 15, 12),
                       Slice(announcement, 43, 16), Bytes(20, 0)});
        EXPECT_EQ(63u, r.size());
        Sign(r, Mak(usk));
        return r;
    }

    // Runs the exchange up to the announcement; returns request, confirmation, announcement.
    struct Exchange {
        Bytes request, confirm, announce, usk;
    };
    // The order follows the protocol: the response can be built only from the request's challenge,
    // and accepting it merely posts the start of the announcement, which RunPosted then carries
    // out. If no request was sent the rest stays empty; callers notice by the announcement not
    // being 96 bytes long.
    Exchange RunToAnnouncement() {
        Exchange x;
        Start();
        x.request = TakeOne(8);
        if (x.request.empty()) return x;
        x.usk = RefUsk(x.request);
        Deliver(Frame(Response(x.request)));
        x.confirm = TakeOne(10);
        RunPosted();
        x.announce = TakeOne(11);
        return x;
    }

    std::vector<Bytes> PrivateEvents() {
        std::vector<Bytes> out;
        for (const auto& i : rig_.Asic().Ndis().Indications(IndicationKind::Status))
            if (i.status == kPrivateEvent) out.push_back(i.data);
        return out;
    }

private:
    // Declared first so that it is destroyed last: the entry and the capture both refer to the
    // adapter it holds.
    key_test::KeyRig rig_;
    Mode mode_;
    Bytes psk_;
    MacTableEntry* entry_ = nullptr;
    std::unique_ptr<mgmt_capture::MgmtCapture> capture_;
};

// ---------------------------------------------------------------------------------------------

TEST(WapiAe, RequestLayoutAndStart) {
    // The access point sets the from-DS bit (0x02) and names itself as BSSID in address 3; an ad
    // hoc station leaves the bit clear and uses the network's BSSID.
    const struct {
        const char* name;
        Mode mode;
        Bytes frameControl;
        Bytes addr3;
    } cases[] = {
        {"soft access point", Mode::SoftAp, {0x08, 0x02}, Addr(kOwn)},
        {"ad hoc", Mode::Adhoc, {0x08, 0x00}, Addr(kAdhocBssid)},
    };
    for (const auto& c : cases) {
        CountingRandom random;
        AeRig rig(c.mode);
        // Chosen so that the next value, 0x30000, has zero in its low 16 bits: the header carries
        // 0x0000 while the counter keeps the carry.
        rig.Ad()->Security.Wapi.AeWaiSequence = 0x2FFFF;
        rig.Start();
        std::vector<AeRig::Sent> sent = rig.Take();
        ASSERT_EQ(1u, sent.size()) << c.name;
        const AeRig::Sent& s = sent[0];
        EXPECT_EQ(Slice(s.header, 0, 2), c.frameControl) << c.name;
        EXPECT_EQ(Slice(s.header, 4, 6), Addr(kPeer)) << c.name;
        EXPECT_EQ(Slice(s.header, 10, 6), Addr(kOwn)) << c.name;
        EXPECT_EQ(Slice(s.header, 16, 6), c.addr3) << c.name;
        EXPECT_EQ(s.snap, Bytes({0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0xB4})) << c.name;

        const Bytes addId = rig.AddId();
        // 12 header, 1 FLAG, 16 BKID, 1 USKID, 12 ADDID and 32 challenge bytes make the 74. The
        // request has no MIC, as no unicast key exists before the station's challenge is known.
        // The challenge is the first random draw.
        const Bytes expected = Cat({WaiHeader(8, 74, 0x0000), {0x00}, Bkid(rig.RefBk(), addId), {0x00}, addId,
                                    CountingRandom::Draw(1)});
        EXPECT_EQ(s.wai, expected) << c.name;
        EXPECT_EQ(rig.Ad()->Security.Wapi.AeWaiSequence, 0x30000u) << c.name;

        const MacTableEntry& e = rig.Entry();
        EXPECT_EQ(e.WpaState, WAPI_AE_STATE_UCAST_REQ_SENT) << c.name;
        EXPECT_EQ(e.PrivacyFilter, PRIVACY_FILTER_8021X_ONLY) << c.name;
        EXPECT_EQ(e.PortSecured, WPA_802_1X_PORT_NOT_SECURED) << c.name;
        EXPECT_EQ(e.WapiPeer.AuthMode, AUTH_MODE_WAI_PSK) << c.name;
        // Sending the request also sets the retry timer, which is what repeats it if no response
        // comes.
        EXPECT_EQ(e.RetryTimer.Period.Read(), 1024u) << c.name;
    }
}

TEST(WapiAe, StartRefusedTable) {
    // A start needs a WAI-PSK peer. A secured port stops it for an access point's station, while
    // an ad hoc peer may go through the exchange again to get new keys.
    const struct {
        const char* name;
        ULONG authMode;
        USHORT port;
        Mode mode;
        bool starts;
    } cases[] = {
        {"WAI-PSK, closed", AUTH_MODE_WAI_PSK, WPA_802_1X_PORT_NOT_SECURED, Mode::SoftAp, true},
        {"WPA2-PSK peer", AUTH_MODE_WPA2_PSK, WPA_802_1X_PORT_NOT_SECURED, Mode::SoftAp, false},
        {"secured station of the access point", AUTH_MODE_WAI_PSK, WPA_802_1X_PORT_SECURED, Mode::SoftAp, false},
        {"secured ad hoc peer is re-keyed", AUTH_MODE_WAI_PSK, WPA_802_1X_PORT_SECURED, Mode::Adhoc, true},
    };
    for (const auto& c : cases) {
        AeRig rig(c.mode);
        rig.Entry().AuthMode = c.authMode;
        rig.Entry().PortSecured = c.port;
        rig.Start();
        EXPECT_EQ(rig.Take().size(), c.starts ? 1u : 0u) << c.name;
        EXPECT_EQ(rig.Entry().WpaState == WAPI_AE_STATE_UCAST_REQ_SENT, c.starts) << c.name;
    }
    AeRig rig(Mode::SoftAp);
    rig.Start(kSecondPeer);   // no entry
    EXPECT_TRUE(rig.Take().empty());
}

TEST(WapiAe, StartMessageNamesThePeer) {
    // A 6-byte address, or a received frame whose transmitter (bytes 10-15) is the peer.
    const Bytes frame = AeRig::Frame(Bytes(12, 0));
    const struct {
        const char* name;
        Bytes msg;
        bool starts;
    } cases[] = {
        {"address", Addr(kPeer), true},
        {"received frame", frame, true},
        {"received frame of another sender", AeRig::Frame(Bytes(12, 0), kSecondPeer), false},
        {"three bytes", Bytes(kPeer, kPeer + 3), false},
        {"empty", Bytes{}, false},
    };
    for (const auto& c : cases) {
        AeRig rig(Mode::Adhoc);
        // Built by hand because Start() always sends a 6-byte message, and here the length decides
        // how the message is read: 6 bytes are the address, a 44-byte frame has it at offset 10,
        // and 3 or 0 bytes name nobody.
        MlmeQueueElem elem{};
        elem.Machine = MACHINE_WAPI_AE;
        elem.MsgType = WAPI_AE_MSG_START_UNICAST;
        elem.MsgLen = static_cast<ULONG>(c.msg.size());
        std::copy(c.msg.begin(), c.msg.end(), elem.Msg);
        WapiApStartUnicastKeyNegotiation(rig.Ad(), &elem);
        EXPECT_EQ(rig.Take().size(), c.starts ? 1u : 0u) << c.name;
    }
}

TEST(WapiAe, PresharedKeyChoice) {
    const Bytes defaultKey = Text("1234567890");
    const struct {
        const char* name;
        Mode mode;
        bool defaultRead;
        bool starts;
    } cases[] = {
        {"access point without key, default not read", Mode::SoftAp, false, false},
        {"access point without key, default read", Mode::SoftAp, true, true},
        {"ad hoc station without key", Mode::Adhoc, true, false},
    };
    for (const auto& c : cases) {
        // With an empty key the length field of either mode is 0, so what is left to decide is
        // whether the access point's default may step in. The station has no such fallback, even
        // though the default is marked as read in its row.
        AeRig rig(c.mode, Bytes{});
        WapiAdapterState& wapi = rig.Ad()->Security.Wapi;
        std::copy(defaultKey.begin(), defaultKey.end(), wapi.ApDefaultPsk);
        wapi.ApDefaultPskRead = c.defaultRead ? 1 : 0;
        rig.Start();
        std::vector<AeRig::Sent> sent = rig.Take();
        ASSERT_EQ(sent.size(), c.starts ? 1u : 0u) << c.name;
        if (!c.starts) {
            EXPECT_NE(rig.Entry().WpaState, WAPI_AE_STATE_UCAST_REQ_SENT) << c.name;
            continue;
        }
        // The BKID shows which key the request was built on. It is compared with one made from the
        // default key, as the rig's own key is empty here.
        EXPECT_EQ(Slice(sent[0].wai, 13, 16), Bkid(Bk(defaultKey), rig.AddId())) << c.name;
        // The default is taken over as the access point's key together with its length, so later
        // steps find it in the usual place.
        EXPECT_EQ(wapi.ApWapiPskLen, 10u) << c.name;
        EXPECT_EQ(Bytes(wapi.ApWapiPsk, wapi.ApWapiPsk + 10), defaultKey) << c.name;
    }
}

TEST(WapiAe, NoRequestWhenGeneratorFails) {
    CountingRandom random;
    // Set before the start, so the draw for the challenge fails. No packet may leave without a
    // fresh challenge, and the state must not claim that a request was sent.
    random.fail = true;
    AeRig rig(Mode::SoftAp);
    rig.Start();
    EXPECT_TRUE(rig.Take().empty());
    EXPECT_NE(rig.Entry().WpaState, WAPI_AE_STATE_UCAST_REQ_SENT);
    random.fail = false;
    // Called directly in place of waiting for the timer; it must work although the first attempt
    // never reached the request-sent state.
    APWapiSend_UnicastKeyNegotiate_Req(rig.Ad(), &rig.Entry());   // the retry sends it
    EXPECT_EQ(rig.TakeOne(8).size(), 74u);
}

TEST(WapiAe, NothingSentWithoutMlmeBuffer) {
    AeRig rig(Mode::Adhoc);
    std::vector<PUCHAR> held;
    // Takes buffers until the pool refuses. The check below makes sure that the pool had some to
    // begin with, so the failure met by Start() comes from exhaustion.
    for (PUCHAR buffer = nullptr; MlmeAllocateMemory(rig.Ad(), &buffer) == NDIS_STATUS_SUCCESS;) held.push_back(buffer);
    ASSERT_FALSE(held.empty());
    rig.Start();
    EXPECT_TRUE(rig.Take().empty());
    // The buffers go back before the second attempt, which needs one of them to build the request.
    for (PUCHAR buffer : held) MlmeFreeMemory(rig.Ad(), buffer);
    APWapiSend_UnicastKeyNegotiate_Req(rig.Ad(), &rig.Entry());   // the retry, once a buffer is free
    EXPECT_EQ(rig.TakeOne(8).size(), 74u);
}

TEST(WapiAe, ResponseAcceptedSendsConfirmationAndStartsAnnouncement) {
    // Ad hoc peers can each run the authenticator towards the other, so there are two key slots
    // and AdhocSlotFlag picks one: 0 gives slot 1, 1 gives slot 2. The test sets the flag itself;
    // the addresses are the same in all rows.
    const struct {
        const char* name;
        Mode mode;
        uint8_t slotFlag;
        ULONG slot;
    } cases[] = {
        {"soft access point", Mode::SoftAp, 0, WAPI_USK_SLOT_1},
        {"ad hoc, larger address", Mode::Adhoc, 0, WAPI_USK_SLOT_1},
        {"ad hoc, smaller address", Mode::Adhoc, 1, WAPI_USK_SLOT_2},
    };
    for (const auto& c : cases) {
        AeRig rig(c.mode);
        rig.Peer().AdhocSlotFlag = c.slotFlag;
        rig.responseFlag = 0x10;   // the body's FLAG and USKID are echoed
        rig.responseUskid = 1;
        rig.Start();
        const Bytes request = rig.TakeOne(8);
        ASSERT_FALSE(request.empty()) << c.name;
        rig.Deliver(AeRig::Frame(rig.Response(request)));

        const Bytes confirm = rig.TakeOne(10);
        ASSERT_EQ(confirm.size(), 116u) << c.name;
        const Bytes usk = rig.RefUsk(request);
        // The confirmation repeats the station's challenge and carries the driver's own element,
        // 22 bytes of the 116. Its sequence number is 2, since the request used 1. Comparing the
        // whole packet checks the MIC made with the new keys as well.
        Bytes expected = Cat({WaiHeader(10, 116, 2), {0x10}, Bkid(rig.RefBk(), rig.AddId()), {0x01}, rig.AddId(),
                              rig.asueChallenge, OwnElement(), Bytes(20, 0)});
        Sign(expected, Mak(usk));
        EXPECT_EQ(confirm, expected) << c.name;
        EXPECT_EQ(rig.Entry().WpaState, WAPI_AE_STATE_UCAST_CONF_SENT) << c.name;
        EXPECT_EQ(Bytes(rig.Peer().Usk[c.slot], rig.Peer().Usk[c.slot] + 96), usk) << c.name;
        const ULONG other = c.slot == WAPI_USK_SLOT_1 ? WAPI_USK_SLOT_2 : WAPI_USK_SLOT_1;
        // The untouched slot must still be zero: writing both would overwrite keys that belong to
        // the exchange in the other direction.
        EXPECT_EQ(Bytes(rig.Peer().Usk[other], rig.Peer().Usk[other] + 96), Bytes(96, 0)) << c.name;

        // Accepting the response does not send the announcement itself. It posts one message with
        // the peer's address, and the announcement is made when that message is run.
        const std::vector<Posted> posted = rig.RunPosted();
        ASSERT_EQ(posted.size(), 1u) << c.name;
        EXPECT_EQ(posted[0].machine, MACHINE_WAPI_AE) << c.name;
        EXPECT_EQ(posted[0].msgType, WAPI_AE_MSG_START_MULTICAST) << c.name;
        EXPECT_EQ(posted[0].msg, Addr(kPeer)) << c.name;
    }
}

TEST(WapiAe, StaleChallengeDroppedAfterResend) {
    AeRig rig(Mode::SoftAp);
    rig.Start();
    const Bytes first = rig.TakeOne(8);
    APWapiSend_UnicastKeyNegotiate_Req(rig.Ad(), &rig.Entry());   // the retry's resend
    const Bytes second = rig.TakeOne(8);
    ASSERT_EQ(second.size(), 74u);
    EXPECT_NE(Slice(first, 42, 32), Slice(second, 42, 32)) << "a resend carries a fresh challenge";
    // The resend is a new packet to the sequence counter, too, so its number is one higher.
    EXPECT_EQ(Be16(second, 8), Be16(first, 8) + 1);

    // This response is correctly built, but for the first challenge, which the resend has
    // replaced. It must be dropped without a change of state; otherwise the answer to the second
    // request would no longer be accepted.
    rig.Deliver(AeRig::Frame(rig.Response(first)));
    EXPECT_TRUE(rig.Take().empty());
    EXPECT_EQ(rig.Entry().WpaState, WAPI_AE_STATE_UCAST_REQ_SENT);
    rig.Deliver(AeRig::Frame(rig.Response(second)));
    EXPECT_EQ(rig.TakeOne(10).size(), 116u);
}

TEST(WapiAe, BadResponsesDropped) {
    // Each case spoils a good response; the entry keeps its state and keys, nothing is sent.
    struct Case {
        const char* name;
        // A plain function pointer is enough, as none of the lambdas captures anything. Offsets
        // are written as 32 plus the packet byte: 13 is in the BKID, 50 in the ASUE challenge, 74
        // in the AE challenge, 140 and 149 in the MIC.
        void (*spoil)(Bytes& frame);
    };
    const Case cases[] = {
        {"MIC byte flipped", [](Bytes& f) { f[32 + 140] ^= 0x01; }},
        {"ASUE challenge flipped (covered)", [](Bytes& f) { f[32 + 50] ^= 0x80; }},
        {"MIC bad, header Flag bit 4", [](Bytes& f) { f[32 + 11] = 0x10; f[32 + 149] ^= 0x01; }},
        {"MIC bad, header Flag bit 5", [](Bytes& f) { f[32 + 11] = 0x20; f[32 + 149] ^= 0x01; }},
        {"BKID wrong", [](Bytes& f) { f[32 + 13] ^= 0x01; }},
        {"AE challenge wrong", [](Bytes& f) { f[32 + 74] ^= 0x01; }},
        {"Length above the frame", [](Bytes& f) { f.resize(f.size() - 1); }},
        {"Length not the response's", [](Bytes& f) { f[32 + 7] = 149; }},
        {"frame cut inside the header", [](Bytes& f) { f.resize(40); }},
    };
    for (const Case& c : cases) {
        AeRig rig(Mode::SoftAp);
        rig.Start();
        const Bytes request = rig.TakeOne(8);
        Bytes frame = AeRig::Frame(rig.Response(request));
        // The damage is done after signing, so a change to a covered byte also makes the MIC
        // wrong. The two header Flag rows show that neither bit lets a packet with a bad MIC
        // through.
        c.spoil(frame);
        WapiPeerState before;
        // Copied with memcpy because memcmp below compares padding bytes as well, and plain
        // assignment need not carry those over. An equal record means that no key derived from the
        // refused response was kept.
        std::memcpy(&before, &rig.Peer(), sizeof(before));
        rig.Deliver(frame);
        EXPECT_TRUE(rig.Take().empty()) << c.name;
        EXPECT_EQ(rig.Entry().WpaState, WAPI_AE_STATE_UCAST_REQ_SENT) << c.name;
        EXPECT_EQ(std::memcmp(&before, &rig.Peer(), sizeof(before)), 0) << c.name << ": the record changed";
        EXPECT_TRUE(rig.RunPosted().empty()) << c.name;
    }
}

TEST(WapiAe, ResponseDispatchTable) {
    const struct {
        const char* name;
        ULONG state;
        ULONG peerAuthMode;
        bool infrastructure;   // neither soft access point nor ad hoc
        bool fromStranger;
        bool handled;
    } cases[] = {
        {"request sent", WAPI_AE_STATE_UCAST_REQ_SENT, AUTH_MODE_WAI_PSK, false, false, true},
        {"confirmation already sent", WAPI_AE_STATE_UCAST_CONF_SENT, AUTH_MODE_WAI_PSK, false, false, false},
        {"announcement sent", WAPI_AE_STATE_MCAST_SENT, AUTH_MODE_WAI_PSK, false, false, false},
        {"peer record not WAI-PSK", WAPI_AE_STATE_UCAST_REQ_SENT, 0, false, false, false},
        {"infrastructure station", WAPI_AE_STATE_UCAST_REQ_SENT, AUTH_MODE_WAI_PSK, true, false, false},
        {"unknown sender", WAPI_AE_STATE_UCAST_REQ_SENT, AUTH_MODE_WAI_PSK, false, true, false},
    };
    for (const auto& c : cases) {
        AeRig rig(Mode::SoftAp);
        rig.Start();
        const Bytes request = rig.TakeOne(8);
        // The state, the record's mode and the operation mode are changed after the request went
        // out. The response is therefore good in each row, and the changed condition alone decides
        // whether it is handled.
        rig.Entry().WpaState = c.state;
        rig.Peer().AuthMode = c.peerAuthMode;
        if (c.infrastructure) rig.Ad()->Ap.OpMode.Write(OP_MODE_STA);
        // The unknown sender's frame holds the same signed packet; just the transmitter address
        // differs, and no table entry belongs to it.
        rig.Deliver(AeRig::Frame(rig.Response(request), c.fromStranger ? kSecondPeer : kPeer));
        EXPECT_EQ(rig.Take().size(), c.handled ? 1u : 0u) << c.name;
    }
}

TEST(WapiAe, PeerElementChecks) {
    // Differs from the default element in its argument, so the response is signed correctly and
    // the element check is what refuses it.
    const Bytes otherCipher = ResponseElement(0x02);
    // A different element has three outcomes. An ad hoc station stops its link, a plain access
    // point goes on because it does not compare, and with the infrastructure flag the element must
    // equal the recorded one or the peer is disconnected. Bit 4 of the header Flag changes none of
    // this.
    const struct {
        const char* name;
        Mode mode;
        bool infrastructureFlag;
        Bytes element;
        uint8_t headerFlag;
        bool accepted;
        bool linkStopped;
        bool disconnected;
    } cases[] = {
        {"ad hoc, same cipher", Mode::Adhoc, false, ResponseElement(), 0, true, false, false},
        {"ad hoc, other cipher", Mode::Adhoc, false, otherCipher, 0, false, true, false},
        {"ad hoc, other cipher, header Flag bit 4", Mode::Adhoc, false, otherCipher, 0x10, false, true, false},
        {"soft access point checks no element", Mode::SoftAp, false, otherCipher, 0, true, false, false},
        {"infrastructure link, recorded element", Mode::SoftAp, true, ResponseElement(), 0, true, false, false},
        {"infrastructure link, other element", Mode::SoftAp, true, otherCipher, 0, false, false, true},
        {"infrastructure link, other element, Flag bit 4", Mode::SoftAp, true, otherCipher, 0x10, false, false, true},
    };
    // The disconnect is recognised by its trace line, so the trace is captured with the MLME flag
    // on at verbose level. The old settings are kept and put back after the loop, as they are
    // shared by the whole test program.
    qx::trace::SetTraceSinkCapture();
    const uint32_t flags = qx::trace::TraceFlags(), level = qx::trace::TraceLevel();
    qx::trace::SetTraceControl(FLAG_MLME, TRACE_LEVEL_VERBOSE);
    for (const auto& c : cases) {
        // Cleared for each row, so a disconnect logged by the row before is not counted again.
        qx::trace::ClearCapturedTrace();
        AeRig rig(c.mode);
        if (c.infrastructureFlag) {
            // Adds the infrastructure flag while the rig still runs as a soft access point, and
            // records the element that the response is compared with.
            rig.Ad()->Mlme.OpStatusFlags.Or(OP_STATUS_INFRA_ON);
            const Bytes recorded = ResponseElement();
            std::copy(recorded.begin(), recorded.end(), rig.Peer().PeerWapiIe);
            rig.Peer().PeerWapiIeLen = static_cast<USHORT>(recorded.size());
        }
        rig.Start();
        const Bytes request = rig.TakeOne(8);
        const Bytes frame = AeRig::Frame(rig.Response(request, c.headerFlag, c.element));
        // Called directly and not through Deliver, which drops the handler's return value.
        EXPECT_EQ(WapiApHandleUnicastKeyResponse(rig.Ad(), frame.data(), static_cast<ULONG>(frame.size()),
                                                 &rig.Entry()) != FALSE,
                  c.accepted)
            << c.name;
        EXPECT_EQ(rig.Take().size(), c.accepted ? 1u : 0u) << c.name;
        if (c.mode == Mode::Adhoc) {
            const ULONG op = rig.Ad()->Mlme.OpStatusFlags.Read();
            EXPECT_EQ((op & OP_STATUS_MEDIA_CONNECTED) == 0, c.linkStopped) << c.name;
            EXPECT_EQ(rig.Ad()->Sta.Cfg.MediaState.Read(),
                      c.linkStopped ? MEDIA_STATE_DISCONNECTED : MEDIA_STATE_CONNECTED)
                << c.name;
        }
        bool reason13 = false;
        // Both texts must be on one line, so another disconnect reason does not count. In IEEE
        // 802.11, reason 13 stands for an invalid element.
        for (const std::string& line : qx::trace::CapturedTraceLines())
            reason13 |= line.find("ApDisconnectStation") != std::string::npos && line.find("reason 13") != std::string::npos;
        EXPECT_EQ(reason13, c.disconnected) << c.name;
    }
    qx::trace::SetTraceControl(flags, level);
    qx::trace::ClearCapturedTrace();
    qx::trace::SetTraceSinkStderr();
}

TEST(WapiAe, AnnouncementCarriesTheNmk) {
    const struct {
        const char* name;
        Mode mode;
        uint8_t slotFlag;
    } cases[] = {
        {"soft access point", Mode::SoftAp, 0},
        {"ad hoc, slot 1", Mode::Adhoc, 0},
        {"ad hoc, slot 2", Mode::Adhoc, 1},
    };
    for (const auto& c : cases) {
        CountingRandom random;
        AeRig rig(c.mode);
        rig.Peer().AdhocSlotFlag = c.slotFlag;
        const AeRig::Exchange x = rig.RunToAnnouncement();
        ASSERT_EQ(x.announce.size(), 96u) << c.name;
        // Draw 1 is the AE challenge, draw 2 the NMK.
        const Bytes nmk = CountingRandom::Draw(2);
        const Bytes pattern = {0x5C, 0x36, 0x5C, 0x36, 0x5C, 0x36, 0x5C, 0x36,
                               0x5C, 0x36, 0x5C, 0x36, 0x5C, 0x36, 0x5C, 0x36};
        // The announcement has FLAG, MSKID and USKID at 0, the data serial number at 27, the
        // announcement identifier at 43, the key length 16 at 59, the encrypted key at 60 and the
        // MIC at 76. Of the 32 NMK bytes just the first 16 are sent, encrypted under the
        // key-encryption key with the identifier as the initial vector.
        Bytes expected = Cat({WaiHeader(11, 96, 3), {0x00, 0x00, 0x00}, rig.AddId(), pattern, pattern, {16},
                              Sm4Ofb(Kek(x.usk), pattern, Slice(nmk, 0, 16)), Bytes(20, 0)});
        Sign(expected, Mak(x.usk));
        EXPECT_EQ(x.announce, expected) << c.name;
        // Output feedback XORs the same key stream both ways, so encrypting the sent field again
        // gives back the NMK, as a station would recover it.
        EXPECT_EQ(Sm4Ofb(Kek(x.usk), pattern, Slice(x.announce, 60, 16)), Slice(nmk, 0, 16)) << c.name;
        EXPECT_EQ(rig.Entry().WpaState, WAPI_AE_STATE_MCAST_SENT) << c.name;
        EXPECT_EQ(rig.Entry().RetryTimer.Period.Read(), 1024u) << c.name;
        const WapiPeerState& p = rig.Peer();
        // The keys made from the NMK are stored in a different field in each mode, so a reader of
        // the group keys has to look at the mode first.
        if (c.mode == Mode::SoftAp)
            EXPECT_EQ(Bytes(p.MulticastKey, p.MulticastKey + 32), MulticastPair(nmk)) << c.name;
        else
            EXPECT_EQ(Bytes(p.AdhocMulticastKey, p.AdhocMulticastKey + 32), MulticastPair(nmk)) << c.name;
    }
}

// A station tells a new announcement from a replayed one by its identifier, so every
// announcement, a resend with its fresh NMK included, carries one above the last.
TEST(WapiAe, EachAnnouncementCarriesAHigherIdentifier) {
    CountingRandom random;
    AeRig rig(Mode::SoftAp);
    const AeRig::Exchange x = rig.RunToAnnouncement();   // draws 1 (challenge) and 2 (NMK)
    ASSERT_EQ(x.announce.size(), 96u);
    const Bytes pattern = {0x5C, 0x36, 0x5C, 0x36, 0x5C, 0x36, 0x5C, 0x36,
                           0x5C, 0x36, 0x5C, 0x36, 0x5C, 0x36, 0x5C, 0x36};
    EXPECT_EQ(Slice(x.announce, 43, 16), pattern) << "the first";

    // Stands in for the timer. A resend draws a new NMK, so using the old identifier again would
    // encrypt two keys with one key stream.
    APWapiSend_MBcastKeyNegotiate_Req(rig.Ad(), &rig.Entry());   // the retry timer's resend: draw 3
    const Bytes again = rig.TakeOne(11);
    ASSERT_EQ(again.size(), 96u);
    Bytes next = pattern;
    // The identifier counts up as a big-endian number, so the last byte goes from 0x36 to 0x37 and
    // the rest stays.
    next[15] = 0x37;
    EXPECT_EQ(Slice(again, 43, 16), next);
    EXPECT_EQ(Slice(again, 27, 16), pattern) << "the data serial number stays";
    EXPECT_EQ(Sm4Ofb(Kek(x.usk), next, Slice(again, 60, 16)), Slice(CountingRandom::Draw(3), 0, 16));

    // Only the answer to the last announcement is taken.
    rig.Deliver(AeRig::Frame(rig.McastResponse(x.announce, x.usk)));
    // Both answers are signed with the same unicast keys, as the resend does not change them. What
    // refuses the first one is its old identifier.
    EXPECT_EQ(rig.Entry().WpaState, WAPI_AE_STATE_MCAST_SENT);
    rig.Deliver(AeRig::Frame(rig.McastResponse(again, x.usk)));
    EXPECT_EQ(rig.Entry().WpaState, WAPI_AE_STATE_DONE);
}

TEST(WapiAe, NoAnnouncementWhenGeneratorFails) {
    CountingRandom random;
    AeRig rig(Mode::SoftAp);
    rig.Start();
    const Bytes request = rig.TakeOne(8);
    rig.Deliver(AeRig::Frame(rig.Response(request)));
    rig.TakeOne(10);
    // Switched on after the challenge was drawn, so the draw that fails is the one for the NMK.
    // The peer stays in the confirmation-sent state and nothing goes out with a key that was never
    // filled.
    random.fail = true;
    rig.RunPosted();
    EXPECT_TRUE(rig.Take().empty());
    EXPECT_EQ(rig.Entry().WpaState, WAPI_AE_STATE_UCAST_CONF_SENT);
}

TEST(WapiAe, AdhocNmkDrawnOnceAndReused) {
    CountingRandom random;
    AeRig rig(Mode::Adhoc);
    MacTableEntry* second = rig.AddPeer(kSecondPeer);
    ASSERT_NE(nullptr, second);
    const AeRig::Exchange first = rig.RunToAnnouncement();   // draws 1 (challenge) and 2 (NMK)
    ASSERT_EQ(first.announce.size(), 96u);
    const Bytes nmk = CountingRandom::Draw(2);
    // The group entry, not the peer's, records that the ad hoc NMK exists, which is how an
    // exchange with another peer finds it.
    EXPECT_EQ(rig.Ad()->Ap.MacTab.Content[WAPI_GROUP_WCID].WapiPeer.AdhocNmkReady, 0xFF);

    rig.Start(kSecondPeer);   // draw 3: its challenge
    const Bytes request = rig.TakeOne(8);
    // Bytes 30-35 of the ADDID are the driver's address and 36-41 the peer's.
    EXPECT_EQ(Slice(request, 36, 6), Addr(kSecondPeer));
    Bytes response = rig.Response(request);
    rig.Deliver(AeRig::Frame(response, kSecondPeer));
    rig.TakeOne(10);
    rig.RunPosted();
    const Bytes announce = rig.TakeOne(11);
    ASSERT_EQ(announce.size(), 96u);
    // Three draws are two challenges and one NMK. A new NMK for the second peer would leave the
    // first unable to read group frames sent under it.
    EXPECT_EQ(random.draws, 3) << "no second NMK drawn";
    const Bytes usk = rig.RefUsk(request);
    // The unicast keys of the two peers differ, so the encrypted fields do as well; once
    // decrypted, both give the same NMK.
    EXPECT_EQ(Sm4Ofb(Kek(usk), Slice(announce, 43, 16), Slice(announce, 60, 16)), Slice(nmk, 0, 16));
    EXPECT_EQ(Bytes(second->WapiPeer.AdhocNmk, second->WapiPeer.AdhocNmk + 32), nmk);
    // Group frames may go out under either peer's record: both hold the pair of the one NMK.
    const Bytes pair = MulticastPair(nmk);
    EXPECT_EQ(Bytes(rig.Peer().AdhocMulticastKey, rig.Peer().AdhocMulticastKey + 32), pair);
    EXPECT_EQ(Bytes(second->WapiPeer.AdhocMulticastKey, second->WapiPeer.AdhocMulticastKey + 32), pair);
}

TEST(WapiAe, MulticastResponseChecks) {
    struct Case {
        const char* name;
        uint8_t headerFlag;
        bool badMic;
        // Counts in the announcement, from which the response copies its fields. 12, 13 and 14 are
        // the three flag and key numbers, 20 lies in the ADDID and 45 in the identifier.
        size_t flipAt;   // a body byte of the response flipped before signing (0: none)
        bool accepted;
    };
    const Case cases[] = {
        {"good", 0, false, 0, true},
        {"good, header Flag bits 4 and 5", 0x30, false, 0, true},
        {"bad MIC", 0, true, 0, false},
        {"bad MIC, header Flag bit 4", 0x10, true, 0, false},
        {"bad MIC, header Flag bit 5", 0x20, true, 0, false},
        {"bad MIC, header Flag bits 4 and 5", 0x30, true, 0, false},
        {"FLAG differs", 0, false, 12, false},
        {"MSKID differs", 0, false, 13, false},
        {"USKID differs", 0, false, 14, false},
        {"ADDID differs", 0, false, 20, false},
        {"announcement identifier differs", 0, false, 45, false},
    };
    for (const Case& c : cases) {
        AeRig rig(Mode::SoftAp);
        const AeRig::Exchange x = rig.RunToAnnouncement();
        ASSERT_EQ(x.announce.size(), 96u) << c.name;
        Bytes announce = x.announce;
        // The copy is changed before the response is built and signed, so the MIC is right and the
        // comparison of the field has to refuse it. The bad MIC rows do the opposite: byte 50 lies
        // in the response's MIC (43-62) and is changed after signing.
        if (c.flipAt != 0) announce[c.flipAt] ^= 0x01;
        Bytes response = rig.McastResponse(announce, x.usk, c.headerFlag);
        if (c.badMic) response[50] ^= 0x04;
        rig.Deliver(AeRig::Frame(response));
        const MacTableEntry& e = rig.Entry();
        EXPECT_EQ(e.WpaState, c.accepted ? WAPI_AE_STATE_DONE : WAPI_AE_STATE_MCAST_SENT) << c.name;
        EXPECT_EQ(e.PortSecured, c.accepted ? WPA_802_1X_PORT_SECURED : WPA_802_1X_PORT_NOT_SECURED) << c.name;
        EXPECT_EQ(rig.PrivateEvents().size(), c.accepted ? 1u : 0u) << c.name;
    }
}

TEST(WapiAe, MulticastResponseOpensThePort) {
    const Bytes pn = {0x36, 0x5C, 0x36, 0x5C, 0x36, 0x5C, 0x36, 0x5C, 0x36, 0x5C, 0x36, 0x5C, 0x36, 0x5C, 0x36, 0x5C};
    const struct {
        // The row with the AE role running is the odd one. The answer moves its progress from
        // running to done, but entry, privacy filter and own port stay closed and no event is
        // raised.
        const char* name;
        Mode mode;
        uint8_t slotFlag;
        uint8_t aeProgress;
        uint8_t firstPnByte;
        bool entrySecured;
        uint8_t progressAfter;
    } cases[] = {
        {"soft access point", Mode::SoftAp, 0, 0, 0x36, true, 0},
        {"ad hoc, larger address", Mode::Adhoc, 0, 0, 0x37, true, 0},
        {"ad hoc, smaller address", Mode::Adhoc, 1, 0, 0x36, true, 0},
        {"ad hoc, own AE role running", Mode::Adhoc, 1, WAPI_ADHOC_AE_RUNNING, 0x36, false, WAPI_ADHOC_AE_DONE},
    };
    for (const auto& c : cases) {
        AeRig rig(c.mode);
        rig.Peer().AdhocSlotFlag = c.slotFlag;
        rig.Peer().AdhocAeProgress = c.aeProgress;
        const AeRig::Exchange x = rig.RunToAnnouncement();
        ASSERT_EQ(x.announce.size(), 96u) << c.name;
        // A marker that shows whether the receive counters are reset: an ad hoc station sets them
        // to zero, an access point leaves them alone. It is written after the announcement, so the
        // multicast response is what clears it.
        std::memset(rig.Peer().UnicastRxPn, 0x77, 16);
        std::memset(rig.Peer().MulticastRxPn, 0x77, 16);
        rig.Deliver(AeRig::Frame(rig.McastResponse(x.announce, x.usk)));

        const MacTableEntry& e = rig.Entry();
        const WapiPeerState& p = e.WapiPeer;
        Bytes unicastPn = pn;
        // Just the first byte depends on the role: 0x37 for an ad hoc station with slot flag 0,
        // 0x36 otherwise. The transmit counters of two ad hoc peers thus start at different
        // values.
        unicastPn[0] = c.firstPnByte;
        EXPECT_EQ(Bytes(p.UnicastTxPn, p.UnicastTxPn + 16), unicastPn) << c.name;
        EXPECT_EQ(Bytes(p.KeyAnnounceId, p.KeyAnnounceId + 16), pn) << c.name;
        EXPECT_EQ(p.AdhocAeProgress, c.progressAfter) << c.name;
        EXPECT_EQ(e.PortSecured == WPA_802_1X_PORT_SECURED, c.entrySecured) << c.name;
        EXPECT_EQ(e.WpaState == WAPI_AE_STATE_DONE, c.entrySecured) << c.name;
        EXPECT_EQ(e.PrivacyFilter, c.entrySecured ? PRIVACY_FILTER_ACCEPT_ALL : PRIVACY_FILTER_8021X_ONLY) << c.name;
        const bool adhoc = c.mode == Mode::Adhoc;
        EXPECT_EQ(Bytes(p.UnicastRxPn, p.UnicastRxPn + 16), Bytes(16, adhoc ? 0x00 : 0x77)) << c.name;
        EXPECT_EQ(Bytes(p.MulticastRxPn, p.MulticastRxPn + 16), Bytes(16, adhoc ? 0x00 : 0x77)) << c.name;

        // One private event reports the secured peer, with a 68-byte record that is zero except
        // for its first byte, 4. Nothing is reported while the entry is not secured.
        const std::vector<Bytes> events = rig.PrivateEvents();
        ASSERT_EQ(events.size(), c.entrySecured ? 1u : 0u) << c.name;
        if (c.entrySecured) {
            Bytes record(68, 0);
            record[0] = 4;
            EXPECT_EQ(events[0], record) << c.name;
        }
        // The station's own port: opened unless its own AE role toward the peer still runs; the
        // access point's group entry takes the peer's keys.
        const QXMPAdapter* pAd = rig.Ad();
        if (c.mode == Mode::SoftAp) {
            const MacTableEntry& group = pAd->Ap.MacTab.Content[WAPI_GROUP_WCID];
            EXPECT_EQ(group.PortSecured, WPA_802_1X_PORT_SECURED) << c.name;
            EXPECT_EQ(group.PrivacyFilter, PRIVACY_FILTER_ACCEPT_ALL) << c.name;
            // The group entry gets the pair derived from this peer's NMK, so group frames sent
            // under that entry use the key the station has just confirmed.
            EXPECT_EQ(Bytes(group.WapiPeer.MulticastKey, group.WapiPeer.MulticastKey + 32),
                      MulticastPair(Bytes(p.Nmk, p.Nmk + 32)))
                << c.name;
            EXPECT_EQ(Bytes(group.WapiPeer.KeyAnnounceId, group.WapiPeer.KeyAnnounceId + 16), pn) << c.name;
        } else {
            EXPECT_EQ(pAd->Security.Cfg.PortSecured.Read() == PORT_SECURED, c.entrySecured) << c.name;
        }
    }
}

}  // namespace
