// STAND-IN of the link-up tuning blocks while they are written. NOT DONE: nothing is tuned.
#include "driver/sta/link_tuning.h"

void LinkTuneLdpcMode(QXMPAdapter*) {}
void LinkTuneAc0Txop(QXMPAdapter*) {}
void LinkTuneHtDensity(QXMPAdapter*) {}
void LinkTuneC3d1Tkip(QXMPAdapter*) {}
void LinkTuneRetryLimits(QXMPAdapter*) {}
void LinkTuneRtsRegisters(QXMPAdapter*) {}
void LinkTuneTxAlcReference(QXMPAdapter*) {}
void LinkTuneC8f1ThreePath(QXMPAdapter*) {}
void LinkTuneD6bcRf(QXMPAdapter*) {}
void LinkTuneE1f6Power(QXMPAdapter*) {}
void LinkTuneE1f6PowerReference(QXMPAdapter*) {}
void LinkTuneCalibrations(QXMPAdapter*) {}
