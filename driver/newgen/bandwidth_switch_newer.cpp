// The bandwidth switch of the E1xx chips: the MAC-space baseband of E1B3/E1D9, the BBP
// baseband and pair tables of E1A4, and the E1F6 class's channel commands.
#include "driver/newgen/bandwidth_switch.h"

#include "driver/chip/asic_access.h"
#include "driver/core/qxmp_delay.h"
#include "driver/include/bbp_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/bb_pair_tables_e1a4.h"
#include "driver/newgen/jx4x_antenna_iq.h"
#include "driver/newgen/switch_channel_b9e4.h"
#include "driver/newgen/switch_channel_e1a4.h"
#include "driver/newgen/switch_channel_e1f6.h"
#include "driver/radio/channel_switch.h"

namespace {

constexpr ULONG BANDWIDTH_HOLD_SETTLE_US = 2;

// Read, change, write back: the write follows even when nothing changed.
void MacRewrite(QXMPAdapter* pAd, USHORT offset, ULONG clear, ULONG set) { AsicMacUpdate(pAd, offset, ~clear, set); }

// Touches only the receive path field. For a path count other than 1 or 2 the register is written
// back with the value it already has, so the field stays as it was.
void ProgramRxPaths(QXMPAdapter* pAd) {
    const ULONG rxPaths = pAd->Chip.EepromSettings.AntennaWord & ANTENNA_RX_PATH_MASK;
    if (rxPaths == 1)
        MacRewrite(pAd, MAC_REG_NEWBB_RX_CFG, NEWBB_RX_PATH_MASK, 0);
    else if (rxPaths == 2)
        MacRewrite(pAd, MAC_REG_NEWBB_RX_CFG, NEWBB_RX_PATH_MASK, 1u << NEWBB_RX_PATH_SHIFT);
    else
        MacRewrite(pAd, MAC_REG_NEWBB_RX_CFG, 0, 0);
}

void ProgramBandwidthPattern(QXMPAdapter* pAd, UCHAR bandwidth) {
    switch (bandwidth) {
        case BANDWIDTH_20: MacRewrite(pAd, MAC_REG_NEWBB_RX_CFG, NEWBB_RX_BW_PATTERN_MASK, NEWBB_RX_BW_PATTERN_20); break;
        case BANDWIDTH_40: MacRewrite(pAd, MAC_REG_NEWBB_RX_CFG, NEWBB_RX_BW_PATTERN_MASK, NEWBB_RX_BW_PATTERN_40); break;
        case BANDWIDTH_80: MacRewrite(pAd, MAC_REG_NEWBB_RX_CFG, NEWBB_RX_BW_PATTERN_MASK, NEWBB_RX_BW_PATTERN_80); break;
        // Narrow mode has no pattern of its own and lands here with the unknown codes: the
        // register is rewritten unchanged and the previous pattern stays.
        default: MacRewrite(pAd, MAC_REG_NEWBB_RX_CFG, 0, 0); break;
    }
}

// On false, *field is left as it was, so a caller must test the result before using the value.
bool BandwidthFieldOf(UCHAR bandwidth, ULONG* field) {
    switch (bandwidth) {
        case BANDWIDTH_20: *field = BB_BW_FIELD_20; return true;
        case BANDWIDTH_NARROW: *field = BB_BW_FIELD_NARROW; return true;
        case BANDWIDTH_40: *field = BB_BW_FIELD_40; return true;
        case BANDWIDTH_80: *field = BB_BW_FIELD_80; return true;
        default: return false;
    }
}

// The baseband bandwidth field of MAC 0x2004 (bit 6 for 80 MHz), changed while MAC 0x2010
// holds the baseband. On E1A4 (no MAC-space baseband) only the waits remain.
void ProgramBandwidthField(QXMPAdapter* pAd, UCHAR bandwidth, bool macSpaceBaseband) {
    // The hold has to surround the field change: set the bit, wait, change MAC 0x2004, wait again,
    // release. Moving the write outside this pair would change the bandwidth while the baseband is
    // running.
    if (macSpaceBaseband) AsicMacUpdate(pAd, MAC_REG_NEWBB_HOLD, ~NEWBB_HOLD_BIT, NEWBB_HOLD_BIT);
    QXMPusecDelay(BANDWIDTH_HOLD_SETTLE_US);
    if (macSpaceBaseband) {
        ULONG field = 0;
        if (BandwidthFieldOf(bandwidth, &field)) {
            // The clear mask below covers both the field and the 80 MHz bit, so going from 80 MHz
            // to a smaller width drops that bit in the same write that sets the new field.
            const ULONG set = field << BB_BW_FIELD_SHIFT | (bandwidth == BANDWIDTH_80 ? NEWBB_CTRL_BW80 : 0);
            MacRewrite(pAd, MAC_REG_NEWBB_CTRL_JX4X, BB_BW_FIELD_MASK | NEWBB_CTRL_BW80, set);
        } else {
            // For an unsupported code only the 80 MHz bit is cleared; the bandwidth field keeps
            // its last value.
            MacRewrite(pAd, MAC_REG_NEWBB_CTRL_JX4X, NEWBB_CTRL_BW80, 0);
        }
    }
    QXMPusecDelay(BANDWIDTH_HOLD_SETTLE_US);
    if (macSpaceBaseband) AsicMacUpdate(pAd, MAC_REG_NEWBB_HOLD, ~NEWBB_HOLD_BIT, 0);
}

// The 0-3 position field of MAC 0x2300 bits 8-9 and MAC 0x2700 bits 0-1 for the bandwidth
// and primary code; false when the fields keep their value.
bool PrimaryField(UCHAR bandwidth, UCHAR primary, ULONG* field) {
    switch (bandwidth) {
        case BANDWIDTH_20: *field = 0; return true;
        case BANDWIDTH_40:
            // At 40 MHz the position codes 1 and 3 become field values 0 and 1. Codes such as 0 or
            // 2 return false, and the caller then leaves both position registers alone.
            if (primary == PRIMARY_POSITION_LOWER) *field = 0;
            else if (primary == PRIMARY_POSITION_UPPER) *field = 1;
            else return false;
            return true;
        case BANDWIDTH_80:
            // The field is two bits wide, so a larger code would spill out of it when shifted into
            // place.
            if (primary > 3) {
                QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "80 MHz primary position %u not supported", primary);
                return false;
            }
            *field = primary;
            return true;
        // Narrow mode and unknown codes keep the programmed position; 20 MHz above resets it to 0.
        default: return false;
    }
}

