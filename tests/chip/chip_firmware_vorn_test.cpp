// Vorn firmware and ROM patch download: the exact chunk sequence per chip group (targets,
// lengths, information words, the bytes that land in MCU memory), the start request, the
// built-in images, the refusal of short and inconsistent files, the missing files, the
// applied-patch semaphore, and every failure of the chunk handshake.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "driver/chip/firmware.h"
#include "sim/device/usb_fault.h"
#include "tests/support/chip_firmware_support.h"

namespace {

namespace fw = qx::sim::fw;
using chipfw::FwAdapter;
using qx::sim::VornChunkRecord;

// What the tests compare of a chunk: where it goes and how long it is. The defaulted equality lets
// a whole expected sequence be checked against the recorded one in a single EXPECT_EQ, so order
// counts too.
struct Chunk {
    uint32_t target;
    uint32_t length;
    bool operator==(const Chunk&) const = default;
};

// Lets gtest print a mismatch readably. The stream is set back to decimal before the length, which
// would otherwise come out in hex like the target.
std::ostream& operator<<(std::ostream& out, const Chunk& c) {
    return out << std::hex << "{0x" << c.target << ", " << std::dec << c.length << "}";
}

// A segment as chunks of at most `piece` bytes.
void AddSegment(std::vector<Chunk>& out, uint32_t target, uint32_t length, uint32_t piece = 8192) {
    // A length of 0 adds no chunk. 20,000 bytes to 0x80040 give {0x80040, 8192}, {0x82040, 8192}
    // and {0x84040, 3616}: each target moves on by the piece size and the last piece takes what is
    // left.
    for (uint32_t offset = 0; offset < length; offset += piece) out.push_back({target + offset, std::min(piece, length - offset)});
}

// The ROM patch: each piece of at most 2,048 bytes is a segment of its own.
void AddPatch(std::vector<Chunk>& out, uint32_t bodyLength) { AddSegment(out, 0x90000, bodyLength, 2048); }

// Reduces the loader's records to target and length, so that they compare with an expected list.
// The framing fields dropped here are checked by ExpectChunkFraming on the full records.
std::vector<Chunk> Seen(const std::vector<VornChunkRecord>& records) {
    std::vector<Chunk> chunks;
    for (const auto& r : records) chunks.push_back({r.target, r.length});
    return chunks;
}

// Every chunk is framed as a firmware chunk: length, packet type 2, no id, tag or port;
// the transfer carries the 4 trailing zero bytes.
void ExpectChunkFraming(const std::vector<VornChunkRecord>& records) {
    for (const auto& r : records) {
        // The shift binds tighter than the OR, so this is length | 0x10000000: a chunk of 8,192
        // bytes has the information word 0x10002000.
        EXPECT_EQ(r.length | 2u << 27, r.infoWord);
        // The 8 extra bytes are the 32-bit information word in front and the 4 zero bytes behind:
        // a 2,048-byte piece travels as 2,056 bytes.
        EXPECT_EQ(r.length + 8u, r.transferLength);
        EXPECT_EQ(r.length, r.announcedLength) << "Ext1 0x0234 announced the chunk's length";
    }
}

// Overwrites four bytes in place, lowest byte first. The buffer must already hold at + 4 bytes, as
// nothing is grown or checked here.
void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// One simulated chip with its own firmware folder. The folder is declared first, so it exists
// before the adapter is built and outlives it. Tests write their files and set registers or faults
// before they call the download.
struct VornRig {
    explicit VornRig(const char* model, const qx::sim::SimUsbDeviceOptions& options = {}) : adapter(model, options) {}
    chipfw::FirmwareFolder folder;
    FwAdapter adapter;

