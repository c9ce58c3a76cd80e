// The transmit-power limit the joined BSS announces in its beacons: a local maximum from the
// country element and the power constraint, or the cell power limit of the client-extension
// element. Applied at the join and on the joined BSS's beacons while connected. MLME thread.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct BeaconFields;

// atJoin: a local maximum that comes into force is applied to the older chips' transmit power
// at once (the connected state leaves it to the periodic compensation).
void ApplyBeaconPowerLimit(QXMPAdapter* pAd, const BeaconFields& fields, BOOLEAN atJoin);
