// Configuration memory: EEPROM requests, the choice of the eFuse, and the eFuse's logical
// writes (block allocation from the top of the map, rewrites in place or by moving the
// block and retiring the old one, a full eFuse and writes that never verify).
#include <gtest/gtest.h>

#include <vector>

#include "driver/usb/eeprom.h"
#include "driver/usb/efuse.h"
#include "tests/support/usb_device_adapter.h"

using namespace usbdev;

namespace {

// The map sits behind the data area in the same byte array, one byte per 16-byte block, so block
// 29 is described by the byte at EfuseDataSize + 29.
uint8_t MapByteOf(DeviceAdapter& ad, uint16_t block) {
    return ad.device().Efuse().at(ad->Usb.Efuse.EfuseDataSize + block);
}

// Looks at the chip's array directly, past the driver and the map. The address is a physical one,
// block number times 16 plus the offset in the block, and the low byte comes first.
uint16_t PhysicalWord(DeviceAdapter& ad, uint16_t address) {
    const auto& image = ad.device().Efuse();
    return static_cast<uint16_t>(image.at(address) | image.at(address + 1) << 8);
}

// The starting value 0xABCD differs from both blank answers used here, 0x0000 and 0xFFFF, so a
// read that reports success without filling the word is caught.
USHORT ReadWord(DeviceAdapter& ad, USHORT offset) {
    USHORT word = 0xABCD;
    EXPECT_EQ(STATUS_SUCCESS, QXUSBReadEEPROM(ad.get(), offset, &word, 2));
    return word;
}

// The length is in bytes, so one word is 2. The status goes back unchecked because some tests
// expect the write to fail.
NTSTATUS WriteWord(DeviceAdapter& ad, USHORT offset, USHORT value) {
    return EFuseWriteWords(ad.get(), offset, &value, 2);
}

struct EfuseChip {
    const char* model;
    uint16_t firstBlock;  // the first free block handed out
};

class EfuseWrite : public ::testing::TestWithParam<EfuseChip> {};

}  // namespace

// The low six bits hold the logical block number and the top two are check bits. Bit 6 is set when
// bits 0-3 have an even number of ones, bit 7 when bits 2-5 do. For 1, bit 0 makes the first group
// odd, so bit 6 stays clear and the result is 0x81.
TEST(EfuseMap, CheckBitsOfTheMapByte) {
    EXPECT_EQ(0xC0, EfuseMapByte(0));
    EXPECT_EQ(0x81, EfuseMapByte(1));
    EXPECT_EQ(0xC3, EfuseMapByte(3));
    EXPECT_EQ(0x04, EfuseMapByte(4));  // one bit in 0-3 and one in 2-5: no check bit
    // Six bits give 64 numbers. None may encode to the free marker, or a block in use would look
    // free and be handed out again.
    for (UCHAR l = 0; l < 64; ++l) {
        EXPECT_EQ(qx::sim::SimEfuseController::MapByte(l), EfuseMapByte(l)) << "driver and chip agree on L " << int(l);
        EXPECT_NE(EFUSE_MAP_FREE, EfuseMapByte(l));
    }
}

TEST_P(EfuseWrite, BlocksComeFromTheTopOfTheMapAndReadBackInEfuseMode) {
    const EfuseChip& c = GetParam();
    DeviceAdapter ad(c.model);
    ad->Chip.EepromSettings.EfuseModeFlag = 1;

    // Offset 0x10 divided by 16 is logical block 1, hence map byte 0x81, and the word is the first
    // of its block: physical address 29 * 16 = 464 when the first block is 29.
    EXPECT_EQ(STATUS_SUCCESS, WriteWord(ad, 0x10, 0x1234));
    EXPECT_EQ(0x81, MapByteOf(ad, c.firstBlock));
    EXPECT_EQ(0x1234, PhysicalWord(ad, c.firstBlock * 16));

    // Offset 0x34 is byte 4 of logical block 3 and the four bytes end at 0x37, so both words share
    // a block and use up a single map entry, the next one down.
    USHORT words[2] = {0xBEEF, 0x0102};
    EXPECT_EQ(STATUS_SUCCESS, EFuseWriteWords(ad.get(), 0x34, words, sizeof(words)));
    EXPECT_EQ(0xC3, MapByteOf(ad, c.firstBlock - 1));

    EXPECT_EQ(0x1234, ReadWord(ad, 0x10));
    EXPECT_EQ(0x0000, ReadWord(ad, 0x12)) << "the rest of a written block is what the block holds";
    EXPECT_EQ(0xFFFF, ReadWord(ad, 0x50)) << "a block never written";
    USHORT back[2] = {};
    EXPECT_EQ(STATUS_SUCCESS, QXUSBReadEEPROM(ad.get(), 0x34, back, sizeof(back)));
    EXPECT_EQ(0xBEEF, back[0]);
    EXPECT_EQ(0x0102, back[1]);
    EXPECT_EQ(0, ad.device().RequestCount(0x09)) << "no EEPROM request in eFuse mode";
}

