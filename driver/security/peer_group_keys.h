// Ad hoc WPA2 group keys of the peers, one entry per peer.
#pragma once

#include "platform/kernel/nt_types.h"

struct PeerGroupKeyTable {
    UCHAR Unused;
};
