// The hard transmit's frame policy through the simulated device: QoS and HT Control, the
// EAPOL rules (ring, bulk aggregation, MIC-failure countermeasures), block-ack sessions, power
// save, the WCID test override, the ad hoc group peer and rate, and broadcast DHCP timing.
// Expected bytes and values are written from 802.11 and the driver's design.
#include "driver/data/hard_transmit.h"

#include <gtest/gtest.h>

#include "driver/core/mlme_messages.h"
#include "driver/core/mlme_queue.h"
#include "driver/data/tx_build.h"
#include "driver/peer/mac_table.h"
#include "tests/support/hard_tx_support.h"

namespace {

using namespace hard_tx_test;

// Sends single frames through QXUSBHardTransmit and compares what the simulated device received,
// both the frame bytes and the TxWI fields, with values worked out by hand. Each test builds a
// rig, lets Prepare set up infrastructure or ad hoc mode, then changes the few fields its case is
// about, sends, and reads the records of one ring through Sent. The tables build a new rig for
// each case because sending changes adapter state such as sessions, counters and power save. One
// ad hoc test calls TxAdhocGroupWord directly and sends nothing.
const Bytes IPV4_PAYLOAD = Pattern(24, 5);

void SetPhy(QXMPAdapter* pAd, PhyCfg* phy, ULONG mode, ULONG mcs, ULONG bw = PHY_BW_20) {
    // Clears the whole word first, so fields not set here, such as the short guard interval, are
    // zero and nothing from an earlier setting remains.
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, phy, 0);
    WRITE_PHY_CFG_MODE(pAd, phy, mode);
    WRITE_PHY_CFG_MCS(pAd, phy, mcs);
    WRITE_PHY_CFG_BW(pAd, phy, bw);
}

// Returns a reference, so tests change the live table entry. Slot 1 is the peer that
// infrastructure frames go to, and it matches the WCID 1 written by SetOriginator.
MacTableEntry& Ap(QXMPAdapter* pAd) { return pAd->Ap.MacTab.Content[1]; }

// An EAPOL frame: version 2, packet type, body length, then (EAPOL-Key) descriptor type and
// the Key Information field.
Bytes Eapol(UCHAR packetType, UCHAR keyInfoLow) { return {0x02, packetType, 0x00, 0x5F, 0x02, 0x01, keyInfoLow, 0, 0}; }

// ---- QoS and HT Control ----

struct QosCase {
    const char* name;
    // Changes the adapter after Prepare and after the peer has been set to HT MCS 7, so it can
    // override both. Null keeps that state. The lambdas capture nothing, which is what lets them
    // convert to a plain function pointer.
    void (*setup)(QXMPAdapter*);
    uint16_t type;
    Bytes payload;
    UCHAR ring;           // ring the frame lands in
    Bytes afterAddresses; // bytes after Address 3, sequence control zeroed, up to the body
    // The two Frame Control bytes: 0x08 is plain data and 0x88 QoS data; in the second byte 0x01
    // is To DS and 0x80 the Order bit, so 0x81 has both.
    UCHAR fc0, fc1;
    bool ack;
};

// Originator entry 3, for the access point's entry (WCID 1).
void SetOriginator(QXMPAdapter* pAd, UCHAR tid, UCHAR window, ULONG status) {
    // Callers must store the same index 3 in the peer's BaOriIndex for this TID, or the peer's
    // bitmap bit and this session would not belong together.
    BaOriEntry& e = pAd->Mlme.Cfg.BaTab.OriEntry[3];
    e.Wcid = 1;
    e.Tid = tid;
    e.BaWinSize = window;
    e.Token = 0;
    e.TimeOutValue = 0;
    e.OriBaStatus.Write(status);
    e.Adapter = pAd;
}

