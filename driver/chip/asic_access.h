// Small helpers shared by the MAC bring-up, the radio switching and the legacy RF and
// baseband set-up: chip tests by id and revision, and read-modify-write of MAC, BBP and RF
// registers. A read-modify-write whose read fails writes nothing: writing back a value the
// chip never gave could switch something on that nobody asked for.
// Passive level only, like the register access underneath.
#pragma once

#include <initializer_list>

#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/usb/register_access.h"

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

// A MAC register's value; a failed read gives 0 (periodic work carries on with it).
inline ULONG AsicMacRead(QXMPAdapter* pAd, USHORT offset) {
    ULONG value = 0;
    QXUSBReadMACRegister(pAd, offset, &value);
    return value;
}

// ---- Read-modify-write: new = (old AND keep) OR set; nothing is written when the read fails ----
inline bool AsicMacUpdate(QXMPAdapter* pAd, USHORT offset, ULONG keep, ULONG set) {
    return NT_SUCCESS(QXUSBUpdateMACRegister(pAd, offset, keep, set));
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
