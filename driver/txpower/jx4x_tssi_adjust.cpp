/*
 * Closes the transmit power loop on one measured frame. RequestTssiUpdateE1XXTssi has started the
 * measurement; AdjustE1XXTssi later collects it, GetCurrentTargetPowerE1XXTssi finds the power
 * that frame should have had, and TargetPowerEstimationE1XXTssi turns the gap between this and the
 * detector's estimate into whole steps. The base power is then rewritten for the bandwidth and the
 * steps are added to the gain offset. Calculations are in Q12 steps, and PrevPowerDelta carries
 * the last accepted error from one round to the next.
 */
#include "driver/txpower/jx4x_tssi_adjust.h"

#include <algorithm>

#include "driver/chip/asic_access.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/side_blocks.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/jx4x_rf_regs.h"
#include "driver/txpower/jx4x_power_set.h"
#include "driver/txpower/jx4x_rate_power.h"
#include "driver/txpower/linear_to_db.h"
#include "driver/usb/register_access.h"

namespace {

constexpr LONG STEP = 4096;                  // Q12: one power step
constexpr LONG STEPS_OUT_LIMIT = 31;
constexpr LONG OFFSET_MIN = -32;
constexpr LONG OFFSET_MAX = 31;
constexpr ULONG SIX_BITS = 0x3F;
constexpr ULONG SIX_BIT_SIGN = 0x20;

// ---- The measured frame ----
constexpr ULONG SELECT_FRAME_INFO = 1;
constexpr ULONG SELECT_RATE = 2;
constexpr UCHAR FRAME_TYPE_MASK = 0x7;
constexpr UCHAR FRAME_CCK = 0, FRAME_OFDM = 1, FRAME_HT = 2, FRAME_HT_GF = 3;
constexpr ULONG CCK_INDEX_SHIFT = 5;
constexpr UCHAR CCK_INDEX_MASK = 0x3;
constexpr ULONG OFDM_CODE_SHIFT = 4;
constexpr UCHAR OFDM_CODE_LOWEST = 8;
constexpr UCHAR HT_MCS_MASK = 0x7F;
constexpr UCHAR HT_MCS_32 = 32;
constexpr UCHAR HT_MCS_LAST = 7;
constexpr UCHAR VHT_MCS_MASK = 0xF;
constexpr UCHAR VHT_MCS_LAST = 9;
// RatePower slots: CCK, then per band OFDM (8), HT (8) and VHT (10).
constexpr ULONG SLOT_CCK = 2;
// The first slots for 2.4 GHz; the 5 GHz slots follow each block, so OFDM covers 6-13 and 14-21,
// HT 22-29 and 30-37, VHT 38-47 and 48-57.
constexpr ULONG SLOT_OFDM = 6, SLOT_HT = 22, SLOT_VHT = 38;
constexpr ULONG OFDM_PER_BAND = 8, HT_PER_BAND = 8, VHT_PER_BAND = 10;
// OFDM index of the SIGNAL field's rate codes 8-15 (6 ... 54 Mb/s: 0xB 0xF 0xA 0xE 0x9 0xD 0x8 0xC).
constexpr UCHAR OFDM_INDEX_OF_CODE[8] = {6, 4, 2, 0, 7, 5, 3, 1};

// ---- The target's additions (Q12) ----
constexpr LONG PA_MODE_1_2G = 0x7333;
// In steps of 4096, 0x7333 is about 7.2, 0x1148 about 1.08 and 0x199A about 1.6.
constexpr LONG PA_MODE_OTHER = 0x1148;
constexpr LONG CCK_BIT5_ADD = 0x199A;
constexpr ULONG BB_CCK_BIT5 = 1u << 5;                // MAC 0x2004
constexpr USHORT BB_REG_TX_POWER_CODE = 0x2710;       // bits 0-1
// Codes 0 to 3 add 0, -12, -24 and +12 steps.
constexpr LONG TX_POWER_CODE_ADD[4] = {0, -0xC000, -0x18000, 0xC000};

// ---- Estimate ----
constexpr SHORT TSSI_5G_LIFT = 128;
// Compared with the lifted reading: 254 is 126 + 128, so on both bands only the topmost value of
// the signed byte counts as saturated.
constexpr SHORT TSSI_5G_SATURATED = 254;
constexpr SHORT TSSI_2G_SATURATED = 126;
constexpr LONG OFFSET_5G_CENTRE = 50;

bool On2G(UCHAR channel) { return channel <= LAST_2G_CHANNEL; }

// Changes the selector and leaves it changed, so the result register no longer shows the TSSI
// afterwards.
UCHAR ReportByte(QXMPAdapter* pAd, ULONG selector) {
    const ULONG control = AsicMacRead(pAd, BB_REG_TSSI_MEAS_CTRL);
    QXUSBWriteMACRegister(pAd, BB_REG_TSSI_MEAS_CTRL, (control & ~BB_TSSI_MEAS_SELECT) | selector);
    return UCHAR(AsicMacRead(pAd, BB_REG_TSSI_MEAS_RESULT) & 0xFF);
}

// For 2.4 GHz the result refers to the caller's *twoG, which must outlive it; for 5 GHz it refers
// into the block. A boundary belongs to its own group, the first match wins, so boundaries have to
// ascend, and a centre above them all takes the last group.
const TssiGroupParams& TssiParamsOf(const E1xxTssiBlock& t, UCHAR centre, TssiGroupParams* twoG) {
    if (On2G(centre)) {
        *twoG = {t.TssiSlope2G, t.TssiOffset2G};
        return *twoG;
    }
    for (ULONG i = 0; i < TSSI_GROUPS_5G - 1; ++i)
        if (t.TssiGroupBoundary5G[i] >= centre) return t.TssiGroup5G[i];
    return t.TssiGroup5G[TSSI_GROUPS_5G - 1];
}

}  // namespace