    QXMPAdapter* pAd() { return adapter.get(); }
    qx::sim::SimVornFwLoader& loader() { return adapter.vorn(); }
    // Bit 0 of Ext1 0x0230 is the sign that the MCU runs. Some tests also set it beforehand to
    // pose as a chip whose MCU is already up.
    bool Running() { return (adapter.device().ReadExt1_32(0x0230) & 1) != 0; }
    // The ROM patch commands are logged under the same 0x01/0x12 pair but with request type 0x20.
    // Filtering on 0x40 leaves the firmware start requests, so the counts in the tests are not
    // raised by a patch.
    std::vector<qx::sim::ControlLogEntry> StartRequests() {
        std::vector<qx::sim::ControlLogEntry> starts;
        for (auto& e : adapter.Requests(0x01, 0x12))
            if (e.setup.requestType == 0x40) starts.push_back(e);
        return starts;
    }
    // This code and the one below are not cleared by a successful retry: after a first attempt
    // that failed and a second that loaded, they still tell why the first one failed.
    ULONG FwError() { return adapter.driver().VornFwLoadError.Read(); }
    ULONG ChunkError() { return adapter.driver().VornChunkError.Read(); }
};

// One image shape on one chip model, with the addresses its segments must reach. The recipe's ILM
// length includes the 64-byte head, which goes separately, so the ILM segment is always 64 bytes
// shorter than the recipe says.
struct GroupCase {
    const char* model;
    fw::VornImageSpec recipe;
    uint32_t ilmTarget;
    std::optional<uint32_t> dlmTarget;  // none: no DLM segment
    bool headByChunk;                   // E1F6 class: head to 0x80000, start without data
};

// The lengths sit on the edges of the 8,192-byte split. ILM 8,256 leaves a body of exactly one
// full chunk, ILM 65 leaves a single byte, and DLM 16,385 needs two full chunks plus one of 1
// byte.
const GroupCase kGroups[] = {
    // ILM of 20,064 bytes: its 20,000 bytes after the head go as 8,192 + 8,192 + 3,616.
    {"E1F6", {20064, 9000, 0x0206, 0x31}, 0x80040, 0x110800, true},
    {"E1B5", {4096, 100, 0x0207, 0x32}, 0x80040, 0x110800, true},
    {"E1A8", {8256, 8192, 0x0208, 0x33}, 0x80040, 0x110800, true},
    {"E1C7", {65, 1, 0x0209, 0x34}, 0x80040, 0x110800, true},
    {"E100", {20064, 9000, 0x020A, 0x35}, 0x80040, 0x110800, true},
    {"E1B3", {20064, 6000, 0x0105, 0x36}, 0x40, 0x80000, false},
    {"E1D9", {30000, 16385, 0x0106, 0x37}, 0x40, 0x80000, false},
    {"E1A4", {12000, 0, 0x0103, 0x38}, 0x40, std::nullopt, false},
    {"E1A4", {12000, 500, 0x0104, 0x39}, 0x40, std::nullopt, false},  // a DLM in the file is not sent
};

// Three pieces. The firmware chunk count in the test below subtracts that 3 as a literal, so a
// body length that splits into another number of pieces must change it as well.
constexpr uint32_t kPatchBody = 5000;  // pieces of 2,048, 2,048, 904

}  // namespace

// Builds the expected sequence from the table alone and compares it with what the simulated loader
// recorded, then checks the effects: memory contents, start request, version, flags and counters.
TEST(ChipFirmwareVorn, EveryGroupLoadsWithTheExactChunkSequence) {
    for (const GroupCase& g : kGroups) {
        SCOPED_TRACE(testing::Message() << g.model << " ILM " << g.recipe.ilmLength << " DLM " << g.recipe.dlmLength);
        VornRig rig(g.model);
        const std::vector<uint8_t> image = fw::BuildVornImage(g.recipe);
        const fw::VornImageParts parts = fw::SplitVornImage(image);
        const qx::sim::ChipGroup group = rig.adapter.device().Model().group;
        // The file name follows from the device's chip group, not from the model string, so models
        // of one group look for the same file.
        rig.folder.Write(fw::VornFileNameFor(group), image);
        const std::vector<uint8_t> patch = fw::BuildRomPatch(kPatchBody);
        rig.folder.Write(fw::ROM_PATCH_FILE, patch);

        ASSERT_EQ(NDIS_STATUS_SUCCESS, NICLoadFirmware(rig.pAd()));

        std::vector<Chunk> expected;
        // The order is part of the check: ROM patch, ILM, DLM, and last the head. The flag for
        // sending the head by chunk also marks the chips that take a ROM patch.
        if (g.headByChunk) AddPatch(expected, kPatchBody);
        AddSegment(expected, g.ilmTarget, g.recipe.ilmLength - 64);
        if (g.dlmTarget) AddSegment(expected, *g.dlmTarget, g.recipe.dlmLength);
        // The head fills the 64 bytes from 0x80000 up to 0x80040, right below the ILM body, so
        // together they form the complete ILM in memory.
        if (g.headByChunk) expected.push_back({0x80000, 64});
        const auto records = rig.loader().Chunks();
        EXPECT_EQ(expected, Seen(records));
        ExpectChunkFraming(records);

        // The bytes that landed in MCU memory.
        EXPECT_EQ(parts.ilmBody, rig.loader().Memory(g.ilmTarget, g.recipe.ilmLength - 64));
        // Without a DLM target nothing is looked up here. A DLM that was sent nevertheless would
        // already have failed the sequence comparison as an extra chunk.
        if (g.dlmTarget) {
            EXPECT_EQ(parts.dlm, rig.loader().Memory(*g.dlmTarget, g.recipe.dlmLength));
        }
        if (g.headByChunk) {
            // The first 30 bytes of the patch file are its header and stay behind: of the 5,030
            // bytes, the 5,000 from offset 30 on land at 0x90000.
            EXPECT_EQ(std::vector<uint8_t>(patch.begin() + 30, patch.end()), rig.loader().Memory(0x90000, kPatchBody));
            EXPECT_EQ(2u, rig.adapter.romPatch().Commands().size());
            // Bit 0 of Ext1 0x0208 is the chip's own report that the patch is applied, here set by
            // the download and not by the test.
            EXPECT_EQ(1u, rig.adapter.device().ReadExt1_32(0x0208) & 1);
        }

        // One start: without data after the head went by chunk, else the head as its data.
        const auto starts = rig.StartRequests();
        ASSERT_EQ(1u, starts.size());
        EXPECT_EQ(g.headByChunk ? std::vector<uint8_t>{} : parts.head, starts[0].data);
        // Whichever way the head travelled, the MCU must start with the same 64 bytes.
        EXPECT_EQ(parts.head, rig.loader().StartHead());
        EXPECT_TRUE(rig.Running());
        EXPECT_EQ(parts.version, rig.pAd()->Chip.Fw.FirmwareVersion);
        EXPECT_EQ(1, rig.pAd()->Chip.VornMcuFlag);
        // The chunk counter counts the firmware's chunks (the patch had its own run).
        const size_t firmwareChunks = expected.size() - (g.headByChunk ? 3 : 0);
        // For the first table row, the ILM gives 3 chunks, the DLM 2 (8,192 + 808) and the head 1.
        // With the patch the list has 9 entries, and 9 - 3 = 6 is what the register must hold.
        EXPECT_EQ(firmwareChunks, rig.adapter.device().ReadMac32(0x09A8));
        EXPECT_EQ(0u, rig.FwError());
        EXPECT_EQ(0u, rig.ChunkError());
        EXPECT_EQ(0, rig.pAd()->Usb.BulkOut.VornFwDownloadActive.Read());
        chipfw::ExpectFilesReleased();
    }
}

