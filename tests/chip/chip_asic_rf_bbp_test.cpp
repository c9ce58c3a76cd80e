// RF and baseband set-up of the older families, the baseband restore, the transmit pin
// configuration and the clear-on-read receive counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <span>

#include "driver/chip/asic_init.h"
#include "driver/chip/chip_restore.h"
#include "driver/chip/raw_counters.h"
#include "driver/chip/rf_bbp_setup.h"
#include "sim/device/rx_statistics.h"
#include "tests/support/chip_asic_support.h"

using namespace asic_test;

namespace {

// Turns a register table into the write records the rig logs, keeping row order and repeats, so a
// table can be compared directly with the logged RF writes.
std::vector<Write> RfRows(std::span<const RegValue8> rows) {
    std::vector<Write> out;
    for (const RegValue8& row : rows) out.push_back(Rf(row.Register, row.Value));
    return out;
}

// TRUE when `part` appears in `all` as one unbroken run, in order.
bool ContainsRun(const std::vector<Write>& all, const std::vector<Write>& part) {
    // An empty `part` is found at begin(), so it counts as present in any non-empty log. Callers
    // with no table to look for must therefore branch before calling this.
    return std::search(all.begin(), all.end(), part.begin(), part.end()) != all.end();
}

// The last `n` writes. A log shorter than `n` comes back whole, which keeps `end() - n` from
// stepping before the start and lets the caller's comparison fail with both lists printed.
std::vector<Write> Tail(const std::vector<Write>& all, size_t n) {
    return n <= all.size() ? std::vector<Write>(all.end() - n, all.end()) : all;
}

// Stores the antenna word in the adapter's EEPROM settings. The tests call it before the function
// under test, which picks tables and path settings from that word.
void SetAntenna(AsicRig& rig, uint16_t word) { rig->Chip.EepromSettings.AntennaWord = word; }

}  // namespace

// ---- Tables ----

TEST(ChipAsicTables, RowsAreWellFormed) {
    struct Table {
        const char* name;
        std::span<const RegValue8> rows;
        // Pins the table's length, so a row lost or added by accident fails even when the
        // remaining rows are valid.
        ULONG expectedRows;
        ULONG registerLimit;   // the register space the table writes into
    };
    // The limits are exclusive: 32 allows registers 0 to 31, and 195 for the D6BC baseband table
    // keeps it below R195, the index register used for the indirect table.
    const Table tables[] = {
        {"C5A1/C5A3 RF", RF_TABLE_C5XX, 20, 32},  {"C6B8 RF", RF_TABLE_C6B8, 31, 32},
        {"C8D3 RF", RF_TABLE_C8D3, 32, 32},       {"D4B8 RF A", RF_TABLE_D4B8_A, 57, 64},
        {"D4B8 RF B", RF_TABLE_D4B8_B, 57, 64},   {"D4BC RF", RF_TABLE_D4BC, 59, 64},
        {"D6BC RF", RF_TABLE_D6BC, 59, 64},       {"C8F1 RF", RF_TABLE_C8F1, 33, 64},
        {"D6BC BBP", BBP_TABLE_D6BC, 25, 195},    {"D6BC indirect BBP", BBP_INDIRECT_TABLE_D6BC, 77, 256},
        {"BBP defaults", BBP_INIT_TABLE, 15, 256},
    };
    for (const Table& t : tables) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.expectedRows, t.rows.size());
        std::set<UCHAR> seen;
        for (const RegValue8& row : t.rows) {
            EXPECT_LT(row.Register, t.registerLimit);
            // insert() reports false in `second` when the register is already in the set, so a
            // register listed twice in one table fails here.
            EXPECT_TRUE(seen.insert(row.Register).second) << "register " << int(row.Register) << " twice";
        }
    }
    // Each patch row has to name a register that table B already holds, since the patch changes
    // values within the table's rows. The set makes count() 1 for a known register and 0 for a
    // stray one.
    std::set<UCHAR> tableB;
    for (const RegValue8& row : RF_TABLE_D4B8_B) tableB.insert(row.Register);
    for (const RegValue8& patch : D4B8_TABLE_B_PATCH) EXPECT_EQ(1u, tableB.count(patch.Register)) << int(patch.Register);

    // The MAC defaults: 31 rows, one 0x1330 row, none on a register the bring-up polls,
    // clears or owns otherwise.
    EXPECT_EQ(31u, std::size(MAC_INIT_TABLE));
    std::set<ULONG> addresses;
    int rows1330 = 0;
    for (const MacInitRow& row : MAC_INIT_TABLE) {
        // MAC registers are 32 bits wide, so their addresses are multiples of 4.
        EXPECT_EQ(0u, row.Register % 4);
        EXPECT_TRUE(addresses.insert(row.Register).second);
        // Adds the comparison as 0 or 1, which makes the sum the number of 0x1330 rows.
        rows1330 += row.Register == 0x1330;
        for (ULONG owned : {0x1004ul, 0x1200ul, 0x1204ul, 0x1334ul, 0x1338ul, 0x1340ul, 0x1344ul})
            EXPECT_NE(owned, row.Register);
        // The excluded range runs from 0x1700 to 0x1FFF. Its first address, 0x1700, is the receive
        // counter register whose reads are counted in ClearOnReadCountersAccumulate.
        EXPECT_FALSE(row.Register >= 0x1700 && row.Register < 0x2000) << std::hex << row.Register;
        EXPECT_LT(row.Register, 0x7000u);
    }
    EXPECT_EQ(1, rows1330);
}

