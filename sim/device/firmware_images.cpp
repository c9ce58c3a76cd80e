/*
 * Builds firmware images in memory from lengths, a version and a seed, takes Vorn images apart
 * again, and writes or removes the files. The same arguments give the same bytes, so a test can
 * rebuild an image to compare with what a device received. Each segment has its own filler stream,
 * which makes a swapped or misplaced segment show up in such a comparison.
 */
#include "sim/device/firmware_images.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "driver/include/byte_order.h"

namespace qx::sim::fw {
namespace {

// Deterministic filler: a 32-bit xorshift seeded from the seed and a stream tag.
void FillPattern(uint8_t* out, size_t length, uint8_t seed, uint32_t stream) {
    uint32_t state = 0x9E3779B9u ^ (uint32_t(seed) << 8) ^ (stream * 0x85EBCA6Bu);
    // A xorshift state of 0 stays 0 for good and would fill the segment with zeros.
    if (state == 0) state = 1;
    for (size_t i = 0; i < length; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        out[i] = static_cast<uint8_t>(state >> 11);
    }
}


}  // namespace

std::string VornFileNameFor(ChipGroup group) {
    switch (group) {
        case ChipGroup::E1F6: return VORN_FILE_E1F6;
        case ChipGroup::JX4X: return VORN_FILE_JX4X;
        case ChipGroup::E1A4: return VORN_FILE_E1A4;
        case ChipGroup::LEGACY: break;
    }
    return "";
}

uint16_t Crc16Mcrf4xx(const uint8_t* data, size_t length) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        // Reflected form: the byte enters at the low end and bits leave from there. For a first
        // byte of 0x00 the register is still 0xFFFF, and the first shift gives 0x7FFF ^ 0x8408 =
        // 0xFBF7. Empty input returns 0xFFFF.
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
    }
    return crc;
}

void SealLegacyImage(std::vector<uint8_t>& image) {
    // An image of another size is left as it is, with no report to the caller. The CRC bytes lie
    // outside the covered span, so sealing twice gives the same result.
    if (image.size() != LEGACY_IMAGE_BYTES) return;
    const uint16_t crc = Crc16Mcrf4xx(image.data(), LEGACY_CRC_SPAN);
    PutLe16(image.data() + LEGACY_CRC_OFFSET, crc);
}

std::vector<uint8_t> BuildLegacyImage(uint8_t version, uint8_t seed) {
    std::vector<uint8_t> image(LEGACY_IMAGE_BYTES, 0);
    // Fills bytes 0-4092, up to the version byte. Sealing has to come last because the CRC covers
    // the version too.
    FillPattern(image.data(), LEGACY_VERSION_OFFSET, seed, 0x4C);
    image[LEGACY_VERSION_OFFSET] = version;
    SealLegacyImage(image);
    return image;
}

// The halves are joined unchecked, so a damaged or short half goes into the file as it stands.
std::vector<uint8_t> BuildLegacyFile8K(const std::vector<uint8_t>& firstHalf, const std::vector<uint8_t>& secondHalf) {
    std::vector<uint8_t> file(firstHalf);
    file.insert(file.end(), secondHalf.begin(), secondHalf.end());
    return file;
}

std::vector<uint8_t> BuildVornImage(const VornImageSpec& recipe) {
    // The first length is widened to size_t so the sum is not formed in 32 bits. The E1F6 default
    // gives 32 + 24000 + 9000 = 33032 bytes, with the DLM starting at 24032.
    std::vector<uint8_t> image(VORN_HEADER_BYTES + size_t(recipe.ilmLength) + recipe.dlmLength, 0);
    PutLe32(image.data() + 0, recipe.ilmLength);
    PutLe32(image.data() + 4, recipe.dlmLength);
    PutLe32(image.data() + 8, 0x20240101u);  // a build word (not interpreted)
    PutLe32(image.data() + 12, recipe.version);
    FillPattern(image.data() + 16, 16, recipe.seed, 0x48);
    FillPattern(image.data() + VORN_HEADER_BYTES, recipe.ilmLength, recipe.seed, 0x49);
    FillPattern(image.data() + VORN_HEADER_BYTES + recipe.ilmLength, recipe.dlmLength, recipe.seed, 0x44);
    return image;
}

