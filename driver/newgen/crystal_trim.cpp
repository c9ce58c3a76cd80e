// Crystal trim of the E1xx chips: the stepped trim code of the E1F6 class and E1B3/E1D9
// (steps upwards one code at a time, never jumping up), and E1A4's direct trim register.
#include "driver/newgen/switch_channel_b9e4.h"

#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/newgen/jx4x_rf_regs.h"
#include "driver/usb/register_access.h"

namespace {

// The code sits in bits 8-15 of the E1F6 trim register; the other bits belong to something else
// and must survive a write.
constexpr ULONG XO_TRIM_E1F6_SHIFT = 8;
constexpr ULONG XO_TRIM_E1F6_MASK = 0xFFu << XO_TRIM_E1F6_SHIFT;

UCHAR CappedTrim(UCHAR offset) { return offset > XO_TRIM_MAX ? XO_TRIM_MAX : offset; }

// Writes one code in a single step. On the E1F6 class the register is read first so that only its
// trim byte changes; other chips get the code as the whole of bank 0 R22.
void WriteTrimCode(QXMPAdapter* pAd, UCHAR code) {
    if (CHIP_GROUP_OF(pAd) == CHIP_GROUP_E1F6) {
        ULONG value = 0;
        QXUSBReadMACRegister(pAd, MAC_REG_XO_TRIM_E1F6, &value);
        value = (value & ~XO_TRIM_E1F6_MASK) | ULONG(code) << XO_TRIM_E1F6_SHIFT;
        QXUSBWriteMACRegister(pAd, MAC_REG_XO_TRIM_E1F6, value);
        return;
    }
    WriteRfRegExt(pAd, RF_BANK_SYNTH, RF_R22_XO_TRIM_JX4X, code);
}

}  // namespace

void SetFrequencyOffsetJx4x(QXMPAdapter* pAd, UCHAR offset) {
    switch (CHIP_GROUP_OF(pAd)) {
        case CHIP_GROUP_E1F6: {
            // The code now in the chip has to be read before stepping, because it is the starting
            // point of the ramp.
            ULONG value = 0;
            QXUSBReadMACRegister(pAd, MAC_REG_XO_TRIM_E1F6, &value);
            pAd->Radio.AdaptiveFreqOffset.Write(CappedTrim(offset));
            // The narrowing to UCHAR drops everything above bit 15, so 0x12345678 gives a current
            // code of 0x56.
            MultiStepXoCodeB9E4(pAd, CappedTrim(offset), UCHAR(value >> XO_TRIM_E1F6_SHIFT));
            return;
        }
        case CHIP_GROUP_JX4X: {
            UCHAR current = 0;
            ReadRfRegExt(pAd, RF_BANK_SYNTH, RF_R22_XO_TRIM_JX4X, &current);
            pAd->Radio.AdaptiveFreqOffset.Write(CappedTrim(offset));
            MultiStepXoCodeB9E4(pAd, CappedTrim(offset), current);
            return;
        }
        case CHIP_GROUP_E1A4:
            WriteRfRegExt(pAd, RF_BANK_SYNTH, RF_R12_XO_TRIM_E1A4, offset);
            return;
        default:
            return;
    }
}

// Going down takes one write, going up one write per code: from 10 to 13 it writes 10, 11, 12 and
// 13, the first repeating the current code. The counter is wider than UCHAR so that a target of
// 255 would still end the loop.
void MultiStepXoCodeB9E4(QXMPAdapter* pAd, UCHAR target, UCHAR current) {
    if (target == current) return;
    if (target < current) {
        WriteTrimCode(pAd, target);
        return;
    }
    for (ULONG code = current; code <= target; ++code) WriteTrimCode(pAd, UCHAR(code));
}

// The adaptive offset counts only with calibration switched on and the infrastructure link up;
// otherwise the EEPROM value applies.
UCHAR XoTrimInUse(QXMPAdapter* pAd) {
    const bool calibrated = pAd->Radio.Cfg.FreqCalSwitch == 1 &&
                            (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0;
    return calibrated ? pAd->Radio.AdaptiveFreqOffset.Read() : UCHAR(pAd->Chip.EepromSettings.FreqOffset);
}

void UpdateFrequencyOffsetB9E4(QXMPAdapter* pAd) {
    if (CHIP_GROUP_OF(pAd) != CHIP_GROUP_JX4X) return;
    SetFrequencyOffsetJx4x(pAd, XoTrimInUse(pAd));
}
