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
// Programs the auto-wakeup register and puts the chip to sleep (sets ADAPTER_FLAG_ASLEEP).
// Placeholder: the chip does not sleep and the flag stays clear.
void AsicSleepThenAutoWakeup(QXMPAdapter* pAd, USHORT beaconIntervals);
// Wakes a dozing chip and clears OP_STATUS_DOZE and the automatic wake-up. Placeholder:
// nothing is woken; only OP_STATUS_DOZE is cleared (traced).
void AsicForceWakeup(QXMPAdapter* pAd);
// Sends sounding announcements to the beamforming-capable peers. Placeholder: sends nothing.
void TxBfNDPAnnouncementGeneration(QXMPAdapter* pAd);
// TRUE when DfsEnable is 1 and the channel is one of the 17 radar channels (52-64 and
// 100-140 in steps of 4, 169, 173). Placeholder: the channel test only; radar detection
// itself is not built.
BOOLEAN RadarChannelCheck(QXMPAdapter* pAd, UCHAR channel);

// ---- Start-up and bring-up steps of radio and baseband control ----
// Selects receive antenna 0 or 1. Placeholder: selects nothing (traced).
void AsicSetRxAnt(QXMPAdapter* pAd, UCHAR antenna);
// PPAD set-up. Placeholder: nothing.
void InitPPAD(QXMPAdapter* pAd);
// Switches the frequency-offset estimator on when FreqCalSwitch is 1. Placeholder: nothing.
void InitFrequencyCalibration(QXMPAdapter* pAd);
// Transmit-beamforming defaults (C8F1 and E1F6 class). Placeholder: nothing.
void InitTxBfCtrl(QXMPAdapter* pAd);
// Calibrates the legacy filter bandwidths and stores the four results in
// Chip.Asic.FilterCalResult. Placeholder: calibrates nothing; the results stay as they were.
void QXUSBFilterCalibration(QXMPAdapter* pAd);
// Transmit stream mode on / off (MAC 0x1044-0x1060, 0x1608). Placeholder: nothing is written;
// only Radio.TxComp.StreamModeEnabled follows the switch.
void AsicEnableStreamMode(QXMPAdapter* pAd);
void AsicDisableStreamMode(QXMPAdapter* pAd);

// ---- Services the command thread calls ----
// VCO calibration of the current chip. Placeholder: nothing.
void AsicVCOCalibration(QXMPAdapter* pAd);

// Decides whether the C5A1 traffic monitor runs (TrafficMonitorEnabled) and initialises its
// timer (TrafficMonitorTimer). Placeholder: the monitor is not built, so it does not run
// (TrafficMonitorEnabled 0) and its timer stays uninitialised.
void TrafficMonitorInit(QXMPAdapter* pAd);

struct RxWiFields;
// The frequency offset a received frame reports: 0 while frequency tracking is off (its
// record's enable byte clear), else the RxWI's frequency-offset byte (0x80: no report).
// Dispatch level. Placeholder: this rule only; nothing enables the tracking yet.
CHAR GetFrequencyOffset(QXMPAdapter* pAd, const RxWiFields* rxwi);
// ---- Timers that MlmeInit sets up and the tick's beamforming step ----
// Timer routines (context: the adapter): the end of a receive-antenna evaluation posts
// INTCMD_RX_ANT_EVAL_END, the carrier-detect timer (periodic, nothing arms it) posts
// INTCMD_CARRIER_DETECT. Placeholders: they post their commands, nothing more.
void AsicRxAntEvalTimeout(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2, PVOID systemSpecific3);
void CarrierDetectTimerExpired(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                               PVOID systemSpecific3);
// Per tick (dispatch level): re-evaluates the implicit and explicit beamforming bits of the
// valid MAC-table entries' PHY words. Placeholder: nothing.
void TxBfApplyMatrixToPacket(QXMPAdapter* pAd);
// Sends a BlockAck control frame to the entry of the WCID through the Null-frame template.
// Placeholder: sends nothing (traced).
void AsicSendBA(QXMPAdapter* pAd, UCHAR channel, UCHAR wcid);

// ---- Services of the station's once-a-second work ----
// One step of the periodic frequency-offset calibration. Placeholder: nothing (traced).
void FrequencyCalibration(QXMPAdapter* pAd);

// ---- Services of the HT/VHT configuration ----
// Rebuilds the beamforming fields of the advertised HT and VHT capabilities from the
// beamforming configuration. Placeholder: the fields are left as they are (traced).
void UpdateTxBfCapabilitiesField(QXMPAdapter* pAd);
// ---- Services of the beamforming sets ----
// The beamforming requests of the configuration utility; each returns the request's status.
// Placeholders (NOT DONE): a u32 argument (4 bytes or more, else NDIS_STATUS_INVALID_LENGTH)
// is stored into the beamforming configuration (ETxBfEn, ETxBfTimeout,
// ETxBfNonCompressedFeedback) and NDIS_STATUS_SUCCESS returned; nothing is reprogrammed and
// the advertised capabilities are not rebuilt.
NDIS_STATUS TxBfOidSetETxEn(QXMPAdapter* pAd, PVOID buffer, ULONG length);
NDIS_STATUS TxBfOidSetETxBfTimeout(QXMPAdapter* pAd, PVOID buffer, ULONG length);
NDIS_STATUS TxBfOidSetETxBfNonCompressedFeedback(QXMPAdapter* pAd, PVOID buffer, ULONG length);
// Reconfigures the transmit chains and the third chain's power-amplifier enables when the
// transmit MCS moves between oldMcs and newMcs. Placeholder: nothing is written (traced).
void AsicCfgPAPEByStreams(QXMPAdapter* pAd, UCHAR oldMcs, UCHAR newMcs);

// ---- Services of the station's scan ----
// Sends a Null frame to the access point on `channel` with the power-management bit
// `powerSave` and waits for it to leave; `txFlag` is a transmit-descriptor option.
// Placeholder: sends nothing (traced with its arguments).
void AsicSendNullFrame(QXMPAdapter* pAd, UCHAR channel, UCHAR powerSave, UCHAR txFlag);

// ---- Services of link up ----
// EDCCA set-up for the new link. Placeholder: nothing (traced).
void SetEDCCA(QXMPAdapter* pAd);
// ---- Services of link down ----
// Stops the frequency-offset estimator. Placeholder: there is no estimator yet (traced).
void StopFrequencyCalibration(QXMPAdapter* pAd);
