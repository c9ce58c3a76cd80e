// The per-frame receive steps, fed through the record walk as the bulk-in completion does:
// the HT rule, the counters, monitor mode, the RSSI log and signal statistics, the hand-off
// of management frames (with the protected-management-frame rules) to the MLME queue, of
// block-ack requests to the reordering and of data frames to the data-frame steps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/core/mlme_messages.h"
#include "driver/data/rx_drop.h"
#include "driver/include/adapter.h"
#include "driver/radio/rssi_convert.h"
#include "tests/support/rx_frame_support.h"

using namespace rx_frame_test;

namespace {

Bytes Beacon(size_t length = 80, uint16_t seq = 10) {
    return Frame80211(FC_BEACON_FRAME, RX_BROADCAST, RX_BSSID, RX_BSSID, seq, Body(length - 24));
}
constexpr uint32_t BEACON_INFO = INFO_BCAST | INFO_MY_BSS;

Bytes DataFromAp(size_t length = 100, uint16_t seq = 20) {
    return Frame80211(FC_DATA_FRAME | FC_FLAG_FROM_DS, RX_OWN, RX_BSSID, RX_OTHER, seq, Body(length - 24));
}
constexpr uint32_t DATA_INFO = INFO_U2M | INFO_MY_BSS;

// An acknowledgement: frame control, duration, receiver (10 bytes).
Bytes Ack() {
    Bytes f = Frame80211(FC_ACK_FRAME, RX_OWN, RX_OWN, RX_OWN, 0, {});
    f.resize(10);
    return f;
}

rx_test::WiSpec Phy(uint8_t phyMode, uint8_t mcs = 0, uint8_t stbc = 0) {
    rx_test::WiSpec w;
    w.phyMode = phyMode;
    w.mcs = mcs;
    w.stbc = stbc;
    return w;
}

}  // namespace

