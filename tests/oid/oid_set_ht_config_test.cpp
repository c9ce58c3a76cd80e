// The HT-configuration set: the block-ack word each policy leaves, the own and active HT
// capabilities, the SM power-save action posted to the command thread, the tear-down under
// policy 2, the automatic sessions of policy 0 and 1 and the delayed-block-ack mark of the
// peers. Expected words are written out bit by bit from the request contract.
#include <gtest/gtest.h>

#include <vector>

#include "driver/core/cmd_codes.h"
#include "driver/include/oid_codes.h"
#include "driver/oid/oid_front.h"
#include "driver/peer/mac_table.h"
#include "platform/kernel/irql.h"
#include "tests/support/ba_table_support.h"
#include "tests/support/queued_messages.h"

namespace {

constexpr InternalCmdCode SMPS_ACTION = 0x0D730244;

struct Result {
    NDIS_STATUS status;
    ULONG bytesRead;
};

Result Set(QXMPAdapter* pAd, NDIS_OID oid, std::vector<UCHAR> argument) {
    ULONG read = 0xA5A5A5A5, needed = 0xA5A5A5A5;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const NDIS_STATUS status =
        QXMPSetInformation(pAd, oid, argument.data(), static_cast<ULONG>(argument.size()), &read, &needed);
    KeLowerIrql(old);
    return {status, read};
}

// The record: two ignored bytes, policy, density, delayed BA, A-MSDU, SM power save, auto BA.
std::vector<UCHAR> Record(UCHAR policy, UCHAR density, UCHAR delayedBa, UCHAR amsdu, UCHAR smps, UCHAR autoBa) {
    return {0x5A, 0xA5, policy, density, delayedBa, amsdu, smps, autoBa};
}

// An adapter whose peers 1 and 2 are in the MAC table (valid, looked up by address).
class HtConfigRig : public ba_test::BaRig {
public:
    HtConfigRig() {
        pAd()->Usb.Device.BulkOutMaxPacketSize = 512;
        for (UCHAR i = 1; i <= 2; ++i) {
            const UCHAR address[6] = {0x02, 0, 0, 0, 0x10, i};
            EXPECT_NE(nullptr, MacTableInsertEntry(pAd(), address, TRUE));
        }
        Commands();
    }
    ~HtConfigRig() { queued_messages::Take(pAd()); }
};

struct WordCase {
    const char* name;
    ULONG start;               // HtBaConfig before the set
    std::vector<UCHAR> record;
    USHORT bulkPacket;
    NDIS_STATUS status;
    ULONG word;                // HtBaConfig (and its saved copy) after the set
};

// Fields: bits 0-7 receive window, 8-15 transmit window, 16 auto BA, 17-18 policy, 19-21
// density, 24-25 SM power save. The default word is 0x03024040 (64/64, policy 1, SMPS 3).
const WordCase WORD_CASES[] = {
    {"policy 1 turns auto BA on", 0x03024040, Record(1, 5, 1, 1, 1, 1), 512, NDIS_STATUS_SUCCESS, 0x012B4040},
    {"policy 3 refused, rest applied", 0x03024040, Record(3, 2, 0, 0, 2, 1), 512, NDIS_STATUS_INVALID_DATA,
     0x02124040},
    {"policy 2 keeps auto BA and window", 0x03034078, Record(2, 0, 0, 0, 3, 1), 512, NDIS_STATUS_SUCCESS,
     0x03054078},
    {"leaving policy 2 caps the window", 0x03054078, Record(0, 7, 0, 0, 0, 0), 512, NDIS_STATUS_SUCCESS,
     0x003A4064},
    {"full speed forces policy 2", 0x03024040, Record(1, 1, 0, 0, 3, 0), 64, NDIS_STATUS_SUCCESS, 0x030C4040},
    {"policy 0 turns auto BA off", 0x03034040, Record(0, 0, 0, 0, 3, 0), 512, NDIS_STATUS_SUCCESS, 0x03024040},
    {"policy 0 keeps auto BA on", 0x03034040, Record(0, 0, 0, 0, 3, 1), 512, NDIS_STATUS_SUCCESS, 0x03034040},
};

TEST(OidSetHtConfig, BlockAckWordFollowsThePolicy) {
    for (const WordCase& c : WORD_CASES) {
        SCOPED_TRACE(c.name);
        HtConfigRig rig;
        rig.pAd()->Mlme.Cfg.HtBaConfig = c.start;
        rig.pAd()->Mlme.Cfg.HtBaConfigSaved = 0;
        rig.pAd()->Usb.Device.BulkOutMaxPacketSize = c.bulkPacket;
        const Result r = Set(rig.pAd(), OID_QX_HT_CONFIG_SET, c.record);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.status == NDIS_STATUS_SUCCESS ? 8u : 0u, r.bytesRead);
        EXPECT_EQ(c.word, rig.pAd()->Mlme.Cfg.HtBaConfig);
        EXPECT_EQ(c.word, rig.pAd()->Mlme.Cfg.HtBaConfigSaved);
        // The SM power-save action goes to every station: {entry 1, mode, all}.
        const std::vector<ba_test::PostedCmd> commands = rig.Commands();
        ASSERT_EQ(1u, commands.size());
        EXPECT_EQ(SMPS_ACTION, commands[0].Code);
        EXPECT_EQ((std::vector<UCHAR>{1, c.record[6], 1}), commands[0].Arg);
    }
}

