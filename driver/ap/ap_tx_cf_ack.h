// CF-ACK piggy-backing of the MAC's transmit link (MAC 0x1350 bit 12), switched by the
// access point's start-up, stop and admission. Passive level (a read-modify-write).
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// on 1 sets the bit, any other value clears it.
void ApSetTxCfAck(QXMPAdapter* pAd, UCHAR on);