// The number is the highest block of each chip's map that gets handed out, so a chip with another
// eFuse layout needs its own value here.
INSTANTIATE_TEST_SUITE_P(Layouts, EfuseWrite,
                         ::testing::Values(EfuseChip{"E1B3", 29}, EfuseChip{"E1F6", 29}, EfuseChip{"E1A4", 29},
                                           EfuseChip{"C3E4", 44}, EfuseChip{"C8F1", 59}));

// Programming can turn a 0 into a 1 but not back. Going from 0x0101 to 0x0303 only adds ones, so
// the word can be updated where it is, and logical block 2 (0x22 / 16) keeps its map entry.
TEST(EfuseRewrite, SettingMoreBitsStaysInTheSameBlock) {
    DeviceAdapter ad("E1F6");
    ad->Chip.EepromSettings.EfuseModeFlag = 1;
    EXPECT_EQ(STATUS_SUCCESS, WriteWord(ad, 0x22, 0x0101));
    EXPECT_EQ(STATUS_SUCCESS, WriteWord(ad, 0x22, 0x0303));
    EXPECT_EQ(0x0303, ReadWord(ad, 0x22));
    EXPECT_EQ(EfuseMapByte(2), MapByteOf(ad, 29));
    EXPECT_EQ(EFUSE_MAP_FREE, MapByteOf(ad, 28)) << "no block used up";
}

// Going from 0x00FF to 0x0F00 would have to clear bits 0-7, which programming can't do, so the
// logical block has to be written afresh in the next free physical block.
TEST(EfuseRewrite, ClearingBitsMovesTheLogicalBlockAndRetiresTheOldOne) {
    for (const char* model : {"E1B3", "E1F6", "D4B8"}) {
        SCOPED_TRACE(model);
        DeviceAdapter ad(model);
        ad->Chip.EepromSettings.EfuseModeFlag = 1;
        const uint16_t top = ad->Usb.Efuse.EfuseBlockCount - 1;
        EXPECT_EQ(STATUS_SUCCESS, WriteWord(ad, 0x10, 0x00FF));
        // Offset 0x1E is the last word of the same logical block. It is not part of the later
        // rewrite and so shows whether the neighbours are carried along.
        EXPECT_EQ(STATUS_SUCCESS, WriteWord(ad, 0x1E, 0x5555));
        EXPECT_EQ(0x81, MapByteOf(ad, top));

        EXPECT_EQ(STATUS_SUCCESS, WriteWord(ad, 0x10, 0x0F00));
        // A map byte can gain bits only, so the old entry is invalidated by adding one: all bits
        // of 0x81 remain, but the value no longer matches any valid entry for block 1.
        const uint8_t retired = MapByteOf(ad, top);
        EXPECT_NE(0x81, retired);
        EXPECT_EQ(0x81, retired & 0x81) << "retiring only adds a bit";
        EXPECT_EQ(0x81, MapByteOf(ad, top - 1));
        EXPECT_EQ(0x0F00, PhysicalWord(ad, (top - 1) * 16));
        EXPECT_EQ(0x5555, PhysicalWord(ad, (top - 1) * 16 + 14)) << "the whole block moved";

        // These reads go through the map, so they prove that the lookup skips the retired entry
        // and finds the moved block.
        EXPECT_EQ(0x0F00, ReadWord(ad, 0x10));
        EXPECT_EQ(0x5555, ReadWord(ad, 0x1E));
    }
}

TEST(EfuseFull, AWriteThatFindsNoBlockFailsAndProgramsNothing) {
    DeviceAdapter ad("E1B3");
    ad->Chip.EepromSettings.EfuseModeFlag = 1;
    // The valid entry for logical block 1 is 0x81. A bare 0x01 lacks its check bit, so it neither
    // counts as free nor maps a logical block.
    for (uint16_t block = 0; block < ad->Usb.Efuse.EfuseBlockCount; ++block) {
        ad.device().Efuse()[ad->Usb.Efuse.EfuseDataSize + block] = 0x01;  // used, retired
    }
    // The copy covers data and map together, so the later comparison also catches a map entry
    // claimed by a write that then failed.
    const std::vector<uint8_t> before = ad.device().Efuse();
    USHORT value = 0x1234;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, EFuseLogicalWrite(ad.get(), 0x40, 2, &value));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, WriteWord(ad, 0x40, 0x1234));
    EXPECT_EQ(before, ad.device().Efuse());
    EXPECT_EQ(0xFFFF, ReadWord(ad, 0x40));
}

