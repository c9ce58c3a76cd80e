// The association machine's request actions: the refusals that keep a request off the air,
// then the (re)association request frame, its response timer and the wait state.
#include "driver/sta/auth/assoc_machine_actions.h"

#include "driver/chip/led.h"
#include "driver/core/mlme_messages.h"
#include "driver/core/mlme_pool.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/chip_id.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/sta/auth/assoc_request.h"
#include "driver/sta/auth/assoc_state.h"
#include "driver/sta/checks/mlme_sanity.h"
#include "driver/sta/connect/cntl_machine.h"
#include "driver/sta/connect/cntl_state.h"
#include "driver/sta/connect/mlme_requests.h"

namespace {

struct AssocRequest {
    UCHAR Addr[MAC_ADDR_LEN];
    USHORT CapabilityInfo;
    USHORT ListenInterval;
    ULONG Timeout;
};

// What differs between the two request kinds.
struct RequestKind {
    bool Reassociation;
    ULONG Confirm;       // CNTL_MSG_*_CONF
    ULONG WaitState;
};
constexpr RequestKind ASSOCIATION = {false, CNTL_MSG_ASSOC_CONF, ASSOC_WAIT_RSP};
constexpr RequestKind REASSOCIATION = {true, CNTL_MSG_REASSOC_CONF, REASSOC_WAIT_RSP};

QXMPTimer& TimerOf(QXMPAdapter* pAd, const RequestKind& kind) {
    return kind.Reassociation ? pAd->Sta.MlmeAux.ReassocTimer : pAd->Sta.MlmeAux.AssocTimer;
}

bool DiagnosticChannelRefused(const QXMPAdapter* pAd) {
    const MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    return (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_ENABLE) != 0 && pAd->Sta.Cfg.DiagnosticChannelMode == 0 &&
           aux.SsidLen == sizeof(DIAGNOSTIC_CHANNEL_SSID) &&
           NdisEqualMemory(aux.Ssid, DIAGNOSTIC_CHANNEL_SSID, sizeof(DIAGNOSTIC_CHANNEL_SSID));
}

// While TKIP countermeasures are in force the access point of the last link is not joined.
bool CountermeasureRefused(const QXMPAdapter* pAd, const UCHAR* addr) {
    return pAd->Security.TkipCountermeasureActive.Read() == 1 &&
           NdisEqualMemory(addr, pAd->Sta.Link.LastBssid, MAC_ADDR_LEN);
}

// Management frame protection that one side requires and the other cannot give.
bool PmfPolicyRefused(const QXMPAdapter* pAd) {
    const UCHAR ap = static_cast<UCHAR>(pAd->Sta.Connect.ApRsnCapabilities & (PMF_CONFIG_CAPABLE | PMF_CONFIG_REQUIRED));
    const UCHAR own = pAd->Security.Cfg.PmfConfig;
    return (ap == PMF_CONFIG_REQUIRED && (own & PMF_CONFIG_CAPABLE) != 0) ||
           (ap == 0 && own == (PMF_CONFIG_CAPABLE | PMF_CONFIG_REQUIRED));
}

// The refusal goes through a disassociation with reason 31 queued to this machine, which runs
// right after this action; connect control hears of it as a disassociation.
void RefusePmfPolicy(QXMPAdapter* pAd, const UCHAR* addr) {
    AssocSetState(pAd, ASSOC_IDLE);
    MlmeDisassocReq request{};
    DisassocParmFill(pAd, &request, addr, REASON_ROBUST_MGMT_POLICY_VIOLATION);
    MlmeEnqueue(pAd, MACHINE_ASSOC, ASSOC_MSG_MLME_DISASSOC_REQ, MLME_DISASSOC_REQ_LEN, &request);
    MlmeHandler(pAd);
    MlmeCntlConfirm(pAd, CNTL_MSG_DISASSOC_CONF, STATUS_CODE_ROBUST_MGMT_POLICY_VIOLATION);
}

// The E1C7 class shows a connection attempt on its second LED.
void ShowConnecting(QXMPAdapter* pAd) {
    const bool e1c7 = CHIP_ID_OF(pAd) == CHIP_ID_E1C7 || pAd->Usb.Device.UsbProductId == USB_PRODUCT_ID_E100;
    if (e1c7 && (pAd->Chip.EepromSettings.LedMode & LED_MODE_BITS) == LED_MODE_DUAL_14) QXMPSetLED(pAd, LED_CONNECTING);
}

void SendRequest(QXMPAdapter* pAd, MlmeQueueElem* elem, const RequestKind& kind) {
    AssocRequest r{};
    if (!MlmeAssocReqSanity(pAd, elem->Msg, elem->MsgLen, r.Addr, &r.CapabilityInfo, &r.Timeout, &r.ListenInterval)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "(re)association request of %u bytes refused", elem->MsgLen);
        AssocFinish(pAd, ASSOC_IDLE, kind.Confirm, MLME_STATUS_INVALID_FORMAT);
        return;
    }
    if ((!kind.Reassociation && DiagnosticChannelRefused(pAd)) || CountermeasureRefused(pAd, r.Addr)) {
        AssocFinish(pAd, ASSOC_IDLE, kind.Confirm, MLME_STATUS_STATE_MACHINE_REJECT);
        return;
    }
    if (!kind.Reassociation && PmfPolicyRefused(pAd)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "association refused: management frame protection policy");
        RefusePmfPolicy(pAd, r.Addr);
        return;
    }

    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(&TimerOf(pAd, kind), &cancelled);
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    // An association names its access point even when it cannot be sent.
    if (!kind.Reassociation) NdisMoveMemory(aux.Bssid, r.Addr, MAC_ADDR_LEN);
    PUCHAR frame = nullptr;
    if (MlmeAllocateMemory(pAd, &frame) != NDIS_STATUS_SUCCESS) {
        AssocFinish(pAd, ASSOC_IDLE, kind.Confirm, MLME_STATUS_NO_RESOURCE);
        return;
    }
    ULONG length = 0;
    if (kind.Reassociation) {
        NdisMoveMemory(aux.Bssid, r.Addr, MAC_ADDR_LEN);
        length = MakeReassocRequestFrame(pAd, r.Addr, r.CapabilityInfo, r.ListenInterval, frame);
    } else {
        ShowConnecting(pAd);
        length = MakeAssocRequestFrame(pAd, r.Addr, r.CapabilityInfo, r.ListenInterval, frame);
        pAd->Sta.Assoc.EarlyEapKeep.Write(static_cast<UCHAR>(1));
    }
    MiniportMMRequest(pAd, frame, length);

    QXMPSetTimer(pAd, &TimerOf(pAd, kind), r.Timeout);
    AssocSetState(pAd, kind.WaitState);
    NdisZeroMemory(&pAd->Ext.CcxNeighborList, sizeof(pAd->Ext.CcxNeighborList));
}

}  // namespace

void MlmeAssocReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem) { SendRequest(pAd, elem, ASSOCIATION); }

void MlmeReassocReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem) { SendRequest(pAd, elem, REASSOCIATION); }
