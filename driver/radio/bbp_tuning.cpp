// Once-a-second receive-gain tuning of the older chips and E1A4: BBP R66 follows a per-chip
// ladder of offsets over the band's LNA gain, chosen by the averaged RSSI. C5A1 below -75 dBm
// moves its gain by the false-CCA count instead (the register holds the hysteresis state).
#include "driver/ap/ap_block.h"
#include "driver/chip/asic_access.h"
#include "driver/include/shared_field.h"
#include "driver/newgen/rx_agc_vga.h"
#include "driver/radio/channel_switch_steps.h"
#include "driver/radio/rx_gain.h"
#include "driver/sta/connect/cntl_state.h"

namespace {

constexpr UCHAR BBP_R61 = 61;
constexpr UCHAR BBP_R67 = 67;
constexpr UCHAR BBP_R83 = 83;
constexpr UCHAR RF_R27 = 27;
constexpr UCHAR RF_R27_LOW_RSSI_BITS = 0x07;
constexpr USHORT C5A1_RF27_REVISION_BELOW = 0x201;

constexpr LONG STRONG_RSSI_DBM = -65;          // the two-rung ladders and the 5 GHz ladders
// The rungs must run from strong to weak, since the first one exceeded wins; C5A1_RUNG_OFFSET
// pairs with them by index.
constexpr LONG C5A1_RUNG_DBM[3] = {-55, -65, -75};
constexpr LONG C5A1_RUNG_OFFSET[3] = {76, 60, 44};
constexpr LONG C5A1_BASE_OFFSET = 28;
constexpr LONG C5A1_STEP = 4;
constexpr LONG C5A1_HEADROOM = 16;             // the hysteresis stays below base + 16
constexpr ULONG C5A1_FCCA_HIGH = 300;
constexpr ULONG C5A1_FCCA_LOW = 50;
constexpr LONG C5A1_RF27_RSSI_DBM = -35;
constexpr UCHAR R83_STRONG = 0x4A;
constexpr UCHAR R83_WEAK = 0x7A;
constexpr UCHAR R61_STRONG = 1;
constexpr UCHAR R61_WEAK = 5;
constexpr LONG C6B8_R67_RSSI_DBM = -30;
constexpr UCHAR C6B8_R67_KEEP = 0x80;
constexpr UCHAR C6B8_R67_STRONG = 0x18;
constexpr UCHAR C6B8_R67_WEAK = 0x20;

// One set of readings for a whole pass, so every chip branch decides from the same sample. oldGain
// is R66 as read at the start: it spares unchanged writes, and for C5A1 it is also the starting
// point of the next step.
struct TuningInput {
    CHAR rssi;       // averaged over the receive paths in use
    LONG g;          // the band's LNA gain
    UCHAR channel;
    UCHAR oldGain;
};

// All conditions must hold: an idle connect control, station operation, a connected link and both
// tuning switches. Otherwise the pass ends before any register is read or written.
bool TuningAllowed(QXMPAdapter* pAd) {
    const RadioSettings& cfg = pAd->Radio.Cfg;
    if (cfg.BbpTuningAllowed == 0 || CntlStateOf(pAd) != CNTL_IDLE || cfg.RxGainTuningEnable == 0) return false;
    if (pAd->Ap.OpMode.Read() != OP_MODE_STA || QXMPAccessPointLike(pAd)) return false;
    return (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED) != 0;
}

// E1A4: two gain registers from the threshold word; not tuned while EDCCA is on.
// Returns false when the tail is skipped.
bool TuneE1A4(QXMPAdapter* pAd, const TuningInput& in) {
    // Tested before anything is written, so with EDCCA on both gain registers keep their values.
    if (pAd->TxPower.Cfg.EdccaEnable != 0) return false;
    const UCHAR old135 = RxGainReadE1A4Second(pAd);
    const RxAgcThresholds t = RxAgcThresholdsOf(pAd);
    // The comparisons are strict, so an RSSI equal to Upper takes the lower rung. With gain 10 and
    // an offset of 16, R66 becomes 16 + 20 + 4 = 40 and the second register 44.
    const LONG offset = in.rssi > t.Upper ? t.UpperOffset : in.rssi > t.Lower ? t.LowerOffset : 0;
    const UCHAR r66 = static_cast<UCHAR>(offset + 2 * in.g + 4);
    const UCHAR r135 = static_cast<UCHAR>(offset + 2 * in.g + 8);
    if (r66 != in.oldGain) QXUSBWriteBBPRegister(pAd, BBP_R66, r66);
    // Each register is compared with its own old value, because one can be out of step while the
    // other is already right.
    if (r135 != old135) RxGainWriteE1A4Second(pAd, r135);
    return true;
}

// C5A1 below -75 dBm: one step from the old gain, inside [base, base + 16).
void C5A1Hysteresis(QXMPAdapter* pAd, const TuningInput& in) {
    const LONG base = 2 * in.g + C5A1_BASE_OFFSET;
    const ULONG fcca = pAd->Chip.Asic.RxCounters.FalseCcaCount.Read();
    // Counts from 50 to 300 fall between the two tests and hold the gain, which keeps it from
    // swinging on every pass.
    if (fcca > C5A1_FCCA_HIGH) {
        const UCHAR gain = static_cast<UCHAR>(in.oldGain + C5A1_STEP);
        // With LNA gain 10 the base is 48: an old gain of 56 steps up to 60, but 60 stays because
        // 64 reaches the limit.
        if (gain < base + C5A1_HEADROOM) QXUSBWriteBBPRegister(pAd, BBP_R66, gain);
    } else if (fcca < C5A1_FCCA_LOW) {
        const UCHAR gain = static_cast<UCHAR>(in.oldGain - C5A1_STEP);
        // The lower bound is strict too: with base 48, 56 steps down to 52, but 52 stays. Coming
        // from the -75 dBm rung at 64, the gain can only move down.
        if (gain > base) QXUSBWriteBBPRegister(pAd, BBP_R66, gain);
    }
}

void TuneC5A1(QXMPAdapter* pAd, const TuningInput& in) {
    for (ULONG rung = 0; rung < 3; ++rung) {
        // With LNA gain 10, -60 dBm fails the first rung and passes the second, giving 20 + 60 =
        // 80. Exactly -75 dBm passes none and goes to the hysteresis.
        if (in.rssi > C5A1_RUNG_DBM[rung]) {
            const UCHAR gain = static_cast<UCHAR>(2 * in.g + C5A1_RUNG_OFFSET[rung]);
            if (gain != in.oldGain) QXUSBWriteBBPRegister(pAd, BBP_R66, gain);
            return;
        }
    }
    C5A1Hysteresis(pAd, in);
}

// The two-rung 2.4 GHz chips, with the R83 and R61 follow-ups of a written gain.
void TuneTwoRung2G(QXMPAdapter* pAd, const TuningInput& in) {
    const bool strong = in.rssi > STRONG_RSSI_DBM;
    const USHORT chip = AsicChipOf(pAd);
    const bool perPath = AsicChipIsOneOf(pAd, {CHIP_ID_C8D3, CHIP_ID_C8F1, CHIP_ID_D4BC});
    const UCHAR gain = static_cast<UCHAR>(2 * in.g + (strong ? 60 : 28));
    // An unchanged gain also skips the R83 and R61 steps below, so those registers are touched
    // only together with a gain write. LNA gain 10 gives 80 for a strong signal and 48 for a weak
    // one.
    if (gain == in.oldGain) return;
    RxGainWriteR66(pAd, gain, perPath);
    if (chip == CHIP_ID_D4BC) QXUSBWriteBBPRegister(pAd, BBP_R83, strong ? R83_STRONG : R83_WEAK);
    // This chip set differs from the one for R83: C8F1 and D4B8 get only the R61 step. R61 is read
    // first so that a matching value costs no write.
    if ((chip == CHIP_ID_D4BC || chip == CHIP_ID_C8F1 || chip == CHIP_ID_D4B8) && pAd->TxPower.Cfg.EdccaEnable == 1) {
        const UCHAR want = strong ? R61_STRONG : R61_WEAK;
        UCHAR r61 = 0;
        QXUSBReadBBPRegister(pAd, BBP_R61, &r61);
        if (r61 != want) QXUSBWriteBBPRegister(pAd, BBP_R61, want);
    }
}

void TuneOlder(QXMPAdapter* pAd, const TuningInput& in) {
    const bool strong = in.rssi > STRONG_RSSI_DBM;
    if (in.channel > LAST_2G_CHANNEL) {
        // The weak rung lies 16 below the strong one in each case. For a strong signal and q = 20,
        // C8F1 gets 68, bandwidth 0 gets 86 and any other bandwidth 94.
        const LONG q = RxGainFiveThirds(in.g);
        LONG gain = 0;
        if (AsicChipOf(pAd) == CHIP_ID_C8F1)
            gain = q + (strong ? 48 : 32);
        else if (pAd->Radio.CurrentBandwidth == 0)
            gain = q + (strong ? 66 : 50);
        else
            gain = q + (strong ? 74 : 58);
        // Narrowed before the comparison, because oldGain is the 8-bit register value.
        if (static_cast<UCHAR>(gain) != in.oldGain)
            RxGainWriteR66(pAd, static_cast<UCHAR>(gain), AsicChipIsOneOf(pAd, {CHIP_ID_C8D3, CHIP_ID_C8F1}));
        return;
    }
    if (AsicChipOf(pAd) == CHIP_ID_C5A1) {
        TuneC5A1(pAd, in);
    } else if (AsicChipIsOneOf(pAd, {CHIP_ID_C5A3, CHIP_ID_C6B8, CHIP_ID_D4B8, CHIP_ID_C8D3, CHIP_ID_C8F1, CHIP_ID_D4BC})) {
        TuneTwoRung2G(pAd, in);
    } else {
        // The LNA gain counts once here, not twice as in the other 2.4 GHz ladders: 10 gives 72
        // when strong and 56 when weak.
        const UCHAR gain = static_cast<UCHAR>(in.g + (strong ? 62 : 46));
        if (gain != in.oldGain) QXUSBWriteBBPRegister(pAd, BBP_R66, gain);
    }
}

}  // namespace

