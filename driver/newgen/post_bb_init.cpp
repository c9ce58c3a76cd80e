// Post-baseband initialisation and the temperature-driven baseband update.
#include "driver/newgen/post_bb_init.h"

#include "driver/include/bbp_regs.h"
#include "driver/include/chip_group.h"
#include "driver/newgen/cond_tables_b9e4.h"
#include "driver/newgen/jx4x_rf_regs.h"
#include "driver/newgen/switch_channel_b9e4.h"
#include "driver/txpower/edcca.h"

namespace {

bool IsJx4x(const QXMPAdapter* pAd) { return AsicChipIsOneOf(pAd, {CHIP_ID_E1B3, CHIP_ID_E1D9}); }

// Bandwidth code of the baseband's field (bits 3-4 of 0x2004).
UCHAR BandwidthCodeOfBaseband(QXMPAdapter* pAd) {
    // Translates the register's field into the bandwidth codes the table conditions are tested
    // with; a 20 MHz field falls to the default.
    switch ((AsicMacRead(pAd, MAC_REG_NEWBB_CTRL_JX4X) & BB_BW_FIELD_MASK) >> BB_BW_FIELD_SHIFT) {
        case BB_BW_FIELD_40: return 1;
        case BB_BW_FIELD_80: return 2;
        case BB_BW_FIELD_NARROW: return 4;
        default: return 0;
    }
}

constexpr ULONG AGC_GAIN_BYTE = 0xFF00;   // the AGC word's gain bits as the register holds them

}  // namespace

void PostBbInitializationJx4x(QXMPAdapter* pAd) {
    if (IsJx4x(pAd)) PostBbInitializationB9E4(pAd);
    else if (AsicChipOf(pAd) == CHIP_ID_E1A4) BbpInitE1A4(pAd);
}

void PostBbInitializationB9E4(QXMPAdapter* pAd) {
    if (!IsJx4x(pAd)) return;
    // Rows are written in table order, each address being the sum of its base and offset; the
    // detector rows follow once the table is in.
    for (const PostBbInitEntry& row : PostBbInitTableB9E4) QXUSBWriteMACRegister(pAd, USHORT(row.Base + row.Offset), row.Value);
    SetGlrtB9E4(pAd, 0, 1);
}

void BbpInitE1A4(QXMPAdapter* pAd) {
    if (AsicChipOf(pAd) != CHIP_ID_E1A4) return;
    for (const RegValue8& row : BbpInitTableE1A4) QXUSBWriteBBPRegister(pAd, row.Register, row.Value);
}

// Walks the whole baseband table and keeps only the rows whose predicate, condition range and
// current inputs all fit. Each register is read before a write, so one that already holds its
// value is left alone.
void UpdateBbBasedOnTemperatureE1D9(QXMPAdapter* pAd, UCHAR switchFlag, UCHAR channel) {
    if (!IsJx4x(pAd) || pAd->NewGen.Cfg.TempSensorEnable == 0 || QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) return;
    const UCHAR bandwidth = switchFlag != 0 ? 0 : BandwidthCodeOfBaseband(pAd);
    const CondInputs in = {channel, bandwidth, pAd->TxPower.Cfg.TemperatureStateJx4x, pAd->Sta.Cfg.PhyMode};
    for (const BbRegCondEntry& row : BbRegTableB9E4) {
        // A row without a predicate applies to every chip that gets this far.
        if (row.Predicate != nullptr && !row.Predicate(pAd)) continue;
        if (row.Condition < COND_TEMPERATURE_FIRST || row.Condition > COND_TEMPERATURE_LAST || !BbRowHolds(row, in)) continue;
        const USHORT reg = USHORT(row.Base + row.Offset);
        ULONG current = 0;
        QXUSBReadMACRegister(pAd, reg, &current);
        if (!IsAgcRow(row)) {
            if (row.Value != current && pAd->NewGen.Cfg.BbTempUpdateAllRegs == 1) QXUSBWriteMACRegister(pAd, reg, row.Value);
            continue;
        }
        const UCHAR gain = AgcRowGain(row.Value, LnaGainJx4xOf(pAd, channel));
        // The gain table is updated for both values of switchFlag, even when the register itself
        // keeps its present gain. The pointer is null until the receive tuning is set up.
        if (RxAgcVgaGainRow* gains = pAd->NewGen.RxAgcVga.Row) {
            gains->StrongBaseGain = gain;
            gains->DefaultGain = gain;
        }
        ULONG word = 0;
        // Only a channel switch puts the computed gain into the register. Otherwise bits 8-15 come
        // from the register and the rest from the row: row 0x12345678 over current 0xAABBCCDD
        // gives 0x1234CC78.
        if (switchFlag == 1) {
            word = AgcRowWord(row.Value, gain);
            BbAdjustEDCCAThresholds(pAd, EDCCA_STAGE_WEAK, 0);
        } else {
            // The gain the receive tuning set stays.
            word = (row.Value & ~AGC_GAIN_BYTE) | (current & AGC_GAIN_BYTE);
        }
        if (word != current) QXUSBWriteMACRegister(pAd, reg, word);
    }
}
