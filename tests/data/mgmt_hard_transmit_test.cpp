// The management hard transmit: rate per band, acknowledgement policy, duration, timestamp,
// sequence numbers, the transfer layout, the context order, the radar and carrier gates, the
// absence hold and the software protection of management frames.
#include "driver/data/mgmt_hard_transmit.h"

#include <gtest/gtest.h>

#include <cstring>

#include "driver/include/shared_field.h"
#include "driver/usb/bulk_out.h"
#include "tests/support/mgmt_tx_support.h"

using namespace mgmt_tx_test;

namespace {

// Ack airtimes of a 14-byte acknowledgement, from the airtime rule: OFDM 26 us + 4 us per
// symbol of 14 x 8 + 22 bits; CCK 1 Mb/s 192 us + 16 x 14 / 2.
constexpr USHORT ACK_6M_US = 50;    // 134 bits / 24 per symbol: 6 symbols
constexpr USHORT ACK_54M_US = 30;   // 134 bits / 216: 1 symbol
constexpr USHORT ACK_1M_US = 304;

// Sets the PHY word and the rate index separately because they have separate effects: the word
// gives the mode and MCS in the TxWI, while the index gives the acknowledgement time in the
// Duration field.
void SetMgmtRate(QXMPAdapter* pAd, ULONG mode, ULONG mcs, UCHAR index) {
    WRITE_PHY_CFG_MODE(pAd, &pAd->Rate.MgmtPhyCfg, mode);
    WRITE_PHY_CFG_MCS(pAd, &pAd->Rate.MgmtPhyCfg, mcs);
    pAd->Rate.MgmtRateIndex = index;
}

// Sends one frame through a fresh slot; the frame's buffer is returned afterwards unless held.
NDIS_STATUS Send(MgmtRig& r, const Bytes& frame, MgmtTxRingSlot* slot) {
    // This also wipes the pointer to the slot's last buffer, so Release has to come before the
    // next Send on the same slot or that pool buffer is lost.
    std::memset(static_cast<void*>(slot), 0, sizeof(*slot));   // as the adapter record starts
    slot->Frame = r.Pooled(frame);
    slot->Length = static_cast<ULONG>(frame.size());
    slot->InUse.Write(1);
    return QXUSBMlmeHardTransmit(r.pAd(), slot);
}

// The hard transmit leaves the frame buffer with its caller whether it succeeds or fails, so each
// Send is paired with this call. Clearing the pointer keeps a stale buffer from being used through
// the slot.
void Release(MgmtRig& r, MgmtTxRingSlot* slot) {
    MlmeFreeMemory(r.pAd(), slot->Frame);
    slot->Frame = nullptr;
}

}  // namespace

