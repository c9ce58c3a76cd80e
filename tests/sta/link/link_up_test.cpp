// LinkUp: what the operating system sees of a new link (the deferred-disconnect rule, the CCX
// key hold), the width and centre channel it settles, the ad hoc EDCA set, the fixed transmit
// setting, the access point's entry and templates, and the WPS enrollee's start with the EAP
// frame that came before link up. Expected values are those of the design and 802.11.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/core/mlme_pool.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_timer.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_group.h"
#include "driver/mlme/mlme_timers.h"
#include "driver/oid/ht_vht_config.h"
#include "driver/rate/rate_switch_tables.h"
#include "driver/rate/rate_table_select.h"
#include "driver/sta/link/link_down.h"
#include "driver/sta/link/link_up.h"
#include "platform/kernel/clock.h"
#include "tests/support/chip_asic_support.h"

namespace {

using Bytes = std::vector<UCHAR>;

const Bytes kOwn = {0x02, 0x00, 0x00, 0x00, 0x00, 0x10};
const Bytes kBssidA = {0x02, 0xA0, 0x00, 0x00, 0x00, 0x01};
const Bytes kBssidB = {0x02, 0xB0, 0x00, 0x00, 0x00, 0x02};
constexpr ULONG MEDIA_DISCONNECT_MS = 10000;

class LinkUpRig {
public:
    explicit LinkUpRig(const char* chip = "D4BC") : rig_(chip) {
        QXMPAdapter* pAd = Ad();
        MlmeQueueInit(&pAd->Mlme.Queue);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, MlmeInitMemoryPool(pAd, 4, MLME_BUFFER_SIZE));
        std::copy(kOwn.begin(), kOwn.end(), pAd->Chip.Cfg.CurrentAddress);
        pAd->Chip.EepromSettings.AntennaWord |= 2;   // a two-path board, as the EEPROM read leaves it
        const USHORT id = CHIP_ID_OF(pAd);
        pAd->Chip.TxWISize = id == CHIP_ID_E1A4 || id == CHIP_ID_D6BC || IS_E1XX_CHIP(pAd) ? 20 : 16;
        QXMPInitTimer(pAd, &pAd->Mlme.Core.MediaDisconnectTimer, MediaDisconnectExec, FALSE, pAd);
        pAd->Sta.Cfg.PhyMode = PHYMODE_B_G;
        pAd->Security.Cfg.AuthMode = AUTH_MODE_OPEN;
        pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_DISABLED);
        rig_.Ndis().ClearIndications();
    }
    ~LinkUpRig() {
        BOOLEAN cancelled = FALSE;
        QXMPCancelTimer(&Ad()->Mlme.Core.MediaDisconnectTimer, &cancelled);
        MlmeElems();
        RxEapIdentityCapture& early = Ad()->Data.RxData.EapIdentity;
        if (early.Buffer != nullptr) MlmeFreeMemory(Ad(), early.Buffer);
        early.Buffer = nullptr;
        MlmeFreeMemoryPool(Ad());
    }
    QXMPAdapter* Ad() { return rig_.Ad(); }
    QXMPAdapter* operator->() { return rig_.Ad(); }

    // The join record of a BSS: BSSID, SSID, channel and centre, AID, 11b/g rates.
    void Join(const Bytes& bssid, const std::string& ssid, UCHAR channel, USHORT aid = 1) {
        MlmeAuxRecord& aux = Ad()->Sta.MlmeAux;
        std::copy(bssid.begin(), bssid.end(), aux.Bssid);
        std::memset(aux.Ssid, 0, sizeof(aux.Ssid));
        std::memcpy(aux.Ssid, ssid.data(), ssid.size());
        aux.SsidLen = UCHAR(ssid.size());
        aux.Channel.Write(channel);
        aux.CentralChannel = channel;
        aux.Aid = aid;
        aux.BeaconPeriod = 100;
        aux.CapabilityInfo = CAP_INFO_ESS;
        const Bytes sup = {0x82, 0x84, 0x8B, 0x96};
        std::copy(sup.begin(), sup.end(), aux.SupRate);
        aux.SupRateLen = UCHAR(sup.size());
    }
    // The previous infrastructure link, lost with its disconnect deferred (as link down leaves it).
    void LostLink(const Bytes& bssid, const std::string& ssid) {
        LinkState& link = Ad()->Sta.Link;
        std::copy(bssid.begin(), bssid.end(), link.LastBssid);
        std::memcpy(link.LastSsid, ssid.data(), ssid.size());
        link.LastSsidLen = UCHAR(ssid.size());
        QXMPSetTimer(Ad(), &Ad()->Mlme.Core.MediaDisconnectTimer, MEDIA_DISCONNECT_MS);
    }
    std::vector<NDIS_STATUS> Statuses() {
        std::vector<NDIS_STATUS> out;
        for (const auto& i : rig_.Ndis().Indications(qx::platform::ndis::IndicationKind::Status)) out.push_back(i.status);
        return out;
    }
    // The MLME queue's elements, oldest first (taken out).
    std::vector<Bytes> MlmeElems() {
        std::vector<Bytes> out;
        MlmeQueueElem* elem = nullptr;
        while (MlmeDequeue(&Ad()->Mlme.Queue, &elem)) {
            out.emplace_back(elem->Msg, elem->Msg + elem->MsgLen);
            MlmeQueueRelease(&Ad()->Mlme.Queue, elem);
        }
        return out;
    }
    ULONG Op() { return Ad()->Mlme.OpStatusFlags.Read(); }

