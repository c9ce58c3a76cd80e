// Channel programming of the D4B8/D4BC, D6BC and C8F1 RF families: steps of the older
// generations' channel switch (AsicSwitchChannel), each with its channel, scanning flag and
// the channel list's chain powers. Passive level.
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/radio/channel_switch_steps.h"

struct QXMPAdapter;

// D6BC only; runs on every switch, also to the channel already tuned.
void D6bcChannelPreSteps(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning);
// D4B8 and D4BC (channels 1-14).
void ProgramChannelD4B8(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning, const ChannelListPowers& powers);
void ProgramChannelD6BC(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning, const ChannelListPowers& powers);
void ProgramChannelC8F1(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning, const ChannelListPowers& powers);
