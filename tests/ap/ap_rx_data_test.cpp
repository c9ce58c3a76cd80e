// The soft access point's receive data path: who may send data (class errors answered with
// reason 6 or 7), the 802.3 header (IEEE 802.1H), relay against indication, two-frame
// aggregates, A-MSDUs, EAPOL to the authenticator, the protection rules (plaintext, port,
// replay), the lengths every header must cover, reassembly with its Michael check (the MIC
// computed by the simulated peer's own TKIP code), WDS learning, the CCK rate hold and the
// A-MPDU retry rule.
#include <gtest/gtest.h>

#include "driver/ap/ap_assoc.h"
#include "driver/ap/ap_auth.h"
#include "driver/include/phy_cfg.h"
#include "sim/crypto/tkip.h"
#include "tests/ap/ap_rx_data_rig.h"

namespace {

using namespace ap_rx_data_test;
using rx_data_test::Eth;
using rx_data_test::EthLen;
using rx_data_test::Seen;

// 48 bytes in all: the 8-byte LLC/SNAP header for EtherType 0x0800 and 40 pattern bytes. A
// delivered frame shows just the 40, because the receive path turns the LLC/SNAP header into the
// 802.3 EtherType.
const Bytes kIpBody = Cat({Rfc1042(0x08, 0x00), Pattern(40, 0x11)});

// The result is n + 8 bytes long, since n counts the payload behind the LLC/SNAP header. Ip(1501,
// 1) therefore makes a 1509-byte body that becomes a 1501-byte 802.3 payload.
Bytes Ip(ULONG n, UCHAR seed) { return Cat({Rfc1042(0x08, 0x00), Pattern(n, seed)}); }

// Two associated stations on an open BSS. googletest builds a new fixture, and with it a new rig,
// for each test, so the tests expect absolute counter values; within one test the counters keep
// adding up.
class ApRxData : public testing::Test {
protected:
    ApRxDataRig rig;
    // Both entries live in the adapter's MAC table. The fixture only borrows them, and the rig's
    // destructor resets the table.
    MacTableEntry* a = nullptr;
    MacTableEntry* b = nullptr;