TEST(HardTransmitQos, QosControlAndHtControlByPeerAndFrame) {
    const Bytes snapIp = Cat({RFC1042, Be16(0x0800)});
    // The first byte of QoS Control is the TID, 5 for the priority given to the packet. The
    // ack-policy byte is combined with it: 0x20 | 5 = 0x25. HT Control, where present, follows QoS
    // Control, and its last byte 0x80 carries the reverse-direction grant. EAPOL cases ask for
    // ring 1 like the others but are expected in ring 0.
    const QosCase cases[] = {
        {"WMM on an HT link: QoS data with the TID", nullptr, 0x0800, IPV4_PAYLOAD, 1,
         Cat({{0, 0}, {0x05, 0x00}, snapIp}), 0x88, 0x01, true},
        {"WMM without an HT link: plain data", [](QXMPAdapter* a) { a->Sta.HtOperating = 0; }, 0x0800, IPV4_PAYLOAD,
         1, Cat({{0, 0}, snapIp}), 0x08, 0x01, true},
        {"the class's ack-policy test byte: no acknowledgement",
         [](QXMPAdapter* a) { a->Data.Cfg.AckPolicy[1] = 0x20; }, 0x0800, IPV4_PAYLOAD, 1,
         Cat({{0, 0}, {0x25, 0x00}, snapIp}), 0x88, 0x01, false},
        {"reverse-direction grant with A-MPDU: HT Control, Order bit",
         [](QXMPAdapter* a) { Ap(a).ClientFlags.Write(CLIENT_FLAG_RDG); }, 0x0800, IPV4_PAYLOAD, 1,
         Cat({{0, 0}, {0x05, 0x00}, {0, 0, 0, 0x80}, snapIp}), 0x88, 0x81, true},
        {"HT Control MCS request test byte",
         [](QXMPAdapter* a) {
             // The grant is what brings the HT Control field into the frame, as in the case
             // before; the test byte then only changes its content.
             Ap(a).ClientFlags.Write(CLIENT_FLAG_RDG);
             a->Data.Cfg.HtcMrqTest = 1;
             // MCS 7 appears in the expected second HT Control byte as 7 << 1 = 0x0E, because the
             // MCS feedback field starts at bit 9.
             SetPhy(a, &a->Rate.Cfg.HtTxPhy, PHYCFG_MODE_HTMIX, 7);
         },
         0x0800, IPV4_PAYLOAD, 1, Cat({{0, 0}, {0x05, 0x00}, {0x14, 0x0E, 0, 0x80}, snapIp}), 0x88, 0x81, true},
        {"same-vendor HT peer: EAPOL without QoS",
         [](QXMPAdapter* a) { Ap(a).ClientFlags.Write(CLIENT_FLAG_SAME_VENDOR); }, 0x888E, Eapol(3, 0x08), 0,
         Cat({{0, 0}, RFC1042, Be16(0x888E)}), 0x08, 0x01, true},
        {"same-vendor legacy peer: EAPOL keeps QoS",
         [](QXMPAdapter* a) {
             Ap(a).ClientFlags.Write(CLIENT_FLAG_SAME_VENDOR);
             // An OFDM word makes the peer a legacy one. That is the only difference from the case
             // before, and it is enough for the EAPOL frame to keep its QoS Control.
             SetPhy(a, &Ap(a).HTPhyMode, PHYCFG_MODE_OFDM, 7);
         },
         0x888E, Eapol(3, 0x08), 0, Cat({{0, 0}, {0x05, 0x00}, RFC1042, Be16(0x888E)}), 0x88, 0x01, true},
        {"reverse direction and same vendor: EAPOL without QoS",
         [](QXMPAdapter* a) {
             // With the same OFDM peer as the case before, adding the grant flag takes QoS away
             // again. The frame has no HT Control and no Order bit either.
             Ap(a).ClientFlags.Write(CLIENT_FLAG_RDG | CLIENT_FLAG_SAME_VENDOR);
             SetPhy(a, &Ap(a).HTPhyMode, PHYCFG_MODE_OFDM, 7);
         },
         0x888E, Eapol(3, 0x08), 0, Cat({{0, 0}, RFC1042, Be16(0x888E)}), 0x08, 0x01, true},
        {"WAI frame without QoS", [](QXMPAdapter* a) { a->Security.Cfg.WapiEnable = WAPI_ENABLE_ON; }, 0x88B4,
         IPV4_PAYLOAD, 1, Cat({{0, 0}, RFC1042, Be16(0x88B4)}), 0x08, 0x01, true},
    };
    for (const QosCase& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        Prepare(pAd, Mode::INFRA, true);
        SetPhy(pAd, &Ap(pAd).HTPhyMode, PHYCFG_MODE_HTMIX, 7);
        // Runs last, since several setups replace the peer's PHY word written just above.
        if (c.setup != nullptr) c.setup(pAd);
        Packets packets;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, QXUSBHardTransmit(pAd, packets.Make(Ethernet(PEER, c.type, c.payload), 5), 1, 1,
                                                         nullptr));
        const std::vector<SimTxRecord> records = Sent(rig, c.ring);
        ASSERT_EQ(1u, records.size());
        const SimTxRecord& r = records[0];
        // Towards the access point, Address 1 is the BSSID, Address 2 the station itself and
        // Address 3 the final destination. Duration and sequence control are zero here because
        // WithoutDurationAndSequence blanks them in the received frame.
        const Bytes expected = Cat({{c.fc0, c.fc1, 0, 0}, BSSID, OWN, PEER, c.afterAddresses, c.payload});
        EXPECT_EQ(expected, WithoutDurationAndSequence(r.frame));
        EXPECT_EQ(r.frame.size(), r.mpduLength);
        EXPECT_EQ(c.ack ? 1u : 0u, TxWIField(pAd, r, &TxWILayout::Ack));
    }
}