// Holds back a small error that swings against the last accepted one without outweighing it. After
// p = -3500, e = 3000 is suppressed although it would round to a step, while e = 3800 passes. Zero
// counts as positive in the sign test, but e = 0 is not suppressed.
bool PowerErrorSuppressedJx4x(LONG e, LONG p) {
    const bool opposite = (e < 0) != (p < 0);
    const bool withinStep = e > -STEP && e < STEP && p > -STEP && p < STEP;
    if (!opposite || !withinStep) return false;
    return (e > 0 && e + p <= 0) || (e < 0 && e + p > 0);
}

// Rounds to the nearest step, halves away from zero: 2048 gives 1, 2047 gives 0 and -2048 gives
// -1.
LONG PowerErrorStepsJx4x(LONG e) { return e > 0 ? (e + STEP / 2) / STEP : (e - STEP / 2) / STEP; }

bool RatePowerSlotOfJx4x(UCHAR frameInfo, UCHAR rateByte, bool on5G, ULONG* slot) {
    const ULONG b = on5G ? 1 : 0;
    switch (frameInfo & FRAME_TYPE_MASK) {
        // CCK has one set of slots for both bands; info 0x40 is index 2, slot 4.
        case FRAME_CCK: *slot = SLOT_CCK + ((frameInfo >> CCK_INDEX_SHIFT) & CCK_INDEX_MASK); return true;
        case FRAME_OFDM: {
            const UCHAR code = UCHAR(frameInfo >> OFDM_CODE_SHIFT);
            if (code < OFDM_CODE_LOWEST) QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "OFDM rate code %u taken as 6 Mb/s", code);
            // Info 0xC1 on 5 GHz has code 12, index 7 and so slot 6 + 8 + 7 = 21.
            const ULONG index = code < OFDM_CODE_LOWEST ? 0 : OFDM_INDEX_OF_CODE[code - OFDM_CODE_LOWEST];
            *slot = SLOT_OFDM + OFDM_PER_BAND * b + index;
            return true;
        }
        case FRAME_HT:
        case FRAME_HT_GF: {
            UCHAR mcs = rateByte & HT_MCS_MASK;
            // MCS 32 uses the slot of MCS 0; MCS 8 to 31 have none.
            if (mcs == HT_MCS_32) mcs = 0;
            if (mcs > HT_MCS_LAST) return false;
            *slot = SLOT_HT + HT_PER_BAND * b + mcs;
            return true;
        }
        // Types 4 to 7 all land here and are read as VHT.
        default: {
            const UCHAR mcs = rateByte & VHT_MCS_MASK;
            if (mcs > VHT_MCS_LAST) return false;
            *slot = SLOT_VHT + VHT_PER_BAND * b + mcs;
            return true;
        }
    }
}