// ---- RF set-up per family ----

TEST(ChipAsicRf, EachFamilyWritesItsTable) {
    struct Case {
        const char* model;
        uint16_t antenna;
        std::vector<Write> table;   // empty: no table at all
    };
    // The high byte of the antenna word takes part in the choice of table. D4BC gets its table
    // with 0x1F22 but none with 0x0F22, and D4B8 gets table A with 0x0F11 while the next test
    // reaches table B with 0x1F11.
    const Case cases[] = {
        {"C5A1", 0x0611, RfRows(RF_TABLE_C5XX)},   {"C5A3", 0x0611, RfRows(RF_TABLE_C5XX)},
        {"C6B8", 0x0B11, RfRows(RF_TABLE_C6B8)},   {"C8D3", 0x0922, RfRows(RF_TABLE_C8D3)},
        {"D4B8", 0x0F11, RfRows(RF_TABLE_D4B8_A)}, {"D4BC", 0x1F22, RfRows(RF_TABLE_D4BC)},
        {"D6BC", 0x0F22, RfRows(RF_TABLE_D6BC)},   {"C8F1", 0x0D33, RfRows(RF_TABLE_C8F1)},
        {"D4BC", 0x0F22, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " antenna 0x" << std::hex << c.antenna);
        // A new rig for each case starts with an empty log, so writes from one family cannot
        // satisfy the check of another.
        AsicRig rig(c.model);
        SetAntenna(rig, c.antenna);
        QXC5xxInitAsic(rig.Ad());
        const std::vector<Write> rf = rig.Writes().Of(Kind::RF);
        // The case without a table needs its own branch, because ContainsRun would accept an empty
        // run in any log that has a write.
        if (!c.table.empty()) {
            EXPECT_TRUE(ContainsRun(rf, c.table)) << "the family's table, row by row";
        } else {
            EXPECT_FALSE(ContainsRun(rf, RfRows(RF_TABLE_D4BC)));
            // The bound is far below the 59 rows of the D4BC table, so even a partly written table
            // would exceed it.
            EXPECT_LT(rf.size(), 8u) << "only the calibration pulse and the RF30 setting";
            EXPECT_FALSE(rig.Writes().Of(Kind::BBP).empty()) << "the later steps still run";
        }
    }
}

TEST(ChipAsicRf, D4b8TableBChangesSevenRowsFromRevision502) {
    // The two revisions sit on either side of the limit: 0x0501 must get table B unchanged, 0x0502
    // the patched values.
    for (uint16_t revision : {0x0501, 0x0502}) {
        SCOPED_TRACE(testing::Message() << std::hex << revision);
        AsicRig rig("D4B8", WithRevision(revision));
        SetAntenna(rig, 0x1F11);
        QXC5xxInitAsic(rig.Ad());
        std::vector<Write> expected = RfRows(RF_TABLE_D4B8_B);
        if (revision >= 0x502) {
            for (Write& w : expected) {
                // The patched values are spelled out here instead of being read from
                // D4B8_TABLE_B_PATCH, so a wrong value in that table fails. Values are replaced in
                // place: the patched rows must be written at their usual position in the run, not
                // appended after it.
                for (const auto& [reg, value] : std::initializer_list<std::pair<int, int>>{
                         {6, 0xE0}, {25, 0x80}, {40, 0x0B}, {46, 0x73}, {53, 0x00}, {56, 0x42}, {61, 0xD1}})
                    if (w.reg == reg) w.value = uint32_t(value);
            }
        }
        EXPECT_TRUE(ContainsRun(rig.Writes().Of(Kind::RF), expected));
    }
}

TEST(ChipAsicRf, NewerChips) {
    {
        AsicRig rig("E1F6");
        QXC5xxInitAsic(rig.Ad());
        EXPECT_TRUE(rig.Writes().All().empty()) << "the E1F6 class sets up its RF through its MCU";
    }
    {
        AsicRig rig("E1A4");
        QXC5xxInitAsic(rig.Ad());
        std::vector<Write> expected;
        // A banked RF register is logged with the bank in the high byte and the register in the
        // low byte. Bank 1, register 3, for example, becomes 0x0103.
        for (const RfInitRow& row : RF_INIT_TABLE_E1A4) expected.push_back({Kind::RF, uint16_t(row.Bank << 8 | row.Register), row.Value});
        EXPECT_TRUE(ContainsRun(rig.Writes().Of(Kind::RF), expected)) << "the E1A4 RF table through the banked path";
        EXPECT_TRUE(rig.Writes().Of(Kind::BBP).empty()) << "newer baseband: no legacy receive set-up";
    }
    {
        AsicRig rig("E1D9");
        QXC5xxInitAsic(rig.Ad());
        // Comparing the whole list demands exactly one write of 0x40 to 0x2004; a repeated write
        // would fail as well.
        EXPECT_EQ((std::vector<uint32_t>{0x40}), rig.Writes().MacValues(0x2004));
        EXPECT_TRUE(rig.Writes().MacValues(0x0114).empty());
    }
}

