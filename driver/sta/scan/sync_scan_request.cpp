// The scan request of the sync machine: checks it, prepares the link for the scan (retries,
// held traffic, the access point told to buffer, the bandwidth saved), picks the first channel
// and starts the scan engine's walk.
#include "driver/newgen/baseband_ctrl.h"
#include "driver/sta/scan/sync_actions.h"

#include <algorithm>

#include "driver/chip/radio_power.h"
#include "driver/core/mlme_queue.h"
#include "driver/data/tx_suspend.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/newgen/bandwidth_switch.h"
#include "driver/radio/template_frames.h"
#include "driver/sta/checks/mlme_sanity.h"
#include "driver/sta/connect/cntl_machine.h"
#include "driver/sta/connect/scan_for_connect.h"
#include "driver/sta/link/coexistence.h"
#include "driver/sta/scan/scan_channel_list.h"
#include "driver/sta/scan/scan_engine.h"
#include "driver/usb/register_access.h"

namespace {


// When the read fails the register is left alone, since writing back the zeroed value would wipe
// its other bits too.
void ClearRegisterBits(QXMPAdapter* pAd, USHORT reg, ULONG bits) {
    ULONG value = 0;
    if (!NT_SUCCESS(QXUSBReadMACRegister(pAd, reg, &value))) return;
    QXUSBWriteMACRegister(pAd, reg, value & ~bits);
}

bool FastRoamKeyReady(const QXMPAdapter* pAd) {
    return (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_CCKM) != 0 && pAd->Ext.CcxKeyReady.Read() == 1;
}

bool LinkedToAccessPoint(const QXMPAdapter* pAd) {
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    return (op & OP_STATUS_MEDIA_CONNECTED) != 0 && (op & OP_STATUS_INFRA_ON) != 0;
}

// The Wi-Fi Direct search list's start: its first entry for a single list, else the entry
// before the walk's position.
UCHAR P2pSearchStart(const QXMPAdapter* pAd) {
    const P2pSearchList& search = pAd->P2p.Search;
    const ULONG count = std::min<ULONG>(search.Count, MAX_CHANNEL_LIST_ENTRIES);
    if (count == 0) return 0;
    if (search.SingleList) return search.Channel[0];
    // Position is capped at the count, so the index stays below it: with 3 entries, positions 0
    // and 1 give entry 0, position 3 gives entry 2, and so does position 9.
    const ULONG position = std::min<ULONG>(search.Position, count);
    return search.Channel[position == 0 ? 0 : position - 1];
}

// The tests run in order of precedence and the first match wins, so the coexistence reset is
// reached only when no held carrier, continued sliced scan or specific Wi-Fi Direct channel
// decides. FirstChannel, the last resort, also rewinds ScanChannelIndex for the walk.
UCHAR FirstScanChannel(QXMPAdapter* pAd, ULONG stateAtRequest) {
    const P2pBlock& p2p = pAd->P2p;
    if (pAd->Radio.Cfg.CarrierDetectEnable && pAd->Radio.CarrierDetected.Read()) return pAd->Sta.Cfg.Channel.Read();
    if (pAd->Sta.Cfg.ScanWithCurrentSsid && stateAtRequest == SYNC_SCAN_PENDING)
        return pAd->Sta.Scan.PartialScanLastChannel;
    if (p2p.P2pDiscoveryState == P2P_SEARCH) return P2pSearchStart(pAd);
    if (p2p.P2pDiscoveryState == P2P_LISTEN) return p2p.Search.ListenChannel;
    const ULONG connect = p2p.Ctl.ConnectState;
    if ((connect == P2P_DO_GO_SCAN_OP_BEGIN || connect == P2P_DO_GO_NEG_DONE_CLIENT) && p2p.P2pOpChannel != 0)
        return p2p.P2pOpChannel;
    BssCoexistEventReset(pAd);
    if (p2p.P2pDiscoveryState >= 1) return P2pSearchStart(pAd);
    return FirstChannel(pAd);
}

}  // namespace

void SyncTakeScanRequest(QXMPAdapter* pAd, UCHAR bssType, UCHAR scanType, const UCHAR* ssid, UCHAR ssidLen) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    NdisGetSystemUpTime(&pAd->Sta.Scan.LastScanStartTime);
    // Pending join and dwell timers belong to earlier work and could otherwise post their timeouts
    // into this scan.
    SyncCancelTimers(pAd);
    aux.BssType = bssType;
    aux.ScanType = scanType;
    // A longer length is cut to the buffer size, and clearing the buffer first leaves no tail of
    // an earlier, longer SSID behind.
    aux.SsidLen = std::min<UCHAR>(ssidLen, MAX_SSID_LEN);
    NdisZeroMemory(aux.Ssid, sizeof(aux.Ssid));
    NdisMoveMemory(aux.Ssid, ssid, aux.SsidLen);
}

void MlmeScanReqAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    MlmeAuxRecord& aux = pAd->Sta.MlmeAux;
    ScanState& scan = pAd->Sta.Scan;
    const ULONG stateAtRequest = SyncStateOf(pAd);

    if (QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) AsicRadioOn(pAd);
    ++scan.ScanRequestCount;

    UCHAR bssType = 0, ssidLen = 0, scanType = 0;
    UCHAR ssid[MAX_SSID_LEN] = {};
    if (!MlmeScanReqSanity(pAd, elem->Msg, elem->MsgLen, &bssType, ssid, &ssidLen, &scanType)) {
        // A malformed request still gets its confirm, so connect control is not left waiting;
        // retries, traffic and the working area are untouched at this point.
        SyncSetState(pAd, SYNC_IDLE);
        MlmeCntlConfirm(pAd, CNTL_MSG_SCAN_CONF, MLME_STATUS_INVALID_FORMAT);
        return;
    }

    // The neighbour-list probes go out with the fewest retries.
    if (scanType == SCAN_CCX_NEIGHBOR) {
        ClearRegisterBits(pAd, MAC_REG_TX_RETRY_CFG, 0xFFFF);   // both retry-limit bytes
        pAd->Mlme.OpStatusFlags.And(~OP_STATUS_RETRY_HIGH);
        ClearRegisterBits(pAd, MAC_REG_TX_RTS_CFG, 0xFF);
    }

    const UCHAR currentChannel = pAd->Sta.Cfg.Channel.Read();
    // Traffic is held when the scan is to leave the operating channel. A load measurement on
    // channel 6 while the station is on 6 runs without the hold, one on 11 needs it; a
    // current-SSID scan with the fast-roam key ready also goes without.
    bool suspend;
    if (scanType == SCAN_CCX_NOISE || scanType == SCAN_CCX_LOAD || scanType == SCAN_CCX_NEIGHBOR)
        suspend = pAd->Ext.CcxMeasureChannel != currentChannel;
    else
        suspend = !(pAd->Sta.Cfg.ScanWithCurrentSsid == 1 && FastRoamKeyReady(pAd));
    if (suspend) QXUSBSuspendMsduTransmission(pAd);

    // The access point buffers for the station while it is away.
    if (LinkedToAccessPoint(pAd) && scanType != SCAN_CCX_NEIGHBOR && pAd->P2p.Ctl.ConnectState < P2P_I_AM_GO_OP &&
        !FastRoamKeyReady(pAd))
        AsicSendNullFrame(pAd, currentChannel, 1, 0);

    // Has to come before the switch to 20 MHz below, which changes the bandwidth setup being
    // saved.
    if (IS_E1XX_CHIP(pAd)) SaveCurrentBwPrimary20LocationInfo(pAd);

    SyncTakeScanRequest(pAd, bssType, scanType, ssid, ssidLen);

    aux.Channel.Write(FirstScanChannel(pAd, stateAtRequest));
    aux.ConnectScanRounds = 0;

    // A non-zero resume channel is the next one ScanTimeoutAction stored, so with 36 stored the
    // walk goes on at 36 instead of the channel picked above; 0 means nothing is left to resume.
    if (QXMPCheckCntlFlag(pAd) && aux.ScanResumeChannel.Read() != 0) {
        aux.Channel.Write(aux.ScanResumeChannel.Read());
        scan.ScanResumed = 1;
    }

    if (IsMeasurementScan(scanType)) {
        aux.Channel.Write(pAd->Ext.CcxMeasureChannel);
    } else if (scanType == SCAN_CCX_NEIGHBOR) {
        // Index 0 stands for the station's own channel; a neighbour outside the scan channel list
        // yields 0, which clears the in-progress flag.
        aux.Channel.Write(scan.NeighborScanIndex == 0 ? currentChannel : SyncNeighborChannel(pAd, scan.NeighborScanIndex));
        if (aux.Channel.Read() != 0) QXMPSetFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
        else QXMPClearFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
    }

    BbSetTxRxBwCtrl(pAd, BANDWIDTH_20);
    aux.ScanChannelCount = 0;
    ScanNextChannel(pAd);
}
