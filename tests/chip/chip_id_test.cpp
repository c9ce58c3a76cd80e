// Chip identification: the chip tests over every chip id, revision and the E100 product id;
// the hardware-version record and the MAC register layout it selects; the VHT switches; the
// refused revisions; the version word read from the device.
#include <gtest/gtest.h>

#include "sim/device/chip_models.h"
#include "sim/device/usb_fault.h"
#include "tests/support/chip_firmware_support.h"
#include "tests/support/driver_test_support.h"

namespace {

struct ChipCase {
    USHORT chipId;
    USHORT productId;
    bool e1xx;
    bool e1f6Class;
    ChipGroup group;
    HwVersionRecord record;
    UCHAR vht;
};

constexpr HwVersionRecord LEGACY = {1, 1, 1, 1};
constexpr HwVersionRecord NEW_2222 = {2, 2, 2, 2};
constexpr HwVersionRecord NEW_2232 = {2, 2, 3, 2};

// Expected values written out from the chip list, not from the code under test.
const ChipCase kChipCases[] = {
    {0xC3D1, 0xC3D1, false, false, CHIP_GROUP_LEGACY, LEGACY, 0},
    {0xC3E4, 0xC3E4, false, false, CHIP_GROUP_LEGACY, LEGACY, 0},
    {0xC3E8, 0xC3E8, false, false, CHIP_GROUP_LEGACY, LEGACY, 0},
    {0xC5A1, 0xC5A1, false, false, CHIP_GROUP_LEGACY, LEGACY, 0},
    {0xC5A3, 0xC5A3, false, false, CHIP_GROUP_LEGACY, LEGACY, 0},
    {0xC5A9, 0xC5A9, false, false, CHIP_GROUP_LEGACY, LEGACY, 0},
    {0xC6B8, 0xC6B8, false, false, CHIP_GROUP_LEGACY, LEGACY, 0},
    {0xC8D3, 0xC8D3, false, false, CHIP_GROUP_LEGACY, LEGACY, 0},
    {0xC8F1, 0xC8F1, false, false, CHIP_GROUP_LEGACY, LEGACY, 0},
    {0xD4B8, 0xD4B8, false, false, CHIP_GROUP_LEGACY, LEGACY, 0},
    {0xD4BC, 0xD4BC, false, false, CHIP_GROUP_LEGACY, LEGACY, 0},
    {0xD6BC, 0xD6BC, false, false, CHIP_GROUP_LEGACY, LEGACY, 0},
    {0xB9E4, 0xB9E4, false, false, CHIP_GROUP_LEGACY, LEGACY, 0},  // an id of no list
    {0x1234, 0x0000, false, false, CHIP_GROUP_LEGACY, LEGACY, 0},
    {0xE1B3, 0xE1B3, true, false, CHIP_GROUP_JX4X, NEW_2222, 1},
    {0xE1D9, 0xE1D9, true, false, CHIP_GROUP_JX4X, NEW_2222, 1},
    {0xE1A4, 0xE1A4, true, false, CHIP_GROUP_E1A4, NEW_2222, 0},
    {0xE1F6, 0xE1F6, true, true, CHIP_GROUP_E1F6, NEW_2232, 1},
    {0xE1B5, 0xE1B5, true, true, CHIP_GROUP_E1F6, NEW_2232, 1},
    {0xE1A8, 0xE1A8, true, true, CHIP_GROUP_E1F6, NEW_2232, 1},
    {0xE1C7, 0xE1C7, true, true, CHIP_GROUP_E1F6, NEW_2232, 1},
    // The E100 product id makes any version word E1F6-class.
    {0xE100, 0xE100, true, true, CHIP_GROUP_E1F6, NEW_2232, 1},
    {0xC6B8, 0xE100, true, true, CHIP_GROUP_E1F6, NEW_2232, 1},
    {0xE1A4, 0xE100, true, true, CHIP_GROUP_E1F6, NEW_2232, 1},
    {0x0000, 0xE100, true, true, CHIP_GROUP_E1F6, NEW_2232, 1},
    // Other product ids change nothing.
    {0xE1B3, 0xE1F6, true, false, CHIP_GROUP_JX4X, NEW_2222, 1},
    {0xC6B8, 0xE1F6, false, false, CHIP_GROUP_LEGACY, LEGACY, 0},
};

constexpr USHORT kRevisions[] = {0x0000, 0x0001, 0x0021, 0x0022, 0xFFFF};

bool SameRecord(const HwVersionRecord& a, const HwVersionRecord& b) {
    return a.MacGen == b.MacGen && a.BbpGen == b.BbpGen && a.RfGen == b.RfGen && a.TxPowerGen == b.TxPowerGen;
}

}  // namespace

