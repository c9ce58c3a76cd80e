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
#include "driver/usb/register_access.h"

NDIS_STATUS LoadExtPwrTab(QXMPAdapter* pAd) {
    pAd->TxPower.Cfg.ExtPwrTabLoaded = 0;
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "no external power table loaded");
    return NDIS_STATUS_FAILURE;
}

void QXMPSetSingleSKUParameters(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "single-SKU set-up not done yet");
}

void ReadPerChannelPowerDeltaE1A4(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "E1A4 per-channel power deltas not read yet");
}

void LoadTxPowerInfoFromEepromE1F6(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "E1F6-class per-rate powers not read yet");
}

void InitTemperatureSensorE1XX(QXMPAdapter* pAd) {
    constexpr USHORT NIC_CONFIG2_NO_TEMP_SENSOR = 1u << 11;
    if ((pAd->Chip.EepromSettings.NicConfig2 & NIC_CONFIG2_NO_TEMP_SENSOR) != 0) pAd->NewGen.Cfg.TempSensorEnable = 0;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "temperature sensor set-up not built yet");
}

void InitE1F6Tssi(QXMPAdapter* pAd) {
    constexpr USHORT NIC_CONFIG1_TSSI = 1u << 13;
    pAd->Lifecycle.E1F6Cal->TssiEnableE1F6 = (pAd->Chip.EepromSettings.NicConfig1Clean & NIC_CONFIG1_TSSI) != 0 ? 1 : 0;
}

void InitE1XXTssi(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "E1xx TSSI set-up not built yet"); }

void ResetTemperatureCompensationE1A4(QXMPAdapter* pAd) { pAd->TxPower.E1A4TempDelta = 0; }

void ReadTemperatureAtCalibrationE1A4(QXMPAdapter* pAd, CHAR* temperature) {
    *temperature = pAd->TxPower.E1A4RefTemperature;
}

void QYE1A4AsicTemperatureCompensation(QXMPAdapter* pAd) {
    constexpr LONG DPD_TEMP_DELTA_LIMIT = 450;
    TxPowerBlock& p = pAd->TxPower;
    p.E1A4TempDelta = E1A4TempDeltaOf(p.E1A4CalTemperature, p.E1A4RefTemperature);
    const LONG moved = p.E1A4TempDelta - p.E1A4DpdTempDelta;
    if (moved > DPD_TEMP_DELTA_LIMIT || moved < -DPD_TEMP_DELTA_LIMIT) {
        p.E1A4DpdTempDelta = p.E1A4TempDelta;
        DPDCalibrationE1A4(pAd, static_cast<ULONG>(p.E1A4DpdTempDelta));
    }
}

void QYE1A4_TssiDcGainCalibration(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "E1A4 TSSI DC/gain calibration not built yet"); }

void QYE1A4_InitDesiredTSSITable(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "E1A4 desired-TSSI table not built yet"); }

void AdjustE1F6Tssi(QXMPAdapter*, UCHAR centralChannel) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "E1F6 TSSI loop (channel %u) not built yet", centralChannel);
}

void RequestTssiUpdateE1XXTssi(QXMPAdapter*, UCHAR channel) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "TSSI request (channel %u) not built yet", channel);
}

void AdjustE1XXTssi(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "TSSI adjustment not built yet"); }

void RequestTemperatureUpdateE1XX(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "temperature request not built yet");
}

void TempSenserE1XX(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "temperature sensor step not built yet"); }

UCHAR GetMinSkuPowerOfChannel(QXMPAdapter* pAd, UCHAR channel) {
    const ChipEepromSettings& ee = pAd->Chip.EepromSettings;
    UCHAR minimum = UCHAR(ee.BasePowerE1A4);
    const SkuRecordE1A4* table = ee.Limits.SkuTableE1A4;
    if (table == nullptr) return minimum;
    for (ULONG i = 0; i < SKU_RECORDS_E1A4; ++i) {
        const SkuRecordE1A4& row = table[i];
        if (row.Channel != channel) continue;
        auto lower = [&](const auto& limits) {
            for (UCHAR limit : limits) minimum = limit < minimum ? limit : minimum;
        };
        lower(row.Cck);
        lower(row.Ofdm);
        lower(row.Ht20M);
        if (pAd->Radio.CurrentBandwidth == 1) lower(row.Ht40M);
        break;
    }
    return minimum;
}

void UpdateSkuRatePwr(QXMPAdapter*, UCHAR channel, UCHAR bandwidth, UCHAR minPower) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "SKU clipping for channel %u bw %u (min %u) not done yet", channel,
             bandwidth, minPower);
}

void AsicAdjustTxPwrGainE1F6(QXMPAdapter*, UCHAR centralChannel, UCHAR bandwidth) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "E1F6 gain (%u, bw %u) not built yet", centralChannel, bandwidth);
}

void SelectPerRateTxPowerCtrlOverMacTableE1F6(QXMPAdapter*, BOOLEAN enable) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "E1F6 per-rate power control (%u) not built yet", enable);
}

void AsicAdjustTxPowerE1F6(QXMPAdapter*, UCHAR centralChannel, const UCHAR* rateTable) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "E1F6 transmit power (%u, table %u) not built yet", centralChannel,
             rateTable != nullptr);
}

void SelectPerRateTxPowerCtrlOverMacTableE1XXTssi(QXMPAdapter*, BOOLEAN linkUp) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "per-rate TSSI power (link up %u) not built yet", linkUp);
}

UCHAR GetChannelGroupE1F6(UCHAR channel) {
    constexpr UCHAR HIGH_BAND_FIRST = 149, HIGH_BAND_LAST = 165, HIGH_BAND_GROUP = 5;
    return channel >= HIGH_BAND_FIRST && channel <= HIGH_BAND_LAST ? HIGH_BAND_GROUP : 0;
}

void AsicAdjustTxPowerE1A4(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "E1A4 temperature compensation not built yet"); }

void QYE1A4_AsicTxAlcGetAutoAgcOffset(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "E1A4 transmit ALC offset not built yet");
}