void ProgramPrimaryPosition(QXMPAdapter* pAd, UCHAR bandwidth, UCHAR primary) {
    ULONG field = 0;
    if (!PrimaryField(bandwidth, primary, &field)) return;
    // Both registers must carry the same position, at different offsets. At 80 MHz with primary 2,
    // bits 8-9 of MAC 0x2300 and bits 0-1 of MAC 0x2700 both receive 2.
    MacRewrite(pAd, MAC_REG_NEWBB_RX_CFG, NEWBB_RX_PRIMARY_MASK, field << NEWBB_RX_PRIMARY_SHIFT);
    MacRewrite(pAd, MAC_REG_NEWBB_TX_CFG, NEWBB_TX_PRIMARY_MASK, field);
}

// E1A4's baseband: the MAC's secondary-below bit, BBP R4 and R3, then the pair table of the
// bandwidth at the current temperature level.
void ProgramBasebandE1A4(QXMPAdapter* pAd, UCHAR bandwidth, UCHAR primary) {
    // The level picks the variant of the pair table, so the table written here matches the
    // temperature state at the time of the switch.
    const UCHAR level = pAd->TxPower.TempGainStateE1A4;
    const UCHAR fieldKeep = static_cast<UCHAR>(~BB_BW_FIELD_MASK);
    if (bandwidth == BANDWIDTH_20) {
        AsicMacUpdate(pAd, MAC_REG_TX_BAND_CFG, ~TX_BAND_CFG_SECONDARY_BELOW, 0);
        AsicBbpUpdate(pAd, BBP_R4, fieldKeep, 0);
        WriteBbPairTableE1A4(pAd, BbPairTableE1A4For(false, level));
    } else if (bandwidth == BANDWIDTH_40) {
        if (primary == PRIMARY_POSITION_LOWER || primary == PRIMARY_POSITION_UPPER) {
            const bool upper = primary == PRIMARY_POSITION_UPPER;
            AsicMacUpdate(pAd, MAC_REG_TX_BAND_CFG, ~TX_BAND_CFG_SECONDARY_BELOW,
                          upper ? TX_BAND_CFG_SECONDARY_BELOW : 0);
            AsicBbpUpdate(pAd, BBP_R4, fieldKeep, BB_BW_FIELD_40 << BB_BW_FIELD_SHIFT);
            QXUSBWriteBBPRegister(pAd, BBP_R3, upper ? BBP_R3_PRIMARY_UPPER : 0);
        }
        // The 40 MHz table is chosen by bandwidth and level alone; the primary code only decides
        // the register writes above.
        WriteBbPairTableE1A4(pAd, BbPairTableE1A4For(true, level));
    }
}

}  // namespace

