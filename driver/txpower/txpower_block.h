// Block of newer-generation transmit-power control in the adapter context.
#pragma once

#include "driver/include/shared_field.h"
#include "driver/txpower/txpower_settings.h"
#include "platform/kernel/nt_types.h"
#include "platform/kernel/sync.h"

// E1A4 TSSI detector calibration and transmit ALC loop.
struct TxAlcRecordE1A4 {
    LONG AlcLastError;       // last accepted loop error, 4096 per offset step
    LONG AlcTargetOffset;    // signed low byte of EEPROM word 0x76 x 1024, added to every target
    SHORT TssiGainDiffDb;    // converted high-gain calibration reading minus the low-gain one
    SHORT TssiLowGainDb;     // converted low-gain calibration reading
    UCHAR TssiSlopeE1A4;     // low byte of EEPROM word 0x6E
    CHAR TssiDcLowGain;      // detector DC on the low-gain setting
    CHAR TssiDcHighGain;     // detector DC on the high-gain setting
    UCHAR TssiHighGainSel;   // 1: channel power at most 20, the high-gain detector setting
    UCHAR TssiArmed;         // 1 while a measurement is started and not yet read
    CHAR TssiOffsetE1A4[3];  // detector offsets of the channel groups 1-4, 5-8, 9-14
};

// E1A4 per-rate power offsets from the 2-bit codes of MAC 0x121C and 0x1220, 4096 per step.
struct TxPwrOffsetsE1A4 {
    SHORT Cck[4];
    SHORT Ofdm[8];
    SHORT Ht[16];
};

constexpr ULONG RATE_CLASSES_E1A4 = 18;

struct TxPowerBlock {
    TxPowerSettings Cfg;         // power-limit, thermal, EDCCA and TSSI configuration
    // E1A4 temperature compensation. CalTemperatureRef is the factory reading of the EEPROM;
    // every power-on calibration sets the reading and both deltas, the compensation keeps them.
    UCHAR TempGainStateE1A4;     // baseband set in force: 0 normal, 1 low, 2 high temperature
    UCHAR TempLowRfE1A4;         // 1 while the low-temperature RF setting is applied
    CHAR CurTemperatureE1A4;     // last raw sensor reading
    CHAR CalTemperatureRef;      // EEPROM word 0xD0 bits 8-15
    LONG TempDeltaE1A4;          // (CurTemperatureE1A4 - CalTemperatureRef) x 39
    LONG DpdTempDeltaE1A4;       // TempDeltaE1A4 at the last DPD calibration
    // E1A4 single-SKU per-rate corrections, fixed after the EEPROM read.
    TxPwrOffsetsE1A4 TxPwrOffsetE1A4;
    CHAR RatePowerDeltaE1A4[RATE_CLASSES_E1A4];
    TxAlcRecordE1A4 TxAlcStateE1A4;
    // EDCCA and receive gain moving together: MAC 0x2320 when EDCCA was set up, the tuning runs
    // it stays unused for, and (E1F6 class) the energy-detect level of the last threshold
    // computation and of the tuning run before.
    ULONG EdccaSavedAgc;
    UCHAR EdccaSettleCount;
    ULONG EdccaLevel;
    ULONG EdccaPrevLevel;
    // ---- E1B3/E1D9 per-rate power sets and the sensor routing ----
    // Held (non-signalled) while a thread chooses, refreshes or writes the active per-rate power
    // set of the E1xxTssiBlock (ActivePowerSet, RatePower): the power-on calibration, link up and
    // link down on the MLME or command thread, and the once-a-second correction. A
    // synchronisation event, so the holder may write registers.
    KEVENT PowerSetLock;
    // The active set as the run's reports name it (jx4x_power_set.h); written under the lock.
    Shared<USHORT> ActivePowerSetTag;
    // Normal values of RF bank 7 R73, bank 7 R28, bank 0 R66, bank 0 R67 (TSSI routing).
    UCHAR SavedSensorRfRegs[4];
    // MAC 0x1300 as the thermal protection first found it, before its first change: what it
    // restores while no station link up has saved the register (soft AP, before the first link).
    ULONG ThermalEdcaBase;
    UCHAR ThermalEdcaBaseValid;
};

// The temperature delta of a reading against the factory reference (signed).
inline LONG TempDeltaE1A4Of(CHAR reading, CHAR reference) {
    constexpr LONG E1A4_TEMP_DELTA_SCALE = 39;
    return (LONG(reading) - LONG(reference)) * E1A4_TEMP_DELTA_SCALE;
}
