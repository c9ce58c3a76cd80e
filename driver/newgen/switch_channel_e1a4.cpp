#include "driver/newgen/switch_channel_e1a4.h"

// In progress: the E1A4 switch arrives with its issue.
void SwitchChannelE1A4(QXMPAdapter*, UCHAR, UCHAR) {}
void EnableVcoCalibrationE1A4(QXMPAdapter*) {}
void SetRfFilterAfcCtrlE1A4(QXMPAdapter*, UCHAR) {}
