// MAC defaults of the E1xx chips: the three group tables as data, and what the MAC bring-up
// writes between the reset and the RTS set-up on every E1xx chip, in order, as the simulated
// device received it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "driver/chip/asic_init.h"
#include "tests/support/chip_asic_support.h"

using namespace asic_test;

namespace {

struct TableCase {
    const char* name;
    std::span<const MacInitRow> rows;
    size_t expectedRows;
};

const TableCase kTables[] = {
    {"E1F6 class", MAC_INIT_TABLE_E1F6, 63},
    {"Jx4x", MAC_INIT_TABLE_JX4X, 53},
    {"E1A4", MAC_INIT_TABLE_E1A4, 61},
};

// Registers the bring-up programs itself, before or after the table: a table row there
// would be overwritten or would undo a step.
bool ProgrammedByTheBringUp(uint32_t reg) {
    const uint32_t single[] = {0x0000, 0x0038, 0x0080, 0x0238, 0x02A4, 0x0404, 0x041C, 0x0420, 0x0424,
                               0x0428, 0x080C, 0x1004, 0x101C, 0x1100, 0x1204, 0x1334, 0x1338, 0x1340,
                               0x1344, 0x1398, 0x13E0, 0x13E4, 0x13E8, 0x1648, 0x7010};
    if (std::find(std::begin(single), std::end(single), reg) != std::end(single)) return true;
    const bool wcidAttributes = reg >= 0xA800 && reg < 0xAC00;
    const bool rxWcidTable = reg >= 0x1800 && reg < 0x2000;
    return wcidAttributes || rxWcidTable;
}

// The MAC writes of InitMacQXJX4X: after the reset step's last write (0x1204, and 0x1398 on
// the E1F6 class) and before the RTS threshold (0x1344).
std::vector<Write> MacDefaultsWritten(AsicRig& rig) {
    const std::vector<Write> mac = rig.Writes().Of(Kind::MAC);
    auto isReset = [](const Write& w) { return w.reg == 0x1204 || w.reg == 0x1398; };
    const auto lastReset = std::find_if(mac.rbegin(), mac.rend(), isReset);
    if (lastReset == mac.rend()) return {};
    const auto first = lastReset.base();
    const auto end = std::find_if(first, mac.end(), [](const Write& w) { return w.reg == 0x1344; });
    return std::vector<Write>(first, end);
}

void AppendRows(std::vector<Write>& out, std::span<const MacInitRow> rows) {
    for (const MacInitRow& row : rows) out.push_back(Mac(uint16_t(row.Register), row.Value));
}

void AppendWcidAttributes(std::vector<Write>& out, uint32_t entries) {
    for (uint32_t n = 0; n < entries; ++n) out.push_back(Mac(uint16_t(0xA800 + 4 * n), 1));
}

constexpr uint32_t kAggCtrlBefore = 0xA5A5A5A5;   // MAC 0x1100 as the chip holds it
constexpr uint32_t kFceCtrlBefore = 0xFFFFFFFF;   // MAC 0x080C

}  // namespace

TEST(ChipMacDefaultsE1xx, TablesHaveTheirRowCountsAndWriteOnlyTheirOwnRegisters) {
    for (const TableCase& t : kTables) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.expectedRows, t.rows.size());
        std::set<uint32_t> seen;
        for (const MacInitRow& row : t.rows) {
            SCOPED_TRACE(testing::Message() << std::hex << "register 0x" << row.Register);
            EXPECT_LE(row.Register, 0xFFFFu) << "a 16-bit register address";
            EXPECT_EQ(0u, row.Register % 4) << "32-bit registers are 4-aligned";
            EXPECT_TRUE(seen.insert(row.Register).second) << "written twice";
            EXPECT_FALSE(ProgrammedByTheBringUp(row.Register));
        }
    }
}

