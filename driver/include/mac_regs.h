// The chip's register map: one name per register of the MAC space (32-bit little-endian words
// reached with QXUSBReadMACRegister / QXUSBWriteMACRegister) and of the E1xx chips' Ext1 space
// (QXUSBReadMACRegisterExt1 / QXUSBWriteMACRegisterExt1), in address order, each with the bits
// the driver reads or sets. Where the older and the newer chips put different registers at one
// address, both are named and the comment says which chips. The per-generation layouts of the key,
// WCID and beacon tables are the two MacRegisterMap rows at the end; the field layouts of an
// interface protocol (mailbox words, BBP/RF control words, eFuse control, firmware chunk
// handshake) live with their interface. Shared by the driver and the simulated device.
#pragma once

#include <cstdint>

#include "platform/kernel/nt_types.h"

// ---- MAC space ----
constexpr uint16_t MAC_REG_ASIC_VERSION_E1XX = 0x0000;  // version word of the E1xx chips
constexpr uint16_t MAC_REG_CHIP_CONFIG_E1XX = 0x0020;   // E1xx chip configuration
constexpr uint32_t WLAN_READY_BITS = (1u << 22) | (1u << 23);  // WLAN function ready
constexpr uint32_t CHIP_CONFIG_PA_BITS = (1u << 14) | (1u << 17) | (1u << 18);  // follow the PA configuration
constexpr uint32_t CHIP_CONFIG_BIT14 = 1u << 14;
constexpr uint16_t MAC_REG_E1XX_CLOCK_CFG = 0x0038;     // E1xx clock and power set-up
constexpr uint16_t MAC_REG_VORN_RESET_A = 0x0064;       // pulsed after an MCU reset (E1F6 class)
constexpr uint32_t VORN_RESET_A_BIT = 0x80000;
constexpr uint16_t MAC_REG_WLAN_FUNC_CTRL = 0x0080;     // WLAN function; radio switch and WPS button of Jx4x, E1A4
constexpr uint32_t WLAN_FUNC_ENABLE = 0x1;
constexpr uint32_t WLAN_FUNC_READY = 0x2;
constexpr uint32_t WLAN_FUNC_E1F6_EXTRA = 0xC;
constexpr uint16_t MAC_REG_GPIO_JX4X = 0x00C0;          // Jx4x: bit 9 WPS button (pressed while clear)
constexpr uint16_t MAC_REG_LEGACY_MISC_CTRL = 0x0114;   // older chips: bit 0 set at RF set-up
constexpr uint16_t MAC_REG_XO_TRIM_E1F6 = 0x0114;       // E1F6 class: bits 8-15 crystal trim code
constexpr uint16_t MAC_REG_E1F6_POWER_STATE = 0x014C;   // read for the trace around radio-on
constexpr uint16_t MAC_REG_WMM_AIFSN_CFG = 0x0214;      // AIFSN of AC0-AC3, a nibble each (AC0 in bits 0-3)
constexpr uint16_t MAC_REG_WMM_CWMIN_CFG = 0x0218;      // CWmin exponents, a nibble each
constexpr uint16_t MAC_REG_WMM_CWMAX_CFG = 0x021C;      // CWmax exponents, a nibble each
constexpr uint16_t MAC_REG_WMM_TXOP0_CFG = 0x0220;      // TXOP of AC0 (bits 0-15) and AC1 (bits 16-31)
constexpr uint16_t MAC_REG_WMM_TXOP1_CFG = 0x0224;      // TXOP of AC2 and AC3
constexpr uint32_t WMM_NIBBLE_BITS = 4;
constexpr uint32_t WMM_NIBBLE_MASK = 0xF;
constexpr uint32_t WMM_TXOP_HIGH_SHIFT = 16;
constexpr uint16_t MAC_REG_GPIO_E1F6 = 0x01C0;          // E1F6 class: bit 2 radio switch, bit 11 WPS button
constexpr uint16_t MAC_REG_GPIO_CTRL = 0x0228;          // older chips: bit 2 radio switch, bit 6 C8F1 GPIO, LEDs
constexpr uint32_t GPIO_RADIO_SWITCH_ON = 1u << 2;      // on every radio-switch input
constexpr uint16_t MAC_REG_USB_DMA_CFG_E1XX = 0x0238;   // USB DMA configuration of the E1xx chips
constexpr uint16_t MAC_REG_USB_AGG_CFG = 0x02A4;        // bits 0-7 set to 0x1E (not E1F6 class)
constexpr uint16_t MAC_REG_ROM_PATCH_MARK = 0x02B0;     // bit 0 set when found applied
constexpr uint16_t MAC_REG_PBF_SYS_CTRL = 0x0400;       // older chips: bit 13 cleared at bring-up; bits 2-3 pulsed at reset
constexpr uint32_t PBF_SYS_CTRL_E1F6_VALUE = 0x00080C00; // E1F6 class: written at start
constexpr uint16_t MAC_REG_HOST_CMD = 0x0404;           // older chips: host command code in bits 0-7
constexpr uint16_t MAC_REG_PBF_CTRL = 0x0404;           // newer chips: packet buffer control ...
constexpr uint16_t MAC_REG_PBF_CTRL_LEGACY = 0x0408;    // ... at 0x0408 on the older chips
constexpr uint16_t MAC_REG_TX_FALLBACK_CFG_E1XX = 0x0408;  // E1xx: transmit fallback limits (link tuning)
constexpr uint16_t MAC_REG_TX_FALLBACK_CFG_2 = 0x040C;   // second fallback word (older chips, E1A4)
constexpr uint16_t MAC_REG_PBF_CLEAR = 0x0410;
// The hardware template: a TxWI and one frame the MAC sends at once when 0x0410 is kicked.
constexpr uint16_t MAC_REG_TEMPLATE_KICK = MAC_REG_PBF_CLEAR;
constexpr uint32_t TEMPLATE_KICK_E1XX = 0x2;
constexpr uint32_t TEMPLATE_KICK_LEGACY = 0x40;
constexpr uint32_t TEMPLATE_BUSY = 1u << 6;            // reads set while the template frame is on the air
constexpr uint16_t TEMPLATE_BASE_E1F6 = 0xB780;
constexpr uint16_t TEMPLATE_BASE_OTHER = 0x7780;       // every other chip, E1B3, E1D9 and E1A4 included
constexpr uint16_t MAC_REG_BEACON_OFFSET_2 = 0x0424;    // beacon slots 8-11 (the chip map names the first two)
constexpr uint16_t MAC_REG_BEACON_OFFSET_3 = 0x0428;    // beacon slots 12-15
constexpr uint16_t MAC_REG_TX_QUEUE_STATUS = 0x0430;    // bits 16-23 drained at radio off
constexpr uint16_t MAC_REG_FIFO_STATUS = 0x0438;        // bits 24-31: frames waiting in the receive queue
constexpr uint32_t RX_QUEUE_FRAMES_MASK = 0xFF000000;
constexpr uint32_t TX_QUEUED_FRAMES_MASK = 0x00FF0000;  // bits 16-23: frames still queued for transmission
constexpr uint16_t MAC_REG_RF_CONTROL = 0x0500;
constexpr uint16_t MAC_REG_PA_SELECT_JX4X = 0x0518;     // E1B3/E1D9: bits 2-3 power-amplifier select
constexpr uint16_t MAC_REG_RF_INDIRECT_VALUE = 0x0524;  // indirect RF: value to write
constexpr uint16_t MAC_REG_RF_INDIRECT_CMD = 0x0528;    // indirect RF: command
constexpr uint16_t MAC_REG_RF_INDIRECT_READ = 0x052C;   // indirect RF: value read
constexpr uint16_t MAC_REG_RF_BYPASS_CFG = 0x05D4;      // bits 24-28: RF power-up setting of older chips
constexpr uint32_t RF_BYPASS_SHIFT = 24;
constexpr uint32_t RF_BYPASS_MASK = 0x1Fu << RF_BYPASS_SHIFT;
constexpr uint32_t RF_BYPASS_ON = 0x0D;
constexpr uint32_t RF_BYPASS_RUN = 0x01;
constexpr uint16_t MAC_REG_LDO_CFG = 0x05DC;
constexpr uint16_t MAC_REG_D6BC_XTAL_CFG = 0x05E8;      // bit 31: alternate D6BC channel table
constexpr uint16_t MAC_REG_E1A4_PRE_RESET_B = 0x0800;   // E1A4: cleared before the MCU reset
constexpr uint16_t MAC_REG_FCE_CTRL = 0x080C;           // newer chips: bit 4 cleared at bring-up
constexpr uint32_t FCE_CTRL_BIT4 = 1u << 4;
constexpr uint16_t MAC_REG_VORN_CHUNK_COUNTER = 0x09A8;
constexpr uint16_t MAC_REG_E1A4_PRE_RESET_A = 0x09C4;   // E1A4: cleared before the MCU reset
constexpr uint16_t MAC_REG_QUEUE_FILL = 0x0A0C;         // reads 0x7F once the queues are empty
constexpr uint16_t MAC_REG_PBF_COUNT_A = 0x0A30;
constexpr uint16_t MAC_REG_PBF_COUNT_B = 0x0A34;
constexpr uint16_t MAC_REG_ASIC_VERSION_LEGACY = 0x1000; // version word of the older chips
constexpr uint16_t MAC_REG_SYS_CTRL = 0x1004;           // MAC system control
constexpr uint32_t SYS_CTRL_RESET = 0x3;
constexpr uint32_t SYS_CTRL_TX_ENABLE = 0x4;
constexpr uint32_t SYS_CTRL_RX_ENABLE = 0x8;
constexpr uint32_t SYS_CTRL_TX_RX = SYS_CTRL_TX_ENABLE | SYS_CTRL_RX_ENABLE;
constexpr uint32_t SYS_CTRL_MAC_RESET = 1u << 0;   // MAC soft reset: clears a hung MAC
constexpr uint32_t SYS_CTRL_BIT7 = 0x80;                // cleared when monitor mode ends
constexpr uint32_t SYS_CTRL_TRAFFIC_MONITOR_A = 0x240;  // traffic monitor, configuration bit 0x400 set
constexpr uint32_t SYS_CTRL_TRAFFIC_MONITOR_B = 0x1240; // ... and clear
// MAC hang: MAC 0x10F4 bit 29 with bit 7 or bit 5; the MAC is reset (0x1004 = 1) for this
// long and restarted.
constexpr uint16_t MAC_REG_MAC_DEBUG_STATUS = 0x10F4;
constexpr uint32_t MAC_HANG_BIT = 1u << 29;
constexpr uint32_t MAC_HANG_CAUSE_BITS = (1u << 7) | (1u << 5);
constexpr uint32_t MAC_HANG_RESET_US = 1;
constexpr uint32_t TRAFFIC_MONITOR_CFG_ENABLE = 0x1;
constexpr uint32_t TRAFFIC_MONITOR_CFG_RX_BA_OFF = 0x20;   // with ENABLE: may switch receive block ack off
constexpr uint32_t TRAFFIC_MONITOR_CFG_SELECT = 0x400;
constexpr uint16_t MAC_REG_ADDR_DW0 = 0x1008;           // station address bytes 0-3
constexpr uint16_t MAC_REG_ADDR_DW1 = 0x100C;           // bytes 4-5, then the unicast mask byte
constexpr uint32_t ADDR_DW1_UNICAST_MASK = 0x00FF0000;
constexpr uint16_t MAC_REG_BSSID_DW0 = 0x1010;          // BSSID bytes 0-3
constexpr uint16_t MAC_REG_BSSID_DW1 = 0x1014;          // bytes 4-5 in bits 0-15
constexpr uint16_t MAC_REG_MAX_LEN_CFG = 0x1018;        // maximum length configuration (A-MPDU factor bits 12-13)
constexpr uint16_t MAC_REG_BBP_CONTROL_E1A4 = 0x101C;   // BBP control of E1A4 (0x7028 on the others)
constexpr uint16_t MAC_REG_RF_SERIAL = 0x1020;          // serial RF word
constexpr uint16_t MAC_REG_LED_CFG = 0x102C;
constexpr uint16_t MAC_REG_AGG_CTRL = 0x1100;           // aggregation control (E1xx defaults)
constexpr uint16_t MAC_REG_BKOFF_SLOT_CFG = 0x1104;     // bits 0-7: slot time in microseconds
constexpr uint32_t BKOFF_SLOT_TIME_MASK = 0xFF;
constexpr uint16_t MAC_REG_EDCCA_BACKOFF = 0x110C;
constexpr uint16_t MAC_REG_TBTT_SYNC_CFG = 0x1114;
constexpr uint32_t TBTT_SYNC_MODE_SHIFT = 17;           // bits 17-18
constexpr uint32_t TBTT_SYNC_MODE_MASK = 3u << TBTT_SYNC_MODE_SHIFT;
constexpr uint32_t TBTT_TSF_TICKING = 1u << 19;
constexpr uint32_t TBTT_BEACON_GEN_BIT = 1u << 20;      // beacon generation
constexpr uint32_t TBTT_SYNC_BITS = TBTT_SYNC_MODE_MASK | TBTT_TSF_TICKING | TBTT_BEACON_GEN_BIT;
constexpr uint32_t TBTT_BEACON_INTERVAL_MASK = 0xFFFF;  // bits 0-15: beacon interval in 1/16 TU
constexpr uint32_t TBTT_INTERVAL_UNITS_PER_TU = 16;
constexpr uint32_t TBTT_TIMER_ENABLE = 1u << 16;
constexpr uint32_t TBTT_SYNC_MODE_OFF = 0;              // values of bits 17-18
constexpr uint32_t TBTT_SYNC_MODE_STA = 1;
constexpr uint32_t TBTT_SYNC_MODE_ADHOC = 2;
constexpr uint32_t TBTT_SYNC_MODE_AP = 3;
constexpr uint16_t MAC_REG_TBTT_SYNC_TIMING = 0x1118;   // TBTT synchronisation: bits 0-7, 8-15, 16-19, 20-23
constexpr uint16_t MAC_REG_TSF_LOW = 0x111C;            // microseconds
constexpr uint16_t MAC_REG_AUTO_WAKEUP = 0x1208;        // the chip's wake-up from sleep at a TBTT; 0: off
constexpr uint32_t AUTO_WAKEUP_ENABLE = 0x8000;         // bit 15
constexpr uint32_t AUTO_WAKEUP_BEACONS_SHIFT = 8;       // bits 8-14: beacon intervals asleep, less one
constexpr uint32_t AUTO_WAKEUP_BEACONS_MASK = 0x7F;
constexpr uint32_t AUTO_WAKEUP_LEAD = 5;                // bits 0-7 as power save programs them
constexpr uint16_t MAC_REG_MAC_STATUS = 0x1200;         // bit 0 transmit busy, bit 1 receive busy
constexpr uint32_t MAC_STATUS_BUSY = 0x3;
constexpr uint32_t MAC_STATUS_TX_BUSY = 0x1;
constexpr uint16_t MAC_REG_PWR_PIN_CFG = 0x1204;        // power pins; E1xx power-down
constexpr uint16_t MAC_REG_EDCA_AC0 = 0x1300;           // best effort; four queues 4 bytes apart
constexpr uint16_t MAC_REG_EDCA_AC2 = 0x1308;           // video
constexpr uint32_t EDCA_AC_REG_STEP = 4;               // AC k at MAC_REG_EDCA_AC0 + 4 k
constexpr uint32_t EDCA_TXOP_MASK = 0xFF;               // bits 0-7: TXOP in units of 32 microseconds
constexpr uint32_t EDCA_AIFSN_SHIFT = 8;                // bits 8-11
constexpr uint32_t EDCA_AIFSN_MASK = 0xFu << EDCA_AIFSN_SHIFT;
constexpr uint32_t EDCA_CWMIN_SHIFT = 12;               // bits 12-15: exponent
constexpr uint32_t EDCA_CWMAX_SHIFT = 16;               // bits 16-19: exponent
constexpr uint32_t EDCA_NIBBLE_MASK = 0xF;
constexpr uint16_t MAC_REG_TX_PWR_CFG_0 = 0x1314;       // per-rate power words 0x1314 + 4 i, i = 0-4
constexpr uint16_t MAC_REG_TX_PWR_CFG_5 = 0x13D4;       // mirrors of bytes of 0x1318 and 0x131C
constexpr uint16_t MAC_REG_TX_PWR_CFG_6 = 0x13D8;       // E1B3/E1D9, 5 GHz only
constexpr uint16_t MAC_REG_TX_PWR_CFG_7 = 0x13DC;       // mirror of a byte of 0x1324
constexpr uint16_t MAC_REG_TX_PIN_CFG = 0x1328;
// MAC 0x1328 bits 24 and 25: the third transmit chain's amplifier enable on 5 and 2.4 GHz.
constexpr uint32_t TX_PIN_THIRD_CHAIN_5G = 1u << 24;
constexpr uint32_t TX_PIN_THIRD_CHAIN_24G = 1u << 25;
constexpr uint16_t MAC_REG_TX_BAND_CFG = 0x132C;        // bit 0 secondary 20 MHz channel below the primary; bit 1 5 GHz, bit 2 2.4 GHz
constexpr uint32_t TX_BAND_CFG_SECONDARY_BELOW = 0x1;
constexpr uint32_t TX_BAND_CFG_5G = 1u << 1;
constexpr uint32_t TX_BAND_CFG_24G = 1u << 2;
constexpr uint16_t MAC_REG_TX_SW_CFG0 = 0x1330;         // the MAC init row replaced per chip
constexpr uint32_t TX_SW_CFG0_BW20_JX4X = 0x601;        // E1B3/E1D9 at 20 MHz and in narrow mode
constexpr uint32_t TX_SW_CFG0_BW40_JX4X = 0x201;        // E1B3/E1D9 at 40 and 80 MHz
constexpr uint16_t MAC_REG_TX_SW_CFG1 = 0x1334;
constexpr uint16_t MAC_REG_TX_SW_CFG2 = 0x1338;
constexpr uint16_t MAC_REG_TXOP_HOLDER = 0x133C;        // bits 0-15 cleared when reverse direction grant goes off
constexpr uint32_t TXOP_HOLDER_LOW_MASK = 0xFFFF;
constexpr uint16_t MAC_REG_TXOP_CTRL = 0x1340;          // bit 20: EDCCA transmit hold
constexpr uint32_t TXOP_CTRL_EDCCA_BIT = 1u << 20;
constexpr uint16_t MAC_REG_TX_RTS_CFG = 0x1344;         // bits 0-7 retry limit, 8-23 RTS threshold
constexpr uint32_t RTS_RETRY_LIMIT_MASK = 0xFF;
constexpr uint32_t RTS_THRESHOLD_SHIFT = 8;
constexpr uint32_t RTS_THRESHOLD_MASK = 0xFFFFu << RTS_THRESHOLD_SHIFT;
constexpr uint32_t RTS_THRESHOLD_OFF = 0xFFFF;
constexpr uint16_t MAC_REG_TX_RETRY_CFG = 0x134C;       // bits 0-7 and 8-15: the two retry limits
constexpr uint32_t TX_RETRY_LIMIT_MASK = 0xFF;          // bits 0-7 of MAC_REG_TX_RETRY_CFG: the retry limit
constexpr uint32_t RETRY_LIMITS_MASK = 0xFFFF;      // both retry limits
constexpr uint32_t TX_QUEUE_CFG_BIT30 = 1u << 30;       // cleared when a fixed HT/VHT MCS is applied
constexpr uint16_t MAC_REG_TX_LINK_CFG = 0x1350;
constexpr uint32_t TX_LINK_CFG_RDG = 1u << 11;          // reverse direction grant
constexpr uint32_t TX_LINK_CFG_CF_ACK = 1u << 12;       // CF-Ack piggybacked on data
// Fallback rates: a nibble per rate holding the code of the rate a failed try falls to.
constexpr uint16_t MAC_REG_HT_FBK_CFG0 = 0x1354;       // HT MCS 0-7
constexpr uint16_t MAC_REG_HT_FBK_CFG1 = 0x1358;       // HT MCS 8-15
constexpr uint16_t MAC_REG_LG_FBK_CFG0 = 0x135C;       // OFDM rates 0-7 (codes 8-15 OFDM, 0-3 CCK)
constexpr uint16_t MAC_REG_LG_FBK_CFG1 = 0x1360;       // CCK rates 0-3 in nibbles 0-3, nibbles 4-5 VHT extras
constexpr uint16_t MAC_REG_PROTECT_FIRST = 0x1364;      // six protection registers, 4 bytes apart
constexpr uint16_t MAC_REG_TX_TIMEOUT_CFG_E1F6 = 0x1384; // E1F6 class: bits 0-3, 8-11 time-outs, bits 4, 12 enables
constexpr uint16_t MAC_REG_TX_CFG_E1F6 = 0x1398;
constexpr uint32_t TX_CFG_E1F6_AUTO_RATE = 1u << 18;    // set with automatic rate, cleared with a fixed rate
constexpr uint16_t MAC_REG_TX_ALC_CFG_1 = 0x13A8;       // bits 0-5 power offset of chain 1 (E1F6 class)
constexpr uint16_t MAC_REG_TX_GAIN_CFG = 0x13B0;        // bits 0-5, 8-13 transmit gains; 16-21 E1A4 highest power
constexpr uint16_t MAC_REG_TX_ALC_CFG = 0x13B4;         // bits 0-5 power offset (E1A4; chain 0 of the E1F6 class), bits 20-21 band (E1B3/E1D9)
constexpr uint16_t MAC_REG_HT_FBK_3SS_CFG0 = 0x13C4;   // HT MCS 16-19, bits 0-4 of each byte
constexpr uint16_t MAC_REG_HT_FBK_3SS_CFG1 = 0x13C8;   // HT MCS 20-23
constexpr uint16_t MAC_REG_PROTECT_E1XX = 0x13E0;       // three more on the E1xx chips
constexpr uint16_t MAC_REG_RX_FILTER = 0x1400;
constexpr uint16_t MAC_REG_AUTO_RSP_CFG = 0x1404;
constexpr uint16_t MAC_REG_LEGACY_BASIC_RATE = 0x1408;  // bit i: legacy rate index i is a basic rate
constexpr uint32_t AUTO_RSP_PSM_BIT = 0x80;             // bit 7
constexpr uint16_t MAC_REG_TKIP_WMM_C3D1 = 0x1418;       // C3D1: 1 on an infrastructure WMM link with TKIP
// Transmit-chain address pairs 0-3, 8 bytes apart from 0x1044: word 0 holds address bytes 0-3
// (byte 0 lowest), word 1 bytes 4-5 in bits 0-15 and the pair's stream mask in bits 16-19.
constexpr uint16_t MAC_REG_TX_CHAIN_ADDR_DW0 = 0x1044;
constexpr uint16_t TX_CHAIN_ADDR_PAIR_STEP = 8;
constexpr uint32_t TX_CHAIN_ADDR_HIGH_MASK = 0x0000FFFF;
constexpr uint32_t TX_CHAIN_STREAM_MASK = 0x000F0000;
constexpr uint16_t MAC_REG_TX_LIMIT_CFG = 0x1608;       // bit 1 EDCCA on, bit 3 thermal throttle
constexpr uint16_t MAC_REG_E1XX_1648 = 0x1648;          // E1xx: written once at bring-up
constexpr uint32_t TX_LIMIT_EDCCA_ON = 0x2;
constexpr uint32_t TX_LIMIT_THROTTLE = 0x8;
constexpr uint16_t MAC_REG_RX_STA_CNT0 = 0x1700;        // FCS errors (clear on read)
constexpr uint16_t MAC_REG_RX_STA_CNT1 = 0x1704;        // false CCA
constexpr uint16_t MAC_REG_RX_STA_CNT2 = 0x1708;        // duplicates, no-buffer drops
constexpr uint16_t MAC_REG_TX_STA_CNT0 = 0x170C;
constexpr uint16_t MAC_REG_TX_STA_CNT1 = 0x1710;
constexpr uint16_t MAC_REG_TX_STAT_FIFO = 0x1718;       // bit 0 valid, 1-4 packet id, 5 success
constexpr uint16_t MAC_REG_RX_WCID_TABLE = 0x1800;      // 8 bytes per WCID: address, then attribute bits
constexpr uint32_t RX_WCID_BA_TID_SHIFT = 16;           // second word: bit 16 + TID, block ack received
constexpr uint16_t MAC_REG_WCID_RATE_TABLE = 0x1C00;    // 8 bytes per WCID
constexpr uint16_t MAC_REG_AP_TX_RATE_E1F6 = 0x1C08;    // E1F6 class: compact PHY word of the access point's rate
constexpr uint16_t MAC_REG_NEWBB_CTRL_JX4X = 0x2004;    // E1B3/E1D9 baseband control; bits 3-4 bandwidth
constexpr uint32_t NEWBB_CTRL_BW80 = 1u << 6;           // newer chips' baseband control: set for 80 MHz
constexpr uint16_t MAC_REG_NEWBB_HOLD = 0x2010;         // bit 0 holds the baseband while its bandwidth changes
constexpr uint32_t NEWBB_HOLD_BIT = 0x1;
constexpr uint16_t BB_REG_TSSI_CTRL = 0x2088;           // newer chips' TSSI and temperature detector block
constexpr uint16_t MAC_REG_NEWBB_RX_CFG = 0x2300;       // newer baseband: receive paths, primary, bandwidth pattern
constexpr uint32_t NEWBB_RX_PATH_SHIFT = 3;             // bits 3-4: 0 one receive path, 1 two
constexpr uint32_t NEWBB_RX_PATH_MASK = 0x3u << NEWBB_RX_PATH_SHIFT;
constexpr uint32_t NEWBB_RX_PRIMARY_SHIFT = 8;          // bits 8-9: primary 20 MHz position
constexpr uint32_t NEWBB_RX_PRIMARY_MASK = 0x3u << NEWBB_RX_PRIMARY_SHIFT;
constexpr uint32_t NEWBB_RX_BW_PATTERN_MASK = 0x7400;   // bits 10, 12, 13, 14
constexpr uint32_t NEWBB_RX_BW_PATTERN_20 = 0x1400;
constexpr uint32_t NEWBB_RX_BW_PATTERN_40 = 0x3400;
constexpr uint32_t NEWBB_RX_BW_PATTERN_80 = 0x7400;
constexpr uint16_t MAC_REG_E1F6_TX_PWR_80M = 0x2308;     // E1F6 class: written at 80 MHz above channel 14
constexpr uint16_t MAC_REG_E1F6_TX_PWR_REF = 0x2320;     // E1F6 class: bits 8-14 power reference
// Newer baseband: the receive AGC words (bits 8-14 the VGA gain) and the energy detect
// (EDCCA): the receive path map, the threshold (one byte twice in bits 0-15) and the two
// registers of receive-gain readings it is worked out from.
constexpr uint16_t BB_REG_AGC_WORD = 0x2320;            // path 0
constexpr uint16_t BB_REG_AGC_WORD_PATH1 = 0x2324;      // path 1
constexpr uint16_t MAC_REG_RX_PATH_MAP = 0x141C;
constexpr uint16_t BB_REG_ED_THRESHOLDS = 0x2308;
constexpr uint16_t BB_REG_ED_READINGS_A = 0x2310;
constexpr uint16_t BB_REG_ED_READINGS_B = 0x2318;
constexpr uint16_t MAC_REG_E1F6_RX_GAIN_A = 0x23CC;      // E1F6 class: four gain bytes, raised for a 2.4 GHz link
constexpr uint16_t MAC_REG_E1F6_RX_GAIN_B = 0x23D4;
constexpr uint16_t MAC_REG_E1F6_RX_GAIN_C = 0x23DC;
constexpr uint16_t MAC_REG_E1F6_TX_PWR_24G = 0x294C;     // E1F6 class: written at 2.4 GHz link up
constexpr uint16_t MAC_REG_NEWBB_TX_CFG = 0x2700;       // newer baseband: bits 0-1 primary 20 MHz position
constexpr uint32_t NEWBB_TX_PRIMARY_MASK = 0x3;
constexpr uint16_t MAC_REG_TX_STATUS_E1F6 = 0x2130;
constexpr uint16_t MAC_REG_MCU_PROGRAM_BASE = 0x3000;   // older chips' MCU program: word k at 0x3000 + 4k
constexpr uint16_t MAC_REG_MCU_MAILBOX = 0x7010;        // older chips' MCU mailbox
constexpr uint16_t MAC_REG_MCU_DONE_TOKENS = 0x7014;    // four lanes: tokens of finished commands
constexpr uint16_t MAC_REG_MCU_DONE_STATUS = 0x701C;    // four lanes: 1 = success
constexpr uint16_t MAC_REG_MCU_INT_STATUS = 0x7024;     // written to clear
constexpr uint32_t MCU_INT_DETECTION_WINDOW = 0x4;      // bit 2: a carrier-detection window ended
constexpr uint16_t MAC_REG_BBP_CONTROL = 0x7028;        // BBP control of the older chips; MCU start
constexpr uint16_t MAC_REG_CARRIER_DETECT_CFG = 0x702C;
constexpr uint16_t MAC_REG_C8F1_CHANNEL_PARAMS = 0x7050; // C8F1: 32-byte block the firmware tunes from
constexpr uint16_t MAC_REG_MCU_CHANNEL_ACK = 0x7070;    // bits 0-7: channel-switch handshake state
constexpr uint16_t MAC_REG_CTS_TEMPLATE = 0x7700;
constexpr uint16_t MAC_REG_VORN_RESET_B = 0x9014;       // pulsed after an MCU reset (E1F6 class)
constexpr uint32_t VORN_RESET_B_BITS = 0x60;