// Jx4x and E1A4 chips without a usable file load their built-in image.
TEST(ChipFirmwareVorn, BuiltInImagesWithoutAFile) {
    struct Case {
        const char* model;
        bool emptyFile;
        const UCHAR* image;
        uint32_t size;
        bool dlm;
    };
    // A missing file and an empty one must both lead to the built-in image. E1B3 and E1D9 share
    // one image and get its DLM; E1A4 has its own and gets none.
    const Case cases[] = {
        {"E1B3", false, VornBuiltinFirmwareJx4x(), VORN_BUILTIN_SIZE_JX4X, true},
        {"E1D9", true, VornBuiltinFirmwareJx4x(), VORN_BUILTIN_SIZE_JX4X, true},
        {"E1A4", false, VornBuiltinFirmwareE1A4(), VORN_BUILTIN_SIZE_E1A4, false},
        {"E1A4", true, VornBuiltinFirmwareE1A4(), VORN_BUILTIN_SIZE_E1A4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << (c.emptyFile ? " empty file" : " no file"));
        VornRig rig(c.model);
        if (c.emptyFile) rig.folder.Write(fw::VornFileNameFor(rig.adapter.device().Model().group), {});
        ASSERT_EQ(NDIS_STATUS_SUCCESS, NICLoadFirmware(rig.pAd()));

        const fw::VornImageParts parts = fw::SplitVornImage(chipfw::Bytes(c.image, c.size));
        // The 32 is the file header. The sum includes the DLM length on E1A4 too, even though that
        // chip is not sent a DLM.
        EXPECT_EQ(c.size, 32 + parts.ilmLength + parts.dlmLength) << "the header describes the whole image";
        std::vector<Chunk> expected;
        AddSegment(expected, 0x40, parts.ilmLength - 64);
        if (c.dlm) AddSegment(expected, 0x80000, parts.dlmLength);
        EXPECT_EQ(expected, Seen(rig.loader().Chunks()));
        EXPECT_EQ(parts.ilmBody, rig.loader().Memory(0x40, parts.ilmLength - 64));
        EXPECT_EQ(parts.head, rig.loader().StartHead());
        EXPECT_EQ(parts.version, rig.pAd()->Chip.Fw.FirmwareVersion);
        EXPECT_TRUE(rig.Running());
        chipfw::ExpectFilesReleased();
    }
}

// An E1F6-class chip has no built-in image: without its file the download fails (and the
// chip gets the function-set recovery command), it never reports success.
TEST(ChipFirmwareVorn, E1F6ClassWithoutFirmwareFileFails) {
    for (bool emptyFile : {false, true}) {
        SCOPED_TRACE(emptyFile ? "empty file" : "no file");
        VornRig rig("E1F6");
        qx::sim::SimVornMcu& mcu = rig.adapter.mcu();
        // A good patch is in place, so the failure can come from the firmware file alone. The
        // patch goes first, which is why its chunks are expected although the download fails.
        rig.folder.Write(fw::ROM_PATCH_FILE, fw::BuildRomPatch(kPatchBody));
        if (emptyFile) rig.folder.Write(fw::VORN_FILE_E1F6, {});

        EXPECT_EQ(NDIS_STATUS_FAILURE, NICLoadFirmware(rig.pAd()));
        EXPECT_EQ(VORN_FW_ERROR_NO_FILE, rig.FwError());
        std::vector<Chunk> expected;
        AddPatch(expected, kPatchBody);
        EXPECT_EQ(expected, Seen(rig.loader().Chunks())) << "only the patch went out";
        EXPECT_TRUE(rig.StartRequests().empty());
        EXPECT_FALSE(rig.Running());
        const auto commands = mcu.Commands();
        // The recovery command shows up in the MCU's own command log. It must be there exactly
        // once.
        ASSERT_EQ(1u, commands.size());
        EXPECT_EQ(1, commands[0].id);
        EXPECT_EQ((std::vector<uint8_t>{8, 0, 0, 0, 1, 0, 0, 0}), commands[0].payload);
        chipfw::ExpectFilesReleased();
    }
}

