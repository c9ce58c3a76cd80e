// Channel switch of the E1F6 class: band registers, MAC quiesce, MCU command 30, the initial
// receive gain (MCU command 3) and the restart. Passive level.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

void SwitchChannelE1F6(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning);
// MCU command 30 for the channel with the extension byte; records TunedChannel, waits 10 ms.
void SwitchChannelOperationE1F6(QXMPAdapter* pAd, UCHAR channel, UCHAR extension, UCHAR scanning);
void UpdateInitAgcGain(QXMPAdapter* pAd, UCHAR channel);