void SwitchBandwidthJx4x(QXMPAdapter* pAd, UCHAR switchChannel, UCHAR channel, UCHAR bandwidth, UCHAR primary) {
    if (!IS_E1XX_CHIP(pAd)) return;
    // Must come before the E1F6 hand-over: that routine ignores its bandwidth argument, so the new
    // width reaches the channel switch only through this field.
    pAd->Radio.CurrentBandwidth = bandwidth;
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    if (group == CHIP_GROUP_E1F6) {
        SwitchBandwidthE1F6(pAd, switchChannel, channel, bandwidth, primary);
        return;
    }
    const bool e1a4 = group == CHIP_GROUP_E1A4;
    const bool jx4x = group == CHIP_GROUP_JX4X;
    ULONG field = 0;
    // Only the validity of the code matters here; the field value is not used. An unsupported code
    // does not end the switch: the steps below each skip it or keep their old setting, and the
    // channel is still tuned when asked.
    if (!BandwidthFieldOf(bandwidth, &field))
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT, "bandwidth code %u not supported: baseband bandwidth kept", bandwidth);

    if (!e1a4) {
        ProgramRxPaths(pAd);
        ProgramBandwidthPattern(pAd, bandwidth);
    }
    // E1A4 passes false and gets just the two waits; its bandwidth field is programmed through BBP
    // R4 in ProgramBasebandE1A4.
    ProgramBandwidthField(pAd, bandwidth, !e1a4);
    if (jx4x) {
        // Narrow mode shares the 20 MHz value and 80 MHz the 40 MHz one. Other codes leave the
        // register alone.
        if (bandwidth == BANDWIDTH_20 || bandwidth == BANDWIDTH_NARROW)
            QXUSBWriteMACRegister(pAd, MAC_REG_TX_SW_CFG0, TX_SW_CFG0_BW20_JX4X);
        else if (bandwidth == BANDWIDTH_40 || bandwidth == BANDWIDTH_80)
            QXUSBWriteMACRegister(pAd, MAC_REG_TX_SW_CFG0, TX_SW_CFG0_BW40_JX4X);
    }
    if (e1a4)
        ProgramBasebandE1A4(pAd, bandwidth, primary);
    else
        ProgramPrimaryPosition(pAd, bandwidth, primary);

    // The filter is set for the new width before the channel switch below tunes the radio.
    if (jx4x) SetRfFilterAfcCtrlB9E4(pAd, bandwidth, channel);
    if (e1a4) SetRfFilterAfcCtrlE1A4(pAd, bandwidth);
    if (switchChannel == 1) AsicSwitchChannel(pAd, channel, 0);
    // Runs only when no channel switch was requested. The two tests compare with exactly 1 and 0,
    // so another switchChannel value triggers neither.
    if (jx4x && switchChannel == 0) EnableFullDcocB9E4(pAd);
    if (jx4x) ShowHwBwCfgB9E4(pAd);
    if (pAd->NewGen.Cfg.BwCalResultEnable != 0) ApplyResultFromBWcalibration(pAd);
}

void SwitchBandwidthE1F6(QXMPAdapter* pAd, UCHAR, UCHAR channel, UCHAR, UCHAR primary) {
    if (!IS_E1F6_CLASS_CHIP(pAd)) return;
    const UCHAR target = channel != 0 ? channel : pAd->Sta.Cfg.CentralChannel;
    AsicSwitchChannel(pAd, target, 0);
    // Sent after the normal switch and to the same target, so channel 0 resolves to the configured
    // centre channel for both. Position 3 gives the extension byte 0xE3. The position is not
    // range-checked here.
    SwitchChannelOperationE1F6(pAd, target, static_cast<UCHAR>(E1F6_PRIMARY_EXTENSION_BASE + primary), 0);
}