// ---- EAPOL ----

struct EapolCase {
    const char* name;
    UCHAR portSecured;
    UCHAR packetType;
    // Bit 3 of Key Information marks a pairwise key, so 0x08 is a pairwise message and 0x02 a
    // group one.
    UCHAR keyInfoLow;
    UCHAR aggregationMode;
    bool aggregationOff;
};

TEST(HardTransmitEapol, BulkAggregationOffForPairwiseMessagesOnASecuredPort) {
    // Aggregation goes off only when the port is secured, a mode has been configured and the frame
    // is not a group key message. EAPOL-Start carries no pairwise bit and still turns it off, so
    // the exception is for group key messages and not for everything without that bit.
    const EapolCase cases[] = {
        {"pairwise key message, port secured", 1, 3, 0x08, 8, true},
        {"group key message, port secured", 1, 3, 0x02, 8, false},
        {"pairwise key message, aggregation never configured", 1, 3, 0x08, 1, false},
        {"pairwise key message, port not secured", PORT_NOT_SECURED, 3, 0x08, 8, false},
        {"EAPOL-Start, port secured", 1, 1, 0x00, 8, true},
    };
    for (const EapolCase& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        Prepare(pAd, Mode::INFRA);
        pAd->Security.Cfg.PortSecured.Write(c.portSecured);
        pAd->Usb.BulkOut.BulkAggregationMode = c.aggregationMode;
        // Both settings start out nonzero, so switching off shows as 1 to 0 and 0x7000 to 0, while
        // the other cases must find them unchanged.
        pAd->Usb.BulkOut.DualBulkOutMode.Write(1);
        pAd->Usb.BulkOut.BulkAggregationLimit.Write(0x7000);
        Packets packets;
        // Asks for ring 2 on purpose: the record is then looked for in ring 0, which shows that
        // the EAPOL rule overrides the caller's choice.
        ASSERT_EQ(NDIS_STATUS_SUCCESS, QXUSBHardTransmit(pAd, packets.Make(Ethernet(PEER, 0x888E,
                                                                                      Eapol(c.packetType, c.keyInfoLow))),
                                                         1, 2, nullptr));
        EXPECT_EQ(c.aggregationOff ? 0 : 1, pAd->Usb.BulkOut.DualBulkOutMode.Read());
        EXPECT_EQ(c.aggregationOff ? 0u : 0x7000u, pAd->Usb.BulkOut.BulkAggregationLimit.Read());
        const std::vector<SimTxRecord> records = Sent(rig, 0);
        ASSERT_EQ(1u, records.size()) << "every EAPOL frame goes into ring 0";
        EXPECT_EQ(0, records[0].queueSelect);
        EXPECT_FALSE(records[0].nextValid);
    }
}

TEST(HardTransmitEapol, NeverInABlockAckSessionOrAggregate) {
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    Prepare(pAd, Mode::INFRA, true);
    // Larger than the session's window of 16, so the expected 15 comes from the agreed window and
    // not from this limit.
    pAd->Data.TxDesc.BaWindowLimit = 64;
    SetPhy(pAd, &Ap(pAd).HTPhyMode, PHYCFG_MODE_HTMIX, 7);
    // Three settings describe one session and must agree: the bit for TID 5 in the bitmap, the
    // index stored for TID 5, and the originator entry with that TID.
    Ap(pAd).TxBaBitmap = 1u << 5;
    Ap(pAd).BaOriIndex[5] = 3;
    SetOriginator(pAd, 5, 16, ORI_BA_DONE);
    Packets packets;
    // Both packets have priority 5 and ask for ring 2, so only their type separates them. EAPOL
    // goes first, while the session is already established, and the data frame then proves that
    // the session was usable.
    ASSERT_EQ(NDIS_STATUS_SUCCESS,
              QXUSBHardTransmit(pAd, packets.Make(Ethernet(PEER, 0x888E, Eapol(3, 0x08)), 5), 1, 2, nullptr));
    ASSERT_EQ(NDIS_STATUS_SUCCESS,
              QXUSBHardTransmit(pAd, packets.Make(Ethernet(PEER, 0x0800, IPV4_PAYLOAD), 5), 1, 2, nullptr));
    const std::vector<SimTxRecord> eapol = Sent(rig, 0);
    const std::vector<SimTxRecord> data = Sent(rig, 2);
    ASSERT_EQ(1u, eapol.size());
    ASSERT_EQ(1u, data.size());
    EXPECT_EQ(0u, TxWIField(pAd, eapol[0], &TxWILayout::Ampdu));
    EXPECT_EQ(0u, TxWIField(pAd, eapol[0], &TxWILayout::BaWinSize));
    EXPECT_EQ(1u, TxWIField(pAd, data[0], &TxWILayout::Ampdu)) << "the same TID's data is in the session";
    EXPECT_EQ(15u, TxWIField(pAd, data[0], &TxWILayout::BaWinSize)) << "agreed window minus one";
}

