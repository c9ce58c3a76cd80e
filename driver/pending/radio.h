// Placeholders of radio and baseband control (hardware key tables), with their real
// signatures. NOT DONE: no key table is written yet; each call is only traced (index,
// cipher and length, never key bytes) and reports STATUS_NOT_IMPLEMENTED.
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/include/cipher_key.h"

struct QXMPAdapter;

// Writes a key to the pairwise table of the WCID (pairwise 1) or to shared-key slot
// 4 x BSS + key index; with IV and attribute 1 also the WCID's IV/EIV pair and attribute.
// Callers pass a key of 1 to 16 bytes.
NTSTATUS AsicAddSharedKeyEntry(QXMPAdapter* pAd, UCHAR wcid, UCHAR bssIndex, UCHAR keyIndex, const CipherKey* key,
                               UCHAR pairwise, UCHAR withIvAndAttribute);
// Writes the two words into the WCID's IV/EIV register pair.
NTSTATUS AsicUpdateWcidIvEiv(QXMPAdapter* pAd, UCHAR wcid, ULONG iv, ULONG eiv);
// Writes BSS index << 4 | cipher << 1 | key-table selector into the WCID's attribute register.
NTSTATUS AsicUpdateWcidAttribute(QXMPAdapter* pAd, UCHAR wcid, UCHAR bssIndex, UCHAR cipher, UCHAR keyTable);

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
// TRUE when the channel is a radar channel with radar detection enabled. Placeholder: radar
// detection is not built, so no channel counts as one (FALSE).
BOOLEAN RadarChannelCheck(QXMPAdapter* pAd, UCHAR channel);

// ---- Start-up and bring-up steps of radio and baseband control ----
// Clears the TSF, TBTT and beacon-generation bits of MAC 0x1114 and its shadow copy.
// Placeholder: nothing is written (no synchronisation is ever started yet).
void AsicDisableSync(QXMPAdapter* pAd);
// Selects receive antenna 0 or 1. Placeholder: selects nothing (traced).
void AsicSetRxAnt(QXMPAdapter* pAd, UCHAR antenna);
// Per-rate desired-TSSI tables (C6B8, D4B8/D4BC/D6BC). Placeholder: builds nothing.
void InitDesiredTSSITable(QXMPAdapter* pAd);
// PPAD set-up. Placeholder: nothing.
void InitPPAD(QXMPAdapter* pAd);
// TSSI delta tables of D4BC (2.4 GHz) and D6BC (both bands). Placeholder: build nothing.
void InitTssiDeltaTable2G(QXMPAdapter* pAd);
void InitTssiDeltaTable5G(QXMPAdapter* pAd);
// Switches the frequency-offset estimator on when FreqCalSwitch is 1. Placeholder: nothing.
void InitFrequencyCalibration(QXMPAdapter* pAd);
// Transmit-beamforming defaults (C8F1 and E1F6 class). Placeholder: nothing.
void InitTxBfCtrl(QXMPAdapter* pAd);
// Calibrates the legacy filter bandwidths and stores the four results in
// Chip.Asic.FilterCalResult. Placeholder: calibrates nothing; the results stay as they were.
void QXUSBFilterCalibration(QXMPAdapter* pAd);
// Transmit stream mode on / off (MAC 0x1044-0x1060, 0x1608). Placeholder: nothing is written.
void AsicEnableStreamMode(QXMPAdapter* pAd);
void AsicDisableStreamMode(QXMPAdapter* pAd);

