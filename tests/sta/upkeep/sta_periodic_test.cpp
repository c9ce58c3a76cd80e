// The station's once-a-second work: transmit drain, keep-alive, link loss, MAC hang, the
// revision 0x0101 toggle, idle radio-off and the peers' mix written outside the MAC-table lock.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/peer/mac_table.h"
#include "driver/sta/connect/fail_report_state.h"
#include "driver/sta/upkeep/sta_periodic.h"
#include "tests/support/assert_recorder.h"
#include "tests/support/mlme_station_support.h"

using namespace mlme_station;

namespace {

constexpr uint16_t FIFO = 0x0438;
constexpr uint16_t QUEUE_CFG = 0x134C;
constexpr uint16_t RTS_CFG = 0x1344;
constexpr uint16_t SYS_CTRL = 0x1004;
constexpr uint16_t HANG_STATUS = 0x10F4;
constexpr uint16_t MAX_LEN = 0x1018;
constexpr uint16_t TXOP = 0x1340;
// Bits of Mlme.OpStatusFlags. INFRA | CONNECTED is a link whose media state is connected; with
// INFRA alone a run leaves the channel quality as the test wrote it.
constexpr ULONG INFRA = 0x1;
constexpr ULONG ADHOC = 0x2;
constexpr ULONG CONNECTED = 0x80;

// A station that stays awake and has nothing else due.
void Quiet(QXMPAdapter* pAd) {
    // Mode 0 means constantly awake, and it is set for both power profiles so that neither enters
    // power save. A quality of 100 is far above 4, the highest value at which a run reconnects.
    pAd->Lifecycle.State.PsModeAc = 0;
    pAd->Lifecycle.State.PsModeBattery = 0;
    pAd->Mlme.StaPeriodic.ChannelQuality.Write(100);
}

// The INTCMD_SET_LED states posted so far (taken off the command queue).
std::vector<UCHAR> PostedLeds(QXMPAdapter* pAd) {
    std::vector<UCHAR> out;
    // The loop empties the queue: commands of other kinds are taken off and freed too, so a call
    // before a run also clears what set-up posted. The payload is read before the element is
    // freed.
    while (InternalCmdElem* e = QXUSBTakeCmd(pAd)) {
        if (e->Command == INTCMD_SET_LED && e->BufferLength == 1) out.push_back(*static_cast<UCHAR*>(e->Buffer));
        QXUSBFreeCmdElem(pAd, e);
    }
    return out;
}

}  // namespace

TEST(MlmeStaPeriodic, KeepAliveNullFramesBySecondSlot) {
    struct Case {
        bool uapsd;
        ULONG second;
        UCHAR p2pCommand;
        int frames;
        int qos;
    };
    // With U-APSD on both sides the frame leaves when second % 20 is 8 (8, 28, 48) and only while
    // the Wi-Fi Direct command is below 32. Without it the slot is second % 10 == 8, so 18 counts
    // as well, and command 40 does not stop the frame.
    const Case cases[] = {
        {true, 8, 0, 1, 1},  {true, 28, 0, 1, 1}, {true, 48, 0, 1, 1}, {true, 18, 0, 0, 0},
        {true, 9, 0, 0, 0},  {true, 8, 31, 1, 1}, {true, 8, 32, 0, 0},  // Wi-Fi Direct command 32 and up
        {false, 8, 0, 1, 0}, {false, 18, 0, 1, 0}, {false, 28, 40, 1, 0}, {false, 9, 0, 0, 0}, {false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "U-APSD " << c.uapsd << " second " << c.second << " command "
                                        << int(c.p2pCommand));
        StationRig rig;
        QXMPAdapter* pAd = rig.Ad();
        Quiet(pAd);
        pAd->Mlme.OpStatusFlags.Write(INFRA);   // link up; media state aside, the quality stays as set
        pAd->Ext.ApsdCapable = c.uapsd;
        pAd->Ext.ApUapsdCapable = c.uapsd;
        pAd->P2p.P2pCommand = c.p2pCommand;
        pAd->Cmd.Periodic.PeriodicSecondCount.Write(c.second);
        // Heard at this moment, so that silence cannot take the link down before a keep-alive is
        // due.
        pAd->Data.RxStats.LastBssRxTime.Write(rig.UpTime());
        // Counting starts after set-up, so calls made there are left out.
        CallTrace calls;
        STAMlmePeriodicExec(pAd);
        EXPECT_EQ(c.frames, calls.Count("QXMPSendNullFrame"));
        EXPECT_EQ(c.qos, calls.Count("QXMPSendNullFrame", "QoS 1"));
    }
}

