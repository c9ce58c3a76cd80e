// Station record: the association machine's states and its own state (pAd->Sta.Assoc).
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

// States of MACHINE_ASSOC (CurrState of its record).
constexpr ULONG ASSOC_IDLE = 0;           // nothing in progress
constexpr ULONG ASSOC_WAIT_RSP = 1;       // association request sent; AssocTimer armed
constexpr ULONG REASSOC_WAIT_RSP = 2;     // reassociation request sent; ReassocTimer armed
constexpr ULONG DISASSOC_WAIT_RSP = 3;    // disassociation sent; DisassocTimer armed
constexpr ULONG ASSOC_STATE_COUNT = 4;
constexpr ULONG ASSOC_MSG_COUNT = 11;

// Longest association comeback time the machine waits (ms); a longer one is cut to it.
constexpr ULONG ASSOC_COMEBACK_MAX_MS = 10000;

struct AssocMachineState {
    // Shared: set just before an association request goes out; while it is 1 the receive
    // path may keep one early EAP request until link up or link down clears it.
    Shared<UCHAR> EarlyEapKeep;
};
