#include "driver/radio/channel_families.h"

// In progress: the four families arrive with their channel programming.
void D6bcChannelPreSteps(QXMPAdapter*, UCHAR, UCHAR) {}
void ProgramChannelD4B8(QXMPAdapter*, UCHAR, UCHAR, const ChannelListPowers&) {}
void ProgramChannelD6BC(QXMPAdapter*, UCHAR, UCHAR, const ChannelListPowers&) {}
void ProgramChannelC8F1(QXMPAdapter*, UCHAR, UCHAR, const ChannelListPowers&) {}