// ---- Services the command thread calls ----
// VCO calibration of the current chip. Placeholder: nothing.
void AsicVCOCalibration(QXMPAdapter* pAd);
// Periodic transmit-power compensation (legacy chips and E1A4). Placeholder: nothing.
void AsicAdjustTxPower(QXMPAdapter* pAd);
// C6B8: applies the channel's power (byte 2 of its channel-list entry) to the RF DAC and
// rewrites the per-rate power registers. Placeholder: nothing is written (traced with both
// arguments).
void AsicRfDacExt(QXMPAdapter* pAd, CHAR channelPower, UCHAR channel);
// Backoff slot time: 9 us for a short slot, else 20 us. Placeholder: nothing is written.
void AsicSetSlotTime(QXMPAdapter* pAd, UCHAR shortSlot);
// Start BSS / ad hoc beacon and TSF synchronisation. Placeholders: nothing is written.
void AsicEnableBssSync(QXMPAdapter* pAd);
void AsicEnableIbssSync(QXMPAdapter* pAd);
// Writes a shared key (slot 4 x BSS + key index) and its cipher nibble. Placeholder: traced
// (index, cipher, presence of MIC keys; never key bytes), nothing written.
void AsicAddSharedKeyEntryFromTable(QXMPAdapter* pAd, UCHAR bssIndex, UCHAR keyIndex, UCHAR cipher,
                                    const UCHAR* key, const UCHAR* txMic, const UCHAR* rxMic);
// Clears the cipher nibble of a shared-key slot. Placeholder: nothing is written.
void AsicRemoveSharedKeyEntry(QXMPAdapter* pAd, UCHAR bssIndex, UCHAR keyIndex);
// Writes two keys, an IV record and the WCID attribute. Placeholder: traced (lengths only).
void AsicAddKeyEntry(QXMPAdapter* pAd, USHORT wcid, const UCHAR* key1, UCHAR key1Len, const UCHAR* key2,
                     UCHAR key2Len, const UCHAR* iv, UCHAR ivLen, UCHAR attribute, UCHAR attributeFlag,
                     UCHAR pairwise);
// WCID attribute word = 1 (entry invalid). Placeholder: nothing is written.
void AsicRemoveWcidAttribute(QXMPAdapter* pAd, UCHAR wcid);
// Writes the address into the receive WCID table. Placeholder: nothing is written.
void AsicUpdateRxWcidTable(QXMPAdapter* pAd, UCHAR wcid, const UCHAR address[6]);

// Decides whether the C5A1 traffic monitor runs (TrafficMonitorEnabled) and initialises its
// timer (TrafficMonitorTimer). Placeholder: the monitor is not built, so it does not run
// (TrafficMonitorEnabled 0) and its timer stays uninitialised.
void TrafficMonitorInit(QXMPAdapter* pAd);

// Carrier detection through the MCU (command 99); mode 0 with period 0 switches it off.
// Placeholder: nothing is sent (traced with its mode and period).
void AsicSetCarrierDetectMode(QXMPAdapter* pAd, UCHAR mode, ULONG period);
// Resets the receive gain (BBP R66, and on E1A4 indirect register 135) to its initial value
// from the band's LNA gain. Placeholder: nothing is programmed (traced with its argument).
void QXMPSetAgcInitValue(QXMPAdapter* pAd, UCHAR argument);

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

// Programs the BSSID register pair (0x1010, 0x1014: bytes 0-3, then 4-5 in bits 0-15) and, with
// an infrastructure link, the same two words as WCID entry 1 of the receive WCID table, so that
// the access point's frames map to WCID 1. Passive level. Placeholder: these writes only.
void AsicSetBssid(QXMPAdapter* pAd, const UCHAR bssid[6]);

// ---- Services of the station's once-a-second work ----
// One step of the periodic frequency-offset calibration. Placeholder: nothing (traced).
void FrequencyCalibration(QXMPAdapter* pAd);
// Receive-gain tuning by RSSI and false-CCA count. Placeholder: nothing (traced).
void AsicBbpTuning(QXMPAdapter* pAd);
// The strongest of the RSSI values (dBm) of the active receive paths. Placeholder: the
// strongest of the three, whatever the number of receive paths.
CHAR QXMPMaxRssi(QXMPAdapter* pAd, CHAR rssi0, CHAR rssi1, CHAR rssi2);
// Clears the entry's slot of the receive WCID table. Placeholder: nothing is written (traced).
void AsicDelWcidTab(QXMPAdapter* pAd, UCHAR wcid);

// ---- Services of the HT action senders ----
// MIMO power save in the baseband and MAC (on 1 / off 0). Placeholder: nothing is written (traced).
void BbSetMimoPowerSave(QXMPAdapter* pAd, UCHAR on);
