// Small baseband setters and readers that hide the two register interfaces: the newer
// baseband (generation 2) in the MAC space, E1A4 and the older chips through BBP registers.
// Each picks its register and bits by generation, then chip; E1A4 never touches the MAC-space
// baseband. Path counts come from the antenna word. Passive level (USB register transfers);
// no lock: radio operations are serialised by the command and MLME threads.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// E1B3/E1D9 hand-overs; nothing on the other chips.
void PerformFilterCalibration(QXMPAdapter* pAd);
void ReadIQCompensationConfiguraiton(QXMPAdapter* pAd);

// Older chips: BBP R62, R63, R64 written in that order.
void BbSetRxAgcWeightingBias(QXMPAdapter* pAd, UCHAR r62, UCHAR r63, UCHAR r64);
// Channel-14 transmit filter on (1) or off.
void BbSetJapanTxFilterCoefficients(QXMPAdapter* pAd, UCHAR on);
// Static transmit-power control 0, 1 or 2.
void BbSetStaticTxPowerCtrl(QXMPAdapter* pAd, UCHAR value);
// Transmit DAC control from the transmit path count, or from a setting 0, 1 or 2.
void BbSetTxDacCtrlByTxPath(QXMPAdapter* pAd);
void BbSetTxDacCtrl(QXMPAdapter* pAd, UCHAR setting);
// Older chips: reads BBP R0 up to four times until it is neither 0x00 nor 0xFF.
void BbWaitStable(QXMPAdapter* pAd);
// Older chips: MIMO power save in BBP R3 and MAC 0x1210.
void BbSetMimoPowerSave(QXMPAdapter* pAd, UCHAR on);
// E1A4 and the older chips: receive path selection from the receive path count.
void BbSetRxAntByRxPath(QXMPAdapter* pAd);
// Two-stream ML detector on (1) or off.
void BbSetMldFor2Stream(QXMPAdapter* pAd, UCHAR on);
// ADC/DAC dynamic control: unused converters off for one path.
void BbAdjustAdcDacDynamicCtrl(QXMPAdapter* pAd);
// TSSI converter set-up of the desired-TSSI tables.
void BbEnableAdc6(QXMPAdapter* pAd);
void BbInitTssi(QXMPAdapter* pAd);
// The baseband's temperature reading; 0 on E1A4.
UCHAR BbReportTemperature(QXMPAdapter* pAd);
// E1xx MAC initialisation: frame-control engine bit 4 of MAC 0x080C cleared.
void InitFce(QXMPAdapter* pAd);
// The baseband's transmit and receive bandwidth alone (BandwidthCode); keeps CurrentBandwidth
// on the newer baseband. Codes 3 and unknown codes change no register.
void BbSetTxRxBwCtrl(QXMPAdapter* pAd, ULONG bandwidth);
