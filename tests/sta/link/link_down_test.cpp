// Link down through the simulated device and the virtual clock: the deferred or immediate
// media disconnect, the access point's and the ad hoc peers' entries, keys and the PMF
// override, the bandwidth on full-speed USB, the registers it leaves, and a second call
// without a link.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/core/qxmp_timer.h"
#include "driver/mlme/mlme_timers.h"
#include "driver/oid/sta_query_station.h"
#include "driver/peer/mac_table.h"
#include "driver/security/pmf.h"
#include "driver/sta/link/link_down.h"
#include "tests/support/chip_asic_support.h"

using asic_test::AsicRig;
using qx::platform::ndis::IndicationKind;

namespace {

constexpr ULONG INFRA_ON = 0x1;
constexpr ULONG ADHOC_ON = 0x2;
constexpr ULONG MEDIA_CONNECTED = 0x80;
constexpr ULONG WMM_IN_USE = 0x100;
constexpr ULONG RETRY_HIGH = 0x8000;
constexpr UCHAR AP[6] = {0x00, 0x0C, 0x41, 0x82, 0xB2, 0x55};
constexpr char SSID[] = "lab-net";

// An adapter with a live link of the given kind on a simulated chip, the media-disconnect
// timer created as MLME initialisation creates it.
class LinkRig : public AsicRig {
public:
    explicit LinkRig(const char* chip = "E1D9") : AsicRig(chip) {
        QXMPAdapter* pAd = Ad();
        QXMPInitTimer(pAd, &pAd->Mlme.Core.MediaDisconnectTimer, MediaDisconnectExec, 0, pAd);
        MacTableInitialize(pAd);
    }
    ~LinkRig() {
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&Ad()->Mlme.Core.MediaDisconnectTimer, &cancelled);
    }

    void UpInfra() {
        QXMPAdapter* pAd = Ad();
        pAd->Mlme.OpStatusFlags.Write(INFRA_ON | MEDIA_CONNECTED | WMM_IN_USE | RETRY_HIGH);
        pAd->Sta.Cfg.MediaState.Write(MEDIA_STATE_CONNECTED);
        pAd->Sta.Bssid.CopyFrom(AP);
        std::memcpy(pAd->Sta.CurrentSsid, SSID, sizeof(SSID) - 1);
        pAd->Sta.CurrentSsidLen = sizeof(SSID) - 1;
        pAd->Sta.Cfg.Channel.Write(6);
        pAd->Sta.CurrentLinkParams.Ht.Enabled = 1;
        pAd->Sta.CurrentLinkParams.Aid = 3;
        pAd->Sta.CurrentLinkParams.PeerVhtSeen = 1;   // the access point's VHT elements, noted at the join
        pAd->Sta.CurrentLinkParams.PeerVhtRxMcsMap = 0xFFFA;
        pAd->Sta.CurrentLinkParams.PeerBasicVhtMcsSet = 0xFFFC;
        ASSERT_NE(nullptr, MacTableInsertEntry(pAd, AP, FALSE));
    }

    std::vector<NDIS_STATUS> Statuses() {
        std::vector<NDIS_STATUS> out;
        for (const auto& i : Ndis().Indications(IndicationKind::Status)) out.push_back(i.status);
        return out;
    }
    void SleepMs(ULONG ms) { NdisMSleep(ms * 1000); }
};

const std::vector<NDIS_STATUS> ONE_DISCONNECT = {NDIS_STATUS_MEDIA_DISCONNECT};

}  // namespace

