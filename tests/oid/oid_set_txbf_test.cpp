// The explicit-beamforming sets: the timeout only on C8F1 and on E1F6-class chips configured
// for explicit beamforming, the enable and the non-compressed feedback on every chip; the
// status is the beamforming code's own.
#include <gtest/gtest.h>

#include <vector>

#include "driver/include/oid_codes.h"
#include "driver/oid/oid_front.h"
#include "platform/kernel/irql.h"
#include "tests/support/usb_cmdq_support.h"

namespace {

enum class Field { TIMEOUT, ENABLE, NON_COMPRESSED };

struct TxBfCase {
    const char* chip;
    ULONG configuredEn;       // ETxBfEn before the set
    NDIS_OID oid;
    std::vector<UCHAR> argument;
    NDIS_STATUS status;
    Field field;
    ULONG value;              // the field after the set (it starts as 0x55)
};

const TxBfCase CASES[] = {
    {"E1F6", 0, OID_QX_TXBF_TIMEOUT, {7, 0, 0, 0}, NDIS_STATUS_NOT_SUPPORTED, Field::TIMEOUT, 0x55},
    {"E1F6", 1, OID_QX_TXBF_TIMEOUT, {7, 1, 0, 0}, NDIS_STATUS_SUCCESS, Field::TIMEOUT, 0x107},
    {"C8F1", 0, OID_QX_TXBF_TIMEOUT, {9, 0, 0, 0}, NDIS_STATUS_SUCCESS, Field::TIMEOUT, 9},
    {"D4B8", 1, OID_QX_TXBF_TIMEOUT, {9, 0, 0, 0}, NDIS_STATUS_NOT_SUPPORTED, Field::TIMEOUT, 0x55},
    {"C8F1", 0, OID_QX_TXBF_TIMEOUT, {9, 0}, NDIS_STATUS_INVALID_LENGTH, Field::TIMEOUT, 0x55},
    {"D4B8", 0, OID_QX_TXBF_ENABLE, {2, 0, 0, 0}, NDIS_STATUS_SUCCESS, Field::ENABLE, 2},
    {"E1F6", 3, OID_QX_TXBF_ENABLE, {0, 0, 0, 0}, NDIS_STATUS_SUCCESS, Field::ENABLE, 0},
    {"E1F6", 3, OID_QX_TXBF_ENABLE, {}, NDIS_STATUS_INVALID_LENGTH, Field::ENABLE, 3},
    {"E1F6", 0, OID_QX_TXBF_NONCOMPRESSED, {1, 0, 0, 0}, NDIS_STATUS_SUCCESS, Field::NON_COMPRESSED, 1},
};

TEST(OidSetTxBf, RowsCallTheBeamformingCodeWhereTheChipHasIt) {
    for (const TxBfCase& c : CASES) {
        SCOPED_TRACE(testing::Message() << c.chip << " oid 0x" << std::hex << c.oid << " en " << c.configuredEn);
        cmdq::CmdqAdapter adapter(c.chip, false);
        QXMPAdapter* pAd = adapter.pAd();
        TxBfCtrl& bf = pAd->Radio.Cfg.TxBf;
        bf.ETxBfTimeout = bf.ETxBfNonCompressedFeedback = 0x55;
        bf.ETxBfEn = c.configuredEn;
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
        const ULONG after = c.field == Field::TIMEOUT   ? bf.ETxBfTimeout
                            : c.field == Field::ENABLE  ? bf.ETxBfEn
                                                        : bf.ETxBfNonCompressedFeedback;
        EXPECT_EQ(c.value, after);
    }
}

}  // namespace
