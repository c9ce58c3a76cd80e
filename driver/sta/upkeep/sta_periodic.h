// The station's once-a-second upkeep, run by the command thread on INTCMD_PERIODIC_EXEC
// outside access-point-like operation. Passive level; it may block (the transmit drain waits
// up to MLME_TX_DRAIN_POLLS ms). It takes the MAC-table lock only to read the peers' mix and
// writes registers after releasing it.
#pragma once

#include "driver/rate/protection.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Transmit drain: frames waiting in the chip (MAC 0x438), polled 1 ms apart.
constexpr ULONG MLME_TX_DRAIN_POLLS = 330;
constexpr ULONG MLME_TX_DRAIN_POLL_US = 1000;
constexpr ULONG TX_DRAIN_WAIT_MASK = 0x00FFFFFF;   // bits 0-23 read zero once drained
constexpr ULONG TX_DRAIN_BUSY_MASK = 0x0000FFFF;   // bits 0-15: frames still queued
// Queue enables and retry limit set while draining.
constexpr ULONG TX_DRAIN_QUEUE_CFG = 0x0407;       // bits 8-15 := 4, bits 0-7 := 7
constexpr ULONG TX_QUEUE_CFG_LOW16 = 0xFFFF;
// Revision 0x0101: MAC 0x1340 alternates these values every second.
constexpr USHORT ASIC_REVISION_0101 = 0x0101;
constexpr ULONG TXOP_CTRL_REV0101_A = 0x24BF;
constexpr ULONG TXOP_CTRL_REV0101_B = 0x243F;
// Idle radio-off: no scan for this long before the radio may go off.
constexpr ULONG IDLE_RADIO_OFF_AFTER_SCAN_MS = 7000;
constexpr UCHAR IDLE_RADIO_OFF_LED_FIRMWARE = 222; // LED mode 14 with this firmware: LED first
// Keep-alive Null frames: slot 8 of every 20 s with U-APSD, of every 10 s without.
constexpr ULONG KEEP_ALIVE_SLOT = 8;
constexpr ULONG KEEP_ALIVE_PERIOD_UAPSD = 20;
constexpr ULONG KEEP_ALIVE_PERIOD = 10;
constexpr UCHAR P2P_COMMAND_KEEP_ALIVE_LIMIT = 32;
// Link loss: quality 0 drops the link; 1-4 ask for a reconnect. With a Wi-Fi Direct
// absence peer the link also needs this silence.
constexpr ULONG CHANNEL_QUALITY_RECONNECT_BELOW = 5;
constexpr ULONG NOA_LINK_LOSS_SILENCE_MS = 6000;
constexpr ULONG RX_SUM_PERIOD_SECONDS = 30;
// Ad hoc HT peer without A-MPDU length room: MAC 0x1018.
constexpr ULONG MAX_LEN_CFG_SHORT_AMPDU_WIDE = 0x3E0FFF;   // E1B3, E1D9, E1F6 class
constexpr ULONG MAX_LEN_CFG_SHORT_AMPDU = 0xE0FFF;         // every other chip
// Block-ack requests repeated this often get a block-ack answer.
constexpr ULONG BAR_REPEAT_ANSWER = 3;

void STAMlmePeriodicExec(QXMPAdapter* pAd);
