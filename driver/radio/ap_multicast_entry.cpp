// Entry 0 of the MAC table in access-point operation: the destination of multicast frames.
#include "driver/radio/mac_setters.h"

#include "driver/include/adapter.h"
#include "driver/peer/mac_table.h"

namespace {

constexpr ULONG MULTICAST_WCID = 0;

}  // namespace

void ApInitMulticastEntry(QXMPAdapter* pAd) {
    MacTableEntry& entry = pAd->Ap.MacTab.Content[MULTICAST_WCID];
    entry.Sst = SST_ASSOC;
    entry.Aid = 0;
    entry.PsMode.Write(PWR_ACTIVE);
    entry.CurrTxRate = pAd->Rate.MgmtRateIndex;
}
