// Legacy firmware download: which 4 KB image reaches the MCU's program memory (built-in
// image or which half of "qxC3E4.bin") for every shape of file, the CRC and version rules,
// the mode word that says firmware is present, the C8F1 mode, and the failure paths.
#include <gtest/gtest.h>

#include <optional>

#include "driver/chip/firmware.h"
#include "sim/device/usb_fault.h"
#include "tests/support/chip_firmware_support.h"

namespace {

namespace fw = qx::sim::fw;
using chipfw::FwAdapter;

// Names the image a load should end up with. The FILE values are 4 KB slices of the file, at
// offset 0 and at offset 4096.
enum class Source { BUILTIN_A, BUILTIN_B, BUILTIN_C, FILE_FIRST, FILE_SECOND };

// The halves carry different versions, 40 here and 41 in SecondHalf, both above the built-in 35,
// so the reported version alone tells which image was taken.
const std::vector<uint8_t>& FirstHalf() {
    static const std::vector<uint8_t> image = fw::BuildLegacyImage(40, 0x21);
    return image;
}
const std::vector<uint8_t>& SecondHalf() {
    static const std::vector<uint8_t> image = fw::BuildLegacyImage(41, 0x22);
    return image;
}

// Works on its own copy, so the shared static images stay intact. Flipping a bit with XOR changes
// the byte whatever its value; `at` must lie inside the image.
std::vector<uint8_t> Corrupted(std::vector<uint8_t> image, size_t at) {
    image[at] ^= 0x10;
    return image;
}

// The FILE cases slice without a check, so the file must hold at least 4096 bytes for the first
// half and 8192 for the second. The built-in cases ignore `file` and may be given an empty vector.
std::vector<uint8_t> Expected(Source source, const std::vector<uint8_t>& file) {
    switch (source) {
        case Source::BUILTIN_A: return chipfw::Bytes(LegacyBuiltinFirmware(LEGACY_BUILTIN_A), LEGACY_FW_IMAGE_SIZE);
        case Source::BUILTIN_B: return chipfw::Bytes(LegacyBuiltinFirmware(LEGACY_BUILTIN_B), LEGACY_FW_IMAGE_SIZE);
        case Source::BUILTIN_C: return chipfw::Bytes(LegacyBuiltinFirmware(LEGACY_BUILTIN_C), LEGACY_FW_IMAGE_SIZE);
        case Source::FILE_FIRST: return std::vector<uint8_t>(file.begin(), file.begin() + 4096);
        case Source::FILE_SECOND: return std::vector<uint8_t>(file.begin() + 4096, file.begin() + 8192);
    }
    return {};
}

// Member order matters: `mailbox` is a reference taken from `adapter`, so the adapter must be
// constructed first, and the folder, declared before both, is destroyed last.
struct LegacyRig {
    explicit LegacyRig(const char* model) : adapter(model), mailbox(adapter.mailbox()) {}
    chipfw::FirmwareFolder folder;
    FwAdapter adapter;
    qx::sim::SimLegacyMailbox& mailbox;

