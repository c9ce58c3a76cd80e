// The adapter's role record: which record each operation mode and Wi-Fi Direct role gets,
// the one the registry's mode gives at start, and the switch through the operation-mode set
// request, after which the information requests and the receive path's management hand-off
// take the new role's operations at once.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/ap/ap_block.h"
#include "driver/ap/ap_msg_type.h"
#include "driver/ap/ap_periodic.h"
#include "driver/ap/ap_rx.h"
#include "driver/ap/ap_send.h"
#include "driver/cmd/cmd_handlers.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/role_ops.h"
#include "driver/data/ba/ba_ori_upkeep.h"
#include "driver/data/hard_transmit.h"
#include "driver/data/rx_parse.h"
#include "driver/data/send_entry.h"
#include "driver/data/tx_senders.h"
#include "driver/include/adapter.h"
#include "driver/include/oid_codes.h"
#include "driver/oid/oid_front.h"
#include "driver/oid/op_mode_switch.h"
#include "driver/oid/ap_oid.h"
#include "driver/sta/upkeep/sta_periodic.h"
#include "tests/support/adapter_rig.h"
#include "tests/support/cmd_thread_wait.h"
#include "tools/qxsim/station_link.h"

namespace {

using adapter_rig::AdapterRig;
using adapter_rig::Stage;

// Who runs each operation, as the design assigns it to the role.
struct Expected {
    AdapterRole role;
    NTSTATUS (*parseCompleted)(QXMPAdapter*, UCHAR, ULONG);
    NTSTATUS (*parseHeld)(QXMPAdapter*, UCHAR, ULONG);
    BOOLEAN (*classify)(QXMPAdapter*, const UCHAR*, ULONG, ULONG*, ULONG*);
    void (*send)(QXMPAdapter*, PPNDIS_PACKET, UINT);
    NDIS_STATUS (*hardTransmit)(QXMPAdapter*, PNDIS_PACKET, UCHAR, UCHAR, PNDIS_PACKET);
    NDIS_STATUS (*query)(QXMPAdapter*, NDIS_OID, PVOID, ULONG, PULONG, PULONG);
    NDIS_STATUS (*set)(QXMPAdapter*, NDIS_OID, PVOID, ULONG, PULONG, PULONG);
    bool baUpkeepOnTick;   // the tick's second runs the originator-session upkeep
    void (*periodic)(QXMPAdapter*);
    void (*rate)(QXMPAdapter*);
    void (*takeOver)(QXMPAdapter*);
};

const Expected STATION = {AdapterRole::Station, QXUSBRxPacket,       QXUSBRxPacket,       MlmeMsgTypeSubst,
                          StaSendPackets,       SendersHardTransmit, STAQueryInformation, STASetInformation,
                          false,                STAMlmePeriodicExec, StaAdaptTxRate,      QXMPLeaveSoftAp};
const Expected SOFT_AP = {AdapterRole::SoftAp, QXUSBAPHandleRxPacket, QXUSBAPHandleRxPacket, APMsgTypeSubst,
                          APSendPackets,       APHardTransmit,        APQueryInformation,    APSetInformation,
                          true,                APMlmePeriodicExec,    ApAdaptTxRate,         QXMPLeaveStation};
// Frames as the access point; information requests, the switch and rate adaptation as the
// station; a completed transfer to the station's parser, a held buffer to the access point's.
const Expected GROUP_OWNER = {AdapterRole::GroupOwner, QXUSBRxPacket,   QXUSBAPHandleRxPacket, APMsgTypeSubst,
                              APSendPackets,           APHardTransmit,  STAQueryInformation,   STASetInformation,
                              true,                    APMlmePeriodicExec, StaAdaptTxRate,     QXMPLeaveSoftAp};

void ExpectRecord(const Expected& e, const RoleOps& ops) {
    EXPECT_EQ(e.role, ops.Role);
    EXPECT_EQ(e.parseCompleted, ops.ParseCompletedRx);
    EXPECT_EQ(e.parseHeld, ops.ParseHeldRx);
    EXPECT_EQ(e.classify, ops.ClassifyMgmtFrame);
    EXPECT_EQ(e.send, ops.SendPackets);
    EXPECT_EQ(e.hardTransmit, ops.HardTransmit);
    EXPECT_EQ(e.query, ops.QueryInformation);
    EXPECT_EQ(e.set, ops.SetInformation);
    EXPECT_EQ(e.baUpkeepOnTick, ops.TickSecond == BAOriSessionSetupMaintain);
    EXPECT_EQ(e.periodic, ops.PeriodicExec);
    EXPECT_EQ(e.rate, ops.AdaptTxRate);
    EXPECT_EQ(e.takeOver, ops.TakeOver);
}

TEST(OpModeRoles, EachModeAndWifiDirectRoleGetsItsRecord) {
    const struct {
        const char* name;
        UCHAR opMode;
        ULONG p2pRole;
        const Expected& expected;
    } cases[] = {
        {"station", OP_MODE_STA, 0, STATION},
        {"Wi-Fi Direct client", OP_MODE_STA, P2P_ROLE_CLIENT, STATION},
        {"soft access point", OP_MODE_SOFT_AP, 0, SOFT_AP},
        {"soft access point with a group-owner role", OP_MODE_SOFT_AP, P2P_ROLE_GO, SOFT_AP},
        {"group owner", OP_MODE_STA, P2P_ROLE_GO, GROUP_OWNER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ad = std::make_unique<QXMPAdapter>();
        ExpectRecord(STATION, RoleOf(ad.get()));   // a context whose mode nobody chose yet
        ad->P2p.P2pRole = c.p2pRole;
        QXMPChangeOpMode(ad.get(), c.opMode);
        EXPECT_EQ(c.opMode, ad->Ap.OpMode.Read());
        ExpectRecord(c.expected, RoleOf(ad.get()));
    }
}

TEST(OpModeRoles, InitialiseTakesTheRegistrysMode) {
    const struct {
        const char* name;
        const char* registry;
        AdapterRole role;
    } cases[] = {
        {"no mode configured", "", AdapterRole::Station},
        {"station", "OpMode = 0", AdapterRole::Station},
        {"soft access point", "OpMode = 1", AdapterRole::SoftAp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        adapter_rig::Options options;
        options.registry = c.registry;
        AdapterRig rig("C8F1", Stage::FULLY_INITIALISED, options);
        ASSERT_TRUE(rig.Initialized());
        EXPECT_EQ(c.role, RoleOf(rig.Ad()).Role);
    }
}

// An Authentication with transaction sequence 2 (open system, status 0): the station's
// authentication machine takes it; the access point's classifier, which takes only the
// sequences a station sends an access point (1 and 3), refuses it.
std::vector<UCHAR> AuthSequence2() {
    std::vector<UCHAR> f(24 + 6, 0);
    f[0] = 0xB0;
    for (size_t i = 4; i < 22; ++i) f[i] = static_cast<UCHAR>(0x02 + i);
    f[24 + 2] = 2;   // transaction sequence
    return f;
}

BOOLEAN HandOver(QXMPAdapter* pAd, const std::vector<UCHAR>& frame) {
    return MlmeEnqueueForRecv(pAd, 0, 0, 0, 0, 0, static_cast<ULONG>(frame.size()), frame.data());
}

// The operation mode queried through NDIS: the station's handler and the access point's
// each answer it.
NDIS_STATUS QueryOpMode(AdapterRig& rig, ULONG* mode) {
    ULONG written = 0, needed = 0;
    *mode = 0xFFFFFFFF;
    return rig.Ndis().QueryInformation(OID_QX_OP_MODE, mode, sizeof(*mode), &written, &needed);
}

TEST(OpModeRoles, TheSwitchMovesTheRequestAndReceivePathsToTheNewRole) {
    AdapterRig rig("C8F1", Stage::FULLY_INITIALISED);
    ASSERT_TRUE(rig.Initialized());
    QXMPAdapter* pAd = rig.Ad();
    ULONG mode = 0;
    ASSERT_EQ(AdapterRole::Station, RoleOf(pAd).Role);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, QueryOpMode(rig, &mode));
    EXPECT_EQ(OP_MODE_STA, mode);
    EXPECT_EQ(TRUE, HandOver(pAd, AuthSequence2()));

    // The set request as NDIS sends it: the new role is in effect when the request returns.
    ASSERT_EQ(NDIS_STATUS_SUCCESS, qxsim::SetRequest(rig.Ndis(), OID_QX_OP_MODE_SET, {OP_MODE_SOFT_AP, 0, 0, 0}));
    EXPECT_EQ(AdapterRole::SoftAp, RoleOf(pAd).Role);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, QueryOpMode(rig, &mode));
    EXPECT_EQ(OP_MODE_SOFT_AP, mode);
    EXPECT_EQ(FALSE, HandOver(pAd, AuthSequence2()));
    // The command thread still ends the switch after the request's completion.
    WaitForCommandThread(pAd);

    // Back to station operation as the access point's own set handler will store it.
    QXMPChangeOpMode(pAd, OP_MODE_STA);
    EXPECT_EQ(AdapterRole::Station, RoleOf(pAd).Role);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, QueryOpMode(rig, &mode));
    EXPECT_EQ(OP_MODE_STA, mode);
    EXPECT_EQ(TRUE, HandOver(pAd, AuthSequence2()));

