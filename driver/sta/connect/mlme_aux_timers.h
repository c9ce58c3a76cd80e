// The timers of the station's MLME working area as one set.
#pragma once

struct QXMPAdapter;

// Cancels the six MlmeAux timers (beacon, scan, authentication, association, reassociation,
// disassociation). A timer never created is skipped safely. Any IRQL up to dispatch level.
void MlmeAuxCancelLinkTimers(QXMPAdapter* pAd);
