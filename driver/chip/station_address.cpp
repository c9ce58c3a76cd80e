/*
 * Keeps a usable permanent address as it is, and replaces a group or all-zero one in place with a
 * random local address.
 */
#include "driver/chip/station_address.h"

#include "driver/core/random_byte.h"
#include "driver/include/adapter.h"
#include "driver/include/mac_address.h"
#include "driver/include/trace_flags.h"

namespace {

bool UsableStationAddress(const UCHAR* address) {
    return !MacAddressIsGroup(address) && !MacAddressIsZero(address);   // a group address: also a blank 0xFF memory
}

}  // namespace

void NICMakeStationAddressUsable(QXMPAdapter* pAd) {
    UCHAR* address = pAd->Chip.Cfg.PermanentAddress;
    if (UsableStationAddress(address)) return;
    const UCHAR* a = address;
    // Traced before the replacement, since `a` points at the same bytes that are then overwritten.
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_INIT,
             "EEPROM address %02x:%02x:%02x:%02x:%02x:%02x names no station: a random local address is used",
             a[0], a[1], a[2], a[3], a[4], a[5]);
    MacAddrRandomLocal(pAd, address);
}
