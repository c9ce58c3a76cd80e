/*
 * Applies the board's EEPROM setting to the temperature-sensor switch; the remaining steps trace
 * their call and leave the adapter untouched.
 */
#include "driver/pending/txpower.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"

void InitTemperatureSensorE1XX(QXMPAdapter* pAd) {
    constexpr USHORT NIC_CONFIG2_NO_TEMP_SENSOR = 1u << 11;
    // The switch is cleared here but never set, so NicConfig2 and the default of TempSensorEnable
    // must be in place before this call. NicConfig2 0x0800 turns it off; 0x0400 leaves it as it
    // was.
    if ((pAd->Chip.EepromSettings.NicConfig2 & NIC_CONFIG2_NO_TEMP_SENSOR) != 0) pAd->NewGen.Cfg.TempSensorEnable = 0;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "temperature sensor set-up not built yet");
}

void RequestTssiUpdateE1XXTssi(QXMPAdapter*, UCHAR channel) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "TSSI request (channel %u) not built yet", channel);
}

void AdjustE1XXTssi(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "TSSI adjustment not built yet"); }

void RequestTemperatureUpdateE1XX(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "temperature request not built yet");
}

void TempSenserE1XX(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "temperature sensor step not built yet"); }

