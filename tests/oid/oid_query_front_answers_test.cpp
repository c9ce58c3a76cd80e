// The queries the query front answers itself, through QXMPQueryInformation at dispatch level:
// (OID, buffer length) -> (status, BytesWritten, BytesNeeded, answer bytes). The expected
// values are the NDIS constants and the answers worked out by hand, never read back from the
// handlers. Deferred objects are checked in the command queue (no command thread runs).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "driver/core/cmd_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/oid_codes.h"
#include "driver/oid/oid_front.h"
#include "platform/kernel/irql.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/oid_query_support.h"
#include "tests/support/usb_cmdq_support.h"

namespace {

// Sets fields of an adapter that starts zeroed, sends a query through the shared helper and
// compares status, byte counts and buffer with hand-written tables. The fixture tests cover
// objects answered within the call, while the deferred tests use a rig with a command queue and
// inspect the element a query leaves there. Adapter state lives through a whole test, so table
// loops write the fields a case depends on before they query. The deferred loops also take the
// queued element out after each query, because the next case expects to find an element of its own
// or an empty queue.
constexpr NDIS_STATUS STATUS_SUCCESS = 0;
constexpr NDIS_STATUS STATUS_PENDING = 0x00000103;
constexpr NDIS_STATUS STATUS_RESOURCES = 0xC000009A;
constexpr NDIS_STATUS STATUS_INVALID_LENGTH = 0xC0010014;
constexpr NDIS_STATUS STATUS_INVALID_DATA = 0xC0010015;
constexpr NDIS_STATUS STATUS_BUFFER_TOO_SHORT = 0xC0010016;
// Marks bytes the driver has not touched: a byte that still holds this value after a query counts
// as not written, which is how overruns and partial copies show up below.
constexpr UCHAR FILL = oid_query::OID_QUERY_FILL;

using oid_query::Outcome;
using oid_query::Query;

// GoogleTest builds a new fixture for each test, so settings do not leak between tests, but they
// do stay in force from one table row to the next within a test.
class OidQueryFrontAnswers : public ::testing::Test {
protected:
    std::unique_ptr<QXMPAdapter> ad = driver_test::ZeroAdapter();
    // Borrowed from `ad`, which must be declared first because members are initialised in
    // declaration order.
    QXMPAdapter* pAd = ad.get();
};

// ---- u32 answers ----

TEST_F(OidQueryFrontAnswers, FixedAndStoredU32Answers) {
    // The stored values differ from one another, so an object that reads a neighbouring field
    // gives a wrong number. The filter 0x0B comes back under 0x0001010E.
    pAd->Oid.Cfg.PacketFilter.Write(0x0B);
    // Completed sends include the failed ones: the table expects 120 - 7 = 113 under 0x00020101
    // and the 7 failures on their own under 0x00020103.
    pAd->Data.CompletedSendCount.Write(120);
    pAd->Data.FailedSendCount.Write(7);
    pAd->Data.RxStats.RxGoodFrameCount.Write(0x100000009ull);   // the low 32 bits are reported
    pAd->Data.RxStats.RxErrorCount.Write(33);
    pAd->Chip.Asic.RxCounters.RxNoBufferCount.Write(44);
    struct Case {
        NDIS_OID oid;
        ULONG answer;
    };
    // Most rows are constants that do not depend on the fields set above. Among them 48448 is 32 *
    // 1514, in step with the 32 answered under 0x01010104 and the 1514 under 0x00010108.
    const Case cases[] = {
        {0x00010102, 0},      {0x00010103, 0},    {0x00010104, 0},    {0x00010105, 2048}, {0x0001010B, 2048},
        {0x0001010F, 2048},   {0x00010106, 1500}, {0x0001010A, 1500}, {0x00010108, 1514}, {0x00010109, 48448},
        {0x0001010E, 0x0B},   {0x00010111, 1514}, {0x00010113, 0x0F}, {0x00010115, 64},   {0x00010202, 1},
        {0x00020101, 113},    {0x00020102, 9},    {0x00020103, 7},    {0x00020104, 33},   {0x00020105, 44},
        {0x01010104, 32},     {0x01010105, 0},    {0x01020101, 0},    {0x01020102, 0},    {0x01020103, 0},
        {0xFD010102, 0},      {0x0D730118, 0},    {0x0D730119, 0},    {0x0D73011A, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oid);
        // Eight bytes are twice what a u32 needs. The call must still succeed, report 4 and leave
        // byte 4 alone, so a larger buffer is not an error for these objects.
        const Outcome out = Query(pAd, c.oid, 8);
        EXPECT_EQ(out.status, STATUS_SUCCESS);
        EXPECT_EQ(out.written, 4u);
        EXPECT_EQ(out.needed, 4u);
        EXPECT_EQ(out.Word(), c.answer);
        EXPECT_EQ(out.buffer[4], FILL) << "only the answer is written";
    }
}

// Each length is exactly one byte below the answer size, the tightest case that must fail. The
// caller gets no data but learns the size for a second call through BytesNeeded.
TEST_F(OidQueryFrontAnswers, ShortBufferLearnsTheAnswerLength) {
    struct Case {
        NDIS_OID oid;
        ULONG length;
        ULONG needed;
    };
    const Case cases[] = {
        {0x00010102, 3, 4},   // u32
        {0x00010110, 1, 2},   // driver version, 2 bytes
        {0x01010101, 5, 6},   // permanent address
        {0x00010117, 27, 28}, // supported GUIDs
        {0x0D01020E, 7, 8},   // supported rates
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oid);
        const Outcome out = Query(pAd, c.oid, c.length);
        EXPECT_EQ(out.status, STATUS_BUFFER_TOO_SHORT);
        EXPECT_EQ(out.written, 0u);
        EXPECT_EQ(out.needed, c.needed);
        // Compares the whole buffer, so copying as much as fits, for example 5 of the 6 address
        // bytes, would fail here.
        EXPECT_EQ(out.buffer, std::vector<UCHAR>(c.length, FILL)) << "nothing copied";
    }
}

