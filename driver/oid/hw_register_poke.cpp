// The register poke of OID_QX_HARDWARE_REGISTER (set): a plain register, EEPROM or eFuse
// write, the flag-word override at 0xA888, and the places where the debug actions of the
// pseudo addresses are evaluated. Runs in the command thread; the requester already has
// success from the set front, so the status is for the trace only.
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/hw_register_access.h"
#include "driver/include/trace_flags.h"
#include "driver/include/usb_vendor_requests.h"
#include "driver/oid/debug_actions.h"
#include "driver/oid/hw_register_decode.h"
#include "driver/oid/hw_register_oids.h"
#include "driver/usb/eeprom.h"
#include "driver/usb/efuse.h"
#include "driver/usb/register_access.h"
#include "driver/usb/vendor_request.h"

namespace {

// Compared with the low 16 address bits only, so 0x0003A888 selects the override too.
constexpr USHORT FLAG_WORD_ADDRESS = 0xA888;
constexpr ULONG FLAG_WORD_UNCHANGED = 0xFFFFFFFF;
// Bits the override never changes: halting is terminal, and the queue belongs to the reset.
constexpr ULONG FLAG_WORD_KEPT = ADAPTER_FLAG_HALT_IN_PROGRESS | ADAPTER_FLAG_CMDQ_CLOSED;
constexpr ULONG POKE_REFUSED_FLAGS = ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_HALT_IN_PROGRESS;

// Every flag outside FLAG_WORD_KEPT ends up as in value; a value of 0 therefore clears all of
// them. The halt test precedes the test for the unchanged value, so even that one is refused while
// halting.
NDIS_STATUS FlagWordOverride(QXMPAdapter* pAd, ULONG value) {
    if (QXMPTestFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "flag word override refused while halting");
        return NDIS_STATUS_INVALID_DATA;
    }
    if (value == FLAG_WORD_UNCHANGED) return NDIS_STATUS_SUCCESS;
    // Set what is wanted, then clear the rest: the kept bits are in neither mask.
    AdapterFlagsSet(pAd->AdapterFlags, value & ~FLAG_WORD_KEPT);
    // Setting before clearing means a flag wanted both before and after never drops in between:
    // for unkept bits, 0110 replaced by 0011 passes through 0111.
    AdapterFlagsClear(pAd->AdapterFlags, ~value & ~FLAG_WORD_KEPT);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS Refused(ULONG kind, ULONG address) {
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "register poke kind %u address 0x%08x refused", kind, address);
    return NDIS_STATUS_INVALID_DATA;
}

NDIS_STATUS Written(NTSTATUS status, ULONG kind, ULONG address) {
    if (NT_SUCCESS(status)) return NDIS_STATUS_SUCCESS;
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "register poke kind %u address 0x%08x failed", kind, address);
    return NDIS_STATUS_FAILURE;
}

// Expects a target that PokeTarget has already cleared of NONE and REFUSED. The 8-bit spaces take
// only the low byte of value: 0x1234 writes 0x34.
NTSTATUS WriteTarget(QXMPAdapter* pAd, const HwRegTarget& target, ULONG value) {
    switch (target.Space) {
    case HwRegSpace::MAC:
        return QXUSBWriteMACRegister(pAd, target.Register, value);
    case HwRegSpace::EXT1:
        return QXUSBWriteMACRegisterExt1(pAd, target.Register, value);
    case HwRegSpace::RF_INDIRECT:
        return QXUSBWriteJx4xRfReg(pAd, target.Bank, target.Register, value);
    case HwRegSpace::RF_BANKED:
        return WriteRfRegExt(pAd, target.Bank, static_cast<UCHAR>(target.Register), static_cast<UCHAR>(value));
    case HwRegSpace::RF_CONTROL:
        return QXUSBWriteRFReg(pAd, static_cast<UCHAR>(target.Register), static_cast<UCHAR>(value));
    case HwRegSpace::BBP:
        return QXUSBWriteBBPRegister(pAd, static_cast<UCHAR>(target.Register), static_cast<UCHAR>(value));
    case HwRegSpace::CONFIG_WORD: {
        USHORT word = static_cast<USHORT>(value);
        // Configuration memory has two write paths: the eFuse routine is handed the word itself,
        // the EEPROM routine its bytes.
        if (pAd->Chip.EepromSettings.EfuseModeFlag || FlashInstallationWith8KBFirmware(pAd))
            return EFuseWriteWords(pAd, target.Register, &word, sizeof(word));
        // The byte order is fixed here, low byte first, whatever the host's order: 0x1234 goes out
        // as 34 12.
        UCHAR bytes[sizeof(word)];
        PutLe16(bytes, word);
        return QXUSBWriteEEPROM(pAd, target.Register, bytes, sizeof(bytes));
    }
    case HwRegSpace::NONE:
    case HwRegSpace::REFUSED:
    case HwRegSpace::SCAN_COUNT:
        break;
    }
    return STATUS_UNSUCCESSFUL;
}

