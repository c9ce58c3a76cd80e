// The power-save and preamble bits of the MAC's automatic responder (MAC 0x1404).
//
// MlmeSetPsm: any IRQL. Mlme.Psm changes at once (frames built from then on carry the new
// power-management bit); the power-save bit of MAC 0x1404 is written at once at passive
// level, else through INTCMD_SET_PSM_BIT by the command thread.
// MlmeSetTxPreamble: passive level (register access).
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Bit 4 of MAC 0x1404: short preamble.
constexpr ULONG AUTO_RSP_SHORT_PREAMBLE_BIT = 0x10;

// Mode 1 dozes, 0 stays awake.
void MlmeSetPsm(QXMPAdapter* pAd, USHORT psm);
// 0 long preamble, any other value short.
void MlmeSetTxPreamble(QXMPAdapter* pAd, USHORT shortPreamble);
