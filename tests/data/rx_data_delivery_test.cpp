// How the data-frame steps deliver: group frames with the duplicate check, A-MSDU subframes,
// two-frame aggregates, fragments reassembled, block-ack frames through the reordering, and
// frames the MLME takes instead of the stack.
#include <gtest/gtest.h>

#include "driver/core/mlme_machines.h"
#include "driver/data/ba/ba_table.h"
#include "tests/support/rx_data_support.h"

namespace {

using namespace rx_data_test;

// Seq defaults to 7, so two frames built without it share a sequence number, which the duplicate
// cases below rely on. The broadcast A1 goes together with RI_BCAST, and a test that changes one
// must change the other.
RxData Group(Bytes body, UCHAR fc1 = FC1_FROM_DS, USHORT seq = 7) {
    RxData d;
    d.A1 = kBroadcast;
    d.Fc1 = fc1;
    d.Seq = seq;
    d.RxInfo = RI_BCAST | RI_MY_BSS;
    d.Body = std::move(body);
    return d;
}

const Bytes kIp = Pattern(40, 0x10);

TEST(RxDataGroup, BroadcastIsIndicatedAndCounted) {
    RxDataRig rig;
    // The 8-byte LLC/SNAP header is expected to come off and leave its EtherType in the Ethernet
    // header, so the indicated data is kIp alone.
    rig.Receive(Group(Cat({Rfc1042(0x08, 0x00), kIp})));
    const auto seen = rig.Indications();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header, Eth(kBroadcast, kHost, 0x08, 0x00));
    EXPECT_EQ(seen[0].Data, kIp);
    EXPECT_EQ(rig.pAd()->Data.Counters.MulticastReceivedFrameCount.Read(), 1u);
    EXPECT_EQ(rig.pAd()->Mlme.PsmHoldOffTicks.Read(), 10);
}

// One row of the table: Frames are received in order on one fresh rig, then the number of packets
// handed up and the duplicate counter are compared.
struct GroupSeq {
    const char* Name;
    std::vector<RxData> Frames;
    ULONG Indicated;
    ULONGLONG Duplicates;
};

TEST(RxDataGroup, RefusalsAndDuplicates) {
    RxData ownRelayed = Group(ArpBody());
    // In a From-DS frame A3 carries the source address, so the station's own address there marks
    // its own broadcast coming back through the access point.
    ownRelayed.A3 = kOwn;
    // A duplicate needs both the Retry bit and the sequence number of the group frame before it. 7
    // then 7 with Retry gives one packet and one duplicate; 7 then 8 with Retry, or 7 then 7
    // without it, gives two packets and none.
    const std::vector<GroupSeq> cases = {
        {"RetryRepeatingThePreviousIsADuplicate", {Group(ArpBody()), Group(ArpBody(), FC1_FROM_DS | FC1_RETRY)}, 1, 1},
        {"RetryOfAnotherSequenceIsNot", {Group(ArpBody()), Group(ArpBody(), FC1_FROM_DS | FC1_RETRY, 8)}, 2, 0},
        {"RepeatWithoutRetryIsNotChecked", {Group(ArpBody()), Group(ArpBody())}, 2, 0},
        {"MoreFragmentsDropped", {Group(ArpBody(), FC1_FROM_DS | FC1_MORE_FRAG)}, 0, 0},
        {"OwnFrameRelayedBackDropped", {ownRelayed}, 0, 0},
    };
    for (const GroupSeq& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new rig for each case keeps counters and the remembered sequence number from leaking
        // into the next one.
        RxDataRig rig;
        for (const RxData& d : c.Frames) rig.Receive(d);
        EXPECT_EQ(rig.Indications().size(), c.Indicated);
        EXPECT_EQ(rig.pAd()->Data.Counters.FrameDuplicateCount.Read(), c.Duplicates);
    }
}

// The same frame is sent twice, the second time with Retry, and both must go up: these steps leave
// unicast repeats alone.
TEST(RxDataGroup, UnicastRetryIsNotCheckedForDuplicates) {
    RxDataRig rig;
    RxData d;
    d.Body = ArpBody();
    rig.Receive(d);
    d.Fc1 |= FC1_RETRY;
    rig.Receive(d);
    EXPECT_EQ(rig.Indications().size(), 2u);
}

// An A-MSDU subframe: destination, source, big-endian length, data, padded to 4 bytes unless last.
Bytes Subframe(const Bytes& da, const Bytes& sa, const Bytes& data, bool last) {
    // The length covers the data only, neither the 14-byte subframe header nor the padding: 100
    // bytes of data give 0x00, 0x64.
    Bytes s = Cat({da, sa, {static_cast<UCHAR>(data.size() >> 8), static_cast<UCHAR>(data.size())}, data});
    while (!last && s.size() % 4) s.push_back(0x00);
    return s;
}

