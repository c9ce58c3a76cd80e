// The configuration, network-type, RSSI-trigger and desired-rates requests of the station set
// handler, the command that powers an idle RF up for them, and the traffic count the list
// scan reads. Frequencies are the 802.11 channel centres; statuses and limits from the design.
#include "tests/oid/sta_set_connect_rig.h"

#include <algorithm>
#include <initializer_list>

#include "driver/chip/radio_power.h"

using namespace sta_set_test;

namespace {

// Builds little-endian request buffers, sends them through SetRig::Set, and compares the returned
// status with the adapter's fields and with the commands left in the queue. Table cases each get a
// new SetRig, so nothing stored or queued by one case reaches the next. Set calls the handler
// alone, so a command it posts is still waiting when the checks run; the tests of the commands
// themselves use Exec. Commands and CommandCodes empty the queue as they read it, so a test calls
// one of them once per request. The configuration tests fill the channel list first, because the
// requested channel is checked against it.
Bytes Configuration(ULONG beaconPeriod, ULONG atim, ULONG dsConfigKhz) {
    Bytes b(32, 0);
    // The first word is the buffer's own length, and the last 16 of the 32 bytes stay zero.
    const ULONG words[] = {32, beaconPeriod, atim, dsConfigKhz};
    for (size_t i = 0; i < 4; ++i) std::memcpy(&b[4 * i], U32(words[i]).data(), 4);
    return b;
}

void ChannelList(SetRig& r, std::initializer_list<UCHAR> channels) {
    ScanChannelList& list = r->Sta.Cfg.ChannelList;
    // The reset puts Count back to 0, so the channels land from Entry[0] on in the order given.
    // That order matters: {3, 6, 11} makes 3 the fallback channel.
    list = {};
    for (UCHAR c : channels) list.Entry[list.Count++].Channel = c;
}

}  // namespace

// ---- Configuration ----

TEST(StaSetConfiguration, ChannelFromTheCentreFrequency) {
    struct Case {
        ULONG khz;
        UCHAR channel;
    };
    // In the 2.4 GHz band the centre is 2407 + 5n MHz, so 2437000 kHz gives channel 6; channel 14
    // at 2484 MHz stands outside that rule. In the 5 GHz band it is 5000 + 5n, so 5180000 gives 36
    // and 5200000 gives 40. The match is exact: 2413000 is 1 MHz off channel 1 and gets 1 as the
    // default, as does 5185000, which lies between two channels.
    const Case cases[] = {
        {2412000, 1},   {2437000, 6},   {2472000, 13},  {2484000, 14},  {5170000, 34},  {5180000, 36},
        {5190000, 38},  {5210000, 42},  {5240000, 48},  {5260000, 52},  {5320000, 64},  {5500000, 100},
        {5700000, 140}, {5745000, 149}, {5825000, 165}, {5835000, 167}, {5855000, 171}, {5865000, 173},
        // Frequencies that name no channel of the table.
        {5200000, 40},
        {2413000, 1},   {2477000, 1},   {5185000, 1},   {5160000, 1},   {5720000, 1},   {0, 1},
        {0xFFFFFFFF, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.khz);
        // The conversion is checked alone first, so a failure here can be told from one in the
        // handler's list lookup below.
        EXPECT_EQ(c.channel, DsConfigToChannel(c.khz));
        SetRig rig;
        // The list holds every channel the table expects; otherwise the handler would replace a
        // correctly converted channel with the first entry.
        ChannelList(rig, {1, 6, 11, 13, 14, 34, 36, 38, 40, 42, 48, 52, 64, 100, 140, 149, 165, 167, 171, 173});
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_CONFIGURATION, Configuration(100, 0, c.khz)));
        // The channel has to reach both the station configuration and the MLME's working copy.
        EXPECT_EQ(c.channel, rig->Sta.Cfg.Channel.Read());
        EXPECT_EQ(c.channel, rig->Sta.MlmeAux.Channel.Read());
    }
}

