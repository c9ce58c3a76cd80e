#include "driver/pending/newgen.h"

#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/mcu.h"

namespace {

bool WideLayout(const QXMPAdapter* pAd) { return pAd->Chip.HwVersion.MacGen == 2; }

void SetField(PhyCfg* phy, ULONG shift, ULONG mask, ULONG value) {
    phy->Word = (phy->Word & ~(mask << shift)) | ((value & mask) << shift);
}

}  // namespace

void WRITE_PHY_CFG_DOUBLE_WORD(QXMPAdapter*, PhyCfg* phy, ULONG value) { phy->Word = value; }

void WRITE_PHY_CFG_MCS(QXMPAdapter*, PhyCfg* phy, ULONG value) { SetField(phy, 0, 0x7F, value); }

void WRITE_PHY_CFG_BW(QXMPAdapter* pAd, PhyCfg* phy, ULONG value) {
    if (WideLayout(pAd)) SetField(phy, 7, 0x7, value);
    else SetField(phy, 7, 0x1, value);
}

void WRITE_PHY_CFG_SHORT_GI(QXMPAdapter* pAd, PhyCfg* phy, ULONG value) {
    SetField(phy, WideLayout(pAd) ? 10 : 8, 0x1, value);
}

void WRITE_PHY_CFG_STBC(QXMPAdapter* pAd, PhyCfg* phy, ULONG value) {
    if (WideLayout(pAd)) SetField(phy, 11, 0x1, value);
    else SetField(phy, 9, 0x3, value);
}

void PerformFunctionSet(QXMPAdapter* pAd, ULONG function) {
    const ULONG payload[2] = {function, 1};
    TxPktCmd(pAd, MCU_CMD_FUNCTION_SELECT, MCU_TAG_NONE, payload, sizeof(payload), 0);
}

void PerformRxDCOCCalibrationE1F6(QXMPAdapter*, UCHAR) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "receive DC-offset calibration not built yet"); }

void LinkUpCalibrationE1F6(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "link-up calibration not built yet"); }

void ReadIQCompensationConfiguraiton(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "IQ compensation settings not read yet");
}

void ReadTxPowerCfgB9E4(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "Jx4x transmit powers not read yet");
}

void ReadTxPowerPerRateE1A4(QXMPAdapter*) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "E1A4 per-rate powers not read yet");
}