    // A group owner answers as the station and classifies as the access point.
    pAd->P2p.P2pRole = P2P_ROLE_GO;
    QXMPSelectRole(pAd);
    EXPECT_EQ(AdapterRole::GroupOwner, RoleOf(pAd).Role);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, QueryOpMode(rig, &mode));
    EXPECT_EQ(OP_MODE_STA, mode);
    EXPECT_EQ(FALSE, HandOver(pAd, AuthSequence2()));
    pAd->P2p.P2pRole = 0;
    QXMPSelectRole(pAd);
}

// A set request whose switch cannot be queued leaves the mode and its role as they were.
TEST(OpModeRoles, ARefusedSwitchKeepsTheRole) {
    AdapterRig rig("C8F1", Stage::FULLY_INITIALISED);
    ASSERT_TRUE(rig.Initialized());
    QXMPAdapter* pAd = rig.Ad();
    QXMPSetFlag(pAd, ADAPTER_FLAG_CMDQ_CLOSED);
    EXPECT_NE(NDIS_STATUS_SUCCESS, qxsim::SetRequest(rig.Ndis(), OID_QX_OP_MODE_SET, {OP_MODE_SOFT_AP, 0, 0, 0}));
    QXMPClearFlag(pAd, ADAPTER_FLAG_CMDQ_CLOSED);
    EXPECT_EQ(OP_MODE_STA, pAd->Ap.OpMode.Read());
    EXPECT_EQ(AdapterRole::Station, RoleOf(pAd).Role);
}

}  // namespace
