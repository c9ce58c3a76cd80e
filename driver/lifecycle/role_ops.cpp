// The three role records and their choice. The soft access point's operations that are not
// built yet are its placeholders (driver/pending/ap.h).
#include "driver/ap/ap_periodic.h"
#include "driver/ap/ap_send.h"
#include "driver/core/role_ops.h"

#include "driver/cmd/cmd_handlers.h"
#include "driver/core/mlme_queue.h"
#include "driver/data/ba/ba_ori_upkeep.h"
#include "driver/data/hard_transmit.h"
#include "driver/data/rx_parse.h"
#include "driver/data/send_entry.h"
#include "driver/data/tx_senders.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/oid/oid_front.h"
#include "driver/oid/op_mode_switch.h"
#include "driver/oid/ap_oid.h"
#include "driver/ap/ap_msg_type.h"
#include "driver/ap/ap_rx.h"
#include "driver/sta/connect/tkip_countermeasure.h"
#include "driver/sta/upkeep/sta_periodic.h"

namespace {

// The station has no work of its own at the tick's second.
void StationTickSecond(QXMPAdapter*) {}

constexpr RoleOps STATION_OPS = {
    AdapterRole::Station,
    QXUSBRxPacket,
    QXUSBRxPacket,
    MlmeMsgTypeSubst,
    StaSendPackets,
    SendersHardTransmit,
    STAQueryInformation,
    STASetInformation,
    StationTickSecond,
    STAMlmePeriodicExec,
    StaAdaptTxRate,
    QXMPTkipCountermeasureDisassociate,
    QXMPLeaveSoftAp,
};

constexpr RoleOps SOFT_AP_OPS = {
    AdapterRole::SoftAp,
    QXUSBAPHandleRxPacket,
    QXUSBAPHandleRxPacket,
    APMsgTypeSubst,
    APSendPackets,
    APHardTransmit,
    APQueryInformation,
    APSetInformation,
    BAOriSessionSetupMaintain,
    APMlmePeriodicExec,
    ApAdaptTxRate,
    QXMPTkipCountermeasureDisassociate,   // the access point's own countermeasures come with it
    QXMPLeaveStation,
};

// A group owner runs the access point's frame paths in station operation mode: the station
// answers its information requests and leaves the soft access point at a switch, a completed
// bulk-in transfer goes to the station's parser (a held buffer to the access point's), and
// rate adaptation is the station's, which adapts as the access point does while the group runs.
constexpr RoleOps GROUP_OWNER_OPS = {
    AdapterRole::GroupOwner,
    QXUSBRxPacket,
    QXUSBAPHandleRxPacket,
    APMsgTypeSubst,
    APSendPackets,
    APHardTransmit,
    STAQueryInformation,
    STASetInformation,
    BAOriSessionSetupMaintain,
    APMlmePeriodicExec,
    StaAdaptTxRate,
    QXMPTkipCountermeasureDisassociate,
    QXMPLeaveSoftAp,
};

const RoleOps* RecordFor(const QXMPAdapter* pAd) {
    if (pAd->Ap.OpMode.Read() == OP_MODE_SOFT_AP) return &SOFT_AP_OPS;
    if (pAd->P2p.P2pRole == P2P_ROLE_GO) return &GROUP_OWNER_OPS;
    return &STATION_OPS;
}

}  // namespace

const RoleOps& RoleOf(const QXMPAdapter* pAd) {
    const RoleOps* ops = pAd->Role.Read();
    return ops != nullptr ? *ops : STATION_OPS;
}

void QXMPSelectRole(QXMPAdapter* pAd) { pAd->Role.Write(RecordFor(pAd)); }

void QXMPChangeOpMode(QXMPAdapter* pAd, UCHAR opMode) {
    pAd->Ap.OpMode.Write(opMode);
    QXMPSelectRole(pAd);
}