// USB DMA configuration word (MAC_REG_USB_DMA_CFG_E1XX, Ext1 EXT1_REG_USB_DMA_CFG_E1F6).
constexpr uint32_t USB_DMA_AGG_TIMEOUT = 0x18;          // bits 0-7
constexpr uint32_t USB_DMA_AGG_TIMEOUT_MASK = 0xFF;
constexpr uint32_t USB_DMA_AGG_LIMIT = 0x14 << 8;       // bits 8-15
constexpr uint32_t USB_DMA_E1F6_BIT18 = 1u << 18;
constexpr uint32_t USB_DMA_RESET = 1u << 19;
constexpr uint32_t USB_DMA_HIGH_SPEED = 1u << 21;       // bulk packets of 512 (or 1024) bytes
constexpr uint32_t USB_DMA_RX_ENABLE = 1u << 22;
constexpr uint32_t USB_DMA_TX_ENABLE = 1u << 23;
constexpr uint32_t USB_DMA_BUSY_30 = 1u << 30;
constexpr uint32_t USB_DMA_BUSY_31 = 1u << 31;

// ---- Ext1 space (E1xx chips) ----
constexpr uint16_t EXT1_REG_USB_MODE_CONTROL = 0x0008;  // written with 0x1B before the mode is read
constexpr uint32_t USB_MODE_CONTROL_VALUE = 0x1B;
constexpr uint16_t EXT1_REG_USB_SPEED_MODE = 0x000C;    // bit 16: the device's speed mode bit
constexpr uint32_t USB_SPEED_MODE_BIT = 0x00010000;
constexpr uint16_t EXT1_REG_PULSE_B = 0x0064;           // bits 21-22 pulsed at reset
constexpr uint16_t EXT1_REG_FREQ_OFFSET = 0x0114;       // E1F6 class: bits 8-14 the crystal offset
constexpr uint16_t EXT1_REG_FREQ_OFFSET_2 = 0x0118;     // ... and its companion, set to 0x7F
constexpr uint32_t FREQ_OFFSET_SHIFT = 8;
constexpr uint32_t FREQ_OFFSET_MASK = 0x7F;
constexpr uint16_t EXT1_REG_ROM_PATCH_STATUS = 0x0208;  // revision >= 0x22: bit 0 applied
constexpr uint16_t EXT1_REG_FW_STATUS = 0x0230;         // bit 0 MCU runs firmware; revision < 0x22: bit 0-1 patch applied
constexpr uint32_t EXT1_FW_SWITCH_DONE = 0x80000000;     // E1B3/E1D9: the firmware finished a channel switch
constexpr uint16_t EXT1_REG_CHUNK_CTRL = 0x0234;        // bits 0-15 speed-fix attempts; 16-31 firmware chunk handshake
constexpr uint16_t EXT1_REG_E1A4_PCKP = 0x1098;
constexpr uint16_t EXT1_REG_E1A4_DMA_RESTART = 0x1688;
constexpr uint16_t EXT1_REG_USB_LINK_MODE = 0x2800;     // bits 0-2: USB link mode
constexpr uint16_t EXT1_REG_PULSE_A = 0x9014;           // bit 6 pulsed at reset
constexpr uint16_t EXT1_REG_USB_DMA_CFG_E1F6 = 0x9018;  // USB DMA configuration of the E1F6 class
constexpr uint16_t EXT1_REG_RESET_PULSE = 0x9080;
constexpr uint16_t EXT1_REG_SAVED_LINK_MODE = 0x9210;   // bits 1-3: the link mode saved at the first start
constexpr uint16_t EXT1_REG_TEMP_SENSOR = 0xD000;       // bits 0-6: raw reading

