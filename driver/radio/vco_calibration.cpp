/*
 * Starts the radio's VCO calibration in the way the chip calls for: a start bit in RF register 7
 * or 3, or a routine of its own for E1B3, E1D9 and E1A4. A chip that matches no branch is left
 * alone, with no register written and no message.
 */
#include "driver/chip/asic_access.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/newgen/jx4x_antenna_iq.h"
#include "driver/newgen/switch_channel_e1a4.h"
#include "driver/radio/filter_calibration.h"

namespace {

constexpr UCHAR RF_R3_VCO_CAL = 3;      // D4B8, D4BC, D6BC, C8F1: bit 7 starts it
constexpr UCHAR R3_VCO_CAL_START = 0x80;
constexpr UCHAR RF_R7_VCO_CAL = 7;      // C5xx and C8D3 RF ICs: bit 0 starts it
constexpr UCHAR R7_VCO_CAL_START = 0x01;
constexpr UCHAR RF_IC_C8D3_VCO = 9;

bool C5xxRfIcWithVco(UCHAR rfIc) { return rfIc == 5 || rfIc == 6 || rfIc == 7 || rfIc == 8 || rfIc == 11; }

}  // namespace

void AsicVCOCalibration(QXMPAdapter* pAd) {
    const USHORT chip = AsicChipOf(pAd);
    const UCHAR rfIc = pAd->Chip.EepromSettings.RfIcType;
    // The chip ID is not enough here, the RF IC type must match too: C5A1 with type 6 starts
    // through register 7, with type 9 nothing is started.
    if ((chip == CHIP_ID_C8D3 && rfIc == RF_IC_C8D3_VCO) ||
        (AsicChipIsOneOf(pAd, {CHIP_ID_C5A1, CHIP_ID_C5A3, CHIP_ID_C6B8}) && C5xxRfIcWithVco(rfIc))) {
        AsicRfUpdate(pAd, RF_R7_VCO_CAL, 0xFF, R7_VCO_CAL_START);
    } else if (AsicChipIsOneOf(pAd, {CHIP_ID_D4B8, CHIP_ID_D4BC, CHIP_ID_D6BC, CHIP_ID_C8F1})) {
        AsicRfUpdate(pAd, RF_R3_VCO_CAL, 0xFF, R3_VCO_CAL_START);
    } else if (chip == CHIP_ID_E1B3 || chip == CHIP_ID_E1D9) {
        EnableVcoCalibrationB9E4(pAd, pAd->Sta.Cfg.Channel.Read());
    } else if (chip == CHIP_ID_E1A4) {
        EnableVcoCalibrationE1A4(pAd);
    }
}