// Short or inconsistent files are refused before a byte is sent, and never read past their end.
TEST(ChipFirmwareVorn, ShortOrInconsistentFilesAreRefused) {
    // 32 + 20,064 + 6,000 = 26,096 bytes. The cases below either cut this file or change its
    // header lengths, so each has one thing wrong.
    const std::vector<uint8_t> good = fw::BuildVornImage({20064, 6000, 0x0105, 0x40});
    // Rewrites the two length fields at offsets 0 and 4 on a copy. The file keeps its real size,
    // so header and contents disagree.
    auto withHeader = [&](uint32_t ilm, uint32_t dlm) {
        std::vector<uint8_t> image = good;
        PutLe32(image, 0, ilm);
        PutLe32(image, 4, dlm);
        return image;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        ULONG error;
    };
    // Two cases aim at 32-bit overflow. 32 + 0xFFFFFFF0 + 6,000 wraps to 6,016, and the wrapped
    // DLM length brings the sum to exactly 2^32, so to 0; both would look smaller than the file.
    // The last two declare lengths that fit in the file, but an ILM of 64 bytes or less leaves no
    // body after the head, hence the other error code.
    const Case cases[] = {
        {"shorter than the header", std::vector<uint8_t>(good.begin(), good.begin() + 20), VORN_FW_ERROR_BAD_HEADER},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 32), VORN_FW_ERROR_BAD_HEADER},
        {"truncated DLM", std::vector<uint8_t>(good.begin(), good.end() - 100), VORN_FW_ERROR_BAD_HEADER},
        {"truncated ILM", std::vector<uint8_t>(good.begin(), good.begin() + 32 + 10000), VORN_FW_ERROR_BAD_HEADER},
        {"DLM one byte too long", withHeader(20064, 6001), VORN_FW_ERROR_BAD_HEADER},
        {"ILM length near 4 GB", withHeader(0xFFFFFFF0u, 6000), VORN_FW_ERROR_BAD_HEADER},
        {"DLM length wraps the sum", withHeader(20064, 0xFFFFFFFFu - 20064 - 31), VORN_FW_ERROR_BAD_HEADER},
        {"ILM of 64 bytes", withHeader(64, 100), VORN_FW_ERROR_IMAGE_TOO_SHORT},
        {"ILM of 0 bytes", withHeader(0, 100), VORN_FW_ERROR_IMAGE_TOO_SHORT},
    };
    // E1B3 sends a DLM, E1A4 does not, and E1F6 takes a ROM patch first. A truncated DLM must be
    // refused on E1A4 too: the file is checked as a whole, not just the part that would be sent.
    for (const char* model : {"E1B3", "E1A4", "E1F6"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << model << ": " << c.name);
            VornRig rig(model);
            rig.folder.Write(fw::VornFileNameFor(rig.adapter.device().Model().group), c.file);
            rig.folder.Write(fw::ROM_PATCH_FILE, fw::BuildRomPatch(kPatchBody));

            EXPECT_EQ(NDIS_STATUS_FAILURE, NICLoadFirmware(rig.pAd()));
            EXPECT_EQ(c.error, rig.FwError());
            // On E1F6 the patch may have gone out before the firmware file was looked at. Chunks
            // within 0x90000 to 0x91387 are therefore accepted, and one at an ILM, DLM or head
            // address fails the test.
            for (const auto& chunk : rig.loader().Chunks()) {
                EXPECT_GE(chunk.target, 0x90000u) << "only ROM-patch chunks";
                EXPECT_LT(chunk.target, 0x90000u + kPatchBody);
            }
            EXPECT_TRUE(rig.StartRequests().empty());
            chipfw::ExpectFilesReleased();
        }
    }
}

