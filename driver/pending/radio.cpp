/*
 * Supplies the radio and baseband services that start-up, scan, link-up and the command thread
 * call. Many of them only trace; the others keep a software flag, answer the radar-channel
 * question from a fixed table, queue a command from a timer, or pass EDCCA set-up on to
 * EDCCA_11acChip. No routine here writes a hardware register directly.
 */
#include "driver/pending/radio.h"

#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/pending/txpower.h"


void AsicRxAntEvalAction(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "receive-antenna evaluation not built yet"); }

void CarrierDetectTimeoutAction(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "carrier detection not built yet"); }

void TrafficMonitorExec(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "traffic monitor not built yet"); }

void AiscUpdateTxChainAddress(QXMPAdapter*, const UCHAR*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "transmit chain address not built yet"); }

namespace {
// Membership is tested by a full scan, so the order of the entries does not matter.
constexpr UCHAR RADAR_CHANNELS[] = {52, 56, 60, 64, 100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 169, 173};
}  // namespace

BOOLEAN RadarChannelCheck(QXMPAdapter* pAd, UCHAR channel) {
    // Only the exact value 1 turns the check on: channel 100 gives TRUE with DfsEnable 1 but FALSE
    // with 0 or 2, and channel 149 gives FALSE in each case.
    if (pAd->Radio.Cfg.DfsEnable != 1) return FALSE;
    for (UCHAR radar : RADAR_CHANNELS)
        if (radar == channel) return TRUE;
    return FALSE;
}

void AsicSetRxAnt(QXMPAdapter*, UCHAR antenna) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "receive antenna %u: selection not built yet", antenna);
}

void InitPPAD(QXMPAdapter*) { QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "PPAD set-up not built yet"); }

// The flag records the request, not the state of the hardware; AsicDisableStreamMode is its
// counterpart.
void AsicEnableStreamMode(QXMPAdapter* pAd) {
    pAd->Radio.TxComp.StreamModeEnabled = 1;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "stream mode on: not built yet");
}

void AsicDisableStreamMode(QXMPAdapter* pAd) {
    pAd->Radio.TxComp.StreamModeEnabled = 0;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "stream mode off: not built yet");
}

// Clears the flag explicitly, so code that tests it finds the monitor off.
void TrafficMonitorInit(QXMPAdapter* pAd) {
    pAd->Chip.Asic.TrafficMonitorEnabled = 0;
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "traffic monitor not built yet: off");
}

// Hands the end of the evaluation to the command queue; the context must be the adapter.
void AsicRxAntEvalTimeout(PVOID, PVOID functionContext, PVOID, PVOID) {
    QXUSBEnqueueInternalCmd(static_cast<QXMPAdapter*>(functionContext), INTCMD_RX_ANT_EVAL_END, nullptr, 0);
}

void CarrierDetectTimerExpired(PVOID, PVOID functionContext, PVOID, PVOID) {
    QXUSBEnqueueInternalCmd(static_cast<QXMPAdapter*>(functionContext), INTCMD_CARRIER_DETECT, nullptr, 0);
}

void AsicSendBA(QXMPAdapter*, UCHAR channel, UCHAR wcid) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_MLME, "block ack to WCID %u on channel %u not built yet", wcid, channel);
}

void AsicCfgPAPEByStreams(QXMPAdapter*, UCHAR oldMcs, UCHAR newMcs) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_OID, "transmit chains for MCS %u -> %u not built yet", oldMcs, newMcs);
}

void AsicSendNullFrame(QXMPAdapter*, UCHAR channel, UCHAR powerSave, UCHAR txFlag) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "Null frame on channel %u (power save %u, flag %u) not built yet", channel,
             powerSave, txFlag);
}

void SetEDCCA(QXMPAdapter* pAd) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_USB, "EDCCA set-up beyond the E1xx chips' AGC word not built yet");
    // The trace above comes before this test, so it appears even when EDCCA is disabled and
    // nothing is set up.
    if (pAd->TxPower.Cfg.EdccaEnable == 0) return;
    // The chip ID test shuts out E1A4 even where the E1xx group test accepts it.
    if (IS_E1XX_CHIP(pAd) && CHIP_ID_OF(pAd) != CHIP_ID_E1A4) EDCCA_11acChip(pAd);
}
