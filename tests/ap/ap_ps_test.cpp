// Power save at the soft access point: the power-management bit of received frames, the
// release of held frames (one per PS-Poll, all on wake-up) to the best-effort queue, the TIM
// bit that clears with the last held frame and the TIM update posted when the bitmap changed;
// the group frames held for dozing stations, released right after the TBTT by the flush timer.
#include <gtest/gtest.h>

#include "driver/ap/ap_ps_poll.h"
#include "driver/ap/ap_ps_queue.h"
#include "driver/ap/ap_send.h"
#include "driver/ap/mac_table_upkeep.h"
#include "tests/ap/ap_send_rig.h"

using ap_send_test::ApSendRig;
using ap_send_test::StationAddr;
using tx_send_test::kGroup;

namespace {

constexpr UCHAR AC_CLASS_BE = 0;
constexpr UCHAR AC_CLASS_VO = 3;

// A dozing station with `count` frames held for it (classified as voice).
MacTableEntry* DozingWithFrames(ApSendRig& rig, UCHAR n, int count, std::vector<PNDIS_PACKET>* held) {
    rig.pAd()->Mlme.OpStatusFlags.Write(OP_STATUS_MEDIA_CONNECTED | OP_STATUS_WMM_IN_USE);
    MacTableEntry* e = rig.Station(n, SST_ASSOC, PWR_SAVE);
    for (int i = 0; i < count; ++i) held->push_back(rig.Ipv4To(StationAddr(n), 0xE0));
    rig.Send(*held);
    EXPECT_EQ(*held, rig.Held(e->PsQueue));
    rig.Posted();
    return e;
}

}  // namespace

// Each PS-Poll moves one frame, oldest first, to the best-effort queue (whatever class it was
// classified for); the TIM bit stays while frames remain and clears with the last, with one
// TIM update posted then.
TEST(ApPs, EachPsPollReleasesOneFrame) {
    ApSendRig rig;
    std::vector<PNDIS_PACKET> held;
    MacTableEntry* e = DozingWithFrames(rig, 1, 2, &held);
    const ULONG bit = 1u << e->Aid;
    ASSERT_EQ(bit, rig.Tim(0));

    APHandleRxPsPoll(rig.pAd(), StationAddr(1).data(), e->Aid, TRUE, FALSE);
    EXPECT_EQ(std::vector<PNDIS_PACKET>{held[0]}, rig.tx().Queue(AC_CLASS_BE));
    EXPECT_EQ(AC_CLASS_VO, ApTxAccessClass(held[0])) << "keeps its recorded class";
    EXPECT_EQ(std::vector<PNDIS_PACKET>{held[1]}, rig.Held(e->PsQueue));
    EXPECT_EQ(bit, rig.Tim(0));
    EXPECT_TRUE(rig.Posted().empty());

    e->PsQIdleCount = 2;
    APHandleRxPsPoll(rig.pAd(), StationAddr(1).data(), e->Aid, TRUE, FALSE);
    EXPECT_EQ(held, rig.tx().Queue(AC_CLASS_BE));
    EXPECT_TRUE(rig.Held(e->PsQueue).empty());
    EXPECT_EQ(nullptr, e->PsQueue.Tail);
    EXPECT_EQ(0u, rig.Tim(0));
    EXPECT_EQ(0u, e->PsQIdleCount);
    EXPECT_EQ(std::vector<InternalCmdCode>{INTCMD_AP_TIM_UPDATE}, rig.Posted());

    // Nothing left: nothing moves, the bitmap does not change, nothing is posted.
    APHandleRxPsPoll(rig.pAd(), StationAddr(1).data(), e->Aid, TRUE, FALSE);
    EXPECT_EQ(held, rig.tx().Queue(AC_CLASS_BE));
    EXPECT_TRUE(rig.Posted().empty());
    EXPECT_EQ(0u, rig.tx().CompletionCount());
}

// A PS-Poll whose AID belongs to another station releases nothing.
TEST(ApPs, PsPollWithAnotherStationsAidReleasesNothing) {
    ApSendRig rig;
    std::vector<PNDIS_PACKET> held;
    MacTableEntry* e = DozingWithFrames(rig, 1, 1, &held);
    APHandleRxPsPoll(rig.pAd(), StationAddr(7).data(), e->Aid, TRUE, FALSE);
    EXPECT_EQ(held, rig.Held(e->PsQueue));
    EXPECT_TRUE(rig.tx().Queue(AC_CLASS_BE).empty());
    EXPECT_EQ(1u << e->Aid, rig.Tim(0));
}

