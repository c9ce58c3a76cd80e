// The MAC's fallback-rate registers, filled so that each rate of a rate-switch table falls
// back to the rate of the row below it. Writes registers directly: passive level (command
// thread or MLME action).
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct MacTableEntry;

// Programs 0x1354-0x1360 (and 0x13C4, 0x13C8 for C8F1 with an AGS table; 0x1384 on the
// E1F6 class) from `table`. The registers are adapter-wide: the last table put in force
// decides them; `entry` is not used. A null table (none selected) writes nothing.
void AsicUpdateAutoFallBackTable(QXMPAdapter* pAd, const UCHAR* table, MacTableEntry* entry);
