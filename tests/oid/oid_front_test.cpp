// The two OID front doors and the station frames, on a bare adapter context at dispatch level
// (NDIS 5.1 calls the request handlers there): refusals for the adapter's state, the history
// ring, folding, the forward of set-class values on the query path, the null-buffer rule, the
// query tail, unknown values, and the soft-access-point branch. The values expected are those
// of the NDIS status codes and of the request contract, never read back from the handlers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "driver/core/role_ops.h"
#include "driver/include/adapter.h"
#include "driver/include/oid_codes.h"
#include "driver/oid/oid_answer.h"
#include "driver/oid/oid_front.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "tests/support/driver_test_support.h"

namespace {

constexpr ULONG FILL = 0xA5A5A5A5;   // out-values before a call, to see that they are written
constexpr ULONG SCRATCH_TAG = QX_TAG("C3E4");

// Runs a call at dispatch level, as NDIS 5.1 does, and fails on any platform assertion.
template <class Call>
auto AtDispatch(Call call) {
    AssertRecorder recorder;
    const KIRQL old = KeRaiseIrqlToDpcLevel();
    auto result = call();
    KeLowerIrql(old);
    EXPECT_TRUE(AssertRecorder::Messages().empty()) << AssertRecorder::Messages().front();
    return result;
}

struct Outcome {
    NDIS_STATUS status;
    ULONG bytesDone;     // BytesWritten or BytesRead
    ULONG bytesNeeded;
};

class OidFront : public ::testing::Test {
protected:
    std::unique_ptr<QXMPAdapter> adapter = driver_test::ZeroAdapter();
    QXMPAdapter* pAd = adapter.get();