// On a chip that takes a ROM patch, an unusable patch file stops the whole download: no chunk, no
// patch command and no start.
TEST(ChipFirmwareVorn, RomPatchFileRules) {
    struct Case {
        const char* name;
        std::optional<std::vector<uint8_t>> patch;
    };
    // 30 bytes of header and 100 of body. Cutting at 12 breaks the header; cutting at 30 keeps it
    // whole with nothing to send.
    const std::vector<uint8_t> full = fw::BuildRomPatch(100);
    const Case cases[] = {
        {"missing", std::nullopt},
        {"empty", std::vector<uint8_t>{}},
        {"shorter than its header", std::vector<uint8_t>(full.begin(), full.begin() + 12)},
        {"header without body", std::vector<uint8_t>(full.begin(), full.begin() + 30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VornRig rig("E1F6");
        // The firmware file is good in each case, so the failure is due to the patch.
        rig.folder.Write(fw::VORN_FILE_E1F6, fw::BuildVornImage(fw::DefaultVornSpec(qx::sim::ChipGroup::E1F6)));
        // An empty optional leaves the file out, while an empty vector writes a file of 0 bytes;
        // the two cases differ just here.
        if (c.patch) rig.folder.Write(fw::ROM_PATCH_FILE, *c.patch);
        EXPECT_EQ(NDIS_STATUS_FAILURE, NICLoadFirmware(rig.pAd()));
        EXPECT_TRUE(rig.loader().Chunks().empty());
        EXPECT_TRUE(rig.adapter.romPatch().Commands().empty());
        EXPECT_TRUE(rig.StartRequests().empty()) << "no firmware without the patch";
        chipfw::ExpectFilesReleased();
    }
}

// A patch the chip reports applied is not sent again; MAC 0x02B0 bit 0 records it.
TEST(ChipFirmwareVorn, AppliedPatchIsNotSentAgain) {
    struct Case {
        uint16_t revision;
        uint16_t reg;
        uint32_t bits;
        uint32_t dlmTarget;
    };
    // Where the patch is reported depends on the revision: bit 0 of Ext1 0x0208 for 0x22 and 0x30,
    // and either bit 0 or bit 1 of Ext1 0x0230 for 0x21. The DLM address differs as well, 0x110000
    // for 0x21 against 0x110800.
    const Case cases[] = {
        {0x22, 0x0208, 0x1, 0x110800},
        {0x30, 0x0208, 0x1, 0x110800},
        {0x21, 0x0230, 0x2, 0x110000},
        {0x21, 0x0230, 0x1, 0x110000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "revision " << c.revision << " reg " << c.reg << " bits " << c.bits);
        qx::sim::SimUsbDeviceOptions options;
        options.revision = c.revision;
        VornRig rig("E1F6", options);
        rig.folder.WriteStandardSet();
        rig.adapter.device().WriteExt1_32(c.reg, c.bits);
        // Bit 8 is set beforehand to show that the driver keeps the other bits when it records the
        // patch: 0x100 must become 0x101, not 0x1.
        rig.adapter.device().WriteMac32(0x02B0, 0x100);

        ASSERT_EQ(NDIS_STATUS_SUCCESS, NICLoadFirmware(rig.pAd()));
        EXPECT_EQ(0x101u, rig.adapter.device().ReadMac32(0x02B0));
        EXPECT_TRUE(rig.adapter.romPatch().Commands().empty());
        const auto chunks = rig.loader().Chunks();
        ASSERT_FALSE(chunks.empty());
        EXPECT_EQ(0x80040u, chunks.front().target) << "the firmware comes first";
        bool dlmSeen = false;
        // Looks for the first DLM chunk by its address; any later ones lie further on and do not
        // matter here.
        for (const auto& chunk : chunks) dlmSeen |= chunk.target == c.dlmTarget;
        EXPECT_TRUE(dlmSeen) << "DLM target by revision";
    }
}

// The patch is sent and applied by two class requests; the chip confirms it from revision
// 0x22 on. Lower revisions have no register to confirm it: the download fails.
TEST(ChipFirmwareVorn, PatchIsAppliedAndConfirmed) {
    // What the chip is and does, against the result. With revision 0x21 the commands go out just
    // as with 0x22, but the result is a failure even though the chip does not refuse.
    struct Case {
        uint16_t revision;
        bool refuse;
        NDIS_STATUS result;
    };
    for (const Case& c : {Case{0x22, false, NDIS_STATUS_SUCCESS}, Case{0x22, true, NDIS_STATUS_FAILURE},
                          Case{0x21, false, NDIS_STATUS_FAILURE}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.revision << (c.refuse ? " refused" : ""));
        qx::sim::SimUsbDeviceOptions options;
        options.revision = c.revision;
        VornRig rig("E1F6", options);
        rig.folder.WriteStandardSet();
        rig.adapter.device().WriteExt1_32(0x0230, 0x100);
        rig.adapter.romPatch().RefuseApply(c.refuse);

        // Calls the patch step directly, so the chunks and commands recorded come from a single
        // run, without firmware chunks or a second attempt mixed in.
        EXPECT_EQ(c.result, LoadVornROMPatch(rig.pAd()));
        std::vector<Chunk> expected;
        AddPatch(expected, 5000);
        EXPECT_EQ(expected, Seen(rig.loader().Chunks()));
        const auto commands = rig.adapter.romPatch().Commands();
        ASSERT_EQ(2u, commands.size());
        // The two commands must arrive in this order and byte for byte, in the refused case as
        // well: a refusal shows up after they were sent.
        EXPECT_EQ(std::vector<uint8_t>(std::begin(ROM_PATCH_COMMAND_1), std::end(ROM_PATCH_COMMAND_1)), commands[0]);
        EXPECT_EQ(std::vector<uint8_t>(std::begin(ROM_PATCH_COMMAND_2), std::end(ROM_PATCH_COMMAND_2)), commands[1]);
        for (const auto& e : rig.adapter.Requests(0x01, 0x12)) EXPECT_EQ(0x20, e.setup.requestType);
        // The mask leaves out the lowest byte, where the status bits are, and looks for the 0x100
        // written before the download.
        if (c.revision < 0x22) {
            EXPECT_EQ(0x100u, rig.adapter.device().ReadExt1_32(0x0230) & 0xFFFF00)
                << "the value read first is written back before the commands";
        }
        // Stays clear even when the patch was just applied with success. The bit is recorded on a
        // download that finds the patch already there.
        EXPECT_EQ(0, rig.adapter.device().ReadMac32(0x02B0) & 1);
        chipfw::ExpectFilesReleased();
    }
}

// ---- the chunk handshake and its failures ----

TEST(ChipFirmwareVorn, ChunkNotReportedDoneFailsAndIsRetriedOnce) {
    VornRig rig("E1B3");
    rig.folder.WriteStandardSet();
    // Withholds the report for one chunk: the first attempt stops in the ILM and the second goes
    // through. The codes checked below are those of the first attempt, and the single start
    // request belongs to the second.
    rig.loader().WithholdChunkDone(1);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, NICLoadFirmware(rig.pAd()));
    EXPECT_EQ(VORN_CHUNK_ERROR_NOT_DONE, rig.ChunkError());
    EXPECT_EQ(VORN_FW_ERROR_ILM, rig.FwError());
    EXPECT_EQ(1u, rig.StartRequests().size());
    EXPECT_TRUE(rig.Running());

    VornRig always("E1B3");
    always.folder.WriteStandardSet();
    // With -1 the report never comes, so both attempts end at their first chunk and neither
    // reaches the start request.
    always.loader().WithholdChunkDone(-1);
    EXPECT_EQ(NDIS_STATUS_FAILURE, NICLoadFirmware(always.pAd()));
    EXPECT_EQ(VORN_CHUNK_ERROR_NOT_DONE, always.ChunkError());
    EXPECT_EQ(2u, always.loader().Chunks().size()) << "one chunk per attempt";
    EXPECT_TRUE(always.StartRequests().empty());
}

// The chunk is reported done, but with another length than was sent. The segment fails on that
// comparison, so just the ILM code is set and the chunk code stays at none.
TEST(ChipFirmwareVorn, WrongLengthTakenFailsTheSegment) {
    VornRig rig("E1A4");
    rig.folder.WriteStandardSet();
    rig.loader().MisreportChunkLength(-1);
    EXPECT_EQ(NDIS_STATUS_FAILURE, NICLoadFirmware(rig.pAd()));
    EXPECT_EQ(VORN_FW_ERROR_ILM, rig.FwError());
    EXPECT_EQ(VORN_CHUNK_ERROR_NONE, rig.ChunkError()) << "a length mismatch sets no chunk code";
    EXPECT_TRUE(rig.StartRequests().empty());
}

TEST(ChipFirmwareVorn, FailedChunkTransferFailsTheSegment) {
    VornRig rig("E1D9");
    rig.folder.WriteStandardSet();
    // Firmware chunks leave by the first bulk-out endpoint, so a fault on it hits them and spares
    // the control requests.
    const uint8_t commandEndpoint = rig.adapter.device().BulkOutEndpointAddresses().front();
    rig.adapter.device().InjectFault(qx::sim::UsbFault::Endpoint(commandEndpoint).Fail(STATUS_UNSUCCESSFUL).Always());
    EXPECT_EQ(NDIS_STATUS_FAILURE, NICLoadFirmware(rig.pAd()));
    rig.adapter.device().ClearFaults();
    EXPECT_EQ(VORN_CHUNK_ERROR_TRANSFER, rig.ChunkError());
    EXPECT_EQ(VORN_FW_ERROR_ILM, rig.FwError());
    // The fault stops the transfer before the loader gets anything, unlike a withheld report,
    // where the chunk is recorded.
    EXPECT_TRUE(rig.loader().Chunks().empty());
    EXPECT_EQ(0, rig.pAd()->Usb.McuCmdTx.InUse.Read()) << "the command buffer is free again";
    // The chip still takes commands and firmware afterwards.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, NICLoadFirmware(rig.pAd()));
}

// No completion within a second: the segment fails with the time-out code.
TEST(ChipFirmwareVorn, ChunkWithoutCompletionTimesOut) {
    VornRig rig("E1B3");
    rig.folder.WriteStandardSet();
    const uint8_t commandEndpoint = rig.adapter.device().BulkOutEndpointAddresses().front();
    // Two seconds of delay outlast the one-second wait. The fault applies once, so the second
    // download at the end is not held up.
    rig.adapter.device().InjectFault(
        qx::sim::UsbFault::Endpoint(commandEndpoint).Delay(2 * qx::platform::kTicksPerSecond).Once());
    // LoadVornFW makes one attempt, which keeps the measured time down to a single time-out. It is
    // checked as a lower bound only, since the other steps take time as well.
    const auto before = qx::platform::ClockNow();
    EXPECT_EQ(NDIS_STATUS_FAILURE, LoadVornFW(rig.pAd()));
    EXPECT_GE(qx::platform::ClockNow() - before, qx::platform::kTicksPerSecond);
    EXPECT_EQ(VORN_CHUNK_ERROR_TIMEOUT, rig.ChunkError());
    EXPECT_EQ(VORN_FW_ERROR_ILM, rig.FwError());
    // The late completion frees the command buffer; the next download goes through.
    NdisMSleep(2000000);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, LoadVornFW(rig.pAd()));
}