    // The MCU start sequence ran once: the start request and mailbox command 0x72, token 0.
    void ExpectStarted(uint64_t starts = 1) {
        // Both counts run from the creation of the rig, so `starts` is the total over all loads so
        // far: 3 after three calls to NICLoadFirmware. Other mailbox commands are allowed and not
        // counted.
        EXPECT_EQ(starts, adapter.legacy().StartCount());
        int startCommands = 0;
        for (const auto& c : mailbox.Commands()) startCommands += c.command == 0x72 && c.token == 0 ? 1 : 0;
        EXPECT_EQ(static_cast<int>(starts), startCommands);
    }
};

struct FileCase {
    const char* name;
    const char* model;
    // No value means that no file is written at all; an empty vector means a file of zero length.
    // Both end in the built-in image.
    std::optional<std::vector<uint8_t>> file;
    Source source;
    ULONG version;
};

std::vector<FileCase> FileCases() {
    const auto both = fw::BuildLegacyFile8K(FirstHalf(), SecondHalf());
    std::vector<uint8_t> swappedCrc = SecondHalf();
    // The CRC is stored low byte first, at 4094 and then 4095. Swapping gives a bad file only
    // while the two bytes differ.
    std::swap(swappedCrc[4094], swappedCrc[4095]);
    std::vector<uint8_t> fiveThousand = FirstHalf();
    // The first 4096 bytes are still a valid image of version 40, so only the odd size can be the
    // reason for refusing the file.
    fiveThousand.resize(5000, 0);
    std::vector<uint8_t> tooLong = both;
    // Both halves stay valid; the single extra byte is what rules the file out.
    tooLong.push_back(0);
    // A file image is expected only when the file is exactly 4096 or 8192 bytes long, contains the
    // half this chip uses, and that half has a good CRC and a version above 35. Otherwise the
    // chip's built-in image goes out. The pair with versions 35 and 36 pins the comparison as
    // strictly greater.
    return {
        {"C5A1 takes the first half of 8 KB", "C5A1", both, Source::FILE_FIRST, 40},
        {"C3D1 takes the first half of 8 KB", "C3D1", both, Source::FILE_FIRST, 40},
        {"C3E8 takes a 4 KB file", "C3E8", FirstHalf(), Source::FILE_FIRST, 40},
        {"C6B8 takes the second half of 8 KB", "C6B8", both, Source::FILE_SECOND, 41},
        {"D6BC takes the second half of 8 KB", "D6BC", both, Source::FILE_SECOND, 41},
        {"C6B8 ignores a 4 KB file", "C6B8", FirstHalf(), Source::BUILTIN_B, 35},
        {"no file: image A", "C5A1", std::nullopt, Source::BUILTIN_A, 35},
        {"no file: image B", "D4BC", std::nullopt, Source::BUILTIN_B, 35},
        {"no file on C8F1: image B", "C8F1", std::nullopt, Source::BUILTIN_B, 35},
        {"corrupt second half", "C6B8", fw::BuildLegacyFile8K(FirstHalf(), Corrupted(SecondHalf(), 100)),
         Source::BUILTIN_B, 35},
        {"corrupt version byte", "C6B8", fw::BuildLegacyFile8K(FirstHalf(), Corrupted(SecondHalf(), 4093)),
         Source::BUILTIN_B, 35},
        {"corrupt second half does not matter to C5A1", "C5A1",
         fw::BuildLegacyFile8K(FirstHalf(), Corrupted(SecondHalf(), 100)), Source::FILE_FIRST, 40},
        {"CRC bytes in the wrong order", "C6B8", fw::BuildLegacyFile8K(FirstHalf(), swappedCrc), Source::BUILTIN_B, 35},
        {"version 35 is not newer", "C6B8", fw::BuildLegacyFile8K(FirstHalf(), fw::BuildLegacyImage(35, 3)),
         Source::BUILTIN_B, 35},
        {"version 36 is newer", "C6B8", fw::BuildLegacyFile8K(FirstHalf(), fw::BuildLegacyImage(36, 3)),
         Source::FILE_SECOND, 36},
        {"5,000 bytes", "C5A1", fiveThousand, Source::BUILTIN_A, 35},
        {"empty file", "C5A1", std::vector<uint8_t>{}, Source::BUILTIN_A, 35},
        {"8,193 bytes", "C6B8", tooLong, Source::BUILTIN_B, 35},
    };
}

}  // namespace

// Calls the loader directly, with a fresh rig for each case, so no file, mode or counter carries
// over from one case to the next.
TEST(ChipFirmwareLegacy, ImageChoiceByChipAndFile) {
    for (const FileCase& c : FileCases()) {
        SCOPED_TRACE(c.name);
        LegacyRig rig(c.model);
        if (c.file) rig.folder.Write(fw::LEGACY_FILE, *c.file);

        EXPECT_EQ(NDIS_STATUS_SUCCESS, NICLoadFirmware(rig.adapter.get()));
        EXPECT_EQ(0, rig.adapter->Chip.VornMcuFlag);
        EXPECT_EQ(Expected(c.source, c.file.value_or(std::vector<uint8_t>{})), rig.adapter.legacy().StartedProgram());
        // One image and no more, even when the file holds two.
        EXPECT_EQ(4096u, rig.adapter.legacy().ProgramBytesWritten());
        EXPECT_EQ(c.version, rig.adapter->Chip.Fw.FirmwareVersion);
        rig.ExpectStarted();
        chipfw::ExpectFilesReleased();
    }
}

// The built-in images must keep the layout that files are held to: version in byte 4093, then the
// CRC over the 4094 bytes before it. Other tests here rely on version 35 to recognise a built-in
// image.
TEST(ChipFirmwareLegacy, BuiltInImagesAreIntactAtVersion35) {
    for (LegacyBuiltinImage which : {LEGACY_BUILTIN_A, LEGACY_BUILTIN_B, LEGACY_BUILTIN_C}) {
        const std::vector<uint8_t> image = chipfw::Bytes(LegacyBuiltinFirmware(which), LEGACY_FW_IMAGE_SIZE);
        EXPECT_EQ(35, image[4093]);
        // Checked with the builder's own CRC, not the loader's.
        const uint16_t crc = fw::Crc16Mcrf4xx(image.data(), 4094);
        // Low byte first: a CRC of 0x6F91 would be stored as 0x91, 0x6F.
        EXPECT_EQ(crc & 0xFF, image[4094]);
        EXPECT_EQ(crc >> 8, image[4095]);
    }
    // If A and B were equal, the image tests could not tell which of them was chosen.
    EXPECT_NE(chipfw::Bytes(LegacyBuiltinFirmware(LEGACY_BUILTIN_A), 4096),
              chipfw::Bytes(LegacyBuiltinFirmware(LEGACY_BUILTIN_B), 4096));
}

