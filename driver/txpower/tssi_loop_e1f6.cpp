/*
 * Loads the TSSI calibration data from the EEPROM and feeds it to the microcontroller's power
 * loop. Initialise decodes the bytes into the adapter's E1F6CalBlock, replacing blank ones with
 * defaults, and records whether TSSI is enabled. The once-a-second step then picks every fifth
 * second, selects the slopes and offsets for the centre channel and issues the calibration and
 * compensation requests in a fixed order. Initialise must have run before the periodic step, which
 * reads the enable flag and the stored values without further checks.
 */
#include "driver/txpower/tssi_loop_e1f6.h"

#include "driver/chip/asic_access.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/side_blocks.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/mcu_calibration_e1f6.h"
#include "driver/include/e1f6_channel_group.h"
#include "driver/txpower/e1f6_power_boundary.h"
#include "driver/usb/eeprom.h"

namespace {

// ---- EEPROM words ----
constexpr USHORT EEPROM_NIC_CONFIG1 = 0x36;
constexpr USHORT NIC_CONFIG1_TSSI = 1u << 13;
constexpr USHORT EEPROM_BW_DELTAS = 0x50;       // low: 40 MHz on 2.4 GHz, high: 40 MHz on 5 GHz
constexpr USHORT EEPROM_BW80_DELTA = 0x52;      // low: 80 MHz on 5 GHz
// Each path takes three consecutive words here, 0x56-0x5A and 0x5C-0x60.
constexpr USHORT EEPROM_PATH_2G[E1F6_TX_PATHS] = {0x56, 0x5C};
// Each path takes six groups of five bytes, 30 in all, so path 0 ends just before 0x80, where path
// 1 begins.
constexpr USHORT EEPROM_PATH_5G[E1F6_TX_PATHS] = {0x62, 0x80};

constexpr UCHAR SLOPE_2G_DEFAULT = 0x76;
constexpr UCHAR OFFSET_2G_DEFAULT = 0x2F;
constexpr UCHAR TARGET_POWER_DEFAULT = 20;
// Indexed by path, then channel group. Each blank EEPROM byte is replaced on its own, so a group
// can mix stored and default values.
constexpr UCHAR SLOPE_5G_DEFAULT[E1F6_TX_PATHS][E1F6_CHANNEL_GROUPS] = {
    {0x7A, 0x7A, 0x78, 0x7E, 0x76, 0x75},
    {0x79, 0x79, 0x7B, 0x77, 0x7E, 0x79},
};
constexpr UCHAR OFFSET_5G_DEFAULT[E1F6_TX_PATHS][E1F6_CHANNEL_GROUPS] = {
    {0x06, 0x06, 0x08, 0x02, 0x16, 0x1C},
    {0x0A, 0x0A, 0x06, 0x14, 0x05, 0x11},
};

constexpr UCHAR DELTA_VALID = 0x80;
constexpr UCHAR DELTA_PLUS = 0x40;
constexpr UCHAR DELTA_MAGNITUDE = 0x3F;

// ---- The loop ----
constexpr ULONG LOOP_PERIOD_S = 5;
constexpr ULONG TSSI_BLOCK_BUSY = 1u << 4;      // MAC 0x2088
constexpr UCHAR COMPENSATE_PREPARE = 2;
constexpr UCHAR COMPENSATE_APPLY = 1;
// Counted in loop periods of five seconds, not in seconds.
constexpr UCHAR DEFERRED_POWER_PERIODS = 5;
constexpr ULONG CHAIN_POWER_FIELD = 0x3F;       // MAC 0x13B0 bits 0-5 and 8-13

// An EEPROM byte that stands for itself unless blank (0x00 or 0xFF).
UCHAR RawOr(UCHAR eepromByte, UCHAR fallback) {
    // Since 0x00 counts as blank, a slope, offset or target power of zero cannot come from the
    // EEPROM.
    return eepromByte == 0x00 || eepromByte == 0xFF ? fallback : eepromByte;
}

UCHAR Low(USHORT word) { return static_cast<UCHAR>(word); }
UCHAR High(USHORT word) { return static_cast<UCHAR>(word >> 8); }

// The six bytes in order are slope, offset, target power and three sub-group corrections. Only the
// first three have defaults, as a blank correction decodes to 0.
void Read2G(QXMPAdapter* pAd, E1F6CalBlock& cal, ULONG p) {
    const USHORT base = EEPROM_PATH_2G[p];
    const USHORT w0 = QXUSBReadEEPROMWord(pAd, base);
    const USHORT w1 = QXUSBReadEEPROMWord(pAd, static_cast<USHORT>(base + 2));
    const USHORT w2 = QXUSBReadEEPROMWord(pAd, static_cast<USHORT>(base + 4));
    cal.PathTssiSlope2G[p] = RawOr(Low(w0), SLOPE_2G_DEFAULT);
    cal.PathTssiOffset2G[p] = RawOr(High(w0), OFFSET_2G_DEFAULT);
    cal.PathTargetPower2G[p] = RawOr(Low(w1), TARGET_POWER_DEFAULT);
    cal.SubGroupDelta2G[p][0] = DecodeE1F6PowerDelta(High(w1));
    cal.SubGroupDelta2G[p][1] = DecodeE1F6PowerDelta(Low(w2));
    cal.SubGroupDelta2G[p][2] = DecodeE1F6PowerDelta(High(w2));
}

// Groups g and g + 1 of path p share a run of five words.
void Read5GPair(QXMPAdapter* pAd, E1F6CalBlock& cal, ULONG p, ULONG g) {
    // A group is five bytes long, so the address is even only for an even g. Group 2 of path 0
    // starts at 0x62 + 10 = 0x6C and its pair runs through word 0x74. An even g also keeps g + 1
    // inside the arrays.
    const USHORT at = static_cast<USHORT>(EEPROM_PATH_5G[p] + 5 * g);
    USHORT w[5];
    for (USHORT i = 0; i < 5; ++i) w[i] = QXUSBReadEEPROMWord(pAd, static_cast<USHORT>(at + 2 * i));
    const ULONG h = g + 1;
    cal.PathTssiSlope5G[p][g] = RawOr(Low(w[0]), SLOPE_5G_DEFAULT[p][g]);
    cal.PathTssiOffset5G[p][g] = RawOr(High(w[0]), OFFSET_5G_DEFAULT[p][g]);
    cal.PathTargetPower5G[p][g] = RawOr(Low(w[1]), TARGET_POWER_DEFAULT);
    cal.SubGroupDelta5G[p][g][0] = DecodeE1F6PowerDelta(High(w[1]));
    cal.SubGroupDelta5G[p][g][1] = DecodeE1F6PowerDelta(Low(w[2]));
    // The second group begins in the middle of the third word, so its byte halves are swapped
    // compared with the first: slope from a high byte, offset from the next low byte.
    cal.PathTssiSlope5G[p][h] = RawOr(High(w[2]), SLOPE_5G_DEFAULT[p][h]);
    cal.PathTssiOffset5G[p][h] = RawOr(Low(w[3]), OFFSET_5G_DEFAULT[p][h]);
    cal.PathTargetPower5G[p][h] = RawOr(High(w[3]), TARGET_POWER_DEFAULT);
    cal.SubGroupDelta5G[p][h][0] = DecodeE1F6PowerDelta(Low(w[4]));
    cal.SubGroupDelta5G[p][h][1] = DecodeE1F6PowerDelta(High(w[4]));
}

void TraceTssiValues(const E1F6CalBlock& cal) {
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "E1F6 TSSI %u, bw deltas %d %d %d", cal.TssiEnableE1F6,
             cal.Bw40Delta2G, cal.Bw40Delta5G, cal.Bw80Delta5G);
    for (ULONG p = 0; p < E1F6_TX_PATHS; ++p) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "path %u 2.4 GHz: slope 0x%02x offset 0x%02x target %u deltas %d %d %d",
                 p, cal.PathTssiSlope2G[p], cal.PathTssiOffset2G[p], cal.PathTargetPower2G[p],
                 cal.SubGroupDelta2G[p][0], cal.SubGroupDelta2G[p][1], cal.SubGroupDelta2G[p][2]);
        for (ULONG g = 0; g < E1F6_CHANNEL_GROUPS; ++g) {
            QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT,
                     "path %u 5 GHz group %u: slope 0x%02x offset 0x%02x target %u deltas %d %d", p, g,
                     cal.PathTssiSlope5G[p][g], cal.PathTssiOffset5G[p][g], cal.PathTargetPower5G[p][g],
                     cal.SubGroupDelta5G[p][g][0], cal.SubGroupDelta5G[p][g][1]);
        }
    }
}

