// Placeholders of security and key management, with their real signatures.
// NOT DONE: no key is installed or removed yet; nothing reports success for work not done.
#pragma once

#include "platform/ndis/ndis.h"
#include "driver/mlme/state_machine.h"

struct QXMPAdapter;
