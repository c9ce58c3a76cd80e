// The USB speed switch: the device re-attaches at another USB speed on the firmware's
// function-select command.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Switches the device's USB speed (mode 2 or 3): radio off, function-select command, then
// the device counts as gone (ADAPTER_FLAG_NIC_NOT_EXIST) until the 3 s switch timer ends it.
// Passive level.
void UsbSpeedSwitch(QXMPAdapter* pAd, ULONG speedMode);