// The Ext1 DMA and queue registers read (and discarded) for the trace when the transmit path
// stalled: USB DMA, two DMA states, three queue states, two drain flags.
constexpr uint16_t EXT1_DMA_TRACE_REGS[] = {0x9018, 0x9100, 0x9110, 0x2240, 0x2280, 0x2290, 0x2140, 0x2150};

// ---- Tables whose place differs between the two MAC generations ----
struct QXMPAdapter;

enum MacMapKind : UCHAR {
    MAC_MAP_LEGACY = 0,
    MAC_MAP_NEW = 1,  // MacGen == 2
};

struct MacRegisterMap {
    USHORT PairwiseKeyTable;     // 32 bytes per WCID: key 16, transmit MIC 8, receive MIC 8
    USHORT IvEivTable;           // 8 bytes per WCID
    USHORT IvSecondHalfTable;    // second half of a 16-byte IV, 8 bytes per WCID
    USHORT WcidAttributeTable;   // 4 bytes per WCID
    USHORT SharedKeyTable;       // 32 bytes per key slot
    USHORT SharedKeyModeTable;   // a 4-bit cipher field per shared key
    USHORT BeaconBaseFirst;
    USHORT BeaconBaseSecond;
    USHORT BeaconOffsetReg[2];   // four offset bytes each
    UCHAR BeaconOffsetFirst;     // n-th offset = first + n * step
    UCHAR BeaconOffsetStep;
    USHORT E1A4TxSetupReg;       // written with E1A4_TX_SETUP_VALUE on E1A4
    USHORT EfuseControl;
    USHORT EfuseDataFirst;
    USHORT UsbDmaCfg;            // E1F6 class writes Ext1 0x9018 instead
    USHORT RegOidSpecial[2];     // special addresses of the register-access requests
};

