// What the station does when its link is lost (a deauthentication or a disassociation from
// its access point, or the access point falling silent), besides taking the link down.
#pragma once

struct QXMPAdapter;

// A running WPS in LED mode 6 goes dark; a finished WPS indication in LED mode 9 ends.
void LinkLostLed(QXMPAdapter* pAd);
// The second half alone (a link lost to silence): a WPS indication still shown after WPS
// finished, in LED mode 9, ends and the LED returns to normal.
void EndWpsLedIndication(QXMPAdapter* pAd);
// An automatic scan, at most one per 10 s.
void AutoScanAfterLinkLoss(QXMPAdapter* pAd);
