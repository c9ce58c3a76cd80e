// ASIC initialisation: the MAC bring-up from power-on to a known state, the settings the
// EEPROM supplies, and the whole chip initialisation again after the radio came back on
// (the chip forgets its registers while the radio is off). Straight register sequences at
// passive level in the caller's thread; no step reports a failure and every wait ends after
// a fixed number of tries.
#pragma once

#include <array>
#include <cstddef>

#include "driver/chip/asic_access.h"
#include "platform/ndis/ndis.h"

struct QXMPAdapter;

// ---- Tables (data: driver/chip/mac_init_table.cpp) ----
struct MacInitRow {
    ULONG Register;   // only the low 16 bits are used
    ULONG Value;
};
constexpr ULONG MAC_INIT_TABLE_ROWS = 31;
constexpr ULONG BBP_INIT_TABLE_ROWS = 15;
// MAC defaults of the older chips, written in order. The value of the 0x1330 row is replaced
// per chip before it is written (MacInit1330Value).
extern const MacInitRow MAC_INIT_TABLE[MAC_INIT_TABLE_ROWS];
// Baseband defaults of the older chips, written in order (also by the baseband restore).
extern const RegValue8 BBP_INIT_TABLE[BBP_INIT_TABLE_ROWS];
// MAC defaults of the E1xx chips by group, written in order by InitMacQXJX4X.
constexpr size_t MAC_INIT_TABLE_E1F6_ROWS = 63;
constexpr size_t MAC_INIT_TABLE_JX4X_ROWS = 53;
constexpr size_t MAC_INIT_TABLE_E1A4_ROWS = 61;
extern const std::array<MacInitRow, MAC_INIT_TABLE_E1F6_ROWS> MAC_INIT_TABLE_E1F6;
extern const std::array<MacInitRow, MAC_INIT_TABLE_JX4X_ROWS> MAC_INIT_TABLE_JX4X;
extern const std::array<MacInitRow, MAC_INIT_TABLE_E1A4_ROWS> MAC_INIT_TABLE_E1A4;

// ---- Bounds and waits ----
constexpr ULONG ASIC_VERSION_TRIES = 101;
constexpr ULONG ASIC_VERSION_RETRY_US = 10;
constexpr ULONG MAC_IDLE_POLLS_AT_INIT = 101;
constexpr ULONG MAC_IDLE_POLL_US_AT_INIT = 1000;
constexpr ULONG MODE_SETUP_PRE_US = 200;
constexpr ULONG MODE_SETUP_POST_US = 10;
constexpr ULONG RX_WCID_TABLE_ENTRIES = 254;   // entries 0-253 are cleared
constexpr ULONG RX_WCID_ENTRY_SIZE = 8;
constexpr ULONG MAC_STATUS_IDLE_MASK = 0x3;    // bits 0-1 of MAC 0x1200

// ---- Values ----
constexpr ULONG MAC_INIT_1330_D4_FAMILY = 0x404;   // D6BC, D4B8, D4BC
constexpr ULONG MAC_INIT_1330_OLDER = 0x400;       // C3D1, C3E8, C5A1, C5A3, C8D3, C6B8
constexpr ULONG MAC_INIT_1330_C8F1 = 0x402;
constexpr ULONG TXOP_CTRL_DEFAULT = 0x583F;
constexpr USHORT REVISION_EARLY = 0x0101;          // revision without R84 and TXOP defaults
constexpr USHORT REVISION_211 = 0x211;
constexpr USHORT REVISION_201 = 0x201;
constexpr ULONG ASIC_VERSION_C3D1_0100 = 0xC3D10100;
constexpr ULONG CARRIER_DETECT_CFG_VALUE = 0x40305040;
constexpr USHORT CTS_TEMPLATE_DURATION = 0x88B8;
constexpr USHORT WSC_CONFIG_METHODS_DEFAULT = 0x228C;     // label, display, push button, virtual
constexpr USHORT WSC_CONFIG_METHODS_PHYSICAL_PBC = 0x268C; // ... plus the physical push button
constexpr UCHAR TSSI_DELTA_COUNT_DEFAULT = 0x21;
constexpr UCHAR TSSI_DELTA_BASE_DEFAULT = 7;
constexpr ULONG ASIC_VERSION_D4B8_0501 = 0xD4B80501;      // never takes the internal ALC
constexpr USHORT LED_CONFIG_BLANK_DEFAULT[3] = {0x5555, 0x2221, 0x5627};
constexpr UCHAR LED_MODE_BLANK = 0xFF;
constexpr UCHAR LED_MODE_BLANK_DEFAULT = 1;