// Every E1xx chip, in the order of the set-up: the group's table (not on E1A4), the Jx4x
// transmit switch word, the WCID attributes, MAC 0x1100, the beacon offsets of sixteen slots
// eight bytes apart, E1A4's own table, attributes and transmit set-up, then MAC 0x1648 and
// the frame-control engine (bit 4 of MAC 0x080C cleared).
TEST(ChipMacDefaultsE1xx, EveryE1xxChipWritesItsDefaultsInOrder) {
    enum class Group { E1F6, JX4X, E1A4 };
    struct Case {
        const char* model;
        Group group;
        uint16_t eeprom24;   // EEPROM word 0x24 (Jx4x: bits 4-5)
        uint32_t txSwCfg1;   // MAC 0x1334 on Jx4x
    };
    const Case cases[] = {
        {"E1F6", Group::E1F6, 0xFFFF, 0},       {"E1B5", Group::E1F6, 0xFFFF, 0},
        {"E1A8", Group::E1F6, 0xFFFF, 0},       {"E1C7", Group::E1F6, 0xFFFF, 0},
        {"E100", Group::E1F6, 0xFFFF, 0},       {"E1B3", Group::JX4X, 0x0030, 0x40200},
        {"E1B3", Group::JX4X, 0x0010, 0x40000}, {"E1D9", Group::JX4X, 0x0020, 0x40000},
        {"E1D9", Group::JX4X, 0xFFCF, 0x40000}, {"E1D9", Group::JX4X, 0x0031, 0x40200},
        {"E1A4", Group::E1A4, 0xFFFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << std::hex << " EEPROM 0x24 = 0x" << c.eeprom24);
        AsicRig rig(c.model);
        rig.Device().Eeprom()[0x24] = uint8_t(c.eeprom24);
        rig.Device().Eeprom()[0x25] = uint8_t(c.eeprom24 >> 8);
        rig.Device().WriteMac32(0x1100, kAggCtrlBefore);
        rig.Device().WriteMac32(0x080C, kFceCtrlBefore);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, NICInitializeAsic(rig.Ad()));

        std::vector<Write> expected;
        if (c.group == Group::E1F6) {
            AppendRows(expected, MAC_INIT_TABLE_E1F6);
            AppendWcidAttributes(expected, 256);
            expected.push_back(Mac(0x1100, 0xA5A50E0A));
        } else if (c.group == Group::JX4X) {
            AppendRows(expected, MAC_INIT_TABLE_JX4X);
            expected.push_back(Mac(0x1334, c.txSwCfg1));
            AppendWcidAttributes(expected, 256);
            expected.push_back(Mac(0x1100, 0xA5A5A510));
        }
        expected.push_back(Mac(0x041C, 0x18100800));
        expected.push_back(Mac(0x0420, 0x38302820));
        expected.push_back(Mac(0x0424, 0x58504840));
        expected.push_back(Mac(0x0428, 0x78706860));
        if (c.group == Group::E1A4) {
            AppendRows(expected, MAC_INIT_TABLE_E1A4);
            AppendWcidAttributes(expected, 128);
            expected.push_back(Mac(0x0404, 0x7F723C1F));
        }
        expected.push_back(Mac(0x1648, 0x00830083));
        expected.push_back(Mac(0x080C, 0xFFFFFFEF));

        const std::vector<Write> written = MacDefaultsWritten(rig);
        ASSERT_EQ(expected.size(), written.size());
        for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(expected[i], written[i]) << "write " << i;

        // The values stay in the chip's registers: nothing later in the bring-up undoes them.
        for (const Write& w : expected) EXPECT_EQ(w.value, rig.Device().ReadMac32(w.reg)) << w;
        EXPECT_EQ(c.group == Group::JX4X ? std::vector<uint32_t>{c.txSwCfg1} : std::vector<uint32_t>{},
                  rig.Writes().MacValues(0x1334));
        EXPECT_TRUE(rig.Writes().MacValues(0x1330).empty()) << "the older chips' per-chip row is not written";
    }
}

// A WCID attribute entry the E1A4 does not initialise keeps its value.
TEST(ChipMacDefaultsE1xx, E1a4InitialisesOnlyTheFirst128WcidAttributes) {
    AsicRig rig("E1A4");
    rig.Device().WriteMac32(0xA800 + 4 * 128, 0x5A);
    rig.Device().WriteMac32(0xA800 + 4 * 255, 0x5B);
    NICInitializeAsic(rig.Ad());
    EXPECT_EQ(1u, rig.Device().ReadMac32(0xA800));
    EXPECT_EQ(1u, rig.Device().ReadMac32(0xA800 + 4 * 127));
    EXPECT_EQ(0x5Au, rig.Device().ReadMac32(0xA800 + 4 * 128));
    EXPECT_EQ(0x5Bu, rig.Device().ReadMac32(0xA800 + 4 * 255));
    EXPECT_TRUE(rig.Writes().MacValues(0x1100).empty()) << "no write of MAC 0x1100 on E1A4";
}
