// The access point's hard transmit, end to end: packets the send side classified go through
// APHardTransmit into the data ring, the bulk-out scheduler sends them and the simulated
// device's record decoder gives back the 802.11 frames, checked against frames written from
// 802.11: From-DS addressing, QoS Control, acknowledgement, More Data and EOSP, the key of each
// destination, the Michael MIC (computed by the simulator's own TKIP) and fragmentation by the
// frame's real budget.
#include "driver/data/hard_transmit.h"

#include <gtest/gtest.h>

#include <cstring>

#include "driver/ap/ap_send.h"
#include "driver/data/tx_build.h"
#include "driver/include/adapter.h"
#include "driver/peer/mac_table.h"
#include "sim/crypto/tkip.h"
#include "tests/support/hard_tx_support.h"

namespace {

using namespace hard_tx_test;

// The access point's own address is its BSSID; the stack's frames carry a host behind it.
const Bytes HOST = {0x02, 0x40, 0x41, 0x42, 0x43, 0x44};
const Bytes STA_LEGACY = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
const Bytes STA_WMM = {0x02, 0x00, 0x00, 0x00, 0x00, 0x03};
const Bytes STA_HT = {0x02, 0x00, 0x00, 0x00, 0x00, 0x04};
constexpr UCHAR WCID_LEGACY = 2, WCID_WMM = 3, WCID_HT = 4;

MacTableEntry* AddStation(QXMPAdapter* pAd, UCHAR wcid, const Bytes& address, ULONG mode, ULONG flags) {
    MacTableEntry* e = &pAd->Ap.MacTab.Content[wcid];
    std::memcpy(e->Addr, address.data(), MAC_ADDR_LEN);
    e->Aid = wcid;
    e->ValidAsClient = 1;
    e->Sst = SST_ASSOC;
    e->AuthMode = AUTH_MODE_OPEN;
    e->PortSecured = WPA_802_1X_PORT_SECURED;
    e->MmpsMode = TX_SMPS_DISABLED;
    WRITE_PHY_CFG_MODE(pAd, &e->HTPhyMode, mode);
    WRITE_PHY_CFG_MCS(pAd, &e->HTPhyMode, mode >= PHYCFG_MODE_HTMIX ? 7 : 0);
    e->ClientFlags.Write(flags);
    return e;
}

// A soft access point with WMM in use, three stations (legacy, WMM, HT) and open security.
void PrepareAp(QXMPAdapter* pAd) {
    Prepare(pAd, Mode::INFRA, true);
    pAd->Mlme.OpStatusFlags.Write(OP_STATUS_MEDIA_CONNECTED | OP_STATUS_WMM_IN_USE);
    pAd->Ap.OpMode.Write(OP_MODE_SOFT_AP);
    WRITE_PHY_CFG_MODE(pAd, &pAd->Rate.Cfg.HtTxPhy, PHYCFG_MODE_OFDM);
    AddStation(pAd, WCID_LEGACY, STA_LEGACY, PHYCFG_MODE_OFDM, 0);
    AddStation(pAd, WCID_WMM, STA_WMM, PHYCFG_MODE_OFDM, CLIENT_FLAG_WMM);
    AddStation(pAd, WCID_HT, STA_HT, PHYCFG_MODE_HTMIX, CLIENT_FLAG_WMM);
}

// A packet as the send side leaves it: WCID and the rate byte's marks in its reserved area.
PNDIS_PACKET Classified(Packets& packets, const Bytes& frame, UCHAR wcid, UCHAR tid = 0, UCHAR marks = 0) {
    PNDIS_PACKET p = packets.Make(frame, tid, 1);
    ApTxSetWcid(p, wcid);
    TxReserved(p)->RateByte = marks;
    return p;
}

ULONG Field(QXMPAdapter* pAd, const SimTxRecord& r, TxDescField TxWILayout::*field) { return TxWIField(pAd, r, field); }

Bytes BodyOf(const SimTxRecord& r, size_t header) { return Bytes(r.frame.begin() + header, r.frame.end()); }

// ---- Addressing, QoS and acknowledgement per destination kind ----

struct KindCase {
    const char* name;
    Bytes da;
    UCHAR wcid;
    UCHAR tid;
    Bytes frameControl;
    bool qos;
    bool ack;
    UCHAR txwiWcid;
};

TEST(ApHardTransmitFrames, FromDsAddressingQosAndAckPerDestination) {
    const Bytes payload = Pattern(40, 5);
    const Bytes fromDs = {0x08, 0x02}, qosFromDs = {0x88, 0x02};
    const KindCase cases[] = {
        {"legacy station: plain data", STA_LEGACY, WCID_LEGACY, 5, fromDs, false, true, WCID_LEGACY},
        {"WMM station: QoS data with its TID", STA_WMM, WCID_WMM, 5, qosFromDs, true, true, WCID_WMM},
        {"HT station: QoS data", STA_HT, WCID_HT, 6, qosFromDs, true, true, WCID_HT},
        {"group: no ack, WCID 0", BROADCAST, 0, 0, fromDs, false, false, 0},
    };
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        PrepareAp(pAd);
        Packets packets;
        ASSERT_EQ(NDIS_STATUS_SUCCESS,
                  APHardTransmit(pAd, Classified(packets, Ethernet(c.da, 0x0800, payload, HOST), c.wcid, c.tid), 1, 1,
                                 nullptr));
        const std::vector<SimTxRecord> records = Sent(rig, 1);
        ASSERT_EQ(1u, records.size());
        const SimTxRecord& r = records[0];
        const Bytes qos = c.qos ? Bytes{c.tid, 0} : Bytes{};
        EXPECT_EQ(Cat({c.frameControl, {0, 0}, c.da, BSSID, HOST, {0, 0}, qos, RFC1042, Be16(0x0800), payload}),
                  WithoutDurationAndSequence(r.frame));
        EXPECT_EQ(c.ack, Field(pAd, r, &TxWILayout::Ack) != 0);
        EXPECT_EQ(c.txwiWcid, r.wcid);
        EXPECT_EQ(c.ack ? SIFS + QXMPCalcDurationByStatus(pAd, 0, 14) : 0, Duration(r.frame));
        EXPECT_EQ(c.ack ? 0u : 1u, pAd->Data.Counters.MulticastTransmittedFrameCount.Read());
        EXPECT_EQ(7, pAd->Data.PendingSendCount.Read()) << "completed once";
    }
}

