// Station record: what link down keeps besides the per-link state of link up (Sta.Link):
// the transmit-path copy of the antenna word, the E1F6 transmit-gain mode, and the cipher
// override of management frame protection. MLME thread.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

struct LinkDownState {
    UCHAR AntennaTxPathShadow;   // E1xx: transmit paths (bits 4-7 of the antenna word) in force
    UCHAR TxPowerMode;           // E1F6 class: 0 restores the default transmit gains at link down
    ULONG ForcedCipherStatus;    // ENCRYPTION_*: the cipher forced on protected management frames
    Shared<UCHAR> DisassocRequested;     // the disassociation was asked for by the operating system
};