private:
    asic_test::AsicRig rig_;
};

// A reconnection within the deferred-disconnect window: one continuous connection only on an
// operating system older than WDM 6.0 and only to the same SSID.
TEST(LinkUp, APendingDisconnectIsReportedUnlessAnOldSystemSeesTheSameSsid) {
    struct Case {
        const char* name;
        UCHAR wdm6;
        std::string newSsid;
        std::vector<NDIS_STATUS> expected;
    };
    const std::vector<Case> cases = {
        {"same SSID, before WDM 6.0", 0, "home", {NDIS_STATUS_MEDIA_CONNECT}},
        {"same SSID, WDM 6.0", 1, "home", {NDIS_STATUS_MEDIA_DISCONNECT, NDIS_STATUS_MEDIA_CONNECT}},
        {"other SSID, before WDM 6.0", 0, "work", {NDIS_STATUS_MEDIA_DISCONNECT, NDIS_STATUS_MEDIA_CONNECT}},
        {"longer SSID with the same start", 0, "home2", {NDIS_STATUS_MEDIA_DISCONNECT, NDIS_STATUS_MEDIA_CONNECT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkUpRig rig;
        rig->Lifecycle.Wdm6 = c.wdm6;
        rig.LostLink(kBssidA, "home");
        rig.Join(kBssidB, c.newSsid, 6);
        LinkUp(rig.Ad(), BSS_TYPE_INFRA);
        EXPECT_EQ(c.expected, rig.Statuses());
        EXPECT_EQ(MEDIA_STATE_CONNECTED, rig->Sta.Cfg.MediaState.Read());
        EXPECT_EQ(OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED, rig.Op() & (OP_STATUS_INFRA_ON | OP_STATUS_MEDIA_CONNECTED |
                                                                             OP_STATUS_ADHOC_ON));
        // The timer was cancelled: no disconnect comes later either.
        NdisMSleep((MEDIA_DISCONNECT_MS + 100) * 1000);
        EXPECT_EQ(c.expected, rig.Statuses());
    }
}

TEST(LinkUp, WithoutAPendingDisconnectOnlyTheConnectIsReported) {
    LinkUpRig rig;
    rig.Join(kBssidA, "home", 6, 5);
    LinkUp(rig.Ad(), BSS_TYPE_INFRA);
    EXPECT_EQ(std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_CONNECT}, rig.Statuses());
    const auto linked = rig->Sta.Bssid.Snapshot();
    EXPECT_EQ(kBssidA, Bytes(linked.begin(), linked.end()));
    EXPECT_EQ(kBssidA, Bytes(rig->Sta.Link.LastBssid, rig->Sta.Link.LastBssid + 6));
    EXPECT_EQ("home", std::string(reinterpret_cast<char*>(rig->Sta.CurrentSsid), rig->Sta.CurrentSsidLen));
    // The access point's entry and the PS-Poll with AID 5.
    const MacTableEntry& ap = rig->Ap.MacTab.Content[1];
    EXPECT_EQ(1, ap.ValidAsClient);
    EXPECT_EQ(kBssidA, Bytes(ap.Addr, ap.Addr + 6));
    EXPECT_EQ(1, ap.Aid);
    EXPECT_EQ(SST_ASSOC, ap.Sst);
    EXPECT_EQ(0xC005, GetLe16(rig->Sta.Templates.PsPollFrame + 2));
    EXPECT_EQ(kBssidA, Bytes(rig->Sta.Templates.PsPollFrame + 4, rig->Sta.Templates.PsPollFrame + 10));
    EXPECT_EQ(LINK_STATE_WORD_UP, rig->Sta.Link.LinkStateWord.Read());
}

// Either kind of link raises the link-up block-ack flag that later session requests test.
TEST(LinkUp, EitherKindOfLinkRaisesTheLinkUpBlockAckFlag) {
    for (const UCHAR bssType : {UCHAR(BSS_TYPE_INFRA), UCHAR(BSS_TYPE_ADHOC)}) {
        SCOPED_TRACE(int(bssType));
        LinkUpRig rig;
        ASSERT_EQ(0, rig->Sta.Link.LinkUpBaFlag.Read());
        rig.Join(kBssidA, "home", 6);
        LinkUp(rig.Ad(), bssType);
        EXPECT_EQ(1, rig->Sta.Link.LinkUpBaFlag.Read());
    }
}

// A Wi-Fi Direct client link hands the group its SSID; the strongest last RSSI is noted.
TEST(LinkUp, AClientLinkGivesTheGroupItsSsidAndTheStrongestRssiIsNoted) {
    for (const ULONG state : {P2P_DO_WPS_ENROLLEE, P2P_I_AM_CLIENT_OP}) {
        SCOPED_TRACE(state);
        LinkUpRig rig;
        rig->P2p.Ctl.ConnectState = state;
        rig->Data.RxSignal.LastRssi0.Write(-70);
        rig->Data.RxSignal.LastRssi1.Write(-52);
        rig->Data.RxSignal.LastRssi2.Write(-90);
        rig.Join(kBssidA, "DIRECT-xy", 6);
        LinkUp(rig.Ad(), BSS_TYPE_INFRA);
        const std::string group(reinterpret_cast<char*>(rig->P2p.Ctl.GroupSsid), rig->P2p.Ctl.GroupSsidLen);
        EXPECT_EQ(state == P2P_DO_WPS_ENROLLEE ? "DIRECT-xy" : "", group);
        EXPECT_EQ(-52, rig->Sta.Link.MaxRssiAtLinkUp);
    }
}

// Fast-roaming keys in place: keys, port and the operating system's view of the connection stay.
TEST(LinkUp, CcxKeysHeldKeepKeysPortAndMediaState) {
    struct Case {
        const char* name;
        ULONG ccx;
        UCHAR keyReady;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"keys ready under CCKM", CCX_CONTROL_CCKM, 1, true},
        {"CCKM without keys", CCX_CONTROL_CCKM, 0, false},
        {"keys ready without CCKM", 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkUpRig rig;
        rig->Security.Cfg.AuthMode = AUTH_MODE_WPA2;
        rig->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_TKIP_ENABLED);
        rig->Security.Cfg.PortSecured.Write(PORT_SECURED);
        rig->Security.Cfg.SharedKey[1].KeyLen = 16;
        rig->Ext.Cfg.CcxControlWord.Write(c.ccx);
        rig->Sta.Connect.CcxKeyReady.Write(c.keyReady);
        std::copy(kBssidA.begin(), kBssidA.end(), rig->Sta.Link.LastBssid);
        rig.Join(kBssidB, "corp", 6);
        LinkUp(rig.Ad(), BSS_TYPE_INFRA);
        EXPECT_EQ(c.kept ? PORT_SECURED : PORT_NOT_SECURED, rig->Security.Cfg.PortSecured.Read());
        EXPECT_EQ(c.kept ? 16 : 0, rig->Security.Cfg.SharedKey[1].KeyLen) << "a new BSSID removes the old keys";
        EXPECT_EQ(c.kept ? std::vector<NDIS_STATUS>{} : std::vector<NDIS_STATUS>{NDIS_STATUS_MEDIA_CONNECT},
                  rig.Statuses());
        EXPECT_EQ(c.kept ? 0u : OP_STATUS_MEDIA_CONNECTED, rig.Op() & OP_STATUS_MEDIA_CONNECTED);
        EXPECT_NE(0u, rig.Op() & OP_STATUS_INFRA_ON);
    }
}

