// Fixed-point conversion of a linear TSSI reading to a logarithmic value, about
// 640 x log10(x); 0 gives -10000. The Jx4x and the E1A4 loops share it under two names.
#pragma once

#include "platform/kernel/nt_types.h"

SHORT Linear2dBd(USHORT x);
inline SHORT Linear2DbE1A4(USHORT x) { return Linear2dBd(x); }
