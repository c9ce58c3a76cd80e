// The per-frame steps of the station receive path, in the order QXMPRxProcessFrame runs
// them (rx_process.cpp holds the list). Each takes the adapter and the frame context and
// says what the path does next; a step that drops a frame has counted it where it is
// counted. Dispatch level, bulk-in completion context, in place in the transfer buffer.
#pragma once

#include "driver/data/rx_frame.h"

struct QXMPAdapter;

// HT is not usable: an RF IC or board without HT, or HT banned for the configured cipher.
bool RxHtNotUsable(const QXMPAdapter* pAd);
// HT-rate frames while HT is unusable end the buffer; STBC frames are counted.
RxStepResult RxStepHtRule(QXMPAdapter* pAd, RxFrame* frame);
// Traffic bytes and the raw frame count.
RxStepResult RxStepCountRecord(QXMPAdapter* pAd, RxFrame* frame);
// The RSSI log, while it is enabled.
RxStepResult RxStepRssiLog(QXMPAdapter* pAd, RxFrame* frame);
// The error check, the length check, monitor mode, the address filter, their counters and
// the antenna-diversity sample (taken whatever the verdict).
RxStepResult RxStepCheckFrame(QXMPAdapter* pAd, RxFrame* frame);
// Frequency offset of the BSS's beacons, while tracking is on.
RxStepResult RxStepFrequencyOffset(QXMPAdapter* pAd, RxFrame* frame);
// Signal statistics.
RxStepResult RxStepSignalStats(QXMPAdapter* pAd, RxFrame* frame);
// The packet-capture hook.
RxStepResult RxStepCapture(QXMPAdapter* pAd, RxFrame* frame);
// The payload of a data or management frame (behind the 24-byte header); a frame too
// short for its header is dropped and counted.
RxStepResult RxStepFrameBody(QXMPAdapter* pAd, RxFrame* frame);
// The time the BSS was last heard.
RxStepResult RxStepBssRxTime(QXMPAdapter* pAd, RxFrame* frame);
// By type: data to QXMPRxDataFrame, management (after the protected-frame rules) to the
// MLME queue, block-ack requests to CntlEnqueueForRecv.
RxStepResult RxStepDispatch(QXMPAdapter* pAd, RxFrame* frame);
