#include "driver/pending/ap.h"

#include "driver/core/mlme_machines.h"
#include "driver/core/mlme_pool.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/encap_headers.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/rate/rate_switch_row.h"
#include "driver/rate/rate_switch_tables.h"
#include "driver/rate/rate_table_select.h"
#include "driver/security/supplicant.h"
#include "driver/security/wapi_retry.h"
#include "platform/kernel/random.h"

void ApRxAntennaDiversityStart(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "access point antenna evaluation start not built yet");
}

void ApRxAntennaDiversityEnd(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "access point antenna evaluation not built yet"); }

void ApMlmeDynamicTxRateSwitching(QXMPAdapter*, ULONG, ULONG) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "access point rate adaptation not built yet");
}

void ApQuickResponeForRateUpExec(QXMPAdapter*, ULONG, ULONG) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "access point quick rate check not built yet");
}

void APSyncStateMachineInit(QXMPAdapter*, StateMachine* sm, StateMachineFunc* table) {
    StateMachineInit(sm, table, AP_SYNC_DIMS.NrState, AP_SYNC_DIMS.NrMsg, DropAction, 0, 0);
}

void ApSetTxCfAck(QXMPAdapter*, UCHAR on) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "CF-ACK piggy-backing %u not built yet", on);
}

void APMlmeSelectTxRateTable(QXMPAdapter* pAd, MacTableEntry* entry, const UCHAR** table, UCHAR* tableSize,
                             UCHAR* initialRow) {
    *table = RateTableCckOfdm;
    *tableSize = RateTableRowCount(RateTableCckOfdm);
    *initialRow = RateTableInitialRow(RateTableCckOfdm);
    MlmeSelectTxRateTable(pAd, entry, table, tableSize, initialRow);
}

void GOBuildAssociation(QXMPAdapter*, MacTableEntry*, const UCHAR*, UCHAR, const UCHAR*, ULONG, const UCHAR*, ULONG,
                        const UCHAR*, UCHAR) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "group owner's admission not built yet");
}
