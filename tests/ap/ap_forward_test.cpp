// The intra-BSS relay on its own: the own address is never relayed, a dozing station's frame
// waits in its power-save queue, and an exhausted packet pool loses a station-to-station frame
// (counted) while a group frame still goes to the host.
#include <gtest/gtest.h>

#include <vector>

#include "driver/ap/ap_forward.h"
#include "tests/ap/ap_rx_data_rig.h"

namespace {

using namespace ap_rx_data_test;

const Bytes kPayload = Pattern(32, 0x5A);

BOOLEAN Forward(QXMPAdapter* pAd, const Bytes& destination) {
    const Bytes header = Cat({destination, Sta(1), {0x08, 0x00}});
    return ApForwardIntraBss(pAd, header.data(), 14, kPayload.data(), ULONG(kPayload.size()));
}

TEST(ApForward, TheOwnAddressIsNeverRelayed) {
    ApRxDataRig rig;
    rig.Join(1);
    EXPECT_FALSE(Forward(rig.pAd(), kAp));
    EXPECT_TRUE(rig.Relays().empty());
}

TEST(ApForward, ADozingStationsFrameWaitsInItsPowerSaveQueue) {
    ApRxDataRig rig;
    rig.Join(1);
    MacTableEntry* dozing = rig.Join(2);
    dozing->PsMode.Write(PWR_SAVE);
    EXPECT_TRUE(Forward(rig.pAd(), Sta(2)));
    EXPECT_EQ(1u, dozing->PsQueue.Number.Read());
    const std::vector<Relayed> relayed = rig.Relays();
    ASSERT_EQ(1u, relayed.size());
    EXPECT_EQ(Cat({Sta(2), Sta(1), {0x08, 0x00}, kPayload}), relayed[0].Frame);
}

TEST(ApForward, AnExhaustedPoolLosesTheRelayButNotTheResult) {
    ApRxDataRig rig;
    rig.Join(1);
    rig.Join(2);
    std::vector<PNDIS_PACKET> held;
    for (;;) {
        NDIS_STATUS status = NDIS_STATUS_SUCCESS;
        PNDIS_PACKET p = nullptr;
        NdisAllocatePacket(&status, &p, rig.pAd()->Lifecycle.PacketPool);
        if (status != NDIS_STATUS_SUCCESS) break;
        held.push_back(p);
    }
    ASSERT_FALSE(held.empty());
    EXPECT_TRUE(Forward(rig.pAd(), Sta(2)));      // for a station: neither relayed nor indicated
    EXPECT_FALSE(Forward(rig.pAd(), kBroadcast));  // a group frame still goes to the host
    EXPECT_EQ(2u, rig.Counters().RelayFailed.Read());
    EXPECT_TRUE(rig.Relays().empty());
    for (PNDIS_PACKET p : held) NdisFreePacket(p);
}

}  // namespace
