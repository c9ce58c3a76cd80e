// The simulated boards' configuration images: every chip model has a board, addresses are
// locally administered, and an image loaded into a device reads back through the driver's
// EEPROM path and, programmed into the eFuse, through its logical eFuse reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/usb/eeprom.h"
#include "driver/usb/efuse.h"
#include "sim/device/efuse_controller.h"
#include "tests/support/chip_eeprom_support.h"

using namespace chip_eeprom_test;
using qx::sim::ConfigImage;

namespace {

// Every programmed word of the image below the logical eFuse space, read through the driver.
void ExpectReadsBack(usbdev::DeviceAdapter& ad, const ConfigImage& image) {
    // A blank image of 512 bytes is read at offsets 0 to 0x1FE. A larger one stops at 0x3FE, where
    // the logical eFuse space ends.
    for (uint16_t offset = 0; offset < std::min<size_t>(image.size(), 0x400); offset += 2) {
        // Starting from a fixed value shows up a read that reports success but stores nothing,
        // unless the image word is itself 0x1234.
        USHORT word = 0x1234;
        // A failed ASSERT leaves only this helper, so the calling test still goes on to its next
        // statement.
        ASSERT_EQ(STATUS_SUCCESS, QXUSBReadEEPROM(ad.get(), offset, &word, 2));
        ASSERT_EQ(qx::sim::ImageWord(image, offset), word) << "offset 0x" << std::hex << offset;
    }
}

}  // namespace

TEST(BoardImages, EveryModelHasABoardWithALocallyAdministeredAddress) {
    for (const qx::sim::ChipModel& model : qx::sim::ChipModels()) {
        SCOPED_TRACE(model.name);
        const ConfigImage image = qx::sim::BuildBoardImage(model);
        EXPECT_EQ(model.eepromBytes, image.size());
        EXPECT_NE(0xFFFF, qx::sim::ImageWord(image, 0x34)) << "the model has its own board words";
        // The AND is 0xFFFF only when both words are blank, so one programmed country word is
        // enough. C8F1 takes its regions from 0x3E, C6B8 from 0x38.
        EXPECT_NE(0xFFFF, qx::sim::ImageWord(image, 0x38) & qx::sim::ImageWord(image, 0x3E));
        const auto address = qx::sim::BoardAddress(model);
        // The six address bytes lie at offsets 4 to 9 in transmission order, which makes them
        // words 0x04, 0x06 and 0x08 with the low byte first.
        EXPECT_EQ(std::vector<uint8_t>(image.begin() + 4, image.begin() + 10), std::vector<uint8_t>(address.begin(), address.end()));
        EXPECT_EQ(0x02, address[0] & 0x03) << "locally administered, unicast";
        EXPECT_EQ(0x51, address[1]);
        EXPECT_EQ(model.chipId >> 8, address[3]);
    }
    const ConfigImage blank = BlankImage("C6B8");
    EXPECT_EQ(std::vector<uint8_t>(512, 0xFF), blank);
}

TEST(BoardImages, WordAccessStaysInsideTheImage) {
    ConfigImage image = BlankImage("C6B8");
    qx::sim::SetImageWord(image, 0x1FE, 0x1234);
    // The write must be dropped whole. Storing just its low byte 0x78 at 0x1FF would turn the word
    // at 0x1FE from 0x1234 into 0x7834.
    qx::sim::SetImageWord(image, 0x1FF, 0x5678);  // would run past the end
    qx::sim::SetImageWord(image, 0x200, 0x5678);
    EXPECT_EQ(0x1234, qx::sim::ImageWord(image, 0x1FE));
    // Reading past the end gives the blank value, not a failure.
    EXPECT_EQ(0xFFFF, qx::sim::ImageWord(image, 0x200));
    EXPECT_EQ(512u, image.size());
}

