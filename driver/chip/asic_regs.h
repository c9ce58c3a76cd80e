// Registers and small helpers shared by the MAC bring-up, the radio switching and the legacy
// RF and baseband set-up: chip tests by id and revision, and read-modify-write of MAC, Ext1,
// BBP and RF registers. A read-modify-write whose read fails writes nothing: writing back a
// value the chip never gave could switch something on that nobody asked for.
// Passive level only, like the register access underneath.
#pragma once

#include <initializer_list>

#include "driver/include/adapter.h"
#include "driver/usb/register_access.h"

// ---- MAC registers ----
constexpr USHORT MAC_REG_WLAN_READY = 0x0020;        // bits 22-23: WLAN function ready (E1xx)
constexpr USHORT MAC_REG_E1XX_CLOCK_CFG = 0x0038;    // E1xx clock and power set-up
constexpr USHORT MAC_REG_WLAN_FUNC_CTRL = 0x0080;    // bit 0 enable, bit 1 ready; bit 10 radio switch (Jx4x, E1A4)
constexpr USHORT MAC_REG_GPIO_E1F6 = 0x01C0;         // bit 2 radio switch (E1F6 class)
constexpr USHORT MAC_REG_GPIO_LEGACY = 0x0228;       // bit 2 radio switch (older chips)
constexpr USHORT MAC_REG_USB_DMA_CFG_E1XX = 0x0238;  // USB DMA configuration of the E1xx chips
constexpr USHORT MAC_REG_LEGACY_PBF_CFG = 0x0400;    // older chips: bit 13 cleared at bring-up
constexpr USHORT MAC_REG_TX_QUEUE_STATUS = 0x0430;   // bits 16-23 drained at radio off
constexpr USHORT MAC_REG_TX_FIFO_STATUS = 0x0438;
constexpr USHORT MAC_REG_RF_BYPASS_CFG = 0x05D4;     // bits 24-28: RF power-up setting of older chips
constexpr USHORT MAC_REG_LDO_CFG = 0x05DC;
constexpr USHORT MAC_REG_D6BC_XTAL_CFG = 0x05E8;     // bit 31: alternate D6BC channel table
constexpr USHORT MAC_REG_QUEUE_FILL = 0x0A0C;        // reads 0x7F once the queues are empty
constexpr USHORT MAC_REG_PBF_COUNT_A = 0x0A30;
constexpr USHORT MAC_REG_PBF_COUNT_B = 0x0A34;
constexpr USHORT MAC_REG_LEGACY_MISC_CTRL = 0x0114;   // older chips: bit 0 set at RF set-up
constexpr USHORT MAC_REG_SYS_CTRL = 0x1004;          // bit 2 transmit, bit 3 receive enable
constexpr USHORT MAC_REG_MAC_STATUS = 0x1200;        // bit 0 transmit busy, bit 1 receive busy
constexpr USHORT MAC_REG_PWR_PIN_CFG = 0x1204;
constexpr USHORT MAC_REG_TX_PIN_CFG = 0x1328;
constexpr USHORT MAC_REG_TX_SW_CFG0 = 0x1330;        // the MAC init row replaced per chip
constexpr USHORT MAC_REG_TX_SW_CFG1 = 0x1334;
constexpr USHORT MAC_REG_TX_SW_CFG2 = 0x1338;
constexpr USHORT MAC_REG_TXOP_CTRL = 0x1340;
constexpr USHORT MAC_REG_TX_RTS_CFG = 0x1344;        // bits 0-7 retry limit, 8-23 RTS threshold
constexpr USHORT MAC_REG_PROTECT_FIRST = 0x1364;     // six protection registers, 4 bytes apart
constexpr USHORT MAC_REG_PROTECT_E1XX = 0x13E0;      // three more on the E1xx chips
constexpr USHORT MAC_REG_TX_CFG_E1F6 = 0x1398;
constexpr USHORT MAC_REG_RX_FILTER = 0x1400;
constexpr USHORT MAC_REG_RX_STA_CNT0 = 0x1700;       // FCS errors (clear on read)
constexpr USHORT MAC_REG_RX_STA_CNT1 = 0x1704;       // false CCA
constexpr USHORT MAC_REG_RX_STA_CNT2 = 0x1708;       // duplicates, no-buffer drops
constexpr USHORT MAC_REG_EDCA_AC0 = 0x1300;
constexpr USHORT MAC_REG_RX_WCID_TABLE = 0x1800;     // 8 bytes per entry
constexpr USHORT MAC_REG_TX_STATUS_E1F6 = 0x2130;
constexpr USHORT MAC_REG_USB_AGG_CFG = 0x02A4;       // bits 0-7 set to 0x1E (not E1F6 class)
constexpr USHORT MAC_REG_NEWBB_CTRL_JX4X = 0x2004;   // E1B3/E1D9 baseband control
constexpr USHORT MAC_REG_MCU_MAILBOX_CLEAR = 0x7010;
constexpr USHORT MAC_REG_MCU_INT_CLEAR = 0x7024;
constexpr USHORT MAC_REG_CARRIER_DETECT_CFG = 0x702C;
constexpr USHORT MAC_REG_CTS_TEMPLATE = 0x7700;