TEST(MgmtHardTransmit, TheRateFollowsTheBand) {
    // The first group of mode, mcs and index is the configured rate; sentMode, sentMcs and
    // duration are what has to show up in the transfer.
    struct Case {
        const char* name;
        UCHAR channel;
        ULONG mode;
        ULONG mcs;
        UCHAR index;
        UCHAR subtype;
        ULONG sentMode;
        ULONG sentMcs;
        USHORT duration;
    };
    // The 2.4 GHz probe request row shows that mode and duration can part: the frame goes out as
    // CCK, but index 4 is kept, so the duration is the 50 us of a 6 Mb/s ack and not the 304 us of
    // 1 Mb/s. In the first row the rate change does reach the duration: index 0 would give 304,
    // yet 50 is expected.
    const Case cases[] = {
        {"5 GHz with a CCK index: 6 Mb/s OFDM", 36, PHYCFG_MODE_CCK, 0, 0, SUBTYPE_AUTH, PHYCFG_MODE_OFDM, 0,
         ACK_6M_US},
        {"5 GHz at 54 Mb/s stays", 36, PHYCFG_MODE_OFDM, 7, 11, SUBTYPE_AUTH, PHYCFG_MODE_OFDM, 7, ACK_54M_US},
        {"2.4 GHz at 1 Mb/s stays", 6, PHYCFG_MODE_CCK, 0, 0, SUBTYPE_AUTH, PHYCFG_MODE_CCK, 0, ACK_1M_US},
        {"2.4 GHz at 54 Mb/s stays", 6, PHYCFG_MODE_OFDM, 7, 11, SUBTYPE_AUTH, PHYCFG_MODE_OFDM, 7, ACK_54M_US},
        {"2.4 GHz probe request: 1 Mb/s CCK, index kept", 6, PHYCFG_MODE_OFDM, 0, 4, SUBTYPE_PROBE_REQ,
         PHYCFG_MODE_CCK, 0, ACK_6M_US},
        {"5 GHz probe request at 6 Mb/s stays", 36, PHYCFG_MODE_OFDM, 0, 4, SUBTYPE_PROBE_REQ, PHYCFG_MODE_OFDM, 0,
         ACK_6M_US},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MgmtRig r;
        r.pAd()->Radio.TunedChannel.Write(c.channel);
        SetMgmtRate(r.pAd(), c.mode, c.mcs, c.index);
        MgmtTxRingSlot slot;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, Send(r, Frame(FC_TYPE_MGMT, c.subtype, kAp, 30), &slot));
        EXPECT_EQ(c.sentMode, r.WI(0, &TxWILayout::PhyMode));
        EXPECT_EQ(c.sentMcs, r.WI(0, &TxWILayout::Mcs));
        EXPECT_EQ(c.duration, GetLe16(r.Sent(0) + HDR_DURATION));
        // The band rule has to work on a copy for the one frame. If it wrote to the adapter, one
        // frame on 5 GHz would change the rate of the later ones.
        EXPECT_EQ(c.mode, READ_PHY_CFG_MODE(r.pAd(), &r.pAd()->Rate.MgmtPhyCfg)) << "the adapter's word is not changed";
        Release(r, &slot);
    }
}

TEST(MgmtHardTransmit, AcknowledgementDurationAndTimestampPerFrame) {
    struct Case {
        const char* name;
        UCHAR type;
        UCHAR subtype;
        const Bytes* addr1;
        USHORT flags;
        ULONG length;
        ULONG ack;
        ULONG timestamp;
        USHORT duration;
        ULONG mpduLength;
        ULONGLONG groupFrames;
    };
    // Duration follows the receiver address and not the ack bit: the unicast probe response asks
    // for no ack in the TxWI yet carries 30 us, while the broadcast frames carry 0. Only the probe
    // response has the timestamp inserted. The four-address QoS-Null row expects an MPDU length of
    // 30 for a slot of 32 bytes.
    const Case cases[] = {
        {"broadcast probe request", FC_TYPE_MGMT, SUBTYPE_PROBE_REQ, &kBroadcast, 0, 40, 0, 0, 0, 40, 1},
        {"unicast probe response", FC_TYPE_MGMT, SUBTYPE_PROBE_RESP, &kOther, 0, 60, 0, 1, ACK_54M_US, 60, 0},
        {"unicast authentication", FC_TYPE_MGMT, SUBTYPE_AUTH, &kAp, 0, 30, 1, 0, ACK_54M_US, 30, 0},
        {"broadcast deauthentication", FC_TYPE_MGMT, SUBTYPE_DEAUTH, &kBroadcast, 0, 26, 0, 0, 0, 26, 1},
        {"unicast action", FC_TYPE_MGMT, SUBTYPE_ACTION, &kOther, 0, 33, 1, 0, ACK_54M_US, 33, 0},
        {"Null data", FC_TYPE_DATA, SUBTYPE_NULL, &kAp, FC_TO_DS, 24, 0, 0, ACK_54M_US, 24, 0},
        {"QoS-Null, three addresses", FC_TYPE_DATA, SUBTYPE_QOS_NULL, &kAp, FC_TO_DS, 26, 0, 0, ACK_54M_US, 26, 0},
        {"QoS-Null, four addresses", FC_TYPE_DATA, SUBTYPE_QOS_NULL, &kAp, FC_TO_DS | FC_FROM_DS, 32, 1, 0,
         ACK_54M_US, 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MgmtRig r;
        SetMgmtRate(r.pAd(), PHYCFG_MODE_OFDM, 7, 11);
        MgmtTxRingSlot slot;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, Send(r, Frame(c.type, c.subtype, *c.addr1, c.length, c.flags), &slot));
        EXPECT_EQ(c.ack, r.WI(0, &TxWILayout::Ack));
        EXPECT_EQ(c.timestamp, r.WI(0, &TxWILayout::InsertTimestamp));
        EXPECT_EQ(c.duration, GetLe16(r.Sent(0) + HDR_DURATION));
        EXPECT_EQ(c.mpduLength, r.WI(0, &TxWILayout::MpduLength));
        // Frames on this path carry WCID 255 in all rows, whether the receiver is the access
        // point, another station or broadcast.
        EXPECT_EQ(255u, r.WI(0, &TxWILayout::Wcid));
        // The rig is new for each row, so the counter starts afresh and reads 1 after a group
        // frame and 0 after a unicast one.
        EXPECT_EQ(c.groupFrames, r.pAd()->Data.Counters.MulticastTransmittedFrameCount.Read());
        Release(r, &slot);
    }
}