TEST(RxDataAmsdu, SubframesAreIndicatedOneByOne) {
    RxDataRig rig;
    const Bytes d1 = Cat({Rfc1042(0x08, 0x00), Pattern(92, 1)});            // 100 bytes with the SNAP
    // With no SNAP header in front, the data is expected to go up as it stands, its first 14 bytes
    // serving as the Ethernet header. The source seen is therefore kStranger from inside the data,
    // not kHost from the subframe header; 0x2F is the length, 47.
    const Bytes d2 = Cat({Eth(kOwn, kStranger, 0x00, 0x2F), Pattern(47, 2)}); // 61 bytes without one
    const Bytes d3 = Cat({Rfc1042(0x86, 0xDD), Pattern(192, 3)});           // 200 bytes
    const Bytes body = Cat({Subframe(kOwn, kHost, d1, false), Subframe(kOwn, kHost, d2, false),
                            Subframe(kOwn, kHost, d3, true)});
    // Guards the test's own setup: 14 + 61 = 75 bytes need one byte of padding, so the third
    // subframe is found only if the walk steps over that byte.
    ASSERT_EQ(Subframe(kOwn, kHost, d2, false).size(), 76u);
    RxData d;
    d.Fc0 = FC0_QOS_DATA;
    d.Qos = {0x80, 0x00};   // A-MSDU present, TID 0
    d.Body = body;
    rig.Receive(d);
    const auto seen = rig.Indications();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].Header, Eth(kOwn, kHost, 0x08, 0x00));
    EXPECT_EQ(seen[0].Data, Pattern(92, 1));
    EXPECT_EQ(seen[1].Header, Eth(kOwn, kStranger, 0x00, 0x2F));
    EXPECT_EQ(seen[1].Data, Pattern(47, 2));
    EXPECT_EQ(seen[2].Header, Eth(kOwn, kHost, 0x86, 0xDD));
    EXPECT_EQ(seen[2].Data, Pattern(192, 3));
    // Each subframe counts as an indicated frame, although a single MPDU was received.
    EXPECT_EQ(rig.pAd()->Data.IndicatedFrameCount.Read(), 3u);
}

TEST(RxDataAmsdu, ShortSubframeIsSkippedAndOverlongOneEndsTheBody) {
    RxDataRig rig;
    const Bytes good = Cat({Rfc1042(0x08, 0x00), Pattern(20, 4)});
    Bytes overlong = Subframe(kOwn, kHost, Pattern(30, 5), true);
    // Byte 13 is the low byte of the length, after two 6-byte addresses and the high byte. It now
    // says 200 where 30 bytes follow.
    overlong[13] = 200;   // claims more than the body holds
    // The order matters. The 5-byte subframe, too small for an LLC/SNAP header, comes first to
    // show that the walk goes on to the good one; the overlong one comes last because its length
    // leads to no next subframe.
    const Bytes body = Cat({Subframe(kOwn, kHost, Pattern(5, 6), false), Subframe(kOwn, kHost, good, false), overlong});
    RxData d;
    d.Fc0 = FC0_QOS_DATA;
    d.Qos = {0x80, 0x00};
    d.Body = body;
    rig.Receive(d);
    const auto seen = rig.Indications();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Data, Pattern(20, 4));
}

TEST(RxDataLegacyAggregate, BothFramesAreIndicated) {
    RxDataRig rig;
    rig.pAd()->Mlme.OpStatusFlags.Or(OP_STATUS_PIGGYBACK_IN_USE);
    const Bytes second = Cat({Eth(kOwn, kHost, 0x08, 0x06), Pattern(28, 9)});   // an 802.3 frame, 42 bytes
    RxData d;
    d.Fc1 = FC1_FROM_DS | FC1_ORDER;
    d.PhyMode = 1;   // OFDM: the Order bit marks a two-frame aggregate
    // The body is the second frame's length, low byte first, then the first payload, then the
    // second frame. The first length is what remains: 92 - 2 - 42 = 48 bytes, or 40 once the SNAP
    // header is off.
    d.Body = Cat({{static_cast<UCHAR>(second.size()), 0x00}, Rfc1042(0x08, 0x00), kIp, second});
    rig.Receive(d);
    const auto seen = rig.Indications();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Header, Eth(kOwn, kHost, 0x08, 0x00));
    EXPECT_EQ(seen[0].Data, kIp);
    EXPECT_EQ(seen[1].Header, Eth(kOwn, kHost, 0x08, 0x06));
    EXPECT_EQ(seen[1].Data, Pattern(28, 9));
    EXPECT_EQ(rig.pAd()->Data.RxData.RxLegacyAggCount, 1u);
}

