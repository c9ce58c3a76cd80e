// Placeholders of radio and baseband control, with their real signatures. NOT DONE: each
// says below what it does in place of the real service.
#pragma once

#include "platform/kernel/nt_types.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// Ends a station's receive-antenna evaluation. Placeholder: selects nothing.
void AsicRxAntEvalAction(QXMPAdapter* pAd);
// One carrier-detection step. Placeholder: nothing.
void CarrierDetectTimeoutAction(QXMPAdapter* pAd);
// One traffic-monitor step. Placeholder: nothing.
void TrafficMonitorExec(QXMPAdapter* pAd);
// Writes the peer's address into the transmit chain address registers. Placeholder: nothing.
void AiscUpdateTxChainAddress(QXMPAdapter* pAd, const UCHAR* address);
// TRUE when DfsEnable is 1 and the channel is one of the 17 radar channels (52-64 and
// 100-140 in steps of 4, 169, 173). Placeholder: the channel test only; radar detection
// itself is not built.
BOOLEAN RadarChannelCheck(QXMPAdapter* pAd, UCHAR channel);

// ---- Start-up and bring-up steps of radio and baseband control ----
// Selects receive antenna 0 or 1. Placeholder: selects nothing (traced).
void AsicSetRxAnt(QXMPAdapter* pAd, UCHAR antenna);
// PPAD set-up. Placeholder: nothing.
void InitPPAD(QXMPAdapter* pAd);
// Transmit stream mode on / off (MAC 0x1044-0x1060, 0x1608). Placeholder: nothing is written;
// only Radio.TxComp.StreamModeEnabled follows the switch.
void AsicEnableStreamMode(QXMPAdapter* pAd);
void AsicDisableStreamMode(QXMPAdapter* pAd);

// ---- Services the command thread calls ----

// Decides whether the C5A1 traffic monitor runs (TrafficMonitorEnabled) and initialises its
// timer (TrafficMonitorTimer). Placeholder: the monitor is not built, so it does not run
// (TrafficMonitorEnabled 0) and its timer stays uninitialised.
void TrafficMonitorInit(QXMPAdapter* pAd);

// ---- Timers that MlmeInit sets up and the tick's beamforming step ----
// Timer routines (context: the adapter): the end of a receive-antenna evaluation posts
// INTCMD_RX_ANT_EVAL_END, the carrier-detect timer (periodic, nothing arms it) posts
// INTCMD_CARRIER_DETECT. Placeholders: they post their commands, nothing more.
void AsicRxAntEvalTimeout(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);
void CarrierDetectTimerExpired(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                               PVOID systemSpecific3);
// Sends a BlockAck control frame to the entry of the WCID through the Null-frame template.
// Placeholder: sends nothing (traced).
void AsicSendBA(QXMPAdapter* pAd, UCHAR channel, UCHAR wcid);

// Reconfigures the transmit chains and the third chain's power-amplifier enables when the
// transmit MCS moves between oldMcs and newMcs. Placeholder: nothing is written (traced).
void AsicCfgPAPEByStreams(QXMPAdapter* pAd, UCHAR oldMcs, UCHAR newMcs);

// ---- Services of the station's scan ----
// Sends a Null frame to the access point on `channel` with the power-management bit
// `powerSave` and waits for it to leave; `txFlag` is a transmit-descriptor option.
// Placeholder: sends nothing (traced with its arguments).
void AsicSendNullFrame(QXMPAdapter* pAd, UCHAR channel, UCHAR powerSave, UCHAR txFlag);

// ---- Services of link up ----
// EDCCA set-up for the new link. Placeholder: while EdccaEnable is non-zero, only hands the
// E1xx chips other than E1A4 to EDCCA_11acChip (the receive-gain tuning's starting word);
// the older chips' programming, the monitor's counters and CF-ACK arrive with the set-up.
void SetEDCCA(QXMPAdapter* pAd);