// A frame with the power-management bit clear after dozing releases every held frame at once,
// clears the TIM bit and posts one TIM update; a frame with the bit set from an awake station
// only records the doze. The previous mode is returned; an address that is not the entry's
// changes nothing, nor does a WCID of 32 or more.
TEST(ApPs, WakeUpReleasesEverythingAndDozeIsOnlyRecorded) {
    ApSendRig rig;
    std::vector<PNDIS_PACKET> held;
    MacTableEntry* e = DozingWithFrames(rig, 1, 3, &held);
    MacTableEntry* other = rig.Station(2);
    e->NoDataIdleCount = 40;

    EXPECT_EQ(PWR_SAVE, ApPsIndicate(rig.pAd(), StationAddr(9).data(), e->Aid, -40, PWR_ACTIVE));
    EXPECT_EQ(PWR_SAVE, e->PsMode.Read());
    EXPECT_EQ(40u, e->NoDataIdleCount);
    EXPECT_EQ(held, rig.Held(e->PsQueue));
    EXPECT_EQ(PWR_ACTIVE, ApPsIndicate(rig.pAd(), StationAddr(1).data(), 32, -40, PWR_SAVE));

    EXPECT_EQ(PWR_SAVE, ApPsIndicate(rig.pAd(), StationAddr(1).data(), e->Aid, -52, PWR_ACTIVE));
    EXPECT_EQ(held, rig.tx().Queue(AC_CLASS_BE));
    EXPECT_TRUE(rig.Held(e->PsQueue).empty());
    EXPECT_EQ(0u, rig.Tim(0));
    EXPECT_EQ(std::vector<InternalCmdCode>{INTCMD_AP_TIM_UPDATE}, rig.Posted());
    EXPECT_EQ(PWR_ACTIVE, e->PsMode.Read());
    EXPECT_EQ(0u, e->NoDataIdleCount);
    EXPECT_EQ(-52, e->LastRssi);

    EXPECT_EQ(PWR_ACTIVE, ApPsIndicate(rig.pAd(), StationAddr(2).data(), other->Aid, -60, PWR_SAVE));
    EXPECT_EQ(PWR_SAVE, other->PsMode.Read());
    EXPECT_TRUE(rig.Posted().empty());
    EXPECT_EQ(held, rig.tx().Queue(AC_CLASS_BE));
}

// A PS-Poll from a client whose four classes are all U-APSD is ignored by a group owner with
// WMM and U-APSD on; a plain soft access point releases a frame for it.
TEST(ApPs, GroupOwnerIgnoresPsPollOfAnAllUapsdClient) {
    for (const ULONG role : {P2P_ROLE_GO, ULONG(0)}) {
        SCOPED_TRACE(role);
        ApSendRig rig;
        std::vector<PNDIS_PACKET> held;
        MacTableEntry* e = DozingWithFrames(rig, 1, 1, &held);
        rig.pAd()->Ext.WmmCapable = 1;
        rig.pAd()->Ext.ApsdCapable = 1;
        rig.pAd()->P2p.P2pRole = role;
        e->AllAcUapsd = 1;
        APHandleRxPsPoll(rig.pAd(), StationAddr(1).data(), e->Aid, TRUE, FALSE);
        EXPECT_EQ(role == P2P_ROLE_GO ? held : std::vector<PNDIS_PACKET>{}, rig.Held(e->PsQueue));
        rig.pAd()->P2p.P2pRole = 0;
    }
}