// The slopes and offsets the microcontroller needs for a channel.
struct TssiParameters {
    UCHAR slope[E1F6_TX_PATHS];
    UCHAR offset[E1F6_TX_PATHS];
};

TssiParameters ParametersOf(const E1F6CalBlock& cal, UCHAR channel) {
    TssiParameters t{};
    if (channel <= LAST_2G_CHANNEL) {
        for (ULONG p = 0; p < E1F6_TX_PATHS; ++p) {
            t.slope[p] = cal.PathTssiSlope2G[p];
            t.offset[p] = cal.PathTssiOffset2G[p];
        }
        return t;
    }
    // The group indexes the arrays unchecked, so it has to be below E1F6_CHANNEL_GROUPS. The 2.4
    // GHz values have no groups, which is why those channels return earlier.
    const UCHAR g = GetChannelGroupE1F6(channel);
    for (ULONG p = 0; p < E1F6_TX_PATHS; ++p) {
        t.slope[p] = cal.PathTssiSlope5G[p][g];
        t.offset[p] = cal.PathTssiOffset5G[p][g];
    }
    return t;
}

void Compensate(QXMPAdapter* pAd, UCHAR mode, const TssiParameters& t) {
    // The request takes both slopes first and then both offsets, path 0 before path 1.
    PerformTSSICompensationE1F6(pAd, mode, 0, t.slope[0], t.slope[1], t.offset[0], t.offset[1]);
}

