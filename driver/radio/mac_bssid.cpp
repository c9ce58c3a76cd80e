// BSSID registers and the receive WCID table entries the link setters write.
#include "driver/radio/mac_setters.h"

#include "driver/chip/asic_access.h"
#include "driver/chip/asic_init.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/usb/register_access.h"

namespace {

USHORT RxWcidEntry(UCHAR wcid) { return static_cast<USHORT>(MAC_REG_RX_WCID_TABLE + RX_WCID_ENTRY_SIZE * wcid); }

// Every UCHAR WCID has an entry, but E1A4's table holds 128.
bool InRxWcidTable(const QXMPAdapter* pAd, UCHAR wcid) {
    return AsicChipOf(pAd) != CHIP_ID_E1A4 || wcid < RX_WCID_TABLE_ENTRIES_E1A4;
}

}  // namespace

void AsicSetBssid(QXMPAdapter* pAd, const UCHAR bssid[6]) {
    const ULONG low = GetLe32(bssid);
    const ULONG high = GetLe16(bssid + 4);
    QXUSBWriteMACRegister(pAd, MAC_REG_BSSID_DW0, low);
    QXUSBWriteMACRegister(pAd, MAC_REG_BSSID_DW1, high);
    if ((pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) == 0) return;
    QXUSBWriteMACRegister(pAd, RxWcidEntry(STATION_AP_WCID), low);
    QXUSBWriteMACRegister(pAd, static_cast<USHORT>(RxWcidEntry(STATION_AP_WCID) + 4), high);
}

void AsicDelWcidTab(QXMPAdapter* pAd, UCHAR wcid) {
    // Past E1A4's 128 entries lies the WCID rate table: never clear a word there.
    if (!InRxWcidTable(pAd, wcid)) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "WCID %u is outside the receive WCID table: not cleared", wcid);
        return;
    }
    QXUSBWriteMACRegister(pAd, RxWcidEntry(wcid), 0);
    QXUSBWriteMACRegister(pAd, static_cast<USHORT>(RxWcidEntry(wcid) + 4), 0);
}
