// Placeholders of the MLME core, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/ndis/ndis.h"

// Routine of the one-shot USB-switch timer (context: the adapter) that ends a USB speed
// switch. Placeholder: clears ADAPTER_FLAG_NIC_NOT_EXIST; the radio-on step (when the
// configured radio switch is on) arrives with the MLME core.
void CancelUSBSwitchExec(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                         PVOID systemSpecific3);