constexpr MacRegisterMap MAC_REGISTER_MAP_NEW = {
    0x8000, 0xA000, 0xB800, 0xA800, 0xAC00, 0xB000, 0xC000, 0xC600, {0x041C, 0x0420}, 0x00, 8,
    0x0404, 0x0024, 0x0034, 0x0238, {0xA770, 0xA7F0},
};
constexpr MacRegisterMap MAC_REGISTER_MAP_LEGACY = {
    0x4000, 0x6000, 0x7800, 0x6800, 0x6C00, 0x7000, 0x7800, 0x7B00, {0x042C, 0x0430}, 0xE0, 4,
    0x0408, 0x0580, 0x059C, 0x02A0, {0x7770, 0x77F0},
};
constexpr ULONG E1A4_TX_SETUP_VALUE = 0x7F723C1F;
// Beacon memory: a slot holds the TxWI and the beacon frame. Offset bytes count 64-byte units
// from 0xC000 (new map: slot k at 0xC000 + 512 k) or 0x4000 (legacy: 0x7800 + 256 k).
constexpr ULONG BEACON_SLOT_BYTES_NEW = 512;
constexpr ULONG BEACON_SLOT_BYTES_LEGACY = 256;
constexpr ULONG BEACON_OFFSET_UNIT_BYTES = 64;
constexpr USHORT BEACON_OFFSET_ORIGIN_NEW = 0xC000;
constexpr USHORT BEACON_OFFSET_ORIGIN_LEGACY = 0x4000;

