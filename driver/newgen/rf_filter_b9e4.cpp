// RF filter AFC control and the bandwidth-calibration filter codes of E1B3/E1D9.
#include "driver/newgen/switch_channel_b9e4.h"

#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/newgen/jx4x_rf_regs.h"
#include "driver/txpower/afc_tuning.h"
#include "driver/usb/register_access.h"

namespace {

using AfcValueFn = UCHAR (*)(QXMPAdapter*, UCHAR, UCHAR);

// Bank 7 registers of the filter AFC: the bits replaced and where the value comes from.
struct AfcRegister {
    UCHAR Register;
    UCHAR Mask;
    AfcValueFn Value;
};
constexpr UCHAR AFC_SHIFT_MASK = 0x03;
constexpr UCHAR AFC_CAP_MASK = 0x7F;
constexpr AfcRegister AFC_REGISTERS[] = {
    {RF_R8_AFC_SHIFT, AFC_SHIFT_MASK, FilterAfcShift},
    {RF_R6_RX_FILTER1, AFC_CAP_MASK, RxFilter1AfcCapTuningForAfcShift},
    {RF_R7_RX_FILTER2, AFC_CAP_MASK, RxFilter2AfcCapTuningForAfcShift},
    {RF_R58_TX_FILTER, AFC_CAP_MASK, TxFilterAfcCapTuningForAfcShift},
    {RF_R59_TX_FILTER, AFC_CAP_MASK, TxFilterAfcCapTuningForAfcShift},
    {RF_R76_TX_FILTER, AFC_CAP_MASK, TxFilterAfcCapTuningForAfcShift},
    {RF_R77_TX_FILTER, AFC_CAP_MASK, TxFilterAfcCapTuningForAfcShift},
};
constexpr UCHAR AFC_MAX_BANDWIDTH = 2;

constexpr UCHAR FILTER_CODE_SHIFT = 3;      // codes go into bits 3-7
constexpr UCHAR FILTER_CODE_KEEP = 0x07;
constexpr UCHAR FILTER_CODE_MAX = 31;
constexpr UCHAR FILTER_CODE_STEP = 2;       // R31's code sits two steps from R32's

// Sums and differences of codes are taken as a byte and capped.
UCHAR Capped(UCHAR code) { return code > FILTER_CODE_MAX ? FILTER_CODE_MAX : code; }

// Bits 3-7 of a register-0x500 RF register become the code; null clears them.
void WriteFilterCode(QXMPAdapter* pAd, UCHAR reg, const UCHAR* code) {
    UCHAR value = 0;
    QXUSBReadRFReg(pAd, reg, &value);
    value &= FILTER_CODE_KEEP;
    if (code != nullptr) value |= UCHAR(*code << FILTER_CODE_SHIFT);
    QXUSBWriteRFReg(pAd, reg, value);
}

}  // namespace

void SetRfFilterAfcCtrlB9E4(QXMPAdapter* pAd, UCHAR bandwidth, UCHAR channel) {
    if (CHIP_GROUP_OF(pAd) != CHIP_GROUP_JX4X || bandwidth > AFC_MAX_BANDWIDTH) return;
    for (const AfcRegister& reg : AFC_REGISTERS) {
        UCHAR value = 0;
        ReadRfRegExt(pAd, RF_BANK_FILTER, reg.Register, &value);
        value = UCHAR((value & ~reg.Mask) | (reg.Value(pAd, channel, bandwidth) & reg.Mask));
        WriteRfRegExt(pAd, RF_BANK_FILTER, reg.Register, value);
    }
}

void ApplyResultFromBWcalibration(QXMPAdapter* pAd) {
    if (CHIP_GROUP_OF(pAd) != CHIP_GROUP_JX4X) return;
    const NewGenSettings& cfg = pAd->NewGen.Cfg;
    UCHAR r32 = 0;
    UCHAR r31 = 0;
    const UCHAR* r31Code = &r31;   // null: R31's code bits are cleared
    switch (pAd->Radio.CurrentBandwidth) {
        case 0:
            r32 = cfg.BwCalResultBw20;
            r31 = Capped(UCHAR(cfg.BwCalResultBw40 + FILTER_CODE_STEP));
            break;
        case 1:
            r32 = cfg.BwCalResultBw40;
            r31 = Capped(UCHAR(cfg.BwCalResultBw40 + FILTER_CODE_STEP));
            break;
        case 2: {
            pAd->NewGen.BwCalResultBw80 = cfg.BwCalResultBw40;
            const UCHAR bw80 = pAd->NewGen.BwCalResultBw80;
            r32 = bw80;
            if (bw80 < FILTER_CODE_STEP) {
                r31Code = nullptr;
            } else {
                r31 = Capped(UCHAR(bw80 - FILTER_CODE_STEP));
            }
            break;
        }
        default:
            return;
    }
    WriteFilterCode(pAd, RF_R32_FILTER_CODE, &r32);
    WriteFilterCode(pAd, RF_R31_FILTER_CODE, r31Code);
}
