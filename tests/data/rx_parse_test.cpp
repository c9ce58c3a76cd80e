// Bulk-in parsing: records walked per layout (several per buffer, the step rule, each length
// checked against the record and the buffer), and the whole parse of a context: dropped
// transfers, gathering across transfers, microcontroller packets among frames, the context
// contract and the counters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/data/rx_parse.h"
#include "driver/include/adapter.h"
#include "tests/support/rx_parse_support.h"

using namespace rx_test;

namespace {

struct Seen {
    size_t start;       // offset of the record in the buffer
    size_t header;      // offset of the 802.11 frame
    uint32_t rxInfo;
    uint8_t wcid;
    uint32_t mpdu;
    uint32_t remaining;
};

struct Recorder {
    const uint8_t* base = nullptr;
    std::vector<Seen> seen;
    size_t stopAfter = SIZE_MAX;  // ends the walk after this many records
};

void Record(void* context, RxRecord* r, ULONG* remaining) {
    auto* rec = static_cast<Recorder*>(context);
    rec->seen.push_back({size_t(r->Start - rec->base), size_t(r->Header - rec->base), r->RxInfo, r->RxWi.Wcid,
                         r->MpduLength, *remaining});
    if (rec->seen.size() == rec->stopAfter) *remaining = 0;
}

RxParseLayout LayoutFor(const RxChip& chip) {
    RxAdapter ad(chip);
    return RxParseLayoutOf(ad.pAd());
}

RxWalkResult Walk(const RxChip& chip, std::vector<uint8_t>& buffer, Recorder& rec) {
    rec.base = buffer.data();
    return RxWalkRecords(LayoutFor(chip), buffer.data(), static_cast<ULONG>(buffer.size()), Record, &rec);
}

RecordSpec Data(uint8_t wcid, uint16_t sn, size_t length, uint16_t fc = FC_DATA_FROM_DS) {
    RecordSpec r;
    r.frame = BuildFrame(fc, sn, length);
    r.wi.wcid = wcid;
    r.wi.sn = sn;
    return r;
}

size_t RxWiOffset(const RxChip& chip) { return chip.macGen == 2 ? 8 : 4; }

const RxChip& Chip(const char* name) {
    for (const RxChip& c : RxChips())
        if (std::string(c.name) == name) return c;
    ADD_FAILURE() << name;
    return RxChips().front();
}

}  // namespace

// Three records of different lengths back to back: each is found where the step rule puts it
// (DmaLength + 8 after the previous), with its RxInfo, RxWI and frame where its MAC
// generation puts them.
TEST(RxWalk, SeveralRecordsPerBufferInEveryLayout) {
    for (const RxChip& chip : RxChips()) {
        SCOPED_TRACE(chip.name);
        const RecordSpec recipes[] = {Data(1, 100, 60), Data(2, 101, 1500), Data(3, 4095, 25, FC_BEACON)};
        const uint32_t rxInfos[] = {0x10, 0x40 | 0x80, 1u << 16 | 1};
        std::vector<uint8_t> buffer;
        std::vector<size_t> starts;
        for (int i = 0; i < 3; ++i) {
            RecordSpec s = recipes[i];
            s.rxInfo = rxInfos[i];
            starts.push_back(buffer.size());
            Append(buffer, BuildRecord(chip, s));
        }
        Recorder rec;
        const RxWalkResult result = Walk(chip, buffer, rec);
        EXPECT_EQ(int(RX_WALK_DONE), int(result.End));
        EXPECT_EQ(3u, result.Handed);
        ASSERT_EQ(3u, rec.seen.size());
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const size_t dma = (chip.rxwiSize + recipes[i].frame.size() + 3) / 4 * 4;
            EXPECT_EQ(starts[i], rec.seen[i].start);
            EXPECT_EQ(starts[i] + RxWiOffset(chip) + chip.rxwiSize, rec.seen[i].header);
            EXPECT_EQ(rxInfos[i], rec.seen[i].rxInfo);
            EXPECT_EQ(i + 1, rec.seen[i].wcid);
            EXPECT_EQ(recipes[i].frame.size(), rec.seen[i].mpdu);
            EXPECT_EQ(buffer.size() - starts[i], rec.seen[i].remaining);
            EXPECT_EQ(0, std::memcmp(buffer.data() + rec.seen[i].header, recipes[i].frame.data(), recipes[i].frame.size()));
            if (i < 2) EXPECT_EQ(starts[i] + dma + 8, starts[i + 1]);
        }
    }
}