TEST(StaSetConfiguration, ChannelOutsideTheListBecomesTheFirstChannel) {
    SetRig rig;
    ChannelList(rig, {3, 6, 11});
    // Index 2 points at channel 11, so a fallback that followed the scan position would give 11
    // instead of the first entry, 3.
    rig->Sta.Cfg.ScanChannelIndex = 2;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_CONFIGURATION, Configuration(100, 0, 5180000)));
    EXPECT_EQ(3, rig->Sta.Cfg.Channel.Read());
    EXPECT_EQ(3, rig->Sta.MlmeAux.Channel.Read());
}

TEST(StaSetConfiguration, BeaconPeriodAndAtimWindow) {
    struct Case {
        ULONG period;
        USHORT kept;
        ULONG atim;
        USHORT atimKept;
    };
    // Periods from 20 to 200 are kept and others become 100 without failing the request: 19 and
    // 201 both give 100. The ATIM window keeps its low 16 bits, so 0x12345 becomes 0x2345 and
    // 0x10000 becomes 0.
    const Case cases[] = {{10, 100, 0, 0}, {19, 100, 2, 2}, {20, 20, 0x12345, 0x2345}, {200, 200, 0xFFFF, 0xFFFF},
                          {201, 100, 0x10000, 0}, {0x80000064, 100, 5, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        SetRig rig;
        ChannelList(rig, {1, 6});
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_CONFIGURATION, Configuration(c.period, c.atim, 2437000)));
        EXPECT_EQ(c.kept, rig->Sta.Cfg.BeaconPeriod);
        EXPECT_EQ(c.atimKept, rig->Sta.Cfg.AtimWindow);
        // An accepted configuration marks a reconnect as pending; outside test mode it posts no
        // command for it.
        EXPECT_EQ(1, rig->Sta.Cfg.ReconnectPending);
        EXPECT_TRUE(rig.Commands().empty());
        EXPECT_TRUE(rig.ChipUntouched());
    }
}

TEST(StaSetConfiguration, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        Bytes buffer;
        ULONG op;
        NDIS_STATUS status;
    };
    // The length must be exactly 32, so one byte either way is refused. The connected case has a
    // well-formed buffer, which leaves the link state as the only reason for its refusal.
    const Case cases[] = {
        {"31 bytes", Bytes(31, 0), 0, NDIS_STATUS_INVALID_LENGTH},
        {"33 bytes", Bytes(33, 0), 0, NDIS_STATUS_INVALID_LENGTH},
        {"connected", Configuration(50, 0, 2437000), OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED,
         NDIS_STATUS_NOT_ACCEPTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRig rig;
        ChannelList(rig, {1, 6});
        rig.SetOp(c.op);
        // Channel 1 and period 100 differ from the 6 and 50 asked for in the connected case, so a
        // partly applied request would show.
        rig->Sta.Cfg.Channel.Write(1);
        rig->Sta.Cfg.BeaconPeriod = 100;
        EXPECT_EQ(c.status, rig.Set(OID_802_11_CONFIGURATION, c.buffer));
        EXPECT_EQ(1, rig->Sta.Cfg.Channel.Read());
        EXPECT_EQ(100, rig->Sta.Cfg.BeaconPeriod);
        EXPECT_EQ(0, rig->Sta.Cfg.ReconnectPending);
        EXPECT_TRUE(rig.Commands().empty());
    }
}

TEST(StaSetConfiguration, TestModeDefersItUnderItsOwnCode) {
    struct Case {
        ULONG oid;
        ULONG deferred;
    };
    // The standard value and its set-class form 0x0D810211 are both posted under the standard
    // code, while OID_QXC_CONFIGURATION_SET is posted under its own.
    for (const Case& c : {Case{OID_802_11_CONFIGURATION, OID_802_11_CONFIGURATION},
                          Case{0x0D810211, OID_802_11_CONFIGURATION}, Case{OID_QXC_CONFIGURATION_SET, OID_QXC_CONFIGURATION_SET}}) {
        SCOPED_TRACE(c.oid);
        SetRig rig;
        ChannelList(rig, {1, 6});
        // This switch selects the deferred path. It also lifts the connected check that refuses
        // the same link state in RefusalsChangeNothing.
        rig->Cmd.CmdThread.MonitorModeOn.Write(1);
        rig.SetOp(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED);   // allowed in test mode
        const Bytes config = Configuration(100, 0, 2437000);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(c.oid, config));
        // The channel is already stored when the handler returns, although the whole buffer is
        // posted as well.
        EXPECT_EQ(6, rig->Sta.Cfg.Channel.Read());
        const auto commands = rig.Commands();
        ASSERT_EQ(1u, commands.size());
        EXPECT_EQ(c.deferred, commands[0].Code);
        EXPECT_EQ(1, commands[0].FromNdis);
        EXPECT_EQ(config, commands[0].Arg);
    }
}

