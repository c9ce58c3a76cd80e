// Placeholders of newer-generation transmit-power control, with their real signatures.
// NOT DONE: each keeps only the behaviour stated beside it.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Temperature sensor set-up of the E1xx chips. Placeholder: only turns EnableTemperatureSensor
// (NewGen.Cfg.TempSensorEnable) off when bit 11 of EEPROM word 0x42 says the board has no sensor.
void InitTemperatureSensorE1XX(QXMPAdapter* pAd);

// ---- Periodic transmit-power and temperature steps (called by the once-a-second work) ----
// Placeholders: nothing is measured or adjusted (traced).
void RequestTssiUpdateE1XXTssi(QXMPAdapter* pAd, UCHAR channel);
void AdjustE1XXTssi(QXMPAdapter* pAd);
void RequestTemperatureUpdateE1XX(QXMPAdapter* pAd);
void TempSenserE1XX(QXMPAdapter* pAd);