TEST(EfuseFull, ARewriteThatCannotMoveItsBlockFails) {
    DeviceAdapter ad("E1F6");
    ad->Chip.EepromSettings.EfuseModeFlag = 1;
    const uint16_t top = ad->Usb.Efuse.EfuseBlockCount - 1;
    // Leaves the top block as the single free one. The first write takes it, and the rewrite,
    // which has bits to clear, finds nowhere to move.
    for (uint16_t block = 0; block < top; ++block) ad.device().Efuse()[ad->Usb.Efuse.EfuseDataSize + block] = 0x01;
    EXPECT_EQ(STATUS_SUCCESS, WriteWord(ad, 0x10, 0x00FF));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, WriteWord(ad, 0x10, 0x0F00));
}

TEST(EfuseUnverified, AWriteStillWrongAfterItsPassesFails) {
    DeviceAdapter ad("E1B3");
    ad->Chip.EepromSettings.EfuseModeFlag = 1;
    // Blocks the programming of data while map bytes can still change, as the checks on the map
    // below require. Each pass can therefore claim a block but not get its data right.
    ad.Behaviour<qx::sim::SimEfuseController>().SetDataProgramBlocked(true);

    EXPECT_EQ(STATUS_UNSUCCESSFUL, WriteWord(ad, 0x10, 0x1234));
    // Five passes, each on a fresh block that is retired when it does not verify.
    for (uint16_t block = 29; block >= 25; --block) {
        SCOPED_TRACE(block);
        // Not free means the pass claimed the block; not 0x81 means it was retired afterwards, so
        // no bad copy is left that a read could find.
        EXPECT_NE(EFUSE_MAP_FREE, MapByteOf(ad, block));
        EXPECT_NE(0x81, MapByteOf(ad, block));
    }
    // Blocks 29 down to 25 make five passes. Block 24 still being free proves there was no sixth.
    EXPECT_EQ(EFUSE_MAP_FREE, MapByteOf(ad, 24));
    EXPECT_EQ(0xFFFF, ReadWord(ad, 0x10));
}

TEST(EfuseWrite, OffsetsOutsideTheLogicalSpaceAreRefused) {
    DeviceAdapter ad("E1B3");
    // One case for each limit: 0x11 is odd, 0x400 is the first byte after 64 blocks of 16, and
    // 0xFFFE plus 2 wraps to 0 in 16 bits.
    for (USHORT offset : {USHORT(0x11), USHORT(0x400), USHORT(0xFFFE)}) {
        USHORT value = 1;
        EXPECT_EQ(STATUS_INVALID_PARAMETER, EFuseLogicalWrite(ad.get(), offset, 2, &value)) << offset;
    }
    EXPECT_TRUE(Requests(ad.device()).empty());
}

TEST(EepromRead, LegacyChipAsksTheModeWordThenReadsTheEeprom) {
    DeviceAdapter ad("C5A3");
    ad.device().Eeprom()[4] = 0x11;
    ad.device().Eeprom()[5] = 0x22;
    ad.device().Eeprom()[6] = 0x33;
    ad.device().Eeprom()[7] = 0x44;
    USHORT words[2] = {};
    EXPECT_EQ(STATUS_SUCCESS, QXUSBReadEEPROM(ad.get(), 4, words, sizeof(words)));
    // The fields are request type, request, value, index and length. The mode word has to come
    // first because its answer decides which memory is read.
    EXPECT_EQ((std::vector<Request>{{0xC0, 0x01, 0x0011, 0, 4}, {0xC0, 0x09, 0, 4, 4}}), Requests(ad.device()));
    EXPECT_EQ(0x2211, words[0]);
    EXPECT_EQ(0x4433, words[1]);
}

TEST(EepromRead, E1xxChipWithoutEfuseModeReadsTheEepromOnly) {
    DeviceAdapter ad("E1F6");
    ad.device().Eeprom()[0x24] = 0x30;
    // Byte 0x25 was never set and reads as 0xFF, which becomes the high half of the word.
    EXPECT_EQ(0xFF30, ReadWord(ad, 0x24));
    EXPECT_EQ((std::vector<Request>{{0xC0, 0x09, 0, 0x24, 2}}), Requests(ad.device()));
}

