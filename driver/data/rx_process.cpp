// The per-frame receive path: the list of its steps.
#include "driver/data/rx_process.h"

#include "driver/data/rx_frame_steps.h"
#include "driver/data/rx_parse.h"

namespace {

using RxFrameStep = RxStepResult (*)(QXMPAdapter* pAd, RxFrame* frame);

constexpr RxFrameStep RX_FRAME_STEPS[] = {
    RxStepHtRule,          // HT frames while HT is unusable end the buffer
    RxStepCountRecord,     // traffic bytes, raw frame count
    RxStepRssiLog,         // the RSSI log, while enabled
    RxStepCheckFrame,      // error check, monitor mode, address filter, antenna sample
    RxStepFrequencyOffset, // the BSS's beacons, while tracking
    RxStepSignalStats,     // SNR and RSSI averages
    RxStepCapture,         // packet capture
    RxStepFrameBody,       // payload behind the header
    RxStepBssRxTime,       // the BSS last heard
    RxStepDispatch,        // data, management, block-ack request
};

}  // namespace

void QXMPRxProcessFrame(QXMPAdapter* pAd, RxRecord* record, ULONG* bytesRemaining) {
    RxFrame frame{};
    frame.Record = record;
    frame.Header = record->Header;
    frame.MpduLength = record->MpduLength;
    frame.BytesRemaining = bytesRemaining;
    for (RxFrameStep step : RX_FRAME_STEPS)
        if (step(pAd, &frame) != RX_STEP_CONTINUE) return;
}