struct CapCase {
    NDIS_OID oid;
    std::vector<UCHAR> record;
    NDIS_STATUS status;
    USHORT own;           // own HT capability information after the set
    UCHAR ownAmpdu;
    USHORT active;        // active HT capability information
    UCHAR activeAmpdu;
};

// Before each set both capabilities are 0x0002 (40 MHz, kept) with A-MPDU parameters 0x03
// (length exponent, kept). SM power save lands in bits 2-3, delayed BA in bit 10 of the own
// one only, A-MSDU in bit 11, the density in bits 2-4 of the A-MPDU parameters.
const CapCase CAP_CASES[] = {
    {OID_QX_HT_CONFIG_SET, Record(1, 5, 1, 1, 1, 0), NDIS_STATUS_SUCCESS, 0x0C06, 0x17, 0x0806, 0x17},
    {OID_QXC_HT_CONFIG_SET, Record(1, 0, 0, 0, 3, 0), NDIS_STATUS_SUCCESS, 0x000E, 0x03, 0x000E, 0x03},
    {OID_QXC_HT_CONFIG_SET, Record(2, 7, 1, 0, 2, 0), NDIS_STATUS_SUCCESS, 0x040A, 0x1F, 0x000A, 0x1F},
    {OID_QX_HT_CONFIG_SET, Record(3, 5, 1, 1, 1, 0), NDIS_STATUS_INVALID_DATA, 0x0C06, 0x17, 0x0806, 0x17},
    // Only the low bits of each field are taken.
    {OID_QX_HT_CONFIG_SET, Record(1, 0xFD, 0xFE, 0xFF, 0xFE, 0xFE), NDIS_STATUS_SUCCESS, 0x080A, 0x17, 0x080A, 0x17},
};

TEST(OidSetHtConfig, OwnAndActiveCapabilitiesTakeTheRecord) {
    for (const CapCase& c : CAP_CASES) {
        SCOPED_TRACE(testing::Message() << "policy " << int(c.record[2]) << " density " << int(c.record[3]));
        HtConfigRig rig;
        MlmeSettings& cfg = rig.pAd()->Mlme.Cfg;
        cfg.OwnHtCapability.HtCapInfo = cfg.HtCapability2.HtCapInfo = 0x0002;
        cfg.OwnHtCapability.AmpduParams = cfg.HtCapability2.AmpduParams = 0x03;
        EXPECT_EQ(c.status, Set(rig.pAd(), c.oid, c.record).status);
        EXPECT_EQ(c.own, cfg.OwnHtCapability.HtCapInfo);
        EXPECT_EQ(c.ownAmpdu, cfg.OwnHtCapability.AmpduParams);
        EXPECT_EQ(c.active, cfg.HtCapability2.HtCapInfo);
        EXPECT_EQ(c.activeAmpdu, cfg.HtCapability2.AmpduParams);
    }
}

