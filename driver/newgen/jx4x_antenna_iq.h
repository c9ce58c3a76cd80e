// E1B3/E1D9 register steps around the channel switch: antenna pins, the stored transmit and
// receive IQ corrections, the synthesiser (VCO) calibration and the full receive DC-offset
// calibration. Every routine does nothing unless the chip is E1B3 or E1D9. Passive level.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Receive antenna 0 or 1 (antenna mode 1 only; mode 2 always antenna 0).
void SelectRxAntB9E4(QXMPAdapter* pAd, UCHAR antenna);
// Antenna pins of the channel's band (MAC 0x40, 0x80, 0x20, 0x4C).
void SetAntModeE1D9E2(QXMPAdapter* pAd, UCHAR channel);
// Fills IqCalSettings from the configuration memory.
void ReadTxRxIQCalSettingsE1D9E2(QXMPAdapter* pAd);
// Stored transmit (direction 0) or receive (1) IQ correction of the channel's group, then the
// IQ enables of 0x2C10, also for a channel outside every group.
void TxRxIQCalibrationE1D9E2(QXMPAdapter* pAd, UCHAR channel, UCHAR direction);
// Group 0-3 of a channel's IQ corrections; IQ_CAL_NO_GROUP outside them.
constexpr ULONG IQ_CAL_GROUPS = 4;
constexpr ULONG IQ_CAL_NO_GROUP = IQ_CAL_GROUPS;
ULONG IqCalGroupOf(UCHAR channel);
// The filter calibration of these chips has nothing to do.
void PerformFilterCalibrationB9E4(QXMPAdapter* pAd);
// MCU command 31 {12, channel}: with CalWaitForDone tag 4 and up to 3000 polls of its done
// bit, otherwise tag 0 and a 2210 us wait.
void EnableVcoCalibrationB9E4(QXMPAdapter* pAd, UCHAR channel);
// Starts the full DC-offset calibration and polls its busy bit (0x2CB8 bit 6) at most 151
// times, 50 us apart; a calibration still busy after that is left running.
void EnableFullDcocB9E4(QXMPAdapter* pAd);
constexpr ULONG FULL_DCOC_POLL_LIMIT = 150;
// Dumps the bandwidth, primary and RF filter registers to the trace; writes nothing.
void ShowHwBwCfgB9E4(QXMPAdapter* pAd);
