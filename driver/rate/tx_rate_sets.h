// The legacy, HT and VHT transmit-rate sets. MlmeUpdateTxRates derives the legacy side from
// the desired rates and the configured (no link) or the link's rate lists: the basic-rate
// bitmap (into MAC 0x1408), AckRateTable, the highest and lowest usable rates, automatic
// switching, and the management, RTS and multicast settings. MlmeUpdateHtVhtTxRates then
// overlays mode, bandwidth, guard interval, STBC, MCS and streams of the maximum, minimum and
// current transmit settings, and copies them into one MAC-table entry.
//
// Callers, always the legacy routine first: the wireless-mode application (0, 0xFF), link up
// (1, 1), soft-AP start-up (0, 0xFF), INTCMD_UPDATE_TX_RATES (0, 0xFF); SetHtVht runs the
// HT/VHT routine alone (0xFF). Command thread or passive level (a MAC register over USB); no
// lock: the transmit path reads the PhyCfg words whole.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// linkUp 1 only from link up: in station operation the settings go to the access point's
// entry and the management settings are left alone. Every index comes from a table lookup of
// a rate byte, so none reaches past the 12-entry tables; the channel-14 CCK-only switch caps
// the highest desired rate at 11 Mb/s and never raises it.
void MlmeUpdateTxRates(QXMPAdapter* pAd, UCHAR linkUp);
// A WCID below 32 names the MAC-table entry that receives the settings while an
// infrastructure link is up; 0xFF: the adapter's only. Short GI at 80 MHz needs the own VHT
// short-GI-80 bit and, while a link is up, the peer's as well.
void MlmeUpdateHtVhtTxRates(QXMPAdapter* pAd, UCHAR wcid);
