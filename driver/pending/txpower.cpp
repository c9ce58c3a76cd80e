#include "driver/pending/txpower.h"

#include "driver/chip/asic_access.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/side_blocks.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/calibration_jx4x.h"
#include "driver/newgen/jx4x_rf_regs.h"
#include "driver/txpower/e1f6_power_boundary.h"
#include "driver/usb/register_access.h"



void InitTemperatureSensorE1XX(QXMPAdapter* pAd) {
    constexpr USHORT NIC_CONFIG2_NO_TEMP_SENSOR = 1u << 11;
    if ((pAd->Chip.EepromSettings.NicConfig2 & NIC_CONFIG2_NO_TEMP_SENSOR) != 0) pAd->NewGen.Cfg.TempSensorEnable = 0;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "temperature sensor set-up not built yet");
}







}

void RequestTssiUpdateE1XXTssi(QXMPAdapter*, UCHAR channel) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "TSSI request (channel %u) not built yet", channel);
}

void AdjustE1XXTssi(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "TSSI adjustment not built yet"); }

void RequestTemperatureUpdateE1XX(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "temperature request not built yet");
}

void TempSenserE1XX(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "temperature sensor step not built yet"); }

}