TEST(MgmtHardTransmit, ControlFramesKeepSequenceAndDuration) {
    MgmtRig r;
    r.pAd()->Data.TxSequence.Write(100);
    MgmtTxRingSlot slot;
    Bytes psPoll = Frame(FC_TYPE_CONTROL, SUBTYPE_PS_POLL, kAp, PS_POLL_FRAME_BYTES);
    // In a PS-Poll the Duration field holds the association ID with its two top bits set, so
    // 0xC005 is AID 5. Writing a computed duration over it would destroy the ID.
    PutLe16(psPoll.data() + HDR_DURATION, 0xC005);   // the AID
    ASSERT_EQ(NDIS_STATUS_SUCCESS, Send(r, psPoll, &slot));
    EXPECT_EQ(1u, r.WI(0, &TxWILayout::Ack));
    EXPECT_NE(0, GetLe16(r.Sent(0)) & FC_POWER_MANAGEMENT) << "a PS-Poll says the station dozes";
    EXPECT_EQ(0xC005, GetLe16(r.Sent(0) + HDR_DURATION));
    Release(r, &slot);

    // The first transfer has not been completed, so this frame goes into context 1, and the checks
    // below read index 1.
    ASSERT_EQ(NDIS_STATUS_SUCCESS, Send(r, Frame(FC_TYPE_CONTROL, SUBTYPE_BLOCK_ACK_REQ, kAp, BAR_FRAME_BYTES), &slot));
    EXPECT_EQ(0u, r.WI(1, &TxWILayout::Ack));
    EXPECT_EQ(0, GetLe16(r.Sent(1)) & FC_POWER_MANAGEMENT);
    EXPECT_EQ(0x1234, GetLe16(r.Sent(1) + HDR_DURATION));
    EXPECT_EQ(100, r.pAd()->Data.TxSequence.Read()) << "control frames take no number";
    Release(r, &slot);
}

