// Signal bookkeeping of the per-frame receive steps: the RSSI log, the antenna-diversity
// samples and the signal statistics (SNR and RSSI averages) of frames from the associated
// BSS. Dispatch level, bulk-in completion context; only the log takes a lock (RxSampleLock).
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;
struct RxFrame;

// Scaled SNR of the E1F6 class: raw x 1881 / 10000.
constexpr ULONG RX_SNR_SCALE_NUM = 1881;
constexpr ULONG RX_SNR_SCALE_DEN = 10000;
// E1F6 class: CCK frames read this many dB too strong.
constexpr CHAR RX_CCK_RSSI_CORRECTION = 2;
// E1F6 class at 80 MHz: below this RSSI (dBm) the scaled SNR minus RX_WEAK_SNR_TO_RSSI is used.
constexpr CHAR RX_WEAK_RSSI_80MHZ = -75;
constexpr CHAR RX_WEAK_SNR_TO_RSSI = 92;
// NIC configuration word: bit 3 keeps the measured weak-signal RSSI.
constexpr USHORT NIC_CFG1_KEEP_WEAK_RSSI = 1u << 3;

// While the log is enabled: LastRssi0 of the frame and, for a frame with a transmitter
// address, one log entry.
void RxLogRssi(QXMPAdapter* pAd, const RxFrame* frame);
// Antenna-diversity sampling of a frame for this station or from the BSS (software
// diversity only).
void RxSampleAntenna(QXMPAdapter* pAd, const RxFrame* frame);
// SNR and RSSI statistics of a frame for this station or from the BSS (not while scanning or
// evaluating antennas).
void RxUpdateSignalStats(QXMPAdapter* pAd, const RxFrame* frame);
// TRUE when the frame holds an Address 2 and it equals the current BSSID.
bool RxFromBssid(const QXMPAdapter* pAd, const RxFrame* frame);
