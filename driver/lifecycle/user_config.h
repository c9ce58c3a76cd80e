// The user-configuration defaults: the start values of the adapter's settings, given once per
// initialise before the registry, the EEPROM and the saved profile override them.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Sets every default. Passive level; touches no hardware. The chip identity and the USB
// pipes must be known (the block-ack window limit and a few switches depend on the chip).
void UserCfgInit(QXMPAdapter* pAd);

// Block-ack window limit of transmit descriptors by chip group.
UCHAR UserCfgTxBaWindowLimit(const QXMPAdapter* pAd);