// A chunk the scheduler may not send (bulk-out recovery pending) times out and is taken
// back: no stale packet stays marked for the pipe.
TEST(ChipFirmwareVorn, UnsentChunkIsTakenBack) {
    VornRig rig("E1B3");
    rig.folder.WriteStandardSet();
    // With this flag set the packet is queued but not sent, so the wait for its completion runs
    // out.
    QXMPSetFlag(rig.pAd(), ADAPTER_FLAG_BULKOUT_RESET);
    EXPECT_EQ(NDIS_STATUS_FAILURE, LoadVornFW(rig.pAd()));
    EXPECT_EQ(VORN_CHUNK_ERROR_TIMEOUT, rig.ChunkError());
    EXPECT_EQ(0, rig.pAd()->Usb.BulkOut.McuCmdPending.Read());
    EXPECT_EQ(0, rig.pAd()->Usb.McuCmdTx.InUse.Read());
    // The flag must be cleared before the kick; otherwise the scheduler would hold back a stale
    // packet and the last check would pass without proving anything.
    QXMPClearFlag(rig.pAd(), ADAPTER_FLAG_BULKOUT_RESET);
    QXUSBKickBulkOut(rig.pAd());
    EXPECT_TRUE(rig.loader().Chunks().empty()) << "nothing went out late";
}

