// The soft access point's send classification: where each packet goes (its access class's
// send queue, the held group queue, a dozing station's power-save or U-APSD queue) with the
// WCID, user priority, access class, fragment count and rate index recorded in its reserved
// area, what is refused at once, and what is posted to the command thread. Expected values are
// the design's: the WMM user-priority mapping (0, 3 best effort; 1, 2 background; 4, 5 video;
// 6, 7 voice), fragments (length - 6) / (threshold - 28) rounded up, at most 64 held group
// frames.
#include <gtest/gtest.h>

#include <functional>

#include "driver/ap/ap_ps_queue.h"
#include "driver/ap/ap_send.h"
#include "driver/include/phy_cfg.h"
#include "tests/ap/ap_send_rig.h"

using ap_send_test::ApSendRig;
using ap_send_test::StationAddr;
using tx_send_test::Bytes;
using tx_send_test::EthFrame;
using tx_send_test::Ipv4;
using tx_send_test::kGroup;

namespace {

constexpr UCHAR AC_CLASS_BE = 0, AC_CLASS_BK = 1, AC_CLASS_VI = 2, AC_CLASS_VO = 3;

}  // namespace

// A group frame goes to its class's queue with WCID 0 and the group rate while no station dozes;
// with one dozing it is held, the TIM's group bit is set and the TIM update and the flush
// timer's arming are posted, in that order.
TEST(ApSend, GroupFrameQueuedOrHeldWhileAStationDozes) {
    ApSendRig rig;
    rig.pAd()->Mlme.OpStatusFlags.Write(OP_STATUS_MEDIA_CONNECTED | OP_STATUS_WMM_IN_USE);
    PNDIS_PACKET first = rig.Ipv4To(kGroup, 0xC0);   // user priority 6: voice
    rig.Send({first});
    ASSERT_EQ(std::vector<PNDIS_PACKET>{first}, rig.tx().Queue(AC_CLASS_VO));
    EXPECT_EQ(0, ApTxWcid(first));
    EXPECT_EQ(ApSendRig::GROUP_RATE, ApTxRateIndex(first));
    EXPECT_EQ(1, TxFragmentCount(first));
    EXPECT_EQ(6, TxUserPriority(first));
    EXPECT_EQ(0u, rig.Tim(0));
    EXPECT_TRUE(rig.Posted().empty());
    EXPECT_EQ(1u, rig.pAd()->Data.AcQueue[AC_CLASS_VO].QueuedCount.Read());

    rig.pAd()->Ap.MacTab.AnyStationInPsm.Write(1);
    PNDIS_PACKET second = rig.Ipv4To(kGroup, 0);
    rig.Send({second});
    EXPECT_EQ(std::vector<PNDIS_PACKET>{second}, rig.Held(rig.pAd()->Ap.MacTab.McastPsQueue));
    EXPECT_TRUE(rig.tx().Queue(AC_CLASS_BE).empty());
    EXPECT_EQ(1u, rig.Tim(0));
    EXPECT_EQ((std::vector<InternalCmdCode>{INTCMD_AP_TIM_UPDATE, INTCMD_AP_MCAST_PS_TIMER}), rig.Posted());
    EXPECT_EQ(2, rig.pAd()->Data.PendingSendCount.Read());
    EXPECT_EQ(0u, rig.tx().CompletionCount());
}

// The 64th held group frame is taken, the 65th completed with failure (its pending count
// returned).
TEST(ApSend, HeldGroupQueueTakesSixtyFourFrames) {
    ApSendRig rig;
    rig.pAd()->Ap.MacTab.AnyStationInPsm.Write(1);
    for (int i = 0; i < 64; ++i) rig.Send({rig.Ipv4To(kGroup, 0)});
    EXPECT_EQ(64u, rig.pAd()->Ap.MacTab.McastPsQueue.Number.Read());
    EXPECT_EQ(0u, rig.tx().CompletionCount());
    PNDIS_PACKET extra = rig.Ipv4To(kGroup, 0);
    rig.Send({extra});
    EXPECT_EQ(std::vector<NDIS_STATUS>{NDIS_STATUS_FAILURE}, rig.CompletionsOf(extra));
    EXPECT_EQ(64u, rig.pAd()->Ap.MacTab.McastPsQueue.Number.Read());
    EXPECT_EQ(64, rig.pAd()->Data.PendingSendCount.Read());
}

