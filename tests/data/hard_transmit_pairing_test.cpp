// Pairing in the hard transmit: a second packet carried as the second A-MSDU subframe or
// after the first as an 802.3 frame (two-frame aggregation), byte for byte as the simulated
// device decodes them, and the cases where the second packet stays queued.
#include "driver/data/hard_transmit.h"

#include <gtest/gtest.h>

#include "driver/peer/mac_table.h"
#include "tests/support/hard_tx_support.h"

namespace {

using namespace hard_tx_test;

const Bytes PEER2 = {0x02, 0x66, 0x66, 0x66, 0x66, 0x02};

void SetApMode(QXMPAdapter* pAd, ULONG mode) {
    PhyCfg* phy = &pAd->Ap.MacTab.Content[1].HTPhyMode;
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, phy, 0);
    WRITE_PHY_CFG_MODE(pAd, phy, mode);
    WRITE_PHY_CFG_MCS(pAd, phy, 7);
}

bool CompletedOnce(BulkRig& rig, PNDIS_PACKET p) {
    size_t n = 0;
    for (const auto& c : Completions(rig))
        if (c.packet == p && c.status == NDIS_STATUS_SUCCESS) ++n;
    return n == 1;
}

TEST(HardTransmitPairing, AmsduOfOneAndTwoBytePayloads) {
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    Prepare(pAd, Mode::INFRA, true);
    SetApMode(pAd, PHYCFG_MODE_HTMIX);
    Packets packets;
    const Bytes p1 = {0x11}, p2 = {0x21, 0x22};
    PNDIS_PACKET first = packets.Make(Ethernet(PEER, 0x0800, p1), 0, 1, {14});
    PNDIS_PACKET second = packets.Make(Ethernet(PEER2, 0x0806, p2), 0, 1, {15});
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXUSBHardTransmit(pAd, first, 1, 0, second));
    const std::vector<SimTxRecord> records = Sent(rig, 0);
    ASSERT_EQ(1u, records.size());
    // QoS Control with the A-MSDU bit; subframe lengths 9 and 10 (big-endian); the first
    // subframe (23 bytes) padded with one zero byte to a multiple of 4.
    const Bytes expected = Cat({{0x88, 0x01, 0, 0}, BSSID, OWN, PEER, {0, 0}, {0x80, 0x00},
                                PEER, OWN, {0x00, 0x09}, RFC1042, Be16(0x0800), p1, {0x00},
                                PEER2, OWN, {0x00, 0x0A}, RFC1042, Be16(0x0806), p2});
    EXPECT_EQ(expected, WithoutDurationAndSequence(records[0].frame));
    EXPECT_EQ(74, records[0].mpduLength);
    EXPECT_TRUE(CompletedOnce(rig, first));
    EXPECT_TRUE(CompletedOnce(rig, second));
    EXPECT_EQ(1u, pAd->Data.PairedFrameCount.Read());
    EXPECT_EQ(1u, pAd->Data.Counters.TransmittedFragmentCount.Read());
    EXPECT_EQ(6, pAd->Data.PendingSendCount.Read()) << "both packets completed";
}

TEST(HardTransmitPairing, TwoFrameAggregationCarriesTheSecondAsAnEthernetFrame) {
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    Prepare(pAd, Mode::INFRA);
    pAd->Mlme.OpStatusFlags.Or(OP_STATUS_PIGGYBACK_IN_USE);
    SetApMode(pAd, PHYCFG_MODE_OFDM);
    Packets packets;
    const Bytes p1 = Pattern(5, 1);
    const Bytes secondFrame = Ethernet(PEER2, 0x0800, Pattern(7, 2));
    PNDIS_PACKET first = packets.Make(Ethernet(PEER, 0x0800, p1));
    PNDIS_PACKET second = packets.Make(secondFrame, 0, 1, {14, 17});
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXUSBHardTransmit(pAd, first, 1, 2, second));
    const std::vector<SimTxRecord> records = Sent(rig, 2);
    ASSERT_EQ(1u, records.size());
    // Order bit; after the header the second packet's length (little-endian), then the first
    // packet's encapsulation and payload, then the second packet whole, with no padding.
    const Bytes expected = Cat({{0x08, 0x81, 0, 0}, BSSID, OWN, PEER, {0, 0}, Le16(21), RFC1042, Be16(0x0800), p1,
                                secondFrame});
    EXPECT_EQ(expected, WithoutDurationAndSequence(records[0].frame));
    EXPECT_TRUE(CompletedOnce(rig, first));
    EXPECT_TRUE(CompletedOnce(rig, second));
    EXPECT_EQ(1u, pAd->Data.PairedFrameCount.Read());
}

struct UnpairedCase {
    const char* name;
    bool wmmHt;              // HT peer with A-MPDU (A-MSDU pairing), else legacy peer
    bool piggyback;
    uint16_t firstType;
    Bytes firstDestination;
    uint16_t secondType;
    size_t firstPayload;
    size_t secondPayload;
};

// A DHCP client message behind a 20-byte IPv4 header.
Bytes Dhcp() {
    Bytes ip(20, 0);
    ip[0] = 0x45;
    ip[9] = 17;
    return Cat({ip, {0x00, 68, 0x00, 67, 0x00, 0x10, 0, 0}});
}

TEST(HardTransmitPairing, TheSecondPacketStaysQueuedWhenItCannotTravelAlong) {
    const UnpairedCase cases[] = {
        {"legacy peer without two-frame aggregation", false, false, 0x0800, PEER, 0x0800, 10, 10},
        {"802.3 length field: no subframe header possible", true, false, 0x0020, PEER, 0x0800, 32, 10},
        {"broadcast DHCP first", true, false, 0x0800, BROADCAST, 0x0800, 0, 10},
        {"EAPOL second", true, false, 0x0800, PEER, 0x888E, 10, 10},
        {"the pair would not fit one ring record", true, false, 0x0800, PEER, 0x0800, 2000, 2100},
    };
    for (const UnpairedCase& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        Prepare(pAd, Mode::INFRA, c.wmmHt);
        if (c.piggyback) pAd->Mlme.OpStatusFlags.Or(OP_STATUS_PIGGYBACK_IN_USE);
        SetApMode(pAd, c.wmmHt ? PHYCFG_MODE_HTMIX : PHYCFG_MODE_OFDM);
        Packets packets;
        const Bytes firstPayload = c.firstDestination == BROADCAST ? Dhcp() : Pattern(c.firstPayload, 3);
        PNDIS_PACKET first = packets.Make(Ethernet(c.firstDestination, c.firstType, firstPayload));
        PNDIS_PACKET second = packets.Make(Ethernet(PEER2, c.secondType, Pattern(c.secondPayload, 4)));
        ASSERT_EQ(NDIS_STATUS_NOT_COPIED, QXUSBHardTransmit(pAd, first, 1, 1, second));
        const std::vector<SimTxRecord> records = Sent(rig, 1);
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(Bytes(firstPayload.end() - 4, firstPayload.end()),
                  Bytes(records[0].frame.end() - 4, records[0].frame.end()))
            << "the first packet ends the frame";
        EXPECT_EQ(0, FrameControl(records[0].frame) & FC_ORDER);
        ASSERT_EQ(1u, Completions(rig).size());
        EXPECT_EQ(first, Completions(rig)[0].packet);
        EXPECT_EQ(0u, pAd->Data.PairedFrameCount.Read());
        EXPECT_EQ(0u, pAd->Data.Counters.TransmittedFragmentCount.Read()) << "counted when the call succeeds";
    }
}

}  // namespace
