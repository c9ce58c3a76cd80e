// The station power-mode request and the switch back from soft-access-point operation, on a
// simulated chip: the fields and the auto-responder register each mode leaves, a refused
// mode, and the access point's teardown with and without a halt in progress.
#include <gtest/gtest.h>

#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/oid/op_mode_switch.h"
#include "driver/oid/power_mode.h"
#include "platform/ndis/ndis_host.h"
#include "tests/support/mlme_station_support.h"

using mlme_station::CallTrace;
using mlme_station::StationRig;
using qx::platform::ndis::IndicationKind;

namespace {

constexpr ULONG PSM_REQUESTED = 0x20;   // OpStatus bit of a power-mode request
constexpr ULONG DOZE = 0x400;
constexpr uint32_t PSM_BIT = 0x80;       // bit 7 of MAC 0x1404

TEST(OpModePowerMode, EachModeLeavesItsFields) {
    struct Case {
        const char* name;
        ULONG mode;
        bool dozing;
        bool held;           // the station set path's power-save hold
        NDIS_STATUS status;
        ULONG inEffect;      // PsMode after
        ULONG configured;    // PsModeSaved after
        USHORT psm;          // Mlme.Psm after
        int wakeups;         // AsicForceWakeup calls
        bool requested;      // OpStatus bit 0x20 after
        bool psmBitWritten;  // MAC 0x1404 written with the power-save bit clear
    };
    // Before each case: fast power save in effect and configured, the chip in power save.
    const Case cases[] = {
        {"CAM while dozing", 0, true, false, NDIS_STATUS_SUCCESS, 0, 0, 0, 1, true, true},
        {"CAM while awake", 0, false, false, NDIS_STATUS_SUCCESS, 0, 0, 0, 0, true, true},
        {"maximum power save", 1, true, false, NDIS_STATUS_SUCCESS, 1, 1, 1, 0, true, false},
        {"fast power save", 2, false, false, NDIS_STATUS_SUCCESS, 2, 2, 1, 0, true, false},
        {"mode 3 refused", 3, true, false, NDIS_STATUS_INVALID_DATA, 2, 2, 1, 0, false, false},
        {"mode 0xFFFFFFFF refused", 0xFFFFFFFF, true, false, NDIS_STATUS_INVALID_DATA, 2, 2, 1, 0, false, false},
        // Held: only the configured mode follows the request; CAM still wakes the chip.
        {"CAM held", 0, true, true, NDIS_STATUS_SUCCESS, 2, 0, 0, 1, true, true},
        {"maximum power save held", 1, false, true, NDIS_STATUS_SUCCESS, 2, 1, 1, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationRig rig;
        QXMPAdapter* pAd = rig.Ad();
        pAd->Sta.Cfg.PsMode = 2;
        pAd->Sta.Cfg.PsModeSaved = 2;
        pAd->Sta.Cfg.PsModeHold = c.held ? 1 : 0;
        pAd->Mlme.Psm.Write(1);
        rig.SetMac(MAC_REG_AUTO_RSP_CFG, 0x13 | PSM_BIT);
        pAd->Mlme.OpStatusFlags.Write(0x81 | (c.dozing ? DOZE : 0));
        CallTrace calls;

        EXPECT_EQ(c.status, QXMPSetPowerMode(pAd, c.mode));

        EXPECT_EQ(c.inEffect, pAd->Sta.Cfg.PsMode);
        EXPECT_EQ(c.configured, pAd->Sta.Cfg.PsModeSaved);
        EXPECT_EQ(c.psm, pAd->Mlme.Psm.Read());
        EXPECT_EQ(c.wakeups, calls.Count("AsicForceWakeup"));
        EXPECT_EQ(c.requested ? PSM_REQUESTED : 0u, pAd->Mlme.OpStatusFlags.Read() & PSM_REQUESTED);
        EXPECT_EQ(0x81u, pAd->Mlme.OpStatusFlags.Read() & 0x81u) << "other status bits untouched";
        const std::vector<uint32_t> written = rig.Written(MAC_REG_AUTO_RSP_CFG);
        if (c.psmBitWritten) {
            ASSERT_FALSE(written.empty());
            EXPECT_EQ(0x13u, written.back());
        } else {
            EXPECT_TRUE(written.empty());
        }
    }
}

TEST(OpModePowerMode, LeavingSoftApStopsItAndTellsTheDisconnectUnlessHalting) {
    struct Case {
        const char* name;
        bool halting;
        size_t disconnects;
    };
    const Case cases[] = {{"running", false, 1}, {"halting", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationRig rig;
        QXMPAdapter* pAd = rig.Ad();
        pAd->Ap.OpMode.Write(OP_MODE_STA);   // stored by the set path before the switch runs
        pAd->Oid.ConnectBlocked = 1;
        pAd->Oid.ConnectDisableWord = 1;
        pAd->Sta.Cfg.MediaState.Write(MEDIA_STATE_CONNECTED);
        if (c.halting) pAd->AdapterFlags.Or(ADAPTER_FLAG_HALT_IN_PROGRESS);
        rig.Asic().Ndis().ClearIndications();
        CallTrace calls;

        QXMPOPModeSwitching(pAd);

        EXPECT_EQ(1, calls.Count("APStop"));
        EXPECT_EQ(0, calls.Count("LinkDown")) << "no station link to take down";
        EXPECT_EQ(0, pAd->Oid.ConnectBlocked);
        EXPECT_EQ(0u, pAd->Oid.ConnectDisableWord);
        EXPECT_EQ(MEDIA_STATE_DISCONNECTED, pAd->Sta.Cfg.MediaState.Read());
        size_t disconnects = 0;
        for (const auto& i : rig.Asic().Ndis().Indications(IndicationKind::Status))
            if (i.status == NDIS_STATUS_MEDIA_DISCONNECT) ++disconnects;
        EXPECT_EQ(c.disconnects, disconnects);
        EXPECT_EQ(c.disconnects, rig.Asic().Ndis().IndicationCount(IndicationKind::StatusComplete));
    }
}

}  // namespace
