// The simulated chip's reading of bulk-out transfers: well-formed records decode to their
// frames; malformed ones are reported; command packets are left alone.
#include <gtest/gtest.h>

#include "tests/support/usb_bulk_support.h"

using namespace bulk_test;

namespace {

// One record: TxInfo, TxWI, the frame (QoS header padded by 2), zero padding to 4 bytes.
std::vector<uint8_t> Record(const Layout& l, const FrameSpec& f) {
    const std::vector<uint8_t> mpdu = BuildMpdu(f);
    const bool qos = f.kind == FrameKind::QOS_DATA;
    std::vector<uint8_t> r(4 + l.txwiSize);
    // The TxWI carries the frame's own length, without the header pad or the trailing padding. The
    // decoder checks this length against the record, so padding must not be counted here.
    WriteTxWi(l, r.data() + 4, f.wcid, static_cast<uint32_t>(mpdu.size()), 0);
    // A QoS frame is split after its 26-byte header, so that the two pad bytes bring the header to
    // 28, a multiple of 4. A plain data frame goes in whole.
    r.insert(r.end(), mpdu.begin(), mpdu.begin() + (qos ? 26 : mpdu.size()));
    if (qos) {
        r.insert(r.end(), 2, 0);
        r.insert(r.end(), mpdu.begin() + 26, mpdu.end());
    }
    // Rounds up to a multiple of 4, as 85 would become 88. This has to precede the TxInfo word,
    // whose length is the final size less the 4 bytes of TxInfo itself.
    r.resize((r.size() + 3) & ~size_t(3), 0);
    PutLe32(r.data(), TxInfoWord(l, static_cast<uint32_t>(r.size() - 4), false, false, false, 0, false, false));
    return r;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(BulkRecords, TheDeviceDecodesGoodRecordsAndReportsBadOnes) {
    // Record builds from a Layout and the decoder reads with a TxDescriptorFormat, so the three
    // values of each pair must stay equal.
    const Layout newer{true, true, 20}, older{false, false, 16};
    const TxDescriptorFormat newerFormat{true, true, 20}, olderFormat{false, false, 16};
    FrameSpec qos;
    qos.body = 33;
    FrameSpec data;
    data.kind = FrameKind::DATA;
    data.body = 30;
    const std::vector<uint8_t> tail(4, 0);

    struct Case {
        const char* name;
        TxDescriptorFormat format;
        std::vector<uint8_t> bytes;
        // The faulty transfers expect 1 here too: the record is still counted and the fault goes
        // into the error text.
        size_t records;
        bool good;
    };
    std::vector<uint8_t> badPad = Record(newer, qos);
    // This is a padding fault as long as the QoS record needs padding. A body length that filled
    // the last word would turn it into a changed frame byte.
    badPad.back() = 0x55;
    std::vector<uint8_t> badHeaderPad = Record(newer, qos);
    // Offset 50 is the first header pad byte, after 4 bytes of TxInfo, 20 of TxWI and 26 of
    // header.
    badHeaderPad[4 + 20 + 26] = 0x01;
    std::vector<uint8_t> shortLength = Record(older, data);
    PutLe32(shortLength.data() + 8, GetLe32(shortLength.data() + 8) + (4u << 16));  // TxWI MPDU length
    std::vector<uint8_t> markLeft = Record(newer, data);
    PutLe32(markLeft.data(), GetLe32(markLeft.data()) | 1u << 23);
    std::vector<uint8_t> cut = Record(newer, qos);
    // Leaves 16 bytes of the frame after TxInfo and TxWI, while TxInfo still announces the full
    // length.
    cut.resize(40);
    const Case cases[] = {
        {"two records and the tail", newerFormat, Concat({Record(newer, qos), Record(newer, data), tail}), 2, true},
        {"older layout", olderFormat, Concat({Record(older, qos), tail}), 1, true},
        {"no zero tail", newerFormat, Record(newer, qos), 1, false},
        {"tail not zero", newerFormat, Concat({Record(newer, qos), {0, 0, 0, 0}, {1, 0, 0, 0}}), 1, false},
        {"padding not zero", newerFormat, Concat({badPad, tail}), 1, false},
        {"header pad not zero", newerFormat, Concat({badHeaderPad, tail}), 1, false},
        {"length disagrees with the MPDU", olderFormat, Concat({shortLength, tail}), 1, false},
        {"record runs past the transfer", newerFormat, cut, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SimTxTransfer t = BulkOutRecordParser::Decode(c.format, 5, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(c.records, t.records.size());
        EXPECT_EQ(c.good, t.error.empty()) << t.error;
        if (c.good) {
            // Both good transfers begin with the QoS record, and its frame must come back without
            // the two pad bytes.
            EXPECT_EQ(BuildMpdu(qos), t.records[0].frame);
            EXPECT_EQ(1, t.records[0].wcid);
        }
    }
    // A driver mark left set decodes, but shows.
    const auto marked = Concat({markLeft, tail});
    const SimTxTransfer t = BulkOutRecordParser::Decode(newerFormat, 5, marked.data(), marked.size());
    ASSERT_EQ(1u, t.records.size());
    EXPECT_EQ(1u << 23, t.records[0].driverMarks);
}

TEST(BulkRecords, CommandPacketsAreNotFrameRecords) {
    const TxDescriptorFormat newer{true, true, 20}, older{false, false, 16};
    struct Case {
        const char* name;
        TxDescriptorFormat format;
        uint32_t first;
        bool command;
    };
    // In the newer format type 2, in the field from bit 27, marks a command whether port bit 30 is
    // set or clear. The frame record's word is 0x04080064, with bits 27 and up clear. In the older
    // format bit 30 has no such meaning.
    const Case cases[] = {
        {"MCU command (port 1)", newer, 8u | 20u << 20 | 2u << 27 | 1u << 30, true},
        {"firmware chunk (type 2, port 0)", newer, 0x2000u | 2u << 27, true},
        {"frame record", newer, 100u | 1u << 19 | 2u << 25, false},
        {"older layout: always records", older, 100u | 1u << 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t bytes[8] = {};
        PutLe32(bytes, c.first);
        EXPECT_EQ(c.command, BulkOutRecordParser::IsCommandPacket(c.format, bytes, sizeof(bytes)));
    }
}
