// The E1A4 speed check: the device's speed mode bit must agree with the packet size of the
// bulk-out endpoints it enumerated with; if not, it is sent off the bus to enumerate again,
// at most three times in a row (the count survives in an Ext1 register).
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/mac_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/include/usb_transfer.h"
#include "driver/usb/register_access.h"
#include "driver/usb/usb_config.h"
#include "driver/usb/vendor_request.h"

namespace {

constexpr USHORT HIGH_SPEED_BULK_PACKET = 512;

}  // namespace

// Compares against the bulk-out packet size, so the pipe tables must be set up first. A failed
// vendor request ends the check with STATUS_UNSUCCESSFUL and leaves the attempt count as it was.
NTSTATUS USB_20Check(QXMPAdapter* pAd) {
    UCHAR control[4] = {USB_MODE_CONTROL_VALUE, 0, 0, 0};
    NTSTATUS status = QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_OUT, VENDOR_REQUEST_TYPE_OUT,
                                          VENDOR_REQUEST_EXT1_WRITE32, 0, EXT1_REG_USB_MODE_CONTROL, control,
                                          sizeof(control));
    if (!NT_SUCCESS(status)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "speed check: mode control write 0x%08x", status);
        return STATUS_UNSUCCESSFUL;
    }
    UCHAR modeBytes[4] = {};
    status = QXUSB_VendorRequest(pAd, VENDOR_TRANSFER_IN, VENDOR_REQUEST_TYPE_IN, VENDOR_REQUEST_EXT1_READ32, 0,
                                 EXT1_REG_USB_SPEED_MODE, modeBytes, sizeof(modeBytes));
    if (!NT_SUCCESS(status)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "speed check: mode read 0x%08x", status);
        return STATUS_UNSUCCESSFUL;
    }
    const ULONG mode = GetLe32(modeBytes);
    const USHORT packet = pAd->Usb.Device.BulkOutMaxPacketSize;
    const bool modeBit = (mode & USB_SPEED_MODE_BIT) != 0;
    bool mismatch = false;
    // Only two pairs disagree: bit set with 512-byte packets, and bit clear with the full-speed
    // size. A third size, such as 1024 bytes, passes with either bit value.
    if (modeBit && packet == HIGH_SPEED_BULK_PACKET) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "speed check: mode bit set, bulk packet %u", packet);
        mismatch = true;
    } else if (!modeBit && packet == FULL_SPEED_BULK_PACKET) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "speed check: mode bit clear, bulk packet %u", packet);
        mismatch = true;
    }

    if (!mismatch) {
        // Agreement clears the count, so the limit applies to consecutive mismatches.
        QXUSBWriteMACRegisterExt1(pAd, EXT1_REG_CHUNK_CTRL, 0);
        return STATUS_SUCCESS;
    }
    ULONG attempts = 0;
    QXUSBReadMACRegisterExt1(pAd, EXT1_REG_CHUNK_CTRL, &attempts);
    ++attempts;
    // Stored before the disconnect, because the device is off the bus afterwards. Counts 1, 2 and
    // 3 re-enumerate; the next mismatch stores 4 and leaves the device as it is.
    QXUSBWriteMACRegisterExt1(pAd, EXT1_REG_CHUNK_CTRL, attempts);
    if (attempts <= USB_SPEED_FIX_MAX_ATTEMPTS) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_USB, "speed check: re-enumerating (attempt %u)", attempts);
        NTSTATUS disconnect = USB_Disconnect(pAd);
        if (!NT_SUCCESS(disconnect)) {
            QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "speed check: disconnect 0x%08x", disconnect);
        }
        // Done even when the disconnect request failed, so that the port is still asked to
        // enumerate again.
        QXUSB_CyclePort(pAd);
    }
    // Also returned once the limit is passed, when no new enumeration was asked for.
    return STATUS_USB_SPEED_MISMATCH;
}
