// The built-in firmware images: three legacy images of 4,096 bytes (A, B, C) and the Vorn
// images of the Jx4x group (80,524 bytes) and of E1A4 (47,032 bytes). They are the driver's
// own synthetic images in the formats the loaders take: each legacy image carries version
// 35 and a valid CRC; each Vorn image a 32-byte header whose ILM (and DLM) lengths fill the
// image exactly. They are generated at compile time into initialised data.
#include <array>

#include "driver/chip/firmware.h"
#include "driver/include/byte_order.h"

namespace {

constexpr ULONG VORN_JX4X_ILM = 63488;
constexpr ULONG VORN_JX4X_DLM = VORN_BUILTIN_SIZE_JX4X - VORN_FW_HEADER_SIZE - VORN_JX4X_ILM;
constexpr ULONG VORN_E1A4_ILM = VORN_BUILTIN_SIZE_E1A4 - VORN_FW_HEADER_SIZE;
constexpr ULONG VORN_BUILTIN_VERSION_JX4X = 0x0100;
constexpr ULONG VORN_BUILTIN_VERSION_E1A4 = 0x0100;

// Program bytes: a fixed marker, then a 32-bit xorshift stream seeded per image.
template <size_t N>
constexpr void FillProgram(std::array<UCHAR, N>& image, size_t begin, size_t end, ULONG seed) {
    constexpr char MARKER[] = "QXWLAN BUILT-IN FIRMWARE";
    size_t i = begin;
    for (size_t m = 0; m + 1 < sizeof(MARKER) && i < end; ++m, ++i) image[i] = static_cast<UCHAR>(MARKER[m]);
    ULONG state = seed | 1;
    for (; i < end; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        image[i] = static_cast<UCHAR>(state >> 11);
    }
}

constexpr UCHAR Reverse8(UCHAR v) {
    UCHAR r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<UCHAR>(r | (((v >> i) & 1) << (7 - i)));
    return r;
}

// The same CRC the loader checks (polynomial 0x1021 over bit-reversed bytes), bit by bit.
constexpr USHORT LegacyCrc(const std::array<UCHAR, LEGACY_FW_IMAGE_SIZE>& image) {
    ULONG crc = 0xFFFF;
    for (size_t i = 0; i < LEGACY_FW_CRC_SPAN; ++i) {
        crc ^= ULONG(Reverse8(image[i])) << 8;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    return static_cast<USHORT>(crc);
}

constexpr std::array<UCHAR, LEGACY_FW_IMAGE_SIZE> MakeLegacyImage(ULONG seed) {
    std::array<UCHAR, LEGACY_FW_IMAGE_SIZE> image{};
    FillProgram(image, 0, LEGACY_FW_VERSION_OFFSET, seed);
    image[LEGACY_FW_VERSION_OFFSET] = LEGACY_FW_BUILTIN_VERSION;
    const USHORT crc = LegacyCrc(image);
    image[LEGACY_FW_CRC_HIGH_OFFSET] = Reverse8(static_cast<UCHAR>(crc >> 8));
    image[LEGACY_FW_CRC_LOW_OFFSET] = Reverse8(static_cast<UCHAR>(crc));
    return image;
}

template <size_t N>
constexpr std::array<UCHAR, N> MakeVornImage(ULONG ilm, ULONG dlm, ULONG version, ULONG seed) {
    std::array<UCHAR, N> image{};
    PutLe32(image.data(), ilm);
    PutLe32(image.data() + 4, dlm);
    PutLe32(image.data() + 12, version);
    FillProgram(image, VORN_FW_HEADER_SIZE, VORN_FW_HEADER_SIZE + ilm, seed);
    FillProgram(image, VORN_FW_HEADER_SIZE + ilm, VORN_FW_HEADER_SIZE + ilm + dlm, seed ^ 0x5A5A5A5A);
    return image;
}

constexpr auto LEGACY_IMAGE_A = MakeLegacyImage(0xA11CE5A1);
constexpr auto LEGACY_IMAGE_B = MakeLegacyImage(0xB0B5C6B8);
constexpr auto LEGACY_IMAGE_C = MakeLegacyImage(0xC0FFC8F1);
constexpr auto VORN_IMAGE_JX4X =
    MakeVornImage<VORN_BUILTIN_SIZE_JX4X>(VORN_JX4X_ILM, VORN_JX4X_DLM, VORN_BUILTIN_VERSION_JX4X, 0x4A584A58);
constexpr auto VORN_IMAGE_E1A4 =
    MakeVornImage<VORN_BUILTIN_SIZE_E1A4>(VORN_E1A4_ILM, 0, VORN_BUILTIN_VERSION_E1A4, 0xE1A4E1A4);

}  // namespace

const UCHAR* LegacyBuiltinFirmware(LegacyBuiltinImage which) {
    switch (which) {
        case LEGACY_BUILTIN_A: return LEGACY_IMAGE_A.data();
        case LEGACY_BUILTIN_C: return LEGACY_IMAGE_C.data();
        case LEGACY_BUILTIN_B: break;
    }
    return LEGACY_IMAGE_B.data();
}

const UCHAR* VornBuiltinFirmwareJx4x() { return VORN_IMAGE_JX4X.data(); }
const UCHAR* VornBuiltinFirmwareE1A4() { return VORN_IMAGE_E1A4.data(); }