BOOLEAN GetCurrentTargetPowerE1XXTssi(QXMPAdapter* pAd, SHORT* tssi, UCHAR* power, UCHAR* paMode, UCHAR* frameType) {
    // The TSSI must be read first, while the selector still stands where the request put it; the
    // ReportByte calls below move it.
    const bool on5G = !On2G(pAd->Sta.Cfg.Channel.Read());
    *tssi = SHORT(CHAR(AsicMacRead(pAd, BB_REG_TSSI_MEAS_RESULT) & 0xFF));
    if (on5G) *tssi = SHORT(*tssi + TSSI_5G_LIFT);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "TSSI reading %d", *tssi);
    const UCHAR info = ReportByte(pAd, SELECT_FRAME_INFO);
    const UCHAR rate = ReportByte(pAd, SELECT_RATE);
    // The base power still in the register, before AdjustBW204080TxPowerE1XXTssi rewrites it.
    const UCHAR base = UCHAR(AsicMacRead(pAd, MAC_REG_TX_GAIN_CFG) & SIX_BITS);
    *frameType = info & FRAME_TYPE_MASK;
    ULONG slot = 0;
    // On failure *tssi and *frameType are already set, but *power and *paMode are not.
    if (!RatePowerSlotOfJx4x(info, rate, on5G, &slot)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "measured frame (info 0x%02x, rate 0x%02x) has no power slot", info, rate);
        return FALSE;
    }
    const RatePowerItem& item = pAd->Lifecycle.E1xxTssi->RatePower[slot];
    *power = UCHAR(base + item.Power);
    *paMode = item.PaMode;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "measured frame type %u slot %u: power %u, PA mode %u", *frameType, slot, *power,
             *paMode);
    return TRUE;
}

void TargetPowerEstimationE1XXTssi(QXMPAdapter* pAd, CHAR power, UCHAR paMode, UCHAR frameType, SHORT tssi, LONG* stepsOut) {
    E1xxTssiBlock& t = *pAd->Lifecycle.E1xxTssi;
    const bool on2G = On2G(pAd->Sta.Cfg.Channel.Read());
    TssiGroupParams twoG = {};
    const TssiGroupParams& params = TssiParamsOf(t, pAd->Sta.Cfg.CentralChannel, &twoG);

    // PA mode 0 adds nothing, mode 1 adds on 2.4 GHz only, and other modes add the same amount on
    // both bands.
    LONG target = LONG(power) * STEP;
    if (paMode == 1) {
        if (on2G) target += PA_MODE_1_2G;
    } else if (paMode != 0) {
        target += PA_MODE_OTHER;
    }
    if (frameType == FRAME_CCK && (AsicMacRead(pAd, MAC_REG_NEWBB_CTRL_JX4X) & BB_CCK_BIT5) != 0) target += CCK_BIT5_ADD;
    target += TX_POWER_CODE_ADD[AsicMacRead(pAd, BB_REG_TX_POWER_CODE) & 3];
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "TSSI target %d", target);

    const SHORT dc = on2G ? t.TssiDc2G : t.TssiDc5G;
    LONG m = LONG(Linear2dBd(USHORT(tssi - dc))) * params.Slope;
    // One offset unit is an eighth of a step on 2.4 GHz and a quarter on 5 GHz, where 50 is
    // neutral: an offset of 58 adds 8 x 1024, two steps.
    m += on2G ? LONG(params.Offset) * 512 : (LONG(params.Offset) - OFFSET_5G_CENTRE) * 1024;
    // Positive when the frame was weaker than its target, so positive steps raise the gain offset.
    LONG e = target - m;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "TSSI estimate %d, error %d", m, e);

    // A reading at the top of its range cannot justify more power.
    if (e > 0 && tssi > (on2G ? TSSI_2G_SATURATED : TSSI_5G_SATURATED)) e = 0;
    // A reading at or below the DC level enters Linear2dBd as 0 or wrapped to a large USHORT, so a
    // call for less power based on it is dropped.
    if (on2G && e < 0 && tssi - dc < 1) e = 0;

    // A suppressed error does not replace PrevPowerDelta; the next one is again judged against the
    // last accepted error.
    if (PowerErrorSuppressedJx4x(e, t.PrevPowerDelta)) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "TSSI error %d held back against %d", e, t.PrevPowerDelta);
        e = 0;
    } else {
        t.PrevPowerDelta = e;
    }
    *stepsOut = std::clamp(*stepsOut + PowerErrorStepsJx4x(e), -STEPS_OUT_LIMIT, STEPS_OUT_LIMIT);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "TSSI correction %d steps", *stepsOut);
}

