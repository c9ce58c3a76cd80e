// Placeholders of the USB device access and command processing subsystem, with their real
// signatures. NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