// A legacy record with DmaLength 100: RxInfo at offset 104 of the record, the next record at 108.
TEST(RxWalk, LegacyRxInfoFollowsTheDmaLength) {
    const RxChip& chip = Chip("C3E4");
    RecordSpec first = Data(7, 9, 40);
    first.dmaLength = 100;
    first.rxInfo = 0xC0DE0010;
    std::vector<uint8_t> buffer = BuildRecord(chip, first);
    ASSERT_EQ(108u, buffer.size());
    EXPECT_EQ(0xC0DE0010u, uint32_t(buffer[104] | buffer[105] << 8 | buffer[106] << 16 | uint32_t(buffer[107]) << 24));
    Append(buffer, BuildRecord(chip, Data(8, 10, 30)));
    Recorder rec;
    const RxWalkResult result = Walk(chip, buffer, rec);
    EXPECT_EQ(int(RX_WALK_DONE), int(result.End));
    ASSERT_EQ(2u, rec.seen.size());
    EXPECT_EQ(0xC0DE0010u, rec.seen[0].rxInfo);
    EXPECT_EQ(108u, rec.seen[1].start);
    EXPECT_EQ(8, rec.seen[1].wcid);
}

// How a walk ends: each bad length drops the rest of the buffer (the records before it
// stand); 4 or fewer bytes after the last record end it normally.
TEST(RxWalk, LengthsThatDoNotFitEndTheWalk) {
    struct Case {
        const char* what;
        const char* chip;
        // the second record, or trailing bytes when `trailing` is set
        RecordSpec second;
        size_t trailing;
        size_t truncate;      // bytes cut off the end of the buffer
        RxWalkEnd end;
        ULONG handed;
    };
    auto withDma = [](RecordSpec r, uint32_t dma) { r.dmaLength = dma; return r; };
    auto declaring = [](RecordSpec r, uint32_t dma) { r.declaredDma = dma; return r; };
    auto withMpdu = [](RecordSpec r, int mpdu) { r.mpduOverride = mpdu; return r; };
    auto withPad = [](RecordSpec r) { r.rxInfo |= 1u << 14; return r; };
    auto withSn = [](RecordSpec r, uint16_t sn) { r.wi.sn = sn; return r; };
    const Case cases[] = {
        {"after the last record, 4 bytes", "E1B3", {}, 4, 0, RX_WALK_DONE, 1},
        {"after the last record, 5 bytes", "E1B3", {}, 5, 0, RX_WALK_SHORT, 1},
        {"after the last record, 4 bytes (legacy)", "C3E4", {}, 4, 0, RX_WALK_DONE, 1},
        {"fewer than RxWI + 8 bytes left", "C8F1", {}, 27, 0, RX_WALK_SHORT, 1},
        {"DmaLength 0x0102", "E1B3", withDma(Data(2, 2, 60), 0x0102), 0, 0, RX_WALK_BAD_DMA_LENGTH, 1},
        {"DmaLength 0x0102 (legacy)", "C3E4", withDma(Data(2, 2, 60), 0x0102), 0, 0, RX_WALK_BAD_DMA_LENGTH, 1},
        {"DmaLength past the buffer", "E1B5", declaring(Data(2, 2, 60), 0x2000), 0, 0, RX_WALK_BAD_DMA_LENGTH, 1},
        // Legacy: the RxInfo behind DmaLength bytes would lie past the buffer.
        {"legacy RxInfo cut off", "D6BC", Data(2, 2, 60), 0, 4, RX_WALK_BAD_DMA_LENGTH, 1},
        // MPDU length longer than the record holds (fault mended: it was never checked).
        {"MPDU past its record", "E1B3", withMpdu(Data(2, 2, 60), 61), 0, 0, RX_WALK_BAD_MPDU_LENGTH, 1},
        {"MPDU past its record (legacy)", "C8D3", withMpdu(Data(2, 2, 60), 200), 0, 0, RX_WALK_BAD_MPDU_LENGTH, 1},
        {"MPDU at the 12-bit maximum", "E1A4", withMpdu(Data(2, 2, 60), 0xFFF), 0, 0, RX_WALK_BAD_MPDU_LENGTH, 1},
        {"header pad past the record", "E1B3", withPad(Data(2, 2, 60)), 0, 0, RX_WALK_BAD_MPDU_LENGTH, 1},
        // Newer layout: DmaLength below the bytes left but the frame runs past the buffer.
        {"frame past the buffer", "E1B5", Data(2, 2, 60), 0, 4, RX_WALK_BAD_MPDU_LENGTH, 1},
        {"sequence 5 against 6", "E1B3", withSn(Data(2, 6, 60), 5), 0, 0, RX_WALK_SEQUENCE_MISMATCH, 1},
        {"sequence 5 against 6 (legacy)", "C8F1", withSn(Data(2, 6, 60), 5), 0, 0, RX_WALK_SEQUENCE_MISMATCH, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " on " + c.chip);
        const RxChip& chip = Chip(c.chip);
        std::vector<uint8_t> buffer = BuildRecord(chip, Data(1, 1, 80));
        const size_t firstSize = buffer.size();
        if (c.trailing != 0) {
            buffer.resize(buffer.size() + c.trailing, 0xEE);
        } else {
            Append(buffer, BuildRecord(chip, c.second));
            Append(buffer, BuildRecord(chip, Data(3, 3, 40)));  // lost behind the bad one
            if (c.truncate != 0) buffer.resize(firstSize + BuildRecord(chip, c.second).size() - c.truncate);
        }
        Recorder rec;
        const RxWalkResult result = Walk(chip, buffer, rec);
        EXPECT_EQ(int(c.end), int(result.End));
        EXPECT_EQ(c.handed, result.Handed);
        EXPECT_EQ(c.handed, rec.seen.size());
        if (c.end != RX_WALK_DONE) EXPECT_EQ(firstSize, result.Offset) << "ended at the record that did not fit";
    }
}

