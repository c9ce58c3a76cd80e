// EDCA parameters: the per-class registers 0x1300-0x130C and the WMM registers 0x214-0x224
// for WMM records and for the non-WMM defaults, the WMM-in-use bit and the record kept.
// Expected words are composed by hand from the register layouts (TXOP bits 0-7, AIFSN 8-11,
// CWmin 12-15, CWmax 16-19; WMM nibbles AC0 lowest; TXOP pairs AC0/AC2 low half).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/radio/mac_setters.h"
#include "tests/support/chip_asic_support.h"

using asic_test::AsicRig;
using asic_test::Kind;
using asic_test::Mac;
using asic_test::Write;

namespace {

constexpr ULONG WMM_IN_USE = 0x100;    // OpStatusFlags bit 8
constexpr USHORT ONE_TX_PATH = 0x0011;   // antenna word: one transmit, one receive path
constexpr USHORT TWO_TX_PATHS = 0x0022;

EdcaParm Record(std::initializer_list<UCHAR> aifsn, std::initializer_list<UCHAR> cwmin,
                std::initializer_list<UCHAR> cwmax, std::initializer_list<USHORT> txop) {
    EdcaParm e{};
    e.Valid = 1;
    e.ParameterSetCount = 3;
    std::copy(aifsn.begin(), aifsn.end(), e.Aifsn);
    std::copy(cwmin.begin(), cwmin.end(), e.Cwmin);
    std::copy(cwmax.begin(), cwmax.end(), e.Cwmax);
    USHORT t[4];
    std::copy(txop.begin(), txop.end(), t);
    std::memcpy(e.Txop, t, sizeof(t));
    return e;
}

// The register writes of one call, in order.
std::vector<Write> Program(AsicRig& rig, const EdcaParm* e, BOOLEAN markWmm) {
    rig.Writes().Clear();
    AsicSetEdcaParm(rig.Ad(), e, markWmm);
    return rig.Writes().Of(Kind::MAC);
}

std::vector<Write> Defaults(bool cckOnly) {
    return {Mac(0x1300, 0xA4200),
            Mac(0x1304, 0xA4200),
            Mac(0x1308, cckOnly ? 0xA42C0 : 0xA425E),
            Mac(0x130C, cckOnly ? 0xA4260 : 0xA422F),
            Mac(0x0220, 0),
            Mac(0x0224, cckOnly ? 0x6000C0 : 0x2F005E),
            Mac(0x0218, 0x4444),
            Mac(0x021C, 0xAAAA),
            Mac(0x0214, 0x2222)};
}

}  // namespace