    Outcome Query(NDIS_OID oid, void* buffer, ULONG length) {
        Outcome o{0, FILL, FILL};
        o.status = AtDispatch([&] { return QXMPQueryInformation(pAd, oid, buffer, length, &o.bytesDone, &o.bytesNeeded); });
        return o;
    }
    Outcome Set(NDIS_OID oid, void* buffer, ULONG length) {
        Outcome o{0, FILL, FILL};
        o.status = AtDispatch([&] { return QXMPSetInformation(pAd, oid, buffer, length, &o.bytesDone, &o.bytesNeeded); });
        return o;
    }
    // The values recorded in the history since `index` (the ring's index before the calls).
    std::vector<ULONG> HistorySince(ULONG index) const {
        std::vector<ULONG> values;
        for (ULONG i = index; i != pAd->Oid.OidHistoryIndex;) {
            i = i % OID_HISTORY_SLOTS + 1;
            values.push_back(pAd->Oid.OidHistory[i % OID_HISTORY_SLOTS]);
        }
        return values;
    }
    static uint64_t ScratchAllocations() {
        const auto byTag = qx::platform::OutstandingPoolByTag();
        const auto it = byTag.find(qx::platform::TagName(SCRATCH_TAG));
        return it == byTag.end() ? 0 : it->second.allocations;
    }
    // Scratch buffers held now beyond those held when the test began.
    uint64_t ScratchOutstanding() const { return ScratchAllocations() - scratchAtStart; }
    const uint64_t scratchAtStart = ScratchAllocations();
    // A 12-byte PMF test record that the station set handler accepts once the test switch is
    // on: byte 0 bit 0 asks for PMF capability.
    std::array<UCHAR, 12> pmfRecord{1};
    void EnablePmfTest() { pAd->Security.Pmf.TestRequestEnabled = 1; }
};

// ---- Refusals of the query front ----

TEST_F(OidFront, QueryRefusalsForTheAdapterState) {
    const struct {
        const char* what;
        ULONG flags;
        NDIS_OID oid;
        bool refused;
    } cases[] = {
        {"device gone", ADAPTER_FLAG_NIC_NOT_EXIST, OID_802_11_BSSID, true},
        {"device gone, even the compatible register poke", ADAPTER_FLAG_NIC_NOT_EXIST, OID_QXC_HARDWARE_REGISTER_SET, true},
        {"gone and halting", ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_HALT_IN_PROGRESS, OID_QXC_HARDWARE_REGISTER_SET, true},
        {"halting", ADAPTER_FLAG_HALT_IN_PROGRESS, OID_802_11_BSSID, true},
        {"halting, the plain register poke", ADAPTER_FLAG_HALT_IN_PROGRESS, OID_QX_HARDWARE_REGISTER_SET, true},
        {"halting, the compatible register poke passes", ADAPTER_FLAG_HALT_IN_PROGRESS, OID_QXC_HARDWARE_REGISTER_SET, false},
        {"resetting is not tested", ADAPTER_FLAG_RESET_IN_PROGRESS, OID_802_11_BSSID, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        adapter = driver_test::ZeroAdapter();
        pAd = adapter.get();
        pAd->Oid.LastQueryOid.Write(0x12345678);
        QXMPSetFlag(pAd, c.flags);
        UCHAR buffer[8] = {};
        const Outcome o = Query(c.oid, buffer, sizeof(buffer));
        if (c.refused) {
            EXPECT_EQ(NDIS_STATUS_RESOURCES, o.status);
            EXPECT_EQ(0u, o.bytesDone);
            EXPECT_EQ(0u, o.bytesNeeded);
            EXPECT_EQ(0u, pAd->Oid.OidHistoryIndex) << "a refused query leaves no history";
            EXPECT_EQ(0x12345678u, pAd->Oid.LastQueryOid.Read());
        } else {
            EXPECT_NE(NDIS_STATUS_RESOURCES, o.status);
            EXPECT_EQ(c.oid, pAd->Oid.LastQueryOid.Read());
            EXPECT_NE(0u, pAd->Oid.OidHistoryIndex);
        }
        EXPECT_EQ(0u, ScratchOutstanding());
    }
}

// While halting, 0xFF8C0008 on the query path is passed whole to the set front (it is on the
// front's forward list), which records it a second time in the history.
TEST_F(OidFront, HaltingRegisterPokeIsForwardedToTheSetFront) {
    QXMPSetFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS);
    const Outcome o = Query(OID_QXC_HARDWARE_REGISTER_SET, nullptr, 0);
    EXPECT_EQ(NDIS_STATUS_INVALID_LENGTH, o.status) << "the register poke row refuses a buffer without its record";
    EXPECT_EQ((std::vector<ULONG>{0xFF8C0008, 0xFF8C0008}), HistorySince(0));
}

TEST_F(OidFront, ScratchBufferUnavailableRefusesTheQuery) {
    qx::platform::FailPoolAllocationsWithTag(SCRATCH_TAG);
    const Outcome o = Query(OID_802_11_BSSID, nullptr, 0);
    qx::platform::FailPoolAllocationsWithTag(0);
    EXPECT_EQ(NDIS_STATUS_RESOURCES, o.status);
    EXPECT_EQ(0u, o.bytesDone);
    EXPECT_EQ(0u, o.bytesNeeded);
    EXPECT_EQ(0u, pAd->Oid.OidHistoryIndex);
    EXPECT_EQ(0u, pAd->Oid.LastQueryOid.Read());
}

// ---- The set front refuses nothing for the adapter's state ----

TEST_F(OidFront, SetIsNotRefusedWhileGoneHaltingOrResetting) {
    EnablePmfTest();
    QXMPSetFlag(pAd, ADAPTER_FLAG_HALT_IN_PROGRESS | ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_RESET_IN_PROGRESS);
    const Outcome o = Set(OID_QX_PMF_TEST_SET, pmfRecord.data(), pmfRecord.size());
    EXPECT_EQ(NDIS_STATUS_SUCCESS, o.status);
    EXPECT_EQ(12u, o.bytesDone);
    EXPECT_EQ(0u, o.bytesNeeded);
    EXPECT_EQ(PMF_CONFIG_CAPABLE, pAd->Security.Cfg.PmfConfig);
}

TEST_F(OidFront, NullBufferRule) {
    const struct {
        const char* what;
        ULONG length;
        NDIS_STATUS status;
    } cases[] = {
        {"null with length 0 passes the fronts (the station handler does not know the value)", 0, NDIS_STATUS_NOT_SUPPORTED},
        {"null with a length is invalid data", 4, NDIS_STATUS_INVALID_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ULONG before = pAd->Oid.OidHistoryIndex;
        const Outcome o = Set(0x0DF1FFF0, nullptr, c.length);
        EXPECT_EQ(c.status, o.status);
        EXPECT_EQ(0u, o.bytesDone);
        EXPECT_EQ(0u, o.bytesNeeded);
        EXPECT_EQ(std::vector<ULONG>{0x0DF1FFF0}, HistorySince(before)) << "the set front records before it checks";
    }
}

TEST_F(OidFront, UnknownValuesAreNotSupported) {
    UCHAR buffer[16] = {};
    for (NDIS_OID oid : {0x0D71FFF0u, 0x00019999u, 0xFF0CFFF0u}) {
        const Outcome q = Query(oid, buffer, sizeof(buffer));
        EXPECT_EQ(NDIS_STATUS_NOT_SUPPORTED, q.status) << std::hex << oid;
        EXPECT_EQ(0u, q.bytesDone);
        EXPECT_EQ(0u, q.bytesNeeded);
        const Outcome s = Set(oid | OID_QX_SET_FLAG, buffer, sizeof(buffer));
        EXPECT_EQ(NDIS_STATUS_NOT_SUPPORTED, s.status) << std::hex << oid;
        EXPECT_EQ(0u, s.bytesDone);
        EXPECT_EQ(0u, s.bytesNeeded);
    }
    EXPECT_EQ(0u, ScratchOutstanding());
}

// ---- History ----

TEST_F(OidFront, HistoryRingWrapsAfterThirtyAndIndexStaysWithinThirty) {
    for (ULONG k = 1; k <= 65; ++k) {
        const bool viaQuery = k % 2 == 0;
        const NDIS_OID oid = 0x0DF1F000 + k;
        if (viaQuery) Query(oid & ~OID_QX_SET_FLAG, nullptr, 0);
        else Set(oid, nullptr, 0);
        const ULONG expectedIndex = (k - 1) % 30 + 1;
        ASSERT_EQ(expectedIndex, pAd->Oid.OidHistoryIndex) << "request " << k;
        EXPECT_EQ(viaQuery ? (oid & ~OID_QX_SET_FLAG) : oid, pAd->Oid.OidHistory[expectedIndex % 30]);
    }
    // Request 31 overwrote the slot of request 1; the ring holds requests 36..65.
    for (ULONG k = 36; k <= 65; ++k) {
        const NDIS_OID oid = 0x0DF1F000 + k;
        EXPECT_EQ(k % 2 == 0 ? (oid & ~OID_QX_SET_FLAG) : oid, pAd->Oid.OidHistory[((k - 1) % 30 + 1) % 30]);
    }
}

// ---- Folding ----

TEST_F(OidFront, FoldingByTheRemapTable) {
    const struct {
        const char* what;
        bool query;
        NDIS_OID oid;
        std::vector<ULONG> history;   // what the fronts record
    } cases[] = {
        // Listed: the query front records the value as it arrived, folds it to 0x0D8C004E
        // (on its forward list) and the set front records the folded value.
        {"listed compatible set value on the query path", true, 0xFF8C004E, {0xFF8C004E, 0x0D8C004E}},
        {"listed compatible set value on the set path", false, 0xFF8C004E, {0x0D8C004E}},
        {"unlisted extended query keeps its own value", true, 0xFF710335, {0xFF710335}},
        {"unlisted value keeps its own value on sets", false, 0xFF710335, {0xFF710335}},
        {"the customized-IE value keeps its value on sets", false, 0xFFF101EA, {0xFFF101EA}},
        {"a 0x0D value is never folded", false, 0x0D8C004E, {0x0D8C004E}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ULONG before = pAd->Oid.OidHistoryIndex;
        UCHAR buffer[8] = {};
        c.query ? Query(c.oid, buffer, sizeof(buffer)) : Set(c.oid, buffer, sizeof(buffer));
        EXPECT_EQ(c.history, HistorySince(before));
        if (c.query) EXPECT_EQ(c.oid, pAd->Oid.LastQueryOid.Read()) << "LastQueryOid holds the value as it arrived";
    }
}

// ---- Forward of set-class values on the query path ----

// 0x0DF1013F is on the station query handler's forward list: it reaches the station set
// handler, and a success leaves both out-values 0 (nothing is answered).
TEST_F(OidFront, StationForwardOfASetValueOnTheQueryPath) {
    EnablePmfTest();
    const Outcome ok = Query(OID_QX_PMF_TEST_SET, pmfRecord.data(), pmfRecord.size());
    EXPECT_EQ(NDIS_STATUS_SUCCESS, ok.status);
    EXPECT_EQ(0u, ok.bytesDone);
    EXPECT_EQ(0u, ok.bytesNeeded);
    EXPECT_EQ(PMF_CONFIG_CAPABLE, pAd->Security.Cfg.PmfConfig) << "the set handler ran";

    const Outcome shortRecord = Query(OID_QX_PMF_TEST_SET, pmfRecord.data(), 11);
    EXPECT_EQ(NDIS_STATUS_INVALID_LENGTH, shortRecord.status) << "the set handler's status is returned";
    EXPECT_EQ(0u, shortRecord.bytesDone);
    EXPECT_EQ(0u, ScratchOutstanding());
}

// A value of the front's forward list goes to the set front (recorded twice); the query
// front's tail then leaves BytesWritten as the set path wrote it and BytesNeeded 0.
TEST_F(OidFront, FrontForwardListReachesTheSetFront) {
    const NDIS_OID forwarded[] = {0x0D71013E, 0x0D81020C, 0x0DF1012C, 0x0DF101D9, 0xFF8C0026, 0xFFF10336};
    for (NDIS_OID oid : forwarded) {
        const ULONG before = pAd->Oid.OidHistoryIndex;
        const Outcome o = Query(oid, nullptr, 0);
        EXPECT_EQ((std::vector<ULONG>{oid, oid}), HistorySince(before)) << std::hex << oid;
        EXPECT_EQ(0u, o.bytesNeeded);
    }
    // A set value off the front's list (0x0DF10126) goes to the station query handler: only
    // the query front records it.
    const ULONG before = pAd->Oid.OidHistoryIndex;
    Query(0x0DF10126, nullptr, 0);
    EXPECT_EQ(std::vector<ULONG>{0x0DF10126}, HistorySince(before));
}

// ---- Soft access point ----

TEST_F(OidFront, SoftAccessPointRequestsGoToTheAccessPointHandlers) {
    EnablePmfTest();
    QXMPChangeOpMode(pAd, OP_MODE_SOFT_AP);
    const Outcome s = Set(OID_QX_PMF_TEST_SET, pmfRecord.data(), pmfRecord.size());
    EXPECT_EQ(NDIS_STATUS_NOT_SUPPORTED, s.status);
    EXPECT_EQ(0u, pAd->Security.Cfg.PmfConfig) << "the station handler did not run";
    const Outcome q = Query(OID_QX_PMF_TEST_SET, pmfRecord.data(), pmfRecord.size());
    EXPECT_EQ(NDIS_STATUS_NOT_SUPPORTED, q.status);
    EXPECT_EQ(0u, pAd->Security.Cfg.PmfConfig);
}

// ---- The query tail ----

TEST(OidQueryTail, CopiesOrReportsTheBytesNeeded) {
    static const UCHAR bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    enum class Kind { U32, Bytes, Empty, Pool };
    const struct {
        const char* what;
        Kind kind;
        ULONG bufferLength;
        NDIS_STATUS caseStatus;
        NDIS_STATUS status;
        ULONG bytesWritten;
        ULONG bytesNeeded;
        ULONG copied;
    } cases[] = {
        {"u32 into 4 bytes", Kind::U32, 4, NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS, 4, 4, 4},
        {"u32 into 8 bytes", Kind::U32, 8, NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS, 4, 4, 4},
        {"u32 into 3 bytes", Kind::U32, 3, NDIS_STATUS_SUCCESS, NDIS_STATUS_BUFFER_TOO_SHORT, FILL, 4, 0},
        {"10 bytes into 10", Kind::Bytes, 10, NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS, 10, 10, 10},
        {"10 bytes into 9", Kind::Bytes, 9, NDIS_STATUS_SUCCESS, NDIS_STATUS_BUFFER_TOO_SHORT, FILL, 10, 0},
        {"10 bytes into 0", Kind::Bytes, 0, NDIS_STATUS_SUCCESS, NDIS_STATUS_BUFFER_TOO_SHORT, FILL, 10, 0},
        {"empty answer leaves BytesWritten", Kind::Empty, 4, NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS, FILL, 0, 0},
        {"a failure copies nothing", Kind::Bytes, 16, NDIS_STATUS_INVALID_LENGTH, NDIS_STATUS_INVALID_LENGTH, FILL, FILL, 0},
        {"pool answer that fits", Kind::Pool, 32, NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS, 24, 24, 24},
        {"pool answer too long", Kind::Pool, 23, NDIS_STATUS_SUCCESS, NDIS_STATUS_BUFFER_TOO_SHORT, FILL, 24, 0},
        {"pool answer of a failed case", Kind::Pool, 32, NDIS_STATUS_RESOURCES, NDIS_STATUS_RESOURCES, FILL, FILL, 0},
    };
    constexpr ULONG POOL_TAG = QX_TAG("Tst1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<UCHAR, 40> buffer;
        buffer.fill(0xEE);
        ULONG written = FILL, needed = FILL;
        const OidQueryRequest request{0x0D710000, buffer.data(), c.bufferLength, &written, &needed};
        OidAnswer answer;
        OidAnswerInit(&answer);
        EXPECT_EQ(sizeof(ULONG), answer.Length);
        EXPECT_EQ(sizeof(ULONG), answer.BytesNeeded);
        std::vector<UCHAR> expected(buffer.begin(), buffer.end());
        switch (c.kind) {
            case Kind::U32:
                OidAnswerU32(&answer, 0x11223344);
                expected[0] = 0x44, expected[1] = 0x33, expected[2] = 0x22, expected[3] = 0x11;
                break;
            case Kind::Bytes:
                OidAnswerBytes(&answer, bytes, sizeof(bytes));
                std::memcpy(expected.data(), bytes, sizeof(bytes));
                break;
            case Kind::Empty: OidAnswerEmpty(&answer); break;
            case Kind::Pool:
                ASSERT_EQ(NDIS_STATUS_SUCCESS, OidAnswerTakePool(&answer, 24, POOL_TAG));
                std::memset(answer.Pool, 0x5A, 24);
                std::memset(expected.data(), 0x5A, 24);
                break;
        }
        const NDIS_STATUS status = OidQueryTail(&request, &answer, c.caseStatus);
        EXPECT_EQ(c.status, status);
        EXPECT_EQ(c.bytesWritten, written);
        EXPECT_EQ(c.bytesNeeded, needed);
        if (c.copied == 0) EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](UCHAR b) { return b == 0xEE; }));
        else EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.copied, expected.begin()));
        EXPECT_EQ(0xEE, buffer[c.copied]) << "nothing past the answer";
        EXPECT_EQ(nullptr, answer.Pool);
        EXPECT_EQ(0u, qx::platform::OutstandingPoolByTag().count(qx::platform::TagName(POOL_TAG)));
    }
}

