// Channel switch of E1B3/E1D9: driver-side and through the microcontroller, band and PA
// select, PLL tables, the RF filter and crystal trim. Every routine tests the chip at entry
// and does nothing for a chip it does not serve (except MultiStepXoCodeB9E4). Callers: the
// channel-switch dispatch, the TSSI DC calibration, the bandwidth switch, the periodic
// crystal calibration. Passive level only (every step is a USB register transfer); no lock:
// radio operations of one adapter are serialised by the command and MLME threads.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// ---- The two switches ----
// Everything in the driver: band, PA, antenna, RF filter, IQ, register tables, PLL, crystal,
// channel-14 filter, powers, VCO and DC-offset calibration. The scan flag is not used.
void SwitchChannelB9E4(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning);
// MCU command 30 with the 16-byte parameter block, then the temperature rows, the per-rate
// power and the per-band RF trims. No VCO or DC-offset calibration.
void SwitchChannelB9E4_FW(QXMPAdapter* pAd, UCHAR channel, UCHAR scanning);

// ---- Band, power amplifier, static RF and IQ steps ----
void SelectBandB9E4(QXMPAdapter* pAd, UCHAR channel);
void SelectPAB9E4(QXMPAdapter* pAd, UCHAR channel);
void RfStaticCfgCtrlB9E4(QXMPAdapter* pAd, UCHAR channel);      // channel not used
void PerformIQCompensationB9E4(QXMPAdapter* pAd, UCHAR channel);  // channel not used

// ---- Synthesiser ----
// Programs the PLL registers from the first matching row of the two PLL tables (table B wins
// at the same index and restarts the synthesiser); a channel in neither table programs nothing.
void SetRfChFreqParametersB9E4(QXMPAdapter* pAd, UCHAR channel);

// ---- RF filter (also called by the bandwidth switch) ----
// Bandwidth 0, 1 or 2; any other value touches nothing.
void SetRfFilterAfcCtrlB9E4(QXMPAdapter* pAd, UCHAR bandwidth, UCHAR channel);
// Filter codes of the bandwidth calibration into RF R31/R32 bits 3-7 for CurrentBandwidth.
void ApplyResultFromBWcalibration(QXMPAdapter* pAd);

// ---- Crystal trim (E1F6 class, E1B3/E1D9, E1A4) ----
// E1F6 class and E1B3/E1D9: steps to the offset (capped at XO_TRIM_MAX) and keeps it in
// AdaptiveFreqOffset; E1A4: RF bank 0 R12 = offset as given.
void SetFrequencyOffsetJx4x(QXMPAdapter* pAd, UCHAR offset);
// Upwards one code at a time from current to target; downwards target at once.
void MultiStepXoCodeB9E4(QXMPAdapter* pAd, UCHAR target, UCHAR current);
// E1B3/E1D9: SetFrequencyOffsetJx4x with XoTrimInUse.
void UpdateFrequencyOffsetB9E4(QXMPAdapter* pAd);
// The trim in use: the calibrated one while an infrastructure link is up with the crystal
// calibration on, else the low byte of the EEPROM's.
UCHAR XoTrimInUse(QXMPAdapter* pAd);
constexpr UCHAR XO_TRIM_MAX = 0xBF;

// G(ch): the E1B3/E1D9 band LNA gain of the channel.
UCHAR LnaGainJx4xOf(QXMPAdapter* pAd, UCHAR channel);
