// Placeholders of chip initialisation services not built yet, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// MAC register set-up of the E1xx chips (their MAC init tables, WCID attributes, beacon
// offsets), called by the MAC bring-up instead of the older chips' table. Placeholder: writes
// nothing yet (traced).
void InitMacQXJX4X(QXMPAdapter* pAd);
