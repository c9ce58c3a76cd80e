// The chip's MAC registers and its Ext1 space (E1xx chips) as the simulated device implements
// them: addresses and the bits the device reads, sets or acts on. MAC registers are 32-bit
// little-endian words; where the older and the newer chips put different registers at one
// address, the name says which chips. The key, WCID and beacon tables move between the two MAC
// generations (MacRegisterMap at the end).
#pragma once

#include <cstdint>

namespace qx::sim {

// ---- MAC space ----
constexpr uint16_t MAC_REG_CHIP_CONFIG_E1XX = 0x0020;   // bits 22 and 23: WLAN function ready
constexpr uint32_t WLAN_READY_BITS = 0x00C00000;
constexpr uint16_t MAC_REG_WLAN_FUNC_CTRL = 0x0080;     // WLAN function control (bit 0 enable)
constexpr uint16_t MAC_REG_GPIO_CTRL = 0x0228;          // older chips: GPIO control (radio switch, LED pin)
constexpr uint16_t MAC_REG_HOST_CMD = 0x0404;           // older chips: the mailbox command code in bits 0-7
constexpr uint32_t GPIO_RX_ANTENNA_0 = 1u << 3;         // MAC 0x228: receive antenna 0 while set (older chips, E1A4)
constexpr uint8_t MCU_MB_RX_ANTENNA = 0x73;             // mailbox command: argument 0 the antenna, drives 0x228 bit 3
constexpr uint16_t MAC_REG_TEMPLATE_KICK = 0x0410;      // sends the template frame; bit 6 busy
constexpr uint32_t TEMPLATE_KICK_E1XX = 0x2;
constexpr uint32_t TEMPLATE_KICK_LEGACY = 0x40;
constexpr uint32_t TEMPLATE_BUSY = 1u << 6;
constexpr uint16_t TEMPLATE_BASE_E1F6 = 0xB780;         // the template's TxWI, the frame after it
constexpr uint16_t TEMPLATE_BASE_OTHER = 0x7780;
constexpr uint16_t MAC_REG_FIFO_STATUS = 0x0438;        // frames waiting in the receive queue
constexpr uint32_t TX_QUEUED_FRAMES_MASK = 0x00FF0000;  // bits 16-23 of 0x0438: frames still queued for transmission
constexpr uint16_t MAC_REG_SYS_CTRL = 0x1004;           // system control
constexpr uint32_t SYS_CTRL_TX_ENABLE = 1u << 2;
constexpr uint32_t SYS_CTRL_RX_ENABLE = 1u << 3;
constexpr uint32_t SYS_CTRL_TX_RX = SYS_CTRL_TX_ENABLE | SYS_CTRL_RX_ENABLE;
constexpr uint32_t SYS_CTRL_MAC_RESET = 1u << 0;       // MAC soft reset: clears a hung MAC's state
constexpr uint16_t MAC_REG_MAC_STATUS = 0x10F4;         // MAC state-machine status
constexpr uint32_t MAC_STATUS_HUNG = 1u << 29;          // a state machine is stuck ...
constexpr uint32_t MAC_STATUS_HANG_TX = 1u << 7;        // ... in transmission
constexpr uint32_t MAC_STATUS_HANG_RX = 1u << 5;        // ... in reception
constexpr uint16_t MAC_REG_ADDR_DW0 = 0x1008;           // own address bytes 0-3 (byte 0 in bits 0-7)
constexpr uint16_t MAC_REG_ADDR_DW1 = 0x100C;           // bytes 4-5 in bits 0-15
constexpr uint16_t MAC_REG_BSSID_DW0 = 0x1010;          // BSSID bytes 0-3
constexpr uint16_t MAC_REG_BSSID_DW1 = 0x1014;          // bytes 4-5 in bits 0-15
constexpr uint16_t MAC_REG_LED_CFG = 0x102C;            // LED configuration
constexpr uint16_t MAC_REG_TBTT_SYNC_CFG = 0x1114;      // beacon timing
constexpr uint32_t TBTT_BEACON_INTERVAL_MASK = 0xFFFF;  // bits 0-15: beacon interval in 1/16 TU
constexpr uint32_t TBTT_INTERVAL_UNITS_PER_TU = 16;
constexpr uint32_t TBTT_TIMER_ENABLE = 1u << 16;
constexpr uint32_t TBTT_BEACON_GEN_BIT = 1u << 20;      // beacon generation
constexpr uint16_t MAC_REG_AUTO_WAKEUP = 0x1208;        // the chip wakes from sleep at a TBTT; 0: off
constexpr uint32_t AUTO_WAKEUP_ENABLE = 1u << 15;
constexpr uint32_t AUTO_WAKEUP_BEACONS_SHIFT = 8;       // bits 8-14: the TBTT, counted from the next one, less one
constexpr uint32_t AUTO_WAKEUP_BEACONS_MASK = 0x7F;
// Protection words, one per frame class in ProtectionWordIndex order, 4 bytes apart: the six
// from CCK to GF40 from 0x1364, the three VHT words from 0x13E0 (E1xx chips).
constexpr uint16_t MAC_REG_PROTECT_FIRST = 0x1364;
constexpr uint16_t MAC_REG_PROTECT_E1XX = 0x13E0;
enum ProtectionWordIndex : uint32_t {
    PROTECT_CCK = 0,
    PROTECT_OFDM,
    PROTECT_MM20,   // HT mixed format
    PROTECT_MM40,
    PROTECT_GF20,   // HT greenfield
    PROTECT_GF40,
    PROTECT_VHT20,
    PROTECT_VHT40,
    PROTECT_VHT80,
};
// Protection word: bits 0-15 the rate of the protection frames, bits 16-17 the control.
constexpr uint32_t PROTECT_RATE_MASK = 0xFFFF;
constexpr uint32_t PROTECT_CTRL_SHIFT = 16;
constexpr uint32_t PROTECT_CTRL_MASK = 0x3u << PROTECT_CTRL_SHIFT;
constexpr uint32_t PROTECT_CTRL_RTS_CTS = 1;
constexpr uint32_t PROTECT_CTRL_CTS_SELF = 2;
// Per-rate transmit powers of E1B3, E1D9 and E1A4: a byte per rate pair, a signed six-bit
// value in bits 0-5 in half-dB steps. 0x1314: CCK 1/2, CCK 5.5/11, OFDM 6/9, OFDM 12/18;
// 0x1318: OFDM 24/36, OFDM 48/54, MCS 0/1, MCS 2/3; 0x131C: MCS 4/5, MCS 6/7; 0x13D8 bytes 2
// and 3: VHT MCS 8 and 9 on 5 GHz (on 2.4 GHz they take the MCS 6/7 byte).
constexpr uint16_t MAC_REG_TX_PWR_CFG_0 = 0x1314;
constexpr uint16_t MAC_REG_TX_PWR_CFG_6 = 0x13D8;
// E1F6 class: the chains' gain codes in MAC 0x13B0 bits 0-5 (chain 0) and 8-13 (chain 1),
// their power offsets (signed six bits, half-dB steps) in bits 0-5 of 0x13B4 and 0x13A8.
constexpr uint16_t MAC_REG_TX_GAIN_CFG = 0x13B0;
constexpr uint16_t MAC_REG_TX_ALC_CFG = 0x13B4;
constexpr uint16_t MAC_REG_TX_ALC_CFG_1 = 0x13A8;
// TX pin configuration: bits 0-3 the amplifier enables, bit 24 (5 GHz) and bit 25 (2.4 GHz)
// the third transmit chain's amplifier.
constexpr uint16_t MAC_REG_TX_PIN_CFG = 0x1328;
constexpr uint32_t TX_PIN_THIRD_CHAIN_5G = 1u << 24;
constexpr uint32_t TX_PIN_THIRD_CHAIN_24G = 1u << 25;
constexpr uint16_t MAC_REG_TX_RETRY_CFG = 0x134C;       // bits 0-7: the retry limit of a frame
constexpr uint32_t TX_RETRY_LIMIT_MASK = 0xFF;
// Fallback rates: per rate code, the code of the rate a failed try falls back to.
constexpr uint16_t MAC_REG_HT_FBK_CFG0 = 0x1354;        // HT MCS 0-7, a nibble each
constexpr uint16_t MAC_REG_HT_FBK_CFG1 = 0x1358;        // HT MCS 8-15
constexpr uint16_t MAC_REG_LG_FBK_CFG0 = 0x135C;        // OFDM rates 0-7
constexpr uint16_t MAC_REG_LG_FBK_CFG1 = 0x1360;        // CCK rates 0-3
constexpr uint16_t MAC_REG_HT_FBK_3SS_CFG0 = 0x13C4;    // HT MCS 16-19, bits 0-4 of each byte
constexpr uint16_t MAC_REG_HT_FBK_3SS_CFG1 = 0x13C8;    // HT MCS 20-23
constexpr uint16_t MAC_REG_RX_FILTER = 0x1400;          // receive filter
// Statistic counters, cleared on read.
constexpr uint16_t MAC_REG_RX_STA_CNT0 = 0x1700;        // FCS errors
constexpr uint16_t MAC_REG_RX_STA_CNT1 = 0x1704;        // false CCA
constexpr uint16_t MAC_REG_RX_STA_CNT2 = 0x1708;        // duplicates, no-buffer drops
constexpr uint16_t MAC_REG_TX_STA_CNT0 = 0x170C;        // transmit failures, beacons
constexpr uint16_t MAC_REG_TX_STA_CNT1 = 0x1710;        // transmit successes, retries
// Receive WCID table: per WCID, the peer address in bytes 0-5 and, in bits 16-23 of the second
// word, one receive block-ack bit per TID.
constexpr uint16_t MAC_REG_RX_WCID_TABLE = 0x1800;
constexpr uint32_t RX_WCID_ENTRY_SIZE = 8;
constexpr uint32_t RX_WCID_BA_TID_SHIFT = 16;
// Entries the device looks a transmitter up in (those the chip's bring-up clears); the
// highest WCIDs stand for "no entry".
constexpr uint32_t RX_WCID_TABLE_ENTRIES = 254;
constexpr uint16_t MAC_REG_NEWBB_CTRL_JX4X = 0x2004;    // E1B3/E1D9 baseband control
constexpr uint16_t MAC_REG_NEWBB_HOLD = 0x2010;         // bit 0 holds the baseband while its bandwidth changes
constexpr uint32_t NEWBB_HOLD_BIT = 0x1;
constexpr uint16_t MAC_REG_NEWBB_RX_CFG = 0x2300;       // newer baseband: receive configuration
constexpr uint32_t NEWBB_RX_PRIMARY_SHIFT = 8;          // bits 8-9: position of the primary 20 MHz
constexpr uint32_t NEWBB_RX_PRIMARY_MASK = 0x3u << NEWBB_RX_PRIMARY_SHIFT;
constexpr uint32_t NEWBB_RX_ANTENNA_1 = 1u << 5;        // receive antenna 1 while set (E1B3, E1D9, E1F6 class)
constexpr uint16_t MAC_REG_MCU_PROGRAM_BASE = 0x3000;   // older chips' MCU program memory
constexpr uint16_t MAC_REG_MCU_MAILBOX = 0x7010;        // older chips' MCU mailbox; owner in bits 24-31
constexpr uint16_t MAC_REG_MCU_DONE_TOKENS = 0x7014;    // four byte lanes: tokens of finished commands
constexpr uint16_t MAC_REG_MCU_DONE_STATUS = 0x701C;    // the matching lanes: 1 = success
constexpr uint16_t MAC_REG_MCU_CHANNEL_ACK = 0x7070;    // bits 0-7: channel-switch handshake
// Carrier sense and the transmit gate (sim/device/carrier_sense.h, tx_pa_gate.h).
constexpr uint32_t TX_PIN_PA_BITS = 0xF;                // MAC_REG_TX_PIN_CFG: all clear, nothing is sent
constexpr uint16_t MAC_REG_EDCCA_COUNT = 0x1140;        // energy-detect microseconds of the last second
constexpr uint16_t MAC_REG_TX_STAT_FIFO = 0x1718;       // status FIFO: bit 0 valid, 1-4 id, 5 success
constexpr uint16_t MAC_REG_MCU_INT_STATUS = 0x7024;     // interrupt status; the host writes 0 to clear
constexpr uint32_t MCU_INT_DETECTION_WINDOW = 0x4;      // bit 2: a carrier-detection window ended
constexpr uint16_t BB_REG_ED_THRESHOLDS = 0x2308;       // newer baseband: energy-detect level in bits 0-7
// The energy-detect gate and readings of the newer baseband (sim/device/energy_detect_gate.h).
constexpr uint16_t BB_REG_ED_READINGS_A = 0x2310;       // receive-gain readings: bits 16-21 and 5-13
constexpr uint16_t BB_REG_ED_READINGS_B = 0x2318;       // the second's reading in bits 5-10
constexpr uint16_t MAC_REG_ED_GATE_E1F6 = 0x1608;       // bit 1: energy detect on (E1F6 class)
constexpr uint32_t ED_GATE_E1F6_ON = 0x2;
constexpr uint16_t MAC_REG_ED_GATE_TXOP = 0x1340;       // bit 20: energy detect holds transmission
constexpr uint32_t ED_GATE_TXOP_ON = 1u << 20;
constexpr uint16_t MAC_REG_TRAFFIC_ACTIVITY = 0x7030;   // older chips: air activity of the last 100 ms,
                                                        // the bytes of bits 0-15 swapped

// ---- Ext1 space (E1xx chips) ----
constexpr uint16_t EXT1_REG_USB_MODE_CONTROL = 0x0008;  // written before the speed mode is read
constexpr uint16_t EXT1_REG_USB_SPEED_MODE = 0x000C;    // bit 16: the speed mode bit, set at full speed
constexpr uint32_t USB_SPEED_MODE_BIT = 1u << 16;
constexpr uint16_t EXT1_REG_ROM_PATCH_STATUS = 0x0208;  // revision 0x22 and up: bit 0 ROM patch applied
constexpr uint16_t EXT1_REG_FW_STATUS = 0x0230;         // bit 0 firmware runs (below revision 0x22 also the patch)
constexpr uint16_t EXT1_REG_CHUNK_CTRL = 0x0234;        // bits 16-31: firmware chunk handshake
constexpr uint16_t EXT1_REG_FREQ_OFFSET = 0x0114;       // E1F6 class: bits 8-14 the crystal code loaded
constexpr uint32_t FREQ_OFFSET_SHIFT = 8;
constexpr uint32_t FREQ_OFFSET_MASK = 0x7F;

// ---- Tables whose place differs between the two MAC generations ----
struct MacRegisterMap {
    uint16_t PairwiseKeyTable;    // 32 bytes per WCID
    uint16_t IvEivTable;          // 8 bytes per WCID
    uint16_t IvSecondHalfTable;   // bytes 8-15 of a 16-byte IV, 8 bytes per WCID
    uint16_t WcidAttributeTable;  // 4 bytes per WCID
    uint16_t SharedKeyTable;      // 32 bytes per key slot
    uint16_t SharedKeyModeTable;  // a 4-bit cipher code per shared key
    uint16_t BeaconOffsetReg[2];  // four beacon offset bytes each
};
// MAC generation 2 (the first hardware-version byte is 2), and the older one.
constexpr MacRegisterMap MAC_REGISTER_MAP_NEW = {0x8000, 0xA000, 0xB800, 0xA800, 0xAC00, 0xB000, {0x041C, 0x0420}};
constexpr MacRegisterMap MAC_REGISTER_MAP_LEGACY = {0x4000, 0x6000, 0x7800, 0x6800, 0x6C00, 0x7000, {0x042C, 0x0430}};

// Beacon memory: an offset byte counts 64-byte units from its origin; a slot holds the TxWI
// and the beacon frame.
constexpr uint32_t BEACON_OFFSET_UNIT_BYTES = 64;
constexpr uint16_t BEACON_OFFSET_ORIGIN_NEW = 0xC000;
constexpr uint16_t BEACON_OFFSET_ORIGIN_LEGACY = 0x4000;
constexpr uint32_t BEACON_SLOT_BYTES_NEW = 512;
constexpr uint32_t BEACON_SLOT_BYTES_LEGACY = 256;
// Where slot 0 starts as the chip powers up; the eight slots follow one another from there.
constexpr uint16_t BEACON_MEMORY_NEW = 0xC000;
constexpr uint16_t BEACON_MEMORY_LEGACY = 0x7800;

// Shape of the key and WCID tables (both generations).
constexpr uint32_t WCID_TABLE_ENTRIES = 256;
constexpr uint32_t KEY_ENTRY_BYTES = 32;         // key 16, transmit MIC key 8, receive MIC key 8
constexpr uint32_t KEY_ENTRY_TX_MIC = 16;
constexpr uint32_t KEY_ENTRY_RX_MIC = 24;
constexpr uint32_t IV_EIV_ENTRY_BYTES = 8;       // IV word, extended-IV word
constexpr uint32_t IV_SECOND_HALF_BYTES = 8;
constexpr uint32_t WCID_ATTRIBUTE_BYTES = 4;
constexpr uint32_t SHARED_KEY_BSS_COUNT = 8;
constexpr uint32_t SHARED_KEYS_PER_BSS = 4;
// Shared-key mode words: even BSS in bits 0-15, odd BSS in bits 16-31, key k in nibble k.
constexpr uint32_t SHARED_KEY_MODE_BSS_PER_WORD = 2;
constexpr uint32_t SHARED_KEY_MODE_ODD_BSS_SHIFT = 16;
constexpr uint32_t SHARED_KEY_MODE_NIBBLE_BITS = 4;
constexpr uint32_t SHARED_KEY_MODE_NIBBLE_MASK = 0xF;
// WCID attribute word: bit 0 key table (1 the WCID's pairwise entry, 0 its BSS's shared
// keys), bits 1-3 cipher code, bits 4 and up BSS index.
constexpr uint32_t WCID_ATTR_PAIRWISE_TABLE = 0x1;
constexpr uint32_t WCID_ATTR_CIPHER_SHIFT = 1;
constexpr uint32_t WCID_ATTR_CIPHER_MASK = 0x7;
constexpr uint32_t WCID_ATTR_BSS_SHIFT = 4;

// Receive AGC words of the newer baseband (not E1A4), path 0 and path 1: bits 8-14 the VGA
// gain; the higher the value, the more the receiver amplifies.
constexpr uint16_t BB_REG_RX_AGC_PATH0 = 0x2320;
constexpr uint16_t BB_REG_RX_AGC_PATH1 = 0x2324;
constexpr uint32_t BB_RX_AGC_VGA_SHIFT = 8;
constexpr uint32_t BB_RX_AGC_VGA_MASK = 0x7F;

// Full receive DC-offset calibration of E1B3/E1D9: a write with bit 6 set starts it, and bit 6
// reads set until it is done.
constexpr uint16_t BB_REG_FULL_DCOC = 0x2CB8;
constexpr uint32_t BB_FULL_DCOC_BUSY = 1u << 6;

// The E1B3/E1D9 measurement block: a write of the control word with bit 4 set starts one
// measurement and bit 4 reads set until it is done; bits 0-2 select what the low byte of the
// result register gives. Bit 31 of baseband 0x2718 holds the power detector's input quiet.
constexpr uint16_t BB_REG_TSSI_MEAS_CTRL = 0x2088;
constexpr uint32_t BB_TSSI_MEAS_BUSY = 1u << 4;
constexpr uint32_t BB_TSSI_MEAS_SELECT = 0x7;
constexpr uint16_t BB_REG_TSSI_MEAS_RESULT = 0x208C;
constexpr uint16_t BB_REG_TSSI_DC_INPUT = 0x2718;
constexpr uint32_t BB_TSSI_DC_INPUT_QUIET = 1u << 31;

// Crystal trim: E1F6 class MAC 0x114 bits 8-15; RF bank 0 R22 of E1B3/E1D9 and R12 of E1A4.
constexpr uint16_t MAC_REG_XO_TRIM_E1F6 = 0x0114;
constexpr uint8_t RF_R22_XO_TRIM_JX4X = 22;
constexpr uint8_t RF_R12_XO_TRIM_E1A4 = 12;

}  // namespace qx::sim