TEST(StaSetConfiguration, BusyConnectControlIsRestartedAtOnce) {
    SetRig rig;
    ChannelList(rig, {1, 6});
    // Any state other than idle would do as long as connect control counts as busy. Nothing runs
    // its queue here, so the return to CNTL_IDLE has to happen inside the request.
    SetCntlState(rig.pAd(), CNTL_WAIT_JOIN);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_CONFIGURATION, Configuration(100, 0, 2437000)));
    EXPECT_EQ(CNTL_IDLE, CntlStateOf(rig.pAd()));
}

TEST(StaSetConfiguration, EmptiesTheTransmitterLogAndLeavesTheRadioToTheCommandThread) {
    struct Case {
        const char* name;
        UCHAR logOn;
        bool idleRadioOff;
    };
    // The RF has to be powered up only when the log is on and idle power saving has switched the
    // RF off. The third case has the RF off but the log off too, and so expects no command.
    const Case cases[] = {{"log on, radio up", 1, false}, {"log on, RF idle", 1, true}, {"log off", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRig rig;
        ChannelList(rig, {1, 6});
        RxSampleLog& log = rig->Data.RxSamples;
        log.Enabled.Write(c.logOn);
        // Non-zero starting contents make a cleared log distinguishable from an untouched one:
        // with the log off, the count must still be 300 and the fill must remain.
        log.RecordCount = 300;
        std::memset(log.Record, 0x77, sizeof(log.Record));
        if (c.idleRadioOff) QXMPSetFlag(rig.pAd(), ADAPTER_FLAG_IDLE_RADIO_OFF);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_802_11_CONFIGURATION, Configuration(100, 0, 2437000)));
        // The whole record array is examined as raw bytes, so clearing only the 300 counted
        // records would not pass if the array is larger.
        const auto* bytes = reinterpret_cast<const UCHAR*>(log.Record);
        const bool zeroed = std::all_of(bytes, bytes + sizeof(log.Record), [](UCHAR b) { return b == 0; });
        EXPECT_EQ(c.logOn != 0, zeroed);
        EXPECT_EQ(c.logOn ? 0u : 300u, log.RecordCount);
        EXPECT_EQ(c.logOn && c.idleRadioOff ? std::vector<ULONG>{INTCMD_IDLE_RADIO_ON} : std::vector<ULONG>{},
                  rig.CommandCodes());
        // The request itself touched no register.
        EXPECT_TRUE(rig.ChipUntouched());
        // The flag is still as it was set, because the handler has only posted
        // INTCMD_IDLE_RADIO_ON and nothing has run it yet.
        EXPECT_EQ(c.idleRadioOff, QXMPTestFlag(rig.pAd(), ADAPTER_FLAG_IDLE_RADIO_OFF) != 0);
    }
}

TEST(IdleRadioOnCommand, PowersTheRfUpOnlyWhenIdlePowerSavingSwitchedItOff) {
    for (bool idle : {true, false}) {
        SCOPED_TRACE(idle);
        SetRig rig;
        if (idle) QXMPSetFlag(rig.pAd(), ADAPTER_FLAG_IDLE_RADIO_OFF);
        rig.Exec(INTCMD_IDLE_RADIO_ON);
        // The flag is clear after the command in both runs, so the control log has to tell them
        // apart. The rig empties that log when it is built, which means any entry comes from this
        // command.
        EXPECT_FALSE(QXMPTestFlag(rig.pAd(), ADAPTER_FLAG_IDLE_RADIO_OFF));
        EXPECT_EQ(idle, !rig.device().ControlLog().empty());
    }
}

// ---- Network type, RSSI trigger, desired rates ----

