// Traffic monitor of chip C5A1: every 100 ms the command thread reads the MAC's activity
// counter and tells the firmware (mailbox 0x90) whether the adapter is idle or busy; once a
// second it condenses the last five seconds into a level from 0 (most active) to 5 (idle)
// and maintains six adaptation flags that rate adaptation, the transmit descriptors, the
// transmit-power compensation, the block-ack request handler and BBP R65 obey.
// The counting state is kept per adapter; only the command thread writes it. The flags and
// the level are read by other threads.
#pragma once

#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// MAC registers the monitor reads and sets up.
constexpr USHORT MAC_REG_TRAFFIC_ACTIVITY = 0x7030;     // activity counter, low 16 bits byte-swapped
constexpr USHORT MAC_REG_TRAFFIC_TX_CTRL = 0x02A4;      // bit 8 cleared when configuration bit 10 is set
constexpr USHORT MAC_REG_TRAFFIC_AUX_CTRL = 0x05DC;     // bits 0 and 1 cleared at set-up
constexpr ULONG TRAFFIC_TX_CTRL_BIT = 1u << 8;
constexpr ULONG TRAFFIC_AUX_CTRL_BITS = 0x3;
constexpr ULONG TRAFFIC_GPIO_CTRL_BITS = (1u << 1) | (1u << 9);  // MAC 0x228, cleared with bit 10

// TrafficMonitorConfig bits beside TRAFFIC_MONITOR_CFG_ENABLE (bit 0), _RX_BA_OFF (bit 5) and
// _SELECT (bit 10: MAC set-up, and the system-control bits) of driver/include/mac_regs.h.
// Each adaptation needs bit 0 with its own bit.
constexpr ULONG TRAFFIC_MONITOR_CFG_RATE_CHECK = 1u << 1;   // throughput check and 20 MHz width request
constexpr ULONG TRAFFIC_MONITOR_CFG_TXWI_A = 1u << 2;       // descriptor window, bits 30-31
constexpr ULONG TRAFFIC_MONITOR_CFG_TXWI_B = 1u << 3;       // descriptor MPDU density, bits 28-29
constexpr ULONG TRAFFIC_MONITOR_CFG_RATE_CAP = 1u << 4;     // rate cap, bits 26-27
constexpr ULONG TRAFFIC_MONITOR_CFG_TX_POWER = 1u << 6;
constexpr ULONG TRAFFIC_MONITOR_CFG_BBP_R65 = 1u << 7;
constexpr ULONG TRAFFIC_MONITOR_CFG_ALT_MODE = 1u << 11;
constexpr ULONG TRAFFIC_MONITOR_CFG_THRESHOLD_SHIFT = 24;   // bits 24-25: threshold selector s (6 x s)
constexpr ULONG TRAFFIC_MONITOR_CFG_THRESHOLD_MASK = 0x3;

constexpr USHORT TRAFFIC_NIC_CFG1_REQUEST = 1u << 14;  // NicConfig1: asks for the monitor
constexpr USHORT TRAFFIC_NIC_CFG2_ALT_MODE = 1u << 8;  // NicConfig2: with config bit 11

// Mailbox 0x90: token 0xFF, argument 0 = 1, argument 1 the state.
constexpr UCHAR TRAFFIC_STATE_IDLE = 0;
constexpr UCHAR TRAFFIC_STATE_IDLE_ALT = 1;
constexpr UCHAR TRAFFIC_STATE_BUSY = 2;

constexpr ULONG TRAFFIC_HISTORY_SECONDS = 5;
constexpr ULONG TRAFFIC_STEPS_PER_SECOND = 10;
constexpr ULONG TRAFFIC_BUSY_SECOND_SUM = 250000;
constexpr ULONG TRAFFIC_LEVEL_IDLE = 5;

struct TrafficMonitorState {
    UCHAR TrafficAltMode;              // NicConfig2 bit 8 with config bit 11
    UCHAR AntSwitchDuringScan;         // NicConfig1 bit 14; read by the antenna diversity
    ULONG TrafficActivityAccum;        // activity of the current second
    Shared<ULONG> TrafficLevel;        // 0..5 of the last second (idle 5)
    // The six adaptation flags.
    Shared<UCHAR> TrafficNoRxBa;
    Shared<UCHAR> TrafficRateCap;
    Shared<UCHAR> TrafficTxWiAdjustA;
    Shared<UCHAR> TrafficTxWiAdjustB;
    Shared<UCHAR> TrafficTxPowerAdjust;
    Shared<UCHAR> TrafficBbpR65Adjust;
    // Counting state: 100 ms steps since the last evaluation, busy seconds in a row (0: not
    // busy), seconds in a row at level 5, the sums of the last five seconds (newest first).
    ULONG TrafficTickCount;
    ULONG TrafficBusySeconds;
    ULONG TrafficLevel5Run;
    ULONG TrafficHistory[TRAFFIC_HISTORY_SECONDS];
    // Throughput check.
    ULONG TrafficPrevTxBytes;
    ULONG TrafficPrevRxBytes;
    ULONG TrafficRate;
};

// Set-up at initialisation: decides TrafficMonitorEnabled, the alternate mode, the timer,
// the MAC registers and the first state sent to the firmware.
void TrafficMonitorInit(QXMPAdapter* pAd);
// Timer routine (every 100 ms, context the adapter): posts INTCMD_TRAFFIC_MONITOR while the
// monitor applies to a station, else clears the six flags.
void TrafficMonitorTimeout(PVOID systemSpecific1, PVOID functionContext, PVOID systemSpecific2,
                           PVOID systemSpecific3);
// One 100 ms step (command thread).
void TrafficMonitorExec(QXMPAdapter* pAd);
// Level 0..5 of five seconds' sums, newest first (null: 5). `count` is not used.
ULONG TrafficLevelFromCounters(const ULONG* history, ULONG count);
// TRUE when the throughput estimate >> 17 exceeds `threshold`; records the byte counters.
BOOLEAN TrafficLevelRateCheck(QXMPAdapter* pAd, UCHAR threshold);
// Clears the six adaptation flags.
void TrafficClearAdaptationFlags(QXMPAdapter* pAd);
