// qxsim's own reading of the power-limit file a chip opens: the registry values as the driver
// takes them, the EEPROM's country word over the registry's regions, and a name that agrees
// with the driver's choice over every chip, limit mode and region pair.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/include/chip_group.h"
#include "driver/txpower/ext_power_table.h"
#include "sim/device/eeprom_images.h"
#include "tools/qxsim/power_table_option.h"

namespace {

// The name must be one FindChipModel knows: its result is dereferenced without a check, so a
// misspelt chip crashes the test instead of failing an expectation.
const qx::sim::ChipModel& Model(const char* name) { return *qx::sim::FindChipModel(name); }

// Builds an otherwise blank image with one word set, so whatever differs from the blank-image
// cases comes from that word. The offset is a parameter because the C8F1 case has its country word
// at 0x3E and the others at 0x38.
std::vector<uint8_t> ImageWithCountry(const char* model, uint16_t at, uint16_t word) {
    std::vector<uint8_t> image = qx::sim::BlankConfigImage(Model(model));
    qx::sim::SetImageWord(image, at, word);
    return image;
}

struct ConfigCase {
    const char* what;
    const char* model;
    std::string registry;
    std::vector<uint8_t> image;
    // Filled by position: limit mode, enabled, configured name, 2.4 GHz region, 5 GHz region.
    qxsim::PowerTableConfig want;
};

TEST(PowerTableOption, ConfigurationIsReadAsTheDriverTakesIt) {
    // A blank image leaves the registry's regions standing, as the second case shows with 1 and 6.
    // A written word replaces them byte by byte: 0x1E0A gives 30 (0x1E) for 2.4 GHz and 10 (0x0A)
    // for 5 GHz, while in 0x2201 the high byte is 34, out of range, so the registry's 5 stays and
    // only the low byte's 1 is taken. On C8F1 the bytes trade places, so 0x0601 reads as 1 and 6.
    const std::vector<ConfigCase> cases = {
        {"defaults, blank image", "E1F6", "", qx::sim::BlankConfigImage(Model("E1F6")), {0, false, "", 0, 0}},
        {"registry values", "E1F6",
         "CountryTargetTxPowerMode = 5\nExtPwrTable = 1\nExtPwrTableFile = \"lab.dat\"\nCountryRegion = 1\n"
         "CountryRegionABand = 6\n",
         qx::sim::BlankConfigImage(Model("E1F6")), {5, true, "lab.dat", 1, 6}},
        {"out of range keeps the default", "E1B3", "CountryTargetTxPowerMode = 6\nExtPwrTable = 2\nCountryRegion = 34\n",
         qx::sim::BlankConfigImage(Model("E1B3")), {0, false, "", 0, 0}},
        {"bit 7 of a configured region dropped", "E1B3", "CountryRegion = 0x81\nCountryRegionABand = 0\n",
         qx::sim::BlankConfigImage(Model("E1B3")), {0, false, "", 0, 0}},
        {"names that are not bare are not taken", "E1F6", "ExtPwrTableFile = \"../lab.dat\"\n",
         qx::sim::BlankConfigImage(Model("E1F6")), {0, false, "", 0, 0}},
        {"the EEPROM word: 2.4 GHz high, 5 GHz low", "E1B3", "CountryRegion = 5\nCountryRegionABand = 5\n",
         ImageWithCountry("E1B3", 0x38, 0x1E0A), {0, false, "", 30, 10}},
        {"an EEPROM region out of range leaves the registry's", "E1A4", "CountryRegion = 5\nCountryRegionABand = 5\n",
         ImageWithCountry("E1A4", 0x38, 0x2201), {0, false, "", 5, 1}},
        {"C8F1 keeps the word swapped", "C8F1", "", ImageWithCountry("C8F1", 0x3E, 0x0601), {0, false, "", 1, 6}},
    };
    for (const ConfigCase& c : cases) {
        const qxsim::PowerTableConfig got = qxsim::PowerTableConfigOf(Model(c.model), c.registry, c.image);
        EXPECT_EQ(c.want.limitMode, got.limitMode) << c.what;
        EXPECT_EQ(c.want.enabled, got.enabled) << c.what;
        EXPECT_EQ(c.want.configuredName, got.configuredName) << c.what;
        EXPECT_EQ(c.want.region24, got.region24) << c.what;
        EXPECT_EQ(c.want.region5, got.region5) << c.what;
    }
}

// The driver's group of a sim model, by the chip's id as the driver reads it.
ChipGroup DriverGroup(const qx::sim::ChipModel& model) {
    // The id goes in the upper 16 bits and the revision in the lower. The cast comes before the
    // shift because an id such as 0xC8F1 moved up 16 bits would not fit a signed int.
    return ChipGroupOf(static_cast<ULONG>(model.chipId) << 16 | model.revision, model.productId);
}

// Compares the two implementations over 8 chips, 6 modes and 7 by 9 region pairs, 3024
// combinations, so a change to the driver's choice that qxsim does not follow shows up here.
TEST(PowerTableOption, NameAgreesWithTheDriversChoice) {
    const std::vector<int> regions24 = {0, 1, 2, 5, 30, 31, 33};
    const std::vector<int> regions5 = {0, 1, 2, 4, 6, 9, 10, 30, 37};
    for (const char* name : {"E1F6", "E1C7", "E1B3", "E1D9", "E1A4", "C8F1", "C6B8", "D6BC"}) {
        const qx::sim::ChipModel& model = Model(name);
        for (int mode = 0; mode <= 5; ++mode) {
            for (int r24 : regions24) {
                for (int r5 : regions5) {
                    // The same configured name goes to both sides, so combinations that pick the
                    // configured file can be compared like the rest.
                    qxsim::PowerTableConfig config{mode, true, "lab.dat", r24, r5};
                    const std::optional<std::string> ours = qxsim::PowerTableFileFor(model, config);
                    const CHAR* driver =
                        ExtPwrTabFileFor(DriverGroup(model), model.chipId == 0xC8F1, static_cast<UCHAR>(mode),
                                         {static_cast<UCHAR>(r24), static_cast<UCHAR>(r5)}, "lab.dat");
                    const std::string where = std::string(name) + " mode " + std::to_string(mode) + " (" +
                                              std::to_string(r24) + "," + std::to_string(r5) + ")";
                    // The driver's null pointer and our empty optional both mean that no file is
                    // opened. This has to be an ASSERT, since the next line dereferences ours
                    // whenever the driver names a file.
                    ASSERT_EQ(driver != nullptr, ours.has_value()) << where;
                    if (driver != nullptr) EXPECT_EQ(std::string(driver), *ours) << where;
                }
            }
        }
    }
}

TEST(PowerTableOption, WithoutExtPwrTableOnlyTheE1f6ClassOpensAFile) {
    for (const char* name : {"E1B3", "E1A4", "C8F1"})
        EXPECT_FALSE(qxsim::PowerTableFileFor(Model(name), {4, false, "", 0, 10}).has_value()) << name;
    // value_or turns a missing name into a plain mismatch instead of a read of an empty optional.
    EXPECT_EQ("lab.dat", qxsim::PowerTableFileFor(Model("E1F6"), {5, false, "lab.dat", 0, 9}).value_or(""));
}

}  // namespace
