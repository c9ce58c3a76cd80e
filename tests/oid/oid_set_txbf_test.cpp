// The explicit-beamforming sets through the request front: the timeout only on C8F1 and on
// E1F6-class chips configured for explicit beamforming; a wrong length, a value out of range
// or an unsupported chip is answered at once and changes nothing (no field, no register, no
// command posted); an accepted set is answered at once and applied by the command thread.
#include <gtest/gtest.h>

#include <vector>

#include "driver/include/oid_codes.h"
#include "driver/oid/oid_front.h"
#include "platform/kernel/irql.h"
#include "tests/support/usb_cmdq_support.h"

namespace {

enum class Field { TIMEOUT, ENABLE, NON_COMPRESSED };

constexpr ULONG START = 0x55;  // every field before the set (ENABLE: the configured mode)

struct TxBfCase {
    const char* chip;
    ULONG configuredEn;       // ETxBfEn before the set
    NDIS_OID oid;
    std::vector<UCHAR> argument;
    NDIS_STATUS status;
    Field field;
    ULONG value;              // the field once the command thread ran
};

const TxBfCase CASES[] = {
    // Timeout: supported chips and modes, length exactly 4, at most 0xFFFF.
    {"E1F6", 0, OID_QX_TXBF_TIMEOUT, {7, 0, 0, 0}, NDIS_STATUS_NOT_SUPPORTED, Field::TIMEOUT, START},
    {"E1F6", 1, OID_QX_TXBF_TIMEOUT, {7, 1, 0, 0}, NDIS_STATUS_SUCCESS, Field::TIMEOUT, 0x107},
    {"C8F1", 0, OID_QX_TXBF_TIMEOUT, {9, 0, 0, 0}, NDIS_STATUS_SUCCESS, Field::TIMEOUT, 9},
    {"C8F1", 0, OID_QX_TXBF_TIMEOUT, {0xFF, 0xFF, 0, 0}, NDIS_STATUS_SUCCESS, Field::TIMEOUT, 0xFFFF},
    {"C8F1", 0, OID_QX_TXBF_TIMEOUT, {0, 0, 1, 0}, NDIS_STATUS_INVALID_DATA, Field::TIMEOUT, START},
    {"C8F1", 0, OID_QX_TXBF_TIMEOUT, {0xFF, 0xFF, 0xFF, 0xFF}, NDIS_STATUS_INVALID_DATA, Field::TIMEOUT, START},
    {"D4B8", 1, OID_QX_TXBF_TIMEOUT, {9, 0, 0, 0}, NDIS_STATUS_NOT_SUPPORTED, Field::TIMEOUT, START},
    {"C8F1", 0, OID_QX_TXBF_TIMEOUT, {9, 0}, NDIS_STATUS_INVALID_LENGTH, Field::TIMEOUT, START},
    {"C8F1", 0, OID_QX_TXBF_TIMEOUT, {9, 0, 0, 0, 0}, NDIS_STATUS_INVALID_LENGTH, Field::TIMEOUT, START},
    // Enable: 0 or 1 in exactly 4 bytes.
    {"D4B8", 0, OID_QX_TXBF_ENABLE, {2, 0, 0, 0}, NDIS_STATUS_INVALID_DATA, Field::ENABLE, 0},
    {"E1F6", 1, OID_QX_TXBF_ENABLE, {3, 0, 0, 0}, NDIS_STATUS_INVALID_DATA, Field::ENABLE, 1},
    {"E1F6", 3, OID_QX_TXBF_ENABLE, {0, 0, 0, 0}, NDIS_STATUS_SUCCESS, Field::ENABLE, 0},
    {"C8F1", 0, OID_QX_TXBF_ENABLE, {1, 0, 0, 0}, NDIS_STATUS_SUCCESS, Field::ENABLE, 1},
    {"E1F6", 3, OID_QX_TXBF_ENABLE, {}, NDIS_STATUS_INVALID_LENGTH, Field::ENABLE, 3},
    {"E1F6", 3, OID_QX_TXBF_ENABLE, {1, 0}, NDIS_STATUS_INVALID_LENGTH, Field::ENABLE, 3},
    {"E1F6", 3, OID_QX_TXBF_ENABLE, {1, 0, 0, 0, 0, 0, 0, 0}, NDIS_STATUS_INVALID_LENGTH, Field::ENABLE, 3},
    // Feedback kind: 0 or 1 in exactly 4 bytes.
    {"E1F6", 0, OID_QX_TXBF_NONCOMPRESSED, {1, 0, 0, 0}, NDIS_STATUS_SUCCESS, Field::NON_COMPRESSED, 1},
    {"E1F6", 1, OID_QX_TXBF_NONCOMPRESSED, {2, 0, 0, 0}, NDIS_STATUS_INVALID_DATA, Field::NON_COMPRESSED, START},
    {"C8F1", 1, OID_QX_TXBF_NONCOMPRESSED, {0, 0, 0, 1}, NDIS_STATUS_INVALID_DATA, Field::NON_COMPRESSED, START},
    {"E1F6", 1, OID_QX_TXBF_NONCOMPRESSED, {1, 0, 0}, NDIS_STATUS_INVALID_LENGTH, Field::NON_COMPRESSED, START},
};

ULONG FieldOf(const TxBfCtrl& bf, Field field) {
    switch (field) {
    case Field::TIMEOUT: return bf.ETxBfTimeout;
    case Field::ENABLE: return bf.ETxBfEn.Read();
    default: return bf.ETxBfNonCompressedFeedback.Read();
    }
}

size_t WritesOf(const std::vector<qx::sim::RegisterAccess>& accesses) {
    size_t writes = 0;
    for (const auto& a : accesses) writes += a.write ? 1 : 0;
    return writes;
}

TEST(OidSetTxBf, RefusedAtOnceChangingNothingAcceptedAppliedByTheCommandThread) {
    for (const TxBfCase& c : CASES) {
        SCOPED_TRACE(testing::Message() << c.chip << " oid 0x" << std::hex << c.oid << " en " << c.configuredEn
                                        << " bytes " << std::dec << c.argument.size());
        cmdq::CmdqAdapter adapter(c.chip, true);
        QXMPAdapter* pAd = adapter.pAd();
        TxBfCtrl& bf = pAd->Radio.Cfg.TxBf;
        bf.ETxBfTimeout = START;
        bf.ETxBfNonCompressedFeedback.Write(START);
        bf.ETxBfEn.Write(c.configuredEn);
        adapter.Settle();
        adapter.device().TakeRegisterAccesses();
        std::vector<UCHAR> argument = c.argument;
        argument.reserve(1);   // a buffer even for the empty argument
        ULONG read = 0xA5A5, needed = 0xA5A5;
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const NDIS_STATUS status =
            QXMPSetInformation(pAd, c.oid, argument.data(), static_cast<ULONG>(argument.size()), &read, &needed);
        KeLowerIrql(old);
        EXPECT_EQ(c.status, status);
        EXPECT_EQ(c.status == NDIS_STATUS_SUCCESS ? argument.size() : 0u, read);
        adapter.Settle();
        EXPECT_EQ(c.value, FieldOf(bf, c.field));
        const size_t writes = WritesOf(adapter.device().TakeRegisterAccesses());
        if (c.status != NDIS_STATUS_SUCCESS) {
            EXPECT_EQ(0u, writes) << "a refused set writes no register";
            if (c.field != Field::TIMEOUT) EXPECT_EQ(START, bf.ETxBfTimeout);
            if (c.field != Field::NON_COMPRESSED) EXPECT_EQ(START, bf.ETxBfNonCompressedFeedback.Read());
            if (c.field != Field::ENABLE) EXPECT_EQ(c.configuredEn, bf.ETxBfEn.Read());
        } else {
            EXPECT_GT(writes, 0u) << "the command thread applied the set";
        }
        if (c.field == Field::TIMEOUT && c.status == NDIS_STATUS_SUCCESS)
            EXPECT_EQ(c.value, adapter.device().ReadMac32(0x13AC));
    }
}

}  // namespace