CHAR BbpTuningRssi(QXMPAdapter* pAd) {
    const CHAR r0 = pAd->Data.RxSignal.AvgRssi0.Read();
    // With a single receive path the second average has no part in the result.
    if (AntennaRxPaths(pAd->Chip.EepromSettings.AntennaWord) <= 1) return r0;
    // The sum is formed in LONG, as two CHAR values can exceed the CHAR range. The shift rounds
    // towards the weaker side: -70 and -81 sum to -151 and give -76.
    return static_cast<CHAR>((LONG(r0) + LONG(pAd->Data.RxSignal.AvgRssi1.Read())) >> 1);
}

void AsicBbpTuning(QXMPAdapter* pAd) {
    if (!TuningAllowed(pAd)) return;
    TuningInput in;
    // R66 is read afresh before any branch writes it, so a gain set elsewhere since the last pass
    // is taken into account.
    QXUSBReadBBPRegister(pAd, BBP_R66, &in.oldGain);
    in.rssi = BbpTuningRssi(pAd);
    in.channel = pAd->Radio.TunedChannel.Read();
    // Depends on the channel read just above, since the LNA gain is that of the channel's band.
    in.g = BandLnaGain(pAd, in.channel);
    // The RSSI and run count are published for each permitted pass, even when no gain register
    // changes.
    pAd->Radio.RxGainTuningRssi.Write(in.rssi);
    pAd->Radio.RxGainTuningRuns.Add(1);

    // The mask is 0xF8, so the upper five bits are kept and the low three become 3 or 0. Unlike
    // the ladders this test includes its limit: -35 dBm already gives 3.
    if (AsicChipOf(pAd) == CHIP_ID_C5A1 && AsicRevisionOf(pAd) < C5A1_RF27_REVISION_BELOW)
        AsicRfUpdate(pAd, RF_R27, static_cast<UCHAR>(~RF_R27_LOW_RSSI_BITS),
                     in.rssi <= C5A1_RF27_RSSI_DBM ? 3 : 0);

    if (pAd->Chip.HwVersion.BbpGen == 2) {
        if (AsicChipOf(pAd) == CHIP_ID_E1A4) {
            // The early return loses nothing, since the block at the end applies to C6B8 alone.
            if (!TuneE1A4(pAd, in)) return;
        } else {
            BbAdjustRxAgcVga(pAd, 0);
        }
    } else if (AsicChipOf(pAd) == CHIP_ID_D6BC) {
        // RSSI plays no part in this gain, only in R83. LNA gain 10 gives 48 in the 2.4 GHz band
        // and 56 above it, written without a comparison with the old value.
        const LONG offset = in.channel <= LAST_2G_CHANNEL ? 28 : 36;
        AsicWriteBBPR66(pAd, static_cast<UCHAR>(2 * in.g + offset));
        QXUSBWriteBBPRegister(pAd, BBP_R83, in.rssi > STRONG_RSSI_DBM ? R83_STRONG : R83_WEAK);
    } else {
        TuneOlder(pAd, in);
    }

    if (AsicChipOf(pAd) == CHIP_ID_C6B8) {
        // Uses the first path's average alone, not the mean in in.rssi, and runs after the gain
        // step whether or not that wrote anything.
        const CHAR path0 = pAd->Data.RxSignal.AvgRssi0.Read();
        UCHAR r67 = 0;
        QXUSBReadBBPRegister(pAd, BBP_R67, &r67);   // a failed read gives the shadow copy
        const UCHAR low = path0 > C6B8_R67_RSSI_DBM ? C6B8_R67_STRONG : C6B8_R67_WEAK;
        // Bit 7 is carried over and the rest replaced: 0xA0 with a strong signal becomes 0x98.
        QXUSBWriteBBPRegister(pAd, BBP_R67, static_cast<UCHAR>((r67 & C6B8_R67_KEEP) | low));
    }
}