TEST(StaSetNetworkTypeInUse, ValidTypesAreDeferredUnderTheStandardValue) {
    struct Case {
        Bytes buffer;
        NDIS_STATUS status;
    };
    // Values 1 to 4 are accepted; 0 (FH) and 5 lie just outside. 0x80000001 has the low byte of a
    // valid type, so it shows that the full 32-bit word is compared. The buffer must be exactly 4
    // bytes, and 8 is refused as well as 3.
    const Case cases[] = {
        {U32(Ndis802_11DS), NDIS_STATUS_SUCCESS},      {U32(Ndis802_11OFDM5), NDIS_STATUS_SUCCESS},
        {U32(Ndis802_11OFDM24), NDIS_STATUS_SUCCESS},  {U32(4), NDIS_STATUS_SUCCESS},
        {U32(Ndis802_11FH), NDIS_STATUS_INVALID_DATA}, {U32(5), NDIS_STATUS_INVALID_DATA},
        {U32(0x80000001), NDIS_STATUS_INVALID_DATA},   {Bytes(3, 1), NDIS_STATUS_INVALID_LENGTH},
        {Bytes(8, 1), NDIS_STATUS_INVALID_LENGTH},
    };
    for (ULONG oid : {OID_802_11_NETWORK_TYPE_IN_USE, 0x0D810204u}) {
        for (const Case& c : cases) {
            // The value is decoded for the trace only when there are 4 bytes, since GetLe32 would
            // read past the end of the 3-byte buffer.
            SCOPED_TRACE(std::to_string(oid) + " " + std::to_string(c.buffer.size()) + " " +
                         std::to_string(c.buffer.size() == 4 ? GetLe32(c.buffer.data()) : 0));
            SetRig rig;
            EXPECT_EQ(c.status, rig.Set(oid, c.buffer));
            const auto commands = rig.Commands();
            if (c.status != NDIS_STATUS_SUCCESS) {
                EXPECT_TRUE(commands.empty());
                // A refused request leaves no commands[0] to look at.
                continue;
            }
            ASSERT_EQ(1u, commands.size());
            // Both OID forms arrive at the command thread under the one standard code.
            EXPECT_EQ(OID_802_11_NETWORK_TYPE_IN_USE, commands[0].Code);
            EXPECT_EQ(1, commands[0].FromNdis);
            EXPECT_EQ(c.buffer, commands[0].Arg);
        }
    }
}

TEST(StaSetRssiTrigger, StoredWithTheEepromOffsetWithinMinus200ToMinus10) {
    struct Case {
        Bytes buffer;
        CHAR offset;
        NDIS_STATUS status;
        UCHAR stored;
    };
    // The stored byte is the low byte of trigger plus offset: -60 is 0xC4, so an offset of 5 gives
    // 0xC9 (-55) and -3 gives 0xC1 (-63). The limits are inclusive, with -201 and -9 just outside.
    // For a refused request the expected 0 means the trigger still has its starting value.
    const Case cases[] = {
        {U32(ULONG(-200)), 0, NDIS_STATUS_SUCCESS, 0x38},   // -200 = 0x...FF38
        {U32(ULONG(-10)), 0, NDIS_STATUS_SUCCESS, 0xF6},
        {U32(ULONG(-60)), 5, NDIS_STATUS_SUCCESS, 0xC4 + 5},
        {U32(ULONG(-60)), -3, NDIS_STATUS_SUCCESS, 0xC4 - 3},
        {U32(ULONG(-201)), 0, NDIS_STATUS_INVALID_DATA, 0},
        {U32(ULONG(-9)), 0, NDIS_STATUS_INVALID_DATA, 0},
        {U32(10), 0, NDIS_STATUS_INVALID_DATA, 0},
        {Bytes(2, 0), 0, NDIS_STATUS_INVALID_LENGTH, 0},
        {Bytes(5, 0), 0, NDIS_STATUS_INVALID_LENGTH, 0},
    };
    for (ULONG oid : {OID_802_11_RSSI_TRIGGER, 0x0D810207u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(oid) + " " + std::to_string(c.buffer.size() == 4 ? LONG(GetLe32(c.buffer.data())) : 0));
            SetRig rig;
            rig->Chip.EepromCfg.RssiToDbmOffset = c.offset;
            EXPECT_EQ(c.status, rig.Set(oid, c.buffer));
            EXPECT_EQ(c.stored, rig->Oid.RssiTrigger);
        }
    }
}