// Infrastructure: the operating system hears of the loss 10 s later with the radio on,
// 100 ms later with it off; the link itself is gone at once.
TEST(LinkDown, DeferredDisconnectOnTheVirtualClock) {
    struct Case {
        UCHAR radioOn;
        ULONG delayMs;
    };
    for (const Case& c : {Case{1, 10000}, Case{0, 100}}) {
        SCOPED_TRACE(testing::Message() << "radio on " << int{c.radioOn});
        LinkRig rig;
        rig.UpInfra();
        rig->Lifecycle.Cfg.RadioOn = c.radioOn;
        LinkDown(rig.Ad(), FALSE);
        EXPECT_EQ(0u, rig->Mlme.OpStatusFlags.Read() & (INFRA_ON | ADHOC_ON | MEDIA_CONNECTED));
        EXPECT_TRUE(rig.Statuses().empty());
        EXPECT_EQ(MEDIA_STATE_CONNECTED, rig->Sta.Cfg.MediaState.Read());
        rig.SleepMs(c.delayMs - 1);
        EXPECT_TRUE(rig.Statuses().empty()) << "reported early";
        rig.SleepMs(2);
        EXPECT_EQ(ONE_DISCONNECT, rig.Statuses());
        EXPECT_EQ(MEDIA_STATE_DISCONNECTED, rig->Sta.Cfg.MediaState.Read());
        EXPECT_EQ(1u, rig.Ndis().Indications(IndicationKind::StatusComplete).size());
        rig.SleepMs(20000);
        EXPECT_EQ(ONE_DISCONNECT, rig.Statuses()) << "reported once";
    }
}

// A caller that asked for the report at once gets it during the call, and no timer follows.
TEST(LinkDown, IndicateDisconnectNowReportsAtOnce) {
    LinkRig rig;
    rig.UpInfra();
    rig->Sta.MlmeAux.IndicateDisconnectNow = 1;
    LinkDown(rig.Ad(), FALSE);
    EXPECT_EQ(ONE_DISCONNECT, rig.Statuses());
    EXPECT_EQ(MEDIA_STATE_DISCONNECTED, rig->Sta.Cfg.MediaState.Read());
    EXPECT_EQ(0, rig->Sta.MlmeAux.IndicateDisconnectNow);
    rig.SleepMs(11000);
    EXPECT_EQ(ONE_DISCONNECT, rig.Statuses());
}

// The lost link is remembered, the current one cleared, the access point's entry deleted and
// (without an immediate report) its BSS dropped from the scan table.
TEST(LinkDown, InfrastructureLinkIsForgottenAndRemembered) {
    LinkRig rig;
    rig.UpInfra();
    QXMPAdapter* pAd = rig.Ad();
    BssEntry& bss = pAd->Mlme.ScanTab.Entry[0];
    std::memcpy(bss.Bssid, AP, 6);
    bss.Channel = 6;
    pAd->Mlme.ScanTab.BssNr.Write(1);
    pAd->Sta.FailReport.FailReportPending.Write(1);
    LinkDown(pAd, FALSE);
    EXPECT_EQ(0, std::memcmp(pAd->Sta.Link.LastBssid, AP, 6));
    EXPECT_EQ(sizeof(SSID) - 1, pAd->Sta.Link.LastSsidLen);
    EXPECT_EQ(0, std::memcmp(pAd->Sta.Link.LastSsid, SSID, sizeof(SSID) - 1));
    const UCHAR zero[32] = {};
    EXPECT_TRUE(pAd->Sta.Bssid.Equals(zero));
    EXPECT_EQ(0, std::memcmp(pAd->Sta.CurrentSsid, zero, 32));
    EXPECT_EQ(0, pAd->Sta.CurrentSsidLen);
    EXPECT_EQ(0, pAd->Sta.CurrentLinkParams.Aid);
    EXPECT_EQ(0, pAd->Sta.CurrentLinkParams.Ht.Enabled);
    EXPECT_EQ(0, pAd->Sta.CurrentLinkParams.PeerVhtSeen);
    EXPECT_EQ(0, pAd->Sta.CurrentLinkParams.PeerVhtRxMcsMap);
    EXPECT_EQ(0, pAd->Sta.CurrentLinkParams.PeerBasicVhtMcsSet);
    EXPECT_EQ(nullptr, MacTableLookup(pAd, AP));
    EXPECT_EQ(0, pAd->Mlme.ScanTab.BssNr.Read());
    EXPECT_EQ(0, std::memcmp(pAd->Sta.FailReport.ApHistoryRecord.Bssid, AP, 6));
    EXPECT_EQ(6, pAd->Sta.FailReport.ApHistoryRecord.Channel);
    EXPECT_EQ(LINK_STATE_WORD_DOWN, pAd->Sta.Link.LinkStateWord.Read());
    EXPECT_EQ(PORT_NOT_SECURED, pAd->Security.Cfg.PortSecured.Read());
    EXPECT_EQ(ASSOC_INFO_LENGTH, pAd->Sta.AssocInfo.Info.Length);
}