TEST(ChipFirmwareLegacy, CrcCheckAgreesWithTheStandardCrc) {
    // The well-known check value of this CRC. It ties the builder to the standard first, so that
    // the agreement with the loader below cannot come from both sharing one mistake.
    EXPECT_EQ(0x6F91, fw::Crc16Mcrf4xx(reinterpret_cast<const uint8_t*>("123456789"), 9));
    for (uint8_t seed = 1; seed < 6; ++seed) {
        std::vector<uint8_t> image = fw::BuildLegacyImage(static_cast<uint8_t>(40 + seed), seed);
        EXPECT_TRUE(LegacyFirmwareIntact(image.data()));
        // Covers both ends and the middle of the data, the version byte at 4093 and the two CRC
        // bytes themselves.
        for (size_t at : {size_t{0}, size_t{1}, size_t{2047}, size_t{4092}, size_t{4093}, size_t{4094}, size_t{4095}}) {
            EXPECT_FALSE(LegacyFirmwareIntact(Corrupted(image, at).data())) << "byte " << at;
        }
    }
    // For example 0x12 is 00010010, which reads backwards as 01001000, or 0x48. Palindromes such
    // as 0xA5 must come back unchanged.
    const std::pair<UCHAR, UCHAR> reversed[] = {{0x01, 0x80}, {0x80, 0x01}, {0x12, 0x48}, {0xF0, 0x0F}, {0xA5, 0xA5},
                                                {0x00, 0x00}, {0xFF, 0xFF}, {0x03, 0xC0}};
    // The cast makes a failure print a number; a UCHAR would be printed as a character.
    for (const auto& [in, out] : reversed) EXPECT_EQ(out, BitReverse(in)) << int(in);
}

// A mode word whose bits 0-1 say firmware is present means no download, but the MCU start
// sequence still runs.
TEST(ChipFirmwareLegacy, ModeWordSaysWhetherToDownload) {
    struct Case {
        const char* model;
        uint32_t modeWord;
        bool download;
    };
    // The value that means "present" depends on the chip: 2 for C6B8 and C5A1, 3 for C3D1 and
    // C3E8, and each group downloads on the other's value. Higher bits are ignored: 0xF2 & 3 is 2
    // and 0x13 & 3 is 3.
    const Case cases[] = {
        {"C6B8", 0x2, false}, {"C6B8", 0x3, true},  {"C6B8", 0x0, true},  {"C6B8", 0xF2, false},
        {"C3D1", 0x3, false}, {"C3D1", 0x2, true},  {"C3E8", 0x13, false}, {"C3E8", 0x1, true},
        {"C5A1", 0x2, false}, {"C5A1", 0x3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " mode " << c.modeWord);
        LegacyRig rig(c.model);
        rig.adapter.device().SetDeviceModeWord(c.modeWord);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, NICLoadFirmware(rig.adapter.get()));
        EXPECT_EQ(c.modeWord, rig.adapter->Chip.Fw.DeviceModeWord);
        EXPECT_EQ(c.download ? 4096u : 0u, rig.adapter.legacy().ProgramBytesWritten());
        // The folder is empty, so a download uses a built-in image; the same version is expected
        // when nothing is downloaded.
        EXPECT_EQ(35u, rig.adapter->Chip.Fw.FirmwareVersion);
        rig.ExpectStarted();
    }
}