TEST(LinkUp, ReassociatingToTheSameBssidKeepsTheKeys) {
    LinkUpRig rig;
    rig->Security.Cfg.AuthMode = AUTH_MODE_WPA2_PSK;
    rig->Security.Cfg.PortSecured.Write(PORT_SECURED);
    rig->Security.Cfg.SharedKey[1].KeyLen = 16;
    std::copy(kBssidA.begin(), kBssidA.end(), rig->Sta.Link.LastBssid);
    rig.Join(kBssidA, "corp", 6);
    LinkUp(rig.Ad(), BSS_TYPE_INFRA);
    EXPECT_EQ(16, rig->Security.Cfg.SharedKey[1].KeyLen);
    EXPECT_EQ(PORT_NOT_SECURED, rig->Security.Cfg.PortSecured.Read()) << "the port waits for the handshake again";
}

// HT ad hoc on channel 14 with the extension channel below: the centre is 13, not 12.
TEST(LinkUp, AnHtAdhocNetworkOnChannel14CentresOn13) {
    LinkUpRig rig;
    rig->Sta.Cfg.PhyMode = PHYMODE_B_G_N;
    rig->Sta.Cfg.AdhocNMode = 1;
    rig->Sta.Cfg.AdhocMode = 1;
    rig->Sta.Scan.AdhocJoinHt40 = 1;
    rig->Mlme.Cfg.OwnHtCapability.HtCapInfo = HT_CAP_CHANNEL_WIDTH_40;
    rig->Mlme.Cfg.CfgHt.AmpduChannel = EXT_CHANNEL_BELOW << HT_REC_EXT_CHANNEL_SHIFT;
    rig->Rate.Cfg.HtTransmitSetting.Write(PHY_BW_40 << TX_SETTING_BW_SHIFT);
    rig->Sta.Cfg.AdhocN14Ch40MHzAllowed = 1;
    ScanChannelList& list = rig->Sta.Cfg.ChannelList;
    list = ScanChannelList{};
    for (UCHAR c = 1; c <= 14; ++c) list.Entry[list.Count++].Channel = c;
    rig.Join(kBssidA, "cell", 14);
    LinkUp(rig.Ad(), BSS_TYPE_ADHOC);
    EXPECT_EQ(13, rig->Sta.Cfg.CentralChannel);
    EXPECT_EQ(BANDWIDTH_40, rig->Chip.Asic.Link.Bandwidth);
    EXPECT_EQ(OP_STATUS_ADHOC_ON, rig.Op() & (OP_STATUS_ADHOC_ON | OP_STATUS_INFRA_ON));
    EXPECT_TRUE(rig.Statuses().empty()) << "link up indicates nothing for an ad hoc link";
}

