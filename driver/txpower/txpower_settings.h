// Newer-generation transmit-power configuration: regulatory limit mode and external power
// table, thermal protection, EDCCA, TSSI and ALC state, and the power ceilings.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG EXT_PWR_TAB_FILE_NAME_LEN = 33;

struct TxPowerSettings {
    UCHAR TxPowerLimitMode;            // 0 off ... 5 E1F6-class external table
    UCHAR ExtPwrTabEnable;
    UCHAR ExtPwrTabIndex;
    UCHAR ExtPwrTabLoaded;
    CHAR ExtPwrTabFileName[EXT_PWR_TAB_FILE_NAME_LEN];  // bare file name, zero-terminated
    UCHAR ExtPwrTabFileNameLen;
    UCHAR TempSensorEnableJx4x;        // E1B3/E1D9 thermal protection ("ThermalEnable"); not the
                                       // temperature update (NewGen.Cfg.TempSensorEnable)
    ULONG ThermalThresholds;           // E1B3/E1D9 thermal levels, four signed bytes ("ThermalThreshold",
                                       // debug port 0xA7F5); 0: the built-in thresholds
    ULONG EdccaEnable;                 // 0 off, 1 on, 2 by country region
    ULONG EdccaStopPaCounter;
    UCHAR EdccaPaStopped;
    UCHAR TssiFirstPass;
    UCHAR TssiCompEnable;
    UCHAR TssiAntennaPatch;
    LONG CurTemperatureJx4x;           // degrees Celsius
    ULONG TemperatureStateJx4x;
    CHAR TemperatureOffset;
    UCHAR RxGainAdjust;
    UCHAR InternalTxAlcEnable;
    UCHAR UseCachedTemperatureE1A4;    // E1A4: 1 returns the cached temperature while the ALC runs
    UCHAR MaxTxPowerOverride;
    ULONG TxPowerCeiling2G;
    ULONG TxPowerCeiling5G;
    ULONG TxPowerAdjustMode;
    UCHAR DpdEnable;
    UCHAR ChannelPowerSetEnable;
    UCHAR Force20MHz;
    UCHAR AdTxPwrForFccTest;
};
