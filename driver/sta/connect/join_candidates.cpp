// The join-candidate iterators: IterateOnBssTab joins the candidate at MlmeAux.BssIdx with the
// ciphers chosen for it (or starts the ad hoc network, or ends the attempt when none is left),
// IterateOnRoamTab reassociates with the roaming candidate at MlmeAux.RoamIdx. They take
// candidates strictly by index; advancing after a failure is connect control's business.
#include "driver/chip/led.h"
#include "driver/core/mlme_queue.h"
#include "driver/data/tx_suspend.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/radio/channel_switch.h"
#include "driver/sta/connect/cntl_machine.h"
#include "driver/sta/connect/cntl_steps.h"
#include "driver/sta/connect/mlme_requests.h"
#include "driver/sta/connect/scan_for_connect.h"
#include "driver/sta/scan/bss_table.h"
#include "driver/sta/upkeep/upkeep.h"

namespace {

// The offer of one security element, as the BSS table keeps it.
struct CipherOffer {
    ULONG Pairwise;
    ULONG PairwiseAlt;           // ENCRYPTION_DISABLED: the element names one pairwise suite
    ULONG Group;
};

// The configured cipher when offered, else the second suite, else the fall-back.
ULONG PairwiseChoice(const CipherOffer& offer, ULONG configured, ULONG fallBack) {
    if (offer.Pairwise == configured) return offer.Pairwise;
    if (offer.PairwiseAlt != ENCRYPTION_DISABLED) return offer.PairwiseAlt;
    return fallBack;
}

// Back to the operating channel after the candidates ran out.
void BackToOperatingChannel(QXMPAdapter* pAd) {
    pAd->Sta.Connect.RoamingInProgress.Write(0);
    AsicSwitchChannel(pAd, pAd->Sta.Cfg.Channel.Read(), FALSE);
    SetCntlState(pAd, CNTL_IDLE);
    if (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED) QXUSBResumeMsduTransmission(pAd);
}

}  // namespace

bool CntlAdhocDfsForbidden(const QXMPAdapter* pAd, UCHAR channel) {
    return pAd->Radio.Cfg.DfsEnable == 1 && IsAdhocRadarChannel(channel);
}

void JoinChooseCiphers(QXMPAdapter* pAd, const BssEntry& candidate) {
    SecuritySettings& sec = pAd->Security.Cfg;
    ConnectState& connect = pAd->Sta.Connect;
    const ULONG configured = sec.OrigEncryptionStatus;
    sec.EncryptionStatus.Write(configured);   // the command thread and receive path read it
    sec.PairCipher = configured;
    sec.GroupCipher = configured;
    connect.GroupWepSuite = 0;
    connect.ApRsnCapabilities = 0;  // the join's RSN offer sets it below

    const CipherOffer wpa{candidate.WpaPairwiseCipher, candidate.WpaPairwiseCipherAux, candidate.WpaGroupCipher};
    const CipherOffer rsn{candidate.RsnPairwiseCipher, candidate.RsnPairwiseCipherAux, candidate.RsnGroupCipher};
    switch (sec.AuthMode) {
    case AUTH_MODE_WPA:
    case AUTH_MODE_WPA_PSK:
        sec.GroupCipher = wpa.Group;
        sec.PairCipher = PairwiseChoice(wpa, configured, ENCRYPTION_TKIP_ENABLED);
        connect.GroupWepSuite = candidate.GroupWepSuite;
        break;
    case AUTH_MODE_WPA2:
    case AUTH_MODE_WPA2_PSK:
        sec.GroupCipher = rsn.Group;
        sec.PairCipher = PairwiseChoice(rsn, configured, ENCRYPTION_TKIP_ENABLED);
        connect.ApRsnCapabilities = candidate.RsnCapability;
        connect.ApSha256Akm = candidate.RsnSha256Akm;
        connect.GroupWepSuite = candidate.GroupWepSuite;
        break;
    case AUTH_MODE_WAI_CERT:
    case AUTH_MODE_WAI_PSK:
        sec.GroupCipher = wpa.Group;
        sec.PairCipher = PairwiseChoice(wpa, configured, ENCRYPTION_SMS4_ENABLED);
        // The BSS table keeps no capability word of a WAPI offer.
        connect.ApRsnCapabilities = 0;
        break;
    default: break;
    }
    // The once-a-second tick reads the control word from timer context.
    Shared<ULONG>& ccx = pAd->Ext.Cfg.CcxControlWord;
    if ((candidate.CckmAkm & 0x1) != 0)
        ccx.Or(CCX_CONTROL_CCKM);
    else
        ccx.And(~CCX_CONTROL_CCKM);
    if (sec.PairCipher != sec.GroupCipher) connect.MixedCipher = 1;
}

void IterateOnBssTab(QXMPAdapter* pAd) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    const BssTable& candidates = aux.SsidBssTab;
    if (aux.BssIdx < candidates.BssNr.Read()) {
        JoinChooseCiphers(pAd, candidates.Entry[aux.BssIdx]);
        MlmeJoinReq join{};
        JoinParmFill(pAd, &join, aux.BssIdx);
        CntlQueueRequest(pAd, MACHINE_SYNC, SYNC_MSG_MLME_JOIN_REQ, MLME_JOIN_REQ_LEN, &join, CNTL_WAIT_JOIN);
        return;
    }
    // The ciphers go back to the configuration when no candidate is left.
    SecuritySettings& sec = pAd->Security.Cfg;
    sec.PairCipher = sec.GroupCipher = sec.OrigEncryptionStatus;
    sec.EncryptionStatus.Write(sec.OrigEncryptionStatus);
    pAd->Sta.Connect.GroupWepSuite = 0;

    if (pAd->Sta.Cfg.InfrastructureMode == 0) {
        if (CntlAdhocDfsForbidden(pAd, pAd->Sta.Cfg.Channel.Read())) {
            SetCntlState(pAd, CNTL_IDLE);
            return;
        }
        MlmeStartReq start{};
        StartParmFill(pAd, &start, aux.Ssid, aux.SsidLen);
        CntlQueueRequest(pAd, MACHINE_SYNC, SYNC_MSG_MLME_START_REQ, MLME_START_REQ_LEN, &start, CNTL_WAIT_START);
        return;
    }
    BackToOperatingChannel(pAd);
    LEDConnectionCompletion(pAd, FALSE);
    if (QXMPCheckCntlFlag(pAd)) MlmeAutoScan(pAd);
}

void IterateOnRoamTab(QXMPAdapter* pAd) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    if (aux.RoamIdx >= aux.RoamTab.BssNr.Read()) {
        BackToOperatingChannel(pAd);
        return;
    }
    const BssEntry& target = aux.RoamTab.Entry[aux.RoamIdx];
    AsicSwitchChannel(pAd, target.Channel, FALSE);
    MlmeAssocReq request{};
    AssocParmFill(pAd, &request, target.Bssid, target.CapabilityInfo, ASSOC_TIMEOUT_MS, pAd->Sta.ListenInterval);
    CntlQueueRequest(pAd, MACHINE_ASSOC, ASSOC_MSG_MLME_REASSOC_REQ, MLME_ASSOC_REQ_LEN, &request, CNTL_WAIT_REASSOC);
}