// ---- Byte answers ----

TEST_F(OidQueryFrontAnswers, AddressesVendorIdAndDriverVersion) {
    const UCHAR permanent[6] = {0x00, 0x0C, 0x43, 0x11, 0x22, 0x33};
    // Differs from the permanent address in the first byte and in the last three, so swapping the
    // two objects cannot pass.
    const UCHAR current[6] = {0x02, 0x0C, 0x43, 0x44, 0x55, 0x66};
    std::memcpy(pAd->Chip.Cfg.PermanentAddress, permanent, 6);
    std::memcpy(pAd->Chip.Cfg.CurrentAddress, current, 6);

    const Outcome perm = Query(pAd, 0x01010101, 6);
    EXPECT_EQ(perm.status, STATUS_SUCCESS);
    EXPECT_EQ(perm.written, 6u);
    EXPECT_EQ(perm.buffer, std::vector<UCHAR>(permanent, permanent + 6));
    const Outcome cur = Query(pAd, 0x01010102, 6);
    EXPECT_EQ(cur.written, 6u);
    EXPECT_EQ(cur.buffer, std::vector<UCHAR>(current, current + 6));

    // The answer is the three bytes 00 0C 43, the same as the start of the permanent address,
    // followed by a zero byte. The current address starts with 02, so an answer taken from there
    // would not match.
    const Outcome vendor = Query(pAd, 0x0001010C, 4);
    EXPECT_EQ(vendor.status, STATUS_SUCCESS);
    EXPECT_EQ(vendor.written, 4u);
    EXPECT_EQ(vendor.buffer, (std::vector<UCHAR>{0x00, 0x0C, 0x43, 0x00}));

    // The version is a two-byte answer even in a four-byte buffer: 01 then 05, with the other two
    // bytes untouched. Widening it to a u32 would overwrite them and report 4.
    const Outcome version = Query(pAd, 0x00010110, 4);
    EXPECT_EQ(version.written, 2u);
    EXPECT_EQ(version.needed, 2u);
    EXPECT_EQ(version.buffer, (std::vector<UCHAR>{0x01, 0x05, FILL, FILL}));
}

TEST_F(OidQueryFrontAnswers, VendorDescriptionAnswersItsStoredLength) {
    // Copies the 12 characters without a terminator. The length field alone decides how much is
    // answered, and byte 12 of the buffer must stay untouched, so no terminating zero is added
    // either.
    std::memcpy(pAd->Oid.Cfg.VendorDesc, "Wireless LAN", 12);
    pAd->Oid.Cfg.VendorDescLen = 12;
    const Outcome out = Query(pAd, 0x0001010D, 64);
    EXPECT_EQ(out.status, STATUS_SUCCESS);
    EXPECT_EQ(out.written, 12u);
    EXPECT_EQ(out.needed, 12u);
    EXPECT_EQ(0, std::memcmp(out.buffer.data(), "Wireless LAN", 12));
    EXPECT_EQ(out.buffer[12], FILL);

    // A stored length beyond the field never reads past it.
    pAd->Oid.Cfg.VendorDescLen = 200;
    // The buffer holds more than the claimed 200 bytes, so the 64 can only come from the limit of
    // the field and not from a lack of room.
    const Outcome clamped = Query(pAd, 0x0001010D, 255);
    EXPECT_EQ(clamped.written, 64u);
}

TEST_F(OidQueryFrontAnswers, SupportedGuidsMapTheStatusGuidToThePrivateStatus) {
    // One NDIS_GUID entry takes 28 bytes: a 16-byte GUID, then the status code at offset 16, the
    // data size at 20 and the flags at 24.
    const Outcome out = Query(pAd, 0x00010117, 28);
    ASSERT_EQ(out.status, STATUS_SUCCESS);
    EXPECT_EQ(out.written, 28u);
    EXPECT_EQ(out.needed, 28u);
    // The GUID value itself is not pinned, only that it is not all zeros. Changing it would
    // therefore pass this test but break any program that listens for the old one.
    EXPECT_NE(std::vector<UCHAR>(out.buffer.begin(), out.buffer.begin() + 16), std::vector<UCHAR>(16, 0))
        << "a GUID of its own";
    EXPECT_EQ(out.Word(16), 0x60010002u);
    EXPECT_EQ(out.Word(20), 4u);
    // Flag value 2 says that the GUID maps to a status indication; 1 would declare it an OID
    // mapping, and the code at offset 16 would be read as an OID.
    EXPECT_EQ(out.Word(24), 2u);
}

