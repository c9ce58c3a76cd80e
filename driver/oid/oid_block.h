// Block of OID request handling in the adapter context.
// Its fields arrive with the subsystem.
#pragma once

#include "driver/include/bss_entry.h"
#include "driver/include/shared_field.h"
#include "driver/oid/oid_set_state.h"
#include "driver/oid/oid_settings.h"
#include "platform/kernel/nt_types.h"

// Slots of the ring of recent request values (a diagnostic trace nothing reads).
constexpr ULONG OID_HISTORY_SLOTS = 30;
constexpr ULONG OID_DIAG_BLOCK_LEN = 64;

struct OidBlock {
    Shared<ULONG> LastQueryOid;          // OID of the latest query as it arrived (written on entry of the query handler)
    ULONG OidHistory[OID_HISTORY_SLOTS];   // recent values of both front doors
    ULONG OidHistoryIndex;       // 1..30 after the first request; slot = index mod 30
    ULONG HtSettingWord;         // bits 0-1 bandwidth, bit 4 the HT option of the HT-mode request
    OidSettings Cfg;             // settings the OIDs report and change
    UCHAR ConnectBlocked;        // connect requests held back (set front, operation-mode switch)
    ULONG ConnectDisableWord;    // 1: SSID requests are ignored (vendor connect-disable request)
    UCHAR RssiTrigger;           // the RSSI trigger's low byte plus the EEPROM RSSI offset
    ULONG LastScanRequestTime;   // up-time (ms) of the last list scan the periodic-scan filter saw
    // Bit 0: reported RSSI values are corrected; bits 4-7: the correction level (1-7).
    USHORT RssiReportCorrection;
    BssTable BssidListSnapshot;  // the BSSID-list query's copy of the scan table
    // Vendor switches the configuration utility sets and reads back.
    UCHAR RadarCheckSwitch;
    UCHAR QosSwitch;
    UCHAR MultiPipeSwitch;       // taken only with at least 5 bulk-out pipes
    UCHAR TxModeFlag;
    ULONG RxStateFlags;
    UCHAR InitFlag;
    UCHAR DiagBlock[OID_DIAG_BLOCK_LEN];   // the adapter's diagnostic block, reported whole
    OidSetState SetState;        // switches only the set front writes
};
