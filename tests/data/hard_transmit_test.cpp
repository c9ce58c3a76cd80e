// The station's hard transmit, end to end: packets built from NDIS buffers go through
// QXUSBHardTransmit into the data ring, the bulk-out scheduler sends them, and the simulated
// device's record decoder gives back the 802.11 frames, checked byte by byte against frames
// written from 802.11 (data frame header, RFC 1042 / 802.1H encapsulation, QoS Control,
// fragmentation).
#include "driver/data/hard_transmit.h"

#include <gtest/gtest.h>

#include <vector>

#include "driver/cmd/cmd_thread.h"
#include "driver/data/rate_airtime.h"
#include "driver/data/tx_ring.h"
#include "tests/support/hard_tx_support.h"

namespace {

using namespace hard_tx_test;

// TxWI byte 4, bit 0 is the acknowledgement request as the simulated device received it, so the
// tests judge the descriptor that was really sent and not a driver variable.
bool AckBit(const SimTxRecord& r) { return (r.txwi[4] & 0x01) != 0; }

// One Ethernet frame and the 802.11 frame it has to become. The whole frame is compared, so a
// wrong address order, a missing SNAP header or a stray QoS Control field all show up as a
// mismatch. The ack flag is kept apart because it travels in the TxWI and not in the frame.
struct HeaderCase {
    const char* name;
    Mode mode;
    bool wmm;
    UCHAR tid;
    Bytes da;
    uint16_t type;
    Bytes expectedFrame;   // duration and sequence control zeroed
    bool ack;
};

TEST(HardTransmitFrames, EthernetToDataFramePerModeAndEncapsulation) {
    // The 40 bytes are tied to the 802.3 row below, whose type field 0x0028 is 40 and so reads as
    // a true length. Changing the payload size means changing that row too.
    const Bytes payload = Pattern(40, 3);
    const Bytes rfc1042 = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00};
    const Bytes bridge = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0xF8};
    const Bytes dur0 = {0, 0}, seq0 = {0, 0};
    // In the first byte 0x08 is Data and 0x88 is QoS Data; 0x01 in the second is To DS. With To DS
    // the rows put the BSSID first and the destination third; without it the destination comes
    // first and the BSSID third.
    const Bytes toDs = {0x08, 0x01}, noDs = {0x08, 0x00}, qosToDs = {0x88, 0x01};
    const HeaderCase cases[] = {
        {"infrastructure unicast", Mode::INFRA, false, 0, PEER, 0x0800,
         Cat({toDs, dur0, BSSID, OWN, PEER, seq0, rfc1042, Be16(0x0800), payload}), true},
        {"infrastructure broadcast goes to the access point with an ack", Mode::INFRA, false, 0, BROADCAST, 0x0806,
         Cat({toDs, dur0, BSSID, OWN, BROADCAST, seq0, rfc1042, Be16(0x0806), payload}), true},
        {"ad hoc unicast", Mode::ADHOC, false, 0, PEER, 0x0800,
         Cat({noDs, dur0, PEER, OWN, BSSID, seq0, rfc1042, Be16(0x0800), payload}), true},
        {"ad hoc broadcast needs no ack", Mode::ADHOC, false, 0, BROADCAST, 0x0800,
         Cat({noDs, dur0, BROADCAST, OWN, BSSID, seq0, rfc1042, Be16(0x0800), payload}), false},
        {"IPX takes the bridge-tunnel header", Mode::INFRA, false, 0, PEER, 0x8137,
         Cat({toDs, dur0, BSSID, OWN, PEER, seq0, bridge, Be16(0x8137), payload}), true},
        {"AARP takes the bridge-tunnel header", Mode::INFRA, false, 0, PEER, 0x80F3,
         Cat({toDs, dur0, BSSID, OWN, PEER, seq0, bridge, Be16(0x80F3), payload}), true},
        {"an 802.3 length field: no LLC/SNAP", Mode::INFRA, false, 0, PEER, 0x0028,
         Cat({toDs, dur0, BSSID, OWN, PEER, seq0, payload}), true},
        {"VLAN-tagged: the tag travels after the SNAP header", Mode::INFRA, false, 0, PEER, 0x8100,
         Cat({toDs, dur0, BSSID, OWN, PEER, seq0, rfc1042, Be16(0x8100), payload}), true},
        {"QoS data carries the TID", Mode::INFRA, true, 5, PEER, 0x0800,
         Cat({qosToDs, dur0, BSSID, OWN, PEER, seq0, {0x05, 0x00}, rfc1042, Be16(0x0800), payload}), true},
    };
    // A new rig per row keeps ring positions, the pending count and the recorded completions from
    // carrying over, so the fixed numbers expected in the loop hold for each row.
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        Prepare(pAd, c.mode, c.wmm);
        Packets packets;
        PNDIS_PACKET p = packets.Make(Ethernet(c.da, c.type, payload), c.tid);
        // The fourth argument picks the data ring, which is why Sent is then asked for ring 1. The
        // third is 1 for a packet that leaves as one frame; the fragmentation test passes 3 and
        // gets three frames.
        ASSERT_EQ(NDIS_STATUS_SUCCESS, QXUSBHardTransmit(pAd, p, 1, 1, nullptr));
        const std::vector<SimTxRecord> records = Sent(rig, 1);
        ASSERT_EQ(1u, records.size());
        const SimTxRecord& r = records[0];
        EXPECT_EQ(c.expectedFrame, WithoutDurationAndSequence(r.frame));
        EXPECT_EQ(r.frame.size(), r.mpduLength);
        // The frame comparison blanks Sequence Control, so the fragment number, the low four bits
        // of byte 22, needs a check of its own.
        EXPECT_EQ(0, r.frame[22] & 0x0F) << "fragment number";
        EXPECT_EQ(c.ack, AckBit(r));
        EXPECT_EQ(0, r.txwi[0] & 0x01) << "not a fragment";
        // This tests the group bit of address 1, the receiver on the air, and not of the Ethernet
        // destination. The infrastructure broadcast has the BSSID there and still reserves time
        // for an acknowledgement; the ad hoc broadcast has FF there and gets duration 0.
        const bool group = (r.frame[4] & 1) != 0;
        EXPECT_EQ(group ? 0 : SIFS + QXMPCalcDurationByStatus(pAd, 0, 14), Duration(r.frame));
        EXPECT_EQ(2, r.queueSelect);
        EXPECT_EQ(7, pAd->Data.PendingSendCount.Read()) << "completed once";
        // A successful return leaves the packet with the driver, which has to give it back exactly
        // once. Comparing the pointer shows that the caller's own packet comes back and not a
        // copy.
        const auto completions = rig.Rig().Ndis().Indications(qx::platform::ndis::IndicationKind::SendComplete);
        ASSERT_EQ(1u, completions.size());
        EXPECT_EQ(p, completions[0].packet);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, completions[0].status);
    }
}