TEST(ApHardTransmitFrames, AckPolicyAndBlockAckSession) {
    struct Case {
        const char* name;
        UCHAR ackPolicy;     // QoS Control bits 5-6 of the class
        bool session;        // an originator session on the TID
        UCHAR qosByte;
        bool ack;
        bool ampdu;
    };
    const Case cases[] = {
        {"normal ack", 0, false, 0x03, true, false},
        {"no-ack policy of the class", 0x20, false, 0x23, false, false},
        {"block-ack session: A-MPDU with ack", 0, true, 0x03, true, true},
        {"block-ack session under the debug no-ack policy: no ack, no policy bits", 0x20, true, 0x03, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        PrepareAp(pAd);
        pAd->Data.TxDesc.BaWindowLimit = 64;
        pAd->Data.Cfg.AckPolicy[1] = c.ackPolicy;
        MacTableEntry* e = &pAd->Ap.MacTab.Content[WCID_HT];
        if (c.session) {
            e->TxBaBitmap = 1u << 3;
            e->BaOriIndex[3] = 5;
            pAd->Mlme.Cfg.BaTab.OriEntry[5].BaWinSize = 32;
        }
        Packets packets;
        ASSERT_EQ(NDIS_STATUS_SUCCESS,
                  APHardTransmit(pAd, Classified(packets, Ethernet(STA_HT, 0x0800, Pattern(20, 1), HOST), WCID_HT, 3), 1,
                                 1, nullptr));
        const std::vector<SimTxRecord> records = Sent(rig, 1);
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(c.qosByte, records[0].frame[24]);
        EXPECT_EQ(c.ack, Field(pAd, records[0], &TxWILayout::Ack) != 0);
        EXPECT_EQ(c.ampdu, Field(pAd, records[0], &TxWILayout::Ampdu) != 0);
        if (c.session) {
            EXPECT_EQ(31u, Field(pAd, records[0], &TxWILayout::BaWinSize));
        }
    }
}

// The send side's marks: More Data (the power-save release leaves more frames waiting) sets
// the frame control bit; EOSP ends a service period in the QoS Control of QoS data only.
TEST(ApHardTransmitFrames, MoreDataAndEospFollowThePacketsMarks) {
    struct Case {
        const char* name;
        Bytes da;
        UCHAR wcid;
        UCHAR marks;
        bool moreData;
        int qosByte;   // -1: not QoS data
    };
    const Case cases[] = {
        {"no marks", STA_WMM, WCID_WMM, 0, false, 0x00},
        {"more data waits", STA_WMM, WCID_WMM, TX_RESERVED_MORE_DATA_BIT, true, 0x00},
        {"end of service period", STA_WMM, WCID_WMM, TX_RESERVED_EOSP_BIT, false, 0x10},
        {"both", STA_WMM, WCID_WMM, TX_RESERVED_MORE_DATA_BIT | TX_RESERVED_EOSP_BIT, true, 0x10},
        {"legacy station: more data, no QoS field for EOSP", STA_LEGACY, WCID_LEGACY,
         TX_RESERVED_MORE_DATA_BIT | TX_RESERVED_EOSP_BIT, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        PrepareAp(pAd);
        Packets packets;
        ASSERT_EQ(NDIS_STATUS_SUCCESS,
                  APHardTransmit(pAd, Classified(packets, Ethernet(c.da, 0x0800, Pattern(20, 1), HOST), c.wcid, 0, c.marks),
                                 1, 1, nullptr));
        const std::vector<SimTxRecord> records = Sent(rig, 1);
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(c.moreData, (FrameControl(records[0].frame) & FC_MORE_DATA) != 0);
        EXPECT_EQ(c.qosByte >= 0, (FrameControl(records[0].frame) & 0x00F0) == 0x0080) << "QoS data subtype";
        if (c.qosByte >= 0) {
            EXPECT_EQ(c.qosByte, records[0].frame[24]);
        }
    }
}

// ---- Keys and the 802.1X port ----

void InstallKey(CipherKey* k, UCHAR cipher) {
    *k = CipherKey{};
    k->CipherAlg = cipher;
    k->KeyLen = cipher == CIPHER_WEP64 ? 5 : 16;
    for (UCHAR i = 0; i < 16; ++i) k->Key[i] = static_cast<UCHAR>(0x30 + i);
    for (UCHAR i = 0; i < 8; ++i) k->TxMic[i] = static_cast<UCHAR>(0xC0 + i);
}

struct KeyCase {
    const char* name;
    ULONG authMode;
    ULONG encryption;
    UCHAR pairwise;          // station's pairwise key cipher
    UCHAR group;             // shared key of the default index
    USHORT port;             // the station's 802.1X port
    Bytes da;
    uint16_t type;
    NDIS_STATUS status;
    bool protectedBit;
};

TEST(ApHardTransmitKeys, KeyByDestinationAndTheClosedPort) {
    constexpr USHORT OPEN = WPA_802_1X_PORT_SECURED, CLOSED = WPA_802_1X_PORT_NOT_SECURED;
    const KeyCase cases[] = {
        {"open: no protection", AUTH_MODE_OPEN, ENCRYPTION_DISABLED, CIPHER_NONE, CIPHER_NONE, OPEN, STA_LEGACY, 0x0800,
         NDIS_STATUS_SUCCESS, false},
        {"WEP unicast: the default key", AUTH_MODE_OPEN, ENCRYPTION_WEP_ENABLED, CIPHER_NONE, CIPHER_WEP64, OPEN,
         STA_LEGACY, 0x0800, NDIS_STATUS_SUCCESS, true},
        {"WEP group: the default key", AUTH_MODE_OPEN, ENCRYPTION_WEP_ENABLED, CIPHER_NONE, CIPHER_WEP64, OPEN, BROADCAST,
         0x0800, NDIS_STATUS_SUCCESS, true},
        {"CCMP unicast: the station's pairwise key", AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, CIPHER_AES, CIPHER_NONE,
         OPEN, STA_LEGACY, 0x0800, NDIS_STATUS_SUCCESS, true},
        {"CCMP group: the group key", AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, CIPHER_AES, CIPHER_AES, OPEN, BROADCAST,
         0x0800, NDIS_STATUS_SUCCESS, true},
        {"CCMP group without a group key: refused, never in the clear", AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED,
         CIPHER_AES, CIPHER_NONE, OPEN, BROADCAST, 0x0800, NDIS_STATUS_FAILURE, false},
        {"CCMP unicast without a pairwise key: refused", AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, CIPHER_NONE,
         CIPHER_AES, OPEN, STA_LEGACY, 0x0800, NDIS_STATUS_FAILURE, false},
        {"closed port: data refused", AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, CIPHER_NONE, CIPHER_AES, CLOSED,
         STA_LEGACY, 0x0800, NDIS_STATUS_FAILURE, false},
        {"closed port: data refused even with a key", AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, CIPHER_AES, CIPHER_AES,
         CLOSED, STA_LEGACY, 0x0800, NDIS_STATUS_FAILURE, false},
        {"closed port: the handshake's EAPOL goes, unprotected", AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, CIPHER_NONE,
         CIPHER_NONE, CLOSED, STA_LEGACY, 0x888E, NDIS_STATUS_SUCCESS, false},
        {"secured port: EAPOL under the pairwise key", AUTH_MODE_WPA2_PSK, ENCRYPTION_AES_ENABLED, CIPHER_AES,
         CIPHER_AES, OPEN, STA_LEGACY, 0x888E, NDIS_STATUS_SUCCESS, true},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        PrepareAp(pAd);
        SecuritySettings& sec = pAd->Security.Cfg;
        sec.AuthMode = c.authMode;
        sec.EncryptionStatus.Write(c.encryption);
        sec.DefaultKeyIndex = 1;
        InstallKey(&sec.SharedKey[1], c.group);
        MacTableEntry* e = &pAd->Ap.MacTab.Content[WCID_LEGACY];
        e->AuthMode = c.authMode;
        e->PortSecured = c.port;
        InstallKey(&e->PairwiseKey, c.pairwise);
        Packets packets;
        const UCHAR wcid = c.da == BROADCAST ? 0 : WCID_LEGACY;
        EXPECT_EQ(c.status,
                  APHardTransmit(pAd, Classified(packets, Ethernet(c.da, c.type, Pattern(30, 2), HOST), wcid), 1, 1,
                                 nullptr));
        const std::vector<SimTxRecord> records = Sent(rig, 1);
        if (c.status != NDIS_STATUS_SUCCESS) {
            EXPECT_TRUE(records.empty()) << "nothing reaches the ring";
            EXPECT_TRUE(Completions(rig).empty()) << "the caller completes a refused packet";
            continue;
        }
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(c.protectedBit, (FrameControl(records[0].frame) & FC_PROTECTED) != 0);
        EXPECT_EQ(wcid, records[0].wcid) << "the chip's key of the WCID protects it";
    }
}

// Unicast frames whose WCID cannot take them are refused before anything is written: a WDS
// link (nothing configures one, so it has no peer address), a station that left while the
// frame waited, one that is authenticated only, and a WCID another station took meanwhile.
TEST(ApHardTransmitKeys, DestinationsTheWcidCannotTake) {
    struct Case {
        const char* name;
        void (*change)(MacTableEntry*);
    };
    const Case cases[] = {
        {"WDS link", [](MacTableEntry* e) { e->ValidAsWdsLink = 1; }},
        {"the station left", [](MacTableEntry* e) { NdisZeroMemory(e, sizeof(*e)); }},
        {"authenticated, not associated", [](MacTableEntry* e) { e->Sst = SST_AUTH; }},
        {"another station holds the WCID", [](MacTableEntry* e) { e->Addr[5] = 0x7F; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        PrepareAp(pAd);
        c.change(&pAd->Ap.MacTab.Content[WCID_LEGACY]);
        Packets packets;
        EXPECT_EQ(NDIS_STATUS_FAILURE,
                  APHardTransmit(pAd, Classified(packets, Ethernet(STA_LEGACY, 0x0800, Pattern(30, 2), HOST), WCID_LEGACY),
                                 1, 1, nullptr));
        EXPECT_TRUE(Sent(rig, 1).empty());
        EXPECT_TRUE(Completions(rig).empty());
    }
}

// ---- Fragments from the real budget, the Michael MIC ----

namespace simc = qx::sim::crypto;

simc::MacAddress Mac(const Bytes& b) {
    simc::MacAddress m{};
    std::copy(b.begin(), b.end(), m.begin());
    return m;
}

struct FragmentCase {
    const char* name;
    Bytes da;
    UCHAR wcid;
    UCHAR tid;
    size_t payload;
    bool tkip;
    std::vector<size_t> bodies;   // body bytes per MPDU (LLC/SNAP and MIC included)
};

// Threshold 256: 228 body bytes per MPDU, 226 after QoS Control. The send side's count
// (payload and LLC/SNAP in pieces of 228) is handed in; the MPDUs follow what the frame needs.
TEST(ApHardTransmitFragments, CountFromTheRealBudgetNothingCut) {
    const FragmentCase cases[] = {
        {"plain data: 228 + 228 + 44", STA_LEGACY, WCID_LEGACY, 0, 492, false, {228, 228, 44}},
        {"QoS Control takes 2 bytes of each: a third MPDU the count missed", STA_WMM, WCID_WMM, 2, 446, false,
         {226, 226, 2}},
        {"the TKIP MIC needs a third MPDU", STA_LEGACY, WCID_LEGACY, 0, 444, true, {228, 228, 4}},
        {"short enough for one", STA_WMM, WCID_WMM, 0, 200, false, {208}},
    };
    for (const FragmentCase& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        PrepareAp(pAd);
        pAd->Data.Cfg.FragThreshold = 256;
        MacTableEntry* e = &pAd->Ap.MacTab.Content[c.wcid];
        if (c.tkip) {
            pAd->Security.Cfg.AuthMode = AUTH_MODE_WPA_PSK;
            pAd->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_TKIP_ENABLED);
            e->AuthMode = AUTH_MODE_WPA_PSK;
            InstallKey(&e->PairwiseKey, CIPHER_TKIP);
        }
        const Bytes payload = Pattern(c.payload, 3);
        const UCHAR sendSideCount = static_cast<UCHAR>((c.payload + 8 + 227) / 228);
        Packets packets;
        PNDIS_PACKET p = Classified(packets, Ethernet(c.da, 0x0800, payload, HOST), c.wcid, c.tid);
        TxSetPriorityAndFragments(p, c.tid, sendSideCount);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, APHardTransmit(pAd, p, sendSideCount, 1, nullptr));
        const std::vector<SimTxRecord> records = Sent(rig, 1);
        ASSERT_EQ(c.bodies.size(), records.size());
        const size_t header = (FrameControl(records[0].frame) & 0x0080) != 0 ? 26 : 24;
        Bytes body;
        for (size_t i = 0; i < records.size(); ++i) {
            SCOPED_TRACE(i);
            const SimTxRecord& r = records[i];
            EXPECT_EQ(c.bodies[i], r.frame.size() - header);
            EXPECT_EQ(i + 1 < records.size(), (FrameControl(r.frame) & FC_MORE_FRAGMENTS) != 0);
            EXPECT_EQ(i, r.frame[22] & 0x0F) << "fragment number";
            const Bytes part = BodyOf(r, header);
            body.insert(body.end(), part.begin(), part.end());
        }
        const Bytes msdu = Cat({RFC1042, Be16(0x0800), payload});
        ASSERT_EQ(msdu.size() + (c.tkip ? 8 : 0), body.size());
        EXPECT_EQ(msdu, Bytes(body.begin(), body.begin() + static_cast<long>(msdu.size())));
        if (c.tkip) {
            simc::MichaelKey key{};
            std::memcpy(key.data(), e->PairwiseKey.TxMic, 8);
            const simc::MichaelKey mic = simc::MichaelMsdu(key, Mac(c.da), Mac(HOST), 0, msdu);
            EXPECT_EQ(Bytes(mic.begin(), mic.end()), Bytes(body.end() - 8, body.end())) << "the station's own MIC key";
        }
        EXPECT_EQ(records.size(), pAd->Data.Counters.TransmittedFragmentCount.Read());
    }
}

// ---- A ring that has room for the first fragment only ----

// Both roles write through the same ring writer: a packet whose later fragments would find no
// room is refused before its first is written, so it is queued again whole and each fragment
// goes out once.
TEST(ApHardTransmitRing, RoomForEveryFragmentBeforeTheFirst) {
    struct Case {
        const char* name;
        bool accessPoint;
    };
    const Case cases[] = {{"station", false}, {"access point", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        if (c.accessPoint)
            PrepareAp(pAd);
        else
            Prepare(pAd, Mode::INFRA);
        pAd->Data.Cfg.FragThreshold = 256;
        Packets packets;
        const Bytes payload = Pattern(492, 4);
        PNDIS_PACKET p = c.accessPoint ? Classified(packets, Ethernet(STA_LEGACY, 0x0800, payload, HOST), WCID_LEGACY)
                                       : packets.Make(Ethernet(PEER, 0x0800, payload), 0, 3);
        auto send = [&] {
            return c.accessPoint ? APHardTransmit(pAd, p, 3, 1, nullptr) : QXUSBHardTransmit(pAd, p, 3, 1, nullptr);
        };
        // The transfer in flight starts 33,068 bytes ahead and the writer must stay 32,768
        // behind it: the first two fragments (under 300 bytes each) have room, the third not.
        HtTxContext& ctx = pAd->Usb.HtTx[1];
        ctx.WritePosition = 1000;
        ctx.NextBulkOutPosition = 1000;
        ctx.BulkOutStart = 34068;
        EXPECT_EQ(NDIS_STATUS_RESOURCES, send());
        EXPECT_EQ(1000u, ctx.WritePosition) << "nothing written";
        EXPECT_EQ(1000u, ctx.NextBulkOutPosition);
        EXPECT_EQ(0, ctx.RingWriteBusy.Read());
        EXPECT_TRUE(Completions(rig).empty());

        ctx.WritePosition = ctx.NextBulkOutPosition = ctx.BulkOutStart = 0;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, send());
        const std::vector<SimTxRecord> records = Sent(rig, 1);
        ASSERT_EQ(3u, records.size());
        for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(i, records[i].frame[22] & 0x0F) << "each fragment once";
        EXPECT_EQ(1u, Completions(rig).size());
    }
}

}  // namespace
