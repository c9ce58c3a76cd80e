// Board images of the simulated chips, as data: one row of board words per chip model and
// one filler per layout (the older chips' shared layout, C8F1's own, the newer chips').
#include "sim/device/eeprom_images.h"

#include <algorithm>
#include <cstring>

#include "driver/include/byte_order.h"
#include "sim/device/efuse_controller.h"
#include "sim/device/jx4x_frame_power.h"
#include "sim/device/sim_usb_device.h"
#include "sim/device/tssi_loop_e1f6.h"
#include "sim/device/tx_power_model.h"

namespace qx::sim {
namespace {

constexpr uint8_t kBlank = 0xFF;
constexpr uint16_t kLogicalSpace = 0x400;  // 64 logical eFuse blocks of 16 bytes

// The words that differ from board to board.
struct BoardWords {
    const char* model;
    uint16_t nicConfig0;  // antenna word: RX paths, TX paths, RF IC (E1xx: bits 8-9 PA configuration)
    uint16_t nicConfig1;
    uint16_t country;     // low 5 GHz region, high 2.4 GHz region
    uint16_t nicConfig2;  // streams; a blank high byte on one board
};

// clang-format off
constexpr BoardWords kBoards[] = {
    {"C3D1", 0x0112, 0x0000, 0x0101, 0x0012},
    {"C3E4", 0x0112, 0x0000, 0x0101, 0x0012},
    {"C3E8", 0x0212, 0x0000, 0x0101, 0x0012},
    {"C5A1", 0x0612, 0x4000, 0x0101, 0x0012},
    {"C5A3", 0x0612, 0x0000, 0x0101, 0x0012},
    {"C5A9", 0x0412, 0x0000, 0x0101, 0x0012},
    {"C6B8", 0x0B11, 0x0002, 0x0101, 0x0011},
    {"C8D3", 0x0922, 0x0000, 0x050C, 0xFF22},
    {"C8F1", 0x0D23, 0x0000, 0x0009, 0x0023},
    {"D4B8", 0x1F11, 0x0000, 0x0101, 0x0011},
    {"D4BC", 0x1F22, 0x0202, 0x0101, 0x0022},
    {"D6BC", 0x0F22, 0x0202, 0x0101, 0x0022},
    {"E1A4", 0x0F11, 0x2000, 0x0100, 0x0011},   // bit 13: internal ALC, one base power
    {"E1A8", 0x0E22, 0x0000, 0x0106, 0x0022},
    {"E1B3", 0x0D11, 0x0000, 0x0009, 0x0011},
    {"E1B5", 0x0E22, 0x0000, 0x0106, 0x0022},
    {"E1C7", 0x0E22, 0x0000, 0x0106, 0x0022},
    {"E1D9", 0x0D22, 0x0000, 0x0009, 0x0022},
    {"E1F6", 0x0E22, 0x0000, 0x0106, 0x0022},
    {"E100", 0x0E22, 0x0000, 0x0106, 0x0022},
};
// clang-format on

// A model without a row gets blank board words (antenna, country, streams).
BoardWords BoardOf(const ChipModel& model) {
    for (const BoardWords& board : kBoards) {
        if (std::strcmp(board.model, model.name) == 0) return board;
    }
    return {model.name, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
}

// ---- Words every layout has ----
void FillIdentity(ConfigImage& image, const ChipModel& model, const BoardWords& board) {
    SetImageWord(image, 0x02, 0x0102);
    const std::array<uint8_t, 6> address = BoardAddress(model);
    for (uint16_t i = 0; i < 6; i += 2) SetImageWord(image, static_cast<uint16_t>(0x04 + i), GetLe16(address.data() + i));
    SetImageWord(image, 0x34, board.nicConfig0);
    SetImageWord(image, 0x36, board.nicConfig1);
}

// TSSI bounds in the five-word order: minus-4 minus-3, minus-2 minus-1, reference plus-1,
// plus-2 plus-3, plus-4 step.
void FillTssi(ConfigImage& image, uint16_t base, uint8_t reference, uint8_t spacing, uint8_t step) {
    auto at = [&](int k) { return static_cast<uint8_t>(reference + k * spacing); };
    SetImageWord(image, base, WordOfBytes(at(-4), at(-3)));
    SetImageWord(image, base + 2, WordOfBytes(at(-2), at(-1)));
    SetImageWord(image, base + 4, WordOfBytes(reference, at(1)));
    SetImageWord(image, base + 6, WordOfBytes(at(2), at(3)));
    SetImageWord(image, base + 8, WordOfBytes(at(4), step));
}

// Channel power bytes: one byte per entry, low byte first, `count` entries from `base`.
void FillPowers(ConfigImage& image, uint16_t base, unsigned count, uint8_t (*power)(unsigned entry)) {
    for (unsigned e = 0; e < count; e += 2) {
        SetImageWord(image, static_cast<uint16_t>(base + e), WordOfBytes(power(e), power(e + 1)));
    }
}

// ---- The older chips' shared layout ----
void FillLegacy(ConfigImage& image, const ChipModel& model, const BoardWords& board) {
    SetImageWord(image, 0x38, board.country);
    SetImageWord(image, 0x3A, 0x0118);  // LED mode 1, frequency offset 0x18
    SetImageWord(image, 0x3C, 0x5544);
    SetImageWord(image, 0x3E, 0x2233);
    SetImageWord(image, 0x40, 0x5627);
    SetImageWord(image, 0x42, board.nicConfig2);
    SetImageWord(image, 0x44, 0x0E12);  // LNA 2.4 GHz 0x12, up to channel 64 0x0E
    SetImageWord(image, 0x46, 0x0203);  // 2.4 GHz RSSI offsets 3, 2
    SetImageWord(image, 0x48, 0x1001);  // path 2 offset 1 (RF gain 1), LNA 65-128 0x10
    SetImageWord(image, 0x4A, 0x0102);  // 5 GHz RSSI offsets 2, 1
    SetImageWord(image, 0x4C, 0x0003);  // path 2 offset 3, LNA above 128 unset (0)
    SetImageWord(image, 0x4E, 0x1010);
    SetImageWord(image, 0x50, 0x8281);  // 40 MHz: 2.4 GHz minus 1, 5 GHz minus 2

    // 2.4 GHz powers of chains 0 and 1, channels 1-14.
    FillPowers(image, 0x52, 14, [](unsigned e) { return static_cast<uint8_t>(14 + e % 3); });
    FillPowers(image, 0x60, 14, [](unsigned e) { return static_cast<uint8_t>(13 + e % 3); });
    FillTssi(image, 0x6E, 0x28, 4, 2);
    // 5 GHz powers: 36-64 (12 entries), 100-140 (16), 149-173 (12), chain 0 then chain 1.
    FillPowers(image, 0x78, 12, [](unsigned e) { return static_cast<uint8_t>(8 + e % 4); });
    FillPowers(image, 0x84, 16, [](unsigned e) { return static_cast<uint8_t>(9 + e % 4); });
    FillPowers(image, 0x94, 12, [](unsigned e) { return static_cast<uint8_t>(10 + e % 4); });
    FillPowers(image, 0xA6, 12, [](unsigned e) { return static_cast<uint8_t>(7 + e % 4); });
    FillPowers(image, 0xB2, 16, [](unsigned e) { return static_cast<uint8_t>(8 + e % 4); });
    FillPowers(image, 0xC2, 12, [](unsigned e) { return static_cast<uint8_t>(9 + e % 4); });
    FillTssi(image, 0xD4, 0x20, 3, 1);

    // Per-rate power words 0x1314-0x1324: low half at 0xDE + 4 i, high half at 0xE0 + 4 i.
    // The last high half shares its word with the first baseband word, left 0 (no write).
    constexpr uint32_t kPerRate[5] = {0x88886666, 0x77776666, 0x66665555, 0x55554444, 0x00004444};
    for (uint16_t i = 0; i < 5; ++i) {
        SetImageWord(image, static_cast<uint16_t>(0xDE + 4 * i), static_cast<uint16_t>(kPerRate[i]));
        SetImageWord(image, static_cast<uint16_t>(0xE0 + 4 * i), static_cast<uint16_t>(kPerRate[i] >> 16));
    }
    SetImageWord(image, 0xF2, 0x6940);  // BBP R105 = 0x40; the other baseband words blank

    SetImageWord(image, 0x118, 0x2000);
    SetImageWord(image, 0x11A, 0x0000);
    SetImageWord(image, 0x11C, 0x0001);
    CalibrateTxPower(image, model);

    if (model.chipId == 0xD6BC) {
        // IQ compensation: band 0 from 0x130-0x134, bands 1-3 from 0x144-0x14E; enable word.
        SetImageWord(image, 0x130, 0x1211);
        SetImageWord(image, 0x132, 0x1413);
        SetImageWord(image, 0x134, 0xFF15);
        SetImageWord(image, 0x13C, 0x0101);
        for (uint16_t i = 0; i < 6; ++i) {
            SetImageWord(image, static_cast<uint16_t>(0x144 + 2 * i), WordOfBytes(static_cast<uint8_t>(0x21 + 2 * i),
                                                                             static_cast<uint8_t>(0x22 + 2 * i)));
        }
    }
}

// ---- C8F1 ----
void FillC8F1(ConfigImage& image, const BoardWords& board) {
    SetImageWord(image, 0x38, board.nicConfig2);
    SetImageWord(image, 0x3E, static_cast<uint16_t>(board.country << 8 | board.country >> 8));  // swapped
    SetImageWord(image, 0x40, 0x1414);  // power word
    SetImageWord(image, 0x44, 0x0220);  // LED mode 2, frequency offset 0x20
    SetImageWord(image, 0x46, 0x5544);
    SetImageWord(image, 0x48, 0x2233);
    SetImageWord(image, 0x4A, 0x5627);
    SetImageWord(image, 0x4C, 0x0C0F);  // LNA 2.4 GHz 0x0F, up to 64 0x0C
    SetImageWord(image, 0x4E, 0x0A0B);  // LNA 65-128 0x0B, above 128 0x0A
    SetImageWord(image, 0x50, 0x0102);  // 2.4 GHz RSSI offsets
    SetImageWord(image, 0x52, 0xFF03);
    SetImageWord(image, 0x54, 0x0405);  // 5 GHz RSSI offsets
    SetImageWord(image, 0x56, 0xFF06);

    // 2.4 GHz powers of three chains (bits 0-4 power, bits 5-7 extra value).
    FillPowers(image, 0x60, 14, [](unsigned e) { return static_cast<uint8_t>(0x20 | (12 + e % 3)); });
    FillPowers(image, 0x6E, 14, [](unsigned e) { return static_cast<uint8_t>(0x40 | (11 + e % 3)); });
    FillPowers(image, 0x7C, 14, [](unsigned e) { return static_cast<uint8_t>(10 + e % 3); });
    FillTssi(image, 0x8A, 0x30, 4, 2);
    // 5 GHz powers of three chains: 36-64, 100-140, 149-173.
    const uint16_t groups[3][3] = {{0x96, 0xCA, 0xFE}, {0xA2, 0xD6, 0x10A}, {0xB2, 0xE6, 0x11A}};
    const unsigned entries[3] = {12, 16, 12};
    for (unsigned g = 0; g < 3; ++g) {
        FillPowers(image, groups[g][0], entries[g], [](unsigned e) { return static_cast<uint8_t>(9 + e % 4); });
        FillPowers(image, groups[g][1], entries[g], [](unsigned e) { return static_cast<uint8_t>(8 + e % 4); });
        FillPowers(image, groups[g][2], entries[g], [](unsigned e) { return static_cast<uint8_t>(7 + e % 4); });
    }
    FillTssi(image, 0x134, 0x24, 3, 1);

    // Per-rate words: four groups of eight words, 4-bit values up to 12.
    for (uint16_t g = 0; g < 4; ++g) {
        for (uint16_t w = 0; w < 8; ++w) {
            const uint8_t n = static_cast<uint8_t>(9 - (w + g) % 4);
            SetImageWord(image, static_cast<uint16_t>(0x140 + 16 * g + 2 * w),
                         static_cast<uint16_t>(n * 0x1111 - (w % 2) * 0x0101));
        }
    }
    SetImageWord(image, 0x190, 0x0001);
    SetImageWord(image, 0x192, 0x0000);
    SetImageWord(image, 0x194, 0x0000);
    SetImageWord(image, 0x1C0, 0x4321);
    SetImageWord(image, 0x1C2, 0x0065);
    SetImageWord(image, 0x208, 0x13B1);  // board signature B1 13 3B 00
    SetImageWord(image, 0x20A, 0x003B);
}

// ---- The newer chips ----

// E1A4's per-rate fields (signed six bits; register word i from 0xDE + 4 i and 0xE0 + 4 i):
// CCK +1, OFDM 6-18 0, 24/36 -1, 48/54 -2, MCS 0/1 0, 2/3 -1, 4/5 -2, 6/7 -3.
void FillRatePowerE1A4(ConfigImage& image) {
    constexpr uint32_t WORDS[4] = {0x00000101, 0x3F003E3F, 0x00003D3E, 0x00000000};
    for (uint16_t i = 0; i < 4; ++i) {
        SetImageWord(image, static_cast<uint16_t>(0xDE + 4 * i), static_cast<uint16_t>(WORDS[i]));
        SetImageWord(image, static_cast<uint16_t>(0xE0 + 4 * i), static_cast<uint16_t>(WORDS[i] >> 16));
    }
}

// The factory's calibration of E1A4's detector against its power law (e1a4_detector.h,
// e1a4_frame_power.h): the loop takes slope x 640 log10(code over the DC) + offset x 512 as the
// power in 4096ths of a half-dB step. A slope of 128 makes a dB two steps; the offset puts the
// reading of E1A4_POWER_BASE_DBM + n / 2 dBm at n steps:
// offset / 8 = 2 (REFERENCE_DBM - E1A4_POWER_BASE_DBM) - 20 log10(CODE_AT_REFERENCE) = -4.08.
// The same offset for every channel group, no target offset.
void CalibrateDetectorE1A4(ConfigImage& image) {
    constexpr uint8_t SLOPE = 128;
    constexpr uint8_t OFFSET = 0xDF;   // -33
    SetImageWord(image, 0x6E, WordOfBytes(SLOPE, OFFSET));
    SetImageWord(image, 0x70, WordOfBytes(OFFSET, OFFSET));
    SetImageWord(image, 0x76, 0x0000);
}
void FillE1xx(ConfigImage& image, const ChipModel& model, const BoardWords& board) {
    SetImageWord(image, 0x38, board.country);
    SetImageWord(image, 0x3A, 0x0210);  // LED mode 2, frequency offset 0x10
    SetImageWord(image, 0x3C, 0x5544);
    SetImageWord(image, 0x3E, 0x2233);
    SetImageWord(image, 0x40, 0x5627);
    SetImageWord(image, 0x42, board.nicConfig2);
    SetImageWord(image, 0x44, 0x0E12);
    SetImageWord(image, 0x46, 0x0203);
    SetImageWord(image, 0x48, 0x1002);  // path 2 offset 2 (RF gain 2), LNA 65-128 0x10
    SetImageWord(image, 0x4A, 0x0102);
    SetImageWord(image, 0x4C, 0x0D03);
    SetImageWord(image, 0x50, 0x0302);  // power deltas 0 and 1
    for (uint16_t i = 0; i < 8; ++i) SetImageWord(image, static_cast<uint16_t>(0xF0 + 2 * i), 0xFFFF);

    switch (model.group) {
        case ChipGroup::E1F6:
            SetImageWord(image, 0x24, 0x0020);  // thermal check on
            SetImageWord(image, 0x2A, 0x3C5A);  // high threshold 0x5A, low 0x3C
            SetImageWord(image, 0x4E, 0x100E);  // 2.4 GHz 14, 5 GHz 16
            SetImageWord(image, 0x52, 0xFF04);  // power delta 2
            SetImageWord(image, 0x9E, 0x1E83);  // offset 0x1E, correction minus 3
            SetImageWord(image, 0xB0, 0x0001);
            SetImageWord(image, 0xB6, 0x0002);
            SetImageWord(image, 0xB8, 0x0003);
            CalibrateTssiE1F6(image);           // TSSI slopes, offsets and the sensor reference
            break;
        case ChipGroup::JX4X:
            SetImageWord(image, 0x22, 0x0080);  // antenna mode 1
            SetImageWord(image, 0x4E, 0x0F0D);
            SetImageWord(image, 0xD0, 0x1AFF);  // temperature reference 0x1A
            SetImageWord(image, 0xD2, 0x05FF);  // power delta 2
            SetImageWord(image, 0xDA, 0x82FF);  // frequency correction minus 2
            SetImageWord(image, 0xDC, 0x9050);  // baseband parameters 0x50, 0x90
            SetImageWord(image, 0x118, 0x0001);
            SetImageWord(image, 0x11A, 0x0000);
            SetImageWord(image, 0x11C, 0x0000);
            CalibrateTssiJx4x(image);           // TSSI slopes, offsets and target powers
            break;
        case ChipGroup::E1A4:
            SetImageWord(image, 0x4E, 0x0012);  // 2.4 GHz 0x12, 5 GHz none (raised to 8)
            FillPowers(image, 0x52, 14, [](unsigned e) { return static_cast<uint8_t>(16 + e % 3); });
            SetImageWord(image, 0xD0, 0x1914);  // base power 0x14, sensor reading 25 at calibration
            SetImageWord(image, 0xD2, 0x05FF);
            FillRatePowerE1A4(image);
            CalibrateDetectorE1A4(image);
            SetImageWord(image, 0xDA, 0x02FF);  // frequency correction plus 2
            SetImageWord(image, 0x118, 0x0001);
            SetImageWord(image, 0x11A, 0x0000);
            SetImageWord(image, 0x11C, 0x0000);
            break;
        case ChipGroup::LEGACY:
            break;
    }
}

}  // namespace

ConfigImage BlankConfigImage(const ChipModel& model) { return ConfigImage(model.eepromBytes, kBlank); }

std::array<uint8_t, 6> BoardAddress(const ChipModel& model) {
    return {SIM_BOARD_ADDRESS_PREFIX[0], SIM_BOARD_ADDRESS_PREFIX[1], SIM_BOARD_ADDRESS_PREFIX[2],
            static_cast<uint8_t>(model.chipId >> 8), static_cast<uint8_t>(model.chipId), 0x01};
}

ConfigImage BuildBoardImage(const ChipModel& model) {
    ConfigImage image = BlankConfigImage(model);
    const BoardWords board = BoardOf(model);
    FillIdentity(image, model, board);
    if (model.group != ChipGroup::LEGACY) FillE1xx(image, model, board);
    else if (model.chipId == 0xC8F1) FillC8F1(image, board);
    else FillLegacy(image, model, board);
    return image;
}

uint16_t ImageWord(const ConfigImage& image, uint16_t offset) {
    if (static_cast<size_t>(offset) + 1 >= image.size()) return 0xFFFF;
    return GetLe16(image.data() + offset);
}

void SetImageWord(ConfigImage& image, uint16_t offset, uint16_t value) {
    if (static_cast<size_t>(offset) + 1 >= image.size()) return;
    PutLe16(image.data() + offset, value);
}

std::vector<uint8_t> ProgramEfuseImage(const ChipModel& model, const ConfigImage& image) {
    std::vector<uint8_t> efuse(EfuseImageBytes(model), 0x00);
    const uint16_t blocks = static_cast<uint16_t>(
        std::min<unsigned>(model.efuseDataSize / SimEfuseController::BLOCK_BYTES, model.efuseMapEnd - model.efuseDataSize + 1u));
    uint16_t next = 0;
    const size_t limit = std::min<size_t>(image.size(), kLogicalSpace);
    for (size_t start = 0; start < limit; start += SimEfuseController::BLOCK_BYTES) {
        const size_t end = std::min(start + SimEfuseController::BLOCK_BYTES, limit);
        const bool programmed = std::any_of(image.begin() + start, image.begin() + end, [](uint8_t b) { return b != kBlank; });
        if (!programmed) continue;
        if (next == blocks) break;  // the eFuse is full: the rest reads as blank
        std::fill(efuse.begin() + next * SimEfuseController::BLOCK_BYTES,
                  efuse.begin() + (next + 1) * SimEfuseController::BLOCK_BYTES, kBlank);
        std::copy(image.begin() + start, image.begin() + end, efuse.begin() + next * SimEfuseController::BLOCK_BYTES);
        efuse[model.efuseDataSize + next] =
            SimEfuseController::MapByte(static_cast<uint8_t>(start / SimEfuseController::BLOCK_BYTES));
        ++next;
    }
    return efuse;
}

void LoadConfigImage(SimUsbDevice& device, const ConfigImage& image) {
    const ChipModel& model = device.Model();
    device.Efuse() = ProgramEfuseImage(model, image);
    if (model.configMemory == ConfigMemory::EFUSE) return;
    // An older board carries the same configuration in its EEPROM; which copy the driver
    // reads depends on the mode its running firmware reports.
    ConfigImage sized = image;
    sized.resize(model.eepromBytes, kBlank);
    device.Eeprom() = std::move(sized);
}

}  // namespace qx::sim