TEST(HardTransmitEapol, TheThirdMicFailureCountDisassociates) {
    struct Case {
        ULONG before;
        ULONG after;
        bool disassociates;
    };
    // The count moves only once two failures are on record: 0 and 1 stay as they are, 2 becomes 3
    // and 3 becomes 4, and both of those disassociate. The last case shows that the condition is
    // three or more, not exactly three.
    const Case cases[] = {{0, 0, false}, {1, 1, false}, {2, 3, true}, {3, 4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        Prepare(pAd, Mode::INFRA);
        pAd->Security.Cfg.AuthMode = AUTH_MODE_WPA_PSK;
        pAd->Security.Cfg.PortSecured.Write(1);
        pAd->Data.MicFailureCount.Write(c.before);
        // Taken as a baseline after Prepare, so that messages already in the queue are not counted
        // as the result of this send.
        const ULONG queued = pAd->Mlme.Queue.Num;
        Packets packets;
        ASSERT_EQ(NDIS_STATUS_SUCCESS,
                  QXUSBHardTransmit(pAd, packets.Make(Ethernet(PEER, 0x888E, Eapol(3, 0x08))), 1, 0, nullptr));
        EXPECT_EQ(c.after, pAd->Data.MicFailureCount.Read());
        EXPECT_EQ(1u, Completions(rig).size()) << "the frame is completed first";
        EXPECT_EQ(c.disassociates ? 1 : 0, pAd->Security.TkipCountermeasureActive.Read());
        EXPECT_EQ(c.disassociates ? CNTL_WAIT_DISASSOC : CNTL_IDLE, pAd->Mlme.Machines.Record[MACHINE_CNTL].CurrState.Read());
        // Must be an ASSERT, because the code below reads the newest queue entry, which is the
        // expected request only if exactly one was added.
        ASSERT_EQ(queued + (c.disassociates ? 1 : 0), pAd->Mlme.Queue.Num);
        if (!c.disassociates) continue;
        // Tail is the next free slot, so the newest element lies one before it. Adding the queue
        // length before the modulo keeps the index in range when Tail is 0: the result is then the
        // last slot.
        const MlmeQueueElem& e = pAd->Mlme.Queue.Entry[(pAd->Mlme.Queue.Tail + MAX_LEN_OF_MLME_QUEUE - 1) %
                                                       MAX_LEN_OF_MLME_QUEUE];
        EXPECT_EQ(MACHINE_ASSOC, e.Machine);
        EXPECT_EQ(ASSOC_MSG_MLME_DISASSOC_REQ, e.MsgType);
        // Six bytes of BSSID followed by a two-byte reason code.
        EXPECT_EQ(8u, e.MsgLen);
        EXPECT_EQ(Cat({BSSID, Le16(14)}), Bytes(e.Msg, e.Msg + 8)) << "the BSSID and reason 14, MIC failure";
    }
}

// ---- Block ack ----

struct BaCase {
    const char* name;
    // One bit for each TID with an established session; autoBitmap below holds the TIDs whose
    // session may start by itself once traffic flows.
    USHORT baBitmap;
    USHORT autoBitmap;
    ULONG mcs;
    // The adapter's link bandwidth, not the one in the peer's PHY word.
    UCHAR bandwidth;
    ULONG ampdu;               // TxWI A-MPDU flag
    ULONG window;              // TxWI window
    USHORT baBitmapAfter;
    USHORT autoBitmapAfter;
    ULONG statusAfter;         // of originator session 3
};

TEST(HardTransmitBlockAck, SessionsByRateAndTrafficTrigger) {
    const USHORT tid = 1u << 6;
    // An established session gives the frame the A-MPDU flag and a window of 8 - 1 = 7. When an
    // automatic session is triggered, its bit leaves the automatic bitmap and the entry becomes
    // ORI_BA_TRIGGERED, but the triggering frame itself still goes out without aggregation. MCS 1
    // at 20 MHz is too slow for either kind: it ends an established session and leaves an
    // automatic one waiting.
    const BaCase cases[] = {
        {"established session at MCS 7", tid, 0, 7, BANDWIDTH_20, 1, 7, tid, 0, ORI_BA_DONE},
        {"MCS 1 at 20 MHz tears the sessions down", tid, 0, 1, BANDWIDTH_20, 0, 0, 0, 0, ORI_BA_NONE},
        {"MCS 1 at 40 MHz keeps it", tid, 0, 1, BANDWIDTH_40, 1, 7, tid, 0, ORI_BA_DONE},
        {"automatic session triggered by traffic", 0, tid, 4, BANDWIDTH_20, 0, 0, 0, 0, ORI_BA_TRIGGERED},
        {"automatic session waits for a faster rate", 0, tid, 1, BANDWIDTH_20, 0, 0, 0, tid, ORI_BA_AUTO_IDLE},
        {"automatic session at 80 MHz", 0, tid, 0, BANDWIDTH_80, 0, 0, 0, 0, ORI_BA_TRIGGERED},
    };
    for (const BaCase& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        Prepare(pAd, Mode::INFRA, true);
        pAd->Data.TxDesc.BaWindowLimit = 64;
        pAd->Chip.Asic.Link.Bandwidth = c.bandwidth;
        // The bandwidth argument is left at its default of 20 MHz in all cases, so the 40 and 80
        // MHz results come from the link bandwidth set above.
        SetPhy(pAd, &Ap(pAd).HTPhyMode, PHYCFG_MODE_HTMIX, c.mcs);
        Ap(pAd).TxBaBitmap = c.baBitmap;
        Ap(pAd).TxAutoBaBitmap = c.autoBitmap;
        Ap(pAd).BaOriIndex[6] = 3;
        // The entry's status has to fit the bitmap in use: done for an established session, idle
        // for one that waits for traffic.
        SetOriginator(pAd, 6, 8, c.baBitmap ? ORI_BA_DONE : ORI_BA_AUTO_IDLE);
        // Keeps the table's number of established sessions in step with the entry just marked as
        // done.
        if (c.baBitmap) pAd->Mlme.Cfg.BaTab.NumDoneOriginator = 1;
        Packets packets;
        ASSERT_EQ(NDIS_STATUS_SUCCESS,
                  QXUSBHardTransmit(pAd, packets.Make(Ethernet(PEER, 0x0800, IPV4_PAYLOAD), 6), 1, 3, nullptr));
        const std::vector<SimTxRecord> records = Sent(rig, 3);
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(c.ampdu, TxWIField(pAd, records[0], &TxWILayout::Ampdu));
        EXPECT_EQ(c.window, TxWIField(pAd, records[0], &TxWILayout::BaWinSize));
        EXPECT_EQ(c.baBitmapAfter, Ap(pAd).TxBaBitmap);
        EXPECT_EQ(c.autoBitmapAfter, Ap(pAd).TxAutoBaBitmap);
        EXPECT_EQ(c.statusAfter, pAd->Mlme.Cfg.BaTab.OriEntry[3].OriBaStatus.Read());
    }
}

// ---- Power save ----

TEST(HardTransmitPowerSave, ASentFrameWakesTheStationUnlessUapsdHoldsIt) {
    struct Case {
        const char* name;
        UCHAR uapsd;            // U-APSD on both sides
        UCHAR force;
        USHORT holdOffBefore;
        USHORT psmAfter;
        bool pmBit;
        USHORT holdOffAfter;
    };
    // The hold-off is raised to 12 when it is lower (3 becomes 12) and left alone when it is
    // higher (40 stays 40), also where power save is kept. U-APSD or the force flag decides only
    // whether the station leaves power save.
    const Case cases[] = {
        {"power save left for the frame", 0, 0, 3, 0, false, 12},
        {"U-APSD keeps power save", 1, 0, 3, 1, true, 12},
        {"forced power save keeps it", 0, 1, 40, 1, true, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        Prepare(pAd, Mode::INFRA);
        // Dozing and power save are separate states. The doze flag must be gone after the send in
        // each case, while Psm may stay at 1.
        pAd->Mlme.OpStatusFlags.Or(OP_STATUS_DOZE);
        pAd->Mlme.Psm.Write(1);
        pAd->Mlme.PsmHoldOffTicks.Write(c.holdOffBefore);
        pAd->Ext.ApsdCapable = c.uapsd;
        pAd->Ext.ApUapsdCapable = c.uapsd;
        pAd->Ext.UapsdForcePowerSave = c.force;
        Packets packets;
        ASSERT_EQ(NDIS_STATUS_SUCCESS,
                  QXUSBHardTransmit(pAd, packets.Make(Ethernet(PEER, 0x0800, IPV4_PAYLOAD)), 1, 0, nullptr));
        EXPECT_EQ(0u, pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_DOZE);
        EXPECT_EQ(c.psmAfter, pAd->Mlme.Psm.Read());
        EXPECT_EQ(c.psmAfter == 0 ? 1 : 0, pAd->Mlme.TxWakeFlag);
        EXPECT_EQ(c.holdOffAfter, pAd->Mlme.PsmHoldOffTicks.Read());
        const std::vector<SimTxRecord> records = Sent(rig, 0);
        ASSERT_EQ(1u, records.size());
        // The Power Management bit must agree with the state after the wake decision: a station
        // that left power save for this frame must not announce that it is still saving power.
        EXPECT_EQ(c.pmBit, (FrameControl(records[0].frame) & FC_POWER_MANAGEMENT) != 0);
    }
}

// ---- WCID ----

TEST(HardTransmitWcid, TestOverrideNamesAnotherWcid) {
    struct Case {
        UCHAR testMode;
        UCHAR overrideWcid;
        UCHAR wcid;
    };
    // The override applies only with test mode on and a nonzero WCID. With test mode off, 5 is
    // ignored, and an override of 0 counts as none; both fall back to the peer's WCID 1.
    for (const Case& c : {Case{1, 5, 5}, Case{0, 5, 1}, Case{1, 0, 1}}) {
        // Without the casts the UCHAR values would be printed as characters.
        SCOPED_TRACE(testing::Message() << int(c.testMode) << "/" << int(c.overrideWcid));
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        Prepare(pAd, Mode::INFRA);
        pAd->Data.TxDesc.Test.TxTestMode = c.testMode;
        pAd->Data.TxDesc.Test.TxWcidOverride = c.overrideWcid;
        Packets packets;
        ASSERT_EQ(NDIS_STATUS_SUCCESS,
                  QXUSBHardTransmit(pAd, packets.Make(Ethernet(PEER, 0x0800, IPV4_PAYLOAD)), 1, 0, nullptr));
        const std::vector<SimTxRecord> records = Sent(rig, 0);
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(c.wcid, records[0].wcid);
    }
}

// ---- Ad hoc ----

TEST(HardTransmitAdhoc, GroupFramesGoAtTheSlowestPeersRateWithoutAck) {
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    Prepare(pAd, Mode::ADHOC);
    const Bytes addresses[3] = {{0x02, 1, 1, 1, 1, 1}, {0x02, 2, 2, 2, 2, 2}, {0x02, 3, 3, 3, 3, 3}};
    // The slowest peer is neither the first nor the last, and its MCS 3 is higher than the third
    // peer's 2. Choosing by position or by the bare MCS would therefore give a wrong result; the
    // rates have to be compared.
    const ULONG modes[3] = {PHYCFG_MODE_OFDM, PHYCFG_MODE_CCK, PHYCFG_MODE_OFDM};
    const ULONG mcs[3] = {7, 3, 2};   // 54, 11 and 12 Mb/s
    for (int i = 0; i < 3; ++i) {
        MacTableEntry* e = MacTableInsertEntry(pAd, addresses[i].data(), TRUE);
        ASSERT_NE(nullptr, e);
        SetPhy(pAd, &e->HTPhyMode, modes[i], mcs[i]);
    }
    MacTableEntry* slowest = MacTableLookup(pAd, addresses[1].data());
    // Set on purpose on the peer whose rate is expected, so that the zero ShortGi field below
    // shows the flag being dropped rather than never having been there.
    WRITE_PHY_CFG_SHORT_GI(pAd, &slowest->HTPhyMode, 1);
    Packets packets;
    ASSERT_EQ(NDIS_STATUS_SUCCESS,
              QXUSBHardTransmit(pAd, packets.Make(Ethernet(BROADCAST, 0x0800, IPV4_PAYLOAD)), 1, 0, nullptr));
    const std::vector<SimTxRecord> records = Sent(rig, 0);
    ASSERT_EQ(1u, records.size());
    const SimTxRecord& r = records[0];
    EXPECT_EQ(PHYCFG_MODE_CCK, TxWIField(pAd, r, &TxWILayout::PhyMode));
    EXPECT_EQ(3u, TxWIField(pAd, r, &TxWILayout::Mcs));
    EXPECT_EQ(0u, TxWIField(pAd, r, &TxWILayout::ShortGi)) << "group word without short guard interval";
    EXPECT_EQ(0u, TxWIField(pAd, r, &TxWILayout::Ack));
    EXPECT_EQ(0, r.wcid) << "no group key entry outside WPA2-PSK AES";
    // Group frames are not acknowledged, so there is no reply to reserve the medium for.
    EXPECT_EQ(0, Duration(r.frame));
    EXPECT_EQ(1u, pAd->Data.Counters.MulticastTransmittedFrameCount.Read());
}

TEST(HardTransmitAdhoc, PromiscuousFilterSendsWithThePacketsSource) {
    const Bytes source = {0x02, 0x44, 0x44, 0x44, 0x44, 0x44};
    for (UCHAR promiscuousMode : {0, 1}) {
        SCOPED_TRACE(int(promiscuousMode));
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        Prepare(pAd, Mode::ADHOC);
        // The filter is the same in both passes. The packet's own source address is therefore kept
        // because of the filter, whereas PromiscuousMode decides only whether an acknowledgement
        // is requested.
        pAd->Oid.Cfg.PacketFilter.Write(0x20 | 0x1);
        pAd->Oid.Cfg.PromiscuousMode = promiscuousMode;
        Packets packets;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, QXUSBHardTransmit(pAd, packets.Make(Ethernet(PEER, 0x0800, IPV4_PAYLOAD, source)),
                                                         1, 0, nullptr));
        const std::vector<SimTxRecord> records = Sent(rig, 0);
        ASSERT_EQ(1u, records.size());
        const Bytes frame = WithoutDurationAndSequence(records[0].frame);
        // The 22 bytes are Frame Control, duration and three addresses (2 + 2 + 18). In ad hoc
        // mode neither DS bit is set, and the order is destination, source, BSSID.
        EXPECT_EQ(Cat({{0x08, 0x00, 0, 0}, PEER, source, BSSID}), Bytes(frame.begin(), frame.begin() + 22));
        EXPECT_EQ(promiscuousMode ? 0u : 1u, TxWIField(pAd, records[0], &TxWILayout::Ack));
    }
}

struct GroupWordCase {
    const char* name;
    // In the table, 0x10010000 goes with a fixed rate that has its mode from bit 14 up and its MCS
    // in the low bits, 0x10100000 with a rate taken from the peer, and 0 with no policy.
    ULONG adhocMcastRate;
    UCHAR channel;
    ULONG peerMode, peerMcs, peerBw;
    ULONG mode, mcs, bw;
};

TEST(HardTransmitAdhoc, GroupWordByRatePolicy) {
    // A fixed value of (1 << 14) | 4 gives OFDM MCS 4. Invalid fixed rates fall back by band: 1
    // Mb/s CCK on channel 6, 24 Mb/s OFDM on channel 36. A rate taken from an OFDM peer is capped,
    // so 54 becomes 24 while 12 stays. The result is 20 MHz wide in each case, also where the
    // peer's word says 40.
    const GroupWordCase cases[] = {
        {"fixed OFDM 24 Mb/s", 0x10010000 | (1u << 14) | 4, 6, PHYCFG_MODE_HTMIX, 7, PHY_BW_40, PHYCFG_MODE_OFDM, 4,
         PHY_BW_20},
        {"fixed CCK MCS 5 is invalid: 1 Mb/s on 2.4 GHz", 0x10010000 | 5, 6, PHYCFG_MODE_HTMIX, 7, PHY_BW_20,
         PHYCFG_MODE_CCK, LegacyRateMcs[LEGACY_RATE_1M], PHY_BW_20},
        {"fixed HT MCS 16 is invalid: 24 Mb/s OFDM on 5 GHz", 0x10010000 | (2u << 14) | 16, 36, PHYCFG_MODE_HTMIX, 7,
         PHY_BW_20, PHYCFG_MODE_OFDM, LegacyRateMcs[LEGACY_RATE_24M], PHY_BW_20},
        {"fixed HT MCS 8 with bits 9-10 set is invalid", 0x10010000 | (2u << 14) | 0x0200 | 8, 6, PHYCFG_MODE_HTMIX, 7,
         PHY_BW_20, PHYCFG_MODE_CCK, LegacyRateMcs[LEGACY_RATE_1M], PHY_BW_20},
        {"from the peer: OFDM 54 Mb/s capped at 24", 0x10100000, 6, PHYCFG_MODE_OFDM, 7, PHY_BW_20, PHYCFG_MODE_OFDM,
         LegacyRateMcs[LEGACY_RATE_24M], PHY_BW_20},
        {"from the peer: OFDM 12 Mb/s kept", 0x10100000, 6, PHYCFG_MODE_OFDM, 2, PHY_BW_20, PHYCFG_MODE_OFDM, 2,
         PHY_BW_20},
        {"from the peer: HT MCS 7 as its OFDM stand-in", 0x10100000, 6, PHYCFG_MODE_HTMIX, 7, PHY_BW_20,
         PHYCFG_MODE_OFDM, LegacyRateMcs[QXMPLookupPerMcsValue(7, PHY_BW_20)], PHY_BW_20},
        {"no policy: the peer's word at 20 MHz", 0, 6, PHYCFG_MODE_HTMIX, 5, PHY_BW_40, PHYCFG_MODE_HTMIX, 5,
         PHY_BW_20},
    };
    for (const GroupWordCase& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        Prepare(pAd, Mode::ADHOC);
        pAd->Sta.Cfg.AdhocMcastRate = c.adhocMcastRate;
        pAd->Sta.Cfg.Channel.Write(c.channel);
        // Entry 4 must be the index passed to TxAdhocGroupWord below; the other entries play no
        // part in the expected values.
        SetPhy(pAd, &pAd->Ap.MacTab.Content[4].HTPhyMode, c.peerMode, c.peerMcs, c.peerBw);
        const PhyCfg word = TxAdhocGroupWord(pAd, 4);
        EXPECT_EQ(c.mode, READ_PHY_CFG_MODE(pAd, &word));
        EXPECT_EQ(c.mcs, READ_PHY_CFG_MCS(pAd, &word));
        EXPECT_EQ(c.bw, READ_PHY_CFG_BW(pAd, &word));
    }
}

// ---- Broadcast DHCP ----

// A DHCP client message behind a 20-byte IPv4 header: source port 68, destination port 67.
Bytes DhcpDiscover() {
    Bytes ip(20, 0);
    ip[0] = 0x45;
    ip[9] = 17;
    // Behind the 14-byte Ethernet header the low port bytes 68 and 67 land at frame bytes 35 and
    // 37, the offsets by which a DHCP client message is recognised.
    return Cat({ip, {0x00, 68, 0x00, 67, 0x01, 0x2C, 0, 0}, Pattern(16, 9)});
}

TEST(HardTransmitDhcp, BroadcastDhcpIsTimedAndSentAtTheBasicRate) {
    struct Case {
        const char* name;
        UCHAR channel;
        ULONG p2pDiscovery;
        UCHAR rateIndex;       // of the durations
        ULONG mode;            // of the TxWI
    };
    // Duration and transmit rate are chosen separately. The Wi-Fi Direct case shows it: the frame
    // goes out as OFDM, yet its duration is still that of the 1 Mb/s index for 2.4 GHz.
    const Case cases[] = {
        {"2.4 GHz: 1 Mb/s, CCK basic rate", 6, P2P_DISABLE, LEGACY_RATE_1M, PHYCFG_MODE_CCK},
        {"5 GHz: 6 Mb/s, OFDM basic rate", 36, P2P_DISABLE, LEGACY_RATE_6M, PHYCFG_MODE_OFDM},
        {"2.4 GHz with Wi-Fi Direct: OFDM basic rate", 6, 1, LEGACY_RATE_1M, PHYCFG_MODE_OFDM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        Prepare(pAd, Mode::INFRA, true);
        // The expected duration below is worked out from the case's rate index and does not use
        // this value.
        pAd->Rate.Cfg.TxRate = 11;
        pAd->Sta.Cfg.Channel.Write(c.channel);
        pAd->P2p.P2pDiscoveryState = c.p2pDiscovery;
        SetPhy(pAd, &pAd->Ap.MacTab.Content[0].HTPhyMode, PHYCFG_MODE_CCK, 0);
        // The access point's entry is set to a fast HT rate, so a frame sent at that rate instead
        // of the basic rate would fail the mode check.
        SetPhy(pAd, &Ap(pAd).HTPhyMode, PHYCFG_MODE_HTMIX, 7);
        Packets packets;
        ASSERT_EQ(NDIS_STATUS_SUCCESS,
                  QXUSBHardTransmit(pAd, packets.Make(Ethernet(BROADCAST, 0x0800, DhcpDiscover())), 1, 1, nullptr));
        const std::vector<SimTxRecord> records = Sent(rig, 1);
        ASSERT_EQ(1u, records.size());
        const SimTxRecord& r = records[0];
        // The duration covers the gap before the acknowledgement and the acknowledgement itself,
        // which is 14 bytes long. It is not zero although the destination is broadcast, because in
        // infrastructure mode the frame is addressed to the access point.
        EXPECT_EQ(SIFS + QXMPCalcDurationByStatus(pAd, ACK_RATES[c.rateIndex], 14), Duration(r.frame))
            << "to the access point, acknowledged at the rate's acknowledgement rate";
        EXPECT_EQ(c.mode, TxWIField(pAd, r, &TxWILayout::PhyMode));
        // With OFDM the basic rate is 6 Mb/s and its MCS comes from the legacy table; with CCK it
        // is MCS 0, which is 1 Mb/s.
        EXPECT_EQ(c.mode == PHYCFG_MODE_OFDM ? LegacyRateMcs[LEGACY_RATE_6M] : 0u, TxWIField(pAd, r, &TxWILayout::Mcs));
        EXPECT_EQ(0u, TxWIField(pAd, r, &TxWILayout::Ampdu));
        EXPECT_FALSE(r.nextValid);
    }
}

}  // namespace
