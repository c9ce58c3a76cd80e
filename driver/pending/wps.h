// Placeholders of Wi-Fi Protected Setup, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Starts a WPS run. Placeholder: marks the run active (WscRunning) and nothing more.
void WscStart(QXMPAdapter* pAd);
// Stops WPS and returns to its defaults. Placeholder: the run ends (WscRunning 0) and the
// walk-time mark is cleared.
void WscStop(QXMPAdapter* pAd);
// Stops a WPS run from the command thread. Placeholder: nothing beyond a trace.
void WscStopByCmd(QXMPAdapter* pAd);
// TRUE when the stored credential's encryption type is 2, 4 or 8. Placeholder: there is no
// stored credential yet, so FALSE.
BOOLEAN WscAPHasSecuritySetting(QXMPAdapter* pAd);

// Timer routines of the WPS LED (context: the adapter).
// WscLEDTimer: posts LED states 12 and 13. Placeholder: nothing.
void WscLEDTimer(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);
// WscSkipTurnOffLEDTimer: clears WscSkipTurnOffPending and WscLedCmdHold; on E1xx chips then
// re-applies LedSavedState. Placeholder with that behaviour (the state through INTCMD_SET_LED).
void WscSkipTurnOffLEDTimer(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                            PVOID systemSpecific3);

// Message of MACHINE_WSC for a received EAPOL frame: EAPOL-Start or EAP-Request
// WSC_MSG_EAP_REQ, EAP-Response WSC_MSG_EAP_RSP, EAP-Failure WSC_MSG_EAP_FAIL; FALSE for any
// other frame. Placeholder: exactly this mapping; the WPS machine that takes them is not built.
BOOLEAN WscMsgTypeSubst(UCHAR eapolType, UCHAR eapCode, ULONG* msgType);