// An HT-mixed or greenfield frame while HT is unusable (RF IC 6, board 0x27, or WEP/TKIP with
// the no-HT option) is dropped with the rest of its buffer; STBC HT frames are counted dropped
// or not; VHT and legacy frames are never subject to the rule.
TEST(RxFrameSteps, HtRuleDropsTheFrameAndTheRestOfTheBuffer) {
    struct Case {
        const char* name;
        uint8_t phyMode, stbc, rfIc, boardId, prohibit;
        ULONG encryption;
        bool dropped;
        ULONG stbcCount;
    } cases[] = {
        {"HT mixed, HT usable", 2, 1, 0, 0, 0, ENCRYPTION_DISABLED, false, 1},
        {"HT greenfield, RF IC 6", 3, 1, 6, 0, 0, ENCRYPTION_DISABLED, true, 1},
        {"HT mixed, board 0x27", 2, 0, 0, 0x27, 0, ENCRYPTION_DISABLED, true, 0},
        {"HT mixed, TKIP with the option", 2, 1, 0, 0, 1, ENCRYPTION_TKIP_ENABLED, true, 1},
        {"HT mixed, WEP with the option", 2, 0, 0, 0, 1, ENCRYPTION_WEP_ENABLED, true, 0},
        {"HT mixed, AES with the option", 2, 0, 0, 0, 1, ENCRYPTION_AES_ENABLED, false, 0},
        {"HT mixed, TKIP without the option", 2, 0, 0, 0, 0, ENCRYPTION_TKIP_ENABLED, false, 0},
        {"VHT, RF IC 6", 4, 1, 6, 0, 0, ENCRYPTION_DISABLED, false, 0},
        {"OFDM, board 0x27", 1, 0, 0, 0x27, 0, ENCRYPTION_DISABLED, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameRig rig;
        QXMPAdapter* pAd = rig.pAd();
        pAd->Chip.EepromSettings.RfIcType = c.rfIc;
        pAd->Chip.EepromSettings.EfuseBoardId = c.boardId;
        pAd->Rate.Cfg.ProhibitTkipOnHt = c.prohibit;
        pAd->Security.Cfg.EncryptionStatus.Write(c.encryption);
        const RxWalkResult walk = rig.Receive({rig.Record(Beacon(80, 1), BEACON_INFO, Phy(c.phyMode, 7, c.stbc)),
                                               rig.Record(Beacon(90, 2), BEACON_INFO, Phy(1))});
        EXPECT_EQ(walk.End, c.dropped ? RX_WALK_STOPPED : RX_WALK_DONE);
        EXPECT_EQ(pAd->Data.RxRawFrameCount.Read(), c.dropped ? 0u : 2u);
        EXPECT_EQ(rig.Mlme().size(), c.dropped ? 0u : 2u);
        EXPECT_EQ(pAd->Data.RxStats.RxStbcCount.Read(), c.stbcCount);
    }
}

// Every record adds M - 4 to both byte counters (never less than 0) and counts as a raw
// frame; frames shorter than 14 bytes fail the checks and count as errors; the rest count as
// good and checked.
TEST(RxFrameSteps, CountersOfEveryRecord) {
    struct Case {
        const char* name;
        Bytes frame;
        uint32_t rxInfo;
        ULONG bytes, good, errors, checked;
    } cases[] = {
        {"beacon of 100 bytes", Beacon(100), BEACON_INFO, 96, 1, 0, 1},
        {"acknowledgement (10 bytes)", Ack(), INFO_U2M, 6, 0, 1, 0},
        {"13-byte frame", Bytes{0xD4, 0, 0, 0, 2, 0x57, 0xA0, 0, 0, 9, 1, 2, 3}, INFO_U2M, 9, 0, 1, 0},
        {"3-byte frame", Bytes{0xD4, 0, 0}, INFO_U2M, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameRig rig;
        rig.Receive(rig.Record(c.frame, c.rxInfo));
        const RxFrameStats& s = rig.pAd()->Data.RxStats;
        EXPECT_EQ(rig.pAd()->Data.RxRawFrameCount.Read(), 1u);
        EXPECT_EQ(s.RxTrafficBytes.Read(), c.bytes);
        EXPECT_EQ(s.RxRateWindowBytes.Read(), c.bytes);
        EXPECT_EQ(s.RxGoodFrameCount.Read(), c.good);
        EXPECT_EQ(s.RxErrorCount.Read(), c.errors);
        EXPECT_EQ(s.RxCheckedFrameCount.Read(), c.checked);
    }
}

// In monitor mode every frame, also one with an FCS error, is indicated raw: its first 14
// bytes as the header and exactly the rest of the frame as the packet, then the
// receive-complete; nothing else happens to it and no error is counted. A frame shorter than
// the 14-byte header is not indicated (nothing past the frame is read) and is counted.
TEST(RxFrameSteps, MonitorModeIndicatesTheRawFrameExactly) {
    FrameRig rig;
    QXMPAdapter* pAd = rig.pAd();
    pAd->Data.MonitorMode.Write(1);
    const Bytes bad = Beacon(100, 3);
    const Bytes data = DataFromAp(60, 4);
    rig.Receive({rig.Record(bad, BEACON_INFO | INFO_CRC), rig.Record(data, DATA_INFO), rig.Record(Ack(), INFO_U2M)});

    const auto received = rig.Indications(IndicationKind::EthReceive);
    ASSERT_EQ(received.size(), 2u);
    const Bytes* frames[] = {&bad, &data};
    for (size_t i = 0; i < 2; ++i) {
        const Bytes& f = *frames[i];
        EXPECT_EQ(received[i].header, Bytes(f.begin(), f.begin() + 14));
        EXPECT_EQ(received[i].data, Bytes(f.begin() + 14, f.end()));
        EXPECT_EQ(received[i].packetSize, f.size() - 14);
    }
    EXPECT_EQ(rig.Indications(IndicationKind::EthReceiveComplete).size(), 2u);
    EXPECT_EQ(pAd->Data.RxStats.RxErrorCount.Read(), 0u);
    EXPECT_EQ(pAd->Data.RxStats.RxGoodFrameCount.Read(), 0u);
    EXPECT_EQ(pAd->Data.RxStats.RxTooShortCount.Read(), 1u);
    EXPECT_EQ(pAd->Data.RxDataFrameCount.Read(), 0u);
    EXPECT_TRUE(rig.Mlme().empty());
}

// A management frame reaches the MLME queue as it stands, with the WCID, the three raw RSSI
// bytes, gain 0 (not E1A4), the MPDU length and the channel the radio is on; the PHY word of
// the last management frame is rebuilt from the RxWI.
TEST(RxFrameSteps, ManagementFrameReachesTheMlmeQueue) {
    FrameRig rig;
    rx_test::WiSpec wi = Phy(1, 3);
    wi.wcid = 1;
    const uint8_t rssi[4] = {0xB0, 0xB5, 0xBA, 0};
    std::memcpy(wi.word2, rssi, 4);
    const Bytes beacon = Beacon(80);
    rig.Receive(rig.Record(beacon, BEACON_INFO, wi));

    const auto elems = rig.Mlme();
    ASSERT_EQ(elems.size(), 1u);
    const MlmeQueueElem& e = elems[0];
    EXPECT_EQ(e.Machine, MACHINE_SYNC);
    EXPECT_EQ(e.MsgType, SYNC_MSG_PEER_BEACON);
    EXPECT_EQ(e.MsgLen, 80u);
    EXPECT_EQ(e.Rssi0, 0xB0);
    EXPECT_EQ(e.Rssi1, 0xB5);
    EXPECT_EQ(e.Rssi2, 0xBA);
    EXPECT_EQ(e.Signal, 0);
    EXPECT_EQ(e.Wcid, 1);
    EXPECT_EQ(e.Channel, 36);
    EXPECT_EQ(Bytes(e.Msg, e.Msg + 80), beacon);
    const PhyCfg& phy = rig.pAd()->Data.RxStats.LastRxMgmtPhyCfg;
    EXPECT_EQ(READ_PHY_CFG_MODE(rig.pAd(), &phy), PHYCFG_MODE_OFDM);
    EXPECT_EQ(READ_PHY_CFG_MCS(rig.pAd(), &phy), 3u);
}

// The protected-management-frame rules, with PMF in use (configured, MFPC offered, AES):
// group deauthentications need the integrity check (there is no integrity group key, so it
// fails); unprotected unicast deauthentications pass with reason 6 or 7 only; unprotected
// action frames pass only as public actions (once the port is secured); protected frames
// pass when the hardware decrypted them (which leaves their CCMP header in front of the body)
// and are dropped when they cannot be decrypted, or when no rule would decrypt them.
TEST(RxFrameSteps, ProtectedManagementFrameRules) {
    struct Case {
        const char* name;
        bool pmf;
        UCHAR port;
        UCHAR option;
        uint16_t fc;
        bool group;
        Bytes body;
        uint32_t extraInfo;
        bool queued;
    } cases[] = {
        {"group deauth, PMF", true, PORT_SECURED, 0, FC_DEAUTH_FRAME, true, {7, 0}, 0, false},
        {"group deauth, no PMF", false, PORT_SECURED, 0, FC_DEAUTH_FRAME, true, {7, 0}, 0, true},
        {"group disassoc, PMF", true, PORT_SECURED, 0, FC_DISASSOC_FRAME, true, {7, 0}, 0, false},
        {"deauth reason 7, PMF", true, PORT_SECURED, 0, FC_DEAUTH_FRAME, false, {7, 0}, 0, true},
        {"disassoc reason 6, PMF", true, PORT_SECURED, 0, FC_DISASSOC_FRAME, false, {6, 0}, 0, true},
        {"deauth reason 1, PMF", true, PORT_SECURED, 0, FC_DEAUTH_FRAME, false, {1, 0}, 0, false},
        {"deauth reason 1, no PMF", false, PORT_SECURED, 0, FC_DEAUTH_FRAME, false, {1, 0}, 0, true},
        {"deauth reason 1, PMF, port not secured", true, PORT_NOT_SECURED, 0, FC_DEAUTH_FRAME, false, {1, 0}, 0, true},
        {"deauth reason 1, option byte", false, PORT_NOT_SECURED, 1, FC_DEAUTH_FRAME, false, {1, 0}, 0, false},
        {"deauth without reason, PMF", true, PORT_SECURED, 0, FC_DEAUTH_FRAME, false, {}, 0, false},
        {"block-ack action, PMF, secured", true, PORT_SECURED, 0, FC_ACTION_FRAME, false, {3, 0}, 0, false},
        {"block-ack action, PMF, not secured", true, PORT_NOT_SECURED, 0, FC_ACTION_FRAME, false, {3, 0}, 0, true},
        {"public action, PMF", true, PORT_SECURED, 0, FC_ACTION_FRAME, false, {4, 0}, 0, true},
        {"protected block-ack action, decrypted", true, PORT_SECURED, 0, FC_ACTION_FRAME | FC_FLAG_PROTECTED, false,
         {1, 0, 0, 0x20, 0, 0, 0, 0, 3, 0}, INFO_DECRYPTED, true},
        {"protected public action, decrypted", true, PORT_SECURED, 0, FC_ACTION_FRAME | FC_FLAG_PROTECTED, false,
         {1, 0, 0, 0x20, 0, 0, 0, 0, 4, 0}, INFO_DECRYPTED, false},
        {"protected deauth, decrypted", true, PORT_SECURED, 0, FC_DEAUTH_FRAME | FC_FLAG_PROTECTED, false,
         {1, 0, 0, 0x20, 0, 0, 0, 0, 1, 0}, INFO_DECRYPTED, true},
        {"protected action, not decryptable", true, PORT_SECURED, 0, FC_ACTION_FRAME | FC_FLAG_PROTECTED, false,
         Body(40), 0, false},
        // Left encrypted where no rule decrypts: ciphertext never reaches the MLME as a body.
        {"protected deauth left encrypted, no PMF", false, PORT_SECURED, 0, FC_DEAUTH_FRAME | FC_FLAG_PROTECTED,
         false, Body(40), 0, false},
        {"protected action left encrypted, port not secured", true, PORT_NOT_SECURED, 0,
         FC_ACTION_FRAME | FC_FLAG_PROTECTED, false, Body(40), 0, false},
        {"protected group deauth left encrypted", false, PORT_SECURED, 0, FC_DEAUTH_FRAME | FC_FLAG_PROTECTED,
         true, Body(40), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameRig rig;
        SecurityBlock& sec = rig.pAd()->Security;
        sec.Cfg.PmfConfig = c.pmf ? PMF_CONFIG_CAPABLE : 0;
        rig.pAd()->Sta.Connect.ApRsnCapabilities = RSN_CAP_MFPC;
        sec.Cfg.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
        sec.Cfg.PortSecured.Write(c.port);
        sec.Cfg.PmfOption = c.option;
        const Bytes frame = Frame80211(c.fc, c.group ? RX_BROADCAST : RX_OWN, RX_BSSID, RX_BSSID, 30, c.body);
        rig.Receive(rig.Record(frame, (c.group ? INFO_BCAST : INFO_U2M) | INFO_MY_BSS | c.extraInfo));
        EXPECT_EQ(rig.Mlme().size(), c.queued ? 1u : 0u);
        EXPECT_EQ(rig.pAd()->Data.RxStats.RxCheckedFrameCount.Read(), 1u) << "the frame passed the checks";
    }
}

// The vendor switch applies the robust-frame rules on a WEP link, where no software cipher
// protects management frames: a protected one is dropped as undecryptable, never taken as it
// stands.
TEST(RxFrameSteps, ProtectedManagementFrameUnderNoManagementCipher) {
    FrameRig rig;
    SecurityBlock& sec = rig.pAd()->Security;
    sec.Cfg.EncryptionStatus.Write(ENCRYPTION_WEP_ENABLED);
    sec.Cfg.PortSecured.Write(PORT_SECURED);
    sec.Cfg.PmfOption = 1;
    const Bytes frame = Frame80211(FC_DEAUTH_FRAME | FC_FLAG_PROTECTED, RX_OWN, RX_BSSID, RX_BSSID, 30, Body(40));
    rig.Receive(rig.Record(frame, INFO_U2M | INFO_MY_BSS));
    EXPECT_TRUE(rig.Mlme().empty());
    EXPECT_EQ(1u, RxDropCount(rig.pAd(), RX_DROP_DECRYPT));
}

// A block-ack request from the session's peer reaches the reordering: it moves the window
// and releases the frames held behind the missing one. With a wireless mode without HT (4)
// or past the HT modes (13) it is ignored.
TEST(RxFrameSteps, BlockAckRequestReachesTheReordering) {
    for (UCHAR mode : {UCHAR(9), UCHAR(4), UCHAR(13)}) {
        SCOPED_TRACE(mode);
        FrameRig rig(100);
        rig.pAd()->Sta.Cfg.PhyMode = mode;
        rig.reorder.Deliver(101);
        rig.reorder.Deliver(102);
        ASSERT_TRUE(rig.reorder.IndicatedSeqs().empty());
        const UCHAR peer[6] = {0x02, 0, 0, 0, 0, ba_reorder_test::PEER_WCID};
        Bytes bar(20, 0);
        bar[0] = FC_BAR_FRAME & 0xFF;
        std::memcpy(&bar[4], RX_OWN, 6);
        std::memcpy(&bar[10], peer, 6);
        const uint16_t control = static_cast<uint16_t>(0x0004 | ba_reorder_test::SESSION_TID << 12);
        bar[16] = static_cast<uint8_t>(control);
        bar[17] = static_cast<uint8_t>(control >> 8);
        const uint16_t ssn = 103 << 4;
        bar[18] = static_cast<uint8_t>(ssn);
        bar[19] = static_cast<uint8_t>(ssn >> 8);
        rx_test::WiSpec wi;
        wi.wcid = ba_reorder_test::PEER_WCID;
        rig.Receive(rig.Record(bar, INFO_U2M | INFO_MY_BSS, wi));
        if (mode == 9)
            EXPECT_EQ(rig.reorder.IndicatedSeqs(), (std::vector<USHORT>{101, 102}));
        else
            EXPECT_TRUE(rig.reorder.IndicatedSeqs().empty());
        EXPECT_TRUE(rig.Mlme().empty());
    }
}

// A checked data frame goes to the data-frame steps and marks the BSS as heard; during TKIP
// countermeasures data frames are refused while broadcast management frames still reach the
// MLME; a data frame shorter than its header never reaches the data steps.
TEST(RxFrameSteps, DataFramesReachTheDataSteps) {
    {
        FrameRig rig;
        NdisMSleep(5000 * 1000);
        ULONG before = 0;
        NdisGetSystemUpTime(&before);
        rig.Receive(rig.Record(DataFromAp(), DATA_INFO));
        EXPECT_EQ(rig.pAd()->Data.RxDataFrameCount.Read(), 1u);
        EXPECT_EQ(rig.pAd()->Data.RxStats.LastBssRxTime.Read(), before);
    }
    {
        FrameRig rig;
        rig.pAd()->Data.MicFailureCount.Write(2);
        rig.Receive({rig.Record(DataFromAp(), DATA_INFO), rig.Record(Beacon(), BEACON_INFO)});
        EXPECT_EQ(rig.pAd()->Data.RxDataFrameCount.Read(), 0u);
        EXPECT_EQ(rig.pAd()->Data.RxStats.RxErrorCount.Read(), 1u);
        EXPECT_EQ(rig.Mlme().size(), 1u);
    }
    {
        FrameRig rig;
        Bytes shortData = DataFromAp(24);
        shortData.resize(20);
        rig.Receive(rig.Record(shortData, DATA_INFO));
        EXPECT_EQ(rig.pAd()->Data.RxDataFrameCount.Read(), 0u);
        EXPECT_EQ(rig.pAd()->Data.RxStats.RxTooShortCount.Read(), 1u);
        EXPECT_EQ(rig.pAd()->Data.RxStats.RxCheckedFrameCount.Read(), 1u);
    }
}

// Signal statistics of a beacon from the BSS. E1F6 class: the SNR is scaled by 1881/10000;
// a CCK frame reads 2 dB below the conversion; at 80 MHz an OFDM frame below -75 dBm takes
// the scaled SNR - 92 unless bit 3 of the NIC configuration word is set. Averages move by
// (last - average) in the X8 field, the average being X8 >> 3. Other chips keep raw SNRs.
TEST(RxFrameSteps, SignalStatisticsOfFramesFromTheBss) {
    struct Case {
        const char* name;
        bool e1f6;
        uint8_t phyMode;
        UCHAR bandwidth;
        USHORT nicConfig;
        uint8_t rawRssi0, snr0;
        int expectedDelta;     // LastRssi0 - ConvertToRssi, or LastSnr0 - 92 - ConvertToRssi when weak
        bool weak;
        UCHAR lastSnr0;
    } cases[] = {
        {"E1F6 80 MHz weak OFDM", true, 1, BANDWIDTH_80, 0, 0xB0, 54, 0, true, 10},
        {"E1F6 80 MHz weak OFDM, bit 3", true, 1, BANDWIDTH_80, 1u << 3, 0xB0, 54, 0, false, 10},
        {"E1F6 40 MHz weak OFDM", true, 1, BANDWIDTH_40, 0, 0xB0, 54, 0, false, 10},
        {"E1F6 CCK", true, 0, BANDWIDTH_80, 0, 0xB0, 54, -2, false, 10},
        {"E1B3 CCK", false, 0, BANDWIDTH_80, 0, 0xB0, 54, 0, false, 54},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameRig rig;
        QXMPAdapter* pAd = rig.pAd();
        if (!c.e1f6) rig.MakeE1B3();
        pAd->Chip.Asic.Link.Bandwidth = c.bandwidth;
        pAd->Chip.EepromSettings.NicConfig1Clean = c.nicConfig;
        rx_test::WiSpec wi = Phy(c.phyMode);
        wi.word2[0] = c.rawRssi0;
        wi.word3[2] = c.snr0;
        const CHAR converted = ConvertToRssi(pAd, c.rawRssi0, 0, 0, 0);
        ASSERT_LT(converted, -75) << "the conversion must give a weak signal for this table";
        rig.Receive(rig.Record(Beacon(), BEACON_INFO, wi));
        const RxSignalStats& s = pAd->Data.RxSignal;
        EXPECT_EQ(s.LastSnr0.Read(), c.lastSnr0);
        const int expected = c.weak ? c.lastSnr0 - 92 : converted + c.expectedDelta;
        EXPECT_EQ(s.LastRssi0.Read(), expected);
        EXPECT_EQ(s.AvgRssi0X8.Read(), expected);
        EXPECT_EQ(s.AvgRssi0.Read(), expected >> 3);
        if (c.e1f6) {
            EXPECT_EQ(s.AvgSnr0X8.Read(), c.lastSnr0);
            EXPECT_EQ(s.AvgSnr0.Read(), c.lastSnr0 >> 3);
        }
    }
}

// Two frames of -82 dBm: X8 goes 0 -> -82 -> -153, the average -11 then -20 (arithmetic
// shifts); while scanning nothing moves; a frame neither for the station nor from the BSS
// leaves the statistics alone.
TEST(RxFrameSteps, SignalAveragesAndWhenTheyStayStill) {
    FrameRig rig;
    QXMPAdapter* pAd = rig.pAd();
    pAd->Chip.Asic.Link.Bandwidth = BANDWIDTH_80;
    rx_test::WiSpec wi = Phy(1);
    wi.word2[0] = 0xB0;
    wi.word3[2] = 54;   // scaled SNR 10: the weak-signal rule gives 10 - 92 = -82
    rig.Receive(rig.Record(Beacon(80, 1), BEACON_INFO, wi));
    EXPECT_EQ(pAd->Data.RxSignal.AvgRssi0X8.Read(), -82);
    EXPECT_EQ(pAd->Data.RxSignal.AvgRssi0.Read(), -11);
    rig.Receive(rig.Record(Beacon(80, 2), BEACON_INFO, wi));
    EXPECT_EQ(pAd->Data.RxSignal.AvgRssi0X8.Read(), -153);
    EXPECT_EQ(pAd->Data.RxSignal.AvgRssi0.Read(), -20);

    QXMPSetFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
    rig.Receive(rig.Record(Beacon(80, 3), BEACON_INFO, wi));
    QXMPClearFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
    const Bytes foreign = Frame80211(FC_BEACON_FRAME, RX_BROADCAST, RX_OTHER, RX_OTHER, 4, Body(56));
    rig.Receive(rig.Record(foreign, INFO_BCAST, wi));
    EXPECT_EQ(pAd->Data.RxSignal.AvgRssi0X8.Read(), -153);
    EXPECT_EQ(rig.Mlme().size(), 4u);
}

// The RSSI log, once enabled: each frame with a transmitter address writes the entry at
// (write count mod 256) and the channel; the count runs to 0xFFFF and then on from 256.
TEST(RxFrameSteps, RssiLogWrapsAt0xFFFF) {
    FrameRig rig;
    QXMPAdapter* pAd = rig.pAd();
    RxSampleLog& log = pAd->Data.RxSamples;
    rx_test::WiSpec wi = Phy(1);
    wi.word2[0] = 0xB0;
    rig.Receive(rig.Record(Beacon(80, 1), BEACON_INFO, wi));
    EXPECT_EQ(log.RecordCount, 0u) << "the log is off until enabled";

    log.Enabled.Write(1);
    log.RecordCount = 0xFFFF;
    rig.Receive(rig.Record(Beacon(80, 2), BEACON_INFO, wi));
    EXPECT_EQ(log.RecordCount, 256u);
    EXPECT_EQ(Bytes(log.Record[255].TransmitterAddress, log.Record[255].TransmitterAddress + 6),
              Bytes(RX_BSSID, RX_BSSID + 6));
    EXPECT_EQ(log.Record[255].Rssi[0], pAd->Data.RxSignal.LastRssi0.Read());
    EXPECT_EQ(log.Channel, 36);

    const Bytes foreign = Frame80211(FC_BEACON_FRAME, RX_BROADCAST, RX_OTHER, RX_OTHER, 3, Body(56));
    rig.Receive(rig.Record(foreign, INFO_BCAST, wi));
    EXPECT_EQ(log.RecordCount, 257u);
    EXPECT_EQ(Bytes(log.Record[0].TransmitterAddress, log.Record[0].TransmitterAddress + 6),
              Bytes(RX_OTHER, RX_OTHER + 6));

    rig.Receive(rig.Record(Ack(), INFO_U2M, wi));
    EXPECT_EQ(log.RecordCount, 257u) << "an acknowledgement has no transmitter address";
}

// Software antenna diversity (NIC configuration bits 11-12 = 1) samples frames of the link
// whatever their verdict: outside an evaluation the current antenna's average A (eight times
// dBm) starts at rssi x 8 and then becomes A - (A >> 3) + rssi; during an evaluation the
// antenna under test restarts at rssi x 8 once and each frame counts as an evaluation
// sample. Per-packet diversity (PpadEnable) stops the sampling.
TEST(RxFrameSteps, AntennaDiversitySamples) {
    FrameRig rig;
    QXMPAdapter* pAd = rig.pAd();
    RxAntDiversity& ant = pAd->Radio.Cfg.RxAnt;
    pAd->Chip.EepromSettings.NicConfig1Clean = 1u << 11;
    ant.MainAnt.Write(0);
    ant.AuxAnt.Write(1);
    const auto frameWith = [&](uint8_t raw, uint16_t seq) {
        rx_test::WiSpec wi = Phy(1);
        wi.word2[0] = raw;
        return rig.Record(Beacon(80, seq), BEACON_INFO, wi);
    };
    const SHORT r1 = ConvertToRssi(pAd, 0xB0, 0, 0, 0);
    const SHORT r2 = ConvertToRssi(pAd, 0xA6, 0, 0, 0);
    ASSERT_LT(r1 * 8, 0) << "the table needs negative averages";

    rig.Receive(frameWith(0xB0, 1));
    EXPECT_EQ(ant.AvgRssiX8[0].Read(), r1 * 8);
    rig.Receive(frameWith(0xA6, 2));
    EXPECT_EQ(ant.AvgRssiX8[0].Read(), r1 * 8 - ((r1 * 8) >> 3) + r2);
    EXPECT_EQ(pAd->Data.RxSignal.RssiSampleCount.Read(), 2u);

    ant.EvalInProgress.Write(1);
    ant.AvgRssiX8[1].Write(-300);
    rig.Receive(frameWith(0xA6, 3));
    EXPECT_EQ(ant.AvgRssiX8[1].Read(), r2 * 8);
    EXPECT_EQ(ant.EvalFirstFrame.Read(), 1);
    rig.Receive(frameWith(0xB0, 4));
    EXPECT_EQ(ant.AvgRssiX8[1].Read(), r2 * 8 - ((r2 * 8) >> 3) + r1);
    EXPECT_EQ(ant.EvalRxCount.Read(), 2u);
    EXPECT_EQ(pAd->Data.RxSignal.RssiSampleCount.Read(), 4u);

    // An FCS-error frame of the link is sampled too; a foreign beacon is not.
    rig.Receive(rig.Record(Beacon(80, 5), BEACON_INFO | INFO_CRC, Phy(1)));
    EXPECT_EQ(pAd->Data.RxSignal.RssiSampleCount.Read(), 5u);
    const Bytes foreign = Frame80211(FC_BEACON_FRAME, RX_BROADCAST, RX_OTHER, RX_OTHER, 6, Body(56));
    rig.Receive(rig.Record(foreign, INFO_BCAST, Phy(1)));
    EXPECT_EQ(pAd->Data.RxSignal.RssiSampleCount.Read(), 5u);

    pAd->Radio.Cfg.PpadEnable = 1;
    rig.Receive(frameWith(0xB0, 7));
    EXPECT_EQ(pAd->Data.RxSignal.RssiSampleCount.Read(), 5u);
}

// While the crystal calibration is enabled and the infrastructure link is up, a beacon of the BSS
// without an FCS error records the RxWI's frequency offset and PHY mode; other frames do not.
TEST(RxFrameSteps, FrequencyOffsetOfTheBssBeacons) {
    FrameRig rig;
    QXMPAdapter* pAd = rig.pAd();
    FreqTrackRecord& track = pAd->Radio.FreqTrack;
    rx_test::WiSpec wi = Phy(1);
    wi.word3[1] = 0x85;   // newer layout: word 3 byte 1
    rig.Receive(rig.Record(Beacon(80, 1), BEACON_INFO, wi));
    EXPECT_EQ(track.LatestOffset.Read(), 0) << "calibration off";

    pAd->Radio.Cfg.FreqCalSwitch = 1;
    rig.Receive(rig.Record(DataFromAp(100, 2), DATA_INFO, wi));
    EXPECT_EQ(track.LatestOffset.Read(), 0) << "not a beacon";
    rig.Receive(rig.Record(Beacon(80, 3), BEACON_INFO, wi));
    EXPECT_EQ(track.LatestOffset.Read(), static_cast<CHAR>(0x85));
    EXPECT_EQ(track.LatestPhyMode.Read(), 1);

    wi.word3[1] = 0x07;
    wi.phyMode = 2;
    const Bytes foreign = Frame80211(FC_BEACON_FRAME, RX_BROADCAST, RX_OTHER, RX_OTHER, 4, Body(56));
    rig.Receive(rig.Record(foreign, INFO_BCAST, wi));
    pAd->Mlme.OpStatusFlags.Write(OP_STATUS_MEDIA_CONNECTED);
    rig.Receive(rig.Record(Beacon(80, 5), BEACON_INFO, wi));
    EXPECT_EQ(track.LatestOffset.Read(), static_cast<CHAR>(0x85)) << "foreign beacon, then no infrastructure link";
    EXPECT_EQ(rig.Mlme().size(), 4u);
}
