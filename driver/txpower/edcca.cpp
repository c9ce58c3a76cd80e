/*
 * Sets up energy detection, switches its transmit gate on and off, and adapts the detection
 * thresholds to what is received. EDCCA_11acChip does the full set-up; ED_Disable and ED_Enable
 * later toggle the gate bits, and BbAdjustEDCCAThresholds moves the thresholds while the link
 * runs. All four do nothing when EdccaEnable is 0. Registers are changed by read-modify-write, and
 * where the code checks the read itself, a failed one skips the write so that a made-up value does
 * not overwrite the other bits.
 */
#include "driver/txpower/edcca.h"

#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/chip_id.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/register_access.h"

namespace {

// MAC 0x141C: the path map in bits 0-7; bits 8-15 become 0xF0.
constexpr ULONG PATH_MAP_MASK = 0xFF;
constexpr ULONG PATH_MAP_UPPER_CLEAR = 0xFF00;
constexpr ULONG PATH_MAP_UPPER_SET = 0xF000;
// Lies above the eight bits of a map, so it cannot collide with a real one.
constexpr ULONG PATH_MAP_KEEP = 0x100;   // table entry: bits 0-7 as read

// MAC 0x2300: bits 12-14 give A, bits 8-9 give B.
constexpr ULONG RX_CFG_A2 = 1u << 14;
// Bits 14, 13 and 12 are tested in that order and the highest one set decides A.
constexpr ULONG RX_CFG_A1 = 1u << 13;
constexpr ULONG RX_CFG_A0 = 1u << 12;
constexpr ULONG RX_CFG_B_SHIFT = 8;
constexpr ULONG RX_CFG_B_MASK = 0x3;

// Path map by A (rows 0-2) and B (columns 0-3).
constexpr ULONG PATH_MAP_BY_A_B[3][4] = {
    {0xE4, 0xE4, 0xE4, 0xE4},
    {0xE4, 0xE1, PATH_MAP_KEEP, PATH_MAP_KEEP},
    {0xE4, 0xE1, 0x1E, 0x1B},
};

constexpr ULONG BACKOFF_EDCCA_BITS = 0x5;        // MAC 0x110C bits 0 and 2
constexpr ULONG BACKOFF_EDCCA_E1F6 = 1u << 6;    // and bit 6 on the E1F6 class
constexpr ULONG BACKOFF_EDCCA_ON = 0x1;          // bit 0: cleared when the link goes down
constexpr ULONG TXOP_CTRL_EDCCA_SET_UP = 1u << 7;

constexpr ULONG ED_THRESHOLD_MASK = 0xFFFF;
constexpr ULONG ED_THRESHOLD_2G = 0x0101;
constexpr ULONG ED_THRESHOLD_5G = 0x0C0C;
// Indexed by the stage; each value holds the same threshold in both bytes.
constexpr ULONG ED_THRESHOLD_BY_STAGE_2G[3] = {0x0101, 0x0606, 0x3030};   // stages 0-2

// E1F6 class: the reading the gain word's bits 7 and 6 pick, and its gain in bits 9-14.
constexpr ULONG GAIN_WORD_PICK_HIGH = 1u << 7;
constexpr ULONG GAIN_WORD_PICK_LOW = 1u << 6;
constexpr ULONG GAIN_WORD_GAIN_SHIFT = 9;
// Readings and the gain are six bits wide, so their sum is at most 126.
constexpr ULONG READING_MASK = 0x3F;
constexpr ULONG READING_BOTH_SHIFT = 16;      // MAC 0x2310 bits 16-21
constexpr ULONG READING_HIGH_SHIFT = 8;       // MAC 0x2310 bits 8-13
constexpr ULONG READING_LOW_SHIFT = 5;        // MAC 0x2310 or 0x2318 bits 5-10

// The E1F6-class threshold of a level: 1 up to the quiet level plus two steps of 3, then
// doubling every step up to the cap.
constexpr ULONG LEVEL_QUIET = 64;
constexpr ULONG LEVEL_STEP = 3;
// Steps above the quiet level that still leave the threshold at 1.
constexpr ULONG LEVEL_FREE_STEPS = 2;
constexpr ULONG THRESHOLD_CAP = 14;
constexpr UCHAR SETTLE_RUNS = 3;

bool IsJx4x(const QXMPAdapter* pAd) { return CHIP_ID_OF(pAd) == CHIP_ID_E1B3 || CHIP_ID_OF(pAd) == CHIP_ID_E1D9; }

// A register's value; a failed read gives 0.
ULONG ReadMac(QXMPAdapter* pAd, USHORT offset) {
    // Starts at 0 because the read's status is not checked here; callers must be able to live with
    // 0.
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, offset, &value);
    return value;
}

