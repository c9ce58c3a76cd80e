// The energy-detect (EDCCA) monitor: switches the transmit amplifiers off while the chip's
// energy-detect count stays above the high threshold for two timely samples, and back on
// after two timely samples below the low threshold. Command thread, passive level, no lock;
// the once-a-second work calls it every tenth tick on the chips with energy detect.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

constexpr USHORT MAC_REG_EDCCA_TIMER = 0x1110;      // running counter; a reading below the last means a reset
constexpr USHORT MAC_REG_EDCCA_COUNT = 0x1140;      // energy-detect count of the last period
constexpr USHORT MAC_REG_EDCCA_STATUS = 0x1138;     // traced only
constexpr ULONG TX_PIN_PA_BITS = 0xF;               // MAC 0x1328 bits 0-3: amplifiers on
constexpr ULONG TX_PIN_PA_BITS_C8F1 = 0x03000000;   // bits 24-25, also cleared on C8F1
// Counts at or above this are neither busy nor quiet.
constexpr ULONG EDCCA_COUNT_CEILING = 1500000;
// A sample is timely 0.98 s to 1.1 s (100 ns units) after the previous call.
constexpr ULONGLONG EDCCA_SAMPLE_MIN = 9800000;
constexpr ULONGLONG EDCCA_SAMPLE_MAX = 11000000;
// Consecutive busy (quiet) samples that stop (restart) the amplifiers.
constexpr ULONG EDCCA_SAMPLES_TO_SWITCH = 2;
constexpr NDIS_ERROR_CODE NDIS_ERROR_CODE_QX_EDCCA_PA_STOP = 0x40001395;

// True on the chips that run the monitor: the E1xx groups, D4B8, D4BC, C8F1 and D6BC.
bool EdccaChip(const QXMPAdapter* pAd);
void MlmeMonitorEdcca(QXMPAdapter* pAd);
