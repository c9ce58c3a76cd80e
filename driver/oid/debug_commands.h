// The debug commands of the debug-command address (0xA7F0 on the newer MAC map, 0x77F0 on the
// older one): legacy MCU mailbox commands, pipe recoveries and transmit test switches chosen
// by the poke's Value. Command thread, PASSIVE_LEVEL.
#pragma once

#include "driver/radio/tx_chains.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Legacy MCU mailbox registers as the debug commands drive them.
constexpr USHORT DEBUG_MAILBOX_COMMAND = 0x7010;
constexpr USHORT DEBUG_MAILBOX_STATUS = 0x7014;
constexpr USHORT DEBUG_MAILBOX_CID = 0x701C;
constexpr USHORT DEBUG_MAILBOX_KICK = 0x0404;
constexpr USHORT DEBUG_AUTO_WAKEUP = 0x1208;

void DebugCommand(QXMPAdapter* pAd, ULONG value);

// The fixed-rate request (any of Value bits 12-15). Bits 11-15 all set ask for a PAPE change
// (AsicCfgPAPEByStreams with bits 24-31 and 16-23) and nothing else: the transmit rate stays.
constexpr ULONG DEBUG_FIXED_RATE_BITS = 0xF000;
constexpr ULONG DEBUG_PAPE_REQUEST = PAPE_REQUEST_BITS;
void DebugFixedRate(QXMPAdapter* pAd, ULONG value);
// The PAPE change of such a Value alone (AsicCfgPAPEByStreams with bits 24-31 and 16-23).
void DebugPapeChange(QXMPAdapter* pAd, ULONG value);
