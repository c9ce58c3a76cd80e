// Placeholders of the frame transmit and receive path, with their real signatures.
// None is left; the header stays for its includers until they are tidied.
#pragma once

#include "platform/ndis/ndis.h"
#include "driver/include/phy_cfg.h"

struct QXMPAdapter;