TEST(OidSetHtConfig, PolicyTwoTearsDownTheOriginatorSessions) {
    HtConfigRig rig;
    QXMPAdapter* pAd = rig.pAd();
    pAd->Mlme.Cfg.HtBaConfig = 0x03024040;
    BATableInsertEntry(pAd, 1, 0, 0, 2, 32, ORI_BA_PENDING, 0);
    BATableInsertEntry(pAd, 2, 0, 0, 5, 32, ORI_BA_PENDING, 0);
    ASSERT_NE(0, rig.Peer(1).BaOriIndex[2]);
    ASSERT_NE(0, rig.Peer(2).BaOriIndex[5]);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Set(pAd, OID_QX_HT_CONFIG_SET, Record(2, 0, 0, 0, 3, 0)).status);
    EXPECT_EQ(0, rig.Peer(1).BaOriIndex[2]);
    EXPECT_EQ(0, rig.Peer(2).BaOriIndex[5]);
    // No session can be set up again while block ack is refused.
    BATableInsertEntry(pAd, 1, 0, 0, 2, 32, ORI_BA_PENDING, 0);
    EXPECT_EQ(0, rig.Peer(1).BaOriIndex[2]);
}

TEST(OidSetHtConfig, AutomaticBlockAckArmsAndFreesTheWaitingSessions) {
    HtConfigRig rig;
    QXMPAdapter* pAd = rig.pAd();
    pAd->Mlme.Cfg.HtBaConfig = 0x03024040;   // auto BA off
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Set(pAd, OID_QX_HT_CONFIG_SET, Record(1, 0, 0, 0, 3, 1)).status);
    EXPECT_EQ(0xFF, rig.Peer(1).TxAutoBaBitmap);   // every TID waits
    EXPECT_EQ(0xFF, rig.Peer(2).TxAutoBaBitmap);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Set(pAd, OID_QX_HT_CONFIG_SET, Record(1, 0, 0, 0, 3, 0)).status);
    for (const BaOriEntry& e : rig.Table().OriEntry) EXPECT_EQ(ORI_BA_NONE, e.OriBaStatus.Read());
}

TEST(OidSetHtConfig, DelayedBlockAckChangeMarksEveryPeerInUse) {
    HtConfigRig rig;
    QXMPAdapter* pAd = rig.pAd();
    pAd->Mlme.Cfg.HtBaConfig = 0x03024040;
    pAd->Mlme.Cfg.OwnHtCapability.HtCapInfo = 0;
    rig.Peer(3).ClientFlags.Write(0);   // not in use: left alone
    rig.Peer(2).ClientFlags.Write(CLIENT_FLAG_WMM);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Set(pAd, OID_QX_HT_CONFIG_SET, Record(1, 0, 1, 0, 3, 0)).status);
    EXPECT_EQ(CLIENT_FLAG_AMSDU, rig.Peer(1).ClientFlags.Read() & CLIENT_FLAG_AMSDU);
    EXPECT_EQ(CLIENT_FLAG_WMM | CLIENT_FLAG_AMSDU, rig.Peer(2).ClientFlags.Read());
    EXPECT_EQ(0u, rig.Peer(3).ClientFlags.Read());

    // Unchanged: the marks stay even where a peer lost its own.
    rig.Peer(1).ClientFlags.Write(0);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Set(pAd, OID_QX_HT_CONFIG_SET, Record(1, 0, 1, 0, 3, 0)).status);
    EXPECT_EQ(0u, rig.Peer(1).ClientFlags.Read());

    EXPECT_EQ(NDIS_STATUS_SUCCESS, Set(pAd, OID_QX_HT_CONFIG_SET, Record(1, 0, 0, 0, 3, 0)).status);
    EXPECT_EQ(CLIENT_FLAG_WMM, rig.Peer(2).ClientFlags.Read());
}

TEST(OidSetHtConfig, RefusedCommandQueueReportsResources) {
    HtConfigRig rig;
    QXMPAdapter* pAd = rig.pAd();
    pAd->Mlme.Cfg.HtBaConfig = 0x03024040;
    QXMPSetFlag(pAd, ADAPTER_FLAG_CMDQ_CLOSED);
    EXPECT_EQ(NDIS_STATUS_RESOURCES, Set(pAd, OID_QX_HT_CONFIG_SET, Record(1, 3, 0, 0, 1, 0)).status);
    // A refused policy keeps its own status.
    EXPECT_EQ(NDIS_STATUS_INVALID_DATA, Set(pAd, OID_QX_HT_CONFIG_SET, Record(4, 3, 0, 0, 1, 0)).status);
    QXMPClearFlag(pAd, ADAPTER_FLAG_CMDQ_CLOSED);
    // The settings are kept all the same: only the peers' notice was lost.
    EXPECT_EQ(0x011A4040u, pAd->Mlme.Cfg.HtBaConfig);
    EXPECT_TRUE(rig.Commands().empty());
}

}  // namespace