// The packet is offered for ring 3, but EtherType 0x888E overrides that choice, so the frame is
// collected from ring 0. Its header and RFC 1042 encapsulation are the same as for other data.
TEST(HardTransmitFrames, EapolGoesIntoRingZeroWithQueueSelectZero) {
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    Prepare(pAd, Mode::INFRA);
    Packets packets;
    // A minimal EAPOL-Key packet: version 2, type 3, body length 0x0005 and then five body bytes.
    const Bytes eapol = {0x02, 0x03, 0x00, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05};
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXUSBHardTransmit(pAd, packets.Make(Ethernet(PEER, 0x888E, eapol)), 1, 3, nullptr));
    EXPECT_EQ(pAd->Usb.HtTx[3].WritePosition, 0u) << "nothing in the class's own ring";
    const std::vector<SimTxRecord> records = Sent(rig, 0);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(0, records[0].queueSelect);
    EXPECT_EQ(Cat({{0x08, 0x01, 0, 0}, BSSID, OWN, PEER, {0, 0}, {0xAA, 0xAA, 0x03, 0, 0, 0, 0x88, 0x8E}, eapol}),
              WithoutDurationAndSequence(records[0].frame));
}

// Each row puts the adapter in one gate state, offers one packet and checks who owns it
// afterwards: an accepted packet is sent and completed once, a refused one leaves no trace in the
// ring.
TEST(HardTransmitRefusals, KeyInstallationShortHeaderAndPortControl) {
    struct Case {
        const char* name;
        bool addKey;
        ULONG authMode;
        UCHAR portSecured;
        uint16_t type;
        size_t firstBuffer;    // 0: one buffer
        NDIS_STATUS status;
        // Runs after the common fields are written, so a row can override them. The null default
        // lets rows leave it out, and lambdas without captures convert to this plain function
        // pointer.
        void (*setup)(QXMPAdapter*) = nullptr;
    };
    // Many rows come in pairs that differ in one input, such as a first buffer of 13 or 14 bytes,
    // or a MIC failure count of 2 or 1. A gate that is too strict then fails the test just as one
    // that is too loose does.
    const Case cases[] = {
        {"key being installed: data waits", true, AUTH_MODE_OPEN, 0, 0x0800, 0, NDIS_STATUS_ADAPTER_NOT_READY},
        {"key being installed: EAPOL goes", true, AUTH_MODE_OPEN, 0, 0x888E, 0, NDIS_STATUS_SUCCESS},
        {"first buffer of 13 bytes", false, AUTH_MODE_OPEN, 0, 0x0800, 13, NDIS_STATUS_FAILURE},
        {"first buffer of exactly the header", false, AUTH_MODE_OPEN, 0, 0x0800, 14, NDIS_STATUS_SUCCESS},
        {"802.1X port closed: data refused", false, AUTH_MODE_WPA2_PSK, PORT_NOT_SECURED, 0x0800, 0,
         NDIS_STATUS_FAILURE},
        {"802.1X port closed: EAPOL goes", false, AUTH_MODE_WPA2_PSK, PORT_NOT_SECURED, 0x888E, 0,
         NDIS_STATUS_SUCCESS},
        {"radar detection on a radar channel", false, AUTH_MODE_OPEN, 0, 0x0800, 0, NDIS_STATUS_FAILURE,
         [](QXMPAdapter* a) { a->Radio.Cfg.DfsEnable = 1; a->Radio.RadarDetectMode.Write(1); }},
        {"radar detection on, normal mode", false, AUTH_MODE_OPEN, 0, 0x0800, 0, NDIS_STATUS_SUCCESS,
         [](QXMPAdapter* a) { a->Radio.Cfg.DfsEnable = 1; a->Radio.RadarDetectMode.Write(0); }},
        {"a carrier detected", false, AUTH_MODE_OPEN, 0, 0x0800, 0, NDIS_STATUS_FAILURE,
         [](QXMPAdapter* a) { a->Radio.Cfg.CarrierDetectEnable = 1; a->Radio.CarrierDetected.Write(1); }},
        {"carrier detected while detection is off", false, AUTH_MODE_OPEN, 0, 0x0800, 0, NDIS_STATUS_SUCCESS,
         [](QXMPAdapter* a) { a->Radio.Cfg.CarrierDetectEnable = 0; a->Radio.CarrierDetected.Write(1); }},
        {"TKIP countermeasures: data refused on a secured port", false, AUTH_MODE_WPA_PSK, 1, 0x0800, 0,
         NDIS_STATUS_FAILURE, [](QXMPAdapter* a) { a->Data.MicFailureCount.Write(2); }},
        {"one MIC failure: data still goes", false, AUTH_MODE_WPA_PSK, 1, 0x0800, 0, NDIS_STATUS_SUCCESS,
         [](QXMPAdapter* a) { a->Data.MicFailureCount.Write(1); }},
        {"WPS registration with the port closed", false, AUTH_MODE_OPEN, PORT_NOT_SECURED, 0x0800, 0,
         NDIS_STATUS_FAILURE, [](QXMPAdapter* a) { a->Wps.Cfg.WscState = WSC_STATE_AP_SEARCH; }},
        {"the soft access point's registrar does not close the port", false, AUTH_MODE_OPEN, PORT_NOT_SECURED,
         0x0800, 0, NDIS_STATUS_SUCCESS,
         [](QXMPAdapter* a) {
             a->Wps.Cfg.WscState = WSC_STATE_AP_SEARCH;
             // The WPS state is the same as in the row before; this role word alone turns the
             // expected failure into success.
             a->Wps.Ctl.RoleWord = WSC_ROLE_AP_REGISTRAR;
         }},
        {"client extensions control the port", false, AUTH_MODE_OPEN, PORT_NOT_SECURED, 0x0800, 0,
         NDIS_STATUS_FAILURE, [](QXMPAdapter* a) { a->Ext.CcxPortControl = 1; }},
        {"WAPI port of the access point not secured", false, AUTH_MODE_OPEN, 0, 0x0800, 0, NDIS_STATUS_FAILURE,
         [](QXMPAdapter* a) {
             a->Security.Cfg.WapiEnable = WAPI_ENABLE_ON;
             a->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_SMS4_ENABLED);
             // The closed port is set in entry 1 of the peer table, the access point's entry, and
             // not through the portSecured column.
             a->Ap.MacTab.Content[1].PortSecured = WPA_802_1X_PORT_NOT_SECURED;
         }},
        {"WAPI port closed: WAI goes", false, AUTH_MODE_OPEN, 0, 0x88B4, 0, NDIS_STATUS_SUCCESS,
         [](QXMPAdapter* a) {
             // The same state as in the row before; only the type differs. WAI frames (0x88B4)
             // have to pass a closed port, since they carry the authentication that opens it.
             a->Security.Cfg.WapiEnable = WAPI_ENABLE_ON;
             a->Security.Cfg.EncryptionStatus.Write(ENCRYPTION_SMS4_ENABLED);
             a->Ap.MacTab.Content[1].PortSecured = WPA_802_1X_PORT_NOT_SECURED;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("C8D3");
        QXMPAdapter* pAd = rig.Ad();
        Prepare(pAd, Mode::INFRA);
        // These writes have to follow Prepare, so that the row's values are the last ones in place
        // when the packet is offered.
        pAd->Security.Cfg.AuthMode = c.authMode;
        pAd->Security.Cfg.PortSecured.Write(c.portSecured);
        if (c.addKey) QXMPSetFlag(pAd, ADAPTER_FLAG_ADD_KEY);
        if (c.setup != nullptr) c.setup(pAd);
        Packets packets;
        std::vector<size_t> splits;
        // A split at 13 leaves the last byte of the 14-byte Ethernet header in the second buffer,
        // which is refused. A split at 14 keeps the header whole and starts the payload in the
        // second buffer, which is accepted.
        if (c.firstBuffer != 0) splits.push_back(c.firstBuffer);
        const Bytes payload = Pattern(30, 9);
        PNDIS_PACKET p = packets.Make(Ethernet(PEER, c.type, payload), 0, 1, splits);
        EXPECT_EQ(c.status, QXUSBHardTransmit(pAd, p, 1, 0, nullptr));
        // This runs for refused packets too: an empty result shows that nothing was queued behind
        // the error status.
        const std::vector<SimTxRecord> records = Sent(rig, 0);
        const auto completions = rig.Rig().Ndis().Indications(qx::platform::ndis::IndicationKind::SendComplete);
        if (c.status == NDIS_STATUS_SUCCESS) {
            ASSERT_EQ(1u, records.size());
            // The frame tests cover header and encapsulation, so the tail is enough here to show
            // that the right payload left. Counting from the end works whatever the header length.
            EXPECT_EQ(Bytes(payload.end() - 4, payload.end()), Bytes(records[0].frame.end() - 4, records[0].frame.end()));
            EXPECT_EQ(1u, completions.size());
        } else {
            EXPECT_TRUE(records.empty());
            EXPECT_TRUE(completions.empty()) << "a refused packet is the caller's to complete";
            EXPECT_EQ(0u, pAd->Usb.HtTx[0].WritePosition);
        }
        if (c.status == NDIS_STATUS_ADAPTER_NOT_READY)
            EXPECT_EQ(1u, pAd->Usb.BulkOut.OneSecDataBulkOutCount.Read()) << "a frame held back by key installation counts";
        QXMPClearFlag(pAd, ADAPTER_FLAG_ADD_KEY);
    }
}

TEST(HardTransmitFragments, LowThresholdSplitsThePayload) {
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    Prepare(pAd, Mode::INFRA);
    // The threshold covers the whole MPDU with its 24-byte header and 4-byte FCS. The first
    // fragment is 24 + 8 + 220 + 4 = 256, the second 24 + 228 + 4 = 256 and the last 24 + 52 + 4 =
    // 80.
    pAd->Data.Cfg.FragThreshold = 256;
    Packets packets;
    const Bytes payload = Pattern(500, 1);
    // 256 - 28 = 228 payload bytes per fragment, the first one 8 less for LLC/SNAP: 220, 228, 52.
    ASSERT_EQ(NDIS_STATUS_SUCCESS,
              QXUSBHardTransmit(pAd, packets.Make(Ethernet(PEER, 0x0800, payload), 0, 3, {100, 300}), 3, 2, nullptr));
    const std::vector<SimTxRecord> records = Sent(rig, 2);
    ASSERT_EQ(3u, records.size());
    const Bytes header = Cat({{0x08, 0x01, 0, 0}, BSSID, OWN, PEER, {0, 0}});
    Bytes more = header;
    // Bit 0x04 of the second Frame Control byte is More Fragments. The first two frames carry it;
    // the last one uses the header unchanged.
    more[1] |= 0x04;
    const Bytes snap = {0xAA, 0xAA, 0x03, 0, 0, 0, 0x08, 0x00};
    // Only the first fragment holds the LLC/SNAP header. The packet's buffer borders fall inside
    // fragments, so these comparisons also cover copying one fragment out of two buffers.
    EXPECT_EQ(Cat({more, snap, Bytes(payload.begin(), payload.begin() + 220)}), WithoutDurationAndSequence(records[0].frame));
    EXPECT_EQ(Cat({more, Bytes(payload.begin() + 220, payload.begin() + 448)}), WithoutDurationAndSequence(records[1].frame));
    EXPECT_EQ(Cat({header, Bytes(payload.begin() + 448, payload.end())}), WithoutDurationAndSequence(records[2].frame));

    const USHORT ack = QXMPCalcDurationByStatus(pAd, 0, 14);
    // A fragment with another behind it reserves the air to the end of the next exchange: SIFS,
    // ack, SIFS, next fragment, SIFS, ack. That makes three SIFS, two acks and the airtime of the
    // next frame, while the last fragment reserves only its own SIFS and ack.
    const uint16_t expectedDuration[3] = {
        static_cast<uint16_t>(3 * SIFS + 2 * ack + QXMPCalcDurationByStatus(pAd, 0, 256)),      // 280 left: next 256
        static_cast<uint16_t>(3 * SIFS + 2 * ack + QXMPCalcDurationByStatus(pAd, 0, 52 + 28)),  // next 52 < threshold
        static_cast<uint16_t>(SIFS + ack),
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(i, records[i].frame[22] & 0x0F) << "fragment number";
        // The sequence number has 12 bits: the low four are the upper half of byte 22 and the
        // other eight are byte 23. Its value is left open; it only has to be equal in the three
        // frames.
        EXPECT_EQ(records[0].frame[22] >> 4 | records[0].frame[23] << 4, records[i].frame[22] >> 4 | records[i].frame[23] << 4)
            << "one sequence number for all fragments";
        EXPECT_EQ(expectedDuration[i], Duration(records[i].frame));
        EXPECT_EQ(i < 2, records[i].burst);
        EXPECT_EQ(0x01, records[i].txwi[0] & 0x01) << "TxWI fragment flag: followed by more, or a later fragment";
    }
    EXPECT_EQ(3u, pAd->Data.Counters.TransmittedFragmentCount.Read()) << "each fragment of the packet is counted";

    // The statistics query reports the fragments the send path counted.
    pAd->Oid.LastQueryOid.Write(OID_802_11_STATISTICS);
    // Filled with 0xEE so that the zero bytes expected in the count must have been written by the
    // query and cannot be left over from the buffer.
    std::vector<UCHAR> stats(200, 0xEE);
    InternalCmdElem elem{OID_802_11_STATISTICS, stats.data(), 0, static_cast<ULONG>(stats.size()), 1, 0, nullptr};
    CmdWork work{&elem, NDIS_STATUS_SUCCESS, 1, 0};
    QXUSBExecuteCmd(pAd, &work);
    // The count is a 64-bit little-endian number at offset 8, so three fragments read as a 3
    // followed by seven zero bytes.
    EXPECT_EQ(Bytes({3, 0, 0, 0, 0, 0, 0, 0}), Bytes(stats.begin() + 8, stats.begin() + 16)) << "transmitted fragments";
}

TEST(HardTransmitPairing, AnOfferedSecondPacketIsLeftUntouched) {
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    Prepare(pAd, Mode::INFRA);
    Packets packets;
    PNDIS_PACKET first = packets.Make(Ethernet(PEER, 0x0800, Pattern(1, 1)));
    PNDIS_PACKET second = packets.Make(Ethernet(PEER, 0x0800, Pattern(2, 2)));
    // NDIS_STATUS_NOT_COPIED is a success for the first packet, which is sent and completed. The
    // second stays with the caller, so no completion may appear for it.
    EXPECT_EQ(NDIS_STATUS_NOT_COPIED, QXUSBHardTransmit(pAd, first, 1, 0, second));
    const std::vector<SimTxRecord> records = Sent(rig, 0);
    ASSERT_EQ(1u, records.size());
    const auto completions = rig.Rig().Ndis().Indications(qx::platform::ndis::IndicationKind::SendComplete);
    ASSERT_EQ(1u, completions.size());
    EXPECT_EQ(first, completions[0].packet);
}

TEST(HardTransmitRing, ABusyRingRefusesWithResourcesAndWritesNothing) {
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    Prepare(pAd, Mode::INFRA);
    Packets packets;
    // Acts as another writer that holds ring 1. The call has to give up before it moves
    // WritePosition or completes the packet, so that the caller still owns the packet and can
    // offer it again.
    pAd->Usb.HtTx[1].RingWriteBusy.Write(1);
    EXPECT_EQ(NDIS_STATUS_RESOURCES, QXUSBHardTransmit(pAd, packets.Make(Ethernet(PEER, 0x0800, Pattern(8, 0))), 1, 1, nullptr));
    EXPECT_EQ(0u, pAd->Usb.HtTx[1].WritePosition);
    EXPECT_TRUE(rig.Rig().Ndis().Indications(qx::platform::ndis::IndicationKind::SendComplete).empty());
    pAd->Usb.HtTx[1].RingWriteBusy.Write(0);
}

}  // namespace