// Shape of the key and WCID tables (the same on both maps).
constexpr ULONG WCID_TABLE_ENTRIES = 256;          // every WCID-indexed table: WCID 0-255
constexpr ULONG RX_WCID_TABLE_ENTRIES_E1A4 = 128;  // E1A4's receive WCID table: WCID 0-127
constexpr ULONG KEY_ENTRY_BYTES = 32;              // pairwise or shared key entry
constexpr ULONG KEY_ENTRY_KEY_BYTES = 16;
constexpr ULONG KEY_ENTRY_TX_MIC = 16;             // offset of the transmit MIC key (8 bytes)
constexpr ULONG KEY_ENTRY_RX_MIC = 24;             // offset of the receive MIC key (8 bytes)
constexpr ULONG KEY_ENTRY_MIC_BYTES = 8;
constexpr ULONG IV_EIV_ENTRY_BYTES = 8;            // IV word, extended-IV word
constexpr ULONG IV_SECOND_HALF_BYTES = 8;          // bytes 8-15 of a 16-byte IV
constexpr ULONG LONG_IV_BYTES = 16;
constexpr ULONG WCID_ATTRIBUTE_BYTES = 4;
constexpr ULONG SHARED_KEY_BSS_COUNT = 8;
constexpr ULONG SHARED_KEYS_PER_BSS = 4;
constexpr ULONG SHARED_KEY_MODE_BSS_PER_WORD = 2;  // even BSS in bits 0-15, odd BSS in bits 16-31
constexpr ULONG SHARED_KEY_MODE_ODD_BSS_SHIFT = 16;
constexpr ULONG SHARED_KEY_MODE_NIBBLE_BITS = 4;   // key index k at bit 4 k of its half
constexpr ULONG SHARED_KEY_MODE_NIBBLE_MASK = 0xF;

// WCID attribute word: key table, cipher, BSS index.
constexpr ULONG WCID_ATTR_PAIRWISE_TABLE = 0x1;    // 1: the WCID's pairwise entry; 0: its BSS's shared keys
constexpr ULONG WCID_ATTR_CIPHER_SHIFT = 1;        // bits 1-3
constexpr ULONG WCID_ATTR_CIPHER_MASK = 0x7;
constexpr ULONG WCID_ATTR_BSS_SHIFT = 4;           // bits 4 and up
constexpr ULONG WCID_ATTR_REMOVED = WCID_ATTR_PAIRWISE_TABLE;  // pairwise table, no cipher, BSS 0

// By MacGen of the hardware-version record.
MacMapKind MacMapKindOf(const QXMPAdapter* pAd);
const MacRegisterMap& MacRegisterMapOf(const QXMPAdapter* pAd);