// What belonged to the link ends with it: a running SA Query (its two timers would otherwise
// query, or disconnect, the next link), the link-up block-ack flag and the end of management
// frame sealing after the station's own disassociation.
TEST(LinkDown, TheLinksSaQueryBlockAckFlagAndSealingEndWithIt) {
    for (bool peer : {false, true}) {
        SCOPED_TRACE(peer ? "peer initiated" : "own");
        LinkRig rig;
        rig.UpInfra();
        QXMPAdapter* pAd = rig.Ad();
        MlmeCoreState& core = pAd->Mlme.Core;
        QXMPInitTimer(pAd, &core.PmfSaQueryRetryTimer, PmfSaQueryRetryTimeout, TRUE, pAd);
        QXMPInitTimer(pAd, &core.PmfSaQueryTimer, PmfSaQueryTimeout, TRUE, pAd);
        QXMPSetTimer(pAd, &core.PmfSaQueryRetryTimer, SA_QUERY_RETRY_MS);
        QXMPSetTimer(pAd, &core.PmfSaQueryTimer, SA_QUERY_TIMEOUT_MS);
        pAd->Mlme.Machines.Record[MACHINE_PMF].CurrState.Write(PMF_STATE_WAIT_SA_QUERY_RSP);
        pAd->Sta.Link.LinkUpBaFlag.Write(1);
        pAd->Security.Pmf.MgmtSealEnded.Write(1);

        LinkDown(pAd, peer ? TRUE : FALSE);

        // A cancel the platform confirmed marks the record.
        EXPECT_EQ(1, core.PmfSaQueryRetryTimer.Cancelled.Read()) << "the retry timer was stopped";
        EXPECT_EQ(1, core.PmfSaQueryTimer.Cancelled.Read()) << "the time-out was stopped";
        EXPECT_EQ(PMF_STATE_IDLE, pAd->Mlme.Machines.Record[MACHINE_PMF].CurrState.Read());
        EXPECT_EQ(0, pAd->Sta.Link.LinkUpBaFlag.Read());
        EXPECT_EQ(0, pAd->Security.Pmf.MgmtSealEnded.Read());
        BOOLEAN cancelled = FALSE;   // none left armed behind the rig, whatever the outcome
        QXMPCancelTimer(&core.PmfSaQueryRetryTimer, &cancelled);
        QXMPCancelTimer(&core.PmfSaQueryTimer, &cancelled);
    }
}