// Reads a register that the E1A4 does not have as 0.
ULONG ReadNewBaseband(QXMPAdapter* pAd, USHORT offset) {
    // The E1A4 then gets row 0 and column 0 of the path map and a saved AGC word of 0, without
    // touching the register.
    return CHIP_ID_OF(pAd) == CHIP_ID_E1A4 ? 0 : ReadMac(pAd, offset);
}

// Returns 0 to 2, so the result can index the path map's rows directly; no bit at all is traced
// and treated like bit 12.
ULONG PathMapA(ULONG rxCfg) {
    if ((rxCfg & RX_CFG_A2) != 0) return 2;
    if ((rxCfg & RX_CFG_A1) != 0) return 1;
    if ((rxCfg & RX_CFG_A0) == 0) QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "EDCCA: no receive path bit in 0x%08x", rxCfg);
    return 0;
}

ULONG PathMapB(ULONG rxCfg) {
    // Two bits give 0 to 3, matching the map's four columns.
    const ULONG b = (rxCfg >> RX_CFG_B_SHIFT) & RX_CFG_B_MASK;
    if (b == 0) QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_INIT, "EDCCA: no primary bit in 0x%08x", rxCfg);
    return b;
}

// Writes the low 16 bits of the threshold register only when they change.
void WriteThresholdIfChanged(QXMPAdapter* pAd, ULONG value, ULONG want) {
    // Comparing first saves a USB write on each periodic run with a steady threshold; the upper 16
    // bits are written back as read.
    if ((value & ED_THRESHOLD_MASK) == want) return;
    QXUSBWriteMACRegister(pAd, BB_REG_ED_THRESHOLDS, (value & ~ED_THRESHOLD_MASK) | want);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "EDCCA threshold 0x%04x", want);
}

// Each combination of the two pick bits names its own field: both set, high only and low only read
// from 0x2310, neither reads from 0x2318.
ULONG ReadingOfGainWord(QXMPAdapter* pAd, ULONG gainWord) {
    const bool high = (gainWord & GAIN_WORD_PICK_HIGH) != 0;
    const bool low = (gainWord & GAIN_WORD_PICK_LOW) != 0;
    if (high && low) return (ReadMac(pAd, BB_REG_ED_READINGS_A) >> READING_BOTH_SHIFT) & READING_MASK;
    if (high) return (ReadMac(pAd, BB_REG_ED_READINGS_A) >> READING_HIGH_SHIFT) & READING_MASK;
    if (low) return (ReadMac(pAd, BB_REG_ED_READINGS_A) >> READING_LOW_SHIFT) & READING_MASK;
    return (ReadMac(pAd, BB_REG_ED_READINGS_B) >> READING_LOW_SHIFT) & READING_MASK;
}

}  // namespace

