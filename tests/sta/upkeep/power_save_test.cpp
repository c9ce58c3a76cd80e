// Power save, preamble and the power-save entry after a quiet second.
#include <gtest/gtest.h>

#include "driver/cmd/cmd_thread.h"
#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/radio/auto_responder.h"
#include "driver/sta/upkeep/power_save.h"
#include "tests/support/mlme_station_support.h"

using namespace mlme_station;

namespace {
constexpr uint16_t AUTO_RSP = 0x1404;
constexpr uint32_t PSM_BIT = 0x80;        // bit 7
constexpr uint32_t PREAMBLE_BIT = 0x10;   // bit 4
}  // namespace

TEST(MlmePowerSave, SetPsmAtPassiveLevelWritesTheBitAtOnce) {
    StationRig rig;
    // Bits 0, 1 and 8 are set beforehand so that a write of the whole word would show: 0x103 |
    // 0x80 is 0x183, and clearing bit 7 gives 0x103 again.
    rig.SetMac(AUTO_RSP, 0x00000103);
    MlmeSetPsm(rig.Ad(), 1);
    EXPECT_EQ(1, rig->Mlme.Psm.Read());
    EXPECT_EQ(0x00000183u, rig.Mac(AUTO_RSP));
    MlmeSetPsm(rig.Ad(), 0);
    EXPECT_EQ(0, rig->Mlme.Psm.Read());
    EXPECT_EQ(0x00000103u, rig.Mac(AUTO_RSP)) << "only bit 7 changes";
}

TEST(MlmePowerSave, SetPsmAbovePassiveLevelDefersTheRegisterToTheCommandThread) {
    StationRig rig;
    rig.SetMac(AUTO_RSP, 0);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    MlmeSetPsm(rig.Ad(), 1);
    // Read while the IRQL is raised but checked only after it is lowered, so the test framework
    // does not run at DISPATCH_LEVEL.
    const USHORT seen = rig->Mlme.Psm.Read();
    KeLowerIrql(old);
    EXPECT_EQ(1, seen) << "the mode is recorded before the register follows";
    EXPECT_EQ(0u, rig.Mac(AUTO_RSP)) << "no register access above passive level";

    // The test acts as the command thread: it takes the posted element, checks the two-byte mode
    // it carries and hands it to QXUSBProcessCmd, which does the register write that was put off.
    // The element is not used after that call.
    InternalCmdElem* elem = QXUSBTakeCmd(rig.Ad());
    ASSERT_NE(nullptr, elem);
    EXPECT_EQ(INTCMD_SET_PSM_BIT, elem->Command);
    ASSERT_EQ(2u, elem->BufferLength);
    EXPECT_EQ(1, *static_cast<const USHORT*>(elem->Buffer));
    QXUSBProcessCmd(rig.Ad(), elem);
    EXPECT_EQ(PSM_BIT, rig.Mac(AUTO_RSP) & PSM_BIT) << "the command thread sets bit 7";
}