// A frame too short to carry a sequence control field is not compared with the RxWI; the
// last record may lose its padding to the end of the buffer.
TEST(RxWalk, ShortFramesAndACutPaddingStillPass) {
    const RxChip& chip = Chip("E1B3");
    RecordSpec ack = Data(4, 0, 10, FC_ACK);
    ack.wi.sn = 0x777;
    std::vector<uint8_t> buffer = BuildRecord(chip, ack);
    RecordSpec last = Data(5, 5, 61);  // three bytes of padding
    Append(buffer, BuildRecord(chip, last));
    buffer.resize(buffer.size() - 3);
    Recorder rec;
    const RxWalkResult result = Walk(chip, buffer, rec);
    EXPECT_EQ(int(RX_WALK_DONE), int(result.End));
    ASSERT_EQ(2u, rec.seen.size());
    EXPECT_EQ(10u, rec.seen[0].mpdu);
    EXPECT_EQ(61u, rec.seen[1].mpdu);
}

// A four-address data frame is passed over without a hand-off; the next record still is.
TEST(RxWalk, FourAddressDataFramesAreSkipped) {
    for (const char* name : {"E1B3", "C3E4"}) {
        SCOPED_TRACE(name);
        const RxChip& chip = Chip(name);
        std::vector<uint8_t> buffer = BuildRecord(chip, Data(1, 1, 80, FC_DATA_WDS));
        Append(buffer, BuildRecord(chip, Data(2, 2, 80, FC_DATA_TO_DS)));
        Recorder rec;
        const RxWalkResult result = Walk(chip, buffer, rec);
        EXPECT_EQ(int(RX_WALK_DONE), int(result.End));
        EXPECT_EQ(1u, result.Skipped);
        ASSERT_EQ(1u, rec.seen.size());
        EXPECT_EQ(2, rec.seen[0].wcid);
    }
}

// The per-frame steps may end the parse of a buffer by setting the bytes remaining to 0.
TEST(RxWalk, TheFrameStepsCanEndTheBuffer) {
    const RxChip& chip = Chip("E1A4");
    std::vector<uint8_t> buffer;
    for (uint8_t i = 1; i <= 3; ++i) Append(buffer, BuildRecord(chip, Data(i, i, 50)));
    Recorder rec;
    rec.stopAfter = 2;
    const RxWalkResult result = Walk(chip, buffer, rec);
    EXPECT_EQ(int(RX_WALK_STOPPED), int(result.End));
    EXPECT_EQ(2u, result.Handed);
    EXPECT_EQ(2u, rec.seen.size());
}

// ---- the parse of a context ----

namespace {

std::vector<uint8_t> Records(const RxChip& chip, int count, size_t frameLength, uint16_t firstSn = 1) {
    std::vector<uint8_t> b;
    for (int i = 0; i < count; ++i)
        Append(b, BuildRecord(chip, Data(static_cast<uint8_t>(i + 1), static_cast<uint16_t>(firstSn + i), frameLength)));
    return b;
}

const RxParseCounters& Counters(RxAdapter& ad) { return ad.pAd()->Data.RxParse.Counters; }

}  // namespace

