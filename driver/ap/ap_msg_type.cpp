// Classification of the frames the soft access point queues for its machines.
#include "driver/ap/ap_msg_type.h"

#include <cstring>

#include "driver/ap/ap_assoc.h"
#include "driver/ap/ap_auth.h"
#include "driver/core/mlme_messages.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/vendor_ie.h"
#include "driver/pending/wps.h"

namespace {

constexpr ULONG NO_MACHINE = 0;

struct Route {
    ULONG Machine;
    ULONG Msg;
};

// Management subtypes with a fixed route; the others are decided below or refused.
constexpr Route MGMT_ROUTES[16] = {
    {MACHINE_AP_ASSOC, AP_ASSOC_MSG_PEER_ASSOC_REQ},     // 0
    {NO_MACHINE, 0},                                     // 1
    {MACHINE_AP_ASSOC, AP_ASSOC_MSG_PEER_REASSOC_REQ},   // 2
    {NO_MACHINE, 0},                                     // 3
    {MACHINE_AP_SYNC, AP_SYNC_MSG_PEER_PROBE_REQ},       // 4
    {MACHINE_AP_SYNC, AP_SYNC_MSG_P2P_PEER_FRAME},       // 5 probe response (see ToStationSync)
    {NO_MACHINE, 0},                                     // 6
    {NO_MACHINE, 0},                                     // 7
    {MACHINE_AP_SYNC, AP_SYNC_MSG_PEER_BEACON},          // 8 beacon (see ToStationSync)
    {NO_MACHINE, 0},                                     // 9
    {MACHINE_AP_ASSOC, AP_ASSOC_MSG_PEER_DISASSOC},      // 10
    {MACHINE_AP_AUTH_RSP, AP_AUTH_RSP_MSG_PEER_AUTH},    // 11 by its transaction sequence
    {MACHINE_AP_AUTH_RSP, AP_AUTH_RSP_MSG_PEER_DEAUTH},  // 12
    {NO_MACHINE, 0},                                     // 13 action: by category
    {NO_MACHINE, 0},                                     // 14
    {NO_MACHINE, 0},                                     // 15
};

constexpr ULONG ETHER_TYPE_OFFSET = HDR_LEN_3ADDR + 6;       // behind the LLC/SNAP header
constexpr ULONG EAPOL_TYPE_OFFSET = HDR_LEN_3ADDR + 8 + 1;   // header, LLC/SNAP, EAPOL version
constexpr ULONG EAP_CODE_OFFSET = EAPOL_TYPE_OFFSET + 3;     // after type and body length
constexpr ULONG AUTH_SEQ_OFFSET = HDR_LEN_3ADDR + BODY_AUTH_TRANSACTION_SEQ;
constexpr ULONG ACTION_CATEGORY_OFFSET = HDR_LEN_3ADDR + BODY_ACTION_CATEGORY;
constexpr ULONG P2P_ACTION_OUI = HDR_LEN_3ADDR + 1;
constexpr ULONG P2P_ACTION_SUBTYPE = P2P_ACTION_OUI + sizeof(P2P_IE_PREFIX);
constexpr ULONG P2P_ACTION_LAST_SUBTYPE = 3;

bool Is(ULONG* machine, ULONG* msgType, ULONG m, ULONG msg) {
    *machine = m;
    *msgType = msg;
    return true;
}

// A data frame is taken only when it carries EAPOL behind its LLC/SNAP header; the WPS
// machine also reads the EAP code, the authenticator the packet type alone.
bool ClassifyEapol(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLen, ULONG* machine, ULONG* msgType) {
    if (frameLen <= EAPOL_TYPE_OFFSET) return false;
    if (GetBe16(frame + ETHER_TYPE_OFFSET) != ETHERTYPE_EAPOL) return false;
    const UCHAR type = frame[EAPOL_TYPE_OFFSET];
    if (pAd->Wps.Cfg.WscState >= WSC_STATE_LINK_UP) {
        ULONG msg = 0;
        if (frameLen <= EAP_CODE_OFFSET || !WscMsgTypeSubst(type, frame[EAP_CODE_OFFSET], &msg)) return false;
        return Is(machine, msgType, MACHINE_WSC, msg);
    }
    // The packet type is the authenticator's message id (AP_MT2_EAPOL_*).
    if (type > EAPOL_PACKET_ASF_ALERT) return false;
    return Is(machine, msgType, MACHINE_AP_WPA, type);
}

// Beacons and probe responses go to the station's sync machine while Wi-Fi Direct scans in
// station operation.
bool ToStationSync(const QXMPAdapter* pAd) {
    return pAd->Ap.OpMode.Read() == OP_MODE_STA && QXMPTestFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS) &&
           pAd->P2p.P2pDiscoveryState != P2P_DISABLE;
}

