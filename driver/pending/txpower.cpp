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







void ED_Enable(QXMPAdapter* pAd) {
    if (pAd->TxPower.Cfg.EdccaEnable == 0 || !IS_E1F6_CLASS_CHIP(pAd)) return;
    ULONG ctrl = 0;
    if (!NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_TX_LIMIT_CFG, &ctrl)) || (ctrl & TX_LIMIT_EDCCA_ON) != 0) return;
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_LIMIT_CFG, ctrl | TX_LIMIT_EDCCA_ON);
    AsicMacUpdate(pAd, MAC_REG_TXOP_CTRL, ~0u, TXOP_CTRL_EDCCA_BIT);
}

void ED_Disable(QXMPAdapter* pAd, UCHAR also110c) {
    if (pAd->TxPower.Cfg.EdccaEnable == 0) return;
    if (IS_E1F6_CLASS_CHIP(pAd)) {
        ULONG ctrl = 0;
        if (NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_TX_LIMIT_CFG, &ctrl)) && (ctrl & TX_LIMIT_EDCCA_ON) != 0)
            QXUSBWriteMACRegister(pAd, MAC_REG_TX_LIMIT_CFG, ctrl & ~TX_LIMIT_EDCCA_ON);
    }
    AsicMacUpdate(pAd, MAC_REG_TXOP_CTRL, ~TXOP_CTRL_EDCCA_BIT, 0);
    if (also110c != 0) AsicMacUpdate(pAd, MAC_REG_EDCCA_BACKOFF, ~1u, 0);
}

void EDCCA_11acChip(QXMPAdapter* pAd) {
    constexpr UCHAR TUNING_RUNS_HELD_OFF = 3;
    if (!IS_E1XX_CHIP(pAd) || CHIP_ID_OF(pAd) == CHIP_ID_E1A4) return;
    pAd->TxPower.EdccaAgcWord = AsicMacRead(pAd, BB_REG_AGC_WORD);
    pAd->TxPower.EdccaHoldOff = TUNING_RUNS_HELD_OFF;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "EDCCA thresholds of the E1xx chips not programmed yet");
}

namespace {

constexpr USHORT MAC_REG_ED_THRESHOLDS = 0x2308;

// E1F6 class: the energy-detect level of an AGC word, and in mode 4 its thresholds.
void AdjustEdccaLevelE1F6(QXMPAdapter* pAd, UCHAR mode, ULONG agcWord) {
    constexpr USHORT DETECTOR_FIELDS[2] = {0x2310, 0x2318};
    const ULONG pick = (agcWord >> 6) & 3;
    const ULONG field = (AsicMacRead(pAd, DETECTOR_FIELDS[pick >> 1]) >> (8 * (pick & 1))) & 0xFF;
    const ULONG level = field + ((agcWord >> 9) & 0x3F);
    pAd->TxPower.EdccaLevel = level;
    if (mode != EDCCA_MODE_THRESHOLDS) return;
    const ULONG byte = level > 0xFF ? 0xFF : level;
    const ULONG want = byte << 8 | byte;
    ULONG value = 0;
    if (!NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_ED_THRESHOLDS, &value)) || (value & 0xFFFF) == want) return;
    QXUSBWriteMACRegister(pAd, MAC_REG_ED_THRESHOLDS, (value & 0xFFFF0000) | want);
}

}  // namespace

void BbAdjustEDCCAThresholds(QXMPAdapter* pAd, UCHAR mode, ULONG agcWord) {
    if (pAd->TxPower.Cfg.EdccaEnable == 0) return;
    if (IS_E1F6_CLASS_CHIP(pAd)) {
        AdjustEdccaLevelE1F6(pAd, mode, agcWord);
        return;
    }
    const USHORT chip = CHIP_ID_OF(pAd);
    if ((chip != CHIP_ID_E1B3 && chip != CHIP_ID_E1D9) || mode > EDCCA_MODE_WEAK) return;
    constexpr ULONG BY_MODE_2G[3] = {0x0101, 0x0606, 0x3030};
    constexpr ULONG THRESHOLD_5G = 0x0C0C;
    const ULONG want = pAd->Radio.TunedChannel.Read() <= LAST_2G_CHANNEL ? BY_MODE_2G[mode] : THRESHOLD_5G;
    ULONG value = 0;
    if (!NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_ED_THRESHOLDS, &value)) || (value & 0xFFFF) == want) return;
    QXUSBWriteMACRegister(pAd, MAC_REG_ED_THRESHOLDS, (value & 0xFFFF0000) | want);
}

void RequestTssiUpdateE1XXTssi(QXMPAdapter*, UCHAR channel) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "TSSI request (channel %u) not built yet", channel);
}

void AdjustE1XXTssi(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "TSSI adjustment not built yet"); }

void RequestTemperatureUpdateE1XX(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "temperature request not built yet");
}

void TempSenserE1XX(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "temperature sensor step not built yet"); }

// ---- RF filter tuning of the channel switches ----
namespace {


// Values for bandwidth 0, 1 (and 2 on 5 GHz); 0 elsewhere and on chips other than E1B3/E1D9.
UCHAR AfcValue(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth, const UCHAR (&band2G)[2], const UCHAR (&band5G)[3]) {
    if (CHIP_GROUP_OF(pAd) != CHIP_GROUP_JX4X) return 0;
    if (channel <= LAST_2G_CHANNEL) return bandwidth < 2 ? band2G[bandwidth] : 0;
    return bandwidth < 3 ? band5G[bandwidth] : 0;
}

}  // namespace

UCHAR FilterAfcShift(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth) {
    return AfcValue(pAd, channel, bandwidth, {3, 1}, {3, 1, 0});
}

UCHAR RxFilter1AfcCapTuningForAfcShift(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth) {
    return AfcValue(pAd, channel, bandwidth, {0x40, 0x1C}, {0x40, 0x20, 0x10});
}

UCHAR RxFilter2AfcCapTuningForAfcShift(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth) {
    return AfcValue(pAd, channel, bandwidth, {0x40, 0x20}, {0x40, 0x20, 0x10});
}

UCHAR TxFilterAfcCapTuningForAfcShift(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth) {
    return AfcValue(pAd, channel, bandwidth, {0x40, 0x40}, {0x40, 0x40, 0x10});
}



}


