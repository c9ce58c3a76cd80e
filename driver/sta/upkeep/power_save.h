// Power save of the station: when it enters it. MlmeCheckPsmChange: passive level.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Frames either way in the last second up to which the station may doze.
constexpr ULONG PSM_ENTRY_MAX_FRAMES = 50;
constexpr USHORT LISTEN_INTERVAL_FAST_PSP = 3;

// After a quiet second on the infrastructure link, enters power save and tells the access
// point with a Null frame. Called by the once-a-second work.
void MlmeCheckPsmChange(QXMPAdapter* pAd);