// Bits of NicConfig1Clean read here.
constexpr USHORT NIC_CFG1_HW_RADIO_SWITCH = 0x0001;
constexpr USHORT NIC_CFG1_TSSI_COMP = 0x0002;
constexpr USHORT NIC_CFG1_EXT_LNA = 0x0004;             // read by the RF set-up
constexpr USHORT NIC_CFG1_EXT_LNA_5G = 0x0008;          // the 5 GHz counterpart (band switch)
constexpr USHORT NIC_CFG1_PHYSICAL_PBC = 0x0080;
constexpr USHORT NIC_CFG1_NO_40M_24G = 0x0100;          // no 40 MHz channels in the 2.4 GHz band
constexpr USHORT NIC_CFG1_NO_40M_5G = 0x0200;           // ... in the 5 GHz band
constexpr USHORT NIC_CFG1_RX_ANT_SHIFT = 11;            // bits 11-12 receive antenna selection
constexpr USHORT NIC_CFG1_RX_ANT_MASK = 0x1800;
constexpr USHORT NIC_CFG1_INTERNAL_ALC = 0x2000;
constexpr USHORT NIC_CFG1_BIT15 = 0x8000;               // legacy transmit and RF power-up variant

// Radio switch inputs.
constexpr ULONG GPIO_RADIO_SWITCH_E1F6 = 1u << 2;       // MAC 0x01C0
constexpr ULONG GPIO_RADIO_SWITCH_JX4X = 1u << 10;      // MAC 0x0080 (Jx4x, E1A4)
constexpr ULONG GPIO_RADIO_SWITCH_LEGACY = 1u << 2;     // MAC 0x0228

// Descriptor sizes by chip (bytes).
constexpr USHORT TXWI_SIZE_SMALL = 16;
constexpr USHORT TXWI_SIZE_LARGE = 20;

// ---- Entry points ----
// MAC defaults of the E1xx chips (in place of the older chips' table): the group's table,
// the WCID attributes, the beacon offsets and the frame-control engine. Jx4x also takes its
// transmit switch set-up from EEPROM word 0x24. Statuses are not tested.
void InitMacQXJX4X(QXMPAdapter* pAd);

// MAC bring-up. Always NDIS_STATUS_SUCCESS; its waits end silently.
NDIS_STATUS NICInitializeAsic(QXMPAdapter* pAd);
// Applies ChipEepromSettings: after NICReadEEPROMParameters, before PostBBPInitialization.
// Reads the hardware radio switch: HwRadioOn, RadioOn, and ADAPTER_FLAG_RADIO_OFF when off.
void NICInitAsicFromEEPROM(QXMPAdapter* pAd);
// The whole chip initialisation again after radio on; the EEPROM is not read again.
void NICReinitAsicAfterRadioOn(QXMPAdapter* pAd);

// Baseband defaults of the older chips: BBP_INIT_TABLE, then R69/R70 on C5A1.
void AsicWriteBbpDefaults(QXMPAdapter* pAd);
// Version word exactly 0xC3D10100: R69 = 0x16, R73 = 0x12.
void AsicWriteEarlyC3d1Bbp(QXMPAdapter* pAd);

// TxWI / RxWI sizes of the chip: 20/28 on the E1xx chips but E1A4, 20/24 on D6BC and E1A4,
// 16/20 on C8F1, 16/16 on the others.
USHORT TxWISizeOfChip(const QXMPAdapter* pAd);
USHORT RxWISizeOfChip(const QXMPAdapter* pAd);
// Sets Chip.TxWISize and Chip.RxWISize from the chip.
void NICSetDescriptorSizes(QXMPAdapter* pAd);
