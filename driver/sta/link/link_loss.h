// What the station does when its access point ends the link (a deauthentication or a
// disassociation from it), besides taking the link down.
#pragma once

struct QXMPAdapter;

// A running WPS in LED mode 6 goes dark; a finished WPS indication in LED mode 9 ends.
void LinkLostLed(QXMPAdapter* pAd);
// An automatic scan, at most one per 10 s.
void AutoScanAfterLinkLoss(QXMPAdapter* pAd);
