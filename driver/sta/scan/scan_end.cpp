// The end of a scan or of a slice: back to the operating channel and bandwidth, then either
// a rest in SYNC_SCAN_PENDING (transmission resumed) or the confirm of the whole scan.
#include "driver/newgen/baseband_ctrl.h"
#include "driver/newgen/calibration_sets_jx4x.h"
#include "driver/sta/scan/scan_end.h"

#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/data/tx_suspend.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/newgen/bandwidth_switch.h"
#include "driver/pending/p2p.h"
#include "driver/radio/channel_switch.h"
#include "driver/radio/template_frames.h"
#include "driver/sta/connect/cntl_machine.h"
#include "driver/sta/connect/cntl_state.h"
#include "driver/sta/scan/scan_state.h"
#include "driver/sta/scan/sync_actions.h"
#include "driver/sta/scan/sync_state.h"

namespace {

// Wi-Fi Direct connect states in which the radio stays where the scan left it.
constexpr ULONG P2P_STAY_ON_CHANNEL_FIRST = 14;
constexpr ULONG P2P_STAY_ON_CHANNEL_LAST = 23;
constexpr UCHAR IDLE_COUNTDOWN_AFTER_SCAN = 5;

bool GroupOwner(const QXMPAdapter* pAd) { return pAd->P2p.P2pRole == P2P_ROLE_GO; }

// The operating channel and bandwidth, as the link had them before the scan.
void RestoreOperatingChannel(QXMPAdapter* pAd) {
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    const bool link = (op & (OP_STATUS_INFRA_ON | OP_STATUS_ADHOC_ON)) != 0 || GroupOwner(pAd);
    const bool e1xx = IS_E1XX_CHIP(pAd);
    const UCHAR current = pAd->Sta.Cfg.Channel.Read();
    const UCHAR central = pAd->Sta.Cfg.CentralChannel;
    const NewGenBlock& saved = pAd->NewGen;
    const UCHAR bw = pAd->Chip.Asic.Link.Bandwidth;

    if ((bw == BANDWIDTH_80 || bw == BANDWIDTH_40) && link && e1xx) {
        AsicSwitchChannel(pAd, central, FALSE);
        SwitchBandwidth(pAd, FALSE, central, saved.SavedBw, saved.SavedPrimary20Location);
    } else if (bw == BANDWIDTH_40 && link) {
        AsicSwitchChannel(pAd, central, FALSE);
        BbSetTxRxBwCtrl(pAd, BANDWIDTH_40);
    } else if (bw == BANDWIDTH_40 && !(op & OP_STATUS_MEDIA_CONNECTED)) {
        // No link to share the channel with: the operating channel at 20 MHz.
        CntlChannelWidth(pAd, current, current, BANDWIDTH_20, 0);
    } else {
        AsicSwitchChannel(pAd, current, FALSE);
        if (e1xx) SwitchBandwidth(pAd, FALSE, current, saved.SavedBw, saved.SavedPrimary20Location);
    }
}

}  // namespace

void ScanEndOrPause(QXMPAdapter* pAd, UCHAR channel) {
    StaSettings& cfg = pAd->Sta.Cfg;
    ScanState& scan = pAd->Sta.Scan;
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();

    if (IS_E1XX_CHIP(pAd)) pAd->Chip.Asic.Link.Bandwidth = pAd->NewGen.SavedBw;
    const ULONG p2pState = pAd->P2p.Ctl.ConnectState;
    if (!(p2pState >= P2P_STAY_ON_CHANNEL_FIRST && p2pState <= P2P_STAY_ON_CHANNEL_LAST && !GroupOwner(pAd)))
        RestoreOperatingChannel(pAd);

    cfg.IdleCountdown = IDLE_COUNTDOWN_AFTER_SCAN;
    if (CHIP_ID_OF(pAd) == CHIP_ID_D6BC && pAd->Mlme.ScanTab.BssNr.Read() == 0 &&
        pAd->Cmd.Periodic.RfMaintenanceOff == 0)
        QXUSBEnqueueInternalCmd(pAd, INTCMD_CHANNEL_FIXUP, nullptr, 0);

    const bool ccxKeyHolds = (pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_CCKM) && pAd->Ext.CcxKeyReady.Read() == 1;
    if ((op & OP_STATUS_INFRA_ON) && (op & OP_STATUS_MEDIA_CONNECTED) && !ccxKeyHolds)
        AsicSendNullFrame(pAd, cfg.Channel.Read(), pAd->Mlme.Psm.Read() != 0 ? 1 : 0, 0);

    scan.PartialScanLastChannel = channel;
    scan.PartialScanSliceCount = 0;

    if (channel != 0) {   // a slice ends: the next scan request goes on from here
        SyncSetState(pAd, SYNC_SCAN_PENDING);
        QXUSBResumeMsduTransmission(pAd);
        return;
    }

    cfg.ScanWithCurrentSsid = 0;
    cfg.ScanBroadcastOverride = 0;
    cfg.FastScanRequest = 0;
    cfg.FirstScanLongDwell = 0;
    ULONG now = 0;
    NdisGetSystemUpTime(&now);
    if ((op & OP_STATUS_INFRA_ON) && (pAd->Sta.MlmeAux.ScanType == SCAN_P2P || scan.ApHeardDuringScan)) {
        scan.LastBeaconRxTime.Write(now);
        scan.ApHeardDuringScan = 0;
    }
    scan.LastScanEndTime = now;
    if (GroupOwner(pAd)) P2pStartBeaconTx(pAd);
    SyncSetState(pAd, SYNC_IDLE);
    if (CHIP_GROUP_OF(pAd) == CHIP_GROUP_JX4X) LinkUpFullCalibration(pAd, 0);
    MlmeCntlConfirm(pAd, CNTL_MSG_SCAN_CONF, MLME_STATUS_SUCCESS);
}
