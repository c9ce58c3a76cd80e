// The register peek of OID_QX_HARDWARE_REGISTER: runs in the command thread (or the reset
// drain) and answers in the caller's own 12-byte record. A request queued no later than the
// last reset drain belongs to nobody any more: it is refused before the device is touched,
// and again before the record is written, whatever the kind.
#include "driver/cmd/cmd_thread.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/hw_register_access.h"
#include "driver/include/trace_flags.h"
#include "driver/oid/hw_register_decode.h"
#include "driver/oid/hw_register_oids.h"
#include "driver/usb/eeprom.h"
#include "driver/usb/register_access.h"

namespace {

bool Stale(QXMPAdapter* pAd, ULONGLONG enqueueTime) { return enqueueTime <= QXUSBCmdQueueResetTime(pAd); }

// Reads the target; *value holds the caller's value on entry and the answer on success.
NTSTATUS ReadTarget(QXMPAdapter* pAd, const HwRegTarget& target, PULONG value) {
    switch (target.Space) {
    case HwRegSpace::SCAN_COUNT:
        *value = pAd->Mlme.ScanTab.BssNr.Read();
        return STATUS_SUCCESS;
    case HwRegSpace::MAC:
        return QXUSBReadMACRegister(pAd, target.Register, value);
    case HwRegSpace::EXT1:
        return QXUSBReadMACRegisterExt1(pAd, target.Register, value);
    case HwRegSpace::RF_INDIRECT:
        return QXUSBReadJx4xRfReg(pAd, target.Bank, target.Register, value);
    case HwRegSpace::RF_BANKED: {
        // Only the lowest byte is answered; the other three stay as the caller sent them.
        UCHAR byte = static_cast<UCHAR>(*value);
        const NTSTATUS status = ReadRfRegExt(pAd, target.Bank, static_cast<UCHAR>(target.Register), &byte);
        *value = (*value & ~0xFFu) | byte;
        return status;
    }
    case HwRegSpace::RF_CONTROL: {
        UCHAR byte = 0;
        const NTSTATUS status = QXUSBReadRFReg(pAd, static_cast<UCHAR>(target.Register), &byte);
        *value = byte;
        return status;
    }
    case HwRegSpace::BBP: {
        UCHAR byte = 0;
        const NTSTATUS status = QXUSBReadBBPRegister(pAd, static_cast<UCHAR>(target.Register), &byte);
        *value = byte;
        return status;
    }
    case HwRegSpace::CONFIG_WORD: {
        USHORT word = static_cast<USHORT>(*value);
        const NTSTATUS status = QXUSBReadEEPROM(pAd, target.Register, &word, sizeof(word));
        *value = word;
        return status;
    }
    case HwRegSpace::NONE:
    case HwRegSpace::REFUSED:
        break;
    }
    return STATUS_UNSUCCESSFUL;
}

}  // namespace

NDIS_STATUS QXUSBQueryHardWareRegister(QXMPAdapter* pAd, ULONGLONG enqueueTime, PVOID record) {
    if (Stale(pAd, enqueueTime)) return NDIS_STATUS_INVALID_DATA;
    auto* bytes = static_cast<PUCHAR>(record);
    const ULONG kind = GetLe32(bytes + HW_REG_ACCESS_KIND_OFFSET);
    const ULONG address = GetLe32(bytes + HW_REG_ACCESS_ADDRESS_OFFSET);
    const HwRegTarget target = HwRegDecodePeek(pAd, kind, address);
    if (target.Space == HwRegSpace::NONE) return NDIS_STATUS_SUCCESS;
    if (target.Space == HwRegSpace::REFUSED) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "register peek kind %u address 0x%08x refused", kind, address);
        return NDIS_STATUS_INVALID_DATA;
    }
    ULONG value = GetLe32(bytes + HW_REG_ACCESS_VALUE_OFFSET);
    if (!NT_SUCCESS(ReadTarget(pAd, target, &value))) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_OID, "register peek kind %u address 0x%08x failed", kind, address);
        return NDIS_STATUS_FAILURE;
    }
    // A reset that finished during the read has taken the request over.
    if (Stale(pAd, enqueueTime)) return NDIS_STATUS_INVALID_DATA;
    PutLe32(bytes + HW_REG_ACCESS_VALUE_OFFSET, value);
    return NDIS_STATUS_SUCCESS;
}