// After the TBTT the flush timer moves every held group frame, in order, to the best-effort
// queue (keeping each one's recorded class), clears the group bit and posts the TIM update;
// with nothing held it does nothing.
TEST(ApPs, FlushTimerReleasesHeldGroupFrames) {
    ApSendRig rig;
    rig.pAd()->Mlme.OpStatusFlags.Write(OP_STATUS_MEDIA_CONNECTED | OP_STATUS_WMM_IN_USE);
    rig.pAd()->Ap.MacTab.AnyStationInPsm.Write(1);
    const std::vector<PNDIS_PACKET> group = {rig.Ipv4To(kGroup, 0xE0), rig.Ipv4To(kGroup, 0x00),
                                             rig.Ipv4To(kGroup, 0xA0)};
    rig.Send(group);
    rig.pAd()->Ap.Cfg.TimBitmap[0].Or(1u << 4);
    rig.Posted();

    ApMcastPsFlushTimer(nullptr, rig.pAd(), nullptr, nullptr);
    EXPECT_EQ(group, rig.tx().Queue(AC_CLASS_BE));
    EXPECT_EQ(AC_CLASS_VO, ApTxAccessClass(group[0]));
    EXPECT_EQ(0u, rig.pAd()->Ap.MacTab.McastPsQueue.Number.Read());
    EXPECT_EQ(nullptr, rig.pAd()->Ap.MacTab.McastPsQueue.Tail);
    EXPECT_EQ(1u << 4, rig.Tim(0)) << "only the group bit clears";
    EXPECT_EQ(std::vector<InternalCmdCode>{INTCMD_AP_TIM_UPDATE}, rig.Posted());

    ApMcastPsFlushTimer(nullptr, rig.pAd(), nullptr, nullptr);
    EXPECT_TRUE(rig.Posted().empty());
    EXPECT_EQ(group, rig.tx().Queue(AC_CLASS_BE));
}

// A PS-Poll brings one frame: More Data is marked on it while more frames wait, not on the last;
// frames released by a wake-up carry no mark.
TEST(ApPs, PsPollMarksMoreDataWhileMoreWait) {
    ApSendRig rig;
    std::vector<PNDIS_PACKET> held;
    MacTableEntry* e = DozingWithFrames(rig, 1, 2, &held);
    auto moreData = [](PNDIS_PACKET p) { return (TxReserved(p)->RateByte & TX_RESERVED_MORE_DATA_BIT) != 0; };
    APHandleRxPsPoll(rig.pAd(), StationAddr(1).data(), e->Aid, TRUE, FALSE);
    EXPECT_TRUE(moreData(held[0])) << "one more waits";
    EXPECT_EQ(ApSendRig::STATION_RATE, ApTxRateIndex(held[0])) << "the rate index is kept";
    APHandleRxPsPoll(rig.pAd(), StationAddr(1).data(), e->Aid, TRUE, FALSE);
    EXPECT_FALSE(moreData(held[1])) << "the last";

    std::vector<PNDIS_PACKET> more;
    MacTableEntry* f = DozingWithFrames(rig, 2, 2, &more);
    TxReserved(more[0])->RateByte |= TX_RESERVED_MORE_DATA_BIT;
    EXPECT_EQ(PWR_SAVE, ApPsIndicate(rig.pAd(), StationAddr(2).data(), f->Aid, -50, PWR_ACTIVE));
    EXPECT_FALSE(moreData(more[0]));
    EXPECT_FALSE(moreData(more[1]));
}

// The moment a station starts to doze, group frames are held for it (the upkeep's once-a-second
// pass would leave them unheld for up to a second); the upkeep clears the mark once none dozes.
TEST(ApPs, GroupFramesAreHeldFromTheMomentAStationDozes) {
    ApSendRig rig;
    rig.pAd()->Mlme.OpStatusFlags.Write(OP_STATUS_MEDIA_CONNECTED | OP_STATUS_WMM_IN_USE);
    MacTableEntry* e = rig.Station(1);
    EXPECT_EQ(0, rig.pAd()->Ap.MacTab.AnyStationInPsm.Read());
    EXPECT_EQ(PWR_ACTIVE, ApPsIndicate(rig.pAd(), StationAddr(1).data(), e->Aid, -50, PWR_SAVE));
    EXPECT_EQ(1, rig.pAd()->Ap.MacTab.AnyStationInPsm.Read());
    PNDIS_PACKET group = rig.Ipv4To(kGroup, 0);
    rig.Send({group});
    EXPECT_EQ(std::vector<PNDIS_PACKET>{group}, rig.Held(rig.pAd()->Ap.MacTab.McastPsQueue));
    EXPECT_TRUE(rig.tx().Queue(AC_CLASS_BE).empty());
    EXPECT_EQ(1u, rig.Tim(0) & 1u) << "the group bit";

    EXPECT_EQ(PWR_SAVE, ApPsIndicate(rig.pAd(), StationAddr(1).data(), e->Aid, -50, PWR_ACTIVE));
    MacTableMaintenance(rig.pAd());
    EXPECT_EQ(0, rig.pAd()->Ap.MacTab.AnyStationInPsm.Read());
    rig.Posted();
}