// Two counters are in play and they step differently. The station's counter is advanced before
// use: from 0xFFE the first frame gets 0xFFF. The access point's TID-0 counter is used first and
// then advanced: 77 is sent and 78 is left behind.
TEST(MgmtHardTransmit, SequenceNumbersComeFromTheRightCounter) {
    MgmtRig r;   // infrastructure link up
    QXMPAdapter* pAd = r.pAd();
    pAd->Data.TxSequence.Write(0xFFE);
    pAd->Ap.MacTab.Content[1].TxSeq[0].Write(77);
    MgmtTxRingSlot slot;
    struct Step {
        UCHAR type;
        UCHAR subtype;
        USHORT number;
    };
    const Step steps[] = {
        {FC_TYPE_MGMT, SUBTYPE_AUTH, 0xFFF},
        {FC_TYPE_MGMT, SUBTYPE_ACTION, 0},       // wraps at 4096
        {FC_TYPE_DATA, SUBTYPE_QOS_NULL, 77},    // the access point's TID-0 counter
        {FC_TYPE_DATA, SUBTYPE_NULL, 1},         // Null data: the station's counter
    };
    // No transfer is completed in this test, so frame i sits in context i, and the extra frame
    // after the loop is found in context 4.
    for (ULONG i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, Send(r, Frame(steps[i].type, steps[i].subtype, kAp, 26), &slot));
        EXPECT_EQ(SequenceControlOf(steps[i].number, 3), GetLe16(r.Sent(i) + HDR_SEQ_CTRL)) << "fragment kept";
        Release(r, &slot);
    }
    EXPECT_EQ(78, pAd->Ap.MacTab.Content[1].TxSeq[0].Read());

    // Without the infrastructure link a data frame takes the station's counter too.
    r.a.SetOpStatus(0);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, Send(r, Frame(FC_TYPE_DATA, SUBTYPE_QOS_NULL, kAp, 26), &slot));
    EXPECT_EQ(SequenceControlOf(2, 3), GetLe16(r.Sent(4) + HDR_SEQ_CTRL));
    Release(r, &slot);
}

// For a frame of 25 bytes, TxWI and frame make 45, rounded up to 48 for the TxInfo length. The 4
// bytes of TxInfo and the 4 trailing zero bytes bring the transfer to 56.
TEST(MgmtHardTransmit, TheTransferIsPaddedToFourBytes) {
    struct Case {
        ULONG length;
        ULONG infoLength;
        ULONG transfer;
    };
    // TxInfo 4 + TxWI 20 + frame, rounded up to 4; the TxInfo length leaves out the TxInfo, the
    // transfer adds four zero bytes.
    const Case cases[] = {{24, 44, 52}, {25, 48, 56}, {27, 48, 56}, {28, 48, 56}, {29, 52, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        MgmtRig r;
        ASSERT_EQ(20u, r.pAd()->Chip.TxWISize);
        // Filled with 0xEE so that the zero padding found below must have been written for this
        // frame.
        std::memset(r.Ctx(0).TransferBuffer, 0xEE, TX_BUFFER_SIZE);
        MgmtTxRingSlot slot;
        const Bytes frame = Frame(FC_TYPE_MGMT, SUBTYPE_ACTION, kOther, c.length);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, Send(r, frame, &slot));
        EXPECT_EQ(c.infoLength, r.InfoLength(0));
        EXPECT_EQ(c.transfer, r.Ctx(0).TransferLength);
        // The comparison starts after the 24-byte header because the transmit path rewrites parts
        // of it, such as the duration and the sequence number.
        EXPECT_EQ(0, std::memcmp(frame.data() + HDR_LEN_3ADDR, r.Sent(0) + HDR_LEN_3ADDR, c.length - HDR_LEN_3ADDR));
        // Leaving out TxInfo and TxWI gives the end of the padding as an offset from the frame.
        // For 25 bytes that is 56 - 24 = 32, so bytes 25 to 31 are checked: three for alignment
        // and the four trailing zeros.
        for (ULONG i = c.length; i < c.transfer - 4 - 20; ++i) EXPECT_EQ(0, r.Sent(0)[i]) << "padding byte " << i;
        // The ready mark, the pending count and the bulk-out flag together hand the context to the
        // scheduler; the test expects all three from a successful call.
        EXPECT_EQ(1, r.Ctx(0).Ready.Read());
        EXPECT_EQ(1u, r.pAd()->Usb.MgmtPendingCount.Read());
        EXPECT_TRUE(QXUSBTestBulkOutFlag(r.pAd(), BULKOUT_FLAG_MGMT));
        Release(r, &slot);
    }
}