// A C8F1 image of version 232 or 222 selects built-in image C for the next load without a
// usable file; a device that reports its firmware present clears the mode again.
TEST(ChipFirmwareLegacy, C8F1ModeFollowsTheFileVersion) {
    for (UCHAR version : {UCHAR{232}, UCHAR{222}, UCHAR{100}}) {
        SCOPED_TRACE(int(version));
        LegacyRig rig("C8F1");
        // Version 100 is the control: it is newer than 35 and gets downloaded like the others, but
        // must leave the mode off.
        const bool mode = version != 100;
        rig.folder.Write(fw::LEGACY_FILE, fw::BuildLegacyFile8K(FirstHalf(), fw::BuildLegacyImage(version, 9)));
        ASSERT_EQ(NDIS_STATUS_SUCCESS, NICLoadFirmware(rig.adapter.get()));
        EXPECT_EQ(version, rig.adapter->Chip.Fw.FirmwareVersion);
        EXPECT_EQ(mode ? 1 : 0, rig.adapter->Chip.Fw.C8F1FwMode);

        // Next load: no file, the device lost its firmware.
        rig.folder.Remove(fw::LEGACY_FILE);
        // Needed for a second download. With the started firmware still reported as present, this
        // load would send nothing and clear the mode, as the third load below does.
        rig.adapter.device().SetDeviceModeWord(0);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, NICLoadFirmware(rig.adapter.get()));
        EXPECT_EQ(Expected(mode ? Source::BUILTIN_C : Source::BUILTIN_B, {}), rig.adapter.legacy().StartedProgram());
        EXPECT_EQ(35u, rig.adapter->Chip.Fw.FirmwareVersion);
        // The mode survives this load although the image just sent has version 35: falling back to
        // a built-in image does not reset it.
        EXPECT_EQ(mode ? 1 : 0, rig.adapter->Chip.Fw.C8F1FwMode);

        // The started MCU now reports its firmware: no download, mode cleared.
        const uint64_t written = rig.adapter.legacy().ProgramBytesWritten();
        ASSERT_EQ(NDIS_STATUS_SUCCESS, NICLoadFirmware(rig.adapter.get()));
        EXPECT_EQ(written, rig.adapter.legacy().ProgramBytesWritten());
        EXPECT_EQ(0, rig.adapter->Chip.Fw.C8F1FwMode);
        // Three loads, three starts: the last one counts although it downloaded nothing.
        rig.ExpectStarted(3);
    }
}

// A file that opens but cannot be mapped is not read: the built-in image goes, the file
// is closed.
TEST(ChipFirmwareLegacy, UnmappableFileFallsBackToTheBuiltInImage) {
    LegacyRig rig("C6B8");
    // The second half is valid and has version 41, so it would be chosen if the mapping worked;
    // the fallback can only come from the failed mapping.
    rig.folder.Write(fw::LEGACY_FILE, fw::BuildLegacyFile8K(FirstHalf(), SecondHalf()));
    qx::platform::ndis::FailNextFileMap();
    EXPECT_EQ(NDIS_STATUS_SUCCESS, NICLoadFirmware(rig.adapter.get()));
    EXPECT_EQ(Expected(Source::BUILTIN_B, {}), rig.adapter.legacy().StartedProgram());
    EXPECT_EQ(35u, rig.adapter->Chip.Fw.FirmwareVersion);
    chipfw::ExpectFilesReleased();
}

TEST(ChipFirmwareLegacy, FailedProgramWriteFailsAtOnceAndReleasesTheFile) {
    LegacyRig rig("C6B8");
    rig.folder.Write(fw::LEGACY_FILE, fw::BuildLegacyFile8K(FirstHalf(), SecondHalf()));
    // The fault stays on for every write to this index, so repeating the write cannot get past it.
    // The writes before it succeed, which is why 0x10 bytes are counted below.
    rig.adapter.device().InjectFault(qx::sim::UsbFault::ControlRequest(0x02).WithIndex(0x3010).Fail(STATUS_UNSUCCESSFUL).Always());
    EXPECT_EQ(NDIS_STATUS_FAILURE, NICLoadFirmware(rig.adapter.get()));
    rig.adapter.device().ClearFaults();
    EXPECT_EQ(0u, rig.adapter.legacy().StartCount());
    EXPECT_EQ(0x10u, rig.adapter.legacy().ProgramBytesWritten());  // the words before the failed one
    EXPECT_TRUE(rig.adapter.Requests(0x01, 0x0008).empty());      // no MCU start
    chipfw::ExpectFilesReleased();
}

// A chip whose version word never becomes valid gets no firmware.
TEST(ChipFirmwareLegacy, InvalidVersionWordFails) {
    // All zeros and all ones both count as invalid.
    for (uint32_t word : {0x00000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(word);
        LegacyRig rig("C6B8");
        rig.adapter.device().WriteMac32(0x1000, word);
        const auto before = qx::platform::ClockNow();
        EXPECT_EQ(NDIS_STATUS_FAILURE, NICLoadFirmware(rig.adapter.get()));
        // The failure must not come at once: the loader has to give the word at least 501 waits of
        // 10 microseconds, 5,010 in all, to become valid. This is a lower bound, so extra delays
        // do not break the test.
        EXPECT_GE(qx::platform::ClockNow() - before, 501 * 10 * qx::platform::kTicksPerUs);
        EXPECT_EQ(0u, rig.adapter.legacy().ProgramBytesWritten());
        EXPECT_EQ(0u, rig.adapter.legacy().StartCount());
    }
}
