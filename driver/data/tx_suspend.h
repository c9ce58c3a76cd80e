// Suspend and resume of data transmission around scans and joins. While suspended
// (ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS) the send handler still queues but nothing is dequeued
// outside Wi-Fi Direct operation. Callers: the scan and join actions, connect control, link
// up, the state-machine restart and the end of a key installation. Passive level only: both
// read and write chip registers.
#pragma once

#include "platform/ndis/ndis.h"

struct QXMPAdapter;

constexpr UCHAR TX_RESUME_RX_GAIN_DEFAULT = 0x38;     // receive gain restored when none was saved
constexpr UCHAR TX_RESUME_RX_GAIN_E1A4_BASE = 4;      // E1A4: base + 2 x the band's LNA gain
constexpr ULONG TX_RESUME_CARRIER_DETECT_PERIOD = 1000;

// Stops data transmission for a scan: carrier detection off, the receive gain saved and set
// for scanning, antenna 0 while diversity is on, the request-to-send threshold at its maximum.
void QXUSBSuspendMsduTransmission(QXMPAdapter* pAd);

// Restarts it: carrier detection and the receive gain back, the request-to-send threshold back
// while connected, the Wi-Fi Direct states that waited for the scan advanced, every non-empty
// class dequeued (unless the adapter refuses) and the bulk-out kicked.
void QXUSBResumeMsduTransmission(QXMPAdapter* pAd);