// Every record of a completed buffer reaches the per-frame steps; the context is consumed.
TEST(RxPacket, EveryRecordOfABufferIsHandedOnAndTheContextConsumed) {
    for (const RxChip& chip : RxChips()) {
        SCOPED_TRACE(chip.name);
        RxAdapter ad(chip);
        ad.Complete(4, Records(chip, 5, 100));
        EXPECT_EQ(STATUS_MORE_PROCESSING_REQUIRED, QXUSBRxPacket(ad.pAd(), 0, 4));
        EXPECT_EQ(5u, ad.pAd()->Data.RxRawFrameCount.Read());
        const RxContext& ctx = ad.pAd()->Usb.Rx[4];
        EXPECT_EQ(0, ctx.HoldsData.Read());
        EXPECT_EQ(0u, ctx.ParserWord.Read());
        EXPECT_EQ(0, ad.pAd()->Data.RxParse.ParseInProgress.Read());
        // Consumed once: a second call finds nothing to parse.
        QXUSBRxPacket(ad.pAd(), 0, 4);
        EXPECT_EQ(5u, ad.pAd()->Data.RxRawFrameCount.Read());
    }
}

// A context that holds no data, or whose transfer is still posted, is left alone.
TEST(RxPacket, OnlyACompletedContextIsParsed) {
    RxAdapter ad(Chip("E1B5"));
    ad.Complete(2, Records(Chip("E1B5"), 2, 60));
    ad.pAd()->Usb.Rx[2].TransferPending.Write(1);
    QXUSBRxPacket(ad.pAd(), 0, 2);
    EXPECT_EQ(0u, ad.pAd()->Data.RxRawFrameCount.Read());
    EXPECT_EQ(1, ad.pAd()->Usb.Rx[2].HoldsData.Read());
    ad.pAd()->Usb.Rx[2].TransferPending.Write(0);
    ad.pAd()->Usb.Rx[2].HoldsData.Write(0);
    QXUSBRxPacket(ad.pAd(), 0, 2);
    EXPECT_EQ(0u, ad.pAd()->Data.RxRawFrameCount.Read());
    // The gather context is never a transfer of its own.
    ad.Complete(RX_JOIN_CONTEXT_INDEX, Records(Chip("E1B5"), 2, 60));
    QXUSBRxPacket(ad.pAd(), 0, RX_JOIN_CONTEXT_INDEX);
    EXPECT_EQ(0u, ad.pAd()->Data.RxRawFrameCount.Read());
}

// Length 0 and exactly 0x6000 bytes are dropped whole, even full of valid records.
TEST(RxPacket, EmptyAndFullTransfersAreDropped) {
    const RxChip& chip = Chip("E1B3");
    RxAdapter ad(chip);
    std::vector<uint8_t> full;
    while (full.size() + 1508 + 8 <= RX_BUFFER_SIZE) Append(full, BuildRecord(chip, Data(1, 1, 1480)));
    full.resize(RX_BUFFER_SIZE, 0);
    ad.Complete(0, full);
    QXUSBRxPacket(ad.pAd(), 0, 0);
    ad.Complete(1, {});
    QXUSBRxPacket(ad.pAd(), 0, 1);
    EXPECT_EQ(0u, ad.pAd()->Data.RxRawFrameCount.Read());
    EXPECT_EQ(2u, Counters(ad).EmptyOrFullTransfers.Read());
    for (ULONG i : {0u, 1u}) {
        EXPECT_EQ(0, ad.pAd()->Usb.Rx[i].HoldsData.Read());
        EXPECT_EQ(0u, ad.pAd()->Usb.Rx[i].ParserWord.Read());
        EXPECT_EQ(0u, ad.UrbLength(i));
    }
}

