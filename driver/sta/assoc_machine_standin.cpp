// STAND-IN of the association machine's direct entries while the machine is written. NOT DONE.
#include "driver/sta/assoc_machine.h"

void MlmeSendDisassocAndDeauth(QXMPAdapter*, const UCHAR*) {}
void AsicSetCkipKeyMode(QXMPAdapter*) {}