TEST(ChipFirmwareVorn, FirmwareThatNeverStartsFails) {
    VornRig rig("E1B3");
    rig.folder.WriteStandardSet();
    // The chunks all go through, and the MCU then does not come up. This shows that the retry
    // covers the start as well as the segments.
    rig.loader().RefuseStart(true);
    EXPECT_EQ(NDIS_STATUS_FAILURE, NICLoadFirmware(rig.pAd()));
    EXPECT_EQ(2u, rig.StartRequests().size()) << "the download is tried twice";
    EXPECT_EQ(VORN_FW_ERROR_NONE, rig.FwError()) << "a start that times out sets no code";
}

TEST(ChipFirmwareVorn, UnmappableFileFailsOnceThenTheRetryLoads) {
    VornRig rig("E1B3");
    rig.folder.WriteStandardSet();
    // Fails the next mapping alone. E1B3 takes no ROM patch, so that is the firmware file, and the
    // second attempt can map it.
    qx::platform::ndis::FailNextFileMap();
    EXPECT_EQ(NDIS_STATUS_SUCCESS, NICLoadFirmware(rig.pAd()));
    EXPECT_EQ(VORN_FW_ERROR_MAP, rig.FwError());
    EXPECT_EQ(1u, rig.StartRequests().size());
    chipfw::ExpectFilesReleased();
}

// The length is signed, so a negative one must be caught like 0 and not turn into a huge count.
// The pointer is valid, which leaves the length as the sole reason to fail.
TEST(ChipFirmwareVorn, SegmentShorterThanOneByteFails) {
    VornRig rig("E1B3");
    const UCHAR byte = 0;
    EXPECT_EQ(NDIS_STATUS_FAILURE, USB_Load_ILM_DLM(rig.pAd(), &byte, 0x40, 0));
    EXPECT_EQ(VORN_CHUNK_ERROR_LENGTH, rig.ChunkError());
    EXPECT_EQ(NDIS_STATUS_FAILURE, USB_Load_ILM_DLM(rig.pAd(), &byte, 0x40, -5));
    EXPECT_TRUE(rig.loader().Chunks().empty());
}

// A DLM length of 0 in the header fails the DLM segment on chips that send one.
TEST(ChipFirmwareVorn, EmptyDlmFailsWhereADlmIsSent) {
    VornRig rig("E1B3");
    // The header agrees with the file, 32 + 2,000 + 0 bytes, so it passes the header check and the
    // ILM goes out. The failure comes at the DLM segment, which has no byte to send; on E1A4 the
    // same length of 0 loads.
    rig.folder.Write(fw::VORN_FILE_JX4X, fw::BuildVornImage({2000, 0, 1, 1}));
    EXPECT_EQ(NDIS_STATUS_FAILURE, NICLoadFirmware(rig.pAd()));
    EXPECT_EQ(VORN_FW_ERROR_DLM, rig.FwError());
    EXPECT_EQ(VORN_CHUNK_ERROR_LENGTH, rig.ChunkError());
}

// ---- MCU reset, DMA set-up and the 16-bit vector block ----

