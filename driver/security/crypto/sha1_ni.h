// SHA-1 compression on the processor's SHA instructions: the fast twin of the portable rounds
// in sha1.cpp, which calls it only when qx::platform::CpuHas(CPU_SHA).
#pragma once

#include "platform/kernel/nt_types.h"

// H = compression of each of `blocks` 64-byte blocks of `data` in turn.
void Sha1NiBlocks(ULONG h[5], const UCHAR* data, ULONG blocks);
