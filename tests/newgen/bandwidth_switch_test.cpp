// The bandwidth switch, register by register, per generation: the older chips' baseband, the
// E1B3/E1D9 MAC-space baseband and E1A4's BBP baseband with its pair tables; the primary
// position from the channel plan; the read-back before a scan; and the bandwidth and primary
// position the device decodes from what its baseband was given.
#include "driver/newgen/bandwidth_switch.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "driver/chip/chip_id.h"
#include "sim/device/radio_tuning.h"
#include "tests/support/chip_asic_support.h"

using namespace asic_test;

namespace {

// The registers a bandwidth switch programs (the BBP and RF writes are kept apart by kind;
// the mailbox traffic of a BBP access is left out).
const std::set<uint16_t> kBandwidthMacRegs = {0x132C, 0x1330, 0x2004, 0x2010, 0x2300, 0x2700};

// Keeps the log's order, so comparing the result with an expected vector checks the sequence of
// writes as well as their values. Every BBP write passes, while a MAC write to a register outside
// the set is dropped, so a register newly used by the switch has to be added there before these
// tests can see it.
std::vector<Write> BandwidthWrites(AsicRig& rig) {
    std::vector<Write> out;
    for (const Write& w : rig.Writes().All())
        if (w.kind == Kind::BBP || (w.kind == Kind::MAC && kBandwidthMacRegs.count(w.reg) != 0)) out.push_back(w);
    return out;
}

// A version of 0 keeps the one the rig came with. An override has to be stored before
// InitHwVersion runs, so that the initialisation sees the overridden chip version.
void Prepare(AsicRig& rig, ULONG version = 0) {
    if (version != 0) rig->Chip.AsicVersionId = version;
    InitHwVersion(rig.Ad());
}

// ---- Older chips ----

struct OlderCase {
    // One row: the register contents before the switch, the bandwidth and primary codes passed in,
    // and the exact writes wanted. An empty list means that nothing watched may be written.
    const char* name;
    UCHAR bandwidth, primary;
    // The presets start with the affected bits in the opposite state wherever a write is expected
    // to change them. At 20 MHz, 0xA5A5 becomes 0xA5A4 (bit 0), R4 0x5A becomes 0x42 (bits 3 and
    // 4) and R3 0x2F becomes 0x0F (bit 5), while the remaining bits must survive the
    // read-modify-write.
    uint32_t preset132c;
    uint8_t presetR4, presetR3;
    std::vector<Write> expected;
};

// At 40 MHz the two bits move together: primary code 1 clears bit 0 of 0x132C and bit 5 of R3,
// code 3 sets both, and R4 gets 0x10 in its bandwidth field either way. Any other code at 40 MHz
// must stop the whole switch, R4 included, rather than leave the baseband half programmed.
TEST(BandwidthSwitchOlder, BasebandBitsPerBandwidthAndPrimary) {
    const OlderCase cases[] = {
        {"20 MHz clears the secondary-below bit, the bandwidth field and the upper-half bit", 0, 0, 0x0000A5A5, 0x5A,
         0x2F, {Mac(0x132C, 0xA5A4), Bbp(4, 0x42), Bbp(3, 0x0F)}},
        {"20 MHz ignores the primary code", 0, 3, 0x0000A5A5, 0x5A, 0x2F,
         {Mac(0x132C, 0xA5A4), Bbp(4, 0x42), Bbp(3, 0x0F)}},
        {"40 MHz, primary lower", 1, 1, 0x0000A5A5, 0x5A, 0x2F,
         {Mac(0x132C, 0xA5A4), Bbp(4, 0x52), Bbp(3, 0x0F)}},
        {"40 MHz, primary upper", 1, 3, 0x0000A5A4, 0x42, 0x0F,
         {Mac(0x132C, 0xA5A5), Bbp(4, 0x52), Bbp(3, 0x2F)}},
        {"40 MHz with primary code 2 programs nothing", 1, 2, 0x0000A5A4, 0x42, 0x0F, {}},
        {"40 MHz with primary code 0 programs nothing", 1, 0, 0x0000A5A4, 0x42, 0x0F, {}},
        {"80 MHz programs nothing", 2, 0, 0x0000A5A4, 0x42, 0x0F, {}},
        {"narrow mode programs nothing", 4, 0, 0x0000A5A4, 0x42, 0x0F, {}},
    };
    for (const OlderCase& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("D6BC");
        Prepare(rig);
        rig.Device().WriteMac32(0x132C, c.preset132c);
        rig.BbpRegisters()->SetRegister(4, c.presetR4);
        rig.BbpRegisters()->SetRegister(3, c.presetR3);
        // 7 is none of the bandwidth codes in the table, so a store of the requested bandwidth
        // would show up in the check after the switch.
        rig->Radio.CurrentBandwidth = 7;
        // The log is emptied after the presets, so that only the writes of the switch itself are
        // compared.
        rig.Writes().Clear();
        SwitchBandwidth(rig.Ad(), 0, 38, c.bandwidth, c.primary);
        EXPECT_EQ(c.expected, BandwidthWrites(rig));
        EXPECT_EQ(7, rig->Radio.CurrentBandwidth) << "the older branch leaves CurrentBandwidth alone";
    }
}

// The gain values depend on the full version word, not just on the chip: 0xC3D10100 gets them and
// 0xC3D10101 does not. They differ between 20 and 40 MHz but not between the lower and upper
// primary.
TEST(BandwidthSwitchOlder, C3d1GainValuesOnlyForTheExactRevision) {
    struct Case {
        const char* name;
        ULONG version;
        UCHAR bandwidth, primary;
        // The writes expected after R4 and R3. An empty list means the switch ends with those two.
        std::vector<Write> gain;
    } cases[] = {
        {"C3D1 0x0100 at 20 MHz", 0xC3D10100, 0, 0, {Bbp(69, 0x16), Bbp(70, 0x08), Bbp(73, 0x11)}},
        {"C3D1 0x0100 at 40 MHz", 0xC3D10100, 1, 1, {Bbp(69, 0x1A), Bbp(70, 0x0A), Bbp(73, 0x16)}},
        {"C3D1 0x0100 at 40 MHz upper", 0xC3D10100, 1, 3, {Bbp(69, 0x1A), Bbp(70, 0x0A), Bbp(73, 0x16)}},
        {"C3D1 0x0101 has none", 0xC3D10101, 0, 0, {}},
        {"C3D1 0x0200 has none at 40 MHz", 0xC3D10200, 1, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("C3D1");
        Prepare(rig, c.version);
        rig.Writes().Clear();
        SwitchBandwidth(rig.Ad(), 0, 6, c.bandwidth, c.primary);
        const std::vector<Write> bbp = rig.Writes().Of(Kind::BBP);
        // This has to be an ASSERT, because the lines below index the first two writes and slice
        // from the third. The exact revision gives 2 + 3 = 5 BBP writes, the others 2.
        ASSERT_EQ(2 + c.gain.size(), bbp.size());
        EXPECT_EQ(4, bbp[0].reg);
        EXPECT_EQ(3, bbp[1].reg);
        EXPECT_EQ(c.gain, std::vector<Write>(bbp.begin() + 2, bbp.end()));
    }
}

// ---- E1B3 / E1D9 ----

struct Jx4xCase {
    const char* name;
    // rxPaths is the receive path count, which the test puts into the antenna word. One path gives
    // 0 in bits 3-4 of 0x2300 and two give 1 (0x08); three leave the field as it was, which is why
    // the preset fills it with 3.
    UCHAR bandwidth, primary, rxPaths;
    // The full sequence in order. Repeated registers are deliberate: 0x2300 is written in up to
    // three steps (paths, pattern, position), and 0x2010 once before and once after 0x2004.
    std::vector<Write> expected;
};

// Presets: MAC 0x2300 with a pattern bit (14), bit 11, the primary field (3) and the receive
// path field (3); MAC 0x2004 with bit 6 and the bandwidth field 3; MAC 0x2010 with bit 8;
// MAC 0x2700 with the position field 3 and bits 4-7.
constexpr uint32_t kPreset2300 = 0x80004B18;
// 0x59 is bit 6, the bandwidth field (bits 3-4) at 3, and bit 0. Bit 0 belongs to no field under
// test and has to come through each case unchanged.
constexpr uint32_t kPreset2004 = 0x00000059;
// Bit 8 is there to show that setting and clearing bit 0 around the 0x2004 write leaves the rest
// of the register alone: 0x100, 0x101, 0x100.
constexpr uint32_t kPreset2010 = 0x00000100;
// Only the low two bits take the position, so 0xF3 turns into 0xF0, 0xF1 or 0xF2 and the upper
// nibble stays.
constexpr uint32_t kPreset2700 = 0x000000F3;

// Traced for 40 MHz upper with two paths: 0x80004B18 takes path field 1 (0x4B08), then the 40 MHz
// pattern (0x3F08), then position 1 in bits 8-9 (0x3D08). Between these, 0x2004 goes from 0x59 to
// 0x11, field 2 with bit 6 cleared, and 0x1330 gets 0x201. Primary code 3 is thus position 1 in
// the registers and code 1 is position 0, whereas at 80 MHz the code is the position itself.
TEST(BandwidthSwitchJx4x, MacSpaceBasebandSequence) {
    const Jx4xCase cases[] = {
        {"20 MHz, one receive path", 0, 0, 1,
         {Mac(0x2300, 0x80004B00), Mac(0x2300, 0x80001F00), Mac(0x2010, 0x101), Mac(0x2004, 0x01),
          Mac(0x2010, 0x100), Mac(0x1330, 0x601), Mac(0x2300, 0x80001C00), Mac(0x2700, 0xF0)}},
        {"40 MHz lower, two receive paths", 1, 1, 2,
         {Mac(0x2300, 0x80004B08), Mac(0x2300, 0x80003F08), Mac(0x2010, 0x101), Mac(0x2004, 0x11),
          Mac(0x2010, 0x100), Mac(0x1330, 0x201), Mac(0x2300, 0x80003C08), Mac(0x2700, 0xF0)}},
        {"40 MHz upper, two receive paths", 1, 3, 2,
         {Mac(0x2300, 0x80004B08), Mac(0x2300, 0x80003F08), Mac(0x2010, 0x101), Mac(0x2004, 0x11),
          Mac(0x2010, 0x100), Mac(0x1330, 0x201), Mac(0x2300, 0x80003D08), Mac(0x2700, 0xF1)}},
        {"40 MHz with primary code 2 keeps the position fields", 1, 2, 1,
         {Mac(0x2300, 0x80004B00), Mac(0x2300, 0x80003F00), Mac(0x2010, 0x101), Mac(0x2004, 0x11),
          Mac(0x2010, 0x100), Mac(0x1330, 0x201)}},
        {"80 MHz position 2, three receive paths leave the path field", 2, 2, 3,
         {Mac(0x2300, 0x80004B18), Mac(0x2300, 0x80007F18), Mac(0x2010, 0x101), Mac(0x2004, 0x59),
          Mac(0x2010, 0x100), Mac(0x1330, 0x201), Mac(0x2300, 0x80007E18), Mac(0x2700, 0xF2)}},
        {"80 MHz position 0", 2, 0, 1,
         {Mac(0x2300, 0x80004B00), Mac(0x2300, 0x80007F00), Mac(0x2010, 0x101), Mac(0x2004, 0x59),
          Mac(0x2010, 0x100), Mac(0x1330, 0x201), Mac(0x2300, 0x80007C00), Mac(0x2700, 0xF0)}},
        {"80 MHz with position 4 keeps the position fields", 2, 4, 1,
         {Mac(0x2300, 0x80004B00), Mac(0x2300, 0x80007F00), Mac(0x2010, 0x101), Mac(0x2004, 0x59),
          Mac(0x2010, 0x100), Mac(0x1330, 0x201)}},
        {"narrow mode: field 1, no pattern, no position", 4, 0, 1,
         {Mac(0x2300, 0x80004B00), Mac(0x2300, 0x80004B00), Mac(0x2010, 0x101), Mac(0x2004, 0x09),
          Mac(0x2010, 0x100), Mac(0x1330, 0x601)}},
        {"code 3 only clears bit 6", 3, 0, 1,
         {Mac(0x2300, 0x80004B00), Mac(0x2300, 0x80004B00), Mac(0x2010, 0x101), Mac(0x2004, 0x19),
          Mac(0x2010, 0x100)}},
    };
    for (const char* chip : {"E1B3", "E1D9"}) {
        for (const Jx4xCase& c : cases) {
            SCOPED_TRACE(std::string(chip) + ": " + c.name);
            AsicRig rig(chip);
            Prepare(rig);
            // The path count goes into the low nibble, so two paths give 0x0012. The 0x10 above it
            // is a neighbouring field that must not leak into the count.
            rig->Chip.EepromSettings.AntennaWord = static_cast<USHORT>(0x0010 | c.rxPaths);
            rig.Device().WriteMac32(0x2300, kPreset2300);
            rig.Device().WriteMac32(0x2004, kPreset2004);
            rig.Device().WriteMac32(0x2010, kPreset2010);
            rig.Device().WriteMac32(0x2700, kPreset2700);
            rig.Writes().Clear();
            SwitchBandwidth(rig.Ad(), 0, 42, c.bandwidth, c.primary);
            // The requested code is stored in every case here, even for code 3 and for primaries
            // whose position fields are not written. The older branch differs in this.
            EXPECT_EQ(c.bandwidth, rig->Radio.CurrentBandwidth);
            EXPECT_EQ(c.expected, BandwidthWrites(rig));
        }
    }
}

// ---- E1A4 ----

const std::vector<Write> kE1a4Bw20Normal = {Bbp(69, 0x12),  Bbp(91, 0x07),  Bbp(195, 0x23), Bbp(196, 0x17),
                                            Bbp(195, 0x24), Bbp(196, 0x06), Bbp(195, 0x81), Bbp(196, 0x12),
                                            Bbp(195, 0x83), Bbp(196, 0x17)};
// Against the 20 MHz table the registers are the same and in the same order; only the values
// change. Each 195 write is directly followed by its 196 write, so the two must never be separated
// or reordered.
const std::vector<Write> kE1a4Bw40Normal = {Bbp(69, 0x15),  Bbp(91, 0x04),  Bbp(195, 0x23), Bbp(196, 0x12),
                                            Bbp(195, 0x24), Bbp(196, 0x08), Bbp(195, 0x81), Bbp(196, 0x15),
                                            Bbp(195, 0x83), Bbp(196, 0x16)};
// The normal 20 MHz values unchanged, with R75, R92 and the pair for 0x88 added.
const std::vector<Write> kE1a4Bw20Low = {Bbp(69, 0x12),  Bbp(75, 0x5E),  Bbp(91, 0x07),  Bbp(92, 0x02),
                                         Bbp(195, 0x23), Bbp(196, 0x17), Bbp(195, 0x24), Bbp(196, 0x06),
                                         Bbp(195, 0x81), Bbp(196, 0x12), Bbp(195, 0x83), Bbp(196, 0x17),
                                         Bbp(195, 0x88), Bbp(196, 0x5E)};
// Not simply the normal 40 MHz table with additions: the pair for 0x23 carries 0x10 here instead
// of 0x12. R75 and the pair for 0x88 also differ from each other (0x5C and 0x5B), while at 20 MHz
// both are 0x5E.
const std::vector<Write> kE1a4Bw40Low = {Bbp(69, 0x15),  Bbp(75, 0x5C),  Bbp(91, 0x04),  Bbp(92, 0x03),
                                         Bbp(195, 0x23), Bbp(196, 0x10), Bbp(195, 0x24), Bbp(196, 0x08),
                                         Bbp(195, 0x81), Bbp(196, 0x15), Bbp(195, 0x83), Bbp(196, 0x16),
                                         Bbp(195, 0x88), Bbp(196, 0x5B)};

// The head is taken by value and extended, so the shared tables stay unmodified and a case can
// pass its own first writes as a braced list.
std::vector<Write> Then(std::vector<Write> head, const std::vector<Write>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The baseband bits and the table are decided separately: at 40 MHz with primary code 2 the bits
// are skipped but the table is still written. R3 is written at 40 MHz only; at 20 MHz it keeps its
// preset.
TEST(BandwidthSwitchE1a4, BbpBasebandAndPairTables) {
    struct Case {
        const char* name;
        // Level 1 alone selects the low-temperature table. Levels 0 and 2 and the out-of-range 9
        // all end at the normal one.
        UCHAR bandwidth, primary, level;
        std::vector<Write> expected;
    } cases[] = {
        {"20 MHz, normal temperature", 0, 0, 0, Then({Mac(0x132C, 0xA5A4), Bbp(4, 0x42)}, kE1a4Bw20Normal)},
        {"20 MHz, high temperature uses the normal contents", 0, 0, 2,
         Then({Mac(0x132C, 0xA5A4), Bbp(4, 0x42)}, kE1a4Bw20Normal)},
        {"20 MHz, low temperature", 0, 0, 1, Then({Mac(0x132C, 0xA5A4), Bbp(4, 0x42)}, kE1a4Bw20Low)},
        {"20 MHz, an unknown level takes the normal table", 0, 0, 9,
         Then({Mac(0x132C, 0xA5A4), Bbp(4, 0x42)}, kE1a4Bw20Normal)},
        {"40 MHz lower, normal", 1, 1, 0, Then({Mac(0x132C, 0xA5A4), Bbp(4, 0x52), Bbp(3, 0x00)}, kE1a4Bw40Normal)},
        {"40 MHz upper, low temperature", 1, 3, 1,
         Then({Mac(0x132C, 0xA5A5), Bbp(4, 0x52), Bbp(3, 0x20)}, kE1a4Bw40Low)},
        {"40 MHz upper, high temperature", 1, 3, 2,
         Then({Mac(0x132C, 0xA5A5), Bbp(4, 0x52), Bbp(3, 0x20)}, kE1a4Bw40Normal)},
        {"40 MHz with primary code 2: the table only", 1, 2, 0, kE1a4Bw40Normal},
        {"80 MHz writes no baseband register", 2, 0, 0, {}},
        {"narrow mode writes nothing", 4, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("E1A4");
        Prepare(rig);
        rig.Device().WriteMac32(0x132C, 0x0000A5A5);
        rig.BbpRegisters()->SetRegister(4, 0x5A);
        // With 0xC7 preset, the expected R3 is plain 0x00 or 0x20, so on this chip none of the old
        // bits are carried over. The older chips keep them (0x0F becomes 0x2F).
        rig.BbpRegisters()->SetRegister(3, 0xC7);
        rig->TxPower.TempGainStateE1A4 = c.level;
        rig.Writes().Clear();
        SwitchBandwidth(rig.Ad(), 0, 6, c.bandwidth, c.primary);
        // Holds for 80 MHz and narrow mode too, where no baseband register is written.
        EXPECT_EQ(c.bandwidth, rig->Radio.CurrentBandwidth);
        EXPECT_EQ(c.expected, BandwidthWrites(rig));
    }
}

// ---- GetPrimaryChannelLocation ----

constexpr UCHAR kUntouched = 0xAB;

// Returns kUntouched when the function under test left the output alone. 0xAB is no valid
// position, so "not written" can be told from position 0.
UCHAR Location(UCHAR channel, UCHAR bandwidth, UCHAR centre) {
    AsicRig rig("E1B3");
    UCHAR location = kUntouched;
    GetPrimaryChannelLocation(rig.Ad(), channel, bandwidth, centre, &location);
    return location;
}

// The 40 MHz answer follows from the primary lying two channels below or above the centre: with
// centre 38, channel 36 gives 1 and channel 40 gives 3.
TEST(PrimaryChannelLocation, FortyMegahertzPairsOfTheChannelPlan) {
    // 2.4 GHz: centres 3-11; 5 GHz: the 40 MHz channels' centres.
    std::vector<UCHAR> centres = {3, 4, 5, 6, 7, 8, 9, 10, 11, 38, 46, 54, 62, 102, 110, 118, 126, 134, 142, 151, 159};
    AsicRig rig("E1B3");
    for (UCHAR centre : centres) {
        SCOPED_TRACE(int(centre));
        UCHAR lower = kUntouched;
        UCHAR upper = kUntouched;
        GetPrimaryChannelLocation(rig.Ad(), static_cast<UCHAR>(centre - 2), 1, centre, &lower);
        GetPrimaryChannelLocation(rig.Ad(), static_cast<UCHAR>(centre + 2), 1, centre, &upper);
        EXPECT_EQ(1, lower) << "the primary below the centre is the lower half";
        EXPECT_EQ(3, upper);
    }
}

// The four primaries lie at -6, -2, +2 and +6 from the centre and count upwards from 0. For centre
// 42 these are channels 36, 40, 44 and 48.
TEST(PrimaryChannelLocation, EightyMegahertzPositions) {
    AsicRig rig("E1F6");
    for (UCHAR centre : {42, 58, 106, 122, 138, 155}) {
        const UCHAR primaries[4] = {UCHAR(centre - 6), UCHAR(centre - 2), UCHAR(centre + 2), UCHAR(centre + 6)};
        for (UCHAR position = 0; position < 4; ++position) {
            // Reset for each position, so that a call which writes nothing cannot pass on the
            // previous answer.
            UCHAR location = kUntouched;
            GetPrimaryChannelLocation(rig.Ad(), primaries[position], 2, centre, &location);
            EXPECT_EQ(position, location) << "channel " << int(primaries[position]) << " in " << int(centre);
        }
    }
}

// Only the distance between channel and centre counts, not whether the centre exists in the plan:
// channel 40 with centre 38 at 80 MHz is +2 and gives position 2, while distances of -4 or -10
// match nothing. The last row needs arithmetic wider than 8 bits: 1 - 255 would wrap to +2 and
// look like an upper primary, and 255 - 1 to -2 and look like a lower one.
TEST(PrimaryChannelLocation, UndeterminableCasesLeaveTheLocation) {
    struct Case {
        UCHAR channel, bandwidth, centre, expected;
    } cases[] = {
        {36, 2, 42, 0}, {48, 2, 42, 3}, {36, 1, 38, 1}, {40, 1, 38, 3},          // the Part's examples
        {36, 1, 36, kUntouched}, {36, 2, 36, kUntouched},                         // centre on the channel
        {36, 1, 42, kUntouched}, {48, 1, 42, kUntouched},                         // an 80 MHz pair at 40 MHz
        {40, 2, 38, 2}, {36, 2, 40, kUntouched}, {36, 2, 46, kUntouched},         // off the 80 MHz grid
        {36, 0, 38, kUntouched}, {36, 3, 38, kUntouched}, {36, 4, 38, kUntouched}, // other bandwidths
        {1, 1, 255, kUntouched}, {255, 1, 1, kUntouched},                          // no wrap-around
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Location(c.channel, c.bandwidth, c.centre))
            << int(c.channel) << " bw " << int(c.bandwidth) << " centre " << int(c.centre);
}

// ---- SaveCurrentBwPrimary20LocationInfo ----

constexpr UCHAR kSavedBwBefore = 0x77;
// Like the value above it, outside the range of real results, so a field that was left alone is
// recognisable.
constexpr UCHAR kSavedLocationBefore = 0x66;

// Bits 3-4 of 0x2004 give the bandwidth: 0 is 20 MHz, 1 narrow (saved as 4), 2 is 40 MHz and 3 is
// 80 MHz. Bits 8-9 of 0x2300 give the position, as it stands at 80 MHz, but at 40 MHz 0 becomes
// code 1, 1 becomes code 3 and the rest 0. The last row sets unrelated bits: 0x5A still has field
// 3 and 0x1FFF position 3, so the result is 2 and 3.
TEST(SaveBwPrimaryLocation, MacSpaceBaseband) {
    struct Case {
        uint32_t reg2004, reg2300;
        UCHAR savedBw, savedLocation;
    } cases[] = {
        {0x00, 0x200, 0, 0},                        {0x08, 0x200, 4, kSavedLocationBefore},
        {0x10, 0x000, 1, 1},                        {0x10, 0x100, 1, 3},
        {0x10, 0x200, 1, 0},                        {0x10, 0x300, 1, 0},
        {0x18, 0x000, 2, 0},                        {0x18, 0x100, 2, 1},
        {0x18, 0x200, 2, 2},                        {0x18, 0x300, 2, 3},
        {0xFFFFFFE7, 0xFFFFFCFF, 0, 0},             {0x5A, 0x1FFF, 2, 3},
    };
    for (const char* chip : {"E1B3", "E1F6"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << chip << " 0x2004 " << std::hex << c.reg2004 << " 0x2300 " << c.reg2300);
            AsicRig rig(chip);
            Prepare(rig);
            rig.Device().WriteMac32(0x2004, c.reg2004);
            rig.Device().WriteMac32(0x2300, c.reg2300);
            rig->NewGen.SavedBw = kSavedBwBefore;
            rig->NewGen.SavedPrimary20Location = kSavedLocationBefore;
            // Drops the presets from the log, so that the emptiness check below covers the
            // read-back alone.
            rig.Writes().Clear();
            SaveCurrentBwPrimary20LocationInfo(rig.Ad());
            EXPECT_EQ(c.savedBw, rig->NewGen.SavedBw);
            EXPECT_EQ(c.savedLocation, rig->NewGen.SavedPrimary20Location);
            EXPECT_TRUE(BandwidthWrites(rig).empty()) << "reading back writes nothing";
        }
    }
}

// R4 bits 3-4 give the bandwidth and R3 bit 5 the half. 0xF7 has field 2, so it is 40 MHz despite
// the other bits. Field 3 is saved as 4 here, not as 80 MHz, and at 20 MHz the location is 0 even
// with bit 5 set.
TEST(SaveBwPrimaryLocation, E1a4BbpBaseband) {
    struct Case {
        uint8_t r4, r3;
        UCHAR savedBw, savedLocation;
    } cases[] = {
        {0x00, 0x20, 0, 0}, {0x10, 0x00, 1, 1}, {0x10, 0x20, 1, 3}, {0xF7, 0xFF, 1, 3},
        {0x08, 0x20, 4, kSavedLocationBefore},  {0x18, 0x00, 4, kSavedLocationBefore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "R4 " << int(c.r4) << " R3 " << int(c.r3));
        AsicRig rig("E1A4");
        Prepare(rig);
        rig.BbpRegisters()->SetRegister(4, c.r4);
        rig.BbpRegisters()->SetRegister(3, c.r3);
        rig->NewGen.SavedBw = kSavedBwBefore;
        rig->NewGen.SavedPrimary20Location = kSavedLocationBefore;
        SaveCurrentBwPrimary20LocationInfo(rig.Ad());
        EXPECT_EQ(c.savedBw, rig->NewGen.SavedBw);
        EXPECT_EQ(c.savedLocation, rig->NewGen.SavedPrimary20Location);
    }
}

// These register values would read as 40 MHz upper on E1A4, so the unchanged fields show that the
// chip generation is checked, not that there was nothing to decode.
TEST(SaveBwPrimaryLocation, OlderChipsKeepBothFields) {
    AsicRig rig("D6BC");
    Prepare(rig);
    rig.BbpRegisters()->SetRegister(4, 0x10);
    rig.BbpRegisters()->SetRegister(3, 0x20);
    rig->NewGen.SavedBw = kSavedBwBefore;
    rig->NewGen.SavedPrimary20Location = kSavedLocationBefore;
    SaveCurrentBwPrimary20LocationInfo(rig.Ad());
    EXPECT_EQ(kSavedBwBefore, rig->NewGen.SavedBw);
    EXPECT_EQ(kSavedLocationBefore, rig->NewGen.SavedPrimary20Location);
}

// ---- What the device decodes ----

struct DecodeCase {
    UCHAR bandwidth, primary;
    // What the simulated device should report. The position uses the driver's codes: 1 or 3 at 40
    // MHz, 0 to 3 at 80 MHz, and 0 for 20 MHz and narrow mode.
    uint8_t simBandwidth, simPosition;
};

// All cases of a chip run on one rig without a reset, so each switch starts from the registers the
// previous one left. Going from 40 MHz upper to 20 MHz, for instance, must not leave an upper
// position behind. The order of the rows is therefore part of the test.
TEST(BandwidthSwitchDevice, DecodesBandwidthAndPrimaryPerGeneration) {
    const DecodeCase fortyAndTwenty[] = {
        {1, 1, qx::sim::SIM_BW_40, 1}, {1, 3, qx::sim::SIM_BW_40, 3}, {0, 0, qx::sim::SIM_BW_20, 0},
        {1, 3, qx::sim::SIM_BW_40, 3}, {1, 1, qx::sim::SIM_BW_40, 1},
    };
    for (const char* chip : {"C8D3", "D6BC", "E1A4", "E1B3", "E1D9"}) {
        AsicRig rig(chip);
        Prepare(rig);
        for (const DecodeCase& c : fortyAndTwenty) {
            SwitchBandwidth(rig.Ad(), 0, 38, c.bandwidth, c.primary);
            const qx::sim::SimTuning now = qx::sim::SimRadioTuning::Of(rig.Device()).Current();
            EXPECT_EQ(c.simBandwidth, now.bandwidth) << chip << " bw " << int(c.bandwidth) << " primary " << int(c.primary);
            EXPECT_EQ(c.simPosition, now.primaryPosition) << chip << " bw " << int(c.bandwidth) << " primary " << int(c.primary);
        }
    }
    // Narrow mode follows 80 MHz position 2 on purpose: the switch does not rewrite the position
    // fields for it, yet the device has to report 0. Only E1B3 and E1D9 run these rows, since the
    // other generations program no baseband register for these two modes.
    const DecodeCase eighty[] = {
        {2, 0, qx::sim::SIM_BW_80, 0}, {2, 3, qx::sim::SIM_BW_80, 3}, {2, 1, qx::sim::SIM_BW_80, 1},
        {2, 2, qx::sim::SIM_BW_80, 2}, {4, 0, qx::sim::SIM_BW_NARROW, 0}, {0, 0, qx::sim::SIM_BW_20, 0},
    };
    for (const char* chip : {"E1B3", "E1D9"}) {
        AsicRig rig(chip);
        Prepare(rig);
        for (const DecodeCase& c : eighty) {
            SwitchBandwidth(rig.Ad(), 0, 42, c.bandwidth, c.primary);
            const qx::sim::SimTuning now = qx::sim::SimRadioTuning::Of(rig.Device()).Current();
            EXPECT_EQ(c.simBandwidth, now.bandwidth) << chip << " bw " << int(c.bandwidth) << " primary " << int(c.primary);
            EXPECT_EQ(c.simPosition, now.primaryPosition) << chip << " bw " << int(c.bandwidth) << " primary " << int(c.primary);
        }
    }
}

// Shows why the switch brackets its 0x2004 write with bit 0 of 0x2010. The registers are written
// directly, because SwitchBandwidth would already have released the hold by the time it returns.
TEST(BandwidthSwitchDevice, NewerBasebandTakesTheFieldWhenTheHoldIsReleased) {
    AsicRig rig("E1B3");
    Prepare(rig);
    // Asks the device afresh on each call, so every check sees the state right after the write
    // before it.
    auto bandwidth = [&] { return qx::sim::SimRadioTuning::Of(rig.Device()).Current().bandwidth; };
    QXUSBWriteMACRegister(rig.Ad(), 0x2004, 0x00);
    // A known 20 MHz start is required; without it, the held check below could pass for the wrong
    // reason.
    ASSERT_EQ(qx::sim::SIM_BW_20, bandwidth());
    QXUSBWriteMACRegister(rig.Ad(), 0x2010, 0x1);
    QXUSBWriteMACRegister(rig.Ad(), 0x2004, 0x10);
    EXPECT_EQ(qx::sim::SIM_BW_20, bandwidth()) << "held: the baseband keeps its bandwidth";
    QXUSBWriteMACRegister(rig.Ad(), 0x2010, 0x0);
    EXPECT_EQ(qx::sim::SIM_BW_40, bandwidth()) << "released: the new field is taken";
    // 0x58 is field 3 with bit 6, the same combination the 80 MHz switch writes.
    QXUSBWriteMACRegister(rig.Ad(), 0x2004, 0x58);
    EXPECT_EQ(qx::sim::SIM_BW_80, bandwidth()) << "unheld: taken at once";
}

}  // namespace
