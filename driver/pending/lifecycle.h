// Placeholders of the later lifecycle handlers (hang check, reset, transfer data, PnP
// events, shutdown), with their real signatures. NOT DONE: each keeps only the behaviour
// stated beside it.
#pragma once

#include "platform/ndis/ndis.h"

// Reports no hang (the real handler never reports one either); no stall detection yet.
BOOLEAN QXMPCheckForHang(NDIS_HANDLE miniportAdapterContext);
// No frame is ever indicated yet, so there is nothing to copy: NDIS_STATUS_NOT_SUPPORTED.
NDIS_STATUS QXMPTransferData(PNDIS_PACKET packet, PUINT bytesTransferred, NDIS_HANDLE miniportAdapterContext,
                             NDIS_HANDLE miniportReceiveContext, UINT byteOffset, UINT bytesToTransfer);
// Ignores the event.
void QXMPPnPEventNotify(NDIS_HANDLE miniportAdapterContext, NDIS_DEVICE_PNP_EVENT pnpEvent,
                        PVOID informationBuffer, ULONG informationBufferLength);
// Sets the halting flag (no LED or radio steps yet).
void QXMPAdapterShutdownHandler(PVOID shutdownContext);

struct QXMPAdapter;

// The shutdown's radio work at passive level, run by the command thread before
// INTCMD_SHUTDOWN. Placeholder: nothing is switched off.
void QXMPRadioOffForPowerDown(QXMPAdapter* pAd);