TEST_F(OidQueryFrontAnswers, MulticastListSixBytesPerAddress) {
    const UCHAR first[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    const UCHAR second[6] = {0x33, 0x33, 0x00, 0x00, 0x00, 0x02};
    std::memcpy(pAd->Oid.Cfg.MulticastList[0], first, 6);
    std::memcpy(pAd->Oid.Cfg.MulticastList[1], second, 6);
    // The count, not the content of the list, sets the answer size: 2 addresses * 6 bytes = 12.
    pAd->Oid.Cfg.MulticastListCount.Write(2);

    const Outcome out = Query(pAd, 0x01010103, 12);
    EXPECT_EQ(out.status, STATUS_SUCCESS);
    EXPECT_EQ(out.written, 12u);
    EXPECT_EQ(0, std::memcmp(out.buffer.data(), first, 6));
    EXPECT_EQ(0, std::memcmp(out.buffer.data() + 6, second, 6));

    // Eleven bytes could hold one full address, yet the query fails and asks for the size of the
    // whole list.
    const Outcome shortBuffer = Query(pAd, 0x01010103, 11);
    EXPECT_EQ(shortBuffer.status, STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(shortBuffer.needed, 12u);

    // An empty list answers nothing, successfully.
    pAd->Oid.Cfg.MulticastListCount.Write(0);
    const Outcome empty = Query(pAd, 0x01010103, 6);
    EXPECT_EQ(empty.status, STATUS_SUCCESS);
    EXPECT_EQ(empty.written, 0u);
    EXPECT_EQ(empty.needed, 0u);
}

TEST_F(OidQueryFrontAnswers, MediaConnectStatusMarksADisconnectAsIndicated) {
    pAd->Sta.Cfg.MediaState.Write(MEDIA_STATE_CONNECTED);
    // Preset to the opposite of the real state, so that a handler which copied the state on every
    // query would be caught by the check after the query.
    pAd->Sta.Cfg.MediaStateReported.Write(MEDIA_STATE_DISCONNECTED);
    EXPECT_EQ(Query(pAd, 0x00010114, 4).Word(), 0u);
    EXPECT_EQ(pAd->Sta.Cfg.MediaStateReported.Read(), MEDIA_STATE_DISCONNECTED) << "a connected answer changes nothing";

    // The reverse case: answering "disconnected" (1) must also move the reported state from
    // connected to disconnected. The query has a side effect here, so its order relative to other
    // users of MediaStateReported matters.
    pAd->Sta.Cfg.MediaState.Write(MEDIA_STATE_DISCONNECTED);
    pAd->Sta.Cfg.MediaStateReported.Write(MEDIA_STATE_CONNECTED);
    EXPECT_EQ(Query(pAd, 0x00010114, 4).Word(), 1u);
    EXPECT_EQ(pAd->Sta.Cfg.MediaStateReported.Read(), MEDIA_STATE_DISCONNECTED);
}

// ---- Supported and desired rates ----

TEST_F(OidQueryFrontAnswers, SupportedRatesAnswerTheEightHighest) {
    struct Case {
        const char* name;
        std::vector<UCHAR> sup;
        std::vector<UCHAR> ext;
        std::array<UCHAR, 8> answer;
    };
    // Rates are ordered by their low seven bits, since 0x80 is the 802.11 mark of a basic rate and
    // not part of the speed. In the first row 0x96 counts as 0x16 and lands between 0x12 and 0x18
    // with its mark kept; the four slowest, 0x82, 0x84, 0x8B and 0x0C, fall out. In the last row,
    // merging both lists would bring two 0x16 entries into the top eight, so the expected answer
    // proves that the extended list was ignored.
    const Case cases[] = {
        {"4 + 8: the top eight of twelve",
         {0x82, 0x84, 0x8B, 0x96},
         {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C},
         {0x12, 0x96, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C}},
        {"4, no extended: sorted, four zeros after",
         {0x96, 0x82, 0x8B, 0x84},
         {},
         {0x82, 0x84, 0x8B, 0x96, 0, 0, 0, 0}},
        {"8 + 8: the extended list is left out",
         {0x6C, 0x60, 0x48, 0x30, 0x24, 0x18, 0x12, 0x0C},
         {0x02, 0x04, 0x0B, 0x16, 0x02, 0x04, 0x0B, 0x16},
         {0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StaSettings& cfg = pAd->Sta.Cfg;
        std::memcpy(cfg.SupRate, c.sup.data(), c.sup.size());
        cfg.SupRateLen = static_cast<UCHAR>(c.sup.size());
        // An empty vector may return a null data pointer, which memcpy does not accept even for
        // zero bytes. The extended rates of the previous row then stay in the array, and the zero
        // length must keep them out of the answer.
        if (!c.ext.empty()) std::memcpy(cfg.ExtRate, c.ext.data(), c.ext.size());
        cfg.ExtRateLen = static_cast<UCHAR>(c.ext.size());
        const Outcome out = Query(pAd, 0x0D01020E, 8);
        EXPECT_EQ(out.status, STATUS_SUCCESS);
        EXPECT_EQ(out.written, 8u);
        EXPECT_EQ(out.buffer, std::vector<UCHAR>(c.answer.begin(), c.answer.end()));
    }
}

TEST_F(OidQueryFrontAnswers, DesiredRatesInBothForms) {
    // Twelve stored rates, of which the first eight are answered in stored order. 0x16 stands
    // before 0x0C on purpose: unlike the supported rates, this list is not sorted.
    const UCHAR desired[12] = {0x02, 0x04, 0x0B, 0x16, 0x0C, 0x12, 0x18, 0x24, 0x30, 0x48, 0x60, 0x6C};
    std::memcpy(pAd->Rate.DesiredRates, desired, sizeof(desired));
    for (NDIS_OID oid : {0x0D010210u, 0xFF0C0045u}) {
        SCOPED_TRACE(testing::Message() << std::hex << oid);
        const Outcome out = Query(pAd, oid, 8);
        EXPECT_EQ(out.status, STATUS_SUCCESS);
        EXPECT_EQ(out.written, 8u);
        EXPECT_EQ(out.buffer, std::vector<UCHAR>(desired, desired + 8));
    }
}

// ---- Deferred objects ----

struct QueuedRequest {
    InternalCmdCode code;
    // The address the element must carry, compared as a pointer and not by content. Null means
    // that the address is left unchecked, not that it must be null.
    const void* buffer;
    ULONG length;
};

// Takes the one queued element (none when `expected` is null) and checks it.
void ExpectQueued(QXMPAdapter* pAd, const QueuedRequest* expected) {
    // Taking an element removes it from the queue and makes this function responsible for freeing
    // it.
    InternalCmdElem* elem = QXUSBTakeCmd(pAd);
    if (expected == nullptr) {
        EXPECT_EQ(elem, nullptr) << "nothing queued";
        // Freed even though the expectation has already failed, so the unexpected element does not
        // leak.
        if (elem != nullptr) QXUSBFreeCmdElem(pAd, elem);
        return;
    }
    // Guards the dereferences below. A failed ASSERT leaves this helper only, so the caller's loop
    // goes on with its next row.
    ASSERT_NE(elem, nullptr);
    EXPECT_EQ(elem->Command, expected->code);
    // Zero marks the element as a query; the same command code could otherwise be taken for a set
    // request.
    EXPECT_EQ(elem->IsSet, 0);
    if (expected->buffer != nullptr) EXPECT_EQ(elem->Buffer, expected->buffer) << "by reference";
    EXPECT_EQ(elem->BufferLength, expected->length);
    QXUSBFreeCmdElem(pAd, elem);
    // Shows that one query queues one element, and that the next row starts from an empty queue.
    EXPECT_EQ(QXUSBTakeCmd(pAd), nullptr);
}

// The statistics records: the general one exactly 184 bytes (queued under the counters code
// with the caller's 184, so the thread writes 184); the 802.11 one 200 or 176.
TEST(OidQueryFrontDeferred, StatisticsLengthsAndTheirQueuedElements) {
    cmdq::CmdqAdapter rig("E1F6", false);
    QXMPAdapter* pAd = rig.pAd();
    struct Case {
        NDIS_OID oid;
        ULONG length;
        NDIS_STATUS status;
        ULONG written;
        ULONG needed;
        InternalCmdCode queued;   // 0: nothing queued
    };
    // Pending rows report the full length as written but 0 as needed, while refused rows report
    // the needed size instead. For 0x0D020212 the sizes are two exact values and not a range: 184
    // lies between 176 and 200 and is refused, and the refusal names the larger size. Both
    // general-statistics codes end up as 0xFF0C000B in the queue.
    const Case cases[] = {
        {0x00020106, 184, STATUS_PENDING, 184, 0, 0xFF0C000B},
        {0xFF0C000B, 184, STATUS_PENDING, 184, 0, 0xFF0C000B},
        {0x00020106, 200, STATUS_INVALID_LENGTH, 0, 184, 0},
        {0x00020106, 176, STATUS_INVALID_LENGTH, 0, 184, 0},
        {0xFF0C000B, 183, STATUS_INVALID_LENGTH, 0, 184, 0},
        {0x0D020212, 200, STATUS_PENDING, 200, 0, 0x0D020212},
        {0x0D020212, 176, STATUS_PENDING, 176, 0, 0x0D020212},
        {0x0D020212, 184, STATUS_INVALID_LENGTH, 0, 200, 0},
        {0x0D020212, 4, STATUS_INVALID_LENGTH, 0, 200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oid << std::dec << " length " << c.length);
        // The test owns the buffer because the element refers to it by address. It has to stay
        // alive and unmoved until the element has been taken and checked, just as a real caller
        // must keep it until completion.
        std::vector<UCHAR> buffer(c.length, FILL);
        const Outcome out = Query(pAd, c.oid, c.length, &buffer);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.written, c.written);
        EXPECT_EQ(out.needed, c.needed);
        // BytesWritten is already filled in at this point although no data has arrived, so a
        // caller may not read the buffer on a pending status.
        EXPECT_EQ(buffer, std::vector<UCHAR>(c.length, FILL)) << "nothing answered in the request's context";
        const QueuedRequest q{c.queued, buffer.data(), c.length};
        ExpectQueued(pAd, c.queued != 0 ? &q : nullptr);
    }
}

// With the queue closed, requests of valid length must fail with the resources status.
// BytesWritten still holds the full length, 184 in the first row, because it was set before the
// attempt to queue; callers have to go by the status and not by the count.
TEST(OidQueryFrontDeferred, QueueRefusalIsResources) {
    cmdq::CmdqAdapter rig("E1F6", false);
    QXMPAdapter* pAd = rig.pAd();
    QXMPSetFlag(pAd, ADAPTER_FLAG_CMDQ_CLOSED);
    struct Case {
        NDIS_OID oid;
        ULONG length;
        ULONG written;   // as set before queuing
    };
    const Case cases[] = {
        {0x00020106, 184, 184}, {0x0D020212, 200, 200}, {0x0D710105, 12, 12}, {0x0D730101, 0, 0}, {0x0D73011D, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oid);
        std::vector<UCHAR> buffer(c.length, 0);
        const Outcome out = Query(pAd, c.oid, c.length, &buffer);
        EXPECT_EQ(out.status, STATUS_RESOURCES);
        EXPECT_EQ(out.written, c.written);
        // A refused request must not leave an element behind, since it would point at a buffer the
        // caller is free to release.
        ExpectQueued(pAd, nullptr);
    }
    QXMPClearFlag(pAd, ADAPTER_FLAG_CMDQ_CLOSED);
}

// Block requests read their {offset, length} header first; the header alone must fit.
TEST(OidQueryFrontDeferred, DeviceBlockRequestsNeedHeaderPlusLength) {
    cmdq::CmdqAdapter rig("E1F6", false);
    QXMPAdapter* pAd = rig.pAd();
    struct Case {
        NDIS_OID oid;
        USHORT dataLength;   // the header's length field
        ULONG bufferLength;
        NDIS_STATUS status;
        ULONG written;
        ULONG needed;
        InternalCmdCode queued;
    };
    // The required size is the 4-byte header plus the header's length field. With length 60 that
    // makes 64: a 63-byte buffer is refused, 64 fits, and 80 is accepted but still reports 64. The
    // element carries the caller's buffer length, 80 in that row, not the 64. Unlike the
    // statistics objects, these report the needed size on a pending status too.
    const Case cases[] = {
        {0x0D730108, 60, 63, STATUS_INVALID_LENGTH, 0, 64, 0},
        {0x0D730108, 60, 64, STATUS_PENDING, 64, 64, 0x0D730108},
        {0x0D730108, 60, 80, STATUS_PENDING, 64, 64, 0x0D730108},
        {0x0D730107, 8, 12, STATUS_PENDING, 12, 12, 0x0D730108},   // a query of the write is a read
        {0x0D73010B, 16, 20, STATUS_PENDING, 20, 20, 0x0D73010B},
        {0x0D73010B, 16, 19, STATUS_INVALID_LENGTH, 0, 20, 0},
        {0x0D73010A, 2, 6, STATUS_PENDING, 6, 6, 0x0D73010A},
        {0x0D730108, 0, 3, STATUS_INVALID_LENGTH, 0, 4, 0},        // not even the header
        {0x0D73010A, 0, 0, STATUS_INVALID_LENGTH, 0, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oid << std::dec << " buffer " << c.bufferLength);
        std::vector<UCHAR> buffer(c.bufferLength, 0);
        // Shorter buffers cannot hold the header, and writing it would run past the end of the
        // vector. Those rows test that the driver does not rely on a header either, and asks for 4
        // bytes.
        if (c.bufferLength >= 4) {
            buffer[0] = 0x00;   // offset 0x1000
            buffer[1] = 0x10;
            // The length is stored low byte first, like the offset before it: 60 becomes 3C 00.
            buffer[2] = static_cast<UCHAR>(c.dataLength);
            buffer[3] = static_cast<UCHAR>(c.dataLength >> 8);
        }
        const Outcome out = Query(pAd, c.oid, c.bufferLength, &buffer);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.written, c.written);
        EXPECT_EQ(out.needed, c.needed);
        // For 0x0D73010A the element's address is not compared with the caller's buffer; its code
        // and length still are.
        const bool byReference = c.queued != 0x0D73010A;
        const QueuedRequest q{c.queued, byReference ? buffer.data() : nullptr, c.bufferLength};
        ExpectQueued(pAd, c.queued != 0 ? &q : nullptr);
    }
}

// Rows differ in what reaches the queue, hence a separate queued length. A 16-byte peek reports 12
// written but queues 16, while 0x0D730102 given 8 bytes queues 0 because it carries no data.
// 0x0D73011D needs one byte: 2 is accepted and queued as 2, 0 is refused.
TEST(OidQueryFrontDeferred, RegisterPeekAndDeviceRequests) {
    cmdq::CmdqAdapter rig("E1F6", false);
    QXMPAdapter* pAd = rig.pAd();
    struct Case {
        NDIS_OID oid;
        ULONG length;
        NDIS_STATUS status;
        ULONG written;
        ULONG needed;
        InternalCmdCode queued;
        ULONG queuedLength;
    };
    const Case cases[] = {
        {0x0D710105, 12, STATUS_PENDING, 12, 12, 0x0D710105, 12},
        {0xFF0C0008, 16, STATUS_PENDING, 12, 12, 0x0D710105, 16},   // both forms under the private code
        {0x0D710105, 11, STATUS_INVALID_LENGTH, 0, 12, 0, 0},
        {0x0D710105, 0, STATUS_INVALID_LENGTH, 0, 12, 0, 0},
        {0x0D730101, 0, STATUS_PENDING, 0, 0, 0x0D730101, 0},
        {0x0D730102, 8, STATUS_PENDING, 0, 0, 0x0D730102, 0},       // deferred without data
        {0x0D730103, 0, STATUS_PENDING, 0, 0, 0x0D730103, 0},
        {0x0D73010C, 0, STATUS_PENDING, 0, 0, 0x0D73010C, 0},
        {0x0D73010D, 0, STATUS_PENDING, 0, 0, 0x0D73010D, 0},
        {0x0D73011D, 2, STATUS_PENDING, 1, 1, 0x0D73011D, 2},
        {0x0D73011D, 0, STATUS_INVALID_LENGTH, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oid << std::dec << " length " << c.length);
        std::vector<UCHAR> buffer(c.length, 0);
        const Outcome out = Query(pAd, c.oid, c.length, &buffer);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.written, c.written);
        EXPECT_EQ(out.needed, c.needed);
        // The address is checked just for the peek, whose element must point at the caller's own
        // buffer; other rows leave it open.
        const QueuedRequest q{c.queued, c.queued == 0x0D710105 ? buffer.data() : nullptr, c.queuedLength};
        ExpectQueued(pAd, c.queued != 0 ? &q : nullptr);
    }
}

TEST_F(OidQueryFrontAnswers, UsbDeviceDescriptorCopiedAtOnce) {
    std::array<UCHAR, 18> descriptor{};
    // Ascending values 0x40 to 0x51 make a shifted or shortened copy visible.
    for (UCHAR i = 0; i < 18; ++i) descriptor[i] = static_cast<UCHAR>(0x40 + i);
    // The adapter only holds a pointer, so this local array has to outlive the queries below.
    pAd->Usb.Device.DeviceDescriptor = descriptor.data();

    const Outcome out = Query(pAd, 0x0D730110, 20);
    EXPECT_EQ(out.status, STATUS_SUCCESS);
    EXPECT_EQ(out.written, 18u);
    EXPECT_EQ(out.needed, 18u);
    EXPECT_EQ(0, std::memcmp(out.buffer.data(), descriptor.data(), 18));
    EXPECT_EQ(out.buffer[18], FILL);

    // A buffer that is too small gives the invalid-length status here, not the too-short status of
    // the general objects, though BytesNeeded is still filled in with 18.
    const Outcome shortBuffer = Query(pAd, 0x0D730110, 17);
    EXPECT_EQ(shortBuffer.status, STATUS_INVALID_LENGTH);
    EXPECT_EQ(shortBuffer.needed, 18u);
    EXPECT_EQ(shortBuffer.written, 0u);
    EXPECT_EQ(shortBuffer.buffer, std::vector<UCHAR>(17, FILL));
    // The fixture's adapter outlives this function's local array, so the pointer is cleared before
    // it would dangle.
    pAd->Usb.Device.DeviceDescriptor = nullptr;
}

// A statistics query without a buffer has nowhere for the thread to write.
TEST(OidQueryFrontDeferred, StatisticsWithoutABufferIsRefused) {
    cmdq::CmdqAdapter rig("E1F6", false);
    QXMPAdapter* pAd = rig.pAd();
    ULONG written = 0, needed = 0;
    const KIRQL old = KeRaiseIrqlToDpcLevel();
    // Calls the entry point directly to pair a null buffer with 200, a length that is accepted
    // when a buffer is present. The refusal can therefore only come from the missing buffer.
    const NDIS_STATUS status = QXMPQueryInformation(pAd, 0x0D020212, nullptr, 200, &written, &needed);
    // Back to the old level before the checks, so that the test framework does not run at dispatch
    // level.
    KeLowerIrql(old);
    EXPECT_EQ(status, STATUS_INVALID_DATA);
    EXPECT_EQ(written, 0u);
    ExpectQueued(pAd, nullptr);
}

// ---- Standard 802.11 objects ----

TEST_F(OidQueryFrontAnswers, StoredSettingsOfThe80211Objects) {
    pAd->Security.PrivacyFilter = 1;
    // Answered as the stored percentage, 75, without conversion to a power unit.
    pAd->Radio.Cfg.TxPowerPercentage = 75;
    pAd->Data.Cfg.FragThreshold = 1500;
    pAd->Data.Cfg.RtsThreshold = 2000;
    struct Case {
        NDIS_OID oid;
        // Matters for 0x0D010204 alone, which picks the network type from the channel: 14, the
        // last 2.4 GHz channel, gives 3 (OFDM at 2.4 GHz) and 36 gives 2 (OFDM at 5 GHz).
        UCHAR channel;
        ULONG answer;
    };
    const Case cases[] = {
        {0x0D010119, 1, 1},    {0x0D010205, 1, 75},   {0x0D010209, 1, 1500}, {0xFF0C003D, 1, 1500},
        {0x0D01020A, 1, 2000}, {0xFF0C003C, 1, 2000}, {0x0D01020B, 1, 2},    {0x0D01020C, 1, 0},
        {0x0D01020D, 1, 0},    {0x0D010204, 14, 3},   {0x0D010204, 36, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oid);
        pAd->Sta.Cfg.Channel.Write(c.channel);
        const Outcome out = Query(pAd, c.oid, 4);
        EXPECT_EQ(out.status, STATUS_SUCCESS);
        EXPECT_EQ(out.written, 4u);
        EXPECT_EQ(out.Word(), c.answer);
    }
}

// Translation needs both the 0xFF0C0035 form and soft AP mode. Stored mode 2 shows it: it stays 2
// for a station and for 0x0D010118 in soft AP mode, and becomes 0x80000004 only when both
// conditions hold. Values without a translation, such as 6, pass through unchanged.
TEST_F(OidQueryFrontAnswers, AuthenticationModeTranslatedForTheSoftApCompatibleForm) {
    struct Case {
        NDIS_OID oid;
        UCHAR opMode;
        ULONG authMode;
        ULONG answer;
    };
    const Case cases[] = {
        {0x0D010118, OP_MODE_STA, 4, 4},          {0xFF0C0035, OP_MODE_STA, 2, 2},
        {0x0D010118, OP_MODE_SOFT_AP, 2, 2},      {0xFF0C0035, OP_MODE_SOFT_AP, 0, 1},
        {0xFF0C0035, OP_MODE_SOFT_AP, 1, 2},      {0xFF0C0035, OP_MODE_SOFT_AP, 2, 0x80000004},
        {0xFF0C0035, OP_MODE_SOFT_AP, 9, 0x80000001}, {0xFF0C0035, OP_MODE_SOFT_AP, 8, 0x80000000},
        {0xFF0C0035, OP_MODE_SOFT_AP, 6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oid << " mode " << c.authMode);
        pAd->Ap.OpMode.Write(c.opMode);
        pAd->Security.Cfg.AuthMode = c.authMode;
        EXPECT_EQ(Query(pAd, c.oid, 4).Word(), c.answer);
    }
    pAd->Ap.OpMode.Write(OP_MODE_STA);
}

// Two steps are checked. First the stored status may turn into its "key absent" neighbour: 1
// becomes 2 without a shared key, and 4 or 6 becomes 5 or 7 while the port is not secured, except
// for a group owner, which keeps 4. Then 0xFF0C0036 in soft AP mode maps the result to other
// codes: 6 gives 4, 4 gives 2, and both 1 and 2 give 0.
TEST_F(OidQueryFrontAnswers, EncryptionStatusByKeysPortAndRole) {
    struct Case {
        const char* name;
        NDIS_OID oid;
        ULONG encryption;
        UCHAR sharedKeyLen;   // of shared key 2
        UCHAR port;
        bool groupOwner;
        UCHAR opMode;
        ULONG answer;
    };
    const Case cases[] = {
        {"disabled, no shared key", 0x0D01011B, 1, 0, 0, false, OP_MODE_STA, 2},
        {"disabled with a shared key", 0x0D01011B, 1, 5, 0, false, OP_MODE_STA, 1},
        {"TKIP, port not secured", 0x0D01011B, 4, 0, 3, false, OP_MODE_STA, 5},
        {"AES, port not secured", 0x0D730123, 6, 0, 3, false, OP_MODE_STA, 7},
        {"AES, port secured", 0x0D01011B, 6, 0, 1, false, OP_MODE_STA, 6},
        {"TKIP, group owner", 0x0D01011B, 4, 0, 3, true, OP_MODE_STA, 4},
        {"soft AP WEP status of AES", 0xFF0C0036, 6, 0, 1, false, OP_MODE_SOFT_AP, 4},
        {"soft AP WEP status of WEP", 0xFF0C0036, 0, 0, 1, false, OP_MODE_SOFT_AP, 0x101},
        {"soft AP WEP status of TKIP", 0xFF0C0036, 4, 0, 1, false, OP_MODE_SOFT_AP, 2},
        {"soft AP WEP status of the mix", 0xFF0C0036, 8, 0, 1, false, OP_MODE_SOFT_AP, 0x80000000},
        {"soft AP WEP status of disabled with a key", 0xFF0C0036, 1, 5, 1, false, OP_MODE_SOFT_AP, 0},
        {"soft AP WEP status of key absent", 0xFF0C0036, 1, 0, 1, false, OP_MODE_SOFT_AP, 0},
        {"station WEP status untranslated", 0xFF0C0036, 6, 0, 3, false, OP_MODE_STA, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SecuritySettings& sec = pAd->Security.Cfg;
        sec.EncryptionStatus.Write(c.encryption);
        sec.SharedKey[2].KeyLen = c.sharedKeyLen;
        sec.PortSecured.Write(c.port);
        // A group owner needs Wi-Fi Direct switched on as well as the role, so both fields are set
        // together and both reset in the other rows.
        pAd->P2p.P2pDiscoveryState = c.groupOwner ? 1 : P2P_DISABLE;
        pAd->P2p.P2pRole = c.groupOwner ? P2P_ROLE_GO : 0;
        pAd->Ap.OpMode.Write(c.opMode);
        const Outcome out = Query(pAd, c.oid, 4);
        EXPECT_EQ(out.status, STATUS_SUCCESS);
        EXPECT_EQ(out.Word(), c.answer);
    }
    pAd->Ap.OpMode.Write(OP_MODE_STA);
}

// The answer is a count followed by that many types, so {3, 1, 3, 2} means three types: 1, 3 and
// 2. Without the 5 GHz band the 2 is dropped and the count falls to 2. A version with D4BC in its
// upper half overrules RF IC 2, which would otherwise mean dual band.
TEST_F(OidQueryFrontAnswers, NetworkTypesByBand) {
    struct Case {
        const char* name;
        ULONG version;
        UCHAR rfIc;
        std::vector<ULONG> answer;
    };
    const Case cases[] = {
        {"E1F6: dual band", 0xE1F60001, 0, {3, 1, 3, 2}},
        {"RF IC 2: dual band", 0x00000001, 2, {3, 1, 3, 2}},
        {"D4BC with RF IC 2: 2.4 GHz only", 0xD4BC0001, 2, {2, 1, 3}},
        {"RF IC 6: 2.4 GHz only", 0x00000001, 6, {2, 1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pAd->Chip.AsicVersionId = c.version;
        pAd->Chip.EepromSettings.RfIcType = c.rfIc;
        const Outcome out = Query(pAd, 0x0D010203, 16);
        EXPECT_EQ(out.status, STATUS_SUCCESS);
        // The count word is part of the answer: 16 bytes for three types, 12 for two, even though
        // the buffer always holds 16.
        EXPECT_EQ(out.written, 4 * c.answer.size());
        for (size_t i = 0; i < c.answer.size(); ++i) EXPECT_EQ(out.Word(4 * i), c.answer[i]) << i;
    }
}

TEST_F(OidQueryFrontAnswers, ConfigurationRecordFrequencies) {
    pAd->Sta.Cfg.BeaconPeriod = 100;
    pAd->Sta.CurrentLinkParams.AtimWin = 5;
    struct Case {
        UCHAR channel;
        ULONG khz;
    };
    // Channels 1 to 13 follow 2407 + 5 * channel MHz, so 6 gives 2437; 14 is the exception at
    // 2484. The 5 GHz rows follow 5000 + 5 * channel, so 36 gives 5180. Channels 183 and 0 have no
    // entry and fall back to the frequency of channel 1.
    const Case cases[] = {{1, 2412000}, {6, 2437000}, {13, 2472000}, {14, 2484000}, {36, 5180000},
                          {165, 5825000}, {173, 5865000}, {183, 2412000}, {0, 2412000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.channel));
        pAd->Sta.Cfg.Channel.Write(c.channel);
        for (NDIS_OID oid : {0x0D010211u, 0xFF0C003Bu}) {
            const Outcome out = Query(pAd, oid, 32);
            // Stops the whole test on failure, since the offsets read below make sense only for a
            // complete record.
            ASSERT_EQ(out.status, STATUS_SUCCESS);
            EXPECT_EQ(out.written, 32u);
            // The record begins with its own length, followed by the beacon period, the ATIM
            // window and the frequency in kHz. The last 16 bytes are the frequency-hopping part,
            // which must be answered as zeros and still counts towards the 32.
            EXPECT_EQ(out.Word(0), 32u);
            EXPECT_EQ(out.Word(4), 100u);
            EXPECT_EQ(out.Word(8), 5u);
            EXPECT_EQ(out.Word(12), c.khz);
            EXPECT_EQ(std::vector<UCHAR>(out.buffer.begin() + 16, out.buffer.end()), std::vector<UCHAR>(16, 0));
        }
    }
}

// ---- Vendor objects ----

TEST_F(OidQueryFrontAnswers, VendorSettingsAndVersions) {
    pAd->Data.Cfg.TxPreamble = 1;
    pAd->Sta.Cfg.CountryRegion = 5;
    pAd->Sta.Cfg.CountryRegionABand = 7;
    pAd->Sta.Cfg.PhyMode = 9;
    // The tuned channel of the radio, reported under 0x0D710117; the configured station channel is
    // a separate field and is not set in this test.
    pAd->Radio.TunedChannel.Write(11);
    pAd->Chip.EepromSettings.EepromVersion = 0x0102;
    pAd->Chip.Fw.FirmwareVersion = 35;
    struct Case {
        NDIS_OID oid;
        ULONG answer;
    };
    // Paired codes must give the same answer, as with 0x0D71010C and 0xFF0C0002 for the PHY mode.
    // The low byte of 0x11070705 is the country region 5 set above. 0xFF710163 gives 0 as long as
    // no status flag is set.
    const Case cases[] = {
        {0x0D710101, 1},      {0x0D710107, 0x11070705}, {0xFF0C0003, 0x11070705}, {0x0D71010C, 9},
        {0xFF0C0002, 9},      {0x0D710117, 11},         {0x0D710119, 0x0102},     {0xFF0C0004, 0x0102},
        {0x0D710129, 35},     {0xFF0C0005, 35},         {0xFF710163, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.oid);
        const Outcome out = Query(pAd, c.oid, 4);
        EXPECT_EQ(out.status, STATUS_SUCCESS);
        EXPECT_EQ(out.written, 4u);
        EXPECT_EQ(out.Word(), c.answer);
    }
    // Same object after the connected flag is set: the answer is a plain 0 or 1, not the flag
    // word.
    pAd->Mlme.OpStatusFlags.Write(OP_STATUS_MEDIA_CONNECTED);
    EXPECT_EQ(Query(pAd, 0xFF710163, 4).Word(), 1u);
}

TEST_F(OidQueryFrontAnswers, HardwareVersionExactlyFourBytes) {
    // The four version fields are answered as single bytes in declaration order, not as one
    // number.
    pAd->Chip.HwVersion = {2, 3, 4, 5};
    for (NDIS_OID oid : {0x0D7C0050u, 0xFF7C0050u}) {
        SCOPED_TRACE(testing::Message() << std::hex << oid);
        const Outcome out = Query(pAd, oid, 4);
        EXPECT_EQ(out.status, STATUS_SUCCESS);
        EXPECT_EQ(out.written, 4u);
        EXPECT_EQ(out.buffer, (std::vector<UCHAR>{2, 3, 4, 5}));
        // A buffer that is too large is refused as well, unlike the u32 objects, which accept 8
        // bytes and use 4.
        const Outcome longer = Query(pAd, oid, 8);
        EXPECT_EQ(longer.status, STATUS_INVALID_LENGTH);
        EXPECT_EQ(longer.needed, 4u);
        EXPECT_EQ(longer.written, 0u);
        EXPECT_EQ(longer.buffer, std::vector<UCHAR>(8, FILL));
    }
}

// A minimum length, not an exact one: 12 bytes are accepted with 8 written, while 4 bytes get the
// invalid-length status and learn the 8. In the second word bit 0 follows the station VHT switch
// and bit 1 is set either way, giving 3 or 2.
TEST_F(OidQueryFrontAnswers, ChipCapabilityAtLeastEightBytes) {
    struct Case {
        ULONG length;
        UCHAR vht;
        NDIS_STATUS status;
        ULONG written;
        ULONG needed;
        ULONG word;
    };
    const Case cases[] = {
        {4, 1, STATUS_INVALID_LENGTH, 0, 8, 0},
        {8, 1, STATUS_SUCCESS, 8, 8, 0x3},
        {8, 0, STATUS_SUCCESS, 8, 8, 0x2},
        {12, 1, STATUS_SUCCESS, 8, 8, 0x3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " vht " << int(c.vht));
        pAd->Chip.Vht.StaVhtEnabled = c.vht;
        const Outcome out = Query(pAd, 0xFF710335, c.length);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.written, c.written);
        EXPECT_EQ(out.needed, c.needed);
        if (c.status == STATUS_SUCCESS) {
            EXPECT_EQ(out.Word(0), 1u);
            EXPECT_EQ(out.Word(4), c.word);
        } else {
            // The 4-byte buffer could have taken the first word, but a refused query must not copy
            // part of the record.
            EXPECT_EQ(out.buffer, std::vector<UCHAR>(c.length, FILL));
        }
    }
}

}  // namespace
