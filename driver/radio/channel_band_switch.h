// The band switch of the older chips' channel switch: baseband gains and receive settings,
// the band bits of MAC 0x132C and the transmit pin configuration (MAC 0x1328) of the new band.
// Called by AsicSwitchChannel when the band changes (and on the first switch). Passive level.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

void SwitchBandLegacy(QXMPAdapter* pAd, UCHAR channel);

// The transmit pin configuration (MAC 0x1328) of the band for the board's paths.
ULONG TxPinConfigOfBand(const QXMPAdapter* pAd, bool at24);
