// Requests of the user-mode Wi-Fi Direct service handled by the set front: its commands,
// run by the command thread, and the registration of the event it waits on.
#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/p2p_control.h"
#include "driver/oid/oid_set_handlers.h"
#include "driver/pending/p2p.h"
#include "platform/kernel/event_object.h"
#include "platform/kernel/thread.h"

NDIS_STATUS OidSetP2pCommand(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length != P2P_COMMAND_RECORD_LEN) return NDIS_STATUS_INVALID_LENGTH;
    return QXUSBEnqueueCmdFromNdis(pAd, INTCMD_P2P_COMMAND, TRUE, request->Buffer, request->Length);
}

void OidReleaseP2pEvent(QXMPAdapter* pAd) {
    PKEVENT event = pAd->P2p.Ctl.ServiceEvent;
    pAd->P2p.Ctl.ServiceEvent = nullptr;
    if (event != nullptr) ObDereferenceObject(event);
}

// The 32-bit handle value is sign-extended to pointer width, as a 32-bit service passes it.
// A new registration releases the event it replaces; a failed one leaves none registered.
NDIS_STATUS OidSetP2pEventHandle(QXMPAdapter* pAd, OidSetRequest* request) {
    if (request->Length < P2P_EVENT_HANDLE_LEN) return NDIS_STATUS_INVALID_LENGTH;
    const auto value = static_cast<LONG>(SetArgU32(request));
    const auto handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(value));
    OidReleaseP2pEvent(pAd);
    PVOID object = nullptr;
    if (!NT_SUCCESS(ObReferenceObjectByHandle(handle, SYNCHRONIZE, *ExEventObjectType, UserMode, &object, nullptr)))
        return NDIS_STATUS_INVALID_OID;
    pAd->P2p.Ctl.ServiceEvent = static_cast<PKEVENT>(object);
    P2pIndicateEvent(pAd, P2P_EVENT_REGISTERED);
    return NDIS_STATUS_SUCCESS;
}
