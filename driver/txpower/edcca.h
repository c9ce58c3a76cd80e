// Energy-detect clear channel assessment of the newer chips (E1B3, E1D9, the E1F6 class): the
// set-up at link up, the gate switched off and on around retuning and calibration, and the
// threshold that follows the receive-gain state. Nothing happens while EdccaEnable is 0. All at
// passive level, without a lock (register access over USB); a failed read writes nothing back.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Stages of the threshold adjustment: 0-2 the receive-gain band of E1B3/E1D9 (strong, middle,
// weak signal); on the E1F6 class 3 records the energy level of a gain word and 4 also writes
// its threshold.
constexpr UCHAR EDCCA_STAGE_STRONG = 0;
constexpr UCHAR EDCCA_STAGE_MIDDLE = 1;
constexpr UCHAR EDCCA_STAGE_WEAK = 2;
constexpr UCHAR EDCCA_STAGE_LEVEL = 3;
constexpr UCHAR EDCCA_STAGE_THRESHOLDS = 4;

// Link-up set-up (through SetEDCCA): the receive path map of MAC 0x141C from the path
// configuration in MAC 0x2300, MAC 0x110C bits 0 and 2 (and 6 on the E1F6 class), the E1B3/E1D9
// threshold in MAC 0x2308 by band, MAC 0x1340 bits 7 and 20, the gate bit 1 of MAC 0x1608;
// keeps MAC 0x2320 in EdccaSavedAgc and holds the receive-gain tuning off it for three runs
// (EdccaSettleCount). On E1A4 MAC 0x2300, 0x2308 and 0x2320 are not touched and count as 0.
void EDCCA_11acChip(QXMPAdapter* pAd);
// Gate off: MAC 0x1608 bit 1 (E1F6 class, only when set) and MAC 0x1340 bit 20; with
// alsoClear110c, MAC 0x110C bit 0 too (only the next set-up sets it again).
void ED_Disable(QXMPAdapter* pAd, UCHAR alsoClear110c);
// Gate on, E1F6 class only: when MAC 0x1608 bit 1 is clear, sets it and MAC 0x1340 bit 20.
void ED_Enable(QXMPAdapter* pAd);
// The energy-detect threshold (low 16 bits of MAC 0x2308, one byte twice) for a stage of the
// receive-gain adjustment. E1B3/E1D9: by stage at 2.4 GHz, 0x0C0C at 5 GHz. E1F6 class: the
// level of gainWord (a reading of MAC 0x2310/0x2318 chosen by its bits 6-7, plus its bits
// 9-14) goes into EdccaLevel, and stage 4 writes the threshold of that level. The register is
// written only when its value changes.
void BbAdjustEDCCAThresholds(QXMPAdapter* pAd, UCHAR stage, ULONG gainWord);

// The E1F6-class threshold word (m << 8 | m) of an energy level.
USHORT EdccaThresholdOfLevel(ULONG level);
