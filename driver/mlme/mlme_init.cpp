/*
 * Builds the management plane of an adapter and takes it down again. MlmeInit makes the queue and
 * buffer pool first, then the locks and tables, and walks two tables of rows to set up the state
 * machines and timers. MlmeHalt stops the sources of work, waits, and only then frees memory.
 * Core.Initialized ties the two together: it is set at the end of a successful start and tested by
 * halt.
 */
#include "driver/mlme/action_machine.h"
#include "driver/mlme/mlme_init.h"

#include "driver/ap/ap_assoc.h"
#include "driver/ap/ap_auth.h"
#include "driver/ap/ap_sync.h"
#include "driver/ap/ap_wpa.h"
#include "driver/core/mlme_pool.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/mlme/mlme_timers.h"
#include "driver/pending/ext.h"
#include "driver/pending/p2p.h"
#include "driver/pending/sta.h"
#include "driver/pending/wps.h"
#include "driver/radio/carrier_detect.h"
#include "driver/security/pmf.h"
#include "driver/security/supplicant.h"
#include "driver/security/wapi_ae.h"
#include "driver/security/wapi_asue.h"
#include "driver/sta/auth/assoc_machine.h"
#include "driver/sta/auth/auth_machine.h"
#include "driver/sta/connect/cntl_machine.h"
#include "driver/sta/connect/mlme_aux_timers.h"
#include "driver/sta/scan/bss_table.h"
#include "driver/sta/scan/sync_machine.h"

namespace {

using MachineInitFunc = void (*)(QXMPAdapter* pAd, StateMachine* sm, StateMachineFunc* table);

// One machine: its initialiser, its id and its action table (null for connect control).
struct MachineInitRow {
    MachineInitFunc Init;
    ULONG Machine;
    // A function instead of a pointer, because the action tables lie inside each adapter's
    // MlmeMachines while this row is shared by all adapters.
    StateMachineFunc* (*Table)(MlmeMachines& m);
};

// In call order.
const MachineInitRow MACHINE_INIT_TABLE[] = {
    {AssocStateMachineInit, MACHINE_ASSOC, [](MlmeMachines& m) { return m.AssocAction; }},
    {AuthStateMachineInit, MACHINE_AUTH, [](MlmeMachines& m) { return m.AuthAction; }},
    {AuthRspStateMachineInit, MACHINE_AUTH_RSP, [](MlmeMachines& m) { return m.AuthRspAction; }},
    {SyncStateMachineInit, MACHINE_SYNC, [](MlmeMachines& m) { return m.SyncAction; }},
    {WpaStateMachineInit, MACHINE_WPA, [](MlmeMachines& m) { return m.WpaAction; }},
    {CcxStateMachineInit, MACHINE_CCX, [](MlmeMachines& m) { return m.CcxAction; }},
    {DlsStateMachineInit, MACHINE_DLS, [](MlmeMachines& m) { return m.DlsAction; }},
    {ActionStateMachineInit, MACHINE_ACTION, [](MlmeMachines& m) { return m.ActionAction; }},
    {WmmTspecStateMachineInit, MACHINE_WMM_TSPEC, [](MlmeMachines& m) { return m.WmmTspecAction; }},
    {TdlsStateMachineInit, MACHINE_TDLS, [](MlmeMachines& m) { return m.TdlsAction; }},
    {P2PStateMachineInit, MACHINE_P2P, [](MlmeMachines& m) { return m.P2pAction; }},
    {WscStateMachineInit, MACHINE_WSC, [](MlmeMachines& m) { return m.WscAction; }},
    {MlmeCntlInit, MACHINE_CNTL, [](MlmeMachines&) -> StateMachineFunc* { return nullptr; }},
    {APAssocStateMachineInit, MACHINE_AP_ASSOC, [](MlmeMachines& m) { return m.ApAssocAction; }},
    {APAuthStateMachineInit, MACHINE_AP_AUTH, [](MlmeMachines& m) { return m.ApAuthAction; }},
    {APAuthRspStateMachineInit, MACHINE_AP_AUTH_RSP, [](MlmeMachines& m) { return m.ApAuthRspAction; }},
    {APSyncStateMachineInit, MACHINE_AP_SYNC, [](MlmeMachines& m) { return m.ApSyncAction; }},
    {APWpaStateMachineInit, MACHINE_AP_WPA, [](MlmeMachines& m) { return m.ApWpaAction; }},
    {WapiApStateMachineInit, MACHINE_WAPI_AE, [](MlmeMachines& m) { return m.WapiAeAction; }},
    {WapiStaStateMachineInit, MACHINE_WAPI_ASUE, [](MlmeMachines& m) { return m.WapiAsueAction; }},
    {PmfStateMachineInit, MACHINE_PMF, [](MlmeMachines& m) { return m.PmfAction; }},
};

// Whether the timer was still pending does not matter to halt, so the result is discarded. A
// callback that has already started is covered by halt's later sleep.
void Cancel(QXMPTimer* timer) {
    BOOLEAN cancelled = FALSE;
    QXMPCancelTimer(timer, &cancelled);
}

}  // namespace