void AdjustBW204080TxPowerE1XXTssi(QXMPAdapter* pAd) {
    const E1xxTssiBlock& t = *pAd->Lifecycle.E1xxTssi;
    const UCHAR bw = pAd->Radio.CurrentBandwidth;
    LONG p = 0;
    if (On2G(pAd->Sta.Cfg.Channel.Read())) {
        p = LONG(t.TargetPower2G) + (bw != 0 ? t.Bw40Delta2G : 0) - t.TargetPowerAdj2G;
    } else {
        p = LONG(t.TargetPower5G) - t.TargetPowerAdj5G;
        if (bw == 1)
            p += t.Bw40Delta5G;
        else if (bw != 0)
            p += t.Bw80Delta5G;
    }
    // A negative sum keeps its low six bits: -2 becomes 0x3E.
    const ULONG field = ULONG(UCHAR(p)) & SIX_BITS;
    QXUSBUpdateMACRegister(pAd, MAC_REG_TX_GAIN_CFG, ~SIX_BITS, field);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "base transmit power %d (0x13B0 field 0x%02x)", p, field);
}

void AdjustTxPowerTemperatureCompensationE1XXTssi(QXMPAdapter* pAd, CHAR steps) {
    const ULONG value = AsicMacRead(pAd, MAC_REG_TX_ALC_CFG);
    LONG current = LONG(value & SIX_BITS);
    // Sign extension of the six bits: 0x3E is 62 - 64 = -2, and 3 steps more give 1.
    if ((value & SIX_BIT_SIGN) != 0) current -= 64;
    // Without the limit, 31 + 1 would be stored as 0x20 and read back as -32.
    const LONG next = std::clamp(current + steps, OFFSET_MIN, OFFSET_MAX);
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_ALC_CFG, (value & ~SIX_BITS) | (ULONG(next) & SIX_BITS));
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "gain offset %d -> %d", current, next);
}

void AdjustE1XXTssi(QXMPAdapter* pAd) {
    if (CHIP_GROUP_OF(pAd) != CHIP_GROUP_JX4X || pAd->TxPower.Cfg.InternalTxAlcEnable != 1) return;
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF | ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS)) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "TSSI adjustment skipped: radio off or scanning");
        return;
    }
    // AdjustPerRateTxPowerE1XXTssi needs this lock held; the guard keeps it until the function
    // returns.
    const PowerSetLockGuard lock(pAd);
    // Runs before the measurement is checked, so the per-rate registers are written even when
    // there is no reading to use.
    AdjustPerRateTxPowerE1XXTssi(pAd);
    const ULONG control = AsicMacRead(pAd, BB_REG_TSSI_MEAS_CTRL);
    if ((control & BB_TSSI_MEAS_BUSY) != 0 || control == 0) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "TSSI adjustment: no measurement (0x%08x)", control);
        return;
    }
    SHORT tssi = 0;
    UCHAR power = 0, paMode = 0, frameType = 0;
    if (!GetCurrentTargetPowerE1XXTssi(pAd, &tssi, &power, &paMode, &frameType)) return;
    // Must start at 0, as the estimation adds to it; its result stays within -31..31 and so fits
    // the CHAR below.
    LONG steps = 0;
    TargetPowerEstimationE1XXTssi(pAd, CHAR(power), paMode, frameType, tssi, &steps);
    AdjustBW204080TxPowerE1XXTssi(pAd);
    AdjustTxPowerTemperatureCompensationE1XXTssi(pAd, CHAR(steps));
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "TSSI adjustment: %d steps", steps);
}
