// The link-status record, the PHY words shown to the configuration utility, the channel data
// and the Wi-Fi Direct objects, through QXMPQueryInformation at dispatch level; and the
// repacking of a PHY word for the utility. Expected words are put together by hand from the
// bit positions of the two word layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/include/adapter.h"
#include "driver/rate/indicate_rate_ui.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/oid_query_support.h"

namespace {

// Checks how rates, link state and Wi-Fi Direct data reach the configuration utility. One test
// calls the repacking function directly; the others store values in a zeroed adapter and read them
// back through queries. Much depends on the MAC generation, which decides whether a PHY word is
// answered as four bytes or as two, and on the Wi-Fi Direct state, which switches the link quality
// and the key field. Loops reuse one adapter within a test, so a new case has to set every switch
// that could carry over from the one before.
constexpr NDIS_STATUS STATUS_SUCCESS = 0;
constexpr NDIS_STATUS STATUS_INVALID_LENGTH = 0xC0010014;
constexpr NDIS_STATUS STATUS_BUFFER_TOO_SHORT = 0xC0010016;
constexpr UCHAR FILL = oid_query::OID_QUERY_FILL;
// Only the difference between these two matters here: 2 selects the four-byte word layout and 1
// the two-byte layout.
constexpr UCHAR MAC_GEN_NEWER = 2;
constexpr UCHAR MAC_GEN_OLDER = 1;

using oid_query::Outcome;
using oid_query::Query;

std::vector<UCHAR> Le32(ULONG v) {
    // Builds the bytes by shifting, so the expected data does not depend on the byte order of the
    // machine that runs the tests.
    return {UCHAR(v), UCHAR(v >> 8), UCHAR(v >> 16), UCHAR(v >> 24)};
}

class OidQueryLinkP2p : public ::testing::Test {
protected:
    std::unique_ptr<QXMPAdapter> ad = driver_test::ZeroAdapter();
    QXMPAdapter* pAd = ad.get();
};

// ---- IndicateRateForUi ----

TEST(IndicateRateForUi, CopiesEveryFieldIntoTheLayoutOfTheChipAndKeepsTheOtherBits) {
    struct Case {
        const char* what;
        UCHAR macGen;
        ULONG source;
        // Four bytes in both layouts, so the older rows can also show that bytes 2 and 3 survive a
        // two-byte answer. There 0x8B8F is merged with the kept bit 13 (0x2000) to 0xAB8F, stored
        // as 8F AB. In the newer layout the low 19 bits are replaced: a zero source over all ones
        // leaves 0xFFF80000.
        std::vector<UCHAR> before, after;
        ULONG length;
    };
    // Newer layout: MCS 9, BW 2 (0x100), SGI (0x400), STBC (0x800), ETX (0x2000), MODE 4
    // (0x10000), NSS 1 (0x20000) = 0x32D09. Older layout: MCS 15, BW (0x80), SGI (0x100),
    // STBC 1 (0x200), ITX (0x800), MODE 2 (0x8000) = 0x8B8F.
    const Case cases[] = {
        {"newer: bits 19-31 of the source are not fields", MAC_GEN_NEWER, 0xFFF80000 | 0x32D09, {0, 0, 0, 0},
         Le32(0x00032D09), 4},
        {"newer: bits 19-31 of the buffer are kept", MAC_GEN_NEWER, 0x00032D09, {0, 0, 0, 0xFF},
         Le32(0xFF032D09), 4},
        {"newer: every field bit of the buffer is rewritten", MAC_GEN_NEWER, 0, {0xFF, 0xFF, 0xFF, 0xFF},
         Le32(0xFFF80000), 4},
        {"older: two bytes, bit 13 kept, the stream bits of the source dropped", MAC_GEN_OLDER, 0x00068B8F,
         {0xFF, 0x20, 0xA5, 0xA5}, {0x8F, 0xAB, 0xA5, 0xA5}, 2},
        {"older: field bits of the buffer cleared", MAC_GEN_OLDER, 0, {0xFF, 0xFF, 0x11, 0x22}, {0x00, 0x20, 0x11, 0x22},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto ad = driver_test::ZeroAdapter();
        ad->Chip.HwVersion.MacGen = c.macGen;
        const PhyCfg source = {c.source};
        std::vector<UCHAR> out = c.before;
        // A value no layout produces, so a function that forgets to set the length fails the
        // check.
        ULONG length = 0xDEAD;
        IndicateRateForUi(ad.get(), &source, out.data(), &length);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(out, c.after);
    }
}

// ---- Link status ----

TEST_F(OidQueryLinkP2p, LinkStatusRecordReportsRateQualityBytesAndCentralChannel) {
    pAd->Rate.Cfg.TxRate = 11;                               // 54 Mb/s: 108 half-megabits
    pAd->Mlme.StaPeriodic.ChannelQuality.Write(57);
    pAd->Usb.BulkOut.TransmittedBytes.Write(0x100001234ULL);      // the low 32 bits are reported
    pAd->Data.RxStats.RxTrafficBytes.Write(5000);
    pAd->Sta.Cfg.CentralChannel = 38;
    // Five little-endian words, 20 bytes in all: rate, quality, bytes sent, bytes received and
    // central channel.
    std::vector<UCHAR> expected;
    for (ULONG v : {108u, 57u, 0x1234u, 5000u, 38u}) {
        const std::vector<UCHAR> b = Le32(v);
        expected.insert(expected.end(), b.begin(), b.end());
    }
    for (NDIS_OID oid : {0x0D710102u, 0xFF0C0009u}) {
        SCOPED_TRACE(testing::Message() << std::hex << oid);
        // Two bytes more than the record, to show that nothing is written behind it.
        const Outcome out = Query(pAd, oid, 22);
        EXPECT_EQ(out.status, STATUS_SUCCESS);
        EXPECT_EQ(out.written, 20u);
        EXPECT_EQ(out.needed, 20u);
        EXPECT_EQ(out.Bytes(0, 20), expected);
        EXPECT_EQ(out.Bytes(20, 2), (std::vector<UCHAR>{FILL, FILL}));
    }
    // One byte short refuses the whole record, even though four of its words would fit.
    const Outcome tooShort = Query(pAd, 0x0D710102, 19);
    EXPECT_EQ(tooShort.status, STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(tooShort.needed, 20u);
    EXPECT_EQ(tooShort.Bytes(0, 4), (std::vector<UCHAR>{FILL, FILL, FILL, FILL}));

    pAd->Rate.Cfg.TxRate = 2;                                // 5.5 Mb/s: 11
    EXPECT_EQ(Query(pAd, 0x0D710102, 20).Word(0), 11u);
    // An index past the twelve legacy rates names no rate: 0, and nothing is read past the table.
    for (UCHAR index : {12, 0xFF}) {
        // 12 is the first index past the table and 0xFF the largest a byte can hold. The query
        // still succeeds and the other words are still filled in, as the central channel below
        // shows.
        pAd->Rate.Cfg.TxRate = index;
        const Outcome out = Query(pAd, 0x0D710102, 20);
        EXPECT_EQ(out.status, STATUS_SUCCESS);
        EXPECT_EQ(out.Word(0), 0u);
        EXPECT_EQ(out.Word(16), 38u);
    }
}

// Full quality needs three things at once: Wi-Fi Direct not disabled, a connect state at or above
// P2P_I_AM_GO_OP, and station operation. The last three rows each break one of them and fall back
// to the measured value.
TEST_F(OidQueryLinkP2p, LinkQualityIsFullOnlyForARunningGroupInStationOperation) {
    struct Case {
        const char* what;
        ULONG discovery, connect;
        UCHAR opMode;
        ULONG quality;
    };
    const Case cases[] = {
        {"group owner operating, station mode", P2P_ENABLE_LISTEN_ONLY, P2P_I_AM_GO_OP, OP_MODE_STA, 100},
        {"a state above group-owner operation", P2P_LISTEN, P2P_I_AM_GO_OP + 1, OP_MODE_STA, 100},
        {"client operating: the channel quality", P2P_LISTEN, P2P_I_AM_CLIENT_OP, OP_MODE_STA, 42},
        {"Wi-Fi Direct off", P2P_DISABLE, P2P_I_AM_GO_OP, OP_MODE_STA, 42},
        {"soft access point", P2P_LISTEN, P2P_I_AM_GO_OP, OP_MODE_SOFT_AP, 42},
    };
    // The same 42 underlies all rows, so an answer of 100 can only come from the group-owner rule.
    pAd->Mlme.StaPeriodic.ChannelQuality.Write(42);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pAd->P2p.P2pDiscoveryState = c.discovery;
        pAd->P2p.Ctl.ConnectState = c.connect;
        pAd->Ap.OpMode.Write(c.opMode);
        const Outcome out = Query(pAd, 0x0D710102, 20);
        EXPECT_EQ(out.status, STATUS_SUCCESS);
        EXPECT_EQ(out.Word(4), c.quality);
    }
}

// ---- PHY words for the utility ----

TEST_F(OidQueryLinkP2p, UiLinkRateIsTheReceivedWordInTheChipsLayoutWithBytesNeededFour) {
    struct Case {
        UCHAR macGen;
        ULONG rxWord;
        // BytesWritten follows the layout, 4 or 2, while BytesNeeded stays 4 for both; a caller on
        // an older chip must not take the needed size for the amount of data.
        ULONG written;
        std::vector<UCHAR> bytes;
    };
    const Case cases[] = {
        {MAC_GEN_NEWER, 0x00032D09, 4, {0x09, 0x2D, 0x03, 0x00, FILL}},
        {MAC_GEN_OLDER, 0x00008B8F, 2, {0x8F, 0x8B, FILL, FILL, FILL}},
    };
    for (const Case& c : cases) {
        pAd->Chip.HwVersion.MacGen = c.macGen;
        pAd->Data.RxData.LastRxDataPhyCfg.Word = c.rxWord;
        pAd->Data.TxDesc.CurrentTxPhyCfg.Word = 0x4001;      // the sent word is not the one reported
        for (NDIS_OID oid : {0x0D71011Bu, 0xFF0C000Eu}) {
            SCOPED_TRACE(testing::Message() << std::hex << oid << " gen " << int(c.macGen));
            // The fifth byte lies behind even the longer answer, and on the older chip bytes 2 to
            // 4 must all stay untouched.
            const Outcome out = Query(pAd, oid, 5);
            EXPECT_EQ(out.status, STATUS_SUCCESS);
            EXPECT_EQ(out.written, c.written);
            EXPECT_EQ(out.needed, 4u);
            EXPECT_EQ(out.Bytes(0, 5), c.bytes);
        }
    }
}

// The adjustments build on one another in a fixed order, with the forced bandwidth last: a fixed
// word 0x10009 at 20 MHz, then forced to 80 MHz, gives 0x10109. Applied the other way round, the
// fixed rate would wipe out the forced bandwidth.
TEST_F(OidQueryLinkP2p, PhyConfigWordAppliesTheHiddenShortGiTheFixedRateAndTheForcedBandwidth) {
    struct Case {
        const char* what;
        UCHAR macGen;
        ULONG current;
        // The hint adds short GI (0x400) in the rows for MCS 7 and 15, turning 0x800F into 0x840F.
        // MCS 14 stays as it is, and so does MCS 15 when the VHT switch is 1.
        UCHAR vhtSwitch, sgiHint, fixedOn;
        ULONG fixed;
        // The bandwidth sits at bit 7, so value 1 turns 0x800F into 0x808F. It is applied with
        // selectors 0 and 2 but not with 3, and a bandwidth value of 3 is ignored.
        UCHAR bwOn, bwSelector, bw;
        ULONG expected;     // newer: 4 bytes; older: the low 2
    };
    // Newer words: HT mixed MCS 15 = 0x800F (MODE 2 at bit 14); short GI is bit 10.
    const Case cases[] = {
        {"hint on, MCS 15: short GI shown", MAC_GEN_NEWER, 0x800F, 0, 1, 0, 0, 0, 0, 0, 0x840F},
        {"hint on, MCS 7: short GI shown", MAC_GEN_NEWER, 0x8007, 0, 1, 0, 0, 0, 0, 0, 0x8407},
        {"hint on, MCS 14: unchanged", MAC_GEN_NEWER, 0x800E, 0, 1, 0, 0, 0, 0, 0, 0x800E},
        {"hint on but the VHT switch is 1", MAC_GEN_NEWER, 0x800F, 1, 1, 0, 0, 0, 0, 0, 0x800F},
        {"hint off", MAC_GEN_NEWER, 0x800F, 0, 0, 0, 0, 0, 0, 0, 0x800F},
        // Fixed VHT MCS 9, 2 streams, 80 MHz, short GI = 0x30509; the sent word's STBC (0x800)
        // goes, its ETX bit (0x2000) stays.
        {"fixed rate on a newer chip", MAC_GEN_NEWER, 0xA803, 0, 0, 1, 0x30509, 0, 0, 0, 0x32509},
        {"fixed rate on an older chip is not shown", MAC_GEN_OLDER, 0x4007, 0, 0, 1, 0x810F, 0, 0, 0, 0x4007},
        {"forced 40 MHz, selector 2", MAC_GEN_NEWER, 0x800F, 0, 0, 0, 0, 1, 2, 1, 0x808F},
        {"forced 80 MHz after the fixed rate's 20 MHz", MAC_GEN_NEWER, 0x800F, 0, 0, 1, 0x10009, 1, 0, 2, 0x10109},
        {"forced bandwidth with selector 3 is not applied", MAC_GEN_NEWER, 0x800F, 0, 0, 0, 0, 1, 3, 1, 0x800F},
        {"a forced bandwidth value of 3 is not applied", MAC_GEN_NEWER, 0x800F, 0, 0, 0, 0, 1, 2, 3, 0x800F},
        {"forced bandwidth switched off", MAC_GEN_NEWER, 0x800F, 0, 0, 0, 0, 0, 2, 1, 0x800F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pAd->Chip.HwVersion.MacGen = c.macGen;
        pAd->Data.TxDesc.CurrentTxPhyCfg.Word = c.current;
        pAd->Data.RxData.LastRxDataPhyCfg.Word = 0x4001;     // the received word is not the one reported
        // All switches are written in each pass, including the zeros; otherwise a hint or a fixed
        // rate from an earlier row would change the next result.
        pAd->Chip.Vht.StaVhtEnabled = c.vhtSwitch;
        pAd->Rate.RateReportSgiHint.Write(c.sgiHint);
        pAd->Data.TxDesc.FixedTxPhyCfgOn.Write(c.fixedOn);
        pAd->Rate.Cfg.FixedTxPhy.Word = c.fixed;
        pAd->Data.TxDesc.Test.ForcedBwOn = c.bwOn;
        pAd->Data.TxDesc.Test.ForcedBwSelector = c.bwSelector;
        pAd->Data.TxDesc.Test.ForcedBw = c.bw;
        for (NDIS_OID oid : {0x0D71011Cu, 0xFF0C0021u}) {
            SCOPED_TRACE(testing::Message() << std::hex << oid);
            const Outcome out = Query(pAd, oid, 4);
            EXPECT_EQ(out.status, STATUS_SUCCESS);
            EXPECT_EQ(out.needed, 4u);
            if (c.macGen == MAC_GEN_NEWER) {
                EXPECT_EQ(out.written, 4u);
                EXPECT_EQ(out.Word(), c.expected);
            } else {
                // The older layout fills two bytes, so the full word cannot be compared; the upper
                // half must still hold the fill value.
                EXPECT_EQ(out.written, 2u);
                EXPECT_EQ(out.Bytes(0, 4), (std::vector<UCHAR>{UCHAR(c.expected), UCHAR(c.expected >> 8), FILL, FILL}));
            }
        }
        // The adapter's own words are left as they were.
        EXPECT_EQ(pAd->Data.TxDesc.CurrentTxPhyCfg.Word, c.current);
    }
}

// ---- Channel data and Wi-Fi Direct objects ----

TEST_F(OidQueryLinkP2p, FixedSizeObjectsAnswerTheirFieldAndRefuseAnyOtherLength) {
    P2pUserRecords& user = pAd->P2p.User;
    // The body is one byte shorter than the record because the slot state takes the first byte.
    // Multiplying by 7 gives a pattern in which neighbouring bytes differ, so a shifted copy is
    // noticed.
    for (ULONG i = 0; i < P2P_EVENT_RECORD_LEN - 1; ++i) user.EventRecord.Body[i] = UCHAR(i * 7);
    user.EventRecord.SlotState = 0;
    const UCHAR status[4] = {0x12, 0x34, 0x56, 0x78};
    std::memcpy(user.StatusWord, status, 4);
    for (ULONG i = 0; i < P2P_CONFIG_BLOCK_LEN; ++i) user.ConfigBlock[i] = UCHAR(0x40 + i);
    for (ULONG i = 0; i < P2P_KEY_FIELD_LEN; ++i) {
        // Letters in one key field and values from 0x80 up in the other, so the two sources cannot
        // be confused when the Wi-Fi Direct state picks between them.
        user.KeyField[i] = UCHAR('a' + i % 26);
        user.SecondBlockKeyField[i] = UCHAR(0x80 + i);
    }
    const UCHAR pin[8] = {'1', '2', '3', '4', '5', '6', '7', '0'};
    std::memcpy(pAd->P2p.Ctl.Pin, pin, 8);
    // The three channel masks as the EEPROM load left them, answered little-endian.
    const USHORT masks[3] = {0x0B01, 0xA524, 0xFF00};
    std::memcpy(pAd->Chip.EepromSettings.ChannelMasks, masks, sizeof(masks));
    // Each 16-bit mask appears low byte first: 0x0B01 becomes 01 0B and 0xA524 becomes 24 A5.
    const UCHAR channelWords[6] = {0x01, 0x0B, 0x24, 0xA5, 0x00, 0xFF};

    std::vector<UCHAR> event(P2P_EVENT_RECORD_LEN);
    event[0] = 0;
    // Byte i of the answer is body byte i - 1, as the slot state comes first: byte 1 is 0 and byte
    // 2 is 7.
    for (ULONG i = 1; i < P2P_EVENT_RECORD_LEN; ++i) event[i] = UCHAR((i - 1) * 7);
    std::vector<UCHAR> config, key, secondKey;
    // The sizes are written out as 52 and 64 here, apart from the driver's constants, so a changed
    // constant does not silently change what callers are expected to get.
    for (ULONG i = 0; i < 52; ++i) config.push_back(UCHAR(0x40 + i));
    for (ULONG i = 0; i < 64; ++i) key.push_back(UCHAR('a' + i % 26));
    for (ULONG i = 0; i < 64; ++i) secondKey.push_back(UCHAR(0x80 + i));

    struct Case {
        const char* what;
        NDIS_OID oid;
        ULONG discovery;
        ULONG length;              // exact size
        // Kept apart from the exact size because two rows do not follow the usual pattern: the
        // event record writes 1808 bytes but reports 4 as needed, and the channel data reports 0
        // as needed when it refuses a length.
        ULONG neededOnSuccess;
        ULONG neededOnRefusal;
        std::vector<UCHAR> answer;
    };
    const Case cases[] = {
        {"event record", 0x0D7101D1, P2P_LISTEN, 1808, 4, 1808, event},
        {"PIN", 0x0D710222, P2P_LISTEN, 8, 8, 8, {pin, pin + 8}},
        {"key field, Wi-Fi Direct on", 0x0D710223, P2P_LISTEN, 64, 64, 64, key},
        {"key field, Wi-Fi Direct off: the second block's", 0x0D710223, P2P_DISABLE, 64, 64, 64, secondKey},
        {"configuration block", 0xFF710221, P2P_LISTEN, 52, 52, 52, config},
        {"channel data, refused without bytes needed", 0x0D7101BC, P2P_LISTEN, 6, 6, 0,
         {channelWords, channelWords + 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Decides which key field is answered: with Wi-Fi Direct off, the same code returns the
        // one from the second block.
        pAd->P2p.P2pDiscoveryState = c.discovery;
        const Outcome out = Query(pAd, c.oid, c.length);
        EXPECT_EQ(out.status, STATUS_SUCCESS);
        EXPECT_EQ(out.written, c.length);
        EXPECT_EQ(out.needed, c.neededOnSuccess);
        EXPECT_EQ(out.buffer, c.answer);
        // One byte less, one byte more, and a size above every record in the table: a roomy buffer
        // is refused just like a short one.
        for (ULONG wrong : {c.length - 1, c.length + 1, 2048u}) {
            SCOPED_TRACE(wrong);
            const Outcome refused = Query(pAd, c.oid, wrong);
            EXPECT_EQ(refused.status, STATUS_INVALID_LENGTH);
            EXPECT_EQ(refused.written, 0u);
            EXPECT_EQ(refused.needed, c.neededOnRefusal);
            // Four bytes can be compared in every refusal, since the smallest wrong length is 5,
            // one below the channel data's 6.
            EXPECT_EQ(refused.Bytes(0, 4), (std::vector<UCHAR>{FILL, FILL, FILL, FILL}));
        }
    }
    // The event record stays the service's: its slot is not freed by the query.
    EXPECT_EQ(user.EventRecord.SlotState, 0);
}

TEST_F(OidQueryLinkP2p, StatusWordAndFlag) {
    const UCHAR status[4] = {0x12, 0x34, 0x56, 0x78};
    std::memcpy(pAd->P2p.User.StatusWord, status, 4);
    // Unlike the fixed-size objects above, the status word accepts a larger buffer and leaves the
    // rest alone. Its bytes come back in stored order, and a short buffer gives the too-short
    // status.
    const Outcome word = Query(pAd, 0x0D7101D7, 6);
    EXPECT_EQ(word.status, STATUS_SUCCESS);
    EXPECT_EQ(word.written, 4u);
    EXPECT_EQ(word.Bytes(0, 6), (std::vector<UCHAR>{0x12, 0x34, 0x56, 0x78, FILL, FILL}));
    EXPECT_EQ(Query(pAd, 0x0D7101D7, 3).status, STATUS_BUFFER_TOO_SHORT);

    struct Case {
        ULONG flagWord, answer;
    };
    // Only bit 2 of the flag word counts, and it is answered as 0 or 1: 0x7 gives 1, while
    // 0xFFFFFFFB, with every other bit set, gives 0.
    for (const Case& c : {Case{0x4, 1}, Case{0xFFFFFFFB, 0}, Case{0x0, 0}, Case{0x7, 1}}) {
        SCOPED_TRACE(c.flagWord);
        pAd->P2p.User.FlagWord = c.flagWord;
        const Outcome out = Query(pAd, 0x0D7101DA, 4);
        EXPECT_EQ(out.status, STATUS_SUCCESS);
        EXPECT_EQ(out.written, 4u);
        EXPECT_EQ(out.Word(), c.answer);
    }
    // The flag takes exactly 4 bytes, so 8 are refused although the status word next to it would
    // accept them.
    const Outcome refused = Query(pAd, 0x0D7101DA, 8);
    EXPECT_EQ(refused.status, STATUS_INVALID_LENGTH);
    EXPECT_EQ(refused.needed, 4u);
}

}  // namespace
