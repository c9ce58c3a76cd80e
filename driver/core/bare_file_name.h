// A file name the driver hands to the file calls must name a file beside the driver, nothing
// else: letters, digits, '.', '_' and '-', not starting with '.'. Names from the configuration
// are checked where they are read and again where they are opened.
#pragma once

#include "platform/kernel/nt_types.h"

bool IsBareFileName(const CHAR* name, ULONG length);