// Refused at once, with the pending count untouched: a unicast destination that is not in the
// table or only authenticated, and every packet while the access point may not carry data.
TEST(ApSend, UndeliverablePacketsFailAtOnce) {
    struct Case {
        const char* name;
        std::function<void(ApSendRig&)> arrange;
        UCHAR destination;   // 0: the group address
    };
    const Case cases[] = {
        {"unknown station", [](ApSendRig&) {}, 9},
        {"authenticated, not associated", [](ApSendRig& r) { r.Station(1, SST_AUTH); }, 1},
        {"not ready", [](ApSendRig& r) { r.pAd()->Ap.Thread.ApRunning.Write(0); }, 0},
        {"stopped",
         [](ApSendRig& r) { r.pAd()->Mlme.OpStatusFlags.Write(OP_STATUS_MEDIA_CONNECTED | OP_STATUS_AP_STOPPED); }, 0},
        {"radio off", [](ApSendRig& r) { QXMPSetFlag(r.pAd(), ADAPTER_FLAG_RADIO_OFF); }, 0},
        {"carrier detected",
         [](ApSendRig& r) {
             r.pAd()->Radio.Cfg.CarrierDetectEnable = 1;
             r.pAd()->Radio.CarrierDetected.Write(1);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApSendRig rig;
        c.arrange(rig);
        PNDIS_PACKET p = rig.Ipv4To(c.destination == 0 ? kGroup : StationAddr(c.destination), 0);
        rig.Send({p});
        EXPECT_EQ(std::vector<NDIS_STATUS>{NDIS_STATUS_FAILURE}, rig.CompletionsOf(p));
        EXPECT_EQ(0, rig.pAd()->Data.PendingSendCount.Read());
        for (UCHAR ac = 0; ac < 4; ++ac) EXPECT_TRUE(rig.tx().Queue(ac).empty());
        EXPECT_EQ(0u, rig.pAd()->Ap.MacTab.McastPsQueue.Number.Read());
    }
}

// A dozing legacy station's frames are held without limit with its TIM bit set, and its TIM
// update posted when the bit turns on;
// an awake station's go to the send queue with its WCID and rate.
TEST(ApSend, DozingStationsFramesHeldWithTheirTimBit) {
    ApSendRig rig;
    MacTableEntry* awake = rig.Station(1);
    MacTableEntry* dozing = rig.Station(2, SST_ASSOC, PWR_SAVE);
    PNDIS_PACKET toAwake = rig.Ipv4To(StationAddr(1), 0);
    rig.Send({toAwake});
    EXPECT_EQ(std::vector<PNDIS_PACKET>{toAwake}, rig.tx().Queue(AC_CLASS_BE));
    EXPECT_EQ(awake->Aid, ApTxWcid(toAwake));
    EXPECT_EQ(ApSendRig::STATION_RATE, ApTxRateIndex(toAwake));

    std::vector<PNDIS_PACKET> held;
    for (int i = 0; i < 100; ++i) held.push_back(rig.Ipv4To(StationAddr(2), 0));
    rig.Send(held);
    EXPECT_EQ(held, rig.Held(dozing->PsQueue));
    EXPECT_EQ(1u << dozing->Aid, rig.Tim(0));
    EXPECT_EQ(std::vector<InternalCmdCode>{INTCMD_AP_TIM_UPDATE}, rig.Posted())
        << "one TIM update when the bit turns on: the next beacon announces the frames";
    rig.Send({rig.Ipv4To(StationAddr(2), 0)});
    EXPECT_TRUE(rig.Posted().empty()) << "the bit was already on";
    EXPECT_EQ(0u, rig.tx().CompletionCount());
}

// U-APSD: a frame in a delivery-enabled class waits in the U-APSD queue without a TIM bit while
// only some classes are delivery-enabled; a frame of another class is held as for a legacy
// station; with all four classes the U-APSD frame sets the TIM bit too.
TEST(ApSend, UapsdStationsFramesWaitForTheirTrigger) {
    struct Case {
        const char* name;
        bool allFour;
        UCHAR tos;
        UCHAR ac;
        bool uapsdQueue;
        bool timBit;
    };
    const Case cases[] = {
        {"video, delivery-enabled", false, 0xA0, AC_CLASS_VI, true, false},
        {"best effort, not delivery-enabled", false, 0x00, AC_CLASS_BE, false, true},
        {"video, all four delivery-enabled", true, 0xA0, AC_CLASS_VI, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApSendRig rig;
        rig.pAd()->Mlme.OpStatusFlags.Write(OP_STATUS_MEDIA_CONNECTED | OP_STATUS_WMM_IN_USE);
        MacTableEntry* e = rig.Station(1, SST_ASSOC, PWR_SAVE);
        e->ClientFlags.Write(CLIENT_FLAG_WMM | CLIENT_FLAG_UAPSD);
        for (UCHAR ac = 0; ac < 4; ++ac) e->UapsdDeliveryAc[ac] = c.allFour || ac == AC_CLASS_VI || ac == AC_CLASS_VO;
        e->AllAcUapsd = c.allFour;
        PNDIS_PACKET p = rig.Ipv4To(StationAddr(1), c.tos);
        rig.Send({p});
        EXPECT_EQ(c.ac, ApTxAccessClass(p));
        EXPECT_EQ(c.uapsdQueue ? std::vector<PNDIS_PACKET>{p} : std::vector<PNDIS_PACKET>{},
                  rig.Held(e->UapsdQueue[c.ac]));
        EXPECT_EQ(c.uapsdQueue ? std::vector<PNDIS_PACKET>{} : std::vector<PNDIS_PACKET>{p}, rig.Held(e->PsQueue));
        EXPECT_EQ(c.timBit ? 1u << e->Aid : 0u, rig.Tim(0));
        EXPECT_EQ(0u, rig.tx().CompletionCount());
    }
}

// User priority and access class: from the IPv4 type of service (also after an 802.3 length
// and LLC/SNAP header), 0 for other frames or without WMM, best effort where the class needs
// admission.
TEST(ApSend, UserPriorityAndAccessClassFromTheIpv4Header) {
    struct Case {
        const char* name;
        bool wmm;
        Bytes frame;
        UCHAR acmClass;   // 4: none
        UCHAR up;
        UCHAR ac;
    };
    const Bytes dest = StationAddr(1);
    Bytes llc = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
    const Bytes ip = Ipv4(0x40);
    llc.insert(llc.end(), ip.begin(), ip.end());
    const Case cases[] = {
        {"TOS 0xB8: priority 5, video", true, EthFrame(dest, 0x0800, Ipv4(0xB8)), 4, 5, AC_CLASS_VI},
        {"TOS 0x20: priority 1, background", true, EthFrame(dest, 0x0800, Ipv4(0x20)), 4, 1, AC_CLASS_BK},
        {"TOS 0xE0: priority 7, voice", true, EthFrame(dest, 0x0800, Ipv4(0xE0)), 4, 7, AC_CLASS_VO},
        {"IPv4 after LLC/SNAP: priority 2", true, EthFrame(dest, static_cast<USHORT>(llc.size()), llc), 4, 2,
         AC_CLASS_BK},
        {"ARP", true, EthFrame(dest, 0x0806, Ipv4(0xE0)), 4, 0, AC_CLASS_BE},
        {"IPv6 version nibble", true, EthFrame(dest, 0x0800, Bytes{0x60, 0xE0, 0, 0}), 4, 0, AC_CLASS_BE},
        {"video needs admission", true, EthFrame(dest, 0x0800, Ipv4(0xB8)), AC_CLASS_VI, 0, AC_CLASS_BE},
        {"without WMM", false, EthFrame(dest, 0x0800, Ipv4(0xE0)), 4, 0, AC_CLASS_BE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApSendRig rig;
        rig.pAd()->Mlme.OpStatusFlags.Write(OP_STATUS_MEDIA_CONNECTED | (c.wmm ? OP_STATUS_WMM_IN_USE : 0));
        if (c.acmClass < 4) {
            rig.pAd()->Radio.Mac.ActiveEdcaParm.Valid = 1;
            rig.pAd()->Radio.Mac.ActiveEdcaParm.Acm[c.acmClass] = 1;
        }
        rig.Station(1);
        PNDIS_PACKET p = rig.tx().Packet(c.frame, {14});   // the IP header in a second buffer
        rig.Send({p});
        EXPECT_EQ(c.up, TxUserPriority(p));
        EXPECT_EQ(c.ac, ApTxAccessClass(p));
        EXPECT_EQ(std::vector<PNDIS_PACKET>{p}, rig.tx().Queue(c.ac));
    }
}

// Fragments under a 256-byte threshold with a legacy own transmit mode; one with an HT mode.
TEST(ApSend, FragmentCountFollowsTheThreshold) {
    struct Case {
        size_t length;
        ULONG ownMode;
        UCHAR fragments;
    };
    const Case cases[] = {
        {935, PHYCFG_MODE_OFDM, 5}, {234, PHYCFG_MODE_CCK, 1}, {235, PHYCFG_MODE_OFDM, 2}, {935, PHYCFG_MODE_HTMIX, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        ApSendRig rig;
        rig.pAd()->Data.Cfg.FragThreshold = 256;
        WRITE_PHY_CFG_MODE(rig.pAd(), &rig.pAd()->Rate.Cfg.HtTxPhy, c.ownMode);
        rig.Station(1);
        PNDIS_PACKET p = rig.Ipv4To(StationAddr(1), 0, c.length - 14 - 20);
        rig.Send({p});
        EXPECT_EQ(c.fragments, TxFragmentCount(p));
    }
}