// The lost access point leaves the scan table on a deferred report, unless the client
// extensions keep it or radio off dropped the link; an immediate report keeps it.
TEST(LinkDown, LostAccessPointLeavesTheScanTableUnlessKept) {
    struct Case {
        const char* name;
        ULONG ccx;
        UCHAR keepLost;
        UCHAR radioOffDisconnect;
        UCHAR now;
        UCHAR left;
    };
    const Case cases[] = {
        {"deferred", 0, 0, 0, 0, 0},
        {"client extensions keep it", CCX_CONTROL_ENABLE, 1, 0, 0, 1},
        {"keep flag without client extensions", 0, 1, 0, 0, 0},
        {"radio off dropped the link", 0, 0, 1, 0, 1},
        {"reported at once", 0, 0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkRig rig;
        rig.UpInfra();
        QXMPAdapter* pAd = rig.Ad();
        std::memcpy(pAd->Mlme.ScanTab.Entry[0].Bssid, AP, 6);
        pAd->Mlme.ScanTab.Entry[0].Channel = 6;
        pAd->Mlme.ScanTab.BssNr.Write(1);
        pAd->Ext.Cfg.CcxControlWord.Write(c.ccx);
        pAd->Sta.Link.KeepLostApEntry = c.keepLost;
        pAd->Mlme.StaPeriodic.RadioOffDisconnect.Write(c.radioOffDisconnect);
        pAd->Sta.MlmeAux.IndicateDisconnectNow = c.now;
        LinkDown(pAd, FALSE);
        EXPECT_EQ(c.left, pAd->Mlme.ScanTab.BssNr.Read());
    }
}

// Keys: a TKIP or AES link ended by the peer loses them, a user disconnect keeps them; a PMF
// link loses them unless the fast-roaming key management holds them, and the software
// cipher override is always reset.
TEST(LinkDown, KeysAndProtectedManagementFrames) {
    struct Case {
        const char* name;
        UCHAR peer;
        ULONG cipher;
        bool pmf;
        UCHAR forceSoftware;
        ULONG ccx;
        bool keysGone;
    };
    const Case cases[] = {
        {"peer, AES", TRUE, ENCRYPTION_AES_ENABLED, false, 0, 0, true},
        {"peer, TKIP", TRUE, ENCRYPTION_TKIP_ENABLED, false, 0, 0, true},
        {"peer, WEP", TRUE, ENCRYPTION_WEP_ENABLED, false, 0, 0, false},
        {"user, AES", FALSE, ENCRYPTION_AES_ENABLED, false, 0, 0, false},
        {"user, AES, PMF", FALSE, ENCRYPTION_AES_ENABLED, true, 0, 0, true},
        {"user, AES, PMF, CCKM", FALSE, ENCRYPTION_AES_ENABLED, true, 0, CCX_CONTROL_CCKM, false},
        {"user, open, software cipher forced", FALSE, ENCRYPTION_DISABLED, false, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkRig rig;
        rig.UpInfra();
        QXMPAdapter* pAd = rig.Ad();
        pAd->Security.Cfg.EncryptionStatus.Write(c.cipher);
        pAd->Security.Cfg.PmfConfig = c.pmf ? PMF_CONFIG_CAPABLE : 0;
        pAd->Sta.Connect.ApRsnCapabilities = PMF_CONFIG_CAPABLE;
        pAd->Sta.Link.ForceSoftwareCipher.Write(c.forceSoftware);
        pAd->Sta.LinkEnd.ForcedCipherStatus = ENCRYPTION_AES_ENABLED;
        pAd->Ext.Cfg.CcxControlWord.Write(c.ccx);
        pAd->Security.Cfg.SharedKey[1].KeyLen = 16;
        pAd->Security.Cfg.SharedKey[1].Key[0] = 0xA5;
        pAd->Security.Cfg.PortSecured.Write(PORT_SECURED);
        LinkDown(pAd, c.peer);
        EXPECT_EQ(c.keysGone, pAd->Security.Cfg.SharedKey[1].KeyLen == 0);
        EXPECT_EQ(0, pAd->Sta.Link.ForceSoftwareCipher.Read());
        EXPECT_EQ(PORT_NOT_SECURED, pAd->Security.Cfg.PortSecured.Read());
        const bool overrideReset = c.pmf || c.forceSoftware;
        EXPECT_EQ(overrideReset ? ENCRYPTION_DISABLED : ENCRYPTION_AES_ENABLED, pAd->Sta.LinkEnd.ForcedCipherStatus);
    }
}

// Ad hoc with three peers: all entries and their receive WCID entries go, and the disconnect
// is reported during the call.
TEST(LinkDown, AdhocPeersAreDeletedAndTheDisconnectReportedAtOnce) {
    LinkRig rig;
    QXMPAdapter* pAd = rig.Ad();
    pAd->Mlme.OpStatusFlags.Write(ADHOC_ON | MEDIA_CONNECTED);
    pAd->Sta.Cfg.MediaState.Write(MEDIA_STATE_CONNECTED);
    std::vector<USHORT> wcids;
    for (UCHAR n = 1; n <= 3; ++n) {
        const UCHAR peer[6] = {0x02, 0x11, 0x22, 0x33, 0x44, n};
        MacTableEntry* entry = MacTableInsertEntry(pAd, peer, FALSE);
        ASSERT_NE(nullptr, entry);
        wcids.push_back(entry->Aid);
        rig.Device().WriteMac32(static_cast<uint16_t>(0x1800 + 8 * entry->Aid), 0x33221102);
        rig.Device().WriteMac32(static_cast<uint16_t>(0x1804 + 8 * entry->Aid), 0x00005544u);
    }
    ASSERT_EQ(3u, pAd->Ap.MacTab.Size.Read());
    LinkDown(pAd, FALSE);
    EXPECT_EQ(ONE_DISCONNECT, rig.Statuses());
    EXPECT_EQ(MEDIA_STATE_DISCONNECTED, pAd->Sta.Cfg.MediaState.Read());
    EXPECT_EQ(0u, pAd->Ap.MacTab.Size.Read());
    for (USHORT w : wcids) {
        SCOPED_TRACE(w);
        EXPECT_EQ(0, pAd->Ap.MacTab.Content[w].ValidAsClient);
        EXPECT_EQ(0u, rig.Device().ReadMac32(static_cast<uint16_t>(0x1800 + 8 * w)));
        EXPECT_EQ(0u, rig.Device().ReadMac32(static_cast<uint16_t>(0x1804 + 8 * w)));
    }
    EXPECT_EQ(0u, pAd->Mlme.OpStatusFlags.Read() & (ADHOC_ON | MEDIA_CONNECTED));
    rig.SleepMs(11000);
    EXPECT_EQ(ONE_DISCONNECT, rig.Statuses()) << "no deferred report after an ad hoc link";
}

// The bandwidth returns to 20 MHz except on a full-speed (64-byte bulk packet) connection.
TEST(LinkDown, FullSpeedUsbKeepsTheBandwidth) {
    for (USHORT packet : {USHORT{64}, USHORT{512}}) {
        SCOPED_TRACE(packet);
        LinkRig rig;
        rig.UpInfra();
        rig->Usb.Device.BulkOutMaxPacketSize = packet;
        rig->Chip.Asic.Link.Bandwidth = 1;
        LinkDown(rig.Ad(), FALSE);
        EXPECT_EQ(packet == 64 ? 1 : 0, rig->Chip.Asic.Link.Bandwidth);
    }
}

// Registers after link down: 0x1018 by chip, retry limits 0x1F (kept in chip test mode),
// RTS threshold off with bits 24-31 kept; the fallback registers of the tuning stay as they are.
TEST(LinkDown, RegistersGoBackToTheirUnconnectedDefaults) {
    struct Case {
        const char* chip;
        UCHAR chipTest;
        ULONG r1018, r134C;
    };
    const Case cases[] = {
        {"C3D1", 0, 0x0E2FFF, 0xAB001F1F}, {"E1A4", 0, 0x0E2FFF, 0xAB001F1F}, {"E1D9", 0, 0x3E3FFF, 0xAB001F1F},
        {"E1F6", 0, 0x3E3FFF, 0xAB001F1F}, {"C8F1", 1, 0x0E2FFF, 0xAB000505},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.chip << " chip test " << int{c.chipTest});
        LinkRig rig(c.chip);
        rig.UpInfra();
        rig->Sta.Cfg.ChipTestMode = c.chipTest;
        rig.Device().WriteMac32(0x1018, 0x1234);
        rig.Device().WriteMac32(0x134C, 0xAB000505);
        rig.Device().WriteMac32(0x1344, 0x5B01F408);
        rig.Device().WriteMac32(0x0408, 0x1FD01F1F);
        rig.Device().WriteMac32(0x040C, 0x1F3FBF9F);
        LinkDown(rig.Ad(), FALSE);
        EXPECT_EQ(c.r1018, rig.Device().ReadMac32(0x1018));
        EXPECT_EQ(c.r134C, rig.Device().ReadMac32(0x134C));
        EXPECT_EQ(0x5BFFFF00u, rig.Device().ReadMac32(0x1344));
        EXPECT_EQ(0x1FD01F1Fu, rig.Device().ReadMac32(0x0408));
        EXPECT_EQ(0x1F3FBF9Fu, rig.Device().ReadMac32(0x040C));
        EXPECT_EQ(0u, rig->Mlme.OpStatusFlags.Read() & (RETRY_HIGH | WMM_IN_USE));
    }
}

// A second call without a link resets only its marks: no register of the link defaults, no
// report, no timer.
TEST(LinkDown, SecondCallOnlyResetsTheMarks) {
    LinkRig rig("E1D9");
    rig.UpInfra();
    rig->Sta.MlmeAux.IndicateDisconnectNow = 1;
    LinkDown(rig.Ad(), FALSE);
    ASSERT_EQ(ONE_DISCONNECT, rig.Statuses());
    rig.Writes().Clear();
    rig->Sta.Beacon.Bw40Veto = BW40_VETO_EARLY_SWITCH | BW40_VETO_SWITCHED_AT_JOIN;
    rig->Mlme.OpStatusFlags.Or(OP_STATUS_PIGGYBACK_IN_USE);
    rig->Sta.Link.RxDcocOnLinkUpDone = 1;
    rig->Sta.Assoc.EarlyEapKeep.Write(1);
    rig->Sta.Cfg.IdleCountdown = 0;
    LinkDown(rig.Ad(), TRUE);
    EXPECT_EQ(0, rig->Sta.Assoc.EarlyEapKeep.Read());
    EXPECT_EQ(BW40_VETO_EARLY_SWITCH, rig->Sta.Beacon.Bw40Veto);
    EXPECT_EQ(0u, rig->Mlme.OpStatusFlags.Read() & OP_STATUS_PIGGYBACK_IN_USE);
    EXPECT_EQ(0, rig->Sta.Link.RxDcocOnLinkUpDone);
    EXPECT_EQ(0, rig->Sta.Cfg.IdleCountdown) << "the common tail did not run";
    EXPECT_TRUE(rig.Writes().Of(asic_test::Kind::MAC).empty());
    rig.SleepMs(11000);
    EXPECT_EQ(ONE_DISCONNECT, rig.Statuses());
}

// The deferred disconnect itself also takes the media-connected bit down.
TEST(LinkDown, MediaDisconnectExecClearsTheConnectedBit) {
    LinkRig rig;
    rig->Mlme.OpStatusFlags.Write(MEDIA_CONNECTED | WMM_IN_USE);
    rig->Sta.Cfg.MediaState.Write(MEDIA_STATE_CONNECTED);
    QXMPSetTimer(rig.Ad(), &rig->Mlme.Core.MediaDisconnectTimer, 100);
    rig.SleepMs(101);
    EXPECT_EQ(ONE_DISCONNECT, rig.Statuses());
    EXPECT_EQ(WMM_IN_USE, rig->Mlme.OpStatusFlags.Read());
    EXPECT_EQ(MEDIA_STATE_DISCONNECTED, rig->Sta.Cfg.MediaState.Read());
}

// The frame-count queries count from the last link down: a new link starts from 0.
TEST(LinkDown, FrameCountQueriesStartAgain) {
    LinkRig rig;
    rig.UpInfra();
    QXMPAdapter* pAd = rig.Ad();
    pAd->Data.RxDataFrameCount.Write(50);
    pAd->Data.CompletedSendCount.Write(20);
    auto count = [pAd](NDIS_STATUS (*query)(QXMPAdapter*, const OidQueryRequest*, OidAnswer*)) {
        OidAnswer answer{};
        EXPECT_EQ(NDIS_STATUS_SUCCESS, query(pAd, nullptr, &answer));
        return answer.Value;
    };
    EXPECT_EQ(50u, count(StaQueryRxFrameCount));
    EXPECT_EQ(20u, count(StaQueryTxFrameCount));
    LinkDown(pAd, FALSE);
    EXPECT_EQ(0u, count(StaQueryRxFrameCount));
    EXPECT_EQ(0u, count(StaQueryTxFrameCount));
    pAd->Data.RxDataFrameCount.Add(7);
    pAd->Data.CompletedSendCount.Add(2);
    EXPECT_EQ(7u, count(StaQueryRxFrameCount));
    EXPECT_EQ(2u, count(StaQueryTxFrameCount));
}

// The E1F6 class's initial power that link up deferred is cancelled: the periodic work never
// writes it for a link that is gone. Other chips leave the field to whoever owns it.
TEST(LinkDown, CancelsTheDeferredInitialPowerOnTheE1F6Class) {
    for (const char* chip : {"E1F6", "E1D9"}) {
        SCOPED_TRACE(chip);
        LinkRig rig(chip);
        rig.UpInfra();
        PeriodicWorkBlock& p = rig->Cmd.Periodic;
        p.TxGainRestorePending.Write(1);
        p.TxGainRestoreCount.Write(3);
        LinkDown(rig.Ad(), FALSE);
        EXPECT_EQ(std::string(chip) == "E1F6" ? 0 : 1, p.TxGainRestorePending.Read());
    }
}
