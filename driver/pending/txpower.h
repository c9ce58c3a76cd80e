// Placeholders of newer-generation transmit-power control, with their real signatures.
// NOT DONE: each keeps only the behaviour stated beside it.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;


// Temperature sensor set-up of the E1xx chips. Placeholder: only turns EnableTemperatureSensor
// (NewGen.Cfg.TempSensorEnable) off when bit 11 of EEPROM word 0x42 says the board has no sensor.
void InitTemperatureSensorE1XX(QXMPAdapter* pAd);
// EDCCA on: only with a non-zero EDCCA enable word on the E1F6 class: when MAC 0x1608 bit 1
// is clear, sets it and then MAC 0x1340 bit 20. Placeholder with that behaviour; the
// thresholds and the per-region choice arrive with the subsystem.
void ED_Enable(QXMPAdapter* pAd);
// EDCCA off: only with a non-zero EDCCA enable word: E1F6 class clears MAC 0x1608 bit 1 when
// set; MAC 0x1340 bit 20 cleared; with also110c, MAC 0x110C bit 0 cleared. Placeholder with
// that behaviour.
void ED_Disable(QXMPAdapter* pAd, UCHAR also110c);
// EDCCA on the E1xx chips other than E1A4: keeps the AGC word of MAC 0x2320 in
// TxPower.EdccaAgcWord and holds the receive-gain tuning off it for three runs
// (TxPower.EdccaHoldOff = 3). Placeholder with that behaviour: the energy-detect thresholds,
// the channel statistics and the enable arrive with the subsystem.
void EDCCA_11acChip(QXMPAdapter* pAd);
// Energy-detect thresholds by the receive tuning's RSSI band (modes 0 strong, 1 middle, 2
// weak; 3 and 4 with the AGC word on the E1F6 class). Nothing while EdccaEnable is 0. On
// E1B3/E1D9 modes 0-2 set the low 16 bits of MAC 0x2308 (2.4 GHz 0x0101, 0x0606, 0x3030;
// 5 GHz 0x0C0C), writing only on a change. On the E1F6 class every mode sets TxPower.EdccaLevel
// from the AGC word: bits 6-7 pick a byte of the detector's fields (0 and 1 the low and high
// byte of MAC 0x2310, 2 and 3 those of 0x2318) and bits 9-14 are added to it; mode 4 also
// writes that level, at most 0xFF, into both low bytes of MAC 0x2308 when they differ.
// Placeholder with that behaviour: the byte the detector really holds and the thresholds'
// layout arrive with the subsystem.
constexpr UCHAR EDCCA_MODE_STRONG = 0;
constexpr UCHAR EDCCA_MODE_MIDDLE = 1;
constexpr UCHAR EDCCA_MODE_WEAK = 2;
constexpr UCHAR EDCCA_MODE_LEVEL = 3;        // E1F6 class: the level of the AGC word only
constexpr UCHAR EDCCA_MODE_THRESHOLDS = 4;   // E1F6 class: the level and its thresholds
void BbAdjustEDCCAThresholds(QXMPAdapter* pAd, UCHAR mode, ULONG agcWord);

// ---- TSSI and temperature steps of the power-on and power-up calibration sets ----

// ---- Periodic transmit-power and temperature steps (called by the once-a-second work) ----
// Placeholders: nothing is measured or adjusted (traced).
void RequestTssiUpdateE1XXTssi(QXMPAdapter* pAd, UCHAR channel);
void AdjustE1XXTssi(QXMPAdapter* pAd);
void RequestTemperatureUpdateE1XX(QXMPAdapter* pAd);
void TempSenserE1XX(QXMPAdapter* pAd);

// ---- RF filter tuning of the channel switches ----
// RF filter AFC values of E1B3/E1D9 for (channel, bandwidth 0/1/2); 0 on other chips and for
// combinations without a value. Placeholders with the values of the filter tuning.
UCHAR FilterAfcShift(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth);
UCHAR RxFilter1AfcCapTuningForAfcShift(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth);
UCHAR RxFilter2AfcCapTuningForAfcShift(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth);
UCHAR TxFilterAfcCapTuningForAfcShift(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth);

// ---- Transmit power of the link (link up and link down) ----
