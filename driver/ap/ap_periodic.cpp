#include "driver/ap/ap_periodic.h"

#include "driver/ap/ap_beacon.h"
#include "driver/ap/ap_protection.h"
#include "driver/ap/mac_table_upkeep.h"
#include "driver/chip/raw_counters.h"
#include "driver/include/adapter.h"
#include "driver/pending/ap.h"

void APMlmePeriodicExec(QXMPAdapter* pAd) {
    // The MAC's clear-on-read receive statistics of the second, as the station's upkeep takes them.
    NICUpdateRawCounters(pAd);
    MacTableMaintenance(pAd);
    // Both may mark the beacon dirty: a new protection state goes out in this second's beacon.
    ApUpdateHtOperationMode(pAd);
    ApUpdateCapabilityAndErp(pAd);
    ApSettings& ap = pAd->Ap.Cfg;
    if (ap.TimBitmap[0].Read() != 0 || ap.TimBitmap[1].Read() != 0 || pAd->Ap.Protection.BeaconDirty.Read() != 0) {
        pAd->Ap.Protection.BeaconDirty.Write(0);
        APUpdateBeaconFrame(pAd);
    }
}