bool ClassifyAction(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLen, ULONG* machine, ULONG* msgType) {
    if (frameLen <= ACTION_CATEGORY_OFFSET) return false;
    const UCHAR category = static_cast<UCHAR>(frame[ACTION_CATEGORY_OFFSET] & ~ACTION_CATEGORY_ERROR_BIT);
    if (category != CATEGORY_VENDOR) {
        const ULONG msg = category > ACTION_MSG_LAST_CATEGORY ? ACTION_MSG_MLME_NOP : category;
        return Is(machine, msgType, MACHINE_ACTION, msg);
    }
    if (frameLen <= P2P_ACTION_SUBTYPE) return false;
    if (std::memcmp(frame + P2P_ACTION_OUI, P2P_IE_PREFIX, sizeof(P2P_IE_PREFIX)) != 0) return false;
    // Before the group operates, only a device that will always be its owner takes them.
    if (pAd->P2p.Ctl.ConnectState < P2P_I_AM_GO_OP && pAd->P2p.Ctl.GoIntent != P2P_GO_INTENT_ALWAYS) return false;
    const UCHAR subtype = frame[P2P_ACTION_SUBTYPE];
    if (subtype > P2P_ACTION_LAST_SUBTYPE) return false;
    return Is(machine, msgType, MACHINE_P2P, subtype);
}

}  // namespace

BOOLEAN APMsgTypeSubst(QXMPAdapter* pAd, const UCHAR* frame, ULONG frameLen, ULONG* machine, ULONG* msgType) {
    if (frame == nullptr || frameLen < HDR_LEN_3ADDR) return FALSE;
    const USHORT fc = GetLe16(frame + HDR_FRAME_CONTROL);
    const UCHAR type = FrameTypeOf(fc);
    if (type == FC_TYPE_DATA) return ClassifyEapol(pAd, frame, frameLen, machine, msgType) ? TRUE : FALSE;
    if (type != FC_TYPE_MGMT) return FALSE;
    const UCHAR subtype = FrameSubtypeOf(fc);
    if (subtype >= SUBTYPE_ACTION && !PhyModeIsHt(pAd->Sta.Cfg.PhyMode)) return FALSE;
    if (subtype == SUBTYPE_ACTION || subtype == SUBTYPE_ACTION_NO_ACK)
        return ClassifyAction(pAd, frame, frameLen, machine, msgType) ? TRUE : FALSE;
    if (subtype == SUBTYPE_AUTH) {
        if (frameLen < AUTH_SEQ_OFFSET + 2) return FALSE;
        const USHORT sequence = GetLe16(frame + AUTH_SEQ_OFFSET);
        if (sequence != 1 && sequence != 3) return FALSE;
    }
    if (ToStationSync(pAd)) {
        if (subtype == SUBTYPE_BEACON) return Is(machine, msgType, MACHINE_SYNC, SYNC_MSG_PEER_BEACON) ? TRUE : FALSE;
        if (subtype == SUBTYPE_PROBE_RESP)
            return Is(machine, msgType, MACHINE_SYNC, SYNC_MSG_PEER_PROBE_RSP) ? TRUE : FALSE;
    }
    const Route& route = MGMT_ROUTES[subtype];
    if (route.Machine == NO_MACHINE) return FALSE;
    return Is(machine, msgType, route.Machine, route.Msg) ? TRUE : FALSE;
}