TEST(MlmeStaPeriodic, SilenceDropsTheLinkAndStartsAScan) {
    struct Case {
        const char* name;
        ULONG silentMs;
        ULONG sentWithoutRetry;
        ULONG connectedSeconds;
        bool dropped;
    };
    // Three conditions must hold together: silence above 8000 ms, fewer than two frames sent
    // without retry in the last second, and a link that had counted at least one connected second
    // before the run. The last three rows hold the silence at 9000 ms and vary the other two.
    const Case cases[] = {
        {"8001 ms of silence", 8001, 0, 1, true},
        {"8000 ms is not yet", 8000, 0, 1, false},
        {"frames still leave", 9000, 2, 1, false},
        {"one frame leaving is not enough", 9000, 1, 1, true},
        {"just connected", 9000, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationRig rig;
        QXMPAdapter* pAd = rig.Ad();
        Quiet(pAd);
        NdisMSleep(20000000);  // so that the up-time can reach back
        // The up time is sampled after the sleep, so that now - silentMs is a time since start,
        // even for 9000 ms.
        rig.SampleUpTime();
        pAd->Mlme.OpStatusFlags.Write(INFRA | CONNECTED);
        pAd->Mlme.StaPeriodic.ConnectedSeconds = c.connectedSeconds;  // counted up by this run
        pAd->Cmd.Periodic.RateTxLastSecondCount[0] = c.sentWithoutRetry;
        const ULONG now = rig.UpTime();
        pAd->Data.RxStats.LastBssRxTime.Write(now - c.silentMs);
        CallTrace calls;
        STAMlmePeriodicExec(pAd);
        EXPECT_EQ(c.dropped ? 1 : 0, calls.Count("LinkDown"));
        EXPECT_EQ(c.dropped ? 1 : 0, calls.Count("MlmeAutoScan"));
        EXPECT_EQ(c.dropped ? 0u : INFRA, pAd->Mlme.OpStatusFlags.Read() & INFRA);
        EXPECT_EQ(c.dropped ? 1 : 0, pAd->Mlme.StaPeriodic.LinkLost.Read());
        // The loss stamps the scan time, which also holds back the idle radio-off for the next 7
        // s.
        if (c.dropped) EXPECT_EQ(now, pAd->Mlme.StaPeriodic.LastScanTime.Read());
    }
}

TEST(MlmeStaPeriodic, SilentLinkIsReportedLostOnce) {
    const UCHAR ap[6] = {0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
    const UCHAR other[6] = {0x02, 0x51, 0x00, 0x00, 0x00, 0x02};
    struct Case {
        const char* name;
        UCHAR carrierDetect;
        UCHAR ledMode;
        ULONG wscState;
        UCHAR indication;
        UCHAR hold;
        std::vector<UCHAR> posted;   // LED states, this step's and link down's
        UCHAR indicationAfter;
    };
    // In mode 9 the indication ends only when it is showing, is not held and WPS is not running.
    // The held row and the mode 9 row with WPS running each change one of these, so nothing is
    // posted and the indication stays at 1.
    const Case cases[] = {
        {"carrier detection off", 0, 2, 0, 0, 0, {}, 0},
        {"carrier detection on", 1, 2, 0, 0, 0, {}, 0},
        // The finished WPS indication ends (state 12); link down then posts 12 itself.
        {"mode 9, indication showing", 0, 9, 0, 1, 0, {12, 12}, 0},
        {"mode 9, indication held", 0, 9, 0, 1, 1, {}, 1},
        {"mode 9, WPS running", 0, 9, 3, 1, 0, {}, 1},
        {"mode 6, WPS running: no change for silence", 0, 6, 3, 0, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationRig rig;
        QXMPAdapter* pAd = rig.Ad();
        Quiet(pAd);
        NdisMSleep(20000000);
        const ULONG now = rig.SampleUpTime();
        pAd->Mlme.OpStatusFlags.Write(INFRA | CONNECTED);
        pAd->Mlme.StaPeriodic.ConnectedSeconds = 5;
        pAd->Sta.Bssid.CopyFrom(ap);
        BssTable& table = pAd->Mlme.ScanTab;
        std::memcpy(table.Entry[0].Bssid, other, 6);
        // The lost access point is in the second slot, so the removal has to find it by address.
        // Deleting the first entry instead would move it down and leave it in the table.
        std::memcpy(table.Entry[1].Bssid, ap, 6);
        table.BssNr.Write(2);
        pAd->Radio.Cfg.CarrierDetectEnable = c.carrierDetect;
        // Link down itself keeps the entry (client extensions on, keep-entry option set).
        pAd->Ext.Cfg.CcxControlWord.Write(0x1);
        pAd->Sta.Link.KeepLostApEntry = 1;
        // An older reason is already stored; the loss must replace it with
        // FAIL_REPORT_BEACON_LOST.
        pAd->Sta.FailReport.FailReportReason.Write(5);   // held since the connect request
        pAd->Chip.EepromSettings.LedMode = c.ledMode;
        pAd->Wps.Cfg.WscState = c.wscState;
        pAd->Wps.Ctl.WscLedIndicationActive.Write(c.indication);
        pAd->Wps.Ctl.WscLedCmdHold.Write(c.hold);
        const ULONG lastHeard = now - 9000;
        pAd->Data.RxStats.LastBssRxTime.Write(lastHeard);
        // Throws away LED commands posted during set-up, so that the list read after the run holds
        // only the run's own.
        PostedLeds(pAd);
        CallTrace calls;
        STAMlmePeriodicExec(pAd);
        ASSERT_EQ(1, calls.Count("LinkDown"));
        const FailReportState& report = pAd->Sta.FailReport;
        EXPECT_EQ(1, report.FailReportPending.Read());
        EXPECT_EQ(FAIL_REPORT_BEACON_LOST, report.FailReportReason.Read());
        EXPECT_EQ(lastHeard, report.FailReportTime.Read()) << "the time the BSS was last heard";
        EXPECT_EQ(0, std::memcmp(report.ApHistoryRecord.Bssid, ap, 6)) << "the lost access point";
        EXPECT_EQ(c.posted, PostedLeds(pAd));
        EXPECT_EQ(c.indicationAfter, pAd->Wps.Ctl.WscLedIndicationActive.Read());
        bool apKept = false;
        for (ULONG i = 0; i < table.BssNr.Read(); ++i) apKept |= std::memcmp(table.Entry[i].Bssid, ap, 6) == 0;
        // Since link down is set to keep the entry, only carrier detection can have removed it.
        EXPECT_EQ(c.carrierDetect == 0, apKept);
        // Once: the next run finds no link and reports nothing more.
        pAd->Sta.FailReport.FailReportPending.Write(0);
        calls.Clear();
        rig.SampleUpTime();
        STAMlmePeriodicExec(pAd);
        EXPECT_EQ(0, calls.Count("LinkDown"));
        EXPECT_EQ(0, pAd->Sta.FailReport.FailReportPending.Read());
    }
}

TEST(MlmeStaPeriodic, PoorQualityReconnectForgetsTheApUnderCarrierDetection) {
    const UCHAR ap[6] = {0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
    for (UCHAR carrierDetect : {0, 1}) {
        SCOPED_TRACE(int(carrierDetect));
        StationRig rig;
        QXMPAdapter* pAd = rig.Ad();
        Quiet(pAd);
        rig.SampleUpTime();
        pAd->Mlme.OpStatusFlags.Write(INFRA);
        // A quality of 3 lies in the range 1 to 4, where the run reconnects and does not drop the
        // link. The BSS was heard just now, so silence plays no part.
        pAd->Mlme.StaPeriodic.ChannelQuality.Write(3);
        pAd->Data.RxStats.LastBssRxTime.Write(rig.UpTime());
        pAd->Sta.Bssid.CopyFrom(ap);
        std::memcpy(pAd->Mlme.ScanTab.Entry[0].Bssid, ap, 6);
        pAd->Mlme.ScanTab.BssNr.Write(1);
        pAd->Radio.Cfg.CarrierDetectEnable = carrierDetect;
        CallTrace calls;
        STAMlmePeriodicExec(pAd);
        EXPECT_EQ(1, calls.Count("MlmeAutoReconnectLastSSID"));
        // The table held this one access point, so a count of 0 means that its entry was deleted
        // before or during the reconnect.
        EXPECT_EQ(carrierDetect ? 0u : 1u, pAd->Mlme.ScanTab.BssNr.Read());
    }
}

TEST(MlmeStaPeriodic, ChannelQualityDecidesBetweenLinkLossAndReconnect) {
    struct Case {
        const char* name;
        ULONG quality;
        UCHAR noaPeer;
        ULONG silentMs;
        bool dropped;
        bool reconnect;
    };
    // Quality 0 is a lost link, 1 to 4 asks for a reconnect, and 5 is good enough. While an
    // absence peer is present, quality 0 drops the link only after 6000 ms of silence. This limit
    // is inclusive, unlike the 8000 ms one: 5999 is kept and 6000 dropped.
    const Case cases[] = {
        {"quality 0", 0, 0, 0, true, false},
        {"quality 0 with an absence peer, 5999 ms silent", 0, 1, 5999, false, false},
        {"quality 0 with an absence peer, 6000 ms silent", 0, 1, 6000, true, false},
        {"quality 1", 1, 0, 0, false, true},
        {"quality 4", 4, 0, 0, false, true},
        {"quality 5", 5, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationRig rig;
        QXMPAdapter* pAd = rig.Ad();
        Quiet(pAd);
        NdisMSleep(10000000);
        rig.SampleUpTime();
        // Link up but the media state not yet connected: the quality is left as the station set it.
        pAd->Mlme.OpStatusFlags.Write(INFRA);
        pAd->Mlme.StaPeriodic.ChannelQuality.Write(c.quality);
        pAd->Mlme.StaPeriodic.NoaPeerPresent = c.noaPeer;
        pAd->Data.RxStats.LastBssRxTime.Write(rig.UpTime() - c.silentMs);
        CallTrace calls;
        STAMlmePeriodicExec(pAd);
        EXPECT_EQ(c.dropped ? 1 : 0, calls.Count("MlmeAutoScan"));
        EXPECT_EQ(c.dropped ? 1 : 0, calls.Count("LinkDown"));
        EXPECT_EQ(c.reconnect ? 1 : 0, calls.Count("MlmeAutoReconnectLastSSID"));
        // The counter goes up with a reconnect only; a dropped link leaves it at 0.
        EXPECT_EQ(c.reconnect ? 1u : 0u, pAd->Mlme.StaPeriodic.BadQualityReconnects);
    }
}

TEST(MlmeStaPeriodic, MacHangResetsAndRestartsTheMac) {
    struct Case {
        uint32_t status;
        UCHAR monitor;
        ULONG monitorConfig;
        std::vector<uint32_t> writes;
    };
    // A hang needs bit 29 together with 0x80 or 0x20. The MAC is then written twice, 0x1 and the
    // restart word 0xC. With the traffic monitor on, the restart word gains 0x240 (0x24C), and a
    // monitor configuration of 0 adds 0x1000 to that (0x124C).
    const Case cases[] = {
        {0x20000080, 0, 0, {0x1, 0xC}},
        {0x20000020, 0, 0, {0x1, 0xC}},
        {0x200000A0, 1, 0x400, {0x1, 0x24C}},
        {0x20000080, 1, 0, {0x1, 0x124C}},
        {0x20000000, 0, 0, {}},   // bit 29 alone
        {0x000000A0, 0, 0, {}},   // causes without bit 29
        {0x00000000, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.status << " monitor " << int(c.monitor));
        StationRig rig;
        QXMPAdapter* pAd = rig.Ad();
        Quiet(pAd);
        pAd->Chip.Asic.TrafficMonitorEnabled = c.monitor;
        pAd->Radio.Cfg.TrafficMonitorConfig = c.monitorConfig;
        rig.SetMac(HANG_STATUS, c.status);
        STAMlmePeriodicExec(pAd);
        // The whole list is compared, so the order counts as well: the reset must come before the
        // restart.
        EXPECT_EQ(c.writes, rig.Written(SYS_CTRL));
    }
}

TEST(MlmeStaPeriodic, MacHangCheckSkippedWhileTheRadioIsIdleOrTheDeviceGone) {
    for (ULONG flag : {ADAPTER_FLAG_IDLE_RADIO_OFF, ADAPTER_FLAG_NIC_NOT_EXIST}) {
        StationRig rig;
        QXMPAdapter* pAd = rig.Ad();
        Quiet(pAd);
        // This status causes a reset in the test above, so here only the flag can hold it back.
        // Each flag is tried alone on a new rig.
        rig.SetMac(HANG_STATUS, 0x20000080);
        QXMPSetFlag(pAd, flag);
        STAMlmePeriodicExec(pAd);
        EXPECT_TRUE(rig.Written(SYS_CTRL).empty()) << flag;
    }
}

TEST(MlmeStaPeriodic, TransmitDrainShortensRetriesAndRestoresThem) {
    StationRig rig;
    QXMPAdapter* pAd = rig.Ad();
    Quiet(pAd);
    rig.SetMac(QUEUE_CFG, 0xABCD1234);
    rig.SetMac(RTS_CFG, 0x12345678);
    // Without this write nothing counts as queued and the run skips the drain, as
    // NoDrainWhileTheMacIsIdle shows.
    QXUSBWriteMACRegister(pAd, SYS_CTRL, SYS_CTRL_TX_RX);  // the MAC runs
    rig.Asic().Drain().KeepBusy(qx::sim::SimMacDrain::Space::MAC, FIFO);  // and never drains
    // Forgets the writes made by set-up, so that the lists below hold the run's own.
    rig.Timed().Clear();
    const Ticks t0 = ClockNow();
    STAMlmePeriodicExec(pAd);
    const Ticks spent = ClockNow() - t0;
    // The low half of QUEUE_CFG goes from 0x1234 to 0x0407 and the low byte of RTS_CFG from 0x78
    // to 0; the upper bits are kept. The second write puts back the old word, even though the
    // queue did not drain in time.
    EXPECT_EQ((std::vector<uint32_t>{0xABCD0407, 0xABCD1234}), rig.Written(QUEUE_CFG));
    EXPECT_EQ((std::vector<uint32_t>{0x12345600, 0x12345678}), rig.Written(RTS_CFG));
    EXPECT_GE(spent, 330 * kTicksPerMs) << "330 polls 1 ms apart";
    EXPECT_LT(spent, 400 * kTicksPerMs) << "and no more";
}

TEST(MlmeStaPeriodic, TransmitDrainStopsOnceTheQueueIsEmpty) {
    StationRig rig;
    QXMPAdapter* pAd = rig.Ad();
    Quiet(pAd);
    rig.SetMac(QUEUE_CFG, 0xABCD1234);
    rig.SetMac(RTS_CFG, 0x12345678);
    QXUSBWriteMACRegister(pAd, SYS_CTRL, SYS_CTRL_TX_RX);  // frames queued, drained within 50 us
    rig.Timed().Clear();
    const Ticks t0 = ClockNow();
    STAMlmePeriodicExec(pAd);
    // The limit of 10 ms is far below the 330 ms of a drain that runs to its end, so only an early
    // exit from the poll can pass.
    EXPECT_LT(ClockNow() - t0, 10 * kTicksPerMs) << "the poll ends once the FIFO is empty";
    EXPECT_EQ((std::vector<uint32_t>{0xABCD0407, 0xABCD1234}), rig.Written(QUEUE_CFG));
}

TEST(MlmeStaPeriodic, NoDrainWhileTheMacIsIdle) {
    StationRig rig;
    QXMPAdapter* pAd = rig.Ad();
    Quiet(pAd);
    STAMlmePeriodicExec(pAd);
    EXPECT_TRUE(rig.Written(QUEUE_CFG).empty()) << "nothing queued: no drain";
}

TEST(MlmeStaPeriodic, Revision0101AlternatesRegister1340) {
    StationRig rig;
    QXMPAdapter* pAd = rig.Ad();
    Quiet(pAd);
    // The revision is in the low 16 bits; the upper half of the id is kept.
    pAd->Chip.AsicVersionId = (pAd->Chip.AsicVersionId & 0xFFFF0000) | 0x0101;
    for (int i = 0; i < 3; ++i) STAMlmePeriodicExec(pAd);
    // The two values differ in bit 7 alone (0xBF against 0x3F). The third run writes the first
    // value again, so the state of the toggle lasts from run to run.
    EXPECT_EQ((std::vector<uint32_t>{0x24BF, 0x243F, 0x24BF}), rig.Written(TXOP));
}

TEST(MlmeStaPeriodic, RoamingSkipsTheWholeRun) {
    StationRig rig;
    QXMPAdapter* pAd = rig.Ad();
    Quiet(pAd);
    // A hang is reported, which would make a full run write SYS_CTRL. No write means that the run
    // ended before this check.
    rig.SetMac(HANG_STATUS, 0x20000080);
    pAd->Usb.Regs.RoamingInProgress.Write(1);
    STAMlmePeriodicExec(pAd);
    EXPECT_TRUE(rig.Written(SYS_CTRL).empty());
}

TEST(MlmeStaPeriodic, IdleRadioOffConditions) {
    struct Case {
        const char* name;
        ULONG config;
        ULONG sinceScanMs;
        ULONG delay;
        ULONG link;
        bool off;
    };
    // The last scan must be more than 7000 ms ago. The delay is counted down before it is tested:
    // 2 becomes 1 and the radio stays on, 1 becomes 0 and the radio goes off in the same run.
    const Case cases[] = {
        {"idle and allowed", 0x1, 7001, 0, 0, true},
        {"not allowed", 0x0, 7001, 0, 0, false},
        {"scanned 7000 ms ago", 0x1, 7000, 0, 0, false},
        {"delay still counting (2 -> 1)", 0x1, 7001, 2, 0, false},
        {"delay reaches 0 in this run", 0x1, 7001, 1, 0, true},
        {"linked", 0x1, 7001, 0, INFRA, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationRig rig;
        QXMPAdapter* pAd = rig.Ad();
        Quiet(pAd);
        NdisMSleep(10000000);
        rig.SampleUpTime();
        StaPeriodicState& s = pAd->Mlme.StaPeriodic;
        pAd->Mlme.Cfg.IdleRadioOffConfig = c.config;
        s.RadioOffDelaySeconds = c.delay;
        s.LastScanTime.Write(rig.UpTime() - c.sinceScanMs);
        pAd->Mlme.OpStatusFlags.Write(c.link);
        // Heard just now, so that in the linked row silence cannot clear INFRA during the run.
        pAd->Data.RxStats.LastBssRxTime.Write(rig.UpTime());
        STAMlmePeriodicExec(pAd);
        EXPECT_EQ(c.off, QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF) != 0);
    }
}

TEST(MlmeStaPeriodic, LastSecondCountsFeedPowerSaveEntry) {
    StationRig rig;
    QXMPAdapter* pAd = rig.Ad();
    Quiet(pAd);
    // The sent count is the sum of the three counters, 10 + 20 + 5 = 35.
    pAd->Cmd.Periodic.RateTxLastSecondCount[0] = 10;
    pAd->Cmd.Periodic.RateTxLastSecondCount[1] = 20;
    pAd->Cmd.Periodic.RateTxLastSecondCount[2] = 5;
    pAd->Data.RxDataFrameCount.Write(40);
    pAd->Cmd.Periodic.PeriodicSecondCount.Write(29);
    STAMlmePeriodicExec(pAd);
    EXPECT_EQ(35u, pAd->Mlme.StaPeriodic.LastSecTxCount.Read());
    EXPECT_EQ(40u, pAd->Mlme.StaPeriodic.LastSecRxCount);
    // The frame count is cumulative: the run takes 47 - 40 = 7 for this second. Second 30 is a
    // multiple of 30, so the sum 40 + 7 = 47 is stored and the running sum starts again at 0.
    pAd->Data.RxDataFrameCount.Write(47);
    pAd->Cmd.Periodic.PeriodicSecondCount.Write(30);
    STAMlmePeriodicExec(pAd);
    EXPECT_EQ(7u, pAd->Mlme.StaPeriodic.LastSecRxCount) << "the frames of this second only";
    EXPECT_EQ(47u, pAd->Mlme.StaPeriodic.LastRxCount30s.Read()) << "the 30-second sum closes";
    EXPECT_EQ(0u, pAd->Mlme.StaPeriodic.RxCount30s);
}

// The register the peers' mix calls for is written after the MAC-table lock is released.
TEST(MlmeStaPeriodic, AdhocHtPeerWritesMaxLengthOutsideTheMacTableLock) {
    struct Case {
        const char* model;
        UCHAR factor;
        ULONG mode;
        std::vector<uint32_t> writes;
    };
    // A write needs an HT peer (mode 2 here) whose A-MPDU factor is 0. The word depends on the
    // chip: E1B3 also has bits 20 and 21 set, 0x3E0FFF against 0xE0FFF.
    const Case cases[] = {
        {"D4BC", 0, 2, {0xE0FFF}},      // HT mixed, no A-MPDU length room
        {"E1A4", 0, 2, {0xE0FFF}},
        {"E1B3", 0, 2, {0x3E0FFF}},
        {"D4BC", 1, 2, {}},             // room enough
        {"D4BC", 0, 1, {}},             // OFDM peer: not HT
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " factor " << int(c.factor) << " mode " << c.mode);
        StationRig rig(c.model);
        QXMPAdapter* pAd = rig.Ad();
        Quiet(pAd);
        pAd->Mlme.OpStatusFlags.Write(ADHOC | CONNECTED);
        pAd->Data.RxStats.LastBssRxTime.Write(rig.UpTime());
        // The slot is filled by hand rather than through MacTableInsertEntry, so its valid flag
        // and the table size must be set here as well.
        MacTableEntry& peer = pAd->Ap.MacTab.Content[2];
        peer.ValidAsClient = 1;
        peer.MaxRAmpduFactor = c.factor;
        WRITE_PHY_CFG_MODE(pAd, &peer.HTPhyMode, c.mode);
        pAd->Ap.MacTab.Size.Write(1);
        AssertRecorder asserts;
        STAMlmePeriodicExec(pAd);
        EXPECT_TRUE(AssertRecorder::Messages().empty());
        const auto writes = rig.Timed().Of(MAX_LEN);
        std::vector<uint32_t> values;
        for (const TimedWrite& w : writes) {
            values.push_back(w.value);
            EXPECT_FALSE(w.macTableLockHeld) << "written while the MAC-table lock was held";
        }
        EXPECT_EQ(c.writes, values);
        // The HT mark depends on the mode alone: factor 1 writes no register, yet StaHtLink is
        // still 1.
        EXPECT_EQ(c.mode >= 2 ? 1 : 0, pAd->Sta.StaHtLink);
    }
}

TEST(MlmeStaPeriodic, TkipCountermeasuresEndSixtySecondsAfterTheLastMicFailure) {
    struct Case {
        const char* name;
        UCHAR active;
        ULONG sinceFailureMs;
        UCHAR activeAfter;
    };
    // The limit is strict: 60000 ms keeps the countermeasures and 60001 ms ends them. The sleep of
    // 100 s makes room for the oldest failure, 70000 ms back.
    const Case cases[] = {
        {"60001 ms after the failure", 1, 60001, 0},
        {"60000 ms is not yet", 1, 60000, 1},
        {"10 s after", 1, 10000, 1},
        {"not active", 0, 70000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationRig rig;
        QXMPAdapter* pAd = rig.Ad();
        Quiet(pAd);
        NdisMSleep(100000000);  // 100 s, so that the failure time can reach back
        const ULONG now = rig.SampleUpTime();
        pAd->Security.TkipCountermeasureActive.Write(c.active);
        pAd->Data.RxStats.LastMicFailureTime.Write(now - c.sinceFailureMs);
        STAMlmePeriodicExec(pAd);
        EXPECT_EQ(c.activeAfter, pAd->Security.TkipCountermeasureActive.Read());
    }
}

TEST(MlmeStaPeriodic, RetryLimitsFollowWhetherTheBssIsHeard) {
    struct Case {
        const char* name;
        ULONG op;
        bool high;
        ULONG silentMs;
        UCHAR usbV1Connect;
        ULONG ccxWord;
        UCHAR rfTestMode;
        bool scanning;
        std::vector<uint32_t> queueCfg;  // writes of 0x134C
        std::vector<uint32_t> rtsCfg;    // writes of 0x1344
        bool highAfter;
    };
    // Bit 0x8000 of the flags records which limits are in force. High ones go short when silence
    // exceeds 1000 ms, short ones go long when it is below 1000 ms, and exactly 1000 ms changes
    // nothing either way. Both directions write 0x0707 to the low half of QUEUE_CFG; the low byte
    // of RTS_CFG becomes 0x01 or 0x20. RF test mode writes the queue word back unchanged.
    const Case cases[] = {
        {"high, silent 1001 ms: short retries", INFRA | CONNECTED, true, 1001, 0, 0, 0, false, {0xABCD0707}, {0x12345601}, false},
        {"high, silent exactly 1000 ms: nothing", INFRA | CONNECTED, true, 1000, 0, 0, 0, false, {}, {}, true},
        {"high and heard: nothing", INFRA | CONNECTED, true, 10, 0, 0, 0, false, {}, {}, true},
        {"low, heard 999 ms ago: long retries", INFRA | CONNECTED, false, 999, 0, 0, 0, false, {0xABCD0707}, {0x12345620}, true},
        {"ad hoc, heard", ADHOC | CONNECTED, false, 0, 0, 0, 0, false, {0xABCD0707}, {0x12345620}, true},
        {"low, exactly 1000 ms: nothing", INFRA | CONNECTED, false, 1000, 0, 0, 0, false, {}, {}, false},
        {"low and silent: nothing", INFRA | CONNECTED, false, 5000, 0, 0, 0, false, {}, {}, false},
        {"RF test mode keeps the queue word", INFRA | CONNECTED, false, 0, 0, 0, 1, false, {0xABCD1234}, {0x12345620}, true},
        {"high, silent but scanning: nothing", INFRA | CONNECTED, true, 5000, 0, 0, 0, true, {}, {}, true},
        {"not connected", INFRA, false, 0, 0, 0, 0, false, {}, {}, false},
        {"USB 1.1 connect in progress", INFRA | CONNECTED, false, 0, 1, 0, 0, false, {}, {}, false},
        {"traffic roaming (bit 28)", INFRA | CONNECTED, false, 0, 0, 0x10000000, 0, false, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationRig rig;
        QXMPAdapter* pAd = rig.Ad();
        Quiet(pAd);
        NdisMSleep(10000000);
        const ULONG now = rig.SampleUpTime();
        // The MAC is not started, so the transmit drain, which writes the same two registers,
        // stays out of the lists.
        rig.SetMac(QUEUE_CFG, 0xABCD1234);
        rig.SetMac(RTS_CFG, 0x12345678);
        pAd->Mlme.OpStatusFlags.Write(c.op | (c.high ? 0x8000 : 0));
        pAd->Mlme.Machines.Record[MACHINE_CNTL].CurrState.Write(CNTL_IDLE);
        // The longest silence here, 5000 ms, is below the 8000 ms that would drop the link.
        pAd->Data.RxStats.LastBssRxTime.Write(now - c.silentMs);
        pAd->Mlme.UsbV1ConnectFlag.Write(c.usbV1Connect);
        pAd->Ext.Cfg.CcxControlWord.Write(c.ccxWord);
        pAd->Mlme.StaPeriodic.RfTestMode = c.rfTestMode;
        // After a sleep of 10 s this can wrap below zero; the unsigned difference to now is still
        // 20000 ms.
        pAd->Mlme.StaPeriodic.LastScanTime.Write(now - 20000);
        if (c.scanning) QXMPSetFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
        STAMlmePeriodicExec(pAd);
        EXPECT_EQ(c.queueCfg, rig.Written(QUEUE_CFG));
        EXPECT_EQ(c.rtsCfg, rig.Written(RTS_CFG));
        EXPECT_EQ(c.highAfter, (pAd->Mlme.OpStatusFlags.Read() & 0x8000) != 0);
    }
}

TEST(MlmeStaPeriodic, BulkAggregationOffForThirtySecondsIsSwitchedOnAgain) {
    struct Case {
        UCHAR aggregation;
        ULONG limit;
        UCHAR mode;
        ULONG offBefore;
        ULONG offAfter;
        UCHAR aggregationAfter;
        ULONG limitAfter;
    };
    // The count is raised first and compared with 30: 28 becomes 29 and nothing changes, 29
    // becomes 30, which restores the limit 0x7000 and sets the count to 0. Either a cleared flag
    // or a limit of 0 counts as off. The flag itself comes back only with mode 0.
    const Case cases[] = {
        {1, 0x7000, 0, 5, 0, 1, 0x7000},   // on: the count restarts
        {0, 0x7000, 0, 28, 29, 0, 0x7000}, // off for 29 s
        {0, 0x7000, 0, 29, 0, 1, 0x7000},  // the 30th second: on again
        {1, 0, 0, 29, 0, 1, 0x7000},       // no limit counts as off
        {0, 0, 1, 29, 0, 0, 0x7000},       // never configured: the limit only
        {0, 0, 0, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "aggregation " << int(c.aggregation) << " limit " << c.limit << " mode "
                                        << int(c.mode) << " off " << c.offBefore);
        StationRig rig;
        QXMPAdapter* pAd = rig.Ad();
        Quiet(pAd);
        BulkOutBlock& bo = pAd->Usb.BulkOut;
        bo.DualBulkOutMode.Write(c.aggregation);
        bo.BulkAggregationLimit.Write(c.limit);
        bo.BulkAggregationMode = c.mode;
        pAd->Mlme.StaPeriodic.BulkAggregationOffSeconds = c.offBefore;
        STAMlmePeriodicExec(pAd);
        EXPECT_EQ(c.offAfter, pAd->Mlme.StaPeriodic.BulkAggregationOffSeconds);
        EXPECT_EQ(c.aggregationAfter, bo.DualBulkOutMode.Read());
        EXPECT_EQ(c.limitAfter, bo.BulkAggregationLimit.Read());
    }
}

TEST(MlmeStaPeriodic, AggregationSwitchedOffByAKeyExchangeComesBackAfterThirtyRuns) {
    StationRig rig;
    QXMPAdapter* pAd = rig.Ad();
    Quiet(pAd);
    BulkOutBlock& bo = pAd->Usb.BulkOut;
    bo.BulkAggregationMode = 0;
    bo.DualBulkOutMode.Write(0);
    bo.BulkAggregationLimit.Write(0);
    // This makes 29 runs, seconds 1 to 29; the run after the first check is the thirtieth.
    for (int second = 1; second < 30; ++second) STAMlmePeriodicExec(pAd);
    EXPECT_EQ(0, bo.DualBulkOutMode.Read()) << "still off after 29 seconds";
    STAMlmePeriodicExec(pAd);
    EXPECT_EQ(1, bo.DualBulkOutMode.Read());
    EXPECT_EQ(0x7000u, bo.BulkAggregationLimit.Read());
}

TEST(MlmeStaPeriodic, ConnectedMediaStateReportedAfterThreeSecondsWithoutBeacon) {
    struct Case {
        ULONG secondsWithoutBeacon;
        ULONG media;
        ULONG reported;
        ULONG reportedAfter;
    };
    // The report is made at exactly 3 seconds, not from 3 on: 2 and 4 leave it alone. A
    // disconnected state is not passed on, even at 3.
    const Case cases[] = {
        {3, MEDIA_STATE_CONNECTED, MEDIA_STATE_DISCONNECTED, MEDIA_STATE_CONNECTED},
        {2, MEDIA_STATE_CONNECTED, MEDIA_STATE_DISCONNECTED, MEDIA_STATE_DISCONNECTED},
        {4, MEDIA_STATE_CONNECTED, MEDIA_STATE_DISCONNECTED, MEDIA_STATE_DISCONNECTED},
        {3, MEDIA_STATE_DISCONNECTED, MEDIA_STATE_CONNECTED, MEDIA_STATE_CONNECTED},  // only the connected state
        {3, MEDIA_STATE_CONNECTED, MEDIA_STATE_CONNECTED, MEDIA_STATE_CONNECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.secondsWithoutBeacon << " s, media " << c.media << " reported "
                                        << c.reported);
        StationRig rig;
        QXMPAdapter* pAd = rig.Ad();
        Quiet(pAd);
        pAd->Mlme.Tick.SecondsWithoutBeacon.Write(c.secondsWithoutBeacon);
        pAd->Sta.Cfg.MediaState.Write(c.media);
        pAd->Sta.Cfg.MediaStateReported.Write(c.reported);
        STAMlmePeriodicExec(pAd);
        EXPECT_EQ(c.reportedAfter, pAd->Sta.Cfg.MediaStateReported.Read());
    }
}

TEST(MlmeStaPeriodic, VideoPriorityFramesForceTheBestEffortAifsn) {
    constexpr uint16_t EDCA_BE = 0x1300;
    struct Case {
        const char* name;
        ULONG op;
        UCHAR watch;
        UCHAR seen;
        uint32_t edca;
        std::vector<uint32_t> writes;
        UCHAR seenAfter;
    };
    // AIFSN is the nibble at bits 8 to 11, so 0xA273 becomes 0xA473 and the other fields are kept.
    // The seen flag is consumed even when the register already holds 4, but stays set while the
    // watch is off or there is no infrastructure link.
    const Case cases[] = {
        {"frame seen: AIFSN 4", INFRA, 1, 1, 0x0000A273, {0x0000A473}, 0},
        {"already 4: no write", INFRA, 1, 1, 0x0000A473, {}, 0},
        {"nothing seen", INFRA, 1, 0, 0x0000A273, {}, 0},
        {"watch off", INFRA, 0, 1, 0x0000A273, {}, 1},
        {"no infrastructure link", ADHOC, 1, 1, 0x0000A273, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationRig rig;
        QXMPAdapter* pAd = rig.Ad();
        Quiet(pAd);
        pAd->Mlme.OpStatusFlags.Write(c.op);
        pAd->Data.RxData.Tid5Watch.Write(c.watch);
        pAd->Data.RxData.Tid5Seen.Write(c.seen);
        rig.SetMac(EDCA_BE, c.edca);
        STAMlmePeriodicExec(pAd);
        EXPECT_EQ(c.writes, rig.Written(EDCA_BE));
        EXPECT_EQ(c.seenAfter, pAd->Data.RxData.Tid5Seen.Read());
    }
}

TEST(MlmeStaPeriodic, SilentAdhocNetworkDropsItsPeersOnce) {
    struct Case {
        const char* name;
        ULONG silentMs;
        bool lost;
    };
    const Case cases[] = {{"10001 ms of silence", 10001, true}, {"10000 ms is not yet", 10000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationRig rig;
        QXMPAdapter* pAd = rig.Ad();
        Quiet(pAd);
        NdisMSleep(20000000);
        const ULONG now = rig.SampleUpTime();
        pAd->Mlme.OpStatusFlags.Write(ADHOC | CONNECTED);
        pAd->Sta.Cfg.MediaState.Write(MEDIA_STATE_CONNECTED);
        pAd->Data.RxStats.LastBssRxTime.Write(now - c.silentMs);
        std::vector<MacTableEntry*> peers;
        for (UCHAR last : {0x02, 0x05}) {
            const UCHAR address[6] = {0x02, 0x11, 0x22, 0x33, 0x44, last};
            peers.push_back(MacTableInsertEntry(pAd, address, TRUE));
            ASSERT_NE(nullptr, peers.back());
            // Heard just now: peer aging leaves it alone.
            pAd->Sta.ConnectedBeacon.PeerTimes[peers.back()->Aid].LastBeaconRxTime = now;
        }
        CallTrace calls;
        STAMlmePeriodicExec(pAd);
        EXPECT_EQ(c.lost ? 0u : CONNECTED, pAd->Mlme.OpStatusFlags.Read() & CONNECTED);
        EXPECT_EQ(c.lost ? MEDIA_STATE_DISCONNECTED : MEDIA_STATE_CONNECTED, pAd->Sta.Cfg.MediaState.Read());
        for (const MacTableEntry* peer : peers) EXPECT_EQ(c.lost ? 0 : 1, peer->ValidAsClient);
        EXPECT_EQ(c.lost ? 0u : 2u, pAd->Ap.MacTab.Size.Read());
        // Dropping the network takes the place of peer aging in that run, so the check is called
        // only when the network is kept.
        EXPECT_EQ(c.lost ? 0 : 1, calls.Count("STAPeerAgingCheck"));
        if (c.lost) EXPECT_EQ(now, pAd->Mlme.StaPeriodic.LastScanTime.Read());
        // The connected bit is gone: the next run ages peers instead of dropping them again.
        calls.Clear();
        // The up time is not sampled again, so the row at 10000 ms is still not over the limit in
        // this run.
        STAMlmePeriodicExec(pAd);
        EXPECT_EQ(1, calls.Count("STAPeerAgingCheck"));
    }
}

TEST(MlmeStaPeriodic, WeakSignalOrSilentBusyLinkLooksForAFasterRoam) {
    struct Case {
        const char* name;
        ULONG ccxWord;
        CHAR rssi;
        ULONG traffic;
        ULONG silentMs;
        UCHAR preset;        // the roaming preset: a weak signal roams only under light traffic
        UCHAR silenceMs;     // the configured silence before a busy link roams
        int roams;
    };
    // In the control word 0x20 switches roaming by signal on and the byte from bit 8 holds the
    // threshold without its sign: 70 << 8 means -70 dBm, and a reading equal to it is weak. Bit 28
    // switches roaming of a busy link on, which takes 50 frames a second and a silence longer than
    // the configured one, 31 ms for 30.
    const Case cases[] = {
        {"-75 dBm below a -70 threshold", 0x20 | (70u << 8), -75, 0, 0, 0, 30, 1},
        {"-70 dBm at the threshold", 0x20 | (70u << 8), -70, 0, 0, 0, 30, 1},
        {"-65 dBm above it", 0x20 | (70u << 8), -65, 0, 0, 0, 30, 0},
        {"weak, but the RSSI roaming bit is clear", 70u << 8, -75, 0, 0, 0, 30, 0},
        {"weak and busy, no preset", 0x20 | (70u << 8), -75, 50, 0, 0, 30, 1},
        {"weak and busy, preset", 0x20 | (70u << 8), -75, 50, 0, 1, 30, 0},
        {"weak, 49 frames a second, preset", 0x20 | (70u << 8), -75, 49, 0, 1, 30, 1},
        {"busy and silent 31 ms", 0x10000000, -40, 50, 31, 0, 30, 1},
        {"busy and silent 30 ms", 0x10000000, -40, 50, 30, 0, 30, 0},
        {"busy and silent 100 ms of 100", 0x10000000, -40, 50, 100, 0, 100, 0},
        {"busy and silent 101 ms of 100", 0x10000000, -40, 50, 101, 0, 100, 1},
        {"silent but 49 frames a second", 0x10000000, -40, 49, 500, 0, 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationRig rig;
        QXMPAdapter* pAd = rig.Ad();
        Quiet(pAd);
        NdisMSleep(10000000);
        const ULONG now = rig.SampleUpTime();
        pAd->Mlme.OpStatusFlags.Write(INFRA);
        pAd->Ext.Cfg.CcxControlWord.Write(c.ccxWord);
        pAd->Sta.Cfg.RoamPresetActive = c.preset;
        pAd->Sta.Cfg.CcxRoamInterval = c.silenceMs;
        pAd->Data.RxSignal.LastRssi0.Write(c.rssi);
        // The other two readings are far weaker. The -65 dBm row still does not roam, so it is not
        // the weakest reading that decides.
        pAd->Data.RxSignal.LastRssi1.Write(-99);
        pAd->Data.RxSignal.LastRssi2.Write(-99);
        pAd->Data.OneSecTrafficCount.Write(c.traffic);
        pAd->Data.RxStats.LastBssRxTime.Write(now - c.silentMs);
        CallTrace calls;
        STAMlmePeriodicExec(pAd);
        EXPECT_EQ(c.roams, calls.Count("MlmeCheckForFastRoaming"));
    }
}

TEST(MlmeStaPeriodic, ReceiveGainResetWhenTheBssIsSilentAndTrafficLow) {
    struct Case {
        const char* name;
        ULONG silentMs;
        ULONGLONG goodFrames;  // received in the last second
        ULONG sent;            // sent in the last second
        bool scanning;
        int resets;
    };
    // Received and sent frames are added: 300 + 299 = 599 is low traffic, 300 + 300 = 600 is not.
    // The reset also needs silence, 1001 ms here, and no scan in progress.
    const Case cases[] = {
        {"silent, 599 frames", 1001, 300, 299, false, 1},
        {"silent, 600 frames", 1001, 300, 300, false, 0},
        {"heard", 500, 0, 0, false, 0},
        {"silent but scanning", 1001, 0, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationRig rig;
        QXMPAdapter* pAd = rig.Ad();
        Quiet(pAd);
        NdisMSleep(10000000);
        const ULONG now = rig.SampleUpTime();
        pAd->Mlme.OpStatusFlags.Write(INFRA);
        pAd->Data.RxStats.LastBssRxTime.Write(now - c.silentMs);
        // The received count is cumulative and measured from this mark: 1300 - 1000 gives 300
        // frames for the last second.
        pAd->Mlme.StaPeriodic.RxGoodFrameMark = 1000;
        pAd->Data.RxStats.RxGoodFrameCount.Write(1000 + c.goodFrames);
        pAd->Cmd.Periodic.RateTxLastSecondCount[0] = c.sent;
        if (c.scanning) QXMPSetFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
        CallTrace calls;
        STAMlmePeriodicExec(pAd);
        // D4BC, 2.4 GHz: the initial gain 2G + 28 on both receive paths.
        const uint8_t initial = static_cast<uint8_t>(2 * static_cast<CHAR>(pAd->Chip.EepromSettings.LnaGain[0]) + 28);
        std::vector<uint8_t> r66;
        for (const asic_test::Write& w : rig.Asic().Writes().Of(asic_test::Kind::BBP))
            if (w.reg == 66) r66.push_back(static_cast<uint8_t>(w.value));
        // A reset writes register 66 once for each of the two receive paths. The round brackets
        // matter: they build 2 * resets copies, an empty list for 0, where braces would make a
        // list of two values.
        EXPECT_EQ(std::vector<uint8_t>(2 * c.resets, initial), r66);
    }
}

TEST(MlmeStaPeriodic, FrequencyCalibrationOnlyWhenLinkedAndNotHeldOff) {
    struct Case {
        const char* name;
        UCHAR enabled;
        ULONG op;
        UCHAR holdOff;
        int runs;
    };
    // Calibration runs only when it is enabled, INFRA is set and no hold-off is counting; each of
    // the last three rows breaks one of these.
    const Case cases[] = {
        {"enabled and linked", 1, INFRA, 0, 1},
        {"disabled", 0, INFRA, 0, 0},
        {"no infrastructure link", 1, ADHOC, 0, 0},
        {"VCO calibration hold-off", 1, INFRA, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationRig rig;
        QXMPAdapter* pAd = rig.Ad();
        Quiet(pAd);
        pAd->Radio.Cfg.FreqCalSwitch = c.enabled;
        pAd->Mlme.OpStatusFlags.Write(c.op);
        pAd->Cmd.Periodic.VcoCalCountdown.Write(c.holdOff);
        pAd->Data.RxStats.LastBssRxTime.Write(rig.SampleUpTime());
        // A run at a paced tick ends the calibration's first round: that shows it ran.
        pAd->Radio.FreqTrack.FirstRound.Write(1);
        pAd->Radio.FreqTrack.Active.Write(0);
        pAd->Cmd.Periodic.PeriodicTickCount.Write(100);
        STAMlmePeriodicExec(pAd);
        EXPECT_EQ(c.runs == 1 ? 0 : 1, pAd->Radio.FreqTrack.FirstRound.Read());
    }
}
