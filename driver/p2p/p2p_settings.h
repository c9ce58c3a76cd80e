// Wi-Fi Direct configuration from the registry.
#pragma once

#include "platform/kernel/nt_types.h"

struct P2pSettings {
    ULONG P2pConfigWord;               // bit 0 enables Wi-Fi Direct
    UCHAR P2pAckCheck;
    UCHAR P2pVoiceForcing;
};
