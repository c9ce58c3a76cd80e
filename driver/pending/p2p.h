// Placeholders of Wi-Fi Direct, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

struct P2pCommandRecord;

// Re-posts pending Wi-Fi Direct user events. Placeholder: nothing.
void P2pEventMaintain(QXMPAdapter* pAd);
// The Wi-Fi Direct per-tick work. Placeholder: nothing.
void P2pPeriodicExec(QXMPAdapter* pAd);
// Switches between the absent and present phases of a notice-of-absence schedule. Placeholder: nothing.
void P2pGPTimeOutHandle(QXMPAdapter* pAd);
// Runs one command of the user-mode Wi-Fi Direct service. Placeholder: runs nothing.
void P2pExecCommand(QXMPAdapter* pAd, ULONG length, const P2pCommandRecord* record);
