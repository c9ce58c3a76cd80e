// Placeholders of newer-generation bring-up (the PHY configuration word setters), with their
// real signatures. NOT DONE: only the setters present callers use; each places its field by
// the layout of the chip's MAC generation (2: the wide layout), leaving the other bits.
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/include/phy_cfg.h"

struct QXMPAdapter;

void WRITE_PHY_CFG_DOUBLE_WORD(QXMPAdapter* pAd, PhyCfg* phy, ULONG value);
void WRITE_PHY_CFG_MCS(QXMPAdapter* pAd, PhyCfg* phy, ULONG value);
void WRITE_PHY_CFG_BW(QXMPAdapter* pAd, PhyCfg* phy, ULONG value);
void WRITE_PHY_CFG_SHORT_GI(QXMPAdapter* pAd, PhyCfg* phy, ULONG value);
void WRITE_PHY_CFG_STBC(QXMPAdapter* pAd, PhyCfg* phy, ULONG value);

// MCU function-select command: id 1, tag 0, 8 bytes {function, 1}. Placeholder: sends the
// command with TxPktCmd and nothing more.
void PerformFunctionSet(QXMPAdapter* pAd, ULONG function);

// Receive DC-offset calibration through the MCU for the channel's band. Placeholder: nothing.
void PerformRxDCOCCalibrationE1F6(QXMPAdapter* pAd, UCHAR channel);
// The link-up calibration set of the E1F6 class. Placeholder: nothing.
void LinkUpCalibrationE1F6(QXMPAdapter* pAd);

// ---- Configuration-memory readers of the newer chips (called by the EEPROM parameter read) ----
// NOT DONE: each only traces; the fields they would fill keep their values.
// E1B3/E1D9: transmit and receive IQ calibration settings from the EEPROM. Passive level.
void ReadIQCompensationConfiguraiton(QXMPAdapter* pAd);
// E1B3/E1D9: channel and per-rate powers from the EEPROM. Passive level.
void ReadTxPowerCfgB9E4(QXMPAdapter* pAd);
// E1A4: per-rate powers from the EEPROM, written to the per-rate power registers. Passive level.
void ReadTxPowerPerRateE1A4(QXMPAdapter* pAd);