TEST(ChipIdTable, EveryChipIdRevisionAndProductIdMapsToItsGroupRecordAndLayout) {
    for (const ChipCase& c : kChipCases) {
        for (USHORT revision : kRevisions) {
            SCOPED_TRACE(testing::Message() << std::hex << "chip " << c.chipId << " product " << c.productId
                                            << " revision " << revision);
            auto pAd = driver_test::ZeroAdapter();
            pAd->Chip.AsicVersionId = ULONG(c.chipId) << 16 | revision;
            pAd->Usb.Device.UsbProductId = c.productId;
            pAd->Chip.HwVersion = {9, 9, 9, 9};

            EXPECT_EQ(c.e1xx, IS_E1XX_CHIP(pAd.get()));
            EXPECT_EQ(c.e1f6Class, IS_E1F6_CLASS_CHIP(pAd.get()));
            EXPECT_EQ(c.group, CHIP_GROUP_OF(pAd.get()));

            InitHwVersion(pAd.get());
            EXPECT_TRUE(SameRecord(c.record, pAd->Chip.HwVersion));
            const MacRegisterMap& map = MacRegisterMapOf(pAd.get());
            EXPECT_EQ(c.e1xx ? MAC_MAP_NEW : MAC_MAP_LEGACY, MacMapKindOf(pAd.get()));
            EXPECT_EQ(c.e1xx ? 0x8000 : 0x4000, map.PairwiseKeyTable);
            EXPECT_EQ(c.e1xx ? 0x0238 : 0x02A0, map.UsbDmaCfg);
            // The null-frame template follows the chip class, not the MAC generation.
            EXPECT_EQ(c.e1f6Class ? 0xB780 : 0x7780, NullFrameTemplateAddress(pAd.get()));

            InitFwCtrl(pAd.get());
            EXPECT_EQ(c.e1xx ? 1 : 0, pAd->Chip.VornMcuFlag);

            pAd->Chip.Vht = {7, 7};
            InitVhtCtrl(pAd.get());
            EXPECT_EQ(c.vht, pAd->Chip.Vht.StaVhtEnabled);
            EXPECT_EQ(c.vht, pAd->Chip.Vht.ApVhtEnabled);
        }
    }
}

// The simulated device models and the driver agree on every chip the device can be.
TEST(ChipIdTable, DriverAndDeviceModelsAgreeOnGroupAndRecord) {
    for (const qx::sim::ChipModel& model : qx::sim::ChipModels()) {
        SCOPED_TRACE(model.name);
        auto pAd = driver_test::ZeroAdapter();
        pAd->Chip.AsicVersionId = qx::sim::VersionWord(model.chipId, model.revision);
        pAd->Usb.Device.UsbProductId = model.productId;
        EXPECT_EQ(static_cast<int>(model.group), static_cast<int>(CHIP_GROUP_OF(pAd.get())));
        InitHwVersion(pAd.get());
        const HwVersionRecord expected = {model.hwVersion[0], model.hwVersion[1], model.hwVersion[2], model.hwVersion[3]};
        EXPECT_TRUE(SameRecord(expected, pAd->Chip.HwVersion));
    }
}

// At the first identification the product id is not known yet: a device recognised only
// by its E100 product id carries the legacy record until the record is built again.
TEST(ChipIdTable, ProductIdE100CountsOnlyOnceKnown) {
    auto pAd = driver_test::ZeroAdapter();
    pAd->Chip.AsicVersionId = 0xE1000022;
    InitHwVersion(pAd.get());
    EXPECT_TRUE(SameRecord(LEGACY, pAd->Chip.HwVersion));
    pAd->Usb.Device.UsbProductId = USB_PRODUCT_ID_E100;
    InitHwVersion(pAd.get());
    EXPECT_TRUE(SameRecord(NEW_2232, pAd->Chip.HwVersion));
}

