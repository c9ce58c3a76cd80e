// Station record: the authentication machines' own state.
#pragma once

#include "platform/kernel/nt_types.h"

struct AuthMachineState {
    // 1 when the access point being authenticated carries one of the interoperability OUIs
    // (read by the HT capability set-up and transmit-rate setting).
    UCHAR InteropApOui;
};