// Link up may leave the chains' initial powers for the fifth loop period after it.
void DeferredInitPowerStep(QXMPAdapter* pAd) {
    PeriodicWorkBlock& p = pAd->Cmd.Periodic;
    if (p.TxGainRestorePending.Read() != 1) return;
    // The count stops at the limit. Starting from 0, four periods only count, and the fifth falls
    // through to the write.
    if (p.TxGainRestoreCount.Read() < DEFERRED_POWER_PERIODS) p.TxGainRestoreCount.Add(1);
    if (p.TxGainRestoreCount.Read() != DEFERRED_POWER_PERIODS) return;
    // Cleared before the register updates, so the saved powers are written once per request.
    p.TxGainRestorePending.Write(0);
    // Each update names the bits to keep and the new field value, so chain 0 and chain 1 change
    // independently. Masking the saved byte to six bits keeps its top two bits out of the
    // neighbouring field.
    AsicMacUpdate(pAd, MAC_REG_TX_GAIN_CFG, ~CHAIN_POWER_FIELD,
                  static_cast<UCHAR>(p.TxGainSaved0.Read()) & CHAIN_POWER_FIELD);
    AsicMacUpdate(pAd, MAC_REG_TX_GAIN_CFG, ~(CHAIN_POWER_FIELD << 8),
                  (static_cast<UCHAR>(p.TxGainSaved1.Read()) & CHAIN_POWER_FIELD) << 8);
}

}  // namespace

CHAR DecodeE1F6PowerDelta(UCHAR eepromByte) {
    // The test for 0xFF is needed because its valid bit is set and it would otherwise decode as
    // +63. Examples: 0xC5 gives 5, 0x85 gives -5 and 0x45, without the valid bit, gives 0.
    if (eepromByte == 0x00 || eepromByte == 0xFF || (eepromByte & DELTA_VALID) == 0) return 0;
    const CHAR magnitude = static_cast<CHAR>(eepromByte & DELTA_MAGNITUDE);
    return (eepromByte & DELTA_PLUS) != 0 ? magnitude : static_cast<CHAR>(-magnitude);
}

