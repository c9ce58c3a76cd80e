// MAC defaults of the E1xx chips, written by the MAC bring-up in place of the older chips'
// table: the group's table, the WCID attribute entries, the receive aggregation set-up of
// MAC 0x1100, the beacon offsets of the sixteen beacon slots, and the frame-control engine.
#include "driver/chip/asic_init.h"
#include "driver/chip/chip_id.h"
#include "driver/chip/eeprom_layout.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/mac_regs.h"
#include "driver/newgen/baseband_ctrl.h"
#include "driver/usb/eeprom.h"

namespace {

constexpr ULONG E1XX_1648_VALUE = 0x00830083;

// MAC 0x1100: bits 0-7 and, on the E1F6 class, bits 8-15.
constexpr ULONG AGG_CTRL_E1F6_KEEP = ~0x0000FFFFu;
constexpr ULONG AGG_CTRL_E1F6_SET = 0x00000E0A;
constexpr ULONG AGG_CTRL_JX4X_KEEP = ~0x000000FFu;
constexpr ULONG AGG_CTRL_JX4X_SET = 0x00000010;

// Jx4x: MAC 0x1334 by bits 4-5 of EEPROM word 0x24.
constexpr USHORT EEPROM_TX_SW_BITS = 0x0030;
constexpr ULONG TX_SW_CFG1_JX4X_BOTH = 0x00040200;
constexpr ULONG TX_SW_CFG1_JX4X_OTHER = 0x00040000;

constexpr ULONG WCID_ATTRIBUTE_DEFAULT = 1;
constexpr ULONG WCID_ENTRIES = 256;
constexpr ULONG WCID_ENTRIES_E1A4 = 128;
constexpr ULONG WCID_ATTRIBUTE_SIZE = 4;

constexpr ULONG BEACON_SLOTS = 16;

template <size_t Rows>
void WriteRows(QXMPAdapter* pAd, const std::array<MacInitRow, Rows>& table) {
    for (const MacInitRow& row : table) QXUSBWriteMACRegister(pAd, static_cast<USHORT>(row.Register), row.Value);
}

void WriteWcidAttributes(QXMPAdapter* pAd, ULONG entries) {
    const USHORT base = MacRegisterMapOf(pAd).WcidAttributeTable;
    for (ULONG n = 0; n < entries; ++n)
        QXUSBWriteMACRegister(pAd, static_cast<USHORT>(base + WCID_ATTRIBUTE_SIZE * n), WCID_ATTRIBUTE_DEFAULT);
}

void WriteJx4xTxSwitchSetup(QXMPAdapter* pAd) {
    USHORT word = 0;  // a failed read leaves no bit set
    QXUSBReadEEPROM(pAd, EEPROM_JX4X_TX_SWITCH, &word, sizeof(word));
    const bool both = (word & EEPROM_TX_SW_BITS) == EEPROM_TX_SW_BITS;
    QXUSBWriteMACRegister(pAd, MAC_REG_TX_SW_CFG1, both ? TX_SW_CFG1_JX4X_BOTH : TX_SW_CFG1_JX4X_OTHER);
}

// Four offset bytes per register, slot n at first + n * step: the map's two registers, then
// 0x0424 and 0x0428.
void WriteBeaconOffsets(QXMPAdapter* pAd) {
    const MacRegisterMap& map = MacRegisterMapOf(pAd);
    const USHORT registers[BEACON_SLOTS / 4] = {map.BeaconOffsetReg[0], map.BeaconOffsetReg[1],
                                                MAC_REG_BEACON_OFFSET_2, MAC_REG_BEACON_OFFSET_3};
    for (ULONG r = 0; r < BEACON_SLOTS / 4; ++r) {
        ULONG value = 0;
        for (ULONG b = 0; b < 4; ++b) {
            const ULONG slot = 4 * r + b;
            value |= ((map.BeaconOffsetFirst + slot * map.BeaconOffsetStep) & 0xFFu) << (8 * b);
        }
        QXUSBWriteMACRegister(pAd, registers[r], value);
    }
}

}  // namespace

void InitMacQXJX4X(QXMPAdapter* pAd) {
    const ChipGroup group = CHIP_GROUP_OF(pAd);
    if (group == CHIP_GROUP_JX4X || group == CHIP_GROUP_E1F6) {
        if (group == CHIP_GROUP_E1F6) {
            WriteRows(pAd, MAC_INIT_TABLE_E1F6);
        } else {
            WriteRows(pAd, MAC_INIT_TABLE_JX4X);
            WriteJx4xTxSwitchSetup(pAd);
        }
        WriteWcidAttributes(pAd, WCID_ENTRIES);
        if (group == CHIP_GROUP_E1F6)
            AsicMacUpdate(pAd, MAC_REG_AGG_CTRL, AGG_CTRL_E1F6_KEEP, AGG_CTRL_E1F6_SET);
        else
            AsicMacUpdate(pAd, MAC_REG_AGG_CTRL, AGG_CTRL_JX4X_KEEP, AGG_CTRL_JX4X_SET);
    }
    WriteBeaconOffsets(pAd);
    if (group == CHIP_GROUP_E1A4) {
        WriteRows(pAd, MAC_INIT_TABLE_E1A4);
        WriteWcidAttributes(pAd, WCID_ENTRIES_E1A4);
        QXUSBWriteMACRegister(pAd, MacRegisterMapOf(pAd).E1A4TxSetupReg, E1A4_TX_SETUP_VALUE);
    }
    QXUSBWriteMACRegister(pAd, MAC_REG_E1XX_1648, E1XX_1648_VALUE);
    InitFce(pAd);
}