// A typical access point's set (BE 3/4/10, BK 7/4/10, VI 2/3/4 TXOP 94, VO 2/2/3 TXOP 47)
// and one that exercises every adjustment and mask.
TEST(MacSettersEdca, RecordsProgramBothRegisterSets) {
    struct Case {
        const char* name;
        const char* chip;
        USHORT antenna;
        EdcaParm record;
        std::vector<Write> expected;
    };
    const EdcaParm typical = Record({3, 7, 2, 2}, {4, 4, 3, 2}, {10, 10, 4, 3}, {0, 0, 94, 47});
    // Cwmin[0] 1 (floor 3 per class only), VI TXOP 512 (60 percent: 307, low byte 0x33),
    // VI AIFSN 15 (+ 1 cut to 0), VO AIFSN and CWmin 0 (- 1 cut to 0xF in the WMM nibbles).
    const EdcaParm edges = Record({1, 3, 15, 0}, {1, 0, 5, 0}, {6, 7, 8, 9}, {0x1234, 0x00FF, 0x0200, 0x0010});
    const Case cases[] = {
        {"typical, two paths", "C5A1", TWO_TX_PATHS, typical,
         {Mac(0x1300, 0x000A4300), Mac(0x1304, 0x000A4700), Mac(0x1308, 0x00043338), Mac(0x130C, 0x0003222F),
          Mac(0x0220, 0), Mac(0x0224, 0x002F005E), Mac(0x0218, 0x1344), Mac(0x021C, 0x34AA), Mac(0x0214, 0x1273)}},
        {"typical, one path: BK AIFSN + 2 in the WMM nibble only", "E1B3", ONE_TX_PATH, typical,
         {Mac(0x1300, 0x000A4300), Mac(0x1304, 0x000A4700), Mac(0x1308, 0x00043338), Mac(0x130C, 0x0003222F),
          Mac(0x0220, 0), Mac(0x0224, 0x002F005E), Mac(0x0218, 0x1344), Mac(0x021C, 0x34AA), Mac(0x0214, 0x1293)}},
        {"adjustments and masks", "E1F6", TWO_TX_PATHS, edges,
         {Mac(0x1300, 0x00063134), Mac(0x1304, 0x000703FF), Mac(0x1308, 0x00085033), Mac(0x130C, 0x00090010),
          Mac(0x0220, 0x00FF1234), Mac(0x0224, 0x00100200), Mac(0x0218, 0xF501), Mac(0x021C, 0x9876),
          Mac(0x0214, 0xFF31)}},
        {"adjustments, one path", "E1A4", ONE_TX_PATH, edges,
         {Mac(0x1300, 0x00063134), Mac(0x1304, 0x000703FF), Mac(0x1308, 0x00085033), Mac(0x130C, 0x00090010),
          Mac(0x0220, 0x00FF1234), Mac(0x0224, 0x00100200), Mac(0x0218, 0xF501), Mac(0x021C, 0x9876),
          Mac(0x0214, 0xFF51)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig(c.chip);
        rig->Chip.EepromSettings.AntennaWord = c.antenna;
        rig->Sta.Cfg.PhyMode = 1;  // the wireless mode plays no part with a record
        EXPECT_EQ(c.expected, Program(rig, &c.record, TRUE));
        EXPECT_EQ(WMM_IN_USE, rig->Mlme.OpStatusFlags.Read() & WMM_IN_USE);
        EXPECT_EQ(0, std::memcmp(&c.record, &rig->Radio.Mac.ActiveEdcaParm, sizeof(EdcaParm)));
    }
}

TEST(MacSettersEdca, DefaultsForNoRecordOrAnInvalidOne) {
    struct Case {
        const char* name;
        UCHAR phyMode;
        bool nullRecord;
    };
    const Case cases[] = {
        {"null, 802.11b only", 1, true},
        {"Valid 0, 802.11b only", 1, false},
        {"null, mixed mode", 9, true},
        {"Valid 0, mixed mode", 9, false},
        {"Valid 0, 802.11g", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("C8F1");
        rig->Sta.Cfg.PhyMode = c.phyMode;
        rig->Mlme.OpStatusFlags.Write(WMM_IN_USE | 0x1);
        EdcaParm invalid = Record({3, 7, 2, 2}, {4, 4, 3, 2}, {10, 10, 4, 3}, {0, 0, 94, 47});
        invalid.Valid = 0;
        rig->Radio.Mac.ActiveEdcaParm = invalid;
        EXPECT_EQ(Defaults(c.phyMode == 1), Program(rig, c.nullRecord ? nullptr : &invalid, TRUE));
        EXPECT_EQ(0x1u, rig->Mlme.OpStatusFlags.Read()) << "WMM bit cleared, the others kept";
        const EdcaParm zero{};
        EXPECT_EQ(0, std::memcmp(&zero, &rig->Radio.Mac.ActiveEdcaParm, sizeof(EdcaParm)));
    }
}

// markWmm false (direct-link peers) leaves the WMM bit as it was; true sets it.
TEST(MacSettersEdca, MarkWmmOnlySetsTheBit) {
    const EdcaParm e = Record({3, 7, 2, 2}, {4, 4, 3, 2}, {10, 10, 4, 3}, {0, 0, 94, 47});
    struct Case {
        ULONG before;
        BOOLEAN markWmm;
        ULONG after;
    };
    const Case cases[] = {{0, FALSE, 0}, {WMM_IN_USE, FALSE, WMM_IN_USE}, {0, TRUE, WMM_IN_USE}, {WMM_IN_USE, TRUE, WMM_IN_USE}};
    for (const Case& c : cases) {
        AsicRig rig("D6BC");
        rig->Mlme.OpStatusFlags.Write(c.before);
        AsicSetEdcaParm(rig.Ad(), &e, c.markWmm);
        EXPECT_EQ(c.after, rig->Mlme.OpStatusFlags.Read()) << "before " << c.before << " mark " << int(c.markWmm);
    }
}

// Passing the kept record itself programs the same words again.
TEST(MacSettersEdca, ReprogramFromTheKeptRecord) {
    AsicRig rig("E1D9");
    rig->Chip.EepromSettings.AntennaWord = TWO_TX_PATHS;
    const EdcaParm e = Record({1, 3, 15, 0}, {1, 0, 5, 0}, {6, 7, 8, 9}, {0x1234, 0x00FF, 0x0200, 0x0010});
    const std::vector<Write> first = Program(rig, &e, TRUE);
    const std::vector<Write> again = Program(rig, &rig->Radio.Mac.ActiveEdcaParm, TRUE);
    EXPECT_EQ(first, again);
    EXPECT_EQ(0, std::memcmp(&e, &rig->Radio.Mac.ActiveEdcaParm, sizeof(EdcaParm)));
}
