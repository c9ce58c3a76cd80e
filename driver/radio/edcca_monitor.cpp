/*
 * Samples the chip's energy-detect count and switches the transmit amplifiers with hysteresis.
 * Each call judges whether the time since the last one and the running counter make the sample
 * usable, then moves a busy or a quiet streak held in the adapter's Edcca state. A long enough
 * streak clears the amplifier bits of the pin register or writes back the value saved when they
 * were cleared. The streaks, the saved pin value and the last sample time live between calls, so
 * calls must not overlap.
 */
#include "driver/radio/edcca_monitor.h"

#include "driver/chip/asic_access.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/include/mac_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/usb/register_access.h"

namespace {

constexpr ULONG EDCCA_SKIP = ADAPTER_FLAG_IDLE_RADIO_OFF | ADAPTER_FLAG_ASLEEP | ADAPTER_FLAG_RADIO_OFF |
                             ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS;

ULONGLONG SystemTimeNow() {
    LARGE_INTEGER now;
    NdisGetCurrentSystemTime(&now);
    return static_cast<ULONGLONG>(now.QuadPart);
}

}  // namespace

bool EdccaChip(const QXMPAdapter* pAd) {
    // Every group other than the legacy one qualifies; within the legacy group only the four
    // listed chips do.
    if (CHIP_GROUP_OF(pAd) != CHIP_GROUP_LEGACY) return true;
    const USHORT id = CHIP_ID_OF(pAd);
    return id == CHIP_ID_D4B8 || id == CHIP_ID_D4BC || id == CHIP_ID_C8F1 || id == CHIP_ID_D6BC;
}

void MlmeMonitorEdcca(QXMPAdapter* pAd) {
    // A skipped call leaves LastSampleTime alone, so the first call after a longer pause fails the
    // upper time limit and only sets a new starting point.
    if (QXMPTestFlag(pAd, EDCCA_SKIP)) return;
    EdccaMonitorState& e = pAd->Mlme.StaPeriodic.Edcca;
    TxPowerSettings& txp = pAd->TxPower.Cfg;
    const ChipEepromSettings& ee = pAd->Chip.EepromSettings;

    const ULONGLONG now = SystemTimeNow();
    // The difference is unsigned: a clock set back wraps to a huge value and the sample is
    // rejected as late.
    const ULONGLONG elapsed = now - e.LastSampleTime;
    const bool timely = elapsed >= EDCCA_SAMPLE_MIN && elapsed <= EDCCA_SAMPLE_MAX;
    const ULONG timer = AsicMacRead(pAd, MAC_REG_EDCCA_TIMER);
    // Must be compared before PrevCounter is overwritten on the next line.
    const bool consistent = timer >= e.PrevCounter;
    e.PrevCounter = timer;
    // Read even when the sample will be dropped: reading clears the counter, so the next count
    // covers only the time since this call.
    const ULONG count = AsicMacRead(pAd, MAC_REG_EDCCA_COUNT);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "energy detect: count %u, 0x1340 0x%08x", count,
             AsicMacRead(pAd, MAC_REG_TXOP_CTRL));

    // A rejected sample leaves both streaks as they were; it neither extends nor breaks them.
    if (timely && consistent) {
        e.Channel = pAd->Sta.Cfg.Channel.Read();
        e.LastCount = count;
        ULONG pins = AsicMacRead(pAd, MAC_REG_TX_PIN_CFG);
        if (count > ee.EdccaHighThreshold && count < EDCCA_COUNT_CEILING) {
            ++e.BusyCount;
            e.QuietCount = 0;
        } else if (count < ee.EdccaLowThreshold) {
            e.BusyCount = 0;
            ++e.QuietCount;
        } else {
            e.BusyCount = 0;
            e.QuietCount = 0;
        }

        // The pin register itself tells whether the amplifiers are on, so a streak that goes on
        // growing does not stop them twice.
        if ((pins & TX_PIN_PA_BITS) != 0 && e.BusyCount >= EDCCA_SAMPLES_TO_SWITCH) {
            txp.EdccaPaStopped = 1;
            ++txp.EdccaStopPaCounter;
            NdisWriteErrorLogEntry(pAd->Lifecycle.MiniportAdapterHandle, NDIS_ERROR_CODE_QX_EDCCA_PA_STOP, 2,
                                   static_cast<ULONG>(e.Channel), txp.EdccaStopPaCounter);
            // Saved before any bit is cleared, so the restart also brings back the extra bits
            // cleared on C8F1.
            e.SavedPaConfig = pins;
            pins &= ~TX_PIN_PA_BITS;
            if (CHIP_ID_OF(pAd) == CHIP_ID_C8F1) pins &= ~TX_PIN_PA_BITS_C8F1;
            QXUSBWriteMACRegister(pAd, MAC_REG_TX_PIN_CFG, pins);
            e.StopTime = now;
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "energy detect: amplifiers off on channel %u (stop %u)", e.Channel,
                     txp.EdccaStopPaCounter);
        } else if ((pins & TX_PIN_PA_BITS) == 0 && e.QuietCount >= EDCCA_SAMPLES_TO_SWITCH) {
            txp.EdccaPaStopped = 0;
            QXUSBWriteMACRegister(pAd, MAC_REG_TX_PIN_CFG, e.SavedPaConfig);
            QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "energy detect: amplifiers on");
        }
    }
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "energy detect: status 0x%08x", AsicMacRead(pAd, MAC_REG_EDCCA_STATUS));
    e.LastSampleTime = now;
}
