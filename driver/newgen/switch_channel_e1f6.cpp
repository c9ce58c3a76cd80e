#include "driver/newgen/switch_channel_e1f6.h"

// In progress: the E1F6-class switch arrives with its issue.
void SwitchChannelE1F6(QXMPAdapter*, UCHAR, UCHAR) {}
void SwitchChannelOperationE1F6(QXMPAdapter*, UCHAR, UCHAR, UCHAR) {}
void UpdateInitAgcGain(QXMPAdapter*, UCHAR) {}