TEST(LinkUp, AdhocEdcaIsKeptDefaultedOrSwitchedOff) {
    struct Case {
        const char* name;
        UCHAR adhocN;
        bool validBefore;
    };
    for (const Case& c : std::vector<Case>{{"HT, no set", 1, false}, {"HT, a set", 1, true}, {"no HT", 0, true}}) {
        SCOPED_TRACE(c.name);
        LinkUpRig rig;
        rig->Sta.Cfg.PhyMode = PHYMODE_B_G_N;
        rig->Sta.Cfg.AdhocNMode = c.adhocN;
        rig.Join(kBssidA, "cell", 6);
        EdcaParm& aux = rig->Sta.MlmeAux.EdcaParm;
        aux.Valid = c.validBefore ? 1 : 0;
        aux.Aifsn[EDCA_AC_BE] = 5;
        LinkUp(rig.Ad(), BSS_TYPE_ADHOC);
        const EdcaParm& e = rig->Sta.Link.EdcaParm;
        if (c.adhocN == 0) {
            EXPECT_EQ(0, e.Valid);
        } else if (c.validBefore) {
            EXPECT_EQ(1, e.Valid);
            EXPECT_EQ(5, e.Aifsn[EDCA_AC_BE]);
        } else {
            EXPECT_EQ(1, e.Valid);
            // BE, BK, VI, VO as the design's ad hoc table gives them.
            EXPECT_EQ((std::vector<UCHAR>{3, 7, 1, 1}), std::vector<UCHAR>(e.Aifsn, e.Aifsn + 4));
            EXPECT_EQ((std::vector<UCHAR>{4, 4, 3, 2}), std::vector<UCHAR>(e.Cwmin, e.Cwmin + 4));
            EXPECT_EQ((std::vector<UCHAR>{10, 6, 4, 3}), std::vector<UCHAR>(e.Cwmax, e.Cwmax + 4));
            const USHORT txop[4] = {e.Txop[0], e.Txop[1], e.Txop[2], e.Txop[3]};
            EXPECT_EQ((std::vector<USHORT>{0, 0, 96, 48}), std::vector<USHORT>(txop, txop + 4));
        }
    }
}

