// Pokes a MAC address through the register-poke request, the way the debug port is reached.
#pragma once

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/hw_register_access.h"
#include "driver/oid/hw_register_oids.h"

namespace debug_test {

inline NDIS_STATUS Poke(QXMPAdapter* pAd, ULONG address, ULONG value) {
    UCHAR bytes[12];
    PutLe32(bytes, HW_REG_MAC);
    PutLe32(bytes + 4, address);
    PutLe32(bytes + 8, value);
    return QXUSBSetHardWareRegister(pAd, bytes);
}

}  // namespace debug_test
