// WscControl: the WPS control block as far as the command thread, the LED code and the BSS
// table read and write it. The WPS state machine and its timers' routines arrive with the subsystem.
#pragma once

#include "driver/include/bss_entry.h"
#include "driver/include/qxmp_timer.h"
#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG WSC_PIN_COPY_LEN = 8;
constexpr ULONG WSC_ROLE_ENROLLEE = 1;
constexpr ULONG WSC_ROLE_REGISTRAR = 2;
constexpr ULONG WSC_ROLE_AP_REGISTRAR = 3;   // registrar of the soft access point
constexpr ULONG WSC_CONFIG_MODE_PBC = 0x20000000;
constexpr ULONG WSC_CONFIG_MODE_PIN_1 = 0x80000000;   // the three PIN modes
constexpr ULONG WSC_CONFIG_MODE_PIN_2 = 0x10000000;
constexpr ULONG WSC_CONFIG_MODE_PIN_3 = 0x40000000;

// WscState values.
constexpr ULONG WSC_STATE_IDLE = 0;              // no registration running
constexpr ULONG WSC_STATE_AP_SEARCH = 2;         // searching for access points
constexpr ULONG WSC_STATE_REGISTRAR_LINK = 0x12; // a registrar run waits for its link to end
// WscStatus while the access-point search of a WPS run goes on.
constexpr ULONG WSC_STATUS_AP_SEARCH = 3;
constexpr ULONG WSC_STATUS_FINISHED = 0xF;
constexpr ULONG WSC_STATE_AP_REGISTRAR_WAIT = 7;

struct WscControl {
    UCHAR WscRunning;                // a WPS run is active
    ULONG RoleWord;                  // WSC_ROLE_*
    ULONG ConfigModeWord;
    Shared<ULONG> WscLedMode;                // WPS LED phase that WscLEDTimer steps
    Shared<ULONG> WscLedTimeoutMode;         // read by WscConnectTimeout
    QXMPTimer WscLedTimer;           // callback WscLEDTimer
    QXMPTimer WscSkipTurnOffLedTimer;  // callback WscSkipTurnOffLEDTimer
    UCHAR WscSkipTurnOffPending;
    Shared<UCHAR> WscLedCmdHold;             // tested by SendLEDCmd
    UCHAR WscWalkTimeExpired;
    Shared<UCHAR> WscLedIndicationActive;
    UCHAR WscLedHold;                // a disassociate request leaves the WPS LED as it is
    UCHAR PbcStartFlag1;             // two bytes the push-button start sets
    UCHAR PbcStartFlag2;
    UCHAR ConnectTimeoutByte;        // read by WscConnectTimeout; cleared by the push-button start
    UCHAR PinCopy[WSC_PIN_COPY_LEN];
    UCHAR PinCopyLen;
    BssTable WscApTable;             // access points found by the PBC and PIN searches
    // The customised WSC element a configuration utility stored: association requests send
    // it instead of the built element while UseCustomIeInAssoc is 1.
    UCHAR UseCustomIeInAssoc;
    PUCHAR CustomIe;                 // null: none
    ULONG CustomIeLen;
};
