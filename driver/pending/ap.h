// Placeholders of the soft access point subsystem, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

struct QXMPAdapter;

// Resets the MAC table under MacTableLock: no entries, entries cleared, multicast
// power-save queue empty. Runs once before the lock inventory is initialised (the lock is
// then still zero, i.e. free).
void MacTableInitialize(QXMPAdapter* pAd);