VornImageParts SplitVornImage(const std::vector<uint8_t>& image) {
    VornImageParts parts;
    // Without a whole header nothing can be read, so all lengths stay 0 and the parts empty.
    if (image.size() < VORN_HEADER_BYTES) return parts;
    parts.ilmLength = GetLe32(image.data() + 0);
    parts.dlmLength = GetLe32(image.data() + 4);
    parts.version = GetLe32(image.data() + 12);
    const size_t end = image.size();
    const size_t ilmStart = VORN_HEADER_BYTES;
    // Only the byte ranges are cut; the length fields keep what the header says, so the two can
    // differ. If an image with ilmLength 24000 is cut to 10032 bytes, the ILM ends at 10032: 64
    // bytes of head, 9936 of body and an empty DLM.
    const size_t ilmEnd = std::min(end, ilmStart + size_t(parts.ilmLength));
    // An ILM shorter than 64 bytes goes wholly into the head and leaves the body empty.
    const size_t headEnd = std::min(ilmEnd, ilmStart + VORN_ILM_HEAD_BYTES);
    parts.head.assign(image.begin() + ilmStart, image.begin() + headEnd);
    parts.ilmBody.assign(image.begin() + headEnd, image.begin() + ilmEnd);
    const size_t dlmEnd = std::min(end, ilmEnd + size_t(parts.dlmLength));
    parts.dlm.assign(image.begin() + ilmEnd, image.begin() + dlmEnd);
    return parts;
}

VornImageSpec DefaultVornSpec(ChipGroup group) {
    // LEGACY has no recipe of its own and returns the struct's default values.
    VornImageSpec recipe;
    switch (group) {
        case ChipGroup::E1F6:
            recipe = {24000, 9000, 0x0206, 0x61};
            break;
        case ChipGroup::JX4X:
            recipe = {20000, 6000, 0x0105, 0x62};
            break;
        case ChipGroup::E1A4:
            recipe = {12000, 0, 0x0103, 0x63};
            break;
        case ChipGroup::LEGACY:
            break;
    }
    return recipe;
}

std::vector<uint8_t> BuildRomPatch(uint32_t bodyLength, uint8_t seed, uint16_t tracedWord) {
    std::vector<uint8_t> patch(ROM_PATCH_HEADER_BYTES + size_t(bodyLength), 0);
    FillPattern(patch.data(), 28, seed, 0x50);
    // The traced word fills bytes 28-29, the last two of the header, so the body starts at 30.
    PutLe16(patch.data() + 28, tracedWord);
    FillPattern(patch.data() + ROM_PATCH_HEADER_BYTES, bodyLength, seed, 0x42);
    return patch;
}

bool WriteFirmwareFile(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::error_code error;
    // An error here is not reported by itself; if the folder is really absent, opening the file
    // fails and the function returns false.
    std::filesystem::create_directories(folder, error);
    std::ofstream out(std::filesystem::path(folder) / name, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

void RemoveFirmwareFile(const std::string& folder, const std::string& name) {
    std::error_code error;
    // The error_code form does not throw, and a file that is not there counts as no error.
    std::filesystem::remove(std::filesystem::path(folder) / name, error);
}

bool WriteStandardFirmwareSet(const std::string& folder) {
    bool ok = WriteFirmwareFile(folder, LEGACY_FILE,
                                BuildLegacyFile8K(BuildLegacyImage(40, 0x11), BuildLegacyImage(41, 0x12)));
    // The call stands before "&& ok" so that each file is still written after an earlier one has
    // failed.
    ok = WriteFirmwareFile(folder, VORN_FILE_E1F6, BuildVornImage(DefaultVornSpec(ChipGroup::E1F6))) && ok;
    ok = WriteFirmwareFile(folder, VORN_FILE_JX4X, BuildVornImage(DefaultVornSpec(ChipGroup::JX4X))) && ok;
    ok = WriteFirmwareFile(folder, VORN_FILE_E1A4, BuildVornImage(DefaultVornSpec(ChipGroup::E1A4))) && ok;
    ok = WriteFirmwareFile(folder, ROM_PATCH_FILE, BuildRomPatch(5000)) && ok;
    return ok;
}

}  // namespace qx::sim::fw
