// The vendor records, peer tables, switches and counter reset the query front answers, through
// QXMPQueryInformation at dispatch level. Expected bytes are worked out by hand from the record
// layouts, never read back from the handlers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/oid/oid_front.h"
#include "platform/kernel/irql.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/oid_query_support.h"

namespace {

constexpr NDIS_STATUS STATUS_SUCCESS = 0;
constexpr NDIS_STATUS STATUS_INVALID_LENGTH = 0xC0010014;
constexpr NDIS_STATUS STATUS_INVALID_DATA = 0xC0010015;
// Bytes of the caller's buffer that still hold this value after a query were not written by the
// handler. The tests use it to pin down where an answer ends.
constexpr UCHAR FILL = oid_query::OID_QUERY_FILL;

using oid_query::Outcome;
using oid_query::Query;

// Drives the query front on an adapter that starts zeroed, so a test sets only the fields its
// record draws on. MacGen is not set here, unlike in the link speed tests, so the PHY words use
// the layout that goes with 0.
class OidQueryRecords : public ::testing::Test {
protected:
    std::unique_ptr<QXMPAdapter> ad = driver_test::ZeroAdapter();
    QXMPAdapter* pAd = ad.get();

    // Returns the live table slot, so writes through it are what the next query sees. The index
    // matters: peer records come out in index order and the walk is bounded by it.
    MacTableEntry& Entry(ULONG i) { return pAd->Ap.MacTab.Content[i]; }
    // Overwrites just these five fields; the other bits of the word keep what they held.
    void SetPhy(PhyCfg* phy, ULONG mode, ULONG mcs, ULONG bw, ULONG stbc, ULONG sgi) {
        WRITE_PHY_CFG_MODE(pAd, phy, mode);
        WRITE_PHY_CFG_MCS(pAd, phy, mcs);
        WRITE_PHY_CFG_BW(pAd, phy, bw);
        WRITE_PHY_CFG_STBC(pAd, phy, stbc);
        WRITE_PHY_CFG_SHORT_GI(pAd, phy, sgi);
    }
};

// ---- Records ----

TEST_F(OidQueryRecords, HtConfigRecordTakesEachFieldFromItsWord) {
    // Receive window 0x40, transmit window 0x20, automatic block ack, policy 1, density 5.
    pAd->Mlme.Cfg.HtBaConfig = 0x002B2040;
    pAd->Mlme.Cfg.OwnHtCapability.HtCapInfo = 0x0400;   // delayed block ack
    // 0x0808 sets bit 11 for the A-MSDU length and puts 2 in bits 2-3: (0x0808 >> 2) & 3 = 2.
    pAd->Mlme.Cfg.HtCapability2.HtCapInfo = 0x0808;     // A-MSDU length, SM power save 2
    // Both OIDs give the same record. The buffer is two bytes longer than the record, so the
    // trailing FILL bytes show that the handler stops at 8.
    for (NDIS_OID oid : {0x0D710137u, 0xFF0C0026u}) {
        SCOPED_TRACE(testing::Message() << std::hex << oid);
        const Outcome out = Query(pAd, oid, 10);
        EXPECT_EQ(out.status, STATUS_SUCCESS);
        EXPECT_EQ(out.written, 8u);
        EXPECT_EQ(out.needed, 8u);
        EXPECT_EQ(out.Bytes(0, 10), (std::vector<UCHAR>{0x40, 0x20, 1, 5, 1, 1, 2, 1, FILL, FILL}));
    }
    // The own word's A-MSDU and SM power-save bits are not the ones reported.
    pAd->Mlme.Cfg.HtBaConfig = 0;
    // The bits are swapped between the two words: A-MSDU and power save sit in the own word,
    // delayed block ack in the other. A handler reading a field from the wrong word would return a
    // nonzero byte.
    pAd->Mlme.Cfg.OwnHtCapability.HtCapInfo = 0x080C;
    pAd->Mlme.Cfg.HtCapability2.HtCapInfo = 0x0400;
    EXPECT_EQ(Query(pAd, 0x0D710137, 8).Bytes(0, 8), (std::vector<UCHAR>{0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(OidQueryRecords, PhyConfigFieldsDescribeTheAccessPointEntry) {
    struct Case {
        UCHAR phyMode, channel, central;
        ULONG mode, mcs, bw, stbc, sgi;
        std::vector<UCHAR> expected;
    };
    // Byte 0 starts the 32-bit wireless mode, byte 5 is the PHY mode, byte 6 the extension offset,
    // byte 7 the MCS and byte 11 the central channel, not the primary one. The offset is 3 when
    // the central channel is below the primary (4 < 6) and 1 when it is above or equal.
    const Case cases[] = {
        // HT, 40 MHz below: extension offset 3; MCS as stored.
        {9, 6, 4, 2, 15, 1, 1, 1, {9, 0, 0, 0, 0, 2, 3, 15, 1, 1, 1, 4}},
        // Wireless mode 11: low nibble of MCS 15, streams minus one (1) in the high nibble.
        {11, 36, 38, 2, 15, 1, 0, 0, {11, 0, 0, 0, 0, 2, 1, 0x1F, 1, 0, 0, 38}},
        // Legacy OFDM, same channel: offset 1.
        {3, 11, 11, 1, 7, 0, 0, 0, {3, 0, 0, 0, 0, 1, 1, 7, 0, 0, 0, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.phyMode));
        pAd->Sta.Cfg.PhyMode = c.phyMode;
        pAd->Sta.Cfg.Channel.Write(c.channel);
        pAd->Sta.Cfg.CentralChannel = c.central;
        SetPhy(&Entry(1).HTPhyMode, c.mode, c.mcs, c.bw, c.stbc, c.sgi);
        for (NDIS_OID oid : {0x0D71013Bu, 0xFF0C0028u}) {
            const Outcome out = Query(pAd, oid, 12);
            EXPECT_EQ(out.status, STATUS_SUCCESS);
            EXPECT_EQ(out.written, 12u);
            EXPECT_EQ(out.buffer, c.expected);
        }
    }
}

TEST_F(OidQueryRecords, SecurityModeIsAuthModeThenEncryptionStatus) {
    pAd->Security.Cfg.AuthMode = 6;
    pAd->Security.Cfg.EncryptionStatus.Write(4);
    const Outcome out = Query(pAd, 0x0D71013C, 8);
    EXPECT_EQ(out.status, STATUS_SUCCESS);
    EXPECT_EQ(out.written, 8u);
    // Each setting is widened to a 32-bit little-endian word, so 6 lands in byte 0 and 4 in byte
    // 4.
    EXPECT_EQ(out.buffer, (std::vector<UCHAR>{6, 0, 0, 0, 4, 0, 0, 0}));
}

// ---- Associated stations ----

TEST_F(OidQueryRecords, AssocStationListHoldsAssociatedClientsInIndexOrder) {
    // Entry 3 is filled before entry 1, so a list in any order other than the table's would fail
    // the byte checks below.
    const UCHAR a3[6] = {0x02, 0, 0, 0, 0, 0x03};
    const UCHAR a1[6] = {0x02, 0, 0, 0, 0, 0x01};
    std::memcpy(Entry(3).Addr, a3, 6);
    Entry(3).ValidAsClient = 1;
    Entry(3).Sst = SST_ASSOC;
    Entry(3).PsMode.Write(PWR_SAVE);
    Entry(3).Aid = 0x0103;
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &Entry(3).HTPhyMode, 0x8123);
    std::memcpy(Entry(1).Addr, a1, 6);
    Entry(1).ValidAsClient = 1;
    Entry(1).Sst = SST_ASSOC;
    Entry(1).Aid = 1;
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &Entry(1).HTPhyMode, 0x4007);
    // Entries 2 and 5 each meet one condition and miss the other; a station is listed only when it
    // is both a valid client and associated.
    Entry(2).ValidAsClient = 1;     // authenticated only
    Entry(2).Sst = SST_AUTH;
    Entry(5).Sst = SST_ASSOC;       // not valid

    // 388 is the size of a full list: a 4-byte count plus 32 records of 12 bytes. Two stations use
    // 4 + 2 x 12 = 28 bytes, and the tail after them is left untouched. The PHY word follows the
    // address at record offset 8, low byte first: 0x8123 reads 0x23, 0x81, 0, 0.
    const Outcome out = Query(pAd, 0x0D71010B, 388);
    EXPECT_EQ(out.status, STATUS_SUCCESS);
    EXPECT_EQ(out.written, 28u);
    EXPECT_EQ(out.Word(0), 2u);
    EXPECT_EQ(out.Bytes(4, 12), (std::vector<UCHAR>{0x02, 0, 0, 0, 0, 0x01, 0, 1, 0x07, 0x40, 0, 0}));
    EXPECT_EQ(out.Bytes(16, 12), (std::vector<UCHAR>{0x02, 0, 0, 0, 0, 0x03, 1, 0x03, 0x23, 0x81, 0, 0}));
    EXPECT_EQ(out.buffer[28], FILL);
    EXPECT_EQ(Query(pAd, 0xFF0C0029, 400).written, 28u);
}

TEST_F(OidQueryRecords, AssocStationListLengthRules) {
    const Outcome empty = Query(pAd, 0x0D71010B, 388);
    EXPECT_EQ(empty.status, STATUS_SUCCESS);
    EXPECT_EQ(empty.written, 4u);
    EXPECT_EQ(empty.Word(0), 0u);

    // The length is checked against the full list, not the stations present: 387 bytes are refused
    // although this empty table needs just 4. A refused query leaves the buffer as it was.
    const Outcome shortBuf = Query(pAd, 0x0D71010B, 387);
    EXPECT_EQ(shortBuf.status, STATUS_INVALID_LENGTH);
    EXPECT_EQ(shortBuf.needed, 388u);
    EXPECT_EQ(shortBuf.buffer, std::vector<UCHAR>(387, FILL));

    // The stated length is sufficient here, so the refusal comes from the missing buffer and
    // carries a different status from the short one.
    std::vector<UCHAR> none;   // a null buffer
    EXPECT_EQ(Query(pAd, 0x0D71010B, 388, &none).status, STATUS_INVALID_DATA);
}

// ---- Block-ack sessions ----

class OidQueryBaTable : public OidQueryRecords {
protected:
    // A client's bitmap says which TIDs have a session, and its per-TID index picks the session in
    // the shared OriEntry or RecEntry table. Index 0 is the empty session, so TIDs left unset read
    // as zero windows. Entry 1 has originator and recipient sessions, entry 2 only an originator
    // one.
    void SetUp() override {
        BaTable& ba = pAd->Mlme.Cfg.BaTab;
        ba.OriEntry[3].BaWinSize = 64;
        ba.OriEntry[3].OriBaStatus.Write(ORI_BA_DONE);
        ba.OriEntry[4].BaWinSize = 32;
        ba.OriEntry[4].OriBaStatus.Write(ORI_BA_PENDING);
        ba.OriEntry[5].BaWinSize = 8;
        ba.OriEntry[5].OriBaStatus.Write(ORI_BA_DONE);
        ba.RecEntry[1].BaWinSize = 16;
        Entry(1).ValidAsClient = 1;
        Entry(1).Addr[5] = 0x11;
        Entry(1).TxBaBitmap = 0x05;          // TIDs 0 and 2
        Entry(1).BaOriIndex[0] = 3;
        Entry(1).BaOriIndex[2] = 4;
        Entry(1).RxBaBitmap.Write(0x02);          // TID 1
        Entry(1).BaRecIndex[1] = 1;
        Entry(1).BaRecIndex[6] = 200;        // a stray index reads the empty session
        Entry(2).ValidAsClient = 1;
        Entry(2).Addr[5] = 0x22;
        Entry(2).TxBaBitmap = 0x01;
        Entry(2).BaOriIndex[0] = 5;
        Entry(4).TxBaBitmap = 0x01;          // not valid: skipped
        // The walk includes the index equal to Size: 2 covers entries 1 and 2, and 1 covers entry
        // 1 alone.
        pAd->Ap.MacTab.Size.Write(2);
    }
};

TEST_F(OidQueryBaTable, OriginatorAndRecipientRecords) {
    // A record is 48 bytes: address (6), TID bitmap (2), eight one-byte windows and eight 32-bit
    // words. Recipients start at 0x600 = 32 x 48 and the two counts at 0xC00 = 64 x 48, which with
    // 4 bytes for the counts makes 3076.
    const Outcome out = Query(pAd, 0x0D710138, 3076);
    ASSERT_EQ(out.status, STATUS_SUCCESS);
    EXPECT_EQ(out.written, 3076u);
    EXPECT_EQ(out.needed, 3076u);
    // Entry 2 has no receive bitmap, so it adds to the originator count but not to the recipient
    // count.
    EXPECT_EQ(out.Bytes(0xC00, 4), (std::vector<UCHAR>{2, 1, 0, 0}));

    // Originator 0: entry 1.
    EXPECT_EQ(out.Bytes(0, 16), (std::vector<UCHAR>{0, 0, 0, 0, 0, 0x11, 0x05, 0, 64, 0, 32, 0, 0, 0, 0, 0}));
    // Originator words give the session state, 2 for done and 1 for pending. TID n is at record
    // offset 16 + 4 x n.
    EXPECT_EQ(out.Word(16), 2u);   // TID 0 session established
    EXPECT_EQ(out.Word(20), 0u);   // TID 1: index 0, the empty session
    EXPECT_EQ(out.Word(24), 1u);   // TID 2 pending
    // Originator 1: entry 2.
    EXPECT_EQ(out.Bytes(48, 9), (std::vector<UCHAR>{0, 0, 0, 0, 0, 0x22, 0x01, 0, 8}));
    EXPECT_EQ(out.Word(48 + 16), 2u);
    // No third originator record.
    EXPECT_EQ(out.Bytes(96, 48), std::vector<UCHAR>(48, 0));

    // Recipient 0: entry 1; the words say which TIDs have a session.
    EXPECT_EQ(out.Bytes(0x600, 16), (std::vector<UCHAR>{0, 0, 0, 0, 0, 0x11, 0x02, 0, 0, 16, 0, 0, 0, 0, 0, 0}));
    // Unlike the originator words, these are 0 or 1 straight from the bitmap: 0x02 has only TID 1
    // set.
    for (ULONG tid = 0; tid < 8; ++tid) EXPECT_EQ(out.Word(0x600 + 16 + 4 * tid), tid == 1 ? 1u : 0u) << tid;
    // Unused record slots come back as zeros rather than FILL, so the handler clears the whole
    // block, unlike the station list, which leaves its tail alone.
    EXPECT_EQ(out.Bytes(0x630, 48), std::vector<UCHAR>(48, 0));
}

TEST_F(OidQueryBaTable, RecordsStopAtTheTableSizeAndShortBuffersAreRefused) {
    pAd->Ap.MacTab.Size.Write(1);
    const Outcome out = Query(pAd, 0xFF0C0025, 3100);
    ASSERT_EQ(out.status, STATUS_SUCCESS);
    EXPECT_EQ(out.Bytes(0xC00, 2), (std::vector<UCHAR>{1, 1}));
    // This is the last address byte of the second originator record; it would read 0x22 if entry 2
    // were still included.
    EXPECT_EQ(out.buffer[48 + 5], 0) << "entry 2 is past the table size";
    EXPECT_EQ(out.buffer[3076], FILL);

    const Outcome shortBuf = Query(pAd, 0x0D710138, 3075);
    EXPECT_EQ(shortBuf.status, STATUS_INVALID_LENGTH);
    EXPECT_EQ(shortBuf.needed, 3076u);
    EXPECT_EQ(shortBuf.buffer, std::vector<UCHAR>(3075, FILL));
}

// ---- Switches and settings ----

TEST_F(OidQueryRecords, SwitchesAndFlagWordsAnswerU32) {
    pAd->Oid.RadarCheckSwitch = 1;
    pAd->Oid.QosSwitch = 2;
    pAd->Oid.MultiPipeSwitch = 3;
    pAd->Oid.TxModeFlag = 4;
    pAd->Oid.RxStateFlags = 0x12345678;
    pAd->Security.Cfg.WapiEnable = 1;
    pAd->Radio.Cfg.TxPowerPercentage = 100;
    // The configured and effective percentages differ so that the test can tell them apart: both
    // power OIDs must answer 60, the value in effect.
    pAd->Radio.Cfg.TxPowerPercentageInEffect = 60;
    struct Case {
        NDIS_OID oid;
        ULONG answer;
    };
    const Case cases[] = {
        {0x0D710128, 1}, {0x0D71012C, 2}, {0x0D71012D, 3}, {0x0D71012E, 4}, {0x0D710133, 0x12345678}, {0x0D71013D, 1},
        {0x0D710118, 60}, {0xFF0C0007, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oid);
        const Outcome out = Query(pAd, c.oid, 4);
        EXPECT_EQ(out.status, STATUS_SUCCESS);
        EXPECT_EQ(out.written, 4u);
        EXPECT_EQ(out.Word(0), c.answer);
    }
}

TEST_F(OidQueryRecords, NicConfigBitsReportWhereFortyMegahertzIsAllowed) {
    struct Case {
        USHORT nic;
        ULONG answer;
    };
    // Bits 8 and 9 each forbid one case, and the answer is their inverse: 0x0100 gives ~1 & 3 = 2.
    // 0xFCFF sets the other fourteen bits and still gives 3, so those have no effect.
    const Case cases[] = {{0x0000, 3}, {0x0100, 2}, {0x0200, 1}, {0x0300, 0}, {0xFCFF, 3}};
    for (const Case& c : cases) {
        pAd->Chip.EepromSettings.NicConfig1Clean = c.nic;
        EXPECT_EQ(Query(pAd, 0x0D710165, 4).Word(0), c.answer) << std::hex << c.nic;
    }
}

TEST_F(OidQueryRecords, PmfTestAndInitFlag) {
    // Twelve different values make a shifted or reordered copy visible, not just a short one.
    for (UCHAR i = 0; i < 12; ++i) pAd->Security.Cfg.PmfSettings[i] = UCHAR(0x10 + i);
    const Outcome pmf = Query(pAd, 0x0D71013F, 12);
    EXPECT_EQ(pmf.status, STATUS_SUCCESS);
    EXPECT_EQ(pmf.written, 12u);
    EXPECT_EQ(pmf.buffer, (std::vector<UCHAR>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B}));

    pAd->Oid.InitFlag = 1;
    const Outcome init = Query(pAd, 0x0D710181, 4);
    EXPECT_EQ(init.status, STATUS_SUCCESS);
    // One byte is written although 4 are reported as needed; the other three keep what the caller
    // had there.
    EXPECT_EQ(init.written, 1u);
    EXPECT_EQ(init.needed, 4u);
    EXPECT_EQ(init.buffer, (std::vector<UCHAR>{1, FILL, FILL, FILL}));
}

TEST_F(OidQueryRecords, DiagBlockNeedsSixtyFourBytes) {
    // Multiples of 3 up to 63 x 3 = 189 fit in a byte, so no two positions hold the same value.
    for (UCHAR i = 0; i < 64; ++i) pAd->Oid.DiagBlock[i] = UCHAR(i * 3);
    const Outcome shortBuf = Query(pAd, 0x0D73011B, 63);
    EXPECT_EQ(shortBuf.status, STATUS_INVALID_LENGTH);
    EXPECT_EQ(shortBuf.needed, 64u);
    EXPECT_EQ(shortBuf.buffer, std::vector<UCHAR>(63, FILL));

    const Outcome out = Query(pAd, 0x0D73011B, 70);
    EXPECT_EQ(out.status, STATUS_SUCCESS);
    EXPECT_EQ(out.written, 64u);
    EXPECT_EQ(out.needed, 64u);
    EXPECT_EQ(out.buffer[1], 3);
    EXPECT_EQ(out.buffer[63], 189);
    EXPECT_EQ(out.buffer[64], FILL);
}

TEST_F(OidQueryRecords, CounterResetZeroesTheReportedCounters) {
    for (NDIS_OID oid : {0x0DF10103u, 0xFF8C000Cu}) {
        SCOPED_TRACE(testing::Message() << std::hex << oid);
        // The counters are seeded again on each pass, because the first OID has already cleared
        // them and the second would otherwise pass without doing anything.
        pAd->Rate.DriverTxCounts[TX_COUNT_RETRY].Write(9);
        pAd->Rate.DriverTxCounts[TX_COUNT_FAIL].Write(2);
        pAd->Data.Counters.ReceivedFragmentCount.Write(8);
        pAd->Data.RxDataFrameCount.Write(33);
        pAd->Data.Counters.TransmittedFragmentCount.Write(10);
        pAd->Data.CompletedSendCount.Write(120);
        pAd->Data.FailedSendCount.Write(7);
        pAd->Data.RxStats.RxGoodFrameCount.Write(50);
        pAd->Data.RxStats.RxErrorCount.Write(5);
        pAd->Chip.Asic.RxCounters.RxNoBufferCount.Write(4);
        // The marks sit below the totals of 50 and 5. If only the totals were cleared, the next
        // difference would be 0 - 40 for good frames.
        pAd->Sta.Upkeep.RxOkMark.Write(40);
        pAd->Sta.Upkeep.RxErrMark.Write(3);

        const Outcome out = Query(pAd, oid, 4);
        EXPECT_EQ(out.status, STATUS_SUCCESS);
        EXPECT_EQ(out.written, 4u);
        EXPECT_EQ(out.Word(0), 0u);
        EXPECT_EQ(pAd->Rate.DriverTxCounts[TX_COUNT_RETRY].Read(), 0u);
        EXPECT_EQ(pAd->Rate.DriverTxCounts[TX_COUNT_FAIL].Read(), 0u);
        EXPECT_EQ(pAd->Data.Counters.ReceivedFragmentCount.Read(), 0u);
        EXPECT_EQ(pAd->Data.Counters.TransmittedFragmentCount.Read(), 0u);
        EXPECT_EQ(pAd->Sta.Upkeep.RxOkMark.Read(), 0u) << "the quality run must not see a negative difference";
        EXPECT_EQ(pAd->Sta.Upkeep.RxErrMark.Read(), 0u);
        // The general statistics are checked through their own queries, so what counts is the
        // answer a caller gets after the reset, whichever fields feed it.
        for (NDIS_OID counter : {0x00020101u, 0x00020102u, 0x00020103u, 0x00020104u, 0x00020105u})
            EXPECT_EQ(Query(pAd, counter, 4).Word(0), 0u) << std::hex << counter;
        // The frame-count queries start again from the reset.
        for (NDIS_OID count : {OID_QX_RX_FRAME_COUNT, OID_QX_TX_FRAME_COUNT})
            EXPECT_EQ(Query(pAd, count, 4).Word(0), 0u) << std::hex << count;
        // Adding to the live counters shows that counting resumes from zero: had the reset missed
        // them, the answers would be 33 + 3 = 36 and 120 + 4 = 124.
        pAd->Data.RxDataFrameCount.Add(3);
        pAd->Data.CompletedSendCount.Add(4);
        EXPECT_EQ(Query(pAd, OID_QX_RX_FRAME_COUNT, 4).Word(0), 3u);
        EXPECT_EQ(Query(pAd, OID_QX_TX_FRAME_COUNT, 4).Word(0), 4u);
    }
}

}  // namespace