// Level 72 is two whole steps above 64 and still gives 0x0101. Level 73 gives 0x0202, 76 gives
// 0x0404, 79 gives 0x0808, and from 82 the next doubling to 16 is cut to 14, giving 0x0E0E.
USHORT EdccaThresholdOfLevel(ULONG level) {
    if (level <= LEVEL_QUIET) return ED_THRESHOLD_2G;
    // The quiet check above keeps this unsigned subtraction from wrapping.
    const ULONG k = (level - LEVEL_QUIET) / LEVEL_STEP;
    if (k <= LEVEL_FREE_STEPS) return ED_THRESHOLD_2G;
    ULONG m = 1;
    // Stopping at the cap also bounds the shifts, so a very large level cannot shift the bit out.
    for (ULONG i = LEVEL_FREE_STEPS; i < k && m < THRESHOLD_CAP; ++i) m <<= 1;
    if (m > THRESHOLD_CAP) m = THRESHOLD_CAP;
    return static_cast<USHORT>(m << 8 | m);
}

void EDCCA_11acChip(QXMPAdapter* pAd) {
    if (pAd->TxPower.Cfg.EdccaEnable == 0) return;
    ULONG pathMap = 0;
    // Without the current value the upper half could not be preserved, so a failed read skips the
    // path map but not the rest of the set-up.
    if (NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_RX_PATH_MAP, &pathMap))) {
        pathMap = (pathMap & ~PATH_MAP_UPPER_CLEAR) | PATH_MAP_UPPER_SET;
        const ULONG a = PathMapA(ReadNewBaseband(pAd, MAC_REG_NEWBB_RX_CFG));
        const ULONG b = PathMapB(ReadNewBaseband(pAd, MAC_REG_NEWBB_RX_CFG));
        const ULONG entry = PATH_MAP_BY_A_B[a][b];
        // With bit 13 as the highest path bit and B equal to 1 the entry is 0xE1, and the low 16
        // bits become 0xF0E1; a keep entry changes only bits 8-15.
        if (entry != PATH_MAP_KEEP) pathMap = (pathMap & ~PATH_MAP_MASK) | entry;
        QXUSBWriteMACRegister(pAd, MAC_REG_RX_PATH_MAP, pathMap);
    }

    // A keep mask of all ones makes this a pure set: no bit that was already on is cleared.
    QXUSBUpdateMACRegister(pAd, MAC_REG_EDCCA_BACKOFF, ~0u,
                  BACKOFF_EDCCA_BITS | (IS_E1F6_CLASS_CHIP(pAd) ? BACKOFF_EDCCA_E1F6 : 0));
    if (IsJx4x(pAd)) {
        // Only a starting value; BbAdjustEDCCAThresholds refines it by stage on 2.4 GHz.
        const ULONG want = pAd->Radio.TunedChannel.Read() <= LAST_2G_CHANNEL ? ED_THRESHOLD_2G : ED_THRESHOLD_5G;
        QXUSBUpdateMACRegister(pAd, BB_REG_ED_THRESHOLDS, ~ED_THRESHOLD_MASK, want);
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "EDCCA threshold 0x%04x", want);
    }
    QXUSBUpdateMACRegister(pAd, MAC_REG_TXOP_CTRL, ~0u, TXOP_CTRL_EDCCA_SET_UP | TXOP_CTRL_EDCCA_BIT);
    ULONG gate = 0;
    if (NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_TX_LIMIT_CFG, &gate)) && (gate & TX_LIMIT_EDCCA_ON) == 0) {
        QXUSBWriteMACRegister(pAd, MAC_REG_TX_LIMIT_CFG, gate | TX_LIMIT_EDCCA_ON);
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "EDCCA gate on at set-up");
    }
    // Taken at the end of set-up, together with a fresh count of three settling runs.
    pAd->TxPower.EdccaSavedAgc = ReadNewBaseband(pAd, BB_REG_AGC_WORD);
    pAd->TxPower.EdccaSettleCount = SETTLE_RUNS;
}