TEST(RxDataLegacyAggregate, LengthBeyondTheConvertedFrameIsDropped) {
    // L is checked against the payload before the LLC/SNAP header comes off: it must not wrap
    // the first frame's length afterwards.
    RxDataRig rig;
    rig.pAd()->Mlme.OpStatusFlags.Or(OP_STATUS_PIGGYBACK_IN_USE);
    RxData d;
    d.Fc1 = FC1_FROM_DS | FC1_ORDER;
    d.PhyMode = 1;
    // The claimed 12 bytes fit the 14 that follow the length field, but only 6 are left once the
    // 8-byte SNAP header is off, and 6 - 12 would wrap in unsigned arithmetic. Neither frame may
    // go up.
    d.Body = Cat({{12, 0x00}, Rfc1042(0x08, 0x00), Pattern(6, 1)});
    rig.Receive(d);
    EXPECT_TRUE(rig.Indications().empty());
    EXPECT_EQ(rig.pAd()->Data.RxData.RxShortCount, 1u);
}

// The defaults put calls into the same MSDU: same transmitter, same sequence number. A test breaks
// that by passing another value for one of them.
RxData Fragment(UCHAR frag, bool more, Bytes body, const Bytes& ta = kBssid, USHORT seq = 300) {
    RxData d;
    d.Frag = frag;
    d.Seq = seq;
    d.Fc1 = static_cast<UCHAR>(FC1_FROM_DS | (more ? FC1_MORE_FRAG : 0));
    d.A2 = ta;
    d.Body = std::move(body);
    return d;
}

TEST(RxDataFragments, InOrderFragmentsAreIndicatedOnceAsOnePacket) {
    RxDataRig rig;
    rig.Receive(Fragment(0, true, Cat({Rfc1042(0x08, 0x00), Pattern(100, 1)})));
    // Only fragment 0 carries the LLC/SNAP header; later fragments continue the data directly.
    rig.Receive(Fragment(1, true, Pattern(100, 2)));
    EXPECT_TRUE(rig.Indications().empty());
    rig.Receive(Fragment(2, false, Pattern(50, 3)));
    const auto seen = rig.Indications();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header, Eth(kOwn, kHost, 0x08, 0x00));
    EXPECT_EQ(seen[0].Data, Cat({Pattern(100, 1), Pattern(100, 2), Pattern(50, 3)}));
}

TEST(RxDataFragments, WithoutSnapTheLengthFieldCountsTheWholePacket) {
    RxDataRig rig;
    rig.Receive(Fragment(0, true, Pattern(60, 1)));
    rig.Receive(Fragment(1, false, Pattern(40, 2)));
    const auto seen = rig.Indications();
    ASSERT_EQ(seen.size(), 1u);
    // The length is 60 + 40 = 100, known only when the last fragment arrives. A header completed
    // from the first fragment alone would say 60.
    EXPECT_EQ(seen[0].Header, EthLen(kOwn, kHost, 100));
    EXPECT_EQ(seen[0].Data, Cat({Pattern(60, 1), Pattern(40, 2)}));
}

TEST(RxDataFragments, BrokenSequencesAreDiscarded) {
    const Bytes first = Cat({Rfc1042(0x08, 0x00), Pattern(100, 1)});
    RxData otherTa = Fragment(1, false, Pattern(10, 2), kStranger);
    // Each row breaks one rule and keeps the others. In Overflow the numbering is right and only
    // the size is wrong: 108 + 1500 + 800 = 2408 bytes.
    const std::vector<std::pair<const char*, std::vector<RxData>>> cases = {
        {"MissingMiddle", {Fragment(0, true, first), Fragment(2, false, Pattern(10, 2))}},
        {"OtherSequence", {Fragment(0, true, first), Fragment(1, false, Pattern(10, 2), kBssid, 301)}},
        {"OtherTransmitter", {Fragment(0, true, first), otherTa}},
        {"NoFirstFragment", {Fragment(1, false, Pattern(10, 2))}},
        {"Overflow", {Fragment(0, true, first), Fragment(1, true, Pattern(1500, 2)), Fragment(2, false, Pattern(800, 3))}},
    };
    for (const auto& [name, frames] : cases) {
        SCOPED_TRACE(name);
        RxDataRig rig;
        rig.pAd()->Ext.DirectLinkEnable = 0;
        // The stranger's frame must reach the reassembly: accept it as a direct-link frame would be.
        if (std::string(name) == "OtherTransmitter") rig.pAd()->Ext.DirectLinkEnable = 1, rig.pAd()->Ext.DirectLinkMode = DIRECT_LINK_MODE_TDLS;
        for (const RxData& d : frames) rig.Receive(d);
        EXPECT_TRUE(rig.Indications().empty());
        // At least one, not exactly one: once a sequence is broken, a later fragment that finds
        // nothing to join can be counted as well.
        EXPECT_GE(rig.pAd()->Data.RxData.RxFragDropCount, 1u);
        // The record must be closed after the failure, or a later fragment could join the remains.
        EXPECT_EQ(rig.pAd()->Data.RxData.Frag.InProgress.Read(), 0);
    }
}

