// Radio off and on, the WLAN function switch of the E1xx chips, receive and transmit enable
// at the end of start-up, and the CTS-to-self template. Every step is a register access or a
// microcontroller command, so everything here runs at passive level in the caller's thread.
//
// Radio off and radio on never run at the same time: a caller that finds the other sequence
// running (RadioOnOffBusy under RadioStateLock) sleeps in 500 us steps until it ends or the
// device is gone. Called above passive level they trace and return; nothing changes.
// ADAPTER_FLAG_IDLE_RADIO_OFF is set by every radio off and cleared by radio on; the user's
// radio switch (ADAPTER_FLAG_RADIO_OFF) is not touched here.
#pragma once

#include "driver/chip/asic_access.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// ---- Bounds and waits ----
constexpr ULONG RADIO_BUSY_RETRY_US = 500;
constexpr ULONG DRAIN_POLLS = 50;                 // reads of each drain wait
constexpr ULONG DRAIN_POLL_US_E1F6 = 1000;
constexpr ULONG DRAIN_POLL_US_JX4X = 20;
constexpr ULONG MAC_IDLE_POLLS_AT_RADIO_OFF = 50;
constexpr ULONG MAC_IDLE_POLL_US_AT_RADIO_OFF = 20;
constexpr ULONG MCU_CMD_DRAIN_SLEEPS = 1000;      // 1 ms each: the last command packet goes out
constexpr ULONG MCU_CMD_DRAIN_SLEEP_US = 1000;
constexpr ULONG LEGACY_WAKEUP_ATTEMPTS = 12;
constexpr ULONG LEGACY_WAKEUP_RETRY_US = 200;
constexpr ULONG WLAN_READY_POLLS = 101;
constexpr ULONG WLAN_READY_POLL_US = 20;
constexpr ULONG WLAN_FUNC_SETTLE_US = 2;
constexpr ULONG USB_DMA_E1F6_SETTLE_US = 500;
constexpr UCHAR RX_INDEX_BEFORE_FIRST_POST = 30;  // the next bulk-in post uses context 0

// ---- Register values ----
constexpr ULONG RX_FILTER_AP = 0x14F97;
constexpr ULONG RX_FILTER_STA_OPTION = 0x17F93;
constexpr ULONG RX_FILTER_STA = 0x17F97;
constexpr ULONG SYS_CTRL_ENABLE_RX_TX_FIRST = 0x4;
// USB DMA configuration word: transmit and receive aggregation settings and enables.

// CTS-to-self template.
constexpr ULONG CTS_FRAME_WORDS = 3;
constexpr UCHAR CTS_TEMPLATE_PACKET_ID = 8;
constexpr UCHAR CTS_TEMPLATE_WCID = 0xFF;
constexpr UCHAR CTS_TEMPLATE_WCID_E1A4 = 0x7F;

// RF switch bits of the older chips (see radio.cpp for the rows).
enum RfSwitchFamily : UCHAR {
    RF_SWITCH_NONE = 0,      // C3D1, C3E4, C3E8, C5A9, C8D3: no RF switch bits
    RF_SWITCH_C5XX,          // C5A1, C5A3
    RF_SWITCH_C6B8,
    RF_SWITCH_D4B8,
    RF_SWITCH_D4BC,
    RF_SWITCH_D6BC,
    RF_SWITCH_C8F1,
};
RfSwitchFamily RfSwitchFamilyOf(const QXMPAdapter* pAd);

// ---- Entry points ----
void AsicRadioOff(QXMPAdapter* pAd);
// Includes the restart of bulk-in reception from context 0.
void AsicRadioOn(QXMPAdapter* pAd);
// The RF register part of radio on.
void AsicRFOn(QXMPAdapter* pAd);
// Drains of the MAC before the power command; TRUE when every wait ended in time. A wait ends
// early, without failure, when the device is gone.
BOOLEAN S345AsicRadioOffE1F6(QXMPAdapter* pAd);
BOOLEAN S345AsicRadioOffJx4x(QXMPAdapter* pAd);
// WLAN function of an E1xx chip on (on = 1) or off (any other value).
void AsicWlanChipOnOff(QXMPAdapter* pAd, UCHAR on);
// Traffic-monitor bits of MAC 0x1004 (0 while the monitor is off).
ULONG TrafficMonitorBits(const QXMPAdapter* pAd);
// MAC, USB DMA and receive filter on after start-up and radio on.
void QXMPEnableRxTx(QXMPAdapter* pAd);
// Writes a TxWI and a CTS frame to the given receiver with the given duration from on-chip
// address 0x7700.
void AsicWriteCtsToSelfTemplate(QXMPAdapter* pAd, const UCHAR address[6], USHORT duration);
