// WscControl: the WPS control block as far as the command thread and the LED code read and
// write it. The WPS state machine and its timers' routines arrive with the subsystem.
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/include/qxmp_timer.h"

constexpr ULONG WSC_PIN_COPY_LEN = 8;
constexpr ULONG WSC_ROLE_ENROLLEE = 1;
constexpr ULONG WSC_CONFIG_MODE_PBC = 0x20000000;

struct WscControl {
    UCHAR WscRunning;                // a WPS run is active
    ULONG RoleWord;                  // WSC_ROLE_*
    ULONG ConfigModeWord;
    ULONG WscLedMode;                // WPS LED phase that WscLEDTimer steps
    ULONG WscLedTimeoutMode;         // read by WscConnectTimeout
    QXMPTimer WscLedTimer;           // callback WscLEDTimer
    QXMPTimer WscSkipTurnOffLedTimer;  // callback WscSkipTurnOffLEDTimer
    UCHAR WscSkipTurnOffPending;
    UCHAR WscLedCmdHold;             // tested by SendLEDCmd
    UCHAR WscWalkTimeExpired;
    UCHAR WscLedIndicationActive;
    UCHAR PbcStartFlag1;             // two bytes the push-button start sets
    UCHAR PbcStartFlag2;
    UCHAR ConnectTimeoutByte;        // read by WscConnectTimeout; cleared by the push-button start
    UCHAR PinCopy[WSC_PIN_COPY_LEN];
    UCHAR PinCopyLen;
};
