// Null and QoS-Null frames: their bytes and descriptors on the wire, the states that refuse
// them, the rate rule of the direct-link sender, and the one Null context (a request while
// one is in flight sends nothing and takes no sequence number, even from two threads at once).
// Expected frames are written from 802.11: Frame Control type 2 subtype 4 (Null) or 12
// (QoS Null), To DS toward the access point, Power Management bit 12.
#include "driver/data/null_frame.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/data/tx_sequence.h"
#include "driver/usb/register_access_block.h"
#include "platform/kernel/host_thread.h"
#include "tests/support/hard_tx_support.h"
#include "tests/support/schedule_scope.h"

namespace {

using namespace hard_tx_test;

// Durations from the airtime rules: SIFS 10 us plus a 14-byte acknowledgement. CCK 1 Mb/s,
// long preamble: 192 + 112 us; CCK 2 Mb/s: 192 + 56 us; OFDM 24 Mb/s: 26 us + 2 symbols.
constexpr uint16_t DURATION_CCK_1M = 314;
// 10 us SIFS, 192 us preamble and header, and 56 us for the 112 bits of the acknowledgement at 2
// Mb/s.
constexpr uint16_t DURATION_CCK_2M = 258;
// 10 + 26 + 2 * 4 us. With 16 service and 6 tail bits the acknowledgement is 134 bits, and a 24
// Mb/s symbol holds 96, so it takes two.
constexpr uint16_t DURATION_OFDM_24M = 44;

// Starts from a zeroed value, so whatever the two macros don't write stays zero.
PhyCfg Phy(QXMPAdapter* pAd, ULONG mode, ULONG mcs) {
    PhyCfg phy{0};
    WRITE_PHY_CFG_MODE(pAd, &phy, mode);
    WRITE_PHY_CFG_MCS(pAd, &phy, mcs);
    return phy;
}

// A station linked to its access point, management frames at CCK 1 Mb/s.
void PrepareNull(QXMPAdapter* pAd) {
    Prepare(pAd, Mode::INFRA);
    pAd->Rate.MgmtPhyCfg = Phy(pAd, PHYCFG_MODE_CCK, 0);
}

// Builds the expected frame independently of the driver. Address 3 is the BSSID for both senders;
// the receiver alone tells the access point from a direct-link peer. The sequence number fills the
// upper 12 bits above a zero fragment number, so 4095 becomes 0xFFF0. The result is 24 bytes, or
// 26 with QoS Control.
Bytes NullFrame(uint16_t fc, uint16_t duration, const Bytes& receiver, uint16_t sequence) {
    Bytes f = Cat({Le16(fc), Le16(duration), receiver, OWN, BSSID, Le16(static_cast<uint16_t>(sequence << 4))});
    // Picks out the subtype bits, whatever the direction and power bits are: 0x11C8 gives 0xC0 and
    // gains two bytes, 0x1148 gives 0x40 and doesn't.
    if ((fc & 0x00F0) == 0x00C0) f.insert(f.end(), {0, 0});   // QoS Control: TID 0, normal ack
    return f;
}

// Settles first, so a delayed transfer is complete before it is looked for. Taking also consumes:
// tests that call this twice expect the second call to return just the later frame.
std::vector<SimTxTransfer> NullPipeTransfers(BulkRig& rig) {
    rig.Settle();
    return rig.Parser().Take(rig.EndpointOfPipe(BULKOUT_NULL_PIPE));
}

// Sends one frame per case and checks it twice: in the driver's transfer buffer, then as the
// simulated device parsed it.
TEST(NullFrame, BytesAndDescriptorsOnBothTxWISizes) {
    struct Case {
        const char* name;
        const char* chip;
        ULONG txwiSize;
        UCHAR qos;
        USHORT psm;
        UCHAR forcePowerSave;
        // The low byte 0x48 is a Null and 0xC8 a QoS-Null; in the high byte 0x01 is To DS and 0x10
        // is Power Management.
        uint16_t fc;
        // A QoS-Null on a 20-byte TxWI gives 20 + 26 = 46, padded to 48. A plain Null gives 20 +
        // 24 = 44 and needs no padding.
        ULONG txInfoLength;   // TxWI + frame + padding
        // Four bytes of TxInfo, the length above and four ending zeros: 4 + 48 + 4 = 56.
        size_t transfer;      // from buffer offset 4, with the 4 zero bytes ending it
    };
    // The power-save bit is reached by two routes, the station's Psm and the U-APSD override; the
    // fifth case sets the override alone.
    const Case cases[] = {
        {"Null, 16-byte TxWI, awake", "C8D3", 16, 0, 0, 0, 0x0148, 40, 48},
        {"Null, 16-byte TxWI, power save", "C8D3", 16, 0, 1, 0, 0x1148, 40, 48},
        {"Null, 20-byte TxWI", "E1F6", 20, 0, 0, 0, 0x0148, 44, 52},
        {"QoS-Null, 20-byte TxWI, awake", "E1F6", 20, 1, 0, 0, 0x01C8, 48, 56},
        {"QoS-Null, 20-byte TxWI, U-APSD forces power save", "E1F6", 20, 1, 0, 1, 0x11C8, 48, 56},
        {"QoS-Null, 16-byte TxWI, power save", "C8D3", 16, 1, 1, 0, 0x11C8, 44, 52},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig(c.chip);
        QXMPAdapter* pAd = rig.Ad();
        // The lengths in the table hold only for this TxWI size, so a chip that reports another
        // one stops the test here.
        ASSERT_EQ(c.txwiSize, pAd->Chip.TxWISize);
        PrepareNull(pAd);
        pAd->Mlme.Psm.Write(c.psm);
        pAd->Ext.UapsdForcePowerSave = c.forcePowerSave;
        // The next number is 4095, the largest that fits 12 bits, so it has to go out whole
        // without wrapping yet.
        pAd->Data.TxSequence.Write(4094);

        // A 24 Mb/s rate is passed, yet the duration and TxWI expected below are those of the CCK
        // 1 Mb/s management rate: the argument doesn't choose the rate.
        QXMPSendNullFrame(pAd, LEGACY_RATE_24M, c.qos);
        const Bytes expected = NullFrame(c.fc, DURATION_CCK_1M, BSSID, 4095);
        const PUCHAR buffer = pAd->Usb.NullTx.TransferBuffer;
        // The transfer starts at buffer offset 4 and opens with 4 bytes of TxInfo, so the TxWI is
        // at 8 and the frame right behind it, at 24 or 28.
        EXPECT_EQ(expected, Bytes(buffer + 8 + c.txwiSize, buffer + 8 + c.txwiSize + expected.size()))
            << "the frame follows the TxWI";
        EXPECT_EQ(c.transfer, pAd->Usb.NullTx.TransferLength);

        const auto transfers = NullPipeTransfers(rig);
        ASSERT_EQ(1u, transfers.size());
        const SimTxTransfer& t = transfers[0];
        EXPECT_EQ("", t.error);
        EXPECT_EQ(c.transfer, t.bytes.size());
        ASSERT_EQ(1u, t.records.size());
        const SimTxRecord& r = t.records[0];
        EXPECT_EQ("", r.error);
        EXPECT_EQ(c.txInfoLength, r.length);
        EXPECT_EQ(2, r.queueSelect);
        EXPECT_TRUE(r.wiv);
        EXPECT_FALSE(r.nextValid);
        EXPECT_EQ(0u, r.driverMarks);
        EXPECT_EQ(1, r.wcid);
        // The MPDU length leaves out the TxWI and the padding: 26 for a QoS-Null whose record
        // length is 48.
        EXPECT_EQ(expected.size(), r.mpduLength);
        EXPECT_EQ(1u, TxWIField(pAd, r, &TxWILayout::Ack));
        EXPECT_EQ(PHYCFG_MODE_CCK, TxWIField(pAd, r, &TxWILayout::PhyMode));
        EXPECT_EQ(0u, TxWIField(pAd, r, &TxWILayout::Mcs));
        EXPECT_EQ(expected, r.frame);
        // Meaningful only after NullPipeTransfers has settled the rig, because the context stays
        // taken until the completion.
        EXPECT_EQ(0, pAd->Usb.NullTx.InUse.Read()) << "the completion frees the context";
    }
}

TEST(NullFrame, DurationFollowsTheManagementRateAndSequenceNumbersWrap) {
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    PrepareNull(pAd);
    // With OFDM 24 Mb/s as the management rate the Duration has to be 44; a value fixed at the CCK
    // figure of 314 would fail.
    pAd->Rate.MgmtPhyCfg = Phy(pAd, PHYCFG_MODE_OFDM, LegacyRateMcs[LEGACY_RATE_24M]);
    // From 4095 the counter wraps to 0 for the first frame and goes on to 1 for the second.
    pAd->Data.TxSequence.Write(4095);

    QXMPSendNullFrame(pAd, 0, NULL_FRAME_PLAIN);
    auto transfers = NullPipeTransfers(rig);
    ASSERT_EQ(1u, transfers.size());
    ASSERT_EQ(1u, transfers[0].records.size());
    EXPECT_EQ(NullFrame(0x0148, DURATION_OFDM_24M, BSSID, 0), transfers[0].records[0].frame);
    EXPECT_EQ(PHYCFG_MODE_OFDM, TxWIField(pAd, transfers[0].records[0], &TxWILayout::PhyMode));

    QXMPSendNullFrame(pAd, 0, NULL_FRAME_PLAIN);
    transfers = NullPipeTransfers(rig);
    ASSERT_EQ(1u, transfers.size());
    ASSERT_EQ(1u, transfers[0].records.size());
    EXPECT_EQ(NullFrame(0x0148, DURATION_OFDM_24M, BSSID, 1), transfers[0].records[0].frame);
    // The stored counter wraps as well, rather than just the number in the frame: it reads 1, not
    // 4097.
    EXPECT_EQ(1, pAd->Data.TxSequence.Read());
}

// Each case changes one thing of a state in which the Null frame goes out.
TEST(NullFrame, RefusingStatesSendNothingAndTakeNoSequenceNumber) {
    struct Case {
        const char* name;
        void (*apply)(QXMPAdapter*);
        bool sent;
        // The value OwedNull must have after the request. A refusal normally leaves it 0; the one
        // case expecting 1 is an absence with Wi-Fi Direct running.
        UCHAR owedNull;
    };
    const Case cases[] = {
        {"nothing refuses", [](QXMPAdapter*) {}, true, 0},
        {"roaming", [](QXMPAdapter* a) { RoamingInProgressWrite(a->Usb.Regs, 1); }, false, 0},
        {"disconnect pending", [](QXMPAdapter* a) { a->Sta.DisconnectPending.Write(1); }, false, 0},
        {"no U-APSD, data sent this second",
         [](QXMPAdapter* a) { a->Usb.BulkOut.OneSecDataBulkOutCount.Write(1); }, false, 0},
        {"U-APSD, data sent this second",
         [](QXMPAdapter* a) {
             a->Ext.ApsdCapable = 1;
             // Five frames this second don't refuse a U-APSD capable station, while a single one
             // refuses the station of the case before.
             a->Usb.BulkOut.OneSecDataBulkOutCount.Write(5);
         },
         true, 0},
        {"Wi-Fi Direct absence, Wi-Fi Direct running",
         [](QXMPAdapter* a) {
             a->P2p.Ctl.GoAbsent.Write(1);
             // Both absence cases send nothing, but a frame is recorded as owed only when the
             // discovery state differs from P2P_DISABLE.
             a->P2p.P2pDiscoveryState = P2P_DISABLE + 1;
         },
         false, 1},
        {"Wi-Fi Direct absence, Wi-Fi Direct disabled", [](QXMPAdapter* a) { a->P2p.Ctl.GoAbsent.Write(1); }, false, 0},
        {"port reset", [](QXMPAdapter* a) { QXMPSetFlag(a, ADAPTER_FLAG_PORT_RESET); }, false, 0},
        {"bulk-out reset", [](QXMPAdapter* a) { QXMPSetFlag(a, ADAPTER_FLAG_BULKOUT_RESET); }, false, 0},
        {"halting", [](QXMPAdapter* a) { QXMPSetFlag(a, ADAPTER_FLAG_HALT_IN_PROGRESS); }, false, 0},
        {"scanning", [](QXMPAdapter* a) { QXMPSetFlag(a, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS); }, false, 0},
        {"device gone", [](QXMPAdapter* a) { QXMPSetFlag(a, ADAPTER_FLAG_NIC_NOT_EXIST); }, false, 0},
        {"WPA2-PSK waiting for its keys",
         [](QXMPAdapter* a) {
             // This case and the next differ only in the port state, which shows that the closed
             // port refuses the frame and not the WPA2-PSK mode itself.
             a->Security.Cfg.AuthMode = AUTH_MODE_WPA2_PSK;
             a->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
         },
         false, 0},
        {"WPA2-PSK secured",
         [](QXMPAdapter* a) {
             a->Security.Cfg.AuthMode = AUTH_MODE_WPA2_PSK;
             a->Security.Cfg.PortSecured.Write(PORT_SECURED);
         },
         true, 0},
        {"WPA waiting for its keys",
         [](QXMPAdapter* a) {
             a->Security.Cfg.AuthMode = AUTH_MODE_WPA;
             a->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
         },
         false, 0},
        {"WAPI-PSK waiting for its keys",
         [](QXMPAdapter* a) {
             a->Security.Cfg.AuthMode = AUTH_MODE_WAI_PSK;
             a->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
         },
         false, 0},
        {"WAPI certificate waiting for its keys",
         [](QXMPAdapter* a) {
             a->Security.Cfg.AuthMode = AUTH_MODE_WAI_CERT;
             a->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
         },
         false, 0},
        {"open system, WPS registration running, port closed",
         [](QXMPAdapter* a) {
             // With the authentication mode left as prepared, a closed port alone doesn't refuse,
             // as the "nothing needs it" case shows. It takes a running WPS registration or
             // client-extension 802.1X to make it count.
             a->Wps.Cfg.WscState = 2;
             a->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
         },
         false, 0},
        {"open system, client-extension 802.1X, port closed",
         [](QXMPAdapter* a) {
             a->Security.CcxDot1xMode = 1;
             a->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
         },
         false, 0},
        {"open system, port closed, nothing needs it",
         [](QXMPAdapter* a) { a->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED); }, true, 0},
        {"traffic roaming, 4 frames last second",
         [](QXMPAdapter* a) {
             // Three cases fix this rule: with the bit set, 4 frames last second refuse and 3
             // don't; with the bit clear, 4 don't refuse either.
             a->Ext.Cfg.CcxControlWord.Write(1u << 28);
             a->Mlme.StaPeriodic.LastSecTxCount.Write(4);
         },
         false, 0},
        {"traffic roaming, 3 frames last second",
         [](QXMPAdapter* a) {
             a->Ext.Cfg.CcxControlWord.Write(1u << 28);
             a->Mlme.StaPeriodic.LastSecTxCount.Write(3);
         },
         true, 0},
        {"4 frames last second without traffic roaming",
         [](QXMPAdapter* a) { a->Mlme.StaPeriodic.LastSecTxCount.Write(4); }, true, 0},
        {"context in use", [](QXMPAdapter* a) { a->Usb.NullTx.InUse.Write(1); }, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        PrepareNull(pAd);
        pAd->Data.TxSequence.Write(700);
        c.apply(pAd);
        // Saved because the "context in use" case starts at 1. A refusal has to leave the mark as
        // it found it, so comparing with a fixed 0 would fail there.
        const UCHAR inUseBefore = pAd->Usb.NullTx.InUse.Read();

        QXMPSendNullFrame(pAd, LEGACY_RATE_24M, NULL_FRAME_QOS);
        EXPECT_EQ(c.owedNull, pAd->P2p.Ctl.OwedNull.Read());
        if (c.sent) {
            // A frame that goes out takes exactly one number, 700 to 701, and the frame itself
            // must carry the same one.
            EXPECT_EQ(701, pAd->Data.TxSequence.Read());
            const auto transfers = NullPipeTransfers(rig);
            ASSERT_EQ(1u, transfers.size());
            ASSERT_EQ(1u, transfers[0].records.size());
            EXPECT_EQ(NullFrame(0x01C8, DURATION_CCK_1M, BSSID, 701), transfers[0].records[0].frame);
        } else {
            EXPECT_EQ(700, pAd->Data.TxSequence.Read());
            EXPECT_EQ(inUseBefore, pAd->Usb.NullTx.InUse.Read());
            // A refused frame must not stay flagged for a later bulk-out pass either.
            EXPECT_FALSE(QXUSBTestBulkOutFlag(pAd, BULKOUT_FLAG_NULL_FRAME));
            // The helper settles the rig before looking, so a frame sent late would be caught too.
            EXPECT_TRUE(NullPipeTransfers(rig).empty());
        }
        // The "context in use" case has no transfer behind its mark, so no completion would clear
        // it. This and the other blocking states are undone before the rig is destroyed at the end
        // of the loop body.
        pAd->Usb.NullTx.InUse.Write(0);
        RoamingInProgressWrite(pAd->Usb.Regs, 0);
        QXMPClearFlag(pAd, ADAPTER_FLAG_PORT_RESET | ADAPTER_FLAG_BULKOUT_RESET | ADAPTER_FLAG_HALT_IN_PROGRESS |
                               ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS | ADAPTER_FLAG_NIC_NOT_EXIST);
    }
}

// A CCK rate handed to the direct-link sender is used as it is; for the OFDM and HT rates given
// here the frame falls back to the management rate.
TEST(NullFrame, DirectLinkSenderUsesACckRateAsGivenAndManagementRateOtherwise) {
    struct Case {
        const char* name;
        ULONG mode, mcs;           // the PhyCfg given
        ULONG sentMode, sentMcs;   // the TxWI's
        uint16_t duration;
    };
    const Case cases[] = {
        {"CCK 2 Mb/s given", PHYCFG_MODE_CCK, 1, PHYCFG_MODE_CCK, 1, DURATION_CCK_2M},
        {"OFDM 54 Mb/s given", PHYCFG_MODE_OFDM, 7, PHYCFG_MODE_OFDM, LegacyRateMcs[LEGACY_RATE_24M],
         DURATION_OFDM_24M},
        {"HT MCS 5 given", PHYCFG_MODE_HTMIX, 5, PHYCFG_MODE_OFDM, LegacyRateMcs[LEGACY_RATE_24M], DURATION_OFDM_24M},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        PrepareNull(pAd);
        // Replaces the CCK rate set by PrepareNull, so that a fallback can be told from a CCK rate
        // that was passed in: 54 Mb/s given must appear as 24 Mb/s with a duration of 44.
        pAd->Rate.MgmtPhyCfg = Phy(pAd, PHYCFG_MODE_OFDM, LegacyRateMcs[LEGACY_RATE_24M]);
        pAd->Data.TxSequence.Write(9);

        QXMPSendNullFrameAtRate(pAd, Phy(pAd, c.mode, c.mcs), NULL_FRAME_PLAIN, PEER.data());
        const auto transfers = NullPipeTransfers(rig);
        ASSERT_EQ(1u, transfers.size());
        ASSERT_EQ(1u, transfers[0].records.size());
        const SimTxRecord& r = transfers[0].records[0];
        EXPECT_EQ(NullFrame(0x0048, c.duration, PEER, 10), r.frame) << "To DS clear, the peer as receiver";
        EXPECT_EQ(c.sentMode, TxWIField(pAd, r, &TxWILayout::PhyMode));
        EXPECT_EQ(c.sentMcs, TxWIField(pAd, r, &TxWILayout::Mcs));
        EXPECT_EQ(1, r.wcid);
        // A 20-byte TxWI and a 24-byte Null, with no padding.
        EXPECT_EQ(44u, r.length);
    }
}

// Runs states from the access point test against the other sender. The cases marked true are
// refused there and must go out here, so a check moved into code that both senders share would
// show up as a failure.
TEST(NullFrame, DirectLinkSenderRefusesOnlyItsOwnStates) {
    struct Case {
        const char* name;
        void (*apply)(QXMPAdapter*);
        bool sent;
    };
    const Case cases[] = {
        {"roaming", [](QXMPAdapter* a) { RoamingInProgressWrite(a->Usb.Regs, 1); }, false},
        {"disconnect pending", [](QXMPAdapter* a) { a->Sta.DisconnectPending.Write(1); }, false},
        {"scanning", [](QXMPAdapter* a) { QXMPSetFlag(a, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS); }, false},
        {"WPA2-PSK waiting for its keys",
         [](QXMPAdapter* a) {
             a->Security.Cfg.AuthMode = AUTH_MODE_WPA2_PSK;
             a->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
         },
         false},
        {"WPS registration, port closed",
         [](QXMPAdapter* a) {
             a->Wps.Cfg.WscState = 2;
             a->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
         },
         false},
        // Tests the sender to the access point makes and this one does not.
        {"WAPI-PSK waiting for its keys",
         [](QXMPAdapter* a) {
             a->Security.Cfg.AuthMode = AUTH_MODE_WAI_PSK;
             a->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
         },
         true},
        {"client-extension 802.1X, port closed",
         [](QXMPAdapter* a) {
             a->Security.CcxDot1xMode = 1;
             a->Security.Cfg.PortSecured.Write(PORT_NOT_SECURED);
         },
         true},
        {"no U-APSD, data sent this second", [](QXMPAdapter* a) { a->Usb.BulkOut.OneSecDataBulkOutCount.Write(1); }, true},
        {"Wi-Fi Direct absence",
         [](QXMPAdapter* a) {
             a->P2p.Ctl.GoAbsent.Write(1);
             a->P2p.P2pDiscoveryState = P2P_DISABLE + 1;
         },
         true},
        {"traffic roaming, 4 frames last second",
         [](QXMPAdapter* a) {
             a->Ext.Cfg.CcxControlWord.Write(1u << 28);
             a->Mlme.StaPeriodic.LastSecTxCount.Write(4);
         },
         true},
        {"context in use", [](QXMPAdapter* a) { a->Usb.NullTx.InUse.Write(1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BulkRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        PrepareNull(pAd);
        pAd->Data.TxSequence.Write(30);
        c.apply(pAd);

        QXMPSendNullFrameAtRate(pAd, Phy(pAd, PHYCFG_MODE_CCK, 0), NULL_FRAME_QOS, PEER.data());
        EXPECT_EQ(0, pAd->P2p.Ctl.OwedNull.Read()) << "only the sender to the access point owes a frame";
        // A sent frame moves the counter from 30 to 31; a refused one leaves no gap.
        EXPECT_EQ(c.sent ? 31 : 30, pAd->Data.TxSequence.Read());
        const auto transfers = NullPipeTransfers(rig);
        ASSERT_EQ(c.sent ? 1u : 0u, transfers.size());
        if (c.sent) {
            ASSERT_EQ(1u, transfers[0].records.size());
            // 0x00C8 is a QoS-Null with To DS clear, addressed to the peer.
            EXPECT_EQ(NullFrame(0x00C8, DURATION_CCK_1M, PEER, 31), transfers[0].records[0].frame);
        }
        pAd->Usb.NullTx.InUse.Write(0);
        RoamingInProgressWrite(pAd->Usb.Regs, 0);
        QXMPClearFlag(pAd, ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
    }
}

TEST(NullFrame, ARequestWhileOneIsInFlightIsDropped) {
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    PrepareNull(pAd);
    pAd->Data.TxSequence.Write(100);
    // Holds the completion back for 2 ms so that the context is still taken when the next two
    // requests arrive.
    rig.Device().InjectFault(
        qx::sim::UsbFault::Endpoint(rig.EndpointOfPipe(BULKOUT_NULL_PIPE)).Delay(2 * qx::platform::kTicksPerMs));

    QXMPSendNullFrame(pAd, 0, NULL_FRAME_PLAIN);
    // Checks the precondition of the test: if the first frame had already completed, the requests
    // below would rightly be sent.
    ASSERT_EQ(1, pAd->Usb.NullTx.TransferPending.Read()) << "the first frame is in flight";
    QXMPSendNullFrame(pAd, 0, NULL_FRAME_QOS);
    // The direct-link sender is tried as well, since both senders share the one context.
    QXMPSendNullFrameAtRate(pAd, pAd->Rate.MgmtPhyCfg, NULL_FRAME_PLAIN, PEER.data());
    EXPECT_EQ(101, pAd->Data.TxSequence.Read()) << "the dropped requests take no number";

    auto transfers = NullPipeTransfers(rig);
    ASSERT_EQ(1u, transfers.size());
    ASSERT_EQ(1u, transfers[0].records.size());
    EXPECT_EQ(NullFrame(0x0148, DURATION_CCK_1M, BSSID, 101), transfers[0].records[0].frame);

    // Once completed, the context takes the next frame.
    QXMPSendNullFrame(pAd, 0, NULL_FRAME_QOS);
    transfers = NullPipeTransfers(rig);
    ASSERT_EQ(1u, transfers.size());
    ASSERT_EQ(1u, transfers[0].records.size());
    // 102 follows directly on 101, so the two dropped requests used up nothing.
    EXPECT_EQ(NullFrame(0x01C8, DURATION_CCK_1M, BSSID, 102), transfers[0].records[0].frame);
}

// Senders on several threads at once while the pipe is slow: exactly one wins the context,
// and only the winner takes a sequence number.
void RacingSenders() {
    constexpr int SENDERS = 4;
    BulkRig rig("E1F6");
    QXMPAdapter* pAd = rig.Ad();
    PrepareNull(pAd);
    pAd->Data.TxSequence.Write(200);
    // Without the delay the winner's transfer could complete before a slower thread asks, and that
    // thread would then rightly send a second frame.
    rig.Device().InjectFault(
        qx::sim::UsbFault::Endpoint(rig.EndpointOfPipe(BULKOUT_NULL_PIPE)).Delay(2 * qx::platform::kTicksPerMs));
    {
        // The inner block destroys the thread objects before the results are checked.
        std::vector<std::unique_ptr<qx::platform::HostThread>> threads;
        for (int s = 0; s < SENDERS; ++s) {
            // s is captured by value because the loop goes on changing it while the threads run.
            // Even threads use the access point sender and odd ones the direct-link sender, so the
            // two also race each other.
            threads.push_back(std::make_unique<qx::platform::HostThread>([pAd, s] {
                if (s % 2 == 0)
                    QXMPSendNullFrame(pAd, 0, NULL_FRAME_QOS);
                else
                    QXMPSendNullFrameAtRate(pAd, pAd->Rate.MgmtPhyCfg, NULL_FRAME_QOS, PEER.data());
            }));
        }
    }
    // Four requests move the counter by one, from 200 to 201; a loser that took a number before
    // losing the context would push it further.
    EXPECT_EQ(201, pAd->Data.TxSequence.Read());
    const auto transfers = NullPipeTransfers(rig);
    ASSERT_EQ(1u, transfers.size());
    ASSERT_EQ(1u, transfers[0].records.size());
    const Bytes& frame = transfers[0].records[0].frame;
    // Both senders ask for a QoS-Null, so the size is 26 whoever wins. It is checked before the
    // bytes at 22 and 23 are read.
    ASSERT_EQ(26u, frame.size());
    // The winner isn't known, and with it neither the receiver nor the To DS bit, so just the
    // sequence number is compared: 201 << 4 is 0x0C90, stored as 0x90, 0x0C.
    EXPECT_EQ(201, (frame[22] | frame[23] << 8) >> 4);
}

TEST(NullFrame, OneOfConcurrentSendersWinsTheContextUnderSeeds) {
    for (uint64_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        // The schedule object has to stay alive across the call, because RacingSenders creates its
        // rig and threads inside it.
        ScopedSchedule seeded(qx::platform::ScheduleMode::Token, seed);
        RacingSenders();
    }
}

TEST(NullFrame, OneOfConcurrentSendersWinsTheContextInParallel) {
    ScopedSchedule parallel(qx::platform::ScheduleMode::Free);
    // No seed fixes the interleaving here, so the race is repeated with a new rig in each round.
    for (int round = 0; round < 20; ++round) RacingSenders();
}

}  // namespace
