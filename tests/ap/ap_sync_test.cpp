// Neighbours' beacons at the access point's sync machine: an 11b neighbour on the operating
// channel (four rates, or an ERP byte with non-ERP present) keeps the ERP element's
// use-protection bit set until 10 s after its last beacon, in virtual time; a non-HT
// neighbour heard with a raw RSSI byte below 56 turns on non-member HT protection, which ends
// 10 s after the last such beacon; a neighbour on another channel changes nothing.
#include <gtest/gtest.h>

#include "driver/ap/ap_periodic.h"
#include "driver/ap/ap_protection.h"
#include "tests/ap/ap_sync_rig.h"

namespace {

using namespace ap_test;

constexpr UCHAR ERP_USE_PROTECTION_BIT = 0x02;

bool ErpProtects(ApSyncRig& rig) {
    APMlmePeriodicExec(rig.Ad());
    return (rig->Ap.Protection.ErpIeContent.Read() & ERP_USE_PROTECTION_BIT) != 0;
}

USHORT HtProtection(ApSyncRig& rig) { return rig->Ap.HtOperationInfo.Read() & 0x3; }

TEST(ApSync, LegacyNeighbourHoldsErpProtectionTenSeconds) {
    struct Case {
        const char* name;
        UCHAR channel;
        Bytes rates;
        int erp;
        bool protects;
    };
    const Bytes g = {0x82, 0x84, 0x8B, 0x96, 0x0C};
    const Case cases[] = {
        {"11b: four rates", 6, kCck, -1, true},
        {"11g with non-ERP stations", 6, g, 0x01, true},
        {"11g without", 6, g, 0x00, false},
        {"11b on another channel", 11, kCck, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApSyncRig rig({.phyMode = PHYMODE_B_G});
        rig.Wait(20000);   // the access point has been up a while
        EXPECT_FALSE(ErpProtects(rig));
        rig.Receive(AP_SYNC_MSG_PEER_BEACON, NeighbourBeaconOn(c.channel, c.rates, c.erp));
        EXPECT_EQ(c.protects, ErpProtects(rig));
        if (!c.protects) continue;
        rig.Wait(9000);
        EXPECT_TRUE(ErpProtects(rig)) << "9 s after";
        rig.Receive(AP_SYNC_MSG_PEER_BEACON, NeighbourBeaconOn(c.channel, c.rates, c.erp));   // heard again
        rig.Wait(9999);
        EXPECT_TRUE(ErpProtects(rig)) << "9.999 s after the second beacon";
        rig.Wait(1);
        EXPECT_FALSE(ErpProtects(rig)) << "10 s after";
    }
}

TEST(ApSync, NonHtNeighbourTurnsOnNonMemberProtectionUntilSilent) {
    struct Case {
        const char* name;
        UCHAR rssi;           // the raw byte
        USHORT modeBefore;
        bool htNeighbour;
        UCHAR phyMode;
        USHORT modeAfter;
    };
    const Case cases[] = {
        {"-70", UCHAR(-70), 0, false, PHYMODE_B_G_N, 1},
        {"60", 60, 0, false, PHYMODE_B_G_N, 0},
        {"55", 55, 0, false, PHYMODE_B_G_N, 1},
        {"from 20 MHz protection", UCHAR(-70), 2, false, PHYMODE_B_G_N, 1},
        {"mixed protection stays", UCHAR(-70), 3, false, PHYMODE_B_G_N, 3},
        {"an HT neighbour", UCHAR(-70), 0, true, PHYMODE_B_G_N, 0},
        {"a non-HT access point", UCHAR(-70), 0, false, PHYMODE_B_G, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApSyncRig rig({.phyMode = c.phyMode});
        rig.Wait(20000);
        rig->Ap.HtOperationInfo.Write(c.modeBefore);
        rig.Receive(AP_SYNC_MSG_PEER_BEACON, NeighbourBeaconOn(6, kOfdm, 0, c.htNeighbour), c.rssi);
        EXPECT_EQ(c.modeAfter, HtProtection(rig));
        if (c.modeAfter != 1 || c.modeBefore == 1) continue;
        EXPECT_EQ(1, rig->Ap.Protection.BeaconDirty.Read());
        rig.Wait(9999);
        APMlmePeriodicExec(rig.Ad());
        EXPECT_EQ(1, HtProtection(rig)) << "9.999 s after";
        rig.Wait(1);
        APMlmePeriodicExec(rig.Ad());
        EXPECT_EQ(0, HtProtection(rig)) << "10 s after";
    }
}

}  // namespace
