#include "driver/newgen/switch_channel_b9e4.h"

// In progress: the E1B3/E1D9 switch arrives with its issue.
void SwitchChannelB9E4(QXMPAdapter*, UCHAR, UCHAR) {}
void SwitchChannelB9E4_FW(QXMPAdapter*, UCHAR, UCHAR) {}
void SetRfFilterAfcCtrlB9E4(QXMPAdapter*, UCHAR, UCHAR) {}
void ApplyResultFromBWcalibration(QXMPAdapter*) {}
