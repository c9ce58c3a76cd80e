// Block of QoS, direct links and vendor extensions: the U-APSD delivery queues
// (guarded by UapsdLock and the per-class UapsdAcLock).
#pragma once

#include "platform/kernel/nt_types.h"
#include "driver/include/packet_queue.h"
#include "driver/include/usb_transfer.h"

constexpr ULONG UAPSD_DELIVERY_SETS = 2;

struct ExtBlock {
    PacketQueue UapsdDeliveryQueue[UAPSD_DELIVERY_SETS][NUM_ACCESS_CLASSES];
};