TEST(BoardImages, OlderChipReadsItsBoardFromTheEepromAndFromTheEfuse) {
    for (const char* model : {"C6B8", "C8F1"}) {
        SCOPED_TRACE(model);
        const ConfigImage image = BoardImage(model);
        auto ad = AdapterWith(model, image);
        EXPECT_EQ(image, ad->device().Eeprom());
        ExpectReadsBack(*ad, image);
        (*ad)->Chip.EepromSettings.EfuseModeFlag = 1;  // as a chip running its installed firmware
        // The same calls now take the logical eFuse path, so passing twice means the image was
        // loaded into both memories.
        ExpectReadsBack(*ad, image);
    }
}

TEST(BoardImages, NewerChipReadsItsBoardFromTheEfuseOnly) {
    for (const char* model : {"E1B3", "E1A4", "E1F6"}) {
        SCOPED_TRACE(model);
        const ConfigImage image = BoardImage(model);
        auto ad = AdapterWith(model, image);
        ExpectReadsBack(*ad, image);
        EXPECT_EQ(0u, ad->device().RequestCount(0x09)) << "no EEPROM request in eFuse mode";
        // The EEPROM is still blank here, so the words read above can only have come from the
        // eFuse.
        EXPECT_EQ(BlankImage(model), ad->device().Eeprom());

        // Programmed from the bottom: the driver's own writes still find free blocks at the top.
        const auto& efuse = ad->device().Efuse();
        // One map byte for each block follows the data area. On E1B3 that is 480 data bytes, then
        // map bytes 480 to 509, where 0 marks a free block.
        const uint16_t dataSize = ad->get()->Usb.Efuse.EfuseDataSize;
        const uint16_t blocks = ad->get()->Usb.Efuse.EfuseBlockCount;
        EXPECT_EQ(0, efuse.at(dataSize + blocks - 1));
        EXPECT_EQ(EfuseMapByte(0), efuse.at(dataSize)) << "logical block 0 (version, address) first";
        USHORT value = 0x0101;
        EXPECT_EQ(STATUS_SUCCESS, EFuseLogicalWrite(ad->get(), 0x300, 2, &value));
        USHORT back = 0;
        EXPECT_EQ(STATUS_SUCCESS, QXUSBReadEEPROM(ad->get(), 0x300, &back, 2));
        EXPECT_EQ(0x0101, back);
    }
}

TEST(BoardImages, AnEfuseKeepsWhatFitsAndBlankBlocksUseNoSpace) {
    const qx::sim::ChipModel& model = ModelOf("E1B3");
    ConfigImage full(model.eepromBytes, 0x00);  // every logical block programmed: 32 > 30 blocks
    // The offset's low byte is the content, so the word at 0x1D0 must read 0xD1D0. No block is all
    // 0xFF, so none is skipped as blank.
    for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<uint8_t>(i);
    const std::vector<uint8_t> efuse = qx::sim::ProgramEfuseImage(model, full);
    EXPECT_EQ(qx::sim::EfuseImageBytes(model), efuse.size());
    // Thirty blocks of 16 bytes fill 480 bytes, and the map bytes show logical blocks 0 to 29
    // stored in order.
    for (uint16_t b = 0; b < 30; ++b) EXPECT_EQ(qx::sim::SimEfuseController::MapByte(static_cast<uint8_t>(b)), efuse.at(480 + b));

    auto ad = AdapterWith("E1B3", full);
    USHORT word = 0;
    QXUSBReadEEPROM(ad->get(), 0x1D0, &word, 2);
    EXPECT_EQ(0xD1D0, word) << "block 29 made it";
    // 0x1E0 / 16 is logical block 30, which has no map byte and therefore reads as blank.
    QXUSBReadEEPROM(ad->get(), 0x1E0, &word, 2);
    EXPECT_EQ(0xFFFF, word) << "block 30 did not";

    // Unprogrammed eFuse bytes are 0x00 while blank logical bytes are 0xFF, so an image with
    // nothing in it leaves data and map at zero.
    const std::vector<uint8_t> empty = qx::sim::ProgramEfuseImage(model, BlankImage("E1B3"));
    EXPECT_EQ(std::vector<uint8_t>(empty.size(), 0x00), empty);
}
