// The device-access objects on the query path and the register peek: each sets its out-values
// itself and returns directly. Block reads, the register peek and the device requests are
// deferred to the command thread (normally NDIS_STATUS_PENDING; NDIS_STATUS_RESOURCES when
// the command queue refuses); the descriptor copy and the register placeholders are answered
// at once.
#include "driver/core/cmd_args.h"
#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/oid/oid_answer.h"
#include "driver/oid/oid_query_handlers.h"

namespace {

NDIS_STATUS RefuseLength(const OidQueryRequest* request, ULONG needed) {
    *request->BytesNeeded = needed;
    return NDIS_STATUS_INVALID_LENGTH;
}

}  // namespace

// Deferred without data: the command thread sends the vendor request of the code.
NDIS_STATUS OidQueryDeviceRequest(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    answer->Direct = TRUE;
    return QXUSBEnqueueCmdFromNdis(pAd, request->Oid, FALSE, nullptr, 0);
}

// MAC-block and EEPROM requests: the {offset, length} header, then `length` bytes of answer
// or data. The header is read only from a buffer that holds it. A query of the MAC-block
// write is a read.
NDIS_STATUS OidQueryDeviceBlock(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    answer->Direct = TRUE;
    if (request->Buffer == nullptr || request->Length < BLOCK_HEADER_LEN) return RefuseLength(request, BLOCK_HEADER_LEN);
    const PUCHAR buffer = static_cast<PUCHAR>(request->Buffer);
    const ULONG needed = BLOCK_HEADER_LEN + GetLe16(buffer + offsetof(BlockRequestHeader, Length));
    if (request->Length < needed) return RefuseLength(request, needed);
    *request->BytesNeeded = needed;
    *request->BytesWritten = needed;
    const NDIS_OID code = request->Oid == OID_QX_MAC_BLOCK_WRITE ? OID_QX_MAC_BLOCK_READ : request->Oid;
    return QXUSBEnqueueCmdFromNdis(pAd, code, FALSE, request->Buffer, request->Length);
}

// The device descriptor read at start-up, copied at once.
NDIS_STATUS OidQueryUsbDeviceDescriptor(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    answer->Direct = TRUE;
    *request->BytesNeeded = USB_DEVICE_DESCRIPTOR_SIZE;
    if (request->Buffer == nullptr || request->Length < USB_DEVICE_DESCRIPTOR_SIZE) return NDIS_STATUS_INVALID_LENGTH;
    const PVOID descriptor = pAd->Usb.Device.DeviceDescriptor;
    if (descriptor == nullptr) return NDIS_STATUS_FAILURE;
    NdisMoveMemory(request->Buffer, descriptor, USB_DEVICE_DESCRIPTOR_SIZE);
    *request->BytesWritten = USB_DEVICE_DESCRIPTOR_SIZE;
    return NDIS_STATUS_SUCCESS;
}

// Baseband and RF access is not offered on the query path: u32 0.
NDIS_STATUS OidQueryRegisterAccessZero(QXMPAdapter*, const OidQueryRequest*, OidAnswer* answer) {
    OidAnswerU32(answer, 0);
    return NDIS_STATUS_SUCCESS;
}

// At least one byte; deferred with a copy of the buffer.
NDIS_STATUS OidQueryDeviceFlag(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    answer->Direct = TRUE;
    *request->BytesNeeded = 1;
    if (request->Buffer == nullptr || request->Length < 1) return NDIS_STATUS_INVALID_LENGTH;
    *request->BytesWritten = 1;
    return QXUSBEnqueueCmdFromNdis(pAd, request->Oid, FALSE, request->Buffer, request->Length);
}

// The register peek, both forms under the private code: the command thread reads the register
// into the caller's 12-byte record. A buffer that cannot hold the record is refused.
NDIS_STATUS OidQueryHardwareRegister(QXMPAdapter* pAd, const OidQueryRequest* request, OidAnswer* answer) {
    answer->Direct = TRUE;
    *request->BytesNeeded = HARDWARE_REGISTER_RECORD_LEN;
    if (request->Buffer == nullptr || request->Length < HARDWARE_REGISTER_RECORD_LEN) return NDIS_STATUS_INVALID_LENGTH;
    *request->BytesWritten = HARDWARE_REGISTER_RECORD_LEN;
    return QXUSBEnqueueCmdFromNdis(pAd, OID_QX_HARDWARE_REGISTER, FALSE, request->Buffer, request->Length);
}