// A 512-byte transfer on a 512-byte endpoint waits in the gather context; the 100-byte
// transfer after it completes a 612-byte buffer, whose four records (the last one split
// across the two transfers) are parsed together.
TEST(RxPacket, ARecordSplitAcrossTwoTransfersIsGathered) {
    for (const char* name : {"E1B3", "C3E4"}) {
        SCOPED_TRACE(name);
        const RxChip& chip = Chip(name);
        RxAdapter ad(chip);
        std::vector<uint8_t> all = Records(chip, 3, 120);
        const size_t lastRecord = 612 - 4 - all.size();   // 4 bytes left over end the buffer
        ASSERT_LT(all.size(), 512u);
        Append(all, BuildRecord(chip, Data(4, 4, lastRecord - 8 - chip.rxwiSize)));
        all.resize(612, 0);
        const std::vector<uint8_t> first(all.begin(), all.begin() + 512), second(all.begin() + 512, all.end());

        ad.Complete(5, first);
        QXUSBRxPacket(ad.pAd(), 0, 5);
        EXPECT_EQ(0u, ad.pAd()->Data.RxRawFrameCount.Read()) << "the 512-byte transfer alone produces no frame";
        EXPECT_EQ(512u, ad.pAd()->Data.RxParse.GatherLength.Read());
        EXPECT_EQ(0, ad.pAd()->Usb.Rx[5].HoldsData.Read());
        EXPECT_EQ(0u, ad.UrbLength(5));

        ad.Complete(6, second);
        QXUSBRxPacket(ad.pAd(), 0, 6);
        EXPECT_EQ(0u, ad.pAd()->Data.RxParse.GatherLength.Read());
        EXPECT_EQ(0, ad.pAd()->Usb.Rx[6].HoldsData.Read());
        EXPECT_EQ(4u, ad.pAd()->Data.RxRawFrameCount.Read());
        EXPECT_EQ(0u, Counters(ad).ShortRemainders.Read() + Counters(ad).BadDmaLengths.Read() + Counters(ad).BadMpduLengths.Read());
        EXPECT_EQ(0, std::memcmp(ad.pAd()->Usb.Rx[RX_JOIN_CONTEXT_INDEX].TransferBuffer, all.data(), all.size()));
    }
}

// Gathering never passes one transfer size: with 0x5F00 bytes gathered, a further 0x200-byte
// packet-multiple transfer discards both; a later transfer is parsed alone.
TEST(RxPacket, AGatherOverflowDiscardsEverythingGathered) {
    const RxChip& chip = Chip("E1B5");
    RxAdapter ad(chip, 64);
    ad.Complete(0, std::vector<uint8_t>(0x4000, 0));
    QXUSBRxPacket(ad.pAd(), 0, 0);
    ad.Complete(1, std::vector<uint8_t>(0x1F00, 0));
    QXUSBRxPacket(ad.pAd(), 0, 1);
    EXPECT_EQ(0x5F00u, ad.pAd()->Data.RxParse.GatherLength.Read());
    ad.Complete(2, std::vector<uint8_t>(0x200, 0));
    QXUSBRxPacket(ad.pAd(), 0, 2);
    EXPECT_EQ(0u, ad.pAd()->Data.RxParse.GatherLength.Read());
    EXPECT_EQ(1u, Counters(ad).GatherOverflows.Read());
    EXPECT_EQ(0, ad.pAd()->Usb.Rx[2].HoldsData.Read());

    std::vector<uint8_t> records = Records(chip, 2, 70);
    ASSERT_NE(0u, records.size() % 64);
    ad.Complete(3, records);
    QXUSBRxPacket(ad.pAd(), 0, 3);
    EXPECT_EQ(2u, ad.pAd()->Data.RxRawFrameCount.Read());

    // The non-multiple transfer that would complete an overfull gather is dropped too.
    ad.Complete(4, std::vector<uint8_t>(0x5FC0, 0));
    QXUSBRxPacket(ad.pAd(), 0, 4);
    ad.Complete(5, records);
    QXUSBRxPacket(ad.pAd(), 0, 5);
    EXPECT_EQ(2u, Counters(ad).GatherOverflows.Read());
    EXPECT_EQ(2u, ad.pAd()->Data.RxRawFrameCount.Read());
    EXPECT_EQ(0u, ad.pAd()->Data.RxParse.GatherLength.Read());
}

