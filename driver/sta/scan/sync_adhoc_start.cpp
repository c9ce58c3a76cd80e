// The ad hoc start request of the sync machine: fills MlmeAux with the new network's
// identity, capability, rates and HT settings and tunes to the channel; link up then builds
// and starts its beacon.
#include "driver/sta/scan/sync_actions.h"

#include <algorithm>

#include "driver/chip/led.h"
#include "driver/core/random_byte.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/oid/phy_mode_apply.h"
#include "driver/radio/channel_switch.h"
#include "driver/radio/key_tables.h"
#include "driver/sta/checks/mlme_sanity.h"
#include "driver/sta/connect/cntl_machine.h"
#include "driver/sta/link/ht_negotiation.h"
#include "driver/sta/scan/probe_request_frame.h"
#include "driver/sta/scan/scan_engine.h"

namespace {

// WPS counts as open only when WscState is nonzero and WSC_OPTION_V1_ONLY is set. In that case the
// privacy bit stays off even with a cipher configured. With WscState 0, the cipher alone decides.
bool PrivacyOn(const QXMPAdapter* pAd) {
    const ULONG e = pAd->Security.Cfg.EncryptionStatus.Read();
    const bool encrypted = e == ENCRYPTION_WEP_ENABLED || e == ENCRYPTION_TKIP_ENABLED ||
                           e == ENCRYPTION_AES_ENABLED || e == ENCRYPTION_SMS4_ENABLED;
    const bool wpsOpen = pAd->Wps.Cfg.WscState != 0 && (pAd->Wps.Cfg.WscOptions & WSC_OPTION_V1_ONLY) != 0;
    return encrypted && !wpsOpen;
}

// The count is capped before the copy, so an oversized list is cut to BSS_RATE_LEN and cannot
// overrun out. QXMPCheckRates runs last and is handed outLen by pointer, so use the length it
// leaves, not count.
void CopyRates(QXMPAdapter* pAd, UCHAR* out, UCHAR* outLen, const UCHAR* rates, UCHAR count) {
    NdisZeroMemory(out, BSS_RATE_LEN);
    *outLen = std::min<UCHAR>(count, BSS_RATE_LEN);
    NdisMoveMemory(out, rates, *outLen);
    QXMPCheckRates(pAd, out, outLen);
}

// The HT settings of the new network: secondary side, centre channel and the two element
// bodies its beacon will carry.
void StartHt(QXMPAdapter* pAd, UCHAR channel) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    const MlmeSettings& mlme = pAd->Mlme.Cfg;
    // The side has to be chosen before extSide is read from CfgHt below.
    ChooseExtChannel(pAd, channel);
    const bool width40 = (mlme.OwnHtCapability.HtCapInfo & HT_CAP_CHANNEL_WIDTH_40) != 0;
    const UCHAR extSide = (mlme.CfgHt.AmpduChannel & HT_REC_EXT_CHANNEL_MASK) >> HT_REC_EXT_CHANNEL_SHIFT;
    // The centre of a 40 MHz pair lies two channels from the primary: primary 6 gives 8 with the
    // secondary above and 4 with it below. The last 2.4 GHz channel moves down by only one. At 20
    // MHz the caller's value, the primary itself, stays.
    if (width40) {
        if (extSide == EXT_CHANNEL_ABOVE) aux.CentralChannel = channel + 2;
        else aux.CentralChannel = channel == LAST_2G_CHANNEL ? channel - 1 : channel - 2;
    }
    QXMPUpdateHTIE(&mlme.CfgHt, &aux.HtCapability, aux.AddHtInfo);
    aux.HtCapabilityLen = sizeof(HtCapabilityIe);
    // The width bit and the operation fields are rewritten after QXMPUpdateHTIE has filled both
    // elements; doing this earlier would let that call overwrite them.
    aux.HtCapability.HtCapInfo = (aux.HtCapability.HtCapInfo & ~HT_CAP_CHANNEL_WIDTH_40) |
                                 (width40 ? HT_CAP_CHANNEL_WIDTH_40 : 0);
    UCHAR& info = aux.AddHtInfo[HT_OP_INFO_BYTE];
    info = (info & ~(HT_OP_SECONDARY_OFFSET_MASK | HT_OP_STA_CHANNEL_WIDTH_ANY)) |
           (extSide & HT_OP_SECONDARY_OFFSET_MASK) | (width40 ? HT_OP_STA_CHANNEL_WIDTH_ANY : 0);
    aux.AddHtInfo[HT_OP_PRIMARY_CHANNEL_BYTE] = channel;
}

}  // namespace

void MlmeStartReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    StaSettings& sta = pAd->Sta.Cfg;
    UCHAR ssid[MAX_SSID_LEN] = {};
    UCHAR ssidLen = 0;
    // A malformed request is refused before MlmeAux is touched, and connect control still gets its
    // confirm.
    if (!MlmeStartReqSanity(pAd, elem->Msg, elem->MsgLen, ssid, &ssidLen)) {
        SyncSetState(pAd, SYNC_IDLE);
        MlmeCntlConfirm(pAd, CNTL_MSG_START_CONF, MLME_STATUS_INVALID_FORMAT);
        return;
    }
    SyncCancelTimers(pAd);

    aux.BssType = BSS_TYPE_ADHOC;
    aux.SsidLen = std::min<UCHAR>(ssidLen, MAX_SSID_LEN);
    // Clearing the whole buffer first keeps the tail of a longer earlier SSID from surviving
    // behind a shorter one.
    NdisZeroMemory(aux.Ssid, sizeof(aux.Ssid));
    NdisMoveMemory(aux.Ssid, ssid, aux.SsidLen);
    MacAddrRandomLocal(pAd, aux.Bssid);

    aux.CapabilityInfo = CAP_INFO_IBSS | CAP_INFO_SHORT_SLOT | (PrivacyOn(pAd) ? CAP_INFO_PRIVACY : 0) |
                         (pAd->Data.Cfg.TxPreamble == PREAMBLE_SHORT ? CAP_INFO_SHORT_PREAMBLE : 0);
    aux.BeaconPeriod = sta.BeaconPeriod;
    aux.AtimWin = sta.AtimWindow;
    const UCHAR channel = sta.Channel.Read();
    aux.Channel.Write(channel);
    sta.CentralChannel = channel;
    // This is the 20 MHz default; StartHt replaces it only for a 40 MHz network, so it must be set
    // before that call.
    aux.CentralChannel = channel;

    CopyRates(pAd, aux.SupRate, &aux.SupRateLen, sta.SupRate, sta.SupRateLen);
    CopyRates(pAd, aux.ExtRate, &aux.ExtRateLen, sta.ExtRate, sta.ExtRateLen);
    const bool cckOnly14 = Channel14CckOnly(pAd, channel);
    // The trimming follows CopyRates because that call sets both lengths again. Only the first
    // CH14_CCK_RATES supported rates remain, and HT is ruled out below by the same flag.
    if (cckOnly14) {
        aux.SupRateLen = std::min<UCHAR>(aux.SupRateLen, CH14_CCK_RATES);
        aux.ExtRateLen = 0;
    }

    if (PhyModeIsHt(sta.PhyMode) && !cckOnly14 && sta.AdhocNMode) {
        StartHt(pAd, channel);
    } else {
        // A zero length marks the network as having no HT element, so values left from an earlier
        // join are not taken for this one.
        aux.HtCapabilityLen = 0;
        pAd->Sta.CurrentLinkParams.Ht.Enabled = 0;
    }

    NdisZeroMemory(&aux.EdcaParm, sizeof(aux.EdcaParm));
    NdisZeroMemory(aux.QbssLoad, sizeof(aux.QbssLoad));
    NdisZeroMemory(aux.QosCapability, sizeof(aux.QosCapability));

    AsicSwitchChannel(pAd, channel, FALSE);
    AsicNopHook(pAd, channel);
    LEDConnectionStart(pAd);
    LEDConnectionCompletion(pAd, TRUE);

    // The two flags exclude each other and tell link up which role this station has. They are set
    // even when the network runs without HT.
    pAd->Sta.Scan.AdhocStartHt40 = 1;
    pAd->Sta.Scan.AdhocJoinHt40 = 0;

    // The start finishes within this call without waiting for a timer, so the machine is idle
    // again before the confirm is sent.
    SyncSetState(pAd, SYNC_IDLE);
    MlmeCntlConfirm(pAd, CNTL_MSG_START_CONF, MLME_STATUS_SUCCESS);
}