TEST(MlmePowerSave, PreambleFlagAndRegisterBitAgree) {
    struct Case {
        USHORT argument;
        bool shortPreamble;
    };
    // Any argument other than 0 selects the short preamble, not just 1.
    const Case cases[] = {{0, false}, {1, true}, {2, true}, {0xFFFF, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        StationRig rig;
        // Start from the opposite state.
        rig.SetMac(AUTO_RSP, c.shortPreamble ? 0x00000080 : 0x00000090);
        // Bit 4 stands for the short preamble in both the flag word and the register. Bit 7 is set
        // in both register start values, 0x80 and 0x90, so losing it would show.
        rig->Mlme.OpStatusFlags.Write(c.shortPreamble ? 0 : 0x10);
        MlmeSetTxPreamble(rig.Ad(), c.argument);
        EXPECT_EQ(c.shortPreamble, (rig->Mlme.OpStatusFlags.Read() & 0x10) != 0);
        EXPECT_EQ(c.shortPreamble ? 0x00000090u : 0x00000080u, rig.Mac(AUTO_RSP)) << "bit 7 untouched";
    }
}

TEST(MlmePowerSave, EntryAfterAQuietSecond) {
    struct Case {
        const char* name;
        bool infra;
        ULONG profile;     // 0 battery, 1 mains
        ULONG battery;     // configured modes
        ULONG mains;
        USHORT psm;
        ULONG cntl;
        USHORT holdOff;
        ULONG tx;
        ULONG rx;
        bool uapsd;        // station and access point
        bool enters;
    };
    // The first row meets every condition. Sent and received frames are limited separately: 50 and
    // 50 make 100 and still pass, 51 on one side does not. In the constantly-awake rows the other
    // profile's mode is 2, so reading the wrong setting would enter power save and fail the row.
    const Case cases[] = {
        {"quiet, mains setting on", true, 1, 0, 1, 0, 0, 0, 0, 0, false, true},
        {"50 sent and 50 received", true, 1, 0, 1, 0, 0, 0, 50, 50, false, true},
        {"51 sent", true, 1, 0, 1, 0, 0, 0, 51, 0, false, false},
        {"51 received", true, 1, 0, 1, 0, 0, 0, 0, 51, false, false},
        {"hold-off ticks left", true, 1, 0, 1, 0, 0, 1, 0, 0, false, false},
        {"no infrastructure link", false, 1, 0, 1, 0, 0, 0, 0, 0, false, false},
        {"mains setting constantly awake", true, 1, 2, 0, 0, 0, 0, 0, 0, false, false},
        {"battery profile reads the battery setting", true, 0, 2, 0, 0, 0, 0, 0, 0, false, true},
        {"battery setting constantly awake", true, 0, 0, 2, 0, 0, 0, 0, 0, false, false},
        {"already dozing", true, 1, 0, 1, 1, 0, 0, 0, 0, false, false},
        {"connect control busy", true, 1, 0, 1, 0, 1, 0, 0, 0, false, false},
        {"U-APSD link: QoS Null", true, 1, 0, 1, 0, 0, 0, 0, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationRig rig;
        QXMPAdapter* pAd = rig.Ad();
        rig.SetMac(AUTO_RSP, 0);
        // 0x1 is the infrastructure link and 0x80 the connected state.
        pAd->Mlme.OpStatusFlags.Write(c.infra ? 0x1 | 0x80 : 0);
        pAd->Lifecycle.Cfg.PowerProfile = c.profile;
        pAd->Lifecycle.State.PsModeBattery = c.battery;
        pAd->Lifecycle.State.PsModeAc = c.mains;
        pAd->Mlme.Psm.Write(c.psm);
        pAd->Mlme.Machines.Record[MACHINE_CNTL].CurrState.Write(c.cntl);
        pAd->Mlme.PsmHoldOffTicks.Write(c.holdOff);
        pAd->Mlme.StaPeriodic.LastSecTxCount.Write(c.tx);
        pAd->Mlme.StaPeriodic.LastSecRxCount = c.rx;
        pAd->Ext.ApsdCapable = c.uapsd;
        pAd->Ext.ApUapsdCapable = c.uapsd;
        CallTrace calls;
        MlmeCheckPsmChange(pAd);
        // A station already dozing keeps mode 1, yet the register bit stays 0 as set up: the check
        // neither writes the register nor sends a frame for it.
        EXPECT_EQ(c.enters || c.psm == 1 ? 1 : 0, pAd->Mlme.Psm.Read());
        EXPECT_EQ(c.enters ? PSM_BIT : 0u, rig.Mac(AUTO_RSP) & PSM_BIT);
        EXPECT_EQ(c.enters ? 1 : 0, calls.Count("QXMPSendNullFrame")) << "the access point is told once";
        EXPECT_EQ(c.enters && c.uapsd ? 1 : 0, calls.Count("QXMPSendNullFrame", "QoS 1"));
    }
}