// The limit-register gate is closed only on the E1F6 class, while the TXOP bit is cleared on every
// chip.
void ED_Disable(QXMPAdapter* pAd, UCHAR alsoClear110c) {
    if (pAd->TxPower.Cfg.EdccaEnable == 0) return;
    if (IS_E1F6_CLASS_CHIP(pAd)) {
        ULONG gate = 0;
        if (NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_TX_LIMIT_CFG, &gate)) && (gate & TX_LIMIT_EDCCA_ON) != 0)
            QXUSBWriteMACRegister(pAd, MAC_REG_TX_LIMIT_CFG, gate & ~TX_LIMIT_EDCCA_ON);
    }
    QXUSBUpdateMACRegister(pAd, MAC_REG_TXOP_CTRL, ~TXOP_CTRL_EDCCA_BIT, 0);
    // Clears bit 0 alone; bits 2 and 6 from the set-up stay on.
    if (alsoClear110c != 0) QXUSBUpdateMACRegister(pAd, MAC_REG_EDCCA_BACKOFF, ~BACKOFF_EDCCA_ON, 0);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "EDCCA gate off%s", alsoClear110c != 0 ? ", backoff off" : "");
}

// Reopens the gate that ED_Disable closed. It does not set the backoff bit again, which comes from
// EDCCA_11acChip.
void ED_Enable(QXMPAdapter* pAd) {
    if (pAd->TxPower.Cfg.EdccaEnable == 0 || !IS_E1F6_CLASS_CHIP(pAd)) return;
    ULONG gate = 0;
    // A gate already on ends the call, so the TXOP bit is set only on a change from off to on.
    if (!NT_SUCCESS(QXUSBReadMACRegister(pAd, MAC_REG_TX_LIMIT_CFG, &gate)) || (gate & TX_LIMIT_EDCCA_ON) != 0) return;
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_LIMIT_CFG, gate | TX_LIMIT_EDCCA_ON);
    QXUSBUpdateMACRegister(pAd, MAC_REG_TXOP_CTRL, ~0u, TXOP_CTRL_EDCCA_BIT);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "EDCCA gate on");
}

// The two chip families use different inputs: one picks the threshold from the stage and the band,
// the other computes it from a level measured through the gain word.
void BbAdjustEDCCAThresholds(QXMPAdapter* pAd, UCHAR stage, ULONG gainWord) {
    if (pAd->TxPower.Cfg.EdccaEnable == 0) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "EDCCA off: threshold stage %u not applied", stage);
        return;
    }
    if (IsJx4x(pAd)) {
        ULONG value = 0;
        if (!NT_SUCCESS(QXUSBReadMACRegister(pAd, BB_REG_ED_THRESHOLDS, &value))) return;
        // Defaults to the present threshold, so on 2.4 GHz a stage past the table leads to no
        // write.
        ULONG want = value & ED_THRESHOLD_MASK;
        if (pAd->Radio.TunedChannel.Read() > LAST_2G_CHANNEL)
            want = ED_THRESHOLD_5G;
        else if (stage <= EDCCA_STAGE_WEAK)
            want = ED_THRESHOLD_BY_STAGE_2G[stage];
        WriteThresholdIfChanged(pAd, value, want);
    } else if (IS_E1F6_CLASS_CHIP(pAd)) {
        const ULONG gain = (gainWord >> GAIN_WORD_GAIN_SHIFT) & READING_MASK;
        // Stored for every stage, even if the threshold read below fails. A gain word of 0x1440
        // holds gain 10 and picks the low reading; if that is 63, the level is 73.
        pAd->TxPower.EdccaLevel = ReadingOfGainWord(pAd, gainWord) + gain;
        ULONG value = 0;
        if (!NT_SUCCESS(QXUSBReadMACRegister(pAd, BB_REG_ED_THRESHOLDS, &value))) return;
        // Other stages only refresh the level and leave the register as it is.
        if (stage == EDCCA_STAGE_THRESHOLDS) WriteThresholdIfChanged(pAd, value, EdccaThresholdOfLevel(pAd->TxPower.EdccaLevel));
    } else {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "EDCCA thresholds: not a newer-baseband chip");
    }
}