TEST(RxDataBlockAck, OutOfOrderFramesLeaveInOrder) {
    RxDataRig rig;
    BATableInsertEntry(rig.pAd(), 1, 0, 9, 0, 64, 0, 1);   // recipient session, TID 0, last indicated 9
    rig.ba.Commands();
    // Writes the sequence number into the first two data bytes, low byte first, so that the order
    // of delivery can be read back from the packets. RI_BA marks the frame as one for the
    // reordering.
    auto frame = [](USHORT seq) {
        RxData d;
        d.Fc0 = FC0_QOS_DATA;
        d.Qos = {0x00, 0x00};
        d.Seq = seq;
        d.RxInfo |= RI_BA;
        d.Body = Cat({Rfc1042(0x08, 0x00), {static_cast<UCHAR>(seq), static_cast<UCHAR>(seq >> 8)}, Pattern(30, 1)});
        return d;
    };
    // After 9 the next frame due is 10, so 11 and 12 lie inside the window of 64 but behind a gap.
    rig.Receive(frame(11));
    rig.Receive(frame(12));
    EXPECT_TRUE(rig.Indications().empty());   // held until 10 comes
    // Filling the gap releases the whole run, 10, 11 and 12, within this one call.
    rig.Receive(frame(10));
    const auto seen = rig.Indications();
    ASSERT_EQ(seen.size(), 3u);
    for (USHORT i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].Header, Eth(kOwn, kHost, 0x08, 0x00));
        ASSERT_GE(seen[i].Data.size(), 2u);
        EXPECT_EQ(seen[i].Data[0], 10 + i);
    }
}

TEST(RxDataMlme, EapolGoesToTheDriversSupplicantWithItsHeader) {
    RxDataRig rig;
    rig.pAd()->Security.DriverSupplicant = 1;
    RxData d;
    d.Fc0 = FC0_QOS_DATA;
    d.Qos = {0x06, 0x00};
    // The QoS header is 26 bytes long, so the device pads it to 28 to align the body on 4 bytes.
    d.RxInfo |= RI_L2PAD;
    d.Body = EapolKeyBody(0x21);
    rig.Receive(d);
    EXPECT_TRUE(rig.Indications().empty());
    const auto queued = rig.MlmeFrames();
    ASSERT_EQ(queued.size(), 1u);
    // The queued copy has a plain 24-byte header: the QoS field and the padding are gone, though
    // its frame control still says QoS data, as the next check shows.
    ASSERT_EQ(queued[0].size(), 24u + d.Body.size());
    const Bytes header = {FC0_QOS_DATA, FC1_FROM_DS, 0, 0};
    EXPECT_TRUE(std::equal(header.begin(), header.end(), queued[0].begin()));
    // Offset 10 is A2, the transmitter, after frame control, duration and A1.
    EXPECT_TRUE(std::equal(kBssid.begin(), kBssid.end(), queued[0].begin() + 10));
    EXPECT_TRUE(std::equal(d.Body.begin(), d.Body.end(), queued[0].begin() + 24));
}

TEST(RxDataMlme, WithoutTheDriversSupplicantEapolGoesToTheStack) {
    RxDataRig rig;
    RxData d;
    d.Body = EapolKeyBody(0x21);
    rig.Receive(d);
    EXPECT_TRUE(rig.MlmeFrames().empty());
    const auto seen = rig.Indications();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header, Eth(kOwn, kHost, 0x88, 0x8E));
}

TEST(RxDataMlme, WpsEapIdentityRequestIsCapturedNotIndicated) {
    RxDataRig rig;
    rig.pAd()->Wps.Cfg.WscState = 2;
    rig.pAd()->Data.RxData.EapIdentity.Enable = 1;
    // EAPOL version 1, type 0 (EAP), length 5; EAP Request, id 1, length 5, type 1 (Identity).
    const Bytes body = Cat({Rfc1042(0x88, 0x8E), {0x01, 0x00, 0x00, 0x05, 0x01, 0x01, 0x00, 0x05, 0x01}});
    RxData d;
    d.Body = body;
    rig.Receive(d);
    EXPECT_TRUE(rig.Indications().empty());
    const RxEapIdentityCapture& cap = rig.pAd()->Data.RxData.EapIdentity;
    ASSERT_NE(cap.Buffer, nullptr);
    // The captured frame keeps its 802.11 header and LLC/SNAP header: 24 + 8 + 9 = 41 bytes.
    ASSERT_EQ(cap.Length, 24u + body.size());
    EXPECT_TRUE(std::equal(body.begin(), body.end(), cap.Buffer + 24));
}

}  // namespace