TEST(ChipFirmwareVorn, RunningMcuIsResetBeforeTheDownload) {
    struct Case {
        const char* model;
        bool resetInProgress;
        bool pulse;
    };
    // The reset itself is expected in all three cases. What varies is the extra register pulse,
    // which belongs to E1F6 and is left out while an adapter reset is in progress.
    for (const Case& c : {Case{"E1F6", false, true}, Case{"E1F6", true, false}, Case{"E1B3", false, false}}) {
        SCOPED_TRACE(testing::Message() << c.model << (c.resetInProgress ? " during a reset" : ""));
        VornRig rig(c.model);
        rig.folder.WriteStandardSet();
        rig.adapter.device().WriteExt1_32(0x0230, 1);
        rig.adapter.device().WriteExt1_32(0x0208, 1);  // patch applied
        // The preset values of this register and the next give the pulse something to preserve, so
        // a write that dropped the other bits would show.
        rig.adapter.device().WriteMac32(0x0064, 0x00000001);
        rig.adapter.device().WriteMac32(0x9014, 0x00000009);
        if (c.resetInProgress) QXMPSetFlag(rig.pAd(), ADAPTER_FLAG_RESET_IN_PROGRESS);

        ASSERT_EQ(NDIS_STATUS_SUCCESS, NICLoadFirmware(rig.pAd()));
        EXPECT_EQ(1u, rig.loader().ResetCount());
        std::vector<uint16_t> upper0064, lower9014;
        // The registers are written in 16-bit halves, and 0x0066 is the upper half of 0x0064. Bit
        // 19 is thus set and cleared again. In 0x9014 bits 5 and 6 are added to the preset 0x0009,
        // giving 0x0069, and taken away again.
        for (const auto& e : rig.adapter.Requests(0x02)) {
            if (e.setup.index == 0x0066) upper0064.push_back(e.setup.value);
            if (e.setup.index == 0x9014) lower9014.push_back(e.setup.value);
        }
        if (c.pulse) {
            EXPECT_EQ((std::vector<uint16_t>{0x0008, 0x0000}), upper0064);
            EXPECT_EQ((std::vector<uint16_t>{0x0069, 0x0009}), lower9014);
        } else {
            EXPECT_TRUE(upper0064.empty() && lower9014.empty());
        }
        EXPECT_TRUE(rig.Running());
    }
}

TEST(ChipFirmwareVorn, DmaConfigurationBeforeTheDownload) {
    struct Case {
        const char* model;
        qx::sim::UsbSpeed speed;
        bool ext1;
        uint32_t value;
    };
    // E1F6 is set up through Ext1 0x9018, where full speed differs from the faster ones in bit 21:
    // 0xC41418 against 0xE41418. The other two use MAC 0x0238, with one value at either speed.
    const Case cases[] = {
        {"E1F6", qx::sim::UsbSpeed::SUPER, true, 0xE41418},
        {"E1F6", qx::sim::UsbSpeed::HIGH, true, 0xE41418},
        {"E1F6", qx::sim::UsbSpeed::FULL, true, 0xC41418},
        {"E1B3", qx::sim::UsbSpeed::HIGH, false, 0xC00000},
        {"E1A4", qx::sim::UsbSpeed::FULL, false, 0xC00000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " packet " << qx::sim::BulkPacketSizeOf(c.speed));
        qx::sim::SimUsbDeviceOptions options;
        options.speed = c.speed;
        VornRig rig(c.model, options);
        rig.folder.WriteStandardSet();
        ASSERT_EQ(NDIS_STATUS_SUCCESS, NICLoadFirmware(rig.pAd()));
        if (c.ext1) {
            EXPECT_EQ(c.value, rig.adapter.device().ReadExt1_32(0x9018));
        } else {
            EXPECT_EQ(c.value, rig.adapter.device().ReadMac32(0x0238));
        }
        // These MAC registers must hold the same values on each chip and at each speed in the
        // table.
        const std::pair<uint16_t, uint32_t> setup[] = {{0x0800, 1}, {0x09A0, 0x400230}, {0x09A4, 1}, {0x09C4, 0x44}, {0x0A6C, 3}};
        for (const auto& [reg, value] : setup) EXPECT_EQ(value, rig.adapter.device().ReadMac32(reg)) << std::hex << reg;
    }
}

TEST(ChipFirmwareVorn, VectorBlockBySixteenBitWrites) {
    VornRig rig("E1B3");
    const std::vector<uint8_t> image = fw::BuildVornImage({4096, 512, 0x0301, 0x44});
    rig.folder.Write(fw::VORN_FILE_JX4X, image);
    // Makes the driver write the 64-byte head as register writes of 16 bits, in place of sending
    // it as the data of the start request.
    rig.pAd()->Usb.Regs.VendorWrite16Flag = 1;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, NICLoadFirmware(rig.pAd()));
    const fw::VornImageParts parts = fw::SplitVornImage(image);
    EXPECT_EQ(1u, rig.loader().VectorOpenCount());
    EXPECT_EQ(1u, rig.loader().VectorCloseCount());
    const auto writes = rig.adapter.Requests(0x22);
    // 64 bytes in pairs make 32 writes, at 0xEF00, 0xEF02 and so on up to 0xEF3E, in rising order.
    ASSERT_EQ(32u, writes.size());
    for (size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(0xEF00 + 2 * i, writes[i].setup.index);
        // The first byte of each pair is the low one; the shift is done before the OR. Bytes 0x12,
        // 0x34 would go out as 0x3412.
        EXPECT_EQ(parts.head[2 * i] | parts.head[2 * i + 1] << 8, writes[i].setup.value);
    }
    EXPECT_EQ(parts.head, rig.adapter.device().ReadMacBytes(0xEF00, 64));
    EXPECT_EQ(parts.head, rig.loader().StartHead());
    EXPECT_TRUE(rig.Running());
}
