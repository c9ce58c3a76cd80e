// The driver's own WPA/WPA2-PSK supplicant: its state, keys, nonces and counters.
#pragma once

#include "platform/kernel/nt_types.h"

struct SupplicantState {
    UCHAR Unused;
};