TEST(EepromRead, TheDeviceModeWordSelectsTheEfuseExceptOnC3D1) {
    struct Case {
        const char* model;
        uint32_t modeWord;
        bool efuse;
    };
    // The rows fit a choice made on the low two bits: 2 and 6 both leave 2 after masking with 3,
    // while 3 leaves 3. C3D1 reads its EEPROM even with mode word 2.
    for (const Case& c : {Case{"C5A1", 0x00000002, true}, Case{"C5A1", 0x00000006, true}, Case{"C5A1", 0x00000003, false},
                          Case{"C3D1", 0x00000002, false}}) {
        SCOPED_TRACE(std::string(c.model) + " mode " + std::to_string(c.modeWord));
        DeviceAdapter ad(c.model);
        ad.device().SetDeviceModeWord(c.modeWord);
        // The same logical word in both memories, with different values.
        ad.device().Eeprom()[0x10] = 0x11;
        ad.device().Eeprom()[0x11] = 0x11;
        auto& efuse = ad.device().Efuse();
        // Logical block 1 is placed by hand in physical block 3, so the driver has to find it by
        // its map byte and not by where its own writes would have put it.
        efuse[ad->Usb.Efuse.EfuseDataSize + 3] = EfuseMapByte(1);
        efuse[3 * 16] = 0x22;
        efuse[3 * 16 + 1] = 0x22;
        EXPECT_EQ(c.efuse ? 0x2222 : 0x1111, ReadWord(ad, 0x10));
        EXPECT_EQ(FlashInstallationWith8KBFirmware(ad.get()), c.efuse ? 1 : 0);
    }
}

TEST(EepromRead, HardwareBypassLeavesTheBufferAndSendsNothing) {
    DeviceAdapter ad("C3E4");
    ad->Usb.Regs.HwBypassFlag.Write(1);
    // With the bypass on, the read succeeds yet leaves these values alone, so a caller can't tell
    // from the status that no data arrived.
    USHORT words[2] = {0x1111, 0x2222};
    EXPECT_EQ(STATUS_SUCCESS, QXUSBReadEEPROM(ad.get(), 0, words, sizeof(words)));
    EXPECT_EQ(0x1111, words[0]);
    EXPECT_EQ(0x2222, words[1]);
    UCHAR data[2] = {1, 2};
    EXPECT_EQ(STATUS_SUCCESS, QXUSBWriteEEPROM(ad.get(), 0, data, 2));
    EXPECT_TRUE(Requests(ad.device()).empty());
    EXPECT_EQ(0xFF, ad.device().Eeprom()[0]);
}

TEST(EepromWrite, BlockFormAndWordForm) {
    DeviceAdapter ad("C6B8");
    UCHAR data[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    EXPECT_EQ(STATUS_SUCCESS, QXUSBWriteEEPROM(ad.get(), 0x40, data, 4));
    EXPECT_EQ((std::vector<Request>{{0x40, 0x08, 0, 0x40, 4}}), Requests(ad.device()));

    ad.device().ClearControlLog();
    // The word form sends each pair of bytes in the value field, low byte first, with no data
    // stage. The index moves on by 2, so 0xA1, 0xA2 go out as 0xA2A1 at 0x50.
    ad->Usb.Regs.VendorWrite16Flag = 1;
    EXPECT_EQ(STATUS_SUCCESS, QXUSBWriteEEPROM(ad.get(), 0x50, data, 4));
    EXPECT_EQ((std::vector<Request>{{0x40, 0x08, 0xA2A1, 0x50, 0}, {0x40, 0x08, 0xA4A3, 0x52, 0}}),
              Requests(ad.device()));
    for (size_t base : {size_t(0x40), size_t(0x50)}) {
        EXPECT_EQ(std::vector<uint8_t>(data, data + 4),
                  std::vector<uint8_t>(ad.device().Eeprom().begin() + base, ad.device().Eeprom().begin() + base + 4));
    }
}

TEST(DeviceModeWord, E1xxChipsAnswerWithoutATransfer) {
    DeviceAdapter ad("E1A4");
    // The word keeps its preset 0x77 although the call succeeds, so on these chips the caller's
    // initial value is what it gets back.
    ULONG word = 0x77;
    EXPECT_EQ(STATUS_SUCCESS, QXUSBReadDeviceModeWord(ad.get(), &word));
    EXPECT_EQ(0x77u, word);
    EXPECT_TRUE(Requests(ad.device()).empty());
}
