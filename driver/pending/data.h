// Placeholders of the frame transmit and receive path, with their real signatures.
// NOT DONE: each keeps only the behaviour its present callers rely on.
#pragma once

#include "platform/ndis/ndis.h"
#include "driver/include/phy_cfg.h"

struct QXMPAdapter;

// Writes a Null frame (a QoS-Null with qosNull 1) into the Null-frame context, marks it and
// kicks the bulk-out. Placeholder: sends nothing.
void QXMPSendNullFrame(QXMPAdapter* pAd, UCHAR txRate, UCHAR qosNull);

// ---- Seams of the transmit path between its parts ----

// Sends a driver-built Block Ack Request packet (source mark PKT_SRC_BAR) in the class's
// ring; the statuses of QXUSBHardTransmit for one packet. Placeholder: refused with
// NDIS_STATUS_FAILURE.
NDIS_STATUS QXMPSendBAR(QXMPAdapter* pAd, PNDIS_PACKET packet, UCHAR accessClass);

