// Placeholders of chip initialisation services not built yet, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Sets the LED state (0 to 20). Placeholder: no LED control yet; traces the state only.
void QXMPSetLED(QXMPAdapter* pAd, UCHAR ledState);
// Signal-strength LED from an RSSI in dBm. Placeholder: traces the value only.
void QXMPSetSignalLED(QXMPAdapter* pAd, LONG rssi);

// MAC register set-up of the E1xx chips (their MAC init tables, WCID attributes, beacon
// offsets), called by the MAC bring-up instead of the older chips' table. Placeholder: writes
// nothing yet (traced).
void InitMacQXJX4X(QXMPAdapter* pAd);