    void SetUp() override {
        a = rig.Join(1);
        b = rig.Join(2);
    }
    // The WCID is the entry's Aid, read at the time of the call, so it needs SetUp to have joined
    // station 1. Without an entry it would be 255.
    UCHAR WcidA() const { return ApRxDataRig::Wcid(a); }
};

// ---- Who may send data ----

TEST_F(ApRxData, DataFromAStrangerIsAnsweredWithADeauthentication) {
    // Station 9 was never joined, so neither the WCID 255 nor its address leads to a table entry.
    // With no entry whose state machine could answer, the deauthentication is captured as a frame
    // sent directly.
    rig.Receive(FromStation(Sta(9), kAp, kIpBody, 255));
    const std::vector<Bytes> answers = rig.Answers();
    ASSERT_EQ(1u, answers.size());
    // The high four bits of the first Frame Control byte are the subtype, and 12 is
    // deauthentication (0xC0 >> 4).
    EXPECT_EQ(12, answers[0][0] >> 4);
    // Address 1, the receiver, follows the two bytes each of Frame Control and Duration, so it
    // fills bytes 4 to 9.
    EXPECT_EQ(Sta(9), Bytes(answers[0].begin() + 4, answers[0].begin() + 10));
    // The reason code is the first field behind the 24-byte management header, low byte first.
    EXPECT_EQ(6, answers[0][24] | answers[0][25] << 8);
    EXPECT_TRUE(rig.Indications().empty());
    EXPECT_EQ(1u, rig.Counters().ClassErrors.Read());
}

// Unlike a stranger, a station with a table entry gets no immediate answer: the data branch queues
// a request to the authentication or association machine. The test reads that request from the
// MLME queue and does not run the machine.
TEST_F(ApRxData, DataFromAnEntryNotAssociatedGoesToItsMachineWithReason6Or7) {
    struct Case {
        const char* name;
        ULONG sst;
        ULONG machine;
        ULONG msg;
        USHORT reason;
    };
    // The state picks both the machine and the reason: without authentication it is a
    // deauthentication with 6, with authentication but no association a disassociation with 7.
    const Case cases[] = {
        {"unauthenticated entry", SST_NOT_AUTH, MACHINE_AP_AUTH, AP_AUTH_MSG_MLME_DEAUTH_REQ, 6},
        {"authenticated, not associated", SST_AUTH, MACHINE_AP_ASSOC, AP_ASSOC_MSG_MLME_DISASSOC_REQ, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MacTableEntry* e = rig.Join(9, c.sst);
        rig.Receive(FromStation(Sta(9), kAp, kIpBody, ApRxDataRig::Wcid(e)));
        MlmeQueueElem* elem = nullptr;
        ASSERT_TRUE(MlmeDequeue(&rig.pAd()->Mlme.Queue, &elem));
        EXPECT_EQ(c.machine, elem->Machine);
        EXPECT_EQ(c.msg, elem->MsgType);
        ApStationRequest request{};
        // The length must match before the copy below, which reads sizeof(request) bytes from the
        // message.
        ASSERT_EQ(sizeof(request), elem->MsgLen);
        std::memcpy(&request, elem->Msg, sizeof(request));
        // The element goes back to the queue once its contents are copied; the checks below use
        // the copy.
        MlmeQueueRelease(&rig.pAd()->Mlme.Queue, elem);
        EXPECT_EQ(Sta(9), Bytes(request.Addr, request.Addr + 6));
        EXPECT_EQ(c.reason, request.Reason);
        // Station 9 is removed so that the next case enters it again with a different state.
        MacTableDeleteEntry(rig.pAd(), static_cast<USHORT>(ApRxDataRig::Wcid(e)), Sta(9).data());
    }
    EXPECT_TRUE(rig.Indications().empty());
    EXPECT_EQ(2u, rig.Counters().ClassErrors.Read());
}

TEST_F(ApRxData, AStaleWcidIsResolvedByTheTransmitterAddress) {
    // The device still names an entry that another station took since: the frame belongs to
    // the station whose address it carries.
    rig.Receive(FromStation(Sta(1), kAp, kIpBody, ApRxDataRig::Wcid(b)));
    // An empty answer list shows that the frame was not treated as a class error, although the
    // WCID belonged to station 2.
    EXPECT_TRUE(rig.Answers().empty());
    ASSERT_EQ(1u, rig.Indications().size());
    EXPECT_EQ(Eth(kAp, Sta(1), 0x08, 0x00), rig.Indications()[0].Header);
}

TEST_F(ApRxData, FramesWithoutToDsNullFramesAndIsolatedOnesEndSilently) {
    RxData noToDs = FromStation(Sta(1), kAp, kIpBody, WcidA());
    // Clearing the whole second Frame Control byte takes away To-DS, without which a frame is not
    // meant for an access point to distribute.
    noToDs.Fc1 = 0;
    RxData null = FromStation(Sta(1), kAp, {}, WcidA());
    null.Fc0 = rx_data_test::FC0_NULL;
    rig.Receive(noToDs);
    rig.Receive(null);
    EXPECT_TRUE(rig.Indications().empty());
    EXPECT_TRUE(rig.Answers().empty());
    // The null frame does have To-DS set, so just the first frame counts here. The byte count
    // below stays at 0 for both.
    EXPECT_EQ(1u, rig.Counters().NotToDs.Read());
    EXPECT_EQ(0u, rig.Counters().DataBytes.Read());
}

// ---- The 802.3 header ----

TEST_F(ApRxData, TheEtherTypeFollowsIeee8021H) {
    struct Case {
        const char* name;
        Bytes body;
        Bytes header;
        Bytes data;
    };
    const Bytes payload = Pattern(30, 0x40);
    // 802.1H removes the LLC/SNAP header and uses its type as the EtherType, except for protocols
    // such as IPX (0x8137), whose RFC 1042 header stays in the payload. The 802.3 field is then a
    // length: 8 + 30 = 38. The last case has no such header to keep, so its length is the bare 30.
    const Case cases[] = {
        {"RFC 1042, IPv4: header stripped", Cat({Rfc1042(0x08, 0x00), payload}), Eth(kAp, Sta(1), 0x08, 0x00), payload},
        {"bridge tunnel: header stripped", Cat({rx_data_test::Tunnel(0x80, 0xF3), payload}), Eth(kAp, Sta(1), 0x80, 0xF3),
         payload},
        {"RFC 1042, IPX: kept behind a length", Cat({Rfc1042(0x81, 0x37), payload}), EthLen(kAp, Sta(1), 38),
         Cat({Rfc1042(0x81, 0x37), payload})},
        {"no LLC/SNAP: a length frame", payload, EthLen(kAp, Sta(1), 30), payload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reading the indications does not consume them, so they must be cleared between cases or
        // the count of one would include the earlier ones.
        rig.ba.Rig().Ndis().ClearIndications();
        rig.Receive(FromStation(Sta(1), kAp, c.body, WcidA()));
        const std::vector<Seen> seen = rig.Indications();
        ASSERT_EQ(1u, seen.size());
        EXPECT_EQ(c.header, seen[0].Header);
        EXPECT_EQ(c.data, seen[0].Data);
    }
}

// ---- Relay or indication ----

TEST_F(ApRxData, RelayAndIndicationFollowTheDestination) {
    // Station 3 has a table entry but is not associated. It separates being in the table from
    // being a valid relay target: its frame goes to the host, like one for an unknown address.
    MacTableEntry* authOnly = rig.Join(3, SST_AUTH);
    ASSERT_NE(nullptr, authOnly);
    struct Case {
        const char* name;
        Bytes destination;
        UCHAR isolate;
        bool relayed;
        bool indicated;
    };
    // Isolation blocks the relay and does not redirect it: a unicast for station 2 then reaches
    // nobody, while a broadcast loses its relayed copy but still reaches the host.
    const Case cases[] = {
        {"to the access point", kAp, 0, false, true},
        {"to an associated station", Sta(2), 0, true, false},
        {"broadcast", kBroadcast, 0, true, true},
        {"to an authenticated station", Sta(3), 0, false, true},
        {"to an unknown address", Sta(7), 0, false, true},
        {"isolated: to an associated station", Sta(2), 1, false, false},
        {"isolated: broadcast", kBroadcast, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.ba.Rig().Ndis().ClearIndications();
        rig.pAd()->Ap.Thread.ApIsolateStations = c.isolate;
        rig.Receive(FromStation(Sta(1), c.destination, kIpBody, WcidA()));
        // This call also empties the send queues, so no clearing is needed before the next case,
        // unlike for the indications.
        const std::vector<Relayed> relayed = rig.Relays();
        ASSERT_EQ(c.relayed ? 1u : 0u, relayed.size());
        if (c.relayed) {
            EXPECT_EQ(Cat({Eth(c.destination, Sta(1), 0x08, 0x00), Pattern(40, 0x11)}), relayed[0].Frame);
            // A relayed broadcast is queued under WCID 0, a unicast under the WCID of the
            // destination station.
            EXPECT_EQ(c.destination == kBroadcast ? 0 : ApRxDataRig::Wcid(b), relayed[0].Wcid);
        }
        EXPECT_EQ(c.indicated ? 1u : 0u, rig.Indications().size());
    }
}

// The limit applies to the payload after the LLC/SNAP header is off, here 1501 bytes. It holds for
// the host alone: the same payload addressed to station 2 passes through whole.
TEST_F(ApRxData, APayloadOver1500BytesIsRelayedButNeverIndicated) {
    rig.Receive(FromStation(Sta(1), kAp, Ip(1501, 1), WcidA()));
    EXPECT_TRUE(rig.Indications().empty());
    rig.Receive(FromStation(Sta(1), Sta(2), Ip(1501, 1), WcidA()));
    const std::vector<Relayed> relayed = rig.Relays();
    ASSERT_EQ(1u, relayed.size());
    EXPECT_EQ(14u + 1501u, relayed[0].Frame.size());
}

// ---- Two-frame aggregates ----

RxData Aggregate(const Bytes& firstDestination, const Bytes& second, UCHAR wcid, ULONG declared) {
    // The length of the second part stands in front of the first frame, low byte first. It is
    // passed in separately from the real size of the second part so that tests can declare a wrong
    // one.
    const Bytes length = {static_cast<UCHAR>(declared), static_cast<UCHAR>(declared >> 8)};
    RxData d = FromStation(Sta(1), firstDestination, Cat({length, Ip(20, 0x50), second}), wcid);
    // The Order bit marks the aggregate, but it counts only for a station whose entry has
    // CLIENT_FLAG_AGGREGATION.
    d.Fc1 |= rx_data_test::FC1_ORDER;
    return d;
}

TEST_F(ApRxData, TwoFrameAggregatesSplitAndTheSecondPartKeepsItsHeader) {
    a->ClientFlags.Write(CLIENT_FLAG_AGGREGATION);
    // The second part is already an 802.3 frame: a 14-byte header and 28 bytes of data, 42 in all.
    // It has no LLC/SNAP header to convert, unlike the first part.
    const Bytes secondToHost = Cat({Eth(kAp, Sta(1), 0x08, 0x06), Pattern(28, 0x60)});
    rig.Receive(Aggregate(kAp, secondToHost, WcidA(), ULONG(secondToHost.size())));
    std::vector<Seen> seen = rig.Indications();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(Eth(kAp, Sta(1), 0x08, 0x00), seen[0].Header);
    EXPECT_EQ(Pattern(20, 0x50), seen[0].Data);
    EXPECT_EQ(Eth(kAp, Sta(1), 0x08, 0x06), seen[1].Header);
    EXPECT_EQ(Pattern(28, 0x60), seen[1].Data);
    EXPECT_EQ(1u, rig.Counters().Aggregates.Read());

    // The first part for another station: both parts are relayed, the second under its own
    // header (its own destination), and nothing is indicated.
    rig.ba.Rig().Ndis().ClearIndications();
    // The second part carries EtherType 0x0806 and the first 0x0800, so a header copied from the
    // first part would show up in the comparison below.
    const Bytes secondToC = Cat({Eth(Sta(2), Sta(1), 0x08, 0x06), Pattern(28, 0x70)});
    rig.Receive(Aggregate(Sta(2), secondToC, WcidA(), ULONG(secondToC.size())));
    const std::vector<Relayed> relayed = rig.Relays();
    ASSERT_EQ(2u, relayed.size());
    EXPECT_EQ(Cat({Eth(Sta(2), Sta(1), 0x08, 0x00), Pattern(20, 0x50)}), relayed[0].Frame);
    EXPECT_EQ(secondToC, relayed[1].Frame);
    EXPECT_TRUE(rig.Indications().empty());
}

TEST_F(ApRxData, SecondPartLengthsDecideWhatTheFrameIs) {
    a->ClientFlags.Write(CLIENT_FLAG_AGGREGATION);
    // 42 real bytes. The declared lengths below differ from this on purpose, so the result depends
    // on the length field alone.
    const Bytes second = Cat({Eth(kAp, Sta(1), 0x08, 0x06), Pattern(28, 0x60)});
    // 1537: above the limit, an ordinary frame whose payload begins with the two length bytes.
    rig.Receive(Aggregate(kAp, second, WcidA(), 1537));
    ASSERT_EQ(1u, rig.Indications().size());
    EXPECT_EQ(0u, rig.Counters().Aggregates.Read());
    // Below the 14 bytes of its own header: dropped before any copy.
    rig.ba.Rig().Ndis().ClearIndications();
    // 13 is the largest length that cannot hold an Ethernet header; 1 is the smallest nonzero one.
    for (ULONG declared : {1u, 13u}) {
        rig.Receive(Aggregate(kAp, second, WcidA(), declared));
        EXPECT_TRUE(rig.Indications().empty()) << declared;
    }
    EXPECT_EQ(2u, rig.Counters().ShortFrames.Read());
    // A station that did not negotiate aggregation: the Order bit means nothing.
    a->ClientFlags.Write(0);
    // The length 13 that was dropped above now goes through, because without the negotiated flag
    // the two bytes are plain payload.
    rig.Receive(Aggregate(kAp, second, WcidA(), 13));
    EXPECT_EQ(1u, rig.Indications().size());
}

TEST_F(ApRxData, ASecondPartThatLeavesNoFirstFrameIsDroppedAndCounted) {
    a->ClientFlags.Write(CLIENT_FLAG_AGGREGATION);
    const Bytes second = Cat({Eth(Sta(2), Sta(1), 0x08, 0x06), Pattern(28, 0x60)});   // 42 bytes
    // The payload: 2 length bytes, the first frame (8 LLC/SNAP bytes and 20 of data), then the
    // second part: 72 bytes, 62 once the length and the LLC/SNAP header are off. A length
    // below 72 passes the first test, but from 62 on it leaves the first frame nothing.
    for (ULONG declared : {62u, 63u, 70u, 71u}) {
        SCOPED_TRACE(declared);
        const uint64_t shortBefore = rig.Counters().ShortFrames.Read();
        // With 62 the first frame would keep 62 - 62 = 0 bytes. With 71 the difference is
        // negative, which in unsigned arithmetic would become a huge length, so the check has to
        // come before the subtraction is used.
        rig.Receive(Aggregate(kAp, second, WcidA(), declared));
        EXPECT_TRUE(rig.Indications().empty());
        EXPECT_TRUE(rig.Relays().empty());
        EXPECT_EQ(shortBefore + 1, rig.Counters().ShortFrames.Read());
    }
    EXPECT_EQ(0u, rig.Counters().Aggregates.Read());
}

// ---- A-MSDU ----

Bytes Subframe(const Bytes& da, const Bytes& sa, const Bytes& data, bool pad) {
    // The subframe length is in network byte order, unlike the aggregate's, and leaves out the
    // padding. 28 data bytes give a subframe of 14 + 28 = 42 bytes, padded to 44 so that the next
    // one starts on a multiple of four.
    Bytes s = Cat({da, sa, {static_cast<UCHAR>(data.size() >> 8), static_cast<UCHAR>(data.size())}, data});
    while (pad && s.size() % 4 != 0) s.push_back(0);
    return s;
}

RxData Amsdu(const Bytes& body, UCHAR wcid) {
    RxData d = FromStation(Sta(1), kAp, body, wcid);
    d.Fc0 = rx_data_test::FC0_QOS_DATA;
    // Bit 7 of the first QoS Control byte says that the body is an A-MSDU.
    d.Qos = {0x80, 0x00};
    return d;
}

TEST_F(ApRxData, AmsduSubframesAreRelayedOrIndicatedEach) {
    const Bytes toHost = Ip(20, 0x21);
    const Bytes toB = Ip(24, 0x31);
    const Bytes plain = Pattern(16, 0x41);
    // The last subframe goes without padding, as the standard allows. Its data has no LLC/SNAP
    // header either, so its 802.3 header carries the length 16.
    rig.Receive(Amsdu(Cat({Subframe(kAp, Sta(1), toHost, true), Subframe(Sta(2), Sta(1), toB, true),
                           Subframe(kAp, Sta(1), plain, false)}),
                      WcidA()));
    const std::vector<Seen> seen = rig.Indications();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(Eth(kAp, Sta(1), 0x08, 0x00), seen[0].Header);
    EXPECT_EQ(Pattern(20, 0x21), seen[0].Data);
    EXPECT_EQ(EthLen(kAp, Sta(1), 16), seen[1].Header);
    EXPECT_EQ(plain, seen[1].Data);
    // The subframe for station 2 reaches it and not the host.
    const std::vector<Relayed> relayed = rig.Relays();
    ASSERT_EQ(1u, relayed.size());
    EXPECT_EQ(Cat({Eth(Sta(2), Sta(1), 0x08, 0x00), Pattern(24, 0x31)}), relayed[0].Frame);
}

TEST_F(ApRxData, ShortAndForgedAmsdusAreRefused) {
    // A subframe that opens with an LLC/SNAP header but cannot hold its EtherType.
    const Bytes cut = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08};
    // The first subframe has 7 data bytes, one short of a full LLC/SNAP header. It is skipped
    // alone: the walk continues behind its padding and the second subframe is still delivered.
    rig.Receive(Amsdu(Cat({Subframe(kAp, Sta(1), cut, true), Subframe(kAp, Sta(1), Ip(20, 1), false)}), WcidA()));
    ASSERT_EQ(1u, rig.Indications().size());
    EXPECT_EQ(1u, rig.Counters().ShortSubframes.Read());
    // An ordinary frame whose A-MSDU bit was flipped: its LLC/SNAP header reads as the first
    // destination.
    rig.ba.Rig().Ndis().ClearIndications();
    // The first six bytes, AA AA 03 00 00 00, would be taken as a destination address. Finding
    // them there refuses the whole frame, so no later bytes are read as subframes.
    rig.Receive(Amsdu(Ip(40, 2), WcidA()));
    EXPECT_TRUE(rig.Indications().empty());
    EXPECT_TRUE(rig.Relays().empty());
    EXPECT_EQ(1u, rig.Drops(RX_DROP_AMSDU));
}

// ---- EAPOL, the port and protection ----

class ApRxDataWpa : public ApRxData {
protected:
    void SetUp() override {
        // The base must run first, because the loop below writes to the entries it joins.
        ApRxData::SetUp();
        rig.pAd()->Security.Cfg.AuthMode = AUTH_MODE_WPA2_PSK;
        rig.pAd()->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
        for (MacTableEntry* e : {a, b}) {
            e->AuthMode = AUTH_MODE_WPA2_PSK;
            e->WepStatus = ENCRYPTION_AES_ENABLED;
            // Both ports start unsecured, so a test that wants normal data has to secure the port
            // of the station it uses.
            e->PortSecured = WPA_802_1X_PORT_NOT_SECURED;
        }
    }
    // A CCMP frame the device decrypted: the CCMP header with packet number pn left in front.
    RxData Ccmp(const Bytes& destination, ULONGLONG pn, const Bytes& body) {
        RxData d = FromStation(Sta(1), destination, Cat({CcmpHeader(pn), body}), WcidA());
        // Both marks are needed: the Protected bit says the frame was encrypted on the air, the
        // status flag that the device has already decrypted it. Without the second it counts as a
        // decryption failure.
        d.Fc1 |= rx_data_test::FC1_PROTECTED;
        d.RxInfo |= rx_data_test::RI_DECRYPTED;
        return d;
    }
    static Bytes CcmpHeader(ULONGLONG pn) {
        // The six packet number bytes surround a reserved byte and the key byte, in which 0x20 is
        // the extended IV bit with key index 0. Packet number 5 gives 05 00 00 20 00 00 00 00.
        return {UCHAR(pn), UCHAR(pn >> 8), 0, 0x20, UCHAR(pn >> 16), UCHAR(pn >> 24), UCHAR(pn >> 32), UCHAR(pn >> 40)};
    }
};

TEST_F(ApRxDataWpa, AnUnsecuredPortPassesOnlyEapolWhichReachesTheAuthenticatorOnce) {
    RxData eapol = FromStation(Sta(1), kAp, rx_data_test::EapolKeyBody(0x33), WcidA());
    eapol.Fc0 = rx_data_test::FC0_QOS_DATA;
    eapol.Qos = {0x06, 0x00};
    // A QoS header is 26 bytes long, so two bytes of padding bring the body to a multiple of four.
    // The flag tells the receive path to skip them.
    eapol.RxInfo |= rx_data_test::RI_L2PAD;
    rig.Receive(eapol);
    rig.Receive(FromStation(Sta(1), kAp, kIpBody, WcidA()));          // in the clear
    rig.Receive(Ccmp(kAp, 1, kIpBody));                                 // protected, port not secured
    rig.Receive(Ccmp(Sta(2), 2, kIpBody));                              // nor relayed
    EXPECT_TRUE(rig.Indications().empty());
    EXPECT_TRUE(rig.Relays().empty());
    // One plaintext frame and two protected ones that came before the port was secured: all three
    // are counted under the same cause.
    EXPECT_EQ(3u, rig.Drops(RX_DROP_PLAINTEXT));

    MlmeQueueElem* elem = nullptr;
    ASSERT_TRUE(MlmeDequeue(&rig.pAd()->Mlme.Queue, &elem));
    EXPECT_EQ(WcidA(), elem->Wcid);
    // The 24-byte header, closed up over QoS control and padding, then the EAPOL body.
    const Bytes header = rx_data_test::HeaderOf(eapol);
    const Bytes expected = Cat({Bytes(header.begin(), header.begin() + 24), rx_data_test::EapolKeyBody(0x33)});
    EXPECT_EQ(expected, Bytes(elem->Msg, elem->Msg + elem->MsgLen));
    MlmeQueueRelease(&rig.pAd()->Mlme.Queue, elem);
    // The queue is empty after one element, so the EAPOL frame was not handed over twice and the
    // refused frames left nothing behind.
    EXPECT_FALSE(MlmeDequeue(&rig.pAd()->Mlme.Queue, &elem));
    EXPECT_EQ(1u, rig.Counters().EapolToAuthenticator.Read());
}

TEST_F(ApRxDataWpa, ASecuredPortDeliversFreshFramesAndRefusesReplaysAndPlaintext) {
    // Only station 1 is opened here; station 2 stays closed until its own part at the end.
    a->PortSecured = WPA_802_1X_PORT_SECURED;
    rig.Receive(Ccmp(kAp, 5, kIpBody));
    rig.Receive(Ccmp(kAp, 5, kIpBody));    // the same packet number again
    rig.Receive(Ccmp(kAp, 4, kIpBody));    // an older one
    rig.Receive(Ccmp(kAp, 6, kIpBody));
    rig.Receive(FromStation(Sta(1), kAp, kIpBody, WcidA()));   // plaintext on a protected BSS
    RxData undecrypted = Ccmp(kAp, 7, kIpBody);
    // The Protected bit stays set, so this frame is a failed decryption and not plaintext, and it
    // is counted under its own cause.
    undecrypted.RxInfo &= ~rx_data_test::RI_DECRYPTED;
    rig.Receive(undecrypted);
    const std::vector<Seen> seen = rig.Indications();
    ASSERT_EQ(2u, seen.size());
    for (const Seen& s : seen) {
        EXPECT_EQ(Eth(kAp, Sta(1), 0x08, 0x00), s.Header);
        EXPECT_EQ(Pattern(40, 0x11), s.Data);
    }
    // After 5 was accepted, the second 5 and the 4 are refused, while 6 is newer and passes. Equal
    // numbers count as replays too.
    EXPECT_EQ(2u, rig.Drops(RX_DROP_REPLAY));
    EXPECT_EQ(1u, rig.Drops(RX_DROP_PLAINTEXT));
    EXPECT_EQ(1u, rig.Drops(RX_DROP_DECRYPT));
    // Replays are per station: station 2 starts from its own window.
    b->PortSecured = WPA_802_1X_PORT_SECURED;
    // Ccmp() builds a frame from station 1, so the address and the WCID are both replaced. Packet
    // number 5 would be a replay for station 1, which is already at 6.
    RxData fromB = Ccmp(kAp, 5, kIpBody);
    fromB.A2 = Sta(2);
    fromB.Wcid = ApRxDataRig::Wcid(b);
    rig.Receive(fromB);
    EXPECT_EQ(3u, rig.Indications().size());
}

// ---- Lengths every header must cover ----

TEST_F(ApRxData, FramesShorterThanTheirHeadersAreDroppedBeforeAnyCopy) {
    struct Case {
        const char* name;
        RxData frame;
    };
    // The subtype promises a two-byte QoS Control field, but a single byte follows the header.
    RxData qosCut = FromStation(Sta(1), kAp, {0x00}, WcidA());
    qosCut.Fc0 = rx_data_test::FC0_QOS_DATA;
    RxData htCut = FromStation(Sta(1), kAp, {0x01, 0x02, 0x03}, WcidA());
    htCut.Fc0 = rx_data_test::FC0_QOS_DATA;
    htCut.Qos = {0x00, 0x00};
    // On an HT frame (PhyMode 2) the Order bit announces a four-byte HT Control field; three bytes
    // are there.
    htCut.Fc1 |= rx_data_test::FC1_ORDER;
    htCut.PhyMode = 2;
    RxData wdsCut = FromStation(Sta(1), kAp, {0x02, 0x00, 0x00}, WcidA());
    // To-DS and From-DS together announce a six-byte Address 4, of which three bytes are present.
    wdsCut.Fc1 |= FC1_FROM_DS;
    RxData ivCut = FromStation(Sta(1), kAp, {0x00, 0x00, 0x00}, WcidA());
    ivCut.Fc1 |= rx_data_test::FC1_PROTECTED;
    // The frame claims to be decrypted with its IV left in front, but three bytes do not hold even
    // the four-byte WEP form.
    ivCut.RxInfo |= rx_data_test::RI_DECRYPTED;
    const Case cases[] = {{"QoS control", qosCut}, {"HT control", htCut}, {"Address 4", wdsCut}, {"IV", ivCut}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.Receive(c.frame);
    }
    EXPECT_TRUE(rig.Indications().empty());
    // One count for each frame. The one with the cut Address 4 is among them although no WDS link
    // exists, so its length is judged before its link.
    EXPECT_EQ(4u, rig.Counters().ShortFrames.Read());
}

// ---- Reassembly ----

RxData Fragment(const Bytes& destination, UCHAR number, bool more, const Bytes& body, UCHAR wcid) {
    RxData d = FromStation(Sta(1), destination, body, wcid);
    // Fragments belong together by their sequence number, so this stays fixed while the fragment
    // number changes. Tests that send several MSDUs reuse 200, and fragment 0 starts a new one.
    d.Seq = 200;
    d.Frag = number;
    if (more) d.Fc1 |= rx_data_test::FC1_MORE_FRAG;
    return d;
}

TEST_F(ApRxData, FragmentsAreReassembledThenRelayedOrIndicated) {
    const Bytes msdu = Ip(1000, 0x10);   // 1008 bytes with the LLC/SNAP header
    // The LLC/SNAP header is in the first fragment alone, so the second, 508 bytes long, can be
    // read only as a continuation.
    const Bytes first(msdu.begin(), msdu.begin() + 500), second(msdu.begin() + 500, msdu.end());
    rig.Receive(Fragment(kAp, 0, true, first, WcidA()));
    rig.Receive(Fragment(kAp, 1, false, second, WcidA()));
    std::vector<Seen> seen = rig.Indications();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(Eth(kAp, Sta(1), 0x08, 0x00), seen[0].Header);
    EXPECT_EQ(Pattern(1000, 0x10), seen[0].Data);

    rig.Receive(Fragment(Sta(2), 0, true, first, WcidA()));
    rig.Receive(Fragment(Sta(2), 1, false, second, WcidA()));
    const std::vector<Relayed> relayed = rig.Relays();
    ASSERT_EQ(1u, relayed.size());
    EXPECT_EQ(Cat({Eth(Sta(2), Sta(1), 0x08, 0x00), Pattern(1000, 0x10)}), relayed[0].Frame);
    // Still the one indication of the first MSDU: the second was relayed to station 2 and not
    // shown to the host.
    EXPECT_EQ(1u, rig.Indications().size());
}

TEST_F(ApRxData, ReassemblyHoldsAtMost2346Bytes) {
    struct Case {
        ULONG firstBytes;   // after the LLC/SNAP header, which the first fragment also carries
        ULONG restBytes;
        bool kept;
    };
    // The limit is on the bytes behind the LLC/SNAP header: 1200 + 1146 = 2346 is kept, one byte
    // more is not. In the last case the first fragment alone exceeds it.
    const Case cases[] = {{1200, 1146, true}, {1200, 1147, false}, {2347, 10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstBytes + c.restBytes);
        rig.pAd()->Data.RxData.RxFragDropCount = 0;
        const Bytes msdu = Ip(c.firstBytes + c.restBytes, 0x22);
        // Station 5 is not in the table, so the MSDU is not relayed either, and the drop count is
        // what the cases are told apart by. The added 8 is the LLC/SNAP header.
        rig.Receive(Fragment(Sta(5), 0, true, Bytes(msdu.begin(), msdu.begin() + 8 + c.firstBytes), WcidA()));
        rig.Receive(Fragment(Sta(5), 1, false, Bytes(msdu.begin() + 8 + c.firstBytes, msdu.end()), WcidA()));
        // Over 1500 bytes nothing is indicated; the fragment rules' count tells what happened.
        EXPECT_EQ(c.kept, rig.pAd()->Data.RxData.RxFragDropCount == 0);
        EXPECT_TRUE(rig.Indications().empty());
    }
}

TEST_F(ApRxData, EveryReassembledTkipMsduIsMichaelChecked) {
    namespace crypto = qx::sim::crypto;
    const crypto::MichaelKey key = {1, 2, 3, 4, 5, 6, 7, 8};
    a->WepStatus = ENCRYPTION_TKIP_ENABLED;
    // The simulated peer signs with the same eight bytes that the entry holds as its receive MIC
    // key.
    std::memcpy(a->PairwiseKey.RxMic, key.data(), key.size());
    const Bytes msdu = Ip(60, 0x77);
    crypto::MacAddress da{}, sa{};
    std::memcpy(da.data(), kAp.data(), 6);
    std::memcpy(sa.data(), Sta(1).data(), 6);
    struct Case {
        const char* name;
        bool qos;
        bool corrupt;
    };
    const Case cases[] = {{"non-QoS, right MIC", false, false}, {"non-QoS, wrong MIC", false, true},
                          {"QoS, right MIC", true, false},       {"QoS, wrong MIC", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.ba.Rig().Ndis().ClearIndications();
        // Michael covers the priority as well: the TID for a QoS frame and 0 for any other. A
        // receiver that ignored the TID would fail the right MIC of the QoS case.
        const UCHAR priority = c.qos ? 5 : 0;
        crypto::MichaelKey mic = crypto::MichaelMsdu(key, da, sa, priority, msdu);
        if (c.corrupt) mic[3] ^= 0x01;
        // The MIC follows the MSDU: 68 + 8 = 76 bytes, cut into 40 and 36. It lies wholly in the
        // second fragment and can be checked only after reassembly.
        const Bytes whole = Cat({msdu, Bytes(mic.begin(), mic.end())});
        for (UCHAR n = 0; n < 2; ++n) {
            const Bytes part = n == 0 ? Bytes(whole.begin(), whole.begin() + 40) : Bytes(whole.begin() + 40, whole.end());
            RxData d = Fragment(kAp, n, n == 0, part, WcidA());
            if (c.qos) {
                d.Fc0 = rx_data_test::FC0_QOS_DATA;
                d.Qos = {priority, 0x00};
            }
            rig.Receive(d);
        }
        const std::vector<Seen> seen = rig.Indications();
        ASSERT_EQ(c.corrupt ? 0u : 1u, seen.size());
        if (!c.corrupt) EXPECT_EQ(Pattern(60, 0x77), seen[0].Data);
    }
    EXPECT_EQ(2u, rig.Drops(RX_DROP_MIC));
}

TEST_F(ApRxData, AReassembledTkipMsduShorterThanItsMicIsDropped) {
    a->WepStatus = ENCRYPTION_TKIP_ENABLED;
    // Five bytes in two fragments: not even the 8-byte Michael MIC.
    rig.Receive(Fragment(kAp, 0, true, {0x01, 0x02, 0x03}, WcidA()));
    rig.Receive(Fragment(kAp, 1, false, {0x04, 0x05}, WcidA()));
    EXPECT_TRUE(rig.Indications().empty());
    EXPECT_TRUE(rig.Relays().empty());
    // With 5 bytes there is no MIC to compare, so the frame is a fragment drop and not a MIC
    // failure. The length must be tested before the 8 MIC bytes are subtracted from it.
    EXPECT_EQ(1u, rig.Drops(RX_DROP_FRAGMENT));
    EXPECT_EQ(0u, rig.Drops(RX_DROP_MIC));
}

// ---- WDS, the station's privacy filter ----

TEST_F(ApRxData, FourAddressFramesComeOnlyOverAWdsLinkWhichLearnsTheirSource) {
    const Bytes behind = {0x02, 0x77, 0x00, 0x00, 0x00, 0x09};
    // In a four-address frame Address 3 stays the destination and the source moves to Address 4,
    // which comes right behind the other header fields; here it is the front of the body.
    RxData wds = FromStation(Sta(1), kAp, Cat({behind, kIpBody}), WcidA());
    wds.Fc1 |= FC1_FROM_DS;
    rig.Receive(wds);
    EXPECT_TRUE(rig.Indications().empty());
    EXPECT_EQ(1u, rig.Counters().NoWdsLink.Read());

    ApWdsBlock& block = rig.pAd()->Ap.Wds;
    // Link 1 is the one filled in, so the count has to be 2 for it to be in range.
    block.WdsLinkCount = 2;
    std::memcpy(block.Links[1].PeerAddr, Sta(1).data(), 6);
    rig.Receive(wds);
    const std::vector<Seen> seen = rig.Indications();
    ASSERT_EQ(1u, seen.size());
    // The source is the address from Address 4, not that of station 1, which merely transmitted
    // the frame.
    EXPECT_EQ(Eth(kAp, behind, 0x08, 0x00), seen[0].Header);
    EXPECT_NE(nullptr, WdsEntryTableLookup(rig.pAd(), behind.data(), 1));
}

TEST_F(ApRxData, APrivacyFilterStopsTheStationsData) {
    a->PrivacyFilter = 1;
    rig.Receive(FromStation(Sta(1), kAp, kIpBody, WcidA()));
    EXPECT_TRUE(rig.Indications().empty());
    EXPECT_EQ(1u, rig.Counters().PrivacyFiltered.Read());
}

// ---- Rate hold and protection ----

TEST_F(ApRxData, TheCckRateHoldEndsAboveTwoMegabits) {
    struct Case {
        const char* name;
        UCHAR phyMode;
        UCHAR mcs;
        ULONG hold;              // after the frame
        UCHAR maxSupported;      // after the frame
    };
    rig.pAd()->Rate.MaxTxRate = 11;
    // In the CCK rates 8 is added for the short preamble: 9 is rate 1 (2 Mbit/s) and 11 is rate 3
    // (11 Mbit/s). The first two cases keep the hold, the next two end it and raise the maximum to
    // 3. OFDM ends the hold but leaves the maximum alone.
    const Case cases[] = {
        {"1 Mbit/s", PHYCFG_MODE_CCK, 0, 1, 1},         {"2 Mbit/s short preamble", PHYCFG_MODE_CCK, 9, 1, 1},
        {"5.5 Mbit/s", PHYCFG_MODE_CCK, 2, 0, 3},       {"11 Mbit/s short preamble", PHYCFG_MODE_CCK, 11, 0, 3},
        {"6 Mbit/s OFDM", PHYCFG_MODE_OFDM, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both fields are set again for each case, since the call below changes them.
        a->CckRateHold = 1;
        a->MaxSupportedRate = 1;
        rx_data_test::Record r(FromStation(Sta(1), kAp, kIpBody, WcidA()));
        // The record's PHY fields are written directly and the recording function is called on its
        // own, so no other part of the receive path affects the result.
        r.Rec()->RxWi.PhyMode = c.phyMode;
        r.Rec()->RxWi.Mcs = c.mcs;
        ApRecordRxPhyInfo(rig.pAd(), a, r.Rec());
        EXPECT_EQ(c.hold, a->CckRateHold);
        EXPECT_EQ(c.maxSupported, a->MaxSupportedRate);
        if (c.maxSupported == 3) {
            EXPECT_EQ(PHYCFG_MODE_CCK, READ_PHY_CFG_MODE(rig.pAd(), &a->HTPhyMode));
            EXPECT_EQ(3u, READ_PHY_CFG_MCS(rig.pAd(), &a->MaxHTPhyMode));
        }
    }
}

TEST_F(ApRxData, ARetriedAmpduSubframeTurnsProtectionOnOnce) {
    // A starting value other than 7 makes the change below visible.
    a->MpduDensity = 2;
    RxData d = FromStation(Sta(1), kAp, kIpBody, WcidA());
    d.Fc1 |= rx_data_test::FC1_RETRY;
    d.RxInfo |= 1u << 15;   // part of an A-MPDU
    d.PhyMode = 2;
    rig.Receive(d);
    EXPECT_EQ(1, a->ForceProtection);
    EXPECT_EQ(7, a->MpduDensity);
    // If protection were turned on a second time, this 3 would become 7 again. It stays, so the
    // step runs only while ForceProtection is still 0.
    a->MpduDensity = 3;
    rig.Receive(d);
    EXPECT_EQ(3, a->MpduDensity);
    // A retry outside an A-MPDU changes nothing for another station.
    d.RxInfo &= ~(1u << 15);
    d.A2 = Sta(2);
    d.Wcid = ApRxDataRig::Wcid(b);
    rig.Receive(d);
    EXPECT_EQ(0, b->ForceProtection);
    // All three frames were delivered: a retry affects the protection settings and not the data.
    EXPECT_EQ(3u, rig.Indications().size());
}

}  // namespace