// On a chip with a microcontroller, a buffer whose first word has port 1 (bit 30 set, bit 31
// clear) is a microcontroller packet and nothing else is parsed from it; on a chip without,
// the same word is a record with DmaLength 16, too short for its RxWI.
TEST(RxPacket, MicrocontrollerPacketsAmongFrames) {
    std::vector<uint8_t> mcu(64, 0);
    Le32(mcu, 0, 0x40000010);   // port 1, 16 payload bytes
    for (const char* name : {"E1B5", "C8F1"}) {
        SCOPED_TRACE(name);
        const RxChip& chip = Chip(name);
        RxAdapter ad(chip);
        ad.Complete(0, Records(chip, 2, 90));
        QXUSBRxPacket(ad.pAd(), 0, 0);
        ad.Complete(1, mcu);
        QXUSBRxPacket(ad.pAd(), 0, 1);
        ad.Complete(2, Records(chip, 3, 90));
        QXUSBRxPacket(ad.pAd(), 0, 2);
        EXPECT_EQ(5u, ad.pAd()->Data.RxRawFrameCount.Read());
        EXPECT_EQ(0, ad.pAd()->Usb.Rx[1].HoldsData.Read());
        EXPECT_EQ(0u, ad.pAd()->Usb.Rx[1].ParserWord.Read());
        if (chip.mcu) {
            EXPECT_EQ(1u, Counters(ad).McuEvents.Read());
            EXPECT_EQ(0u, Counters(ad).BadMpduLengths.Read());
        } else {
            EXPECT_EQ(0u, Counters(ad).McuEvents.Read());
            EXPECT_EQ(1u, Counters(ad).BadMpduLengths.Read());
        }
    }
}

// A microcontroller packet that says it is longer than its transfer is dropped and counted.
TEST(RxPacket, AMicrocontrollerPacketLongerThanItsTransferIsDropped) {
    RxAdapter ad(Chip("E1B3"));
    std::vector<uint8_t> mcu(36, 0);
    Le32(mcu, 0, 0x40000020);   // 32 payload bytes fit 36
    ad.Complete(0, mcu);
    QXUSBRxPacket(ad.pAd(), 0, 0);
    Le32(mcu, 0, 0x40000021);   // 33 do not
    ad.Complete(1, mcu);
    QXUSBRxPacket(ad.pAd(), 0, 1);
    EXPECT_EQ(1u, Counters(ad).McuEvents.Read());
    EXPECT_EQ(1u, Counters(ad).McuEventsCut.Read());
    EXPECT_EQ(0, ad.pAd()->Usb.Rx[1].HoldsData.Read());
}

// Bad lengths inside a buffer are counted by cause; the frames before them stand.
TEST(RxPacket, BadLengthsAreCountedByCause) {
    const RxChip& chip = Chip("E1B3");
    RxAdapter ad(chip);
    auto deliver = [&](ULONG index, RecordSpec bad) {
        std::vector<uint8_t> b = Records(chip, 2, 64);
        Append(b, BuildRecord(chip, bad));
        Append(b, Records(chip, 1, 64));
        ad.Complete(index, b);
        QXUSBRxPacket(ad.pAd(), 0, index);
    };
    RecordSpec mpdu = Data(9, 9, 64);
    mpdu.mpduOverride = 1000;
    deliver(0, mpdu);
    RecordSpec dma = Data(9, 9, 64);
    dma.dmaLength = 0x0102;
    deliver(1, dma);
    RecordSpec sn = Data(9, 9, 64);
    sn.wi.sn = 8;
    deliver(2, sn);
    std::vector<uint8_t> tail = Records(chip, 1, 64);
    tail.resize(tail.size() + 7, 0);
    ad.Complete(3, tail);
    QXUSBRxPacket(ad.pAd(), 0, 3);

    EXPECT_EQ(1u, Counters(ad).BadMpduLengths.Read());
    EXPECT_EQ(1u, Counters(ad).BadDmaLengths.Read());
    EXPECT_EQ(1u, Counters(ad).SequenceMismatches.Read());
    EXPECT_EQ(1u, Counters(ad).ShortRemainders.Read());
    EXPECT_EQ(7u, ad.pAd()->Data.RxRawFrameCount.Read());
}

// Called from the bulk-in rotation (re-entry 1), the parse is followed by the next post.
TEST(RxPacket, ReEntryMovesTheRotationOn) {
    RxAdapter ad(Chip("E1B3"));
    ad.pAd()->Usb.NextRxIndex = 6;
    ad.Complete(6, Records(Chip("E1B3"), 1, 64));
    QXUSBRxPacket(ad.pAd(), 1, 6);
    EXPECT_EQ(1u, ad.pAd()->Data.RxRawFrameCount.Read());
    EXPECT_EQ(7, ad.pAd()->Usb.NextRxIndex);
    QXUSBRxPacket(ad.pAd(), 0, 6);
    EXPECT_EQ(7, ad.pAd()->Usb.NextRxIndex) << "without re-entry nothing is posted";
}