// Frame i is 30 + i bytes long, so the MPDU length found in a context tells which frame was put
// there. After forty frames the fill index has wrapped back to 0.
TEST(MgmtHardTransmit, ContextsAreUsedInTurn) {
    MgmtRig r;
    MgmtTxRingSlot slot;
    for (ULONG i = 0; i < MGMT_TX_CONTEXT_COUNT; ++i) {
        ASSERT_EQ(NDIS_STATUS_SUCCESS, Send(r, Frame(FC_TYPE_MGMT, SUBTYPE_ACTION, kOther, 30 + i), &slot));
        EXPECT_EQ(30 + i, r.WI(i, &TxWILayout::MpduLength)) << "context " << i;
        Release(r, &slot);
    }
    EXPECT_EQ(40u, r.pAd()->Usb.MgmtPendingCount.Read());
    EXPECT_EQ(0, r.pAd()->Usb.MgmtFillIndex.Read());
    // No scheduler completes transfers here, so the context is released by hand. Context 0 is next
    // in turn and would otherwise still be marked as in use.
    r.Ctx(0).InUse.Write(0);   // the first transfer completed
    ASSERT_EQ(NDIS_STATUS_SUCCESS, Send(r, Frame(FC_TYPE_MGMT, SUBTYPE_ACTION, kOther, 99), &slot));
    EXPECT_EQ(99u, r.WI(0, &TxWILayout::MpduLength)) << "the forty-first frame goes to context 0 again";
    EXPECT_EQ(1, r.pAd()->Usb.MgmtFillIndex.Read());
    Release(r, &slot);
}

TEST(MgmtHardTransmit, RadarAndCarrierDetectionLetOnlyProbeRequestsOut) {
    struct Case {
        const char* name;
        UCHAR dfs;
        UCHAR radar;
        UCHAR carrierEnabled;
        UCHAR carrier;
        bool gated;
    };
    // A gate needs both its switch and its state: DFS enabled with radar mode, or carrier
    // detection enabled with a carrier found. The other rows set one half only and must let the
    // frame pass.
    const Case cases[] = {
        {"radar detection on a DFS channel", 1, 1, 0, 0, true},
        {"radar mode without DFS", 0, 1, 0, 0, false},
        {"carrier detected", 0, 0, 1, 1, true},
        {"carrier detection enabled, nothing found", 0, 0, 1, 0, false},
        {"carrier flag without detection", 0, 0, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MgmtRig r;
        QXMPAdapter* pAd = r.pAd();
        pAd->Radio.Cfg.DfsEnable = c.dfs;
        pAd->Radio.RadarDetectMode.Write(c.radar);
        pAd->Radio.Cfg.CarrierDetectEnable = c.carrierEnabled;
        pAd->Radio.CarrierDetected.Write(c.carrier);
        MgmtTxRingSlot slot;
        // A gated frame returns NDIS_STATUS_PENDING and not a failure. Its buffer still belongs to
        // the caller, so it can be released before the status is checked.
        const NDIS_STATUS auth = Send(r, Frame(FC_TYPE_MGMT, SUBTYPE_AUTH, kAp, 30), &slot);
        Release(r, &slot);
        EXPECT_EQ(c.gated ? NDIS_STATUS_PENDING : NDIS_STATUS_SUCCESS, auth);
        EXPECT_EQ(c.gated ? 0 : 1, pAd->Usb.MgmtFillIndex.Read()) << "a gated frame takes no context";
        EXPECT_EQ(c.gated ? 0 : 1, r.Ctx(0).InUse.Read());
        // The probe request is sent while the gate is still closed, which shows that the gate
        // looks at the subtype and not only at the radio state.
        const NDIS_STATUS probe = Send(r, Frame(FC_TYPE_MGMT, SUBTYPE_PROBE_REQ, kBroadcast, 30), &slot);
        Release(r, &slot);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, probe);
    }
}

