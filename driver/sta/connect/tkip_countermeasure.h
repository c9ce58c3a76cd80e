// The station's side of the TKIP countermeasures: once the access point has heard the second
// MIC failure the station disassociates and refuses to associate until they expire (60 s
// after the last failure). Reached through the role's operations from the receive and
// transmit paths, at up to dispatch level.
#pragma once

struct QXMPAdapter;

void QXMPTkipCountermeasureDisassociate(QXMPAdapter* pAd);
