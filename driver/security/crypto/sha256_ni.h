// SHA-256 compression on the processor's SHA instructions: the fast twin of the portable rounds
// in sha256_round.cpp, which calls it only when qx::platform::CpuHas(CPU_SHA).
#pragma once

#include "platform/kernel/nt_types.h"

// H = compression of each of `blocks` 64-byte blocks of `data` in turn.
void Sha256NiBlocks(ULONG h[8], const UCHAR* data, ULONG blocks);
