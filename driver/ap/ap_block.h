// Block of the soft access point: the peer table (its lock is in the lock inventory) and the
// station-mix results of its upkeep.
#pragma once

#include "driver/ap/ap_access_list.h"
#include "driver/ap/ap_auth_state.h"
#include "driver/ap/ap_event_log.h"
#include "driver/ap/ap_oid_config.h"
#include "driver/ap/ap_protection.h"
#include "driver/ap/ap_rx_state.h"
#include "driver/ap/ap_settings.h"
#include "driver/ap/ap_startup.h"
#include "driver/ap/ap_thread_settings.h"
#include "driver/ap/ap_wds.h"
#include "driver/ap/ap_wpa_state.h"
#include "driver/include/shared_field.h"
#include "driver/peer/mac_table.h"
#include "platform/kernel/nt_types.h"
#include "platform/kernel/sync.h"

constexpr UCHAR OP_MODE_STA = 0;
constexpr UCHAR OP_MODE_SOFT_AP = 1;

struct ApBlock {
    MacTable MacTab;
    // Held (non-signalled) while a passive-level walker works on one entry between transfers,
    // and while a delete clears one: the table's spin lock cannot be held across transfers.
    KEVENT EntryWorkLock;
    Shared<UCHAR> OpMode;        // configuration: OP_MODE_SOFT_AP selects the access point's paths
    Shared<USHORT> HtOperationInfo;      // bits 8-23 of the HT Operation Information sent; bits 0-1 HT protection
    ULONG MaxLenCfg;             // last value written to MAC_REG_MAX_LEN_CFG by the table upkeep
    UCHAR AnyStationIgnoreBaTimeout;  // some station's ADDBA asked for immediate policy with timeout 5000
    ApSettings Cfg;              // soft access point configuration
    ApThreadSettings Thread;     // settings the command thread writes
    ApProtection Protection;     // ERP, capability and beacon-change state
    ApStartState Start;          // rekey timer and settings, group master key, own EDCA record
    ApAclRecord Acl;             // the access-control list (under ApRecordsLock)
    ApEventLog EventLog;         // the event log (under ApRecordsLock)
    ApOidConfig OidCfg;          // settings of the access point's set requests
    ApAuthState Auth;            // the shared-key challenge (MLME thread)
    ApRxState Rx;                // the receive handler's statistics
    ApWdsBlock Wds;              // WDS links and their learned addresses (changes under WdsLock)
    ApWpaBlock Wpa;              // the authenticator's group key and countermeasure state
};
