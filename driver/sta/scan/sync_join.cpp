// The join request of the sync machine: takes the candidate into MlmeAux, sets the join's
// retry limits, tunes to the candidate's channel, probes it twice by name where probing is
// allowed and waits up to JOIN_BEACON_TIMEOUT_MS for its beacon or probe response.
#include "driver/newgen/baseband_ctrl.h"
#include "driver/radio/radar_channel.h"
#include "driver/sta/scan/sync_actions.h"

#include <algorithm>

#include "driver/chip/asic_init.h"
#include "driver/chip/led.h"
#include "driver/core/mlme_pool.h"
#include "driver/core/qxmp_timer.h"
#include "driver/data/mgmt_ring.h"
#include "driver/data/tx_suspend.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/radio/channel_switch.h"
#include "driver/radio/key_tables.h"
#include "driver/sta/connect/cntl_machine.h"
#include "driver/sta/connect/mlme_requests.h"
#include "driver/sta/scan/probe_request.h"
#include "driver/usb/register_access.h"

namespace {

// The join's retry limits in MAC_REG_TX_RETRY_CFG: bits 8-15 and 0-7.
constexpr ULONG JOIN_LONG_RETRY = 5;
constexpr ULONG JOIN_SHORT_RETRY = 3;

// Baseband values of chip C3D1 revision 0x0100 for 20 MHz after a 40 MHz link.
struct BbpWrite {
    UCHAR Id;
    UCHAR Value;
};
constexpr BbpWrite C3D1_BW20_BBP[] = {{69, 0x16}, {70, 0x08}, {73, 0x11}};

constexpr UCHAR RADAR_BAND_LOW[] = {52, 56, 60, 64};

void SetJoinRetryLimits(QXMPAdapter* pAd) {
    ULONG value = 0;
    // A failed read writes nothing back: the register's other bits are not known.
    if (NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_TX_RETRY_CFG, &value))) {
        if (pAd->Sta.Cfg.ChipTestMode != 1) value = (value & ~0xFFFFul) | JOIN_LONG_RETRY << 8 | JOIN_SHORT_RETRY;
        QXUSBWriteMACRegister(pAd, MAC_REG_TX_RETRY_CFG, value);
    }
    pAd->Mlme.OpStatusFlags.And(~OP_STATUS_RETRY_HIGH);
}

// With radar or carrier rules in force a visible BSS is probed only off the radar channels;
// a hidden one always (it answers nothing else).
bool JoinMayProbe(QXMPAdapter* pAd, const BssEntry& target) {
    const RadioSettings& radio = pAd->Radio.Cfg;
    if (radio.DfsEnable != 1 && radio.CarrierDetectEnable != 1) return true;
    if (target.HiddenInBeacon) return true;
    const UCHAR channel = target.Channel;
    const bool lowRadar = std::find(std::begin(RADAR_BAND_LOW), std::end(RADAR_BAND_LOW), channel) !=
                          std::end(RADAR_BAND_LOW);
    return !RadarChannelCheck(pAd, channel) && !lowRadar && radio.CarrierDetectEnable == 0;
}

// Sends the probe twice. Both buffers are taken first: without both nothing is sent and the
// one taken goes back. FALSE then.
bool SendJoinProbes(QXMPAdapter* pAd) {
    PUCHAR first = nullptr;
    PUCHAR second = nullptr;
    if (MlmeAllocateMemory(pAd, &first) != NDIS_STATUS_SUCCESS) return false;
    if (MlmeAllocateMemory(pAd, &second) != NDIS_STATUS_SUCCESS) {
        MlmeFreeMemory(pAd, first);
        return false;
    }
    const ULONG length = MakeJoinProbeRequest(pAd, first, TRUE);
    NdisMoveMemory(second, first, length);
    MiniportMMRequest(pAd, first, length);
    MiniportMMRequest(pAd, second, length);
    return true;
}

}  // namespace

void MlmeJoinReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    SyncCancelTimers(pAd);

    MlmeJoinReq request = {};
    NdisMoveMemory(&request, elem->Msg, std::min<ULONG>(elem->MsgLen, sizeof(request)));
    if (elem->MsgLen < sizeof(request) || request.BssIdx >= aux.SsidBssTab.BssNr.Read() ||
        request.BssIdx >= MAX_LEN_OF_BSS_TABLE) {
        // Connect control names only existing candidates; anything else is answered, not run.
        SyncSetState(pAd, SYNC_IDLE);
        MlmeCntlConfirm(pAd, CNTL_MSG_JOIN_CONF, MLME_STATUS_INVALID_FORMAT);
        return;
    }
    const BssEntry& target = aux.SsidBssTab.Entry[request.BssIdx];
    NdisMoveMemory(aux.Bssid, target.Bssid, MAC_ADDR_LEN);
    aux.SsidLen = std::min<UCHAR>(target.SsidLen, MAX_SSID_LEN);
    NdisZeroMemory(aux.Ssid, sizeof(aux.Ssid));
    NdisMoveMemory(aux.Ssid, target.Ssid, aux.SsidLen);
    aux.BssType = target.BssType;
    aux.Channel.Write(target.Channel);
    aux.CentralChannel = target.CentralChannel;

    SetJoinRetryLimits(pAd);

    ScanState& scan = pAd->Sta.Scan;
    bool tune = true;
    if (scan.JoinKeepChannel && scan.LinkWasUp) {
        scan.LinkWasUp = 0;
        tune = aux.Channel.Read() != pAd->Sta.Cfg.Channel.Read();
    }
    if (tune) {
        AsicSwitchChannel(pAd, aux.Channel.Read(), FALSE);
        AsicNopHook(pAd, aux.Channel.Read());
    }

    BbSetTxRxBwCtrl(pAd, BANDWIDTH_20);
    if (pAd->Sta.Cfg.ScanWithCurrentSsid && pAd->Chip.Asic.Link.Bandwidth == BANDWIDTH_40) {
        BbSetTxRxBwCtrl(pAd, BANDWIDTH_20);
        if (pAd->Chip.AsicVersionId == ASIC_VERSION_C3D1_0100)
            for (const BbpWrite& w : C3D1_BW20_BBP) QXUSBWriteBBPRegister(pAd, w.Id, w.Value);
        pAd->Chip.Asic.Link.Bandwidth = BANDWIDTH_20;
    }

    if (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED) QXUSBSuspendMsduTransmission(pAd);

    if (JoinMayProbe(pAd, target) && !SendJoinProbes(pAd)) {
        // Nothing would end the wait: connect control hears of it now.
        SyncSetState(pAd, SYNC_IDLE);
        MlmeCntlConfirm(pAd, CNTL_MSG_JOIN_CONF, MLME_STATUS_NO_RESOURCE);
        return;
    }

    if (aux.BssType == BSS_TYPE_ADHOC) {
        LEDConnectionStart(pAd);
        LEDConnectionCompletion(pAd, TRUE);
    }

    QXMPSetTimer(pAd, &aux.BeaconTimer, JOIN_BEACON_TIMEOUT_MS);
    SyncSetState(pAd, SYNC_JOIN_WAIT_BEACON);
    pAd->Sta.SuspendTxHeld = 0;
}