TEST(OidQueryTail, DirectAnswerKeepsTheCaseOutValuesAndReleasesPool) {
    UCHAR buffer[8] = {};
    ULONG written = 7, needed = 9;
    const OidQueryRequest request{0x0D710000, buffer, sizeof(buffer), &written, &needed};
    OidAnswer answer;
    OidAnswerInit(&answer);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, OidAnswerTakePool(&answer, 64, QX_TAG("Tst2")));
    answer.Direct = TRUE;
    EXPECT_EQ(NDIS_STATUS_PENDING, OidQueryTail(&request, &answer, NDIS_STATUS_PENDING));
    EXPECT_EQ(7u, written);
    EXPECT_EQ(9u, needed);
    EXPECT_EQ(0u, qx::platform::OutstandingPoolByTag().count(qx::platform::TagName(QX_TAG("Tst2"))));
}

TEST(OidQueryTail, PoolUnavailableIsResources) {
    OidAnswer answer;
    OidAnswerInit(&answer);
    qx::platform::FailPoolAllocationsWithTag(QX_TAG("Tst3"));
    EXPECT_EQ(NDIS_STATUS_RESOURCES, OidAnswerTakePool(&answer, 16, QX_TAG("Tst3")));
    qx::platform::FailPoolAllocationsWithTag(0);
    EXPECT_EQ(nullptr, answer.Pool);
    EXPECT_EQ(sizeof(ULONG), answer.Length) << "the working answer is untouched";
}

}  // namespace
