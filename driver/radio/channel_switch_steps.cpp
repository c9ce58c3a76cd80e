#include "driver/radio/channel_switch_steps.h"

// In progress: the shared steps arrive with the older generations' channel switch.
ChannelListPowers ChannelListPowersOf(QXMPAdapter*, UCHAR) { return {0, 5, 5, {0, 0, 0}}; }
UCHAR ChannelFilterCode(QXMPAdapter*, UCHAR) { return 0; }
void CrystalTrimStep(QXMPAdapter*, UCHAR, UCHAR) {}
const RfFreqEntry* FindRfFreqEntry(const RfFreqEntry*, ULONG, UCHAR) { return nullptr; }
const RfFreqEntry RfFreqTable2G[RF_FREQ_TABLE_2G_ROWS] = {};