TEST(MgmtHardTransmit, AnAbsenceOnTheGroupChannelHoldsEveryFrame) {
    struct Case {
        const char* name;
        UCHAR goAbsent;
        UCHAR clientAbsent;
        ULONG discovery;
        UCHAR channel;      // the group's channel is 6
        UCHAR fromHold;
        bool held;
    };
    // A frame is held only when all of these are true: someone is absent, Wi-Fi Direct is on, the
    // radio is on the group's channel and the frame does not come from the hold queue. The last
    // condition lets frames leave the queue instead of being put back into it.
    const Case cases[] = {
        {"group owner absent", 1, 0, 1, 6, 0, true},
        {"transmission paused", 0, 1, 1, 6, 0, true},
        {"absent, on another channel", 1, 0, 1, 11, 0, false},
        {"absent, Wi-Fi Direct off", 1, 0, P2P_DISABLE, 6, 0, false},
        {"nobody absent", 0, 0, 1, 6, 0, false},
        {"absent, frame from the hold queue", 1, 0, 1, 6, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MgmtRig r;
        QXMPAdapter* pAd = r.pAd();
        pAd->P2p.Ctl.GoAbsent.Write(c.goAbsent);
        pAd->P2p.Ctl.ClientAbsent.Write(c.clientAbsent);
        pAd->P2p.P2pDiscoveryState = c.discovery;
        pAd->P2p.P2pOpChannel = 6;
        pAd->Radio.TunedChannel.Write(c.channel);
        // Unlike the radar and carrier gates, the hold makes no exception for probe requests, so
        // both subtypes must give the same result.
        for (UCHAR subtype : {SUBTYPE_PROBE_REQ, SUBTYPE_ACTION}) {
            // The slot is filled here and not through Send, which clears the whole slot and so
            // would lose the FromHoldQueue mark.
            MgmtTxRingSlot slot = {};
            slot.Frame = r.Pooled(Frame(FC_TYPE_MGMT, subtype, kBroadcast, 30));
            slot.Length = 30;
            slot.InUse.Write(1);
            slot.FromHoldQueue = c.fromHold;
            const NDIS_STATUS status = QXUSBMlmeHardTransmit(pAd, &slot);
            if (c.held) {
                EXPECT_EQ(NDIS_STATUS_MGMT_HELD, status);
                ASSERT_EQ(1u, r.Held().size());
                // The queue stores the address of this local slot and not a copy. It therefore has
                // to be emptied before the slot goes out of scope at the end of the iteration.
                EXPECT_EQ(&slot, r.Held().front());
                EXPECT_NE(nullptr, slot.Frame) << "a held frame keeps its buffer";
                EXPECT_EQ(1, slot.InUse.Read());
                EXPECT_EQ(0, pAd->Usb.MgmtFillIndex.Read());
                // The queue is emptied under its own lock. That also returns the frame's buffer to
                // the pool, so this branch frees nothing itself and the count after the loop still
                // comes to 0.
                NdisAcquireSpinLock(&pAd->Locks.MgmtHoldQueueLock);
                QXMPFreeNoaHeldFrames(pAd);
                NdisReleaseSpinLock(&pAd->Locks.MgmtHoldQueueLock);
            } else {
                EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
                EXPECT_TRUE(r.Held().empty());
                MlmeFreeMemory(pAd, slot.Frame);
            }
        }
        EXPECT_EQ(0u, r.BuffersInUse());
    }
}

TEST(MgmtHardTransmit, NoFrameIsAFailure) {
    MgmtRig r;
    // A zeroed slot has a null Frame. The call must fail before it takes a context or raises the
    // pending count, since nothing would be there to send.
    MgmtTxRingSlot slot = {};
    EXPECT_EQ(NDIS_STATUS_FAILURE, QXUSBMlmeHardTransmit(r.pAd(), &slot));
    EXPECT_EQ(0, r.pAd()->Usb.MgmtFillIndex.Read());
    EXPECT_EQ(0u, r.pAd()->Usb.MgmtPendingCount.Read());
}

namespace {

// Protected management frames with the joined access point, with the given pairwise cipher.
void UsePmf(QXMPAdapter* pAd, ULONG pairwise) {
    // The encryption status stays AES in each case; only PairCipher follows the argument, so that
    // field selects the cipher path. Both sides have to be marked as capable of protection, the
    // station through PmfConfig and the access point through its RSN capabilities.
    SecuritySettings& sec = pAd->Security.Cfg;
    sec.PmfConfig |= PMF_CONFIG_CAPABLE;
    sec.EncryptionStatus.Write(ENCRYPTION_AES_ENABLED);
    sec.PairCipher = pairwise;
    sec.PortSecured.Write(PORT_SECURED);
    pAd->Sta.Connect.ApRsnCapabilities = RSN_CAP_MFPC;
}

}  // namespace

TEST(MgmtHardTransmit, ProtectedFramesAndTheirCipherFailures) {
    // These three bits are set in the frame handed in so that the test can see them cleared. They
    // must be gone even when the cipher fails.
    constexpr USHORT DIRTY = FC_RETRY | FC_POWER_MANAGEMENT | FC_MORE_DATA;
    struct Case {
        const char* name;
        ULONG pairwise;
        UCHAR testUnprotected;
        NDIS_STATUS status;
        bool protectedBit;
    };
    // The software ciphers are not built yet: both report failure here.
    const Case cases[] = {
        {"CCMP fails", ENCRYPTION_AES_ENABLED, 0, NDIS_STATUS_FAILURE, true},
        {"TKIP fails: dropped", ENCRYPTION_TKIP_ENABLED, 0, NDIS_STATUS_PENDING, true},
        {"test: sent unprotected", ENCRYPTION_AES_ENABLED, 1, NDIS_STATUS_SUCCESS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MgmtRig r;
        QXMPAdapter* pAd = r.pAd();
        UsePmf(pAd, c.pairwise);
        pAd->Security.Cfg.PmfTestUnprotected = c.testUnprotected;
        // A copy of the key taken beforehand, compared byte by byte at the end to show that the
        // protection path leaves the stored key as it was.
        const CipherKey keyBefore = pAd->Security.Cfg.SharedKey[0];
        MgmtTxRingSlot slot;
        // Extra length behind the 26-byte deauthentication frame, which makes 60 bytes for TKIP
        // and 42 for CCMP.
        const ULONG tail = c.pairwise == ENCRYPTION_TKIP_ENABLED ? 34 : 16;
        EXPECT_EQ(c.status, Send(r, Frame(FC_TYPE_MGMT, SUBTYPE_DEAUTH, kAp, 26 + tail, DIRTY), &slot));
        // Read from the slot's buffer because a failed frame never becomes a ready transfer. The
        // header bits are changed in that buffer, so it must not be released before the checks.
        const USHORT fc = GetLe16(static_cast<PUCHAR>(slot.Frame));
        EXPECT_EQ(c.protectedBit, (fc & FC_PROTECTED) != 0);
        EXPECT_EQ(0, fc & DIRTY) << "Retry, Power Management and More Data cleared";
        if (c.status == NDIS_STATUS_SUCCESS) {
            EXPECT_EQ(fc, GetLe16(r.Sent(0)));
            EXPECT_EQ(1, pAd->Usb.MgmtFillIndex.Read());
        } else {
            // Not even the in-use mark may remain. A context left taken but not ready would stand
            // in the way of the frames after it.
            EXPECT_EQ(0, r.Ctx(0).InUse.Read()) << "a cipher failure holds no context";
            EXPECT_EQ(0, r.Ctx(0).Ready.Read());
            EXPECT_EQ(0u, pAd->Usb.MgmtPendingCount.Read());
            EXPECT_FALSE(QXUSBTestBulkOutFlag(pAd, BULKOUT_FLAG_MGMT));
        }
        EXPECT_EQ(0, std::memcmp(&keyBefore, &pAd->Security.Cfg.SharedKey[0], sizeof(CipherKey)));
        Release(r, &slot);
    }
}

TEST(MgmtHardTransmit, TheNextFrameAfterACipherFailureIsSentInOrder) {
    MgmtRig r;
    UsePmf(r.pAd(), ENCRYPTION_AES_ENABLED);
    MgmtTxRingSlot slot;
    // The length is 26 + 16, as in the CCMP row of the test before. The authentication frame that
    // follows is sent under the same settings, so it does not go through the failing cipher.
    EXPECT_EQ(NDIS_STATUS_FAILURE, Send(r, Frame(FC_TYPE_MGMT, SUBTYPE_DEAUTH, kAp, 42), &slot));
    Release(r, &slot);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, Send(r, Frame(FC_TYPE_MGMT, SUBTYPE_AUTH, kAp, 30), &slot));
    Release(r, &slot);
    // The scheduler submits contexts strictly in turn from context 0: it must find this one there.
    EXPECT_EQ(0, r.pAd()->Usb.MgmtBulkOutIndex.Read());
    // Had the failed frame used up context 0, this frame would be in context 1 while the scheduler
    // still waited at index 0, and management traffic would stop.
    EXPECT_EQ(1, r.Ctx(0).Ready.Read());
    EXPECT_EQ(30u, r.WI(0, &TxWILayout::MpduLength));
}

TEST(MgmtHardTransmit, PowerManagementBit) {
    struct Case {
        const char* name;
        UCHAR type;
        UCHAR subtype;
        UCHAR uapsd;        // both U-APSD switches
        UCHAR force;
        USHORT psm;
        USHORT given;
        bool set;
    };
    // For an action frame, power save sets the bit, and so does U-APSD when forced. With U-APSD on
    // but not forced, the bit is cleared even if the caller set it; with U-APSD off, the caller's
    // bit stays. The last two rows repeat the clearing setup with a probe request and a data
    // frame, which are left alone.
    const Case cases[] = {
        {"awake", FC_TYPE_MGMT, SUBTYPE_ACTION, 0, 0, 0, 0, false},
        {"power save", FC_TYPE_MGMT, SUBTYPE_ACTION, 0, 0, 1, 0, true},
        {"U-APSD forced", FC_TYPE_MGMT, SUBTYPE_ACTION, 1, 1, 0, 0, true},
        {"U-APSD not forced clears the caller's bit", FC_TYPE_MGMT, SUBTYPE_ACTION, 1, 0, 0, FC_POWER_MANAGEMENT,
         false},
        {"U-APSD not forced, power save", FC_TYPE_MGMT, SUBTYPE_ACTION, 1, 0, 1, 0, true},
        {"force without U-APSD", FC_TYPE_MGMT, SUBTYPE_ACTION, 0, 1, 0, 0, false},
        {"caller's bit kept without U-APSD", FC_TYPE_MGMT, SUBTYPE_ACTION, 0, 0, 0, FC_POWER_MANAGEMENT, true},
        {"probe request keeps the caller's bit", FC_TYPE_MGMT, SUBTYPE_PROBE_REQ, 1, 0, 0, FC_POWER_MANAGEMENT, true},
        {"data frame keeps the caller's bit", FC_TYPE_DATA, SUBTYPE_QOS_NULL, 1, 0, 0, FC_POWER_MANAGEMENT, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MgmtRig r;
        QXMPAdapter* pAd = r.pAd();
        // Both switches are written with the same value, so the table covers U-APSD fully on or
        // fully off but not one side alone.
        pAd->Ext.ApsdCapable = c.uapsd;
        pAd->Ext.ApUapsdCapable = c.uapsd;
        pAd->Ext.UapsdForcePowerSave = c.force;
        pAd->Mlme.Psm.Write(c.psm);
        MgmtTxRingSlot slot;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, Send(r, Frame(c.type, c.subtype, kAp, 26, c.given), &slot));
        EXPECT_EQ(c.set, (GetLe16(r.Sent(0)) & FC_POWER_MANAGEMENT) != 0);
        Release(r, &slot);
    }
}