namespace {

TEST(HardTransmitPeers, AdHocPeerInTheTableGivesItsWcidOthersTheDefault) {
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    Prepare(pAd, Mode::ADHOC);
    const Bytes first = {0x02, 0x10, 0x20, 0x30, 0x40, 0x50};
    // Takes up WCID 1 so that PEER gets another one. If PEER had 1, its frame and the one to the
    // unknown address would both carry 1, and a table lookup could not be told from the default.
    ASSERT_NE(nullptr, MacTableInsertEntry(pAd, first.data(), TRUE));   // takes WCID 1
    MacTableEntry* entry = MacTableInsertEntry(pAd, PEER.data(), TRUE);
    ASSERT_NE(nullptr, entry);
    const Bytes other = {0x02, 0x99, 0x88, 0x77, 0x66, 0x55};
    Packets packets;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXUSBHardTransmit(pAd, packets.Make(Ethernet(PEER, 0x0800, Pattern(4, 0))), 1, 0, nullptr));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, QXUSBHardTransmit(pAd, packets.Make(Ethernet(other, 0x0800, Pattern(4, 0))), 1, 0, nullptr));
    const std::vector<SimTxRecord> records = Sent(rig, 0);
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(entry->Aid, records[0].wcid);
    EXPECT_NE(1, entry->Aid) << "the test needs an entry other than the default";
    EXPECT_EQ(1, records[1].wcid);
    // Two frames went out but only one was for PEER; a count of 2 would mean that the frame to the
    // unknown address was charged to this entry.
    EXPECT_EQ(1u, entry->TxFrameCount.Read()) << "frames sent to the ad hoc peer";
}

}  // namespace
