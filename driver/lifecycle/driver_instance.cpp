#include "driver/include/driver_instance.h"

namespace {
// Only its address matters: it names the driver's extension on a driver object.
const UCHAR kDriverInstanceClientId = 0;
}  // namespace

PVOID QXDriverInstanceClientId() { return const_cast<UCHAR*>(&kDriverInstanceClientId); }

QXDriverInstance* QXGetDriverInstance(PDRIVER_OBJECT driverObject) {
    if (driverObject == nullptr) return nullptr;
    return static_cast<QXDriverInstance*>(IoGetDriverObjectExtension(driverObject, QXDriverInstanceClientId()));
}