TEST(ChipAsicRf, PowerUpSettingOfTheOlderRf) {
    const struct {
        const char* model;
        uint16_t revision;
        uint16_t nicConfig1;
        // The list gives one entry per write, so its length matters. For C5A3 the second write,
        // 0x01, follows when the revision is 0x0211 or when bit 15 of the configuration word is
        // clear; only 0x0210 with 0x8000 stops after 0x0D. C5A1 writes once at 0x0200 and not at
        // all at 0x0201.
        std::vector<uint32_t> fields;   // MAC 0x05D4 bits 24-28, in order
    } cases[] = {
        {"C5A3", 0x0210, 0x8000, {0x0D}}, {"C5A3", 0x0211, 0x8000, {0x0D, 0x01}}, {"C5A3", 0x0210, 0x0000, {0x0D, 0x01}},
        {"C6B8", 0x0210, 0x8000, {0x0D}}, {"C8D3", 0x0211, 0x8000, {0x0D, 0x01}}, {"C5A1", 0x0200, 0, {0x0D}},
        {"C5A1", 0x0201, 0, {}},          {"C8F1", 0x0211, 0, {0x0D, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " " << std::hex << c.revision << " cfg " << c.nicConfig1);
        AsicRig rig(c.model, WithRevision(c.revision));
        // The starting value has bits 24-28 clear and bits set both above and below them, so a
        // write that disturbs its neighbours shows. This seeding goes to the simulated device and
        // is not among the expected writes.
        rig.Device().WriteMac32(0x05D4, 0xE0ABCDEF);
        rig->Chip.EepromSettings.NicConfig1Clean = c.nicConfig1;
        QXC5xxInitAsic(rig.Ad());
        std::vector<uint32_t> fields;
        for (uint32_t v : rig.Writes().MacValues(0x05D4)) {
            EXPECT_EQ(0xE0ABCDEFu & ~0x1F000000u, v & ~0x1F000000u) << "other bits kept";
            // The shift is applied before the mask. A write of 0xEDABCDEF gives 0xED and then
            // 0x0D, with the preserved bits 29-31 cut off.
            fields.push_back(v >> 24 & 0x1F);
        }
        EXPECT_EQ(c.fields, fields);
    }
}

TEST(ChipAsicRf, CalibrationResultsAndSavedBaseband) {
    {
        AsicRig rig("C6B8");
        QXC5xxInitAsic(rig.Ad());
        const UCHAR* r = rig->Chip.Asic.FilterCalResult;
        EXPECT_EQ((std::vector<UCHAR>{0x4F, 0x68, 0x4F, 0x6F}), std::vector<UCHAR>(r, r + 4));
    }
    for (const char* model : {"C8D3", "C8F1"}) {
        SCOPED_TRACE(model);
        AsicRig rig(model);
        // R25 and R26 get different values, so saving one in place of the other would be noticed.
        rig.BbpRegisters()->SetRegister(25, 0x5A);
        rig.BbpRegisters()->SetRegister(26, 0xA5);
        rig->Radio.Cfg.TxPowerPercentage = 120;
        QXC5xxInitAsic(rig.Ad());
        // C8D3 calibrates its filter first, whose last R25 write starts a tone measurement
        // (0x90); C8F1 keeps its filter codes and R25 as it was.
        EXPECT_EQ(model == std::string("C8D3") ? 0x90 : 0x5A, rig->Chip.Asic.SavedBbpR25);
        EXPECT_EQ(0xA5, rig->Chip.Asic.SavedBbpR26);
        const std::vector<Write> rf = rig.Writes().Of(Kind::RF);
        // Only the presence of a write of 0 to RF8 is checked, not its place among the other RF
        // writes.
        EXPECT_NE(rf.end(), std::find(rf.begin(), rf.end(), Rf(8, 0)));
        // Wrapping the literal in std::string compares the text; comparing two `const char*`
        // values would compare addresses.
        if (model == std::string("C8F1")) {
            EXPECT_EQ(0x1F, rig->Chip.Asic.FilterCalResult[0]);
            EXPECT_EQ(0x2F, rig->Chip.Asic.FilterCalResult[1]);
            EXPECT_EQ(TX_POWER_PERCENT_AUTO, rig->Radio.Cfg.TxPowerPercentage) << "above 100: automatic";
            EXPECT_EQ(TX_POWER_PERCENT_AUTO, rig->Radio.Cfg.TxPowerPercentageInEffect);
        }
    }
}

TEST(ChipAsicRf, C8f1RateRegistersOnlyWhenAsked) {
    for (UCHAR option : {0, 1}) {
        AsicRig rig("C8F1");
        rig->Chip.Asic.C8F1RateRegOption = option;
        QXC5xxInitAsic(rig.Ad());
        // With the option at 0 the list must be empty, which means that 0x1068 is not written at
        // all, not merely that it keeps its value.
        const std::vector<uint32_t> written = rig.Writes().MacValues(0x1068);
        EXPECT_EQ(option ? std::vector<uint32_t>{0x77777665} : std::vector<uint32_t>{}, written);
    }
}

TEST(ChipAsicRf, ReceiveGainAndLnaBitsOfRf17) {
    // The C5A1/C5A3 table leaves RF17 at 0x03 (bit 5 clear) before the receive set-up.
    const auto* row = std::find_if(std::begin(RF_TABLE_C5XX), std::end(RF_TABLE_C5XX),
                                   [](const RegValue8& r) { return r.Register == 17; });
    // This has to be an ASSERT: if the table had no RF17 row, the next line would dereference the
    // end iterator.
    ASSERT_NE(std::end(RF_TABLE_C5XX), row);
    ASSERT_EQ(0x03, row->Value);
    const struct {
        const char* model;
        uint16_t revision;
        uint16_t nicConfig1;
        UCHAR gain;
        // The value is built from the table's 0x03. Bits 0-2 are replaced by the gain unless the
        // gain is 0, and bit 5 is added when there is no external LNA and the chip allows it. Gain
        // 6 with bit 5 gives 0x20 + 6 = 0x26; gain 1 with an external LNA gives 0x01.
        uint8_t expected;
    } cases[] = {
        {"C5A3", 0x0211, 0x0000, 6, 0x26},   // bit 5 (no external LNA), gain 6
        {"C5A3", 0x0211, 0x0004, 0, 0x03},   // external LNA: bit 5 stays clear, gain 0 keeps bits 0-2
        {"C5A3", 0x0210, 0x0000, 0, 0x03},   // before revision 0x211 bit 5 is not set
        {"C5A1", 0x0201, 0x0000, 2, 0x22},   // C5A1: bit 5 whatever the revision
        {"C5A1", 0x0201, 0x0004, 1, 0x01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " cfg " << c.nicConfig1 << " gain " << int(c.gain));
        AsicRig rig(c.model, WithRevision(c.revision));
        rig->Chip.EepromSettings.NicConfig1Clean = c.nicConfig1;
        rig->Chip.EepromSettings.RfGain24G = c.gain;
        QXC5xxInitAsic(rig.Ad());
        // Reads the register's final content instead of the log, since both the table and the
        // later receive set-up write RF17.
        EXPECT_EQ(c.expected, rig.RfRegisters()->Register(0, 17));
    }
}

// ---- Baseband values per family ----

TEST(ChipAsicBbp, D4FamilyValues) {
    // These lists are matched as unbroken runs, so the order of the writes is part of the
    // expectation, including R148 coming before R91.
    const std::vector<Write> d4bc = {
        Bbp(31, 0x09), Bbp(68, 0x0B), Bbp(70, 0x0A), Bbp(73, 0x13), Bbp(75, 0x46), Bbp(76, 0x28), Bbp(77, 0x59),
        Bbp(82, 0x62), Bbp(83, 0x7A), Bbp(84, 0x96), Bbp(86, 0x38), Bbp(88, 0x90), Bbp(148, 0x84), Bbp(91, 0x04),
        Bbp(92, 0x02), Bbp(95, 0x9A), Bbp(98, 0x12), Bbp(103, 0xC0), Bbp(104, 0x92), Bbp(105, 0x3C),
        Bbp(106, 0x12), Bbp(128, 0x12), Bbp(134, 0xD0), Bbp(135, 0xF6),
    };
    // Compared with D4BC, R84 is 0x19 and R106 is 0x03, and the writes to R88, R95, R98, R134,
    // R135 and R148 are absent.
    const std::vector<Write> d4b8 = {
        Bbp(31, 0x09), Bbp(68, 0x0B), Bbp(70, 0x0A), Bbp(73, 0x13), Bbp(75, 0x46), Bbp(76, 0x28), Bbp(77, 0x59),
        Bbp(82, 0x62), Bbp(83, 0x7A), Bbp(84, 0x19), Bbp(86, 0x38), Bbp(91, 0x04), Bbp(92, 0x02), Bbp(103, 0xC0),
        Bbp(104, 0x92), Bbp(105, 0x3C), Bbp(106, 0x03), Bbp(128, 0x12),
    };
    // Here R31 is 0x08 and R88 is written late, after R105. R92, R106, R134 and R135 are not part
    // of the run.
    const std::vector<Write> d6bc = {
        Bbp(31, 0x08), Bbp(68, 0x0B), Bbp(70, 0x0A), Bbp(73, 0x13), Bbp(75, 0x46), Bbp(76, 0x28), Bbp(77, 0x59),
        Bbp(82, 0x62), Bbp(83, 0x7A), Bbp(84, 0x96), Bbp(86, 0x38), Bbp(148, 0x84), Bbp(91, 0x04), Bbp(95, 0x9A),
        Bbp(98, 0x12), Bbp(103, 0xC0), Bbp(104, 0x92), Bbp(105, 0x3C), Bbp(88, 0x90), Bbp(128, 0x12),
    };
    const struct {
        const char* model;
        const std::vector<Write>* values;
    } cases[] = {{"D4BC", &d4bc}, {"D4B8", &d4b8}, {"D6BC", &d6bc}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        AsicRig rig(c.model);
        // R4 and R3 start at zero, so the bits checked below can only come from the call.
        rig.BbpRegisters()->SetRegister(4, 0x00);
        rig.BbpRegisters()->SetRegister(3, 0x00);
        PostBBPInitialization(rig.Ad());
        EXPECT_TRUE(ContainsRun(rig.Writes().Of(Kind::BBP), *c.values));
        // Only bit 6 of R4 is checked; the other bits are left open.
        EXPECT_EQ(0x40, rig.BbpRegisters()->Register(4) & 0x40);
        EXPECT_EQ(c.model == std::string("D4BC") ? 0xC0 : 0x00, rig.BbpRegisters()->Register(3));
    }
}

TEST(ChipAsicBbp, ReceiveAntennaBitOfR152) {
    const struct {
        // The two bits are used as one number from 0 to 3. Values 0 and 2 set bit 7 of R152,
        // turning 0x55 into 0xD5; 3 writes it with bit 7 clear, and 1 leaves the register alone.
        uint16_t bits;    // NicConfig1Clean bits 11-12
        std::optional<uint8_t> r152;   // from 0x55; none: not written
    } cases[] = {{0, 0xD5}, {2, 0xD5}, {3, 0x55 & 0x7F}, {1, {}}};
    for (const auto& c : cases) {
        AsicRig rig("D4BC");
        rig.BbpRegisters()->SetRegister(152, 0x55);
        rig->Chip.EepromSettings.NicConfig1Clean = uint16_t(c.bits << 11);
        PostBBPInitialization(rig.Ad());
        std::vector<Write> r152;
        // The log is needed because the register content cannot tell cases 3 and 1 apart: 3 writes
        // 0x55 over 0x55, while 1 writes nothing, and both end at 0x55.
        for (const Write& w : rig.Writes().Of(Kind::BBP))
            if (w.reg == 152) r152.push_back(w);
        EXPECT_EQ(c.r152 ? std::vector<Write>{Bbp(152, *c.r152)} : std::vector<Write>{}, r152) << c.bits;
    }
}

TEST(ChipAsicBbp, WorkingValueOfR105AndOverride) {
    const struct {
        const char* model;
        uint8_t r105;
        // A non-zero word adds one more baseband write, with the register in the high byte and the
        // value in the low byte: 0x4205 writes 0x05 to R66 (0x42). A word of 0 adds nothing.
        ULONG overrideWord;
        std::vector<Write> expected;   // the first writes of the sequence
    } cases[] = {
        // First the two-stream detector (R105 bit 2 set: these boards have two receive paths).
        {"C6B8", 0xFF, 0, {Bbp(105, 0xFF), Bbp(105, 0xBF), Bbp(106, 0xC6)}},
        {"C5A3", 0xFF, 0x4205, {Bbp(105, 0xFF), Bbp(105, 0x87), Bbp(66, 0x05)}},
        {"C5A3", 0x00, 0, {Bbp(105, 0x04), Bbp(105, 0x00)}},
        {"C8D3", 0x7F, 0, {Bbp(105, 0x7F), Bbp(105, 0x07), Bbp(86, 0x38), Bbp(88, 0x90), Bbp(92, 0x02)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        AsicRig rig(c.model);
        // The seeds show which bits each family clears in the second R105 write. C6B8 drops only
        // bit 6 (0xFF to 0xBF); C5A3 and C8D3 drop bits 3-6 (0xFF to 0x87, 0x7F to 0x07).
        rig.BbpRegisters()->SetRegister(105, c.r105);
        rig.BbpRegisters()->SetRegister(106, 0xFF);
        rig->Chip.Asic.BbpOverrideWord = c.overrideWord;
        PostBBPInitialization(rig.Ad());
        // The full baseband log is compared, so any extra write after the listed ones fails too.
        EXPECT_EQ(c.expected, rig.Writes().Of(Kind::BBP));
    }
}

TEST(ChipAsicBbp, C8f1Values) {
    for (ULONG txbf : {0ul, 1ul}) {
        AsicRig rig("C8F1");
        rig.BbpRegisters()->SetRegister(105, 0x00);
        rig.BbpRegisters()->SetRegister(4, 0x00);
        rig->Radio.Cfg.TxBf.ETxBfEn.Write(txbf);
        PostBBPInitialization(rig.Ad());
        // R105 is written three times, and the order decides what remains: 0x04 is the last value.
        // R142 selects an entry and R143 fills it, so entries 6, 7 and 8 receive 0xA0, 0xA1 and
        // 0xA2. Beamforming changes only bit 5 of R163, 0x9D to 0xBD.
        const std::vector<Write> expected = {
            Bbp(105, 0x04),  // the two-stream detector on (two receive paths)
            Bbp(105, 0x30), Bbp(4, 0x40),    Bbp(92, 0x02),  Bbp(106, 0x05), Bbp(104, 0x92),
            Bbp(88, 0x90),  Bbp(148, 0xC8),  Bbp(47, 0x48),  Bbp(120, 0x50), Bbp(163, uint8_t(txbf ? 0xBD : 0x9D)),
            Bbp(142, 6),    Bbp(143, 0xA0),  Bbp(142, 7),    Bbp(143, 0xA1), Bbp(142, 8),
            Bbp(143, 0xA2), Bbp(86, 0x46),   Bbp(31, 0x09),  Bbp(68, 0x0B),  Bbp(105, 0x04),
        };
        EXPECT_EQ(expected, rig.Writes().Of(Kind::BBP)) << "beamforming " << txbf;
    }
}

TEST(ChipAsicBbp, D6bcBandValues) {
    // One channel from each side of the limit at 14, as each band has its own values.
    for (UCHAR channel : {11, 36}) {
        AsicRig rig("D6BC");
        rig->Sta.Cfg.Channel.Write(channel);
        PostBBPInitialization(rig.Ad());
        const bool band5 = channel > 14;
        std::vector<Write> expected = band5 ? std::vector<Write>{Bbp(79, 0x18), Bbp(80, 0x08), Bbp(81, 0x38), Bbp(82, 0x92)}
                                            : std::vector<Write>{Bbp(79, 0x1C), Bbp(80, 0x0E), Bbp(81, 0x3A), Bbp(82, 0x62)};
        const std::vector<std::pair<uint8_t, uint8_t>> indirect =
            band5 ? std::vector<std::pair<uint8_t, uint8_t>>{{0x80, 0xF0}, {0x81, 0x1E}, {0x82, 0x28}, {0x83, 0x20},
                                                            {0x85, 0x7F}, {0x86, 0x7F}, {0x55, 0xFF}, {0x56, 0xFF}}
                  : std::vector<std::pair<uint8_t, uint8_t>>{{0x80, 0xE0}, {0x81, 0x1E}, {0x82, 0x38}, {0x83, 0x32},
                                                            {0x85, 0x28}, {0x86, 0x19}, {0x55, 0x28}, {0x56, 0x19}};
        // R195 selects an indirect entry and the following R196 write fills it, so each pair must
        // stay adjacent and in this order.
        for (const auto& [index, value] : indirect) {
            expected.push_back(Bbp(195, index));
            expected.push_back(Bbp(196, value));
        }
        // The band values are expected at the very end of the sequence, after the common tables,
        // where no later write can replace them.
        EXPECT_EQ(expected, Tail(rig.Writes().Of(Kind::BBP), expected.size())) << int(channel);
        std::vector<Write> tables;
        for (const RegValue8& row : BBP_TABLE_D6BC) tables.push_back(Bbp(row.Register, row.Value));
        // R47 is written between the direct table and the indirect one; the unbroken run checked
        // below fixes it to that place.
        tables.push_back(Bbp(47, 0x80));
        for (const RegValue8& row : BBP_INDIRECT_TABLE_D6BC) {
            tables.push_back(Bbp(195, row.Register));
            tables.push_back(Bbp(196, row.Value));
        }
        EXPECT_TRUE(ContainsRun(rig.Writes().Of(Kind::BBP), tables));
    }
}

TEST(ChipAsicRf, PostRfFixUps) {
    {
        AsicRig rig("C6B8");
        // Starting from 0x01 shows what each fix-up keeps. RF4 gains bit 3 (0x09) and RF6 gains
        // bit 6 (0x41), both keeping bit 0, while RF25 has bit 0 cleared and bit 1 set (0x02).
        for (UCHAR reg : {4, 6, 25}) rig.RfRegisters()->SetRegister(0, reg, 0x01);
        PostRFInitialization(rig.Ad());
        EXPECT_EQ((std::vector<Write>{Rf(4, 0x09), Rf(6, 0x41), Rf(25, 0x02)}), rig.Writes().Of(Kind::RF));
    }
    for (bool alternate : {false, true}) {
        AsicRig rig("D6BC");
        // The two values are complements: bit 31 alone, then every bit but 31. Together they show
        // that bit 31 by itself selects the alternate frequency table.
        rig.Device().WriteMac32(0x05E8, alternate ? 0x80000000 : 0x7FFFFFFF);
        PostRFInitialization(rig.Ad());
        EXPECT_EQ(alternate ? 1 : 0, rig->Chip.Asic.D6bcAltFreqTable);
        EXPECT_EQ((std::vector<Write>{Rf(30, alternate ? 0x16 : 0x10)}), rig.Writes().Of(Kind::RF));
    }
}

TEST(ChipAsicBbp, IqCompensationByBand) {
    const struct {
        UCHAR channel;
        // The channels probe the edges of the ranges: 64 still belongs to band 1 and 65 to none,
        // and 139 falls in the gap between band 2, tested up to 138, and band 3, tested from 140.
        int band;   // -1: zeros
    } cases[] = {{1, 0},   {14, 0},  {20, -1}, {36, 1},  {64, 1},  {65, -1},
                 {100, 2}, {138, 2}, {139, -1}, {140, 3}, {165, 3}, {169, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.channel));
        AsicRig rig("D6BC");
        ChipEepromSettings& ee = rig->Chip.EepromSettings;
        // Gives each of the sixteen bytes a different value that names its place: band 2, entry 3
        // holds 0x33. A byte taken from the wrong band or position is thus visible in the log.
        for (int b = 0; b < 4; ++b)
            for (int i = 0; i < 4; ++i) ee.IqCompBytes[b][i] = UCHAR(0x10 * (b + 1) + i);
        ee.IqCompEnableWord = 0x0201;
        PerformIqCompensation(rig.Ad(), c.channel);
        std::vector<Write> expected;
        const uint8_t indices[4] = {0x2C, 0x2D, 0x4A, 0x4B};
        for (int i = 0; i < 4; ++i) {
            expected.push_back(Bbp(158, indices[i]));
            // Outside the bands, zeros are still written instead of skipping the entries, so the
            // compensation of an earlier channel does not stay in effect.
            expected.push_back(Bbp(159, c.band < 0 ? 0 : uint8_t(0x10 * (c.band + 1) + i)));
        }
        // These two entries are written after the compensation bytes in every case, including the
        // channels that get zeros.
        expected.insert(expected.end(), {Bbp(158, 0x04), Bbp(159, 0x01), Bbp(158, 0x03), Bbp(159, 0x60)});
        EXPECT_EQ(expected, rig.Writes().Of(Kind::BBP));
    }
    // With the enable word at 0 the function returns without a write of any kind, even on channel
    // 36, which has compensation bytes in the cases above.
    AsicRig off("D6BC");
    off->Chip.EepromSettings.IqCompEnableWord = 0;
    PerformIqCompensation(off.Ad(), 36);
    EXPECT_TRUE(off.Writes().All().empty());
}

// ---- Restore and counters ----

TEST(ChipAsicRestore, TransmitPinConfiguration) {
    const struct {
        const char* model;
        UCHAR channel;
        uint16_t antenna;   // RX count bits 0-3, TX count bits 4-7
        // A second receive path turns bits 8-11 from 3 into F. A second transmit path turns the
        // low digit from 2 into A up to channel 14, and from 1 into 5 above it. So 0x21 on channel
        // 14, two transmit and one receive path, gives 0x0005030A. A third path shows only on
        // C8F1, in the top byte: 0x32 or 0x31 by band.
        uint32_t value;
    } cases[] = {
        // antenna word: TX path count in bits 4-7, RX path count in bits 0-3
        {"C5A3", 1, 0x11, 0x00050302}, {"C5A3", 6, 0x12, 0x00050F02}, {"C5A3", 14, 0x21, 0x0005030A},
        {"C5A3", 36, 0x22, 0x00050F05}, {"D4BC", 36, 0x11, 0x00050301}, {"D4BC", 149, 0x12, 0x00050F01},
        {"D4BC", 149, 0x21, 0x00050305}, {"D4BC", 6, 0x33, 0x00050F0A},
        {"C8F1", 1, 0x11, 0x00050302}, {"C8F1", 1, 0x12, 0x00050F02}, {"C8F1", 1, 0x21, 0x0005030A},
        {"C8F1", 1, 0x22, 0x00050F0A}, {"C8F1", 1, 0x33, 0x32050F0A}, {"C8F1", 36, 0x11, 0x00050301},
        {"C8F1", 36, 0x21, 0x00050305}, {"C8F1", 36, 0x22, 0x00050F05}, {"C8F1", 36, 0x33, 0x31050F05},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " ch " << int(c.channel) << " paths 0x" << std::hex << c.antenna);
        AsicRig rig(c.model);
        rig->Sta.Cfg.Channel.Write(c.channel);
        SetAntenna(rig, c.antenna);
        NICRestoreTxPinCfg(rig.Ad());
        // All() covers every kind of write, so these models must make this single MAC write and
        // touch no RF or baseband register.
        EXPECT_EQ((std::vector<Write>{Mac(0x1328, c.value)}), rig.Writes().All());
    }
    AsicRig c8d3("C8D3");
    c8d3->Sta.Cfg.Channel.Write(6);
    SetAntenna(c8d3, 0x22);
    NICRestoreTxPinCfg(c8d3.Ad());
    // C8D3 brackets the pin change with RF8 writes, 0x00 before and 0x80 after. The log keeps RF
    // and MAC writes in one sequence, so this order is checked.
    EXPECT_EQ((std::vector<Write>{Rf(8, 0x00), Mac(0x1328, 0x00050F0A), Rf(8, 0x80)}), c8d3.Writes().All());
}

TEST(ChipAsicRestore, BasebandRestoreAndLinkBandwidth) {
    {
        AsicRig rig("C5A1");
        NICRestoreBBPValue(rig.Ad());
        std::vector<Write> expected;
        for (const RegValue8& row : BBP_INIT_TABLE) expected.push_back(Bbp(row.Register, row.Value));
        expected.insert(expected.end(), {Bbp(69, 0x0D), Bbp(70, 0x05)});
        const std::vector<Write> bbp = rig.Writes().Of(Kind::BBP);
        // Must stop the test on a short log, because the range taken below would otherwise run
        // past its end. Writes after the expected ones are allowed.
        ASSERT_GE(bbp.size(), expected.size());
        EXPECT_EQ(expected, std::vector<Write>(bbp.begin(), bbp.begin() + expected.size()));
    }
    {
        AsicRig rig("E1A4");
        NICRestoreBBPValue(rig.Ad());
        std::vector<Write> defaults;
        for (const RegValue8& row : BBP_INIT_TABLE) defaults.push_back(Bbp(row.Register, row.Value));
        EXPECT_FALSE(ContainsRun(rig.Writes().Of(Kind::BBP), defaults)) << "no older baseband defaults on E1xx chips";
    }
    const struct {
        bool linkUp;
        UCHAR channel, centre;
        UCHAR ht40, vht80;
        // With the link up the result is 2 when `vht80` is set, else 1 when `ht40` is set with the
        // centre above or below the channel (38 or 34 for 36), else 0. With the link down the
        // field keeps its starting 7.
        UCHAR bandwidth;
    } cases[] = {{true, 36, 38, 1, 0, 1}, {true, 36, 34, 1, 0, 1}, {true, 36, 38, 0, 0, 0},
                 {true, 36, 42, 1, 1, 2}, {false, 36, 38, 1, 0, 7}};
    for (const auto& c : cases) {
        AsicRig rig("D4BC");
        rig->Mlme.OpStatusFlags.Write(c.linkUp ? OP_STATUS_INFRA_ON : 0);
        rig->Sta.Cfg.Channel.Write(c.channel);
        rig->Sta.Cfg.CentralChannel = c.centre;
        // The start value 7 is one that no link-up case yields, so a field left untouched can be
        // told from one that was computed. The initialiser is positional and depends on the order
        // of the members.
        rig->Chip.Asic.Link = {7, c.ht40, c.vht80, 42};
        NICRestoreBBPValue(rig.Ad());
        EXPECT_EQ(c.bandwidth, rig->Chip.Asic.Link.Bandwidth)
            << int(c.channel) << "/" << int(c.centre) << " ht40 " << int(c.ht40) << " vht80 " << int(c.vht80);
    }
}

TEST(ChipAsicCounters, ClearOnReadCountersAccumulate) {
    AsicRig rig("C6B8");
    auto& stats = *rig.Device().FindBehaviour<qx::sim::SimRxStatistics>();
    // These errors are counted before the initialisation and must not reach the adapter's totals;
    // the first update afterwards has to add 0.
    stats.AddFcsErrors(5);
    NICInitializeAsic(rig.Ad());   // reads and drops what the chip counted before
    NICUpdateRawCounters(rig.Ad());
    EXPECT_EQ(0u, rig->Data.Counters.FCSErrorCount.Read());

    WlanCounters& wlan = rig->Data.Counters;
    RxRawCounters& raw = rig->Chip.Asic.RxCounters;
    // Both totals start 0x10 below a 32-bit boundary, so adding 0x20 crosses it: 0xFFFFFFF0
    // becomes 0x100000010, and 0x1FFFFFFF0 becomes 0x200000010. An addition limited to the low
    // half would lose the carry.
    wlan.FCSErrorCount.Write(0xFFFFFFF0ull);
    wlan.FrameDuplicateCount.Write(0x1FFFFFFF0ull);
    stats.AddFcsErrors(0x20);
    stats.AddFalseCca(7);
    stats.AddDuplicates(0x20);
    stats.AddNoBufferDrops(3);
    NICUpdateRawCounters(rig.Ad());
    EXPECT_EQ(0x100000010ull, wlan.FCSErrorCount.Read()) << "the carry reaches the high half";
    EXPECT_EQ(0x200000010ull, wlan.FrameDuplicateCount.Read()) << "so does the duplicates' carry";
    EXPECT_EQ(0x20u, raw.FcsErrorsPeriod.Read());
    EXPECT_EQ(7u, raw.FalseCcaCount.Read());
    // The total and the latest reading agree after the first batch. The second batch of 2
    // separates them: the total grows to 9 while the latest reading is replaced by 2.
    EXPECT_EQ(7u, raw.FalseCcaLast.Read());
    EXPECT_EQ(3u, raw.RxNoBufferCount.Read());

    stats.AddFalseCca(2);
    NICUpdateRawCounters(rig.Ad());
    EXPECT_EQ(9u, raw.FalseCcaCount.Read());
    EXPECT_EQ(2u, raw.FalseCcaLast.Read());
    EXPECT_EQ(0x100000010ull, wlan.FCSErrorCount.Read()) << "read once, counted once";

    QXMPSetFlag(rig.Ad(), ADAPTER_FLAG_IDLE_RADIO_OFF);
    // The read count is taken after the flag is set and compared after the update. A read would
    // clear the pending 4 errors in the chip, so checking the software total alone would not show
    // that the hardware was left alone.
    const uint64_t reads = stats.ReadCount(0x1700);
    stats.AddFcsErrors(4);
    NICUpdateRawCounters(rig.Ad());
    EXPECT_EQ(reads, stats.ReadCount(0x1700)) << "nothing is read while the radio is off";
    EXPECT_EQ(0x100000010ull, wlan.FCSErrorCount.Read());
}

TEST(ChipAsicCounters, RetriedAggregatesRaiseTheBestEffortAifs) {
    const struct {
        uint32_t edca;
        UCHAR retry;
        // With retries seen, the digit in bits 16-19 changes from 6 to A, so 0x00064320 becomes
        // 0x000A4320. The tested 5 and 7 are written back unchanged, and without retries the
        // register is not written.
        std::vector<uint32_t> written;
    } cases[] = {{0x00064320, 1, {0x000A4320}}, {0x00054320, 1, {0x00054320}}, {0x00074320, 1, {0x00074320}},
                 {0x00064320, 0, {}}};
    for (const auto& c : cases) {
        AsicRig rig("C5A3");
        rig.Device().WriteMac32(0x1300, c.edca);
        // The retry mark has to be in place before the update, which decides from it whether to
        // write 0x1300 at all.
        rig->Chip.Asic.RxCounters.AmpduRetrySeen.Write(c.retry);
        NICUpdateRawCounters(rig.Ad());
        EXPECT_EQ(c.written, rig.Writes().MacValues(0x1300)) << std::hex << c.edca;
    }
}
