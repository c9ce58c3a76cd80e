// Receive statistics the MAC keeps in three clear-on-read registers, folded into the
// adapter's counters by the once-a-second work and the statistics queries. Passive level.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

constexpr ULONG EDCA_AC0_AIFS_SHIFT = 16;       // MAC 0x1300 bits 16-19
constexpr ULONG EDCA_AC0_AIFS_MASK = 0xFu << EDCA_AC0_AIFS_SHIFT;
constexpr ULONG EDCA_AC0_AIFS_RETRY_FROM = 6;   // raised to 0xA once retried A-MPDU frames are seen
constexpr ULONG EDCA_AC0_AIFS_RETRY_TO = 0xA;

// Reads MAC 0x1700, 0x1708, 0x1704 (nothing while the radio is idle-off) and adds them to
// the counters; a failed read counts as no events. Both 64-bit counts carry into their high
// halves.
void NICUpdateRawCounters(QXMPAdapter* pAd);