TEST(StaSetDesiredRates, EightRateBytesGoToTheCommandThread) {
    const Bytes rates = {0x82, 0x84, 0x8B, 0x96, 0x0C, 0x12, 0x18, 0x24};
    // All three OIDs lead to the same internal command, and the eight bytes must arrive unchanged
    // and in order.
    for (ULONG oid : {OID_802_11_DESIRED_RATES, 0x0D810210u, OID_QXC_DESIRED_RATES_SET}) {
        SCOPED_TRACE(oid);
        SetRig rig;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(oid, rates));
        const auto commands = rig.Commands();
        ASSERT_EQ(1u, commands.size());
        EXPECT_EQ(INTCMD_UPDATE_TX_RATES, commands[0].Code);
        EXPECT_EQ(rates, commands[0].Arg);
    }
}

TEST(StaSetDesiredRates, RefusedOrIgnored) {
    struct Case {
        const char* name;
        Bytes buffer;
        ULONG p2pState;
        NDIS_STATUS status;
    };
    // A wrong length is an error, but in the two group-owner states a well-formed request reports
    // success and is dropped. The empty queue is what separates that from a request carried out.
    const Case cases[] = {
        {"7 bytes", Bytes(7, 2), 0, NDIS_STATUS_INVALID_LENGTH},
        {"9 bytes", Bytes(9, 2), 0, NDIS_STATUS_INVALID_LENGTH},
        {"group owner admits", Bytes(8, 2), P2P_GO_ASSOC_AUTH, NDIS_STATUS_SUCCESS},
        {"group owner", Bytes(8, 2), P2P_I_AM_GO_OP, NDIS_STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRig rig;
        rig->P2p.Ctl.ConnectState = c.p2pState;
        EXPECT_EQ(c.status, rig.Set(OID_802_11_DESIRED_RATES, c.buffer));
        EXPECT_TRUE(rig.Commands().empty());
    }
}

TEST(StaSetConnect, DeferralsTheCommandQueueRefusesReturnResources) {
    struct Case {
        ULONG oid;
        Bytes buffer;
    };
    // Both buffers are valid, so the only thing that can fail is posting to the closed queue. The
    // handler must pass that failure on and not report success for work that will not be done.
    const Case cases[] = {
        {OID_802_11_NETWORK_TYPE_IN_USE, U32(Ndis802_11DS)},
        {OID_802_11_DESIRED_RATES, Bytes(8, 0x82)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid);
        SetRig rig;
        QXMPSetFlag(rig.pAd(), ADAPTER_FLAG_CMDQ_CLOSED);
        EXPECT_EQ(NDIS_STATUS_RESOURCES, rig.Set(c.oid, c.buffer));
    }
}

// ---- The traffic count of the last rate-adaptation period ----

TEST(RateAdaptTrafficLatch, EachRunLatchesTheFramesSinceThePreviousOne) {
    SetRig rig;
    // The first run sets the baseline, so frames counted before it cannot enter the checks below.
    rig.Exec(INTCMD_RATE_ADAPT);
    // Sent and received frames are added together: 25 + 40 gives the 65 expected after the next
    // run.
    rig->Data.CompletedSendCount.Add(25);
    rig->Data.RxDataFrameCount.Add(40);
    rig.Exec(INTCMD_RATE_ADAPT);
    EXPECT_EQ(65u, rig->Cmd.Periodic.TrafficFramesLastPeriod.Read());
    // Expecting 3 and not 68 shows that the latch holds the increase since the last run, not a
    // running total.
    rig->Data.RxDataFrameCount.Add(3);
    rig.Exec(INTCMD_RATE_ADAPT);
    EXPECT_EQ(3u, rig->Cmd.Periodic.TrafficFramesLastPeriod.Read());
    // A period without traffic must latch 0. If the old value stayed, the list scan would go on
    // seeing traffic that has ended.
    rig.Exec(INTCMD_RATE_ADAPT);
    EXPECT_EQ(0u, rig->Cmd.Periodic.TrafficFramesLastPeriod.Read());
}