// The fixed transmit setting without what the link cannot send.
TEST(LinkUp, AFixedRateDropsShortGiAtMcs32AndStbcBeyondOneStream) {
    struct Case {
        const char* name;
        ULONG mcs;
        bool sgiAfter;
        bool stbcAfter;
    };
    const std::vector<Case> cases = {
        {"MCS 32", 32, false, false},
        {"MCS 9 without VHT", 9, true, false},
        {"MCS 3", 3, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkUpRig rig;
        rig->Rate.Cfg.AutoRateSwitch = 0;
        rig->Chip.EepromSettings.AntennaWord = 0x0022;   // 2 transmit paths
        PhyCfg& cfg = rig->Rate.Cfg.FixedTxPhy;
        WRITE_PHY_CFG_MODE(rig.Ad(), &cfg, PHYCFG_MODE_HTMIX);
        WRITE_PHY_CFG_MCS(rig.Ad(), &cfg, c.mcs);
        WRITE_PHY_CFG_SHORT_GI(rig.Ad(), &cfg, 1);
        WRITE_PHY_CFG_STBC(rig.Ad(), &cfg, 1);
        rig.Join(kBssidA, "home", 6);
        LinkUp(rig.Ad(), BSS_TYPE_INFRA);
        PhyCfg& phy = rig->Ap.MacTab.Content[1].HTPhyMode;
        EXPECT_EQ(c.mcs, READ_PHY_CFG_MCS(rig.Ad(), &phy));
        EXPECT_EQ(PHYCFG_MODE_HTMIX, READ_PHY_CFG_MODE(rig.Ad(), &phy));
        EXPECT_EQ(c.sgiAfter ? 1u : 0u, READ_PHY_CFG_SHORT_GI(rig.Ad(), &phy));
        EXPECT_EQ(c.stbcAfter ? 1u : 0u, READ_PHY_CFG_STBC(rig.Ad(), &phy));
        EXPECT_EQ(phy.Word, rig->Rate.Cfg.HtTxPhy.Word) << "the adapter's transmit setting follows";
    }
}

// With automatic rate the access point's entry keeps the selected table and its row count and
// starts at the table's initial row; a limited table left by the previous link is not reused.
// An 11b access point (four supported rates, no MCS) gets the CCK table: 4 rows, initial row 3.
TEST(LinkUp, AutomaticRateStartsTheAccessPointAtItsTablesInitialRow) {
    struct Case {
        const char* name;
        UCHAR limitedRowsBefore;
    };
    const std::vector<Case> cases = {
        {"first link", 0},
        {"limited table of the previous link", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkUpRig rig;
        const UCHAR desired[] = {2, 4, 11, 22};   // 1 to 11 Mbit/s: more than one rate, so automatic
        std::copy(std::begin(desired), std::end(desired), rig->Rate.DesiredRates);
        rig->Rate.LimitedTableRows = c.limitedRowsBefore;
        rig.Join(kBssidA, "home", 6);
        LinkUp(rig.Ad(), BSS_TYPE_INFRA);
        const MacTableEntry& entry = rig->Ap.MacTab.Content[1];
        EXPECT_EQ(RateTableCck, entry.RateSwitchTable);
        EXPECT_EQ(4, entry.RateSwitchRows);
        EXPECT_EQ(3, entry.RateAdapt.RowIndex);
        EXPECT_EQ(0, rig->Rate.LimitedTableRows);
    }
}

// An access point announcing VHT channel width 1 puts the link at 80 MHz around its centre
// segment; a 160 MHz access point is joined at 80 MHz in the half that holds the primary.
TEST(LinkUp, VhtAccessPointsSetTheLinkWidthAndCentre) {
    struct Case {
        const char* name;
        UCHAR channel;
        UCHAR width;
        UCHAR seg0;
        UCHAR bandwidth;
        UCHAR tuned;
    };
    const std::vector<Case> cases = {
        {"80 MHz", 36, 1, 42, BANDWIDTH_80, 42},
        {"160 MHz, primary in the lower half", 36, 2, 50, BANDWIDTH_80, 42},
        {"160 MHz, primary in the upper half", 56, 2, 50, BANDWIDTH_80, 58},
        {"20/40 MHz with a 40 MHz AP", 36, 0, 0, BANDWIDTH_40, 38},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkUpRig rig("E1B3");
        rig->Sta.Cfg.PhyMode = PHYMODE_A_B_G_N_AC;
        rig->Mlme.Cfg.VhtEnabled = 1;
        rig.Join(kBssidA, "fast", c.channel);
        MlmeAuxRecord& aux = rig->Sta.MlmeAux;
        aux.VhtCapable = 1;
        aux.VhtOperation.ChannelWidth = c.width;
        aux.VhtOperation.CentreSeg0 = c.seg0;
        aux.CentralChannel = UCHAR(c.channel + 2);
        aux.AddHtInfo[HT_OP_INFO_BYTE] = EXT_CHANNEL_ABOVE;
        aux.HtCapability.HtCapInfo = HT_CAP_CHANNEL_WIDTH_40;
        LinkUp(rig.Ad(), BSS_TYPE_INFRA);
        EXPECT_EQ(c.bandwidth, rig->Chip.Asic.Link.Bandwidth);
        EXPECT_EQ(c.tuned, rig->Radio.TunedChannel.Read());
        EXPECT_EQ(1, rig->Sta.CurrentLinkParams.VhtEnable);
    }
}

// The access point's VHT receive map (two bits a stream, 3 = none, IEEE 802.11 9.4.2.157.3)
// bounds the link's rate table: one stream it receives gives a one-stream VHT table. Link
// down clears the map with the rest of the link.
TEST(LinkUp, TheAccessPointsVhtReceiveMapBoundsTheRateTable) {
    struct Case {
        const char* name;
        USHORT apRxMap;
        const UCHAR* table;
    };
    const std::vector<Case> cases = {
        {"one stream, MCS 0-9", 0xFFFE, RateTableAgsVht1S},
        {"two streams, MCS 0-9", 0xFFFA, RateTableAgsVht2S},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkUpRig rig("E1B3");
        rig->Chip.EepromSettings.AntennaWord = 0x0D22;   // two transmit and two receive paths
        rig->Sta.Cfg.PhyMode = PHYMODE_A_B_G_N_AC;
        rig->Mlme.Cfg.VhtEnabled = 1;
        rig->Mlme.Cfg.OwnVhtCapability.TxMcsMap = 0xFFFA;
        rig.Join(kBssidA, "fast", 36);
        MlmeAuxRecord& aux = rig->Sta.MlmeAux;
        aux.VhtCapable = 1;
        aux.VhtCapability.RxMcsMap = c.apRxMap;
        aux.VhtCapability.TxMcsMap = c.apRxMap;
        LinkUp(rig.Ad(), BSS_TYPE_INFRA);
        EXPECT_EQ(c.apRxMap, rig->Sta.CurrentLinkParams.PeerVhtRxMcsMap);
        const UCHAR* table = nullptr;
        UCHAR rows = 0;
        UCHAR initial = 0;
        MlmeSelectTxRateTable(rig.Ad(), &rig->Ap.MacTab.Content[1], &table, &rows, &initial);
        EXPECT_EQ(c.table, table);
        LinkDown(rig.Ad(), FALSE);
        EXPECT_EQ(0, rig->Sta.CurrentLinkParams.PeerVhtRxMcsMap);
    }
}

// An 80 MHz access point joined by a station whose own width is narrower (the negotiated VHT
// width is 20/40 MHz) leaves the join's 80 MHz centre behind: the link sits on the primary
// channel at 20 MHz, or on the 40 MHz pair the secondary offset names.
TEST(LinkUp, ANarrowedVhtLinkLeavesThe80MHzCentre) {
    struct Case {
        const char* name;
        UCHAR channel;
        USHORT peerHtCap;
        UCHAR secondary;
        UCHAR bandwidth;
        UCHAR central;
    };
    const std::vector<Case> cases = {
        {"20 MHz on the lowest sub-channel", 36, 0, EXT_CHANNEL_ABOVE, BANDWIDTH_20, 36},
        {"20 MHz on the highest sub-channel", 48, 0, EXT_CHANNEL_BELOW, BANDWIDTH_20, 48},
        {"40 MHz, secondary above", 36, HT_CAP_CHANNEL_WIDTH_40, EXT_CHANNEL_ABOVE, BANDWIDTH_40, 38},
        {"40 MHz, secondary below", 48, HT_CAP_CHANNEL_WIDTH_40, EXT_CHANNEL_BELOW, BANDWIDTH_40, 46},
        {"40 MHz without a secondary channel", 40, HT_CAP_CHANNEL_WIDTH_40, 0, BANDWIDTH_20, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkUpRig rig("E1B3");
        rig->Sta.Cfg.PhyMode = PHYMODE_A_B_G_N_AC;
        rig->Mlme.Cfg.VhtEnabled = 1;
        rig.Join(kBssidA, "fast", c.channel);
        MlmeAuxRecord& aux = rig->Sta.MlmeAux;
        aux.VhtCapable = 1;
        aux.VhtOperation.ChannelWidth = 0;  // negotiated down from the access point's 80 MHz
        aux.VhtOperation.CentreSeg0 = 42;
        aux.CentralChannel = 42;            // the join took the BSS's 80 MHz centre
        aux.AddHtInfo[HT_OP_INFO_BYTE] = c.secondary;
        aux.HtCapability.HtCapInfo = c.peerHtCap;
        LinkUp(rig.Ad(), BSS_TYPE_INFRA);
        EXPECT_EQ(c.bandwidth, rig->Chip.Asic.Link.Bandwidth);
        EXPECT_EQ(c.central, rig->Sta.Cfg.CentralChannel);
        EXPECT_EQ(c.central, rig->Radio.TunedChannel.Read());
    }
}

// A 40 MHz access point is joined at 40 MHz unless both veto bits stand; link up clears the
// join's switched-at-join bit.
TEST(LinkUp, AnHt40AccessPointIsJoinedAt40MHzUnlessVetoed) {
    struct Case {
        const char* name;
        UCHAR veto;
        UCHAR bandwidth;
        UCHAR central;
    };
    const std::vector<Case> cases = {
        {"no veto", 0, BANDWIDTH_40, 38},
        {"one veto bit", 1, BANDWIDTH_40, 38},
        {"both veto bits", 3, BANDWIDTH_20, 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkUpRig rig("E1B3");
        rig->Sta.Cfg.PhyMode = PHYMODE_A_N;
        rig.Join(kBssidA, "wide", 36);
        rig->Sta.MlmeAux.CentralChannel = 38;
        rig->Sta.MlmeAux.HtCapability.HtCapInfo = HT_CAP_CHANNEL_WIDTH_40;
        rig->Sta.Beacon.Bw40Veto = c.veto;
        LinkUp(rig.Ad(), BSS_TYPE_INFRA);
        EXPECT_EQ(c.bandwidth, rig->Chip.Asic.Link.Bandwidth);
        EXPECT_EQ(c.central, rig->Sta.Cfg.CentralChannel);
        EXPECT_EQ(c.central, rig->Radio.TunedChannel.Read());
        EXPECT_EQ(c.veto & 1, rig->Sta.Beacon.Bw40Veto);
    }
}

// The enrollee sends EAPOL-Start 100 ms after link up; an EAP request that came before is
// handed to the MLME after it.
TEST(LinkUp, AWpsEnrolleeStartsAfter100MsAndTheEarlyEapFrameFollows) {
    LinkUpRig rig;
    rig->Wps.Cfg.WscState = WSC_STATE_AP_SEARCH;
    rig.Join(kBssidA, "wps", 6);
    RxEapIdentityCapture& early = rig->Data.RxData.EapIdentity;
    early.Enable = 1;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, MlmeAllocateMemory(rig.Ad(), &early.Buffer));
    // A data frame FromDS with LLC/SNAP, EAPOL version 1, type EAP packet, an EAP Request/Identity.
    Bytes frame = {0x08, 0x02, 0x00, 0x00};
    frame.insert(frame.end(), kOwn.begin(), kOwn.end());
    frame.insert(frame.end(), kBssidA.begin(), kBssidA.end());
    frame.insert(frame.end(), kBssidA.begin(), kBssidA.end());
    frame.insert(frame.end(), {0x10, 0x00, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x88, 0x8E,
                               0x01, 0x00, 0x00, 0x05, 0x01, 0x01, 0x00, 0x05, 0x01});
    std::memcpy(early.Buffer, frame.data(), frame.size());
    early.Length = ULONG(frame.size());
    std::memset(early.RxWi, 0, sizeof(early.RxWi));
    early.RxWi[0] = 1;   // WCID of the access point

    const auto start = qx::platform::ClockNow();
    LinkUp(rig.Ad(), BSS_TYPE_INFRA);
    const auto elapsedMs = (qx::platform::ClockNow() - start) / qx::platform::kTicksPerMs;
    EXPECT_GE(elapsedMs, 100);
    EXPECT_EQ(WSC_STATE_LINK_UP, rig->Wps.Cfg.WscState);
    EXPECT_EQ(4u, rig->Wps.Cfg.WscStatus);
    EXPECT_EQ(0, early.Enable);
    EXPECT_EQ(0u, early.Length);
    const auto elems = rig.MlmeElems();
    ASSERT_EQ(1u, elems.size());
    EXPECT_EQ(frame, elems[0]);
}

}  // namespace
