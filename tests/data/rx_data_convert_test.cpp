// Data frames through the data-frame steps into 802.3 packets: the LLC/SNAP conversions, the
// source address, the QoS, HT-control and pad fields, the length limit, and what is refused
// before conversion.
#include <gtest/gtest.h>

#include "tests/support/rx_data_support.h"

namespace {

using namespace rx_data_test;

struct ConvertCase {
    const char* Name;
    RxData Frame;
    Bytes Header;     // expected 802.3 header
    Bytes Data;       // expected packet
};

RxData With(Bytes body, UCHAR fc0 = FC0_DATA, Bytes qos = {}, ULONG extraInfo = 0, Bytes htc = {},
            UCHAR fc1 = FC1_FROM_DS) {
    RxData d;
    d.Fc0 = fc0;
    d.Fc1 = fc1;
    d.Body = std::move(body);
    d.Qos = std::move(qos);
    d.HtControl = std::move(htc);
    d.RxInfo |= extraInfo;
    return d;
}

const Bytes kIp = Pattern(40, 0x10);

std::vector<ConvertCase> Cases() {
    return {
        {"Rfc1042Ipv4", With(Cat({Rfc1042(0x08, 0x00), kIp})), Eth(kOwn, kHost, 0x08, 0x00), kIp},
        // IPX and AARP under RFC 1042 keep their LLC/SNAP header behind a length field.
        {"Rfc1042IpxKeepsSnap", With(Cat({Rfc1042(0x81, 0x37), kIp})), EthLen(kOwn, kHost, 48),
         Cat({Rfc1042(0x81, 0x37), kIp})},
        {"Rfc1042AarpKeepsSnap", With(Cat({Rfc1042(0x80, 0xF3), kIp})), EthLen(kOwn, kHost, 48),
         Cat({Rfc1042(0x80, 0xF3), kIp})},
        {"BridgeTunnelIpx", With(Cat({Tunnel(0x81, 0x37), kIp})), Eth(kOwn, kHost, 0x81, 0x37), kIp},
        {"BridgeTunnelOther", With(Cat({Tunnel(0x08, 0x00), kIp})), Eth(kOwn, kHost, 0x08, 0x00), kIp},
        {"NoSnapLengthField", With(Pattern(30, 0x42)), EthLen(kOwn, kHost, 30), Pattern(30, 0x42)},
        {"QosFieldStripped", With(Cat({Rfc1042(0x08, 0x00), kIp}), FC0_QOS_DATA, {0x00, 0x00}),
         Eth(kOwn, kHost, 0x08, 0x00), kIp},
        // The pad bytes lie between header and body; the MPDU length does not count them.
        {"QosWithPad", With(Cat({Rfc1042(0x08, 0x00), kIp}), FC0_QOS_DATA, {0x05, 0x00}, RI_L2PAD),
         Eth(kOwn, kHost, 0x08, 0x00), kIp},
        {"HtControlAndPad",
         With(Cat({Rfc1042(0x08, 0x00), kIp}), FC0_QOS_DATA, {0x00, 0x00}, RI_L2PAD, {0x11, 0x22, 0x33, 0x44},
              FC1_FROM_DS | FC1_ORDER),
         Eth(kOwn, kHost, 0x08, 0x00), kIp},
        {"Longest", With(Cat({Rfc1042(0x08, 0x00), Pattern(1500, 1)})), Eth(kOwn, kHost, 0x08, 0x00),
         Pattern(1500, 1)},
    };
}

TEST(RxDataConvert, FramesBecomeTheExpected8023Packets) {
    for (const ConvertCase& c : Cases()) {
        SCOPED_TRACE(c.Name);
        RxDataRig rig;
        rig.Receive(c.Frame);
        const auto seen = rig.Indications();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].Header, c.Header);
        EXPECT_EQ(seen[0].Data, c.Data);
        EXPECT_EQ(rig.pAd()->Data.IndicatedFrameCount.Read(), 1u);
        EXPECT_EQ(rig.pAd()->Data.RxDataFrameCount.Read(), 1u);
    }
}

TEST(RxDataConvert, PacketAbove1500BytesIsNotIndicated) {
    RxDataRig rig;
    rig.Receive(With(Cat({Rfc1042(0x08, 0x00), Pattern(1501, 1)})));
    EXPECT_TRUE(rig.Indications().empty());
    EXPECT_EQ(rig.pAd()->Data.IndicatedFrameCount.Read(), 0u);
}

TEST(RxDataConvert, SourceAddressFollowsTheLink) {
    // Ad hoc: no infrastructure link; the BSSID is Address 3 and the sender Address 2.
    RxDataRig rig;
    rig.pAd()->Mlme.OpStatusFlags.Write(OP_STATUS_ADHOC_ON | OP_STATUS_MEDIA_CONNECTED);
    RxData d = With(Cat({Rfc1042(0x08, 0x00), kIp}), FC0_DATA, {}, 0, {}, 0x00);
    d.A2 = kStranger;
    d.A3 = kBssid;
    rig.Receive(d);
    const auto seen = rig.Indications();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Header, Eth(kOwn, kStranger, 0x08, 0x00));
}

struct RefusedCase {
    const char* Name;
    RxData Frame;
    ULONG OpStatus;
    bool Counted;         // in RxDataFrameCount (it passed the address acceptance)
    ULONG ShortCount;     // expected RxShortCount
};

TEST(RxDataConvert, RefusedFramesAreNeverIndicated) {
    RxData stranger = With(ArpBody());
    stranger.A2 = kStranger;
    RxData notMyBss = With(ArpBody());
    notMyBss.RxInfo = RI_U2M;
    const std::vector<RefusedCase> cases = {
        {"MediaDisconnected", With(ArpBody()), OP_STATUS_INFRA_ON, false, 0},
        {"TransmitterNotTheBssid", stranger, OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, false, 0},
        {"NullFrame", With({}, FC0_NULL), OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, false, 0},
        {"NotMyBss", notMyBss, OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, true, 0},
        // A QoS frame without room for its QoS field, and an HT-control field cut short.
        {"QosFieldMissing", With({}, FC0_QOS_DATA), OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, true, 1},
        {"HtControlCutShort", With({}, FC0_QOS_DATA, {0x00, 0x00}, 0, {0x11, 0x22}, FC1_FROM_DS | FC1_ORDER),
         OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, true, 1},
        {"EmptyPayload", With({}), OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, true, 0},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        RxDataRig rig;
        rig.pAd()->Mlme.OpStatusFlags.Write(c.OpStatus);
        rig.Receive(c.Frame);
        EXPECT_TRUE(rig.Indications().empty());
        EXPECT_EQ(rig.pAd()->Data.RxDataFrameCount.Read(), c.Counted ? 1u : 0u);
        EXPECT_EQ(rig.pAd()->Data.RxData.RxShortCount, c.ShortCount);
    }
}

TEST(RxDataConvert, FrameShorterThanItsHeaderIsDroppedAndCounted) {
    // An acknowledgement-sized record must not wrap the payload length.
    RxDataRig rig;
    RxData d = With({});
    Record r(d);
    r.Frame()->MpduLength = 10;
    r.Frame()->PayloadLength = 10u - 24u;   // what "M - 24" gives unsigned
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    QXMPRxDataFrame(rig.pAd(), r.Frame());
    KeLowerIrql(old);
    EXPECT_TRUE(rig.Indications().empty());
    EXPECT_EQ(rig.pAd()->Data.RxData.RxShortCount, 1u);
}

}  // namespace