void InitE1F6Tssi(QXMPAdapter* pAd) {
    E1F6CalBlock& cal = *pAd->Lifecycle.E1F6Cal;
    const USHORT bw = QXUSBReadEEPROMWord(pAd, EEPROM_BW_DELTAS);
    cal.Bw40Delta2G = DecodeE1F6PowerDelta(Low(bw));
    cal.Bw40Delta5G = DecodeE1F6PowerDelta(High(bw));
    cal.Bw80Delta5G = DecodeE1F6PowerDelta(Low(QXUSBReadEEPROMWord(pAd, EEPROM_BW80_DELTA)));
    for (ULONG p = 0; p < E1F6_TX_PATHS; ++p) {
        Read2G(pAd, cal, p);
        // Steps by two because each call fills groups g and g + 1.
        for (ULONG g = 0; g < E1F6_CHANNEL_GROUPS; g += 2) Read5GPair(pAd, cal, p, g);
    }
    // Written as 0 too, so a repeated initialise can turn the loop off. The calibration values are
    // loaded whether or not TSSI is enabled.
    cal.TssiEnableE1F6 = (QXUSBReadEEPROMWord(pAd, EEPROM_NIC_CONFIG1) & NIC_CONFIG1_TSSI) != 0 ? 1 : 0;
    TraceTssiValues(cal);
    CheckTxPowerConstraintOnRegulatoryE1F6Tssi(pAd);
    SelectPerRateTxPowerCtrlOverMacTableE1F6(pAd, FALSE);
}

void AdjustE1F6Tssi(QXMPAdapter* pAd, UCHAR centralChannel) {
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF | ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS)) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_CMD, "TSSI pass skipped: radio idle off or scanning");
        return;
    }
    if ((AsicMacRead(pAd, BB_REG_TSSI_CTRL) & TSSI_BLOCK_BUSY) != 0) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_CMD, "TSSI pass skipped: TSSI block busy");
        return;
    }
    TxPowerSettings& cfg = pAd->TxPower.Cfg;
    // Read once, so the link tests below all judge the same state.
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    const bool detecting = pAd->Radio.Cfg.DfsEnable == 1 || pAd->Radio.Cfg.CarrierDetectEnable == 1;
    // Without an infrastructure link, detection blocks every pass but the first, which is let
    // through so that compensation has run at least once.
    if ((op & OP_STATUS_INFRA_ON) == 0 && detecting && cfg.TssiFirstPass != 1) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_CMD, "TSSI pass skipped: unlinked with radar or carrier detection");
        return;
    }
    // Reached only when no check has returned, so a skipped pass does not use up the first-pass
    // allowance.
    cfg.TssiFirstPass = 0;

    // The slopes and offsets follow the centre channel, while the calibration and DPD calls below
    // use the configured channel.
    const TssiParameters t = ParametersOf(*pAd->Lifecycle.E1F6Cal, centralChannel);
    if ((op & (OP_STATUS_INFRA_ON | OP_STATUS_ADHOC_ON)) == 0 && pAd->Ap.OpMode.Read() != OP_MODE_SOFT_AP)
        PerformTSSICalibrationE1F6(pAd, pAd->Sta.Cfg.Channel.Read() > LAST_2G_CHANNEL ? 1 : 0, 0);
    // Both compensation requests carry the same parameters and enclose the DPD calibration, so
    // mode 2 goes before it and mode 1 after it. Keep this order when adding steps.
    Compensate(pAd, COMPENSATE_PREPARE, t);
    if (cfg.DpdEnable == 1) PerformDPDCalibrationE1F6(pAd, pAd->Sta.Cfg.Channel.Read());
    Compensate(pAd, COMPENSATE_APPLY, t);
}

void PeriodicTssiStepE1F6(QXMPAdapter* pAd) {
    // Seconds 0, 5, 10 and so on pass. With TSSI disabled the deferred power write is skipped as
    // well, since it depends on this same step.
    if (pAd->Cmd.Periodic.PeriodicSecondCount.Read() % LOOP_PERIOD_S != 0 || pAd->Lifecycle.E1F6Cal->TssiEnableE1F6 != 1)
        return;
    AdjustE1F6Tssi(pAd, pAd->Sta.Cfg.CentralChannel);
    // Runs even if the pass above returned early, so the count measures elapsed periods and not
    // completed passes.
    DeferredInitPowerStep(pAd);
}