constexpr ULONG SYS_CTRL_TX_ENABLE = 0x4;
constexpr ULONG SYS_CTRL_RX_ENABLE = 0x8;
constexpr ULONG SYS_CTRL_TX_RX = SYS_CTRL_TX_ENABLE | SYS_CTRL_RX_ENABLE;
constexpr ULONG SYS_CTRL_TRAFFIC_MONITOR_A = 0x240;   // traffic monitor, configuration bit 0x400 set
constexpr ULONG SYS_CTRL_TRAFFIC_MONITOR_B = 0x1240;  // ... and clear
constexpr ULONG TRAFFIC_MONITOR_CFG_SELECT = 0x400;

// ---- Ext1 registers (E1xx) ----
constexpr USHORT EXT1_REG_USB_DMA_CFG_E1F6 = 0x9018;

// ---- Chip tests ----
inline USHORT AsicChipOf(const QXMPAdapter* pAd) { return AsicChipId(pAd->Chip.AsicVersionId); }
inline USHORT AsicRevisionOf(const QXMPAdapter* pAd) { return AsicRevision(pAd->Chip.AsicVersionId); }
inline bool AsicChipIsOneOf(const QXMPAdapter* pAd, std::initializer_list<USHORT> ids) {
    const USHORT id = AsicChipOf(pAd);
    for (USHORT candidate : ids) {
        if (candidate == id) return true;
    }
    return false;
}
// C5A1, C5A3, C8D3, C6B8, D4B8, D4BC, C8F1, D6BC: the older chips with the newer RF set-up.
inline bool AsicIsC5xxFamily(const QXMPAdapter* pAd) {
    return AsicChipIsOneOf(pAd, {CHIP_ID_C5A1, CHIP_ID_C5A3, CHIP_ID_C8D3, CHIP_ID_C6B8, CHIP_ID_D4B8, CHIP_ID_D4BC,
                                 CHIP_ID_C8F1, CHIP_ID_D6BC});
}
inline bool AsicIsD4Family(const QXMPAdapter* pAd) {
    return AsicChipIsOneOf(pAd, {CHIP_ID_D4B8, CHIP_ID_D4BC, CHIP_ID_D6BC});
}

// ---- Read-modify-write: new = (old AND keep) OR set; nothing is written when the read fails ----
inline bool AsicMacUpdate(QXMPAdapter* pAd, USHORT offset, ULONG keep, ULONG set) {
    ULONG value = 0;
    if (!NT_SUCCESS(QXUSBReadMACRegister(pAd, offset, &value))) return false;
    QXUSBWriteMACRegister(pAd, offset, (value & keep) | set);
    return true;
}
inline bool AsicBbpUpdate(QXMPAdapter* pAd, UCHAR id, UCHAR keep, UCHAR set) {
    UCHAR value = 0;
    if (!NT_SUCCESS(QXUSBReadBBPRegister(pAd, id, &value))) return false;
    QXUSBWriteBBPRegister(pAd, id, static_cast<UCHAR>((value & keep) | set));
    return true;
}
inline bool AsicRfUpdate(QXMPAdapter* pAd, UCHAR reg, UCHAR keep, UCHAR set) {
    UCHAR value = 0;
    if (!NT_SUCCESS(QXUSBReadRFReg(pAd, reg, &value))) return false;
    QXUSBWriteRFReg(pAd, reg, static_cast<UCHAR>((value & keep) | set));
    return true;
}

// One {register, value} row of a BBP or RF table.
struct RegValue8 {
    UCHAR Register;
    UCHAR Value;
};
// One {AND, OR} change of an RF register (radio switch bits).
struct RfBitChange {
    UCHAR Register;
    UCHAR Keep;
    UCHAR Set;
};