// The two steps whose failure is reported come first, so a failure has only the queue and the pool
// to undo. A new step that can fail needs its own undo if it goes further down.
NDIS_STATUS MlmeInit(QXMPAdapter* pAd) {
    MlmeBlock& mlme = pAd->Mlme;
    NDIS_STATUS status = MlmeQueueInit(&mlme.Queue);
    if (status != NDIS_STATUS_SUCCESS) return status;
    status = MlmeInitMemoryPool(pAd, MLME_POOL_BUFFERS, MLME_BUFFER_SIZE);
    if (status != NDIS_STATUS_SUCCESS) {
        MlmeFreeMemoryPool(pAd);  // what was made; halt does not run after a failed start
        MlmeQueueReset(&mlme.Queue);
        return status;
    }
    mlme.HandlerRunning = 0;
    NdisAllocateSpinLock(&mlme.HandlerLock);
    NdisAllocateSpinLock(&mlme.ScanTabPublishLock);
    for (BaRecEntry& session : mlme.Cfg.BaTab.RecEntry) NdisAllocateSpinLock(&session.SessionLock);
    BssTableInit(&mlme.ScanTab);
    BssIEStoreReset(pAd);
    TdlsSearchTableReset(pAd);
    // Each record is found by machine id, not by row position, so the order of rows affects only
    // the order of the calls. Connect control receives a null table.
    for (const MachineInitRow& row : MACHINE_INIT_TABLE)
        row.Init(pAd, &mlme.Machines.Record[row.Machine], row.Table(mlme.Machines));
    // Prepares the timers without starting them. This must come before the carrier-detect timer is
    // set below, and a timer missing from the table would be neither prepared here nor cancelled
    // by the matching loop in MlmeHalt.
    for (const MlmeTimerRow& row : MLME_TIMER_TABLE) QXMPInitTimer(pAd, row.Record(pAd), row.Callback, row.Periodic, pAd);
    // Carrier detection runs only while its timer ticks.
    if (pAd->Radio.Cfg.CarrierDetectEnable == 1) QXMPSetTimer(pAd, &mlme.Core.CarrierDetectTimer, CARRIER_DETECT_TIMER_MS);
    // Set last, so that halt does nothing after a start that failed part way and had already
    // cleaned up.
    mlme.Core.Initialized = 1;
    return NDIS_STATUS_SUCCESS;
}

// The order is what matters: cancel timers, empty the queue, sleep, then free. Freeing before the
// sleep could pull buffers from under a callback or action still running. Clearing Initialized at
// the end makes a second call return at once.
void MlmeHalt(QXMPAdapter* pAd) {
    MlmeCoreState& core = pAd->Mlme.Core;
    if (!core.Initialized) return;
    MlmeAuxCancelLinkTimers(pAd);
    // Every timer of the table, the scan-resume, group power-save flush and SA Query timers
    // included: a timer left armed would fire into a released adapter.
    for (const MlmeTimerRow& row : MLME_TIMER_TABLE) Cancel(row.Record(pAd));
    // This timer belongs to the radio block and has its own cancel beside the table loop, made
    // only while the monitor is enabled.
    if (pAd->Chip.Asic.TrafficMonitorEnabled == 1) Cancel(&pAd->Radio.TrafficMonitorTimer);
    WscResetState(pAd);
    DlsTdlsCancelEntryTimers(pAd);
    // Messages still waiting are discarded, so the wait below is for work already begun and not
    // for a backlog.
    MlmeQueueReset(&pAd->Mlme.Queue);
    // A fixed wait of half a second (500000 us). NdisMSleep may block, which is why halt has to
    // run at passive level.
    NdisMSleep(MLME_HALT_SLEEP_US);
    CcxCaptureFree(pAd);
    TDLSSearchTabDestory(pAd);
    MlmeFreeMemoryPool(pAd);
    core.Initialized = 0;
}