NDIS_STATUS PokeTarget(QXMPAdapter* pAd, const HwRegisterAccess& access, const HwRegTarget& target) {
    if (target.Space == HwRegSpace::NONE) return NDIS_STATUS_SUCCESS;
    if (target.Space == HwRegSpace::REFUSED) return Refused(access.Kind, access.Address);
    return Written(WriteTarget(pAd, target, access.Value), access.Kind, access.Address);
}

// Wraps the plain MAC write in debug actions, and the order is part of the behaviour: actions that
// may consume the poke come first, then the refusal, calibration, device reset, the write, and the
// actions that follow a write.
NDIS_STATUS PokeMac(QXMPAdapter* pAd, const HwRegisterAccess& access) {
    const HwRegTarget target = HwRegDecodePoke(pAd, HW_REG_MAC, access.Address);
    // Repeats the decoder's tag test because the target alone cannot tell: an Ext1 target may also
    // come from the E1F6 ranges. Tagged addresses skip all the debug actions.
    const bool extended = access.Address >= HW_REG_EXTENDED_BASE &&
                          (access.Address & HW_REG_EXTENDED_EXT1_TAG) == HW_REG_EXTENDED_EXT1_TAG;
    if (extended) return PokeTarget(pAd, access, target);
    if (DebugNewMacMap(pAd)) {
        // Runs before the target is examined, so it also sees addresses that are then refused.
        DebugUsbPortActions(pAd, access);
        if (target.Space != HwRegSpace::MAC) return PokeTarget(pAd, access, target);
        // True means the action has consumed the poke: no register is written and no later action
        // runs.
        if (DebugNewMapActions(pAd, access)) return NDIS_STATUS_SUCCESS;
    }
    // Has to stand before the calibration and the reset, so that a refused address triggers
    // neither.
    if (target.Space == HwRegSpace::REFUSED) return Refused(access.Kind, access.Address);
    DebugE1F6Calibration(pAd, access);
    // A zero written to an address whose low half is zero, such as 0x00000000, also sends a device
    // reset request. Its result is not examined, and the ordinary write still follows.
    if ((access.Address & HW_REG_LOW16_MASK) == 0 && access.Value == 0) {
        QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_OUT, VENDOR_REQUEST_TYPE_OUT, VENDOR_REQUEST_DEVICE,
                            DEVICE_REQUEST_RESET, 0, nullptr, 0);
    }
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    // The flags are tested again because they may have changed since the entry test. A write
    // skipped here leaves the status at success.
    if (!QXMPTestFlag(pAd, POKE_REFUSED_FLAGS)) status = PokeTarget(pAd, access, target);
    // Depends on the address alone: the actions run even when the write failed or was skipped, and
    // do not alter the status.
    if (access.Address >= DebugPseudoBase(pAd)) DebugActionsAfterWrite(pAd, access);
    return status;
}

}  // namespace

NDIS_STATUS QXUSBSetHardWareRegister(QXMPAdapter* pAd, PVOID record) {
    const auto* bytes = static_cast<const UCHAR*>(record);
    const HwRegisterAccess access{GetLe32(bytes + HW_REG_ACCESS_KIND_OFFSET),
                                  GetLe32(bytes + HW_REG_ACCESS_ADDRESS_OFFSET),
                                  GetLe32(bytes + HW_REG_ACCESS_VALUE_OFFSET)};
    // Tested ahead of the refusal flags, so the override still works when the device is gone;
    // FlagWordOverride does its own halt test.
    if (access.Kind == HW_REG_MAC && (access.Address & HW_REG_LOW16_MASK) == FLAG_WORD_ADDRESS)
        return FlagWordOverride(pAd, access.Value);
    if (QXMPTestFlag(pAd, POKE_REFUSED_FLAGS)) return NDIS_STATUS_INVALID_DATA;
    // An unknown kind is traced but reported as success, unlike the peek, which refuses it.
    if (access.Kind > HW_REG_EEPROM) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "register poke of unknown kind %u ignored", access.Kind);
        return NDIS_STATUS_SUCCESS;
    }
    if (access.Kind == HW_REG_MAC) return PokeMac(pAd, access);
    return PokeTarget(pAd, access, HwRegDecodePoke(pAd, access.Kind, access.Address));
}