TEST(ChipIdTable, UnsupportedRevisionsAreRefused) {
    struct Case {
        ULONG version;
        USHORT productId;
        NDIS_STATUS check;
        BOOLEAN e1f6Refused;
    };
    const Case cases[] = {
        {0xB9E40001, 0, NDIS_STATUS_DEVICE_FAILED, FALSE}, {0xE1D90001, 0xE1D9, NDIS_STATUS_DEVICE_FAILED, FALSE},
        {0xE1B30001, 0xE1B3, NDIS_STATUS_DEVICE_FAILED, FALSE}, {0xB9E40002, 0, NDIS_STATUS_SUCCESS, FALSE},
        {0xE1D90002, 0xE1D9, NDIS_STATUS_SUCCESS, FALSE},       {0xE1B30002, 0xE1B3, NDIS_STATUS_SUCCESS, FALSE},
        {0xE1A40001, 0xE1A4, NDIS_STATUS_SUCCESS, FALSE},       {0xC6B80001, 0xC6B8, NDIS_STATUS_SUCCESS, FALSE},
        {0xE1F60021, 0xE1F6, NDIS_STATUS_SUCCESS, TRUE},        {0xE1F60022, 0xE1F6, NDIS_STATUS_SUCCESS, FALSE},
        {0xE1C70001, 0xE1C7, NDIS_STATUS_SUCCESS, TRUE},        {0xE1000021, 0xE100, NDIS_STATUS_SUCCESS, TRUE},
        {0xE1B30001, 0xE100, NDIS_STATUS_DEVICE_FAILED, TRUE},  {0xE1A40021, 0xE1A4, NDIS_STATUS_SUCCESS, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.version << " product " << c.productId);
        auto pAd = driver_test::ZeroAdapter();
        pAd->Chip.AsicVersionId = c.version;
        pAd->Usb.Device.UsbProductId = c.productId;
        EXPECT_EQ(c.check, QXMPNonSupportDeviceCheck(pAd.get()));
        EXPECT_EQ(c.e1f6Refused, E1F6ClassRevisionRefused(pAd.get()));
    }
}

// ---- the version word from the device ----

TEST(ChipIdDevice, E1xxChipsAnswerAtZeroAndOlderChipsAt0x1000) {
    for (const qx::sim::ChipModel& model : qx::sim::ChipModels()) {
        SCOPED_TRACE(model.name);
        chipfw::FwAdapter a(model.name);
        a->Chip.AsicVersionId = 0;
        const USHORT where = GET_ASIC_VERSION_ID(a.get());
        EXPECT_EQ(model.versionRegister, where) << "register the chip keeps its word in";
        EXPECT_EQ(a.device().VersionWord(), a->Chip.AsicVersionId);
    }
}

// A legacy chip whose register 0x0000 answers with some other value ends with the word
// of 0x1000.
TEST(ChipIdDevice, LegacyChipTakesTheWordOf0x1000) {
    chipfw::FwAdapter a("C6B8");
    a.device().WriteMac32(0x0000, 0x12345678);
    a->Chip.AsicVersionId = 0;
    EXPECT_EQ(0x1000, GET_ASIC_VERSION_ID(a.get()));
    EXPECT_EQ(a.device().VersionWord(), a->Chip.AsicVersionId);
}

// A failed read of 0x0000 leaves the word unchanged; the returned address follows it.
TEST(ChipIdDevice, FailedReadLeavesTheWord) {
    struct Case {
        const char* model;
        ULONG previous;
        USHORT where;
    };
    for (const Case& c : {Case{"E1F6", 0xE1B30002, 0x0000}, Case{"E1F6", 0, 0x1000}, Case{"C6B8", 0xC6B80211, 0x1000}}) {
        SCOPED_TRACE(c.model);
        chipfw::FwAdapter a(c.model);
        a.device().InjectFault(
            qx::sim::UsbFault::ControlRequest(0x07).WithIndex(0x0000).Fail(STATUS_UNSUCCESSFUL).Always());
        a->Chip.AsicVersionId = c.previous;
        EXPECT_EQ(c.where, GET_ASIC_VERSION_ID(a.get()));
        EXPECT_EQ(c.previous, a->Chip.AsicVersionId);
        a.device().ClearFaults();
    }
}
