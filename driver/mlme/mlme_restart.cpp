/*
 * Returns the connection-related state machines to their start state and then puts the radio back
 * on its working channel. MlmeHandler's dispatch calls the two functions in that order for a
 * restart message: the first cancels timers and clears scan and absence state, the second retunes
 * and lets data transmission resume.
 */
#include "driver/core/mlme_queue.h"

#include "driver/data/tx_suspend.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/baseband_ctrl.h"
#include "driver/peer/mac_table.h"
#include "driver/pending/ext.h"
#include "driver/pending/p2p.h"
#include "driver/pending/sta.h"
#include "driver/radio/channel_switch.h"
#include "driver/sta/connect/mlme_aux_timers.h"
#include "driver/sta/connect/scan_for_connect.h"
#include "driver/sta/scan/sync_machine.h"

namespace {

// The connection-related machines a restart brings back to state 0; the WPA, WMM, CCX, WPS,
// WAPI and soft-access-point machines keep their states.
constexpr ULONG RESTARTED_MACHINES[] = {MACHINE_CNTL, MACHINE_ASSOC, MACHINE_AUTH,   MACHINE_AUTH_RSP, MACHINE_SYNC,
                                        MACHINE_DLS,  MACHINE_ACTION, MACHINE_TDLS, MACHINE_P2P,      MACHINE_PMF};

}  // namespace

// Timers are cancelled before the states are reset, so that timeouts of the abandoned attempt do
// not reach machines already back in state 0. The reset flag covers the steps in between and is
// cleared before the paused scan is dropped.
void MlmeRestartStateMachine(QXMPAdapter* pAd) {
    QXMPSetFlag(pAd, ADAPTER_FLAG_MLME_RESET);  // a running drain stops at its next element

    MlmeAuxCancelLinkTimers(pAd);
    DlsTdlsCancelEntryTimers(pAd);
    MacTableCancelClientRetryTimers(pAd);

    if (QXMPCheckCntlFlag(pAd)) SyncClearScanProgress(pAd);

    for (ULONG id : RESTARTED_MACHINES) pAd->Mlme.Machines.Record[id].CurrState.Write(0);

    QXMPClearFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
    QXMPClearFlag(pAd, ADAPTER_FLAG_MLME_RESET);

    StaClearPausedScan(pAd);

    P2pGoAbsence& absence = pAd->P2p.GoAbsence;
    // If a Wi-Fi Direct absence period is in force, held transmission is resumed before the record
    // is cleared.
    if (absence.State.Read() != P2P_GO_ABSENCE_NONE) {
        P2pResumeTxAfterAbsence(pAd, nullptr);
        absence.Absent = 0;
        absence.State.Write(P2P_GO_ABSENCE_NONE);
    }

    StaClearFastRoamingReassoc(pAd);
}

// A wide channel is tuned by its centre: 40 MHz on channels 36 and 40 centres on 38. Bandwidth 40
// counts only with an infrastructure or ad hoc link; without one the plain channel is used and the
// bandwidth control is left alone.
void MlmePostRestartStateMachine(QXMPAdapter* pAd) {
    if (!IS_E1F6_CLASS_CHIP(pAd)) {
        const StaSettings& sta = pAd->Sta.Cfg;
        const UCHAR bandwidth = pAd->Chip.Asic.Link.Bandwidth;
        const ULONG op = pAd->Mlme.OpStatusFlags.Read();
        if (pAd->Mlme.UsbV1ConnectFlag.Read()) {
            QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "USB 1.1 connect period: channel kept");
        } else if (bandwidth == BANDWIDTH_80) {
            AsicSwitchChannel(pAd, sta.CentralChannel, FALSE);
            BbSetTxRxBwCtrl(pAd, BANDWIDTH_80);
        } else if (bandwidth == BANDWIDTH_40 && (op & (OP_STATUS_INFRA_ON | OP_STATUS_ADHOC_ON)) != 0) {
            AsicSwitchChannel(pAd, sta.CentralChannel, FALSE);
            BbSetTxRxBwCtrl(pAd, BANDWIDTH_40);
        } else {
            AsicSwitchChannel(pAd, sta.Channel.Read(), FALSE);
        }
    }
    // Reached on every path, including the chips and the USB 1.1 case that skip the retune;
    // otherwise suspended data transmission would stay stopped.
    QXUSBResumeMsduTransmission(pAd);
}
