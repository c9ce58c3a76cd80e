// The switch between station and soft-access-point operation.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Completes a change of Ap.OpMode.Read(), which the set path has already stored: tears down the
// operation the adapter leaves (for the access point, the station's link with a
// disassociation and a deauthentication when connected; for the station, the access point)
// and indicates the media disconnected. The access point itself is started elsewhere.
// Command thread only.
void QXMPOPModeSwitching(QXMPAdapter* pAd);

// What the switch runs when the new mode's role takes over (the role records' TakeOver).
// Station operation ends: with a disassociation and a deauthentication when connected, link
// down, and the media disconnect told at once instead of link down's deferred one.
void QXMPLeaveStation(QXMPAdapter* pAd);
// Soft-access-point operation ends: the media disconnect told (not while halting), the access
// point stopped.
void QXMPLeaveSoftAp(QXMPAdapter* pAd);
