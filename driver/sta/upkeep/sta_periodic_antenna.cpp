// Step 15 of the station's once-a-second work: when to evaluate the receive antennas.
#include "driver/include/adapter.h"
#include "driver/include/trace_flags.h"
#include "driver/radio/rx_antenna.h"
#include "driver/sta/upkeep/sta_periodic_steps.h"

namespace {

// Software diversity, on odd seconds: linked, an evaluation once the main antenna's average
// moved more than 5 dB from the reference; unlinked, the other antenna.
void SoftwareDiversityStep(QXMPAdapter* pAd) {
    RxAntDiversity& ant = pAd->Radio.Cfg.RxAnt;
    if ((pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_MEDIA_CONNECTED) == 0) {
        const UCHAR main = ant.MainAnt.Read();
        ant.MainAnt.Write(ant.AuxAnt.Read());
        ant.AuxAnt.Write(main);
        AsicSetRxAnt(pAd, ant.MainAnt.Read());
        return;
    }
    Shared<ULONG>& samples = pAd->Data.RxSignal.RssiSampleCount;
    if (samples.Read() < RX_ANT_FEW_SAMPLES) {
        ant.LastAvgRssi = RX_ANT_NO_REFERENCE;
        ant.LastAvgRssi2 = RX_ANT_NO_REFERENCE;
    }
    samples.Write(0UL);
    const SHORT average = static_cast<SHORT>(ant.AvgRssiX8[ant.MainAnt.Read() & 1].Read() >> 3);
    const LONG moved = static_cast<LONG>(average) - ant.LastAvgRssi;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "antenna %u average %d dBm, reference %d", ant.MainAnt.Read(), average,
             ant.LastAvgRssi);
    if (moved > RX_ANT_MOVED_DB || moved < -RX_ANT_MOVED_DB) {
        ant.LastAvgRssi = average;
        AsicEvaluateRxAnt(pAd);
    }
}

}  // namespace

void StaAntennaDiversity(QXMPAdapter* pAd, ULONG txTotal) {
    const RadioSettings& radio = pAd->Radio.Cfg;
    if (radio.PpadEnable != 0) return;
    const ULONG second = pAd->Cmd.Periodic.PeriodicSecondCount.Read();
    if (AntennaDiversityMode(pAd) == ANT_DIVERSITY_SOFTWARE) {
        if (second % 2 == 1) SoftwareDiversityStep(pAd);
        return;
    }
    if (radio.RxPathEvalEnable != 1) return;
    if (txTotal > RX_PATH_EVAL_BUSY_TX ? second % 10 == 0 : second % 3 == 0) AsicEvaluateRxAnt(pAd);
}
