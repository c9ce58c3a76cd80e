// Protection programming: the words posted for the nine protection registers, which blocks
// a call posts, what the shadows keep, and a post that fails. Expected words are composed by
// hand from the word layout: rate in bits 0-15, control in bits 16-17 (1 RTS/CTS, 2
// CTS-to-self), NAV mode 1 in bits 18-19, TXOP allowance bits 20-25, RTS-threshold bit 26.
// Protection rates: new encoding OFDM 0x2000, 40 MHz 0x80, 80 MHz 0x100; old encoding OFDM
// 0x4000, 40 MHz 0x80, 0xFFFF for the 80 MHz word; OFDM MCS 0/1/3/5 = 6/9/18/36 Mb/s.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "driver/core/cmd_queue.h"
#include "driver/include/adapter_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/rate/protection.h"
#include "tests/support/rate_sets_support.h"

using namespace rate_sets_test;

namespace {

constexpr ULONG NAV = 0x00040000;          // NAV mode 1
// The NAV mode is folded in because an HT or VHT word carries it whether protected or not: an
// unprotected word is NAV plus rate, a protected one RTS plus rate. At 36 Mb/s in the new encoding
// that gives 0x00042005 against 0x00052005.
constexpr ULONG RTS = 0x00010000 | NAV;    // RTS/CTS
// Holds no NAV bits, unlike RTS, because it is only ever combined with LEGACY, which already has
// them.
constexpr ULONG CTS = 0x00020000;          // CTS-to-self
// 0x04000000 for the RTS threshold, 0x03F00000 for six TXOP bits and 0x00040000 for the NAV mode.
// The CCK and OFDM words start from this value, so with CTS-to-self the OFDM word becomes
// 0x07F60000 plus its rate.
constexpr ULONG LEGACY = 0x07F40000;       // TXOP allowance, RTS threshold, NAV mode 1
constexpr ULONG NON_ERP = 0x2000;          // OP_STATUS_NON_ERP_PRESENT
constexpr ULONG ERP_PROTECTION = 0x4;      // the BSS asks for ERP protection

// First addresses of the three blocks. A block covers consecutive 32-bit registers: two from
// 0x1364 (CCK, OFDM), four from 0x136C (mixed format, then greenfield) and three from 0x13E0
// (VHT). The nine shadows follow the same order, at indexes 0-1, 2-5 and 6-8.
constexpr USHORT REG_CCK = 0x1364;
constexpr USHORT REG_MM20 = 0x136C;
constexpr USHORT REG_VHT20 = 0x13E0;
constexpr ULONG MAC_BLOCK_WRITE = 0x0D730107;

constexpr const char* NEW_ENCODING = "E1F6";   // MAC generation 2, E1xx
constexpr const char* OLD_ENCODING = "C3E4";   // older MAC, no VHT shadows
constexpr const char* OLD_E1XX = "E1A4";       // MAC generation 2 but the old encoding

// One posted block, decoded: the first register's address and the words for it and the registers
// after it.
struct Block {
    USHORT first;
    std::vector<ULONG> words;
    // Lets whole vectors of blocks be compared, so a test notices a missing, extra or reordered
    // block as well as a wrong word.
    bool operator==(const Block&) const = default;
};

// The top byte is widened before the shift because p[3] promotes to int, where a value of 0x80 or
// more would reach the sign bit. Bytes 00 00 F6 07 give 0x07F60000.
ULONG Le32(const UCHAR* p) { return p[0] | p[1] << 8 | p[2] << 16 | ULONG(p[3]) << 24; }

// The adapter state a call starts from. The defaults describe a station linked to an access point
// at MCS 7, 40 MHz, on channel 1, which yields 36 Mb/s protection frames. A test changes only the
// fields it is about.
struct Situation {
    ULONG opStatus = INFRA_LINK;
    UCHAR opMode = OP_MODE_STA;
    Word ap = {HTMIX, 7, BW40};
    UCHAR channel = 1;
    UCHAR minTxRate = 0;
    UCHAR baSession = 0;
    UCHAR probe = 0;
    UCHAR fullBefore = 0;
    // Zero leaves the chosen protection rates unrestricted; cases that do not set this field
    // expect the rate derived from the link.
    ULONG basicRates = 0;   // bit i: legacy rate index i is basic (1, 2, 5.5, 11, 6, 9 ... 54 Mb/s)
};

// Wraps a simulated adapter for one chip. A test calls Set, then AsicUpdateProtect, then reads the
// outcome from Posted and Shadows. Posted empties the command queue, so it shows the blocks of one
// call only if the queue was drained before that call.
class ProtectRig {
public:
    // Draining here discards whatever bringing up the rig queued, so it cannot be mistaken for
    // protection writes.
    explicit ProtectRig(const char* chip) : rig_(chip) { Drain(); }

    QXMPAdapter* Ad() { return rig_.Ad(); }
    ULONG* Shadows() { return Ad()->Chip.Asic.SavedProtect; }

    // Puts the adapter in the given state and ends with zeroed shadows and an empty queue. Shadow
    // presets must therefore be written after this call, or they are lost.
    void Set(const Situation& s) {
        QXMPAdapter* pAd = Ad();
        pAd->Mlme.OpStatusFlags.Write(s.opStatus);
        pAd->Ap.OpMode.Write(s.opMode);
        pAd->Sta.Cfg.Channel.Write(s.channel);
        pAd->Rate.MinTxRate = s.minTxRate;
        pAd->Ap.MacTab.AnyStationBaOriginator = s.baSession;
        // Entry 1 stands for the access point; its rate word is what the protection rate is
        // derived from while the infrastructure link is up.
        MacTableEntry& ap = pAd->Ap.MacTab.Content[1];
        // The rate goes through the rig's encoder because old and new encodings place the mode and
        // width bits differently.
        ap.HTPhyMode.Word = rig_.Enc(s.ap);
        ap.RateAdapt.LegacyProtectProbe = s.probe;
        // The full-protection flag lives in two places, which start equal here; the HT test
        // expects them to be equal after the call too.
        pAd->Chip.Asic.RxCounters.HtProtectionOn = s.fullBefore;
        pAd->Cmd.Periodic.ProtectionByte = s.fullBefore;
        pAd->Rate.BasicRateBitmap.Write(s.basicRates);
        std::fill(Shadows(), Shadows() + 9, 0u);
        Drain();
    }

    // The MAC block writes posted since the last call, checking each header against its data.
    std::vector<Block> Posted() {
        std::vector<Block> out;
        // Taking an element passes it to the caller, so each one is freed once its bytes are
        // copied out. A null element means the queue is empty and ends the loop.
        while (InternalCmdElem* e = QXUSBTakeCmd(Ad())) {
            EXPECT_EQ(MAC_BLOCK_WRITE, e->Command);
            const UCHAR* p = static_cast<const UCHAR*>(e->Buffer);
            // Bytes 0-1 hold the register address and bytes 2-3 the data length in bytes, not
            // words. A block of four words has length 16 and a buffer of 20 bytes.
            const USHORT length = static_cast<USHORT>(p[2] | p[3] << 8);
            EXPECT_EQ(4u + length, e->BufferLength);
            Block b{static_cast<USHORT>(p[0] | p[1] << 8), {}};
            for (USHORT n = 0; n + 4 <= length; n += 4) b.words.push_back(Le32(p + 4 + n));
            out.push_back(b);
            QXUSBFreeCmdElem(Ad(), e);
        }
        return out;
    }
    // Goes through Posted, so discarded commands still have their code and length verified.
    void Drain() { Posted(); }

private:
    RateRig rig_;
};

// One call with mask 0x3C and the seven words it should post. The words are in shadow order, so
// words[n] belongs to shadow 2 + n.
struct HtCase {
    const char* what;
    const char* chip;
    Situation s;
    USHORT mode;
    UCHAR nonGf;
    ULONG words[7];   // MM20, MM40, GF20, GF40, VHT20, VHT40, VHT80
    // Expected value of both copies of the full-protection flag after the call.
    UCHAR full;
};

TEST(Protection, HtAndVhtWordsFollowModeRateAndSessions) {
    Situation infra;
    Situation nonErp;
    nonErp.opStatus = INFRA_LINK | NON_ERP;
    // Varies only the access point's rate, so a difference between these cases comes from the MCS
    // or the width.
    auto withAp = [](Word w) { Situation s; s.ap = w; return s; };
    Situation oldFull;
    // The entry holds MCS 0, which would give 6 Mb/s if it were read. The case expects 36 Mb/s, so
    // it shows that the entry is ignored without an infrastructure link.
    Situation noLink;
    noLink.opStatus = 0;
    noLink.opMode = 1;
    noLink.ap = {HTMIX, 0, BW20};
    // In mode 0 no control bits are expected, yet the rates still drop to CCK: non-ERP stations
    // affect the rate separately from the protection choice.
    Situation adhocNonErp;
    adhocNonErp.opStatus = ADHOC_LINK | NON_ERP;
    Situation ba;
    ba.baSession = 1;
    // The flag starts at 1 so that mode 7 can be seen leaving it alone; starting from 0 would not
    // tell "kept" from "cleared".
    Situation keptFull;
    keptFull.fullBefore = 1;
    // Same starting state under a second name, for modes 0 and 2, which must bring the flag down
    // to 0.
    Situation wasFull = keptFull;

    const HtCase cases[] = {
        {"mode 0, MCS 7 at 40 MHz: 36 Mb/s", NEW_ENCODING, wasFull, 0, 0,
         {NAV | 0x2005, NAV | 0x2085, NAV | 0x2005, NAV | 0x2085, NAV | 0x2005, NAV | 0x2085, NAV | 0x2105}, 0},
        {"mode 0 with non-greenfield stations: greenfield and VHT protected", NEW_ENCODING, wasFull, 0, 1,
         {NAV | 0x2005, NAV | 0x2085, RTS | 0x2005, RTS | 0x2085, RTS | 0x2005, RTS | 0x2085, RTS | 0x2105}, 0},
        {"mode 1: everything protected", NEW_ENCODING, infra, 1, 0,
         {RTS | 0x2005, RTS | 0x2085, RTS | 0x2005, RTS | 0x2085, RTS | 0x2005, RTS | 0x2085, RTS | 0x2105}, 1},
        {"mode 2: 40 and 80 MHz classes protected", NEW_ENCODING, wasFull, 2, 1,
         {NAV | 0x2005, RTS | 0x2085, NAV | 0x2005, RTS | 0x2085, NAV | 0x2005, RTS | 0x2085, RTS | 0x2105}, 0},
        {"mode 3 with non-ERP stations: CCK 1 and 11 Mb/s", NEW_ENCODING, nonErp, 3, 0,
         {RTS | 0x0000, RTS | 0x0003, RTS | 0x0000, RTS | 0x0003, RTS | 0x0003, RTS | 0x0003, RTS | 0x0003}, 1},
        {"mode 8, old encoding: no 80 MHz rate", OLD_ENCODING, oldFull, 8, 0,
         {RTS | 0x4005, RTS | 0x4085, RTS | 0x4005, RTS | 0x4085, RTS | 0x4005, RTS | 0x4085, RTS | 0xFFFF}, 1},
        {"mode 9 on E1A4: old encoding", OLD_E1XX, oldFull, 9, 0,
         {RTS | 0x4005, RTS | 0x4085, RTS | 0x4005, RTS | 0x4085, RTS | 0x4005, RTS | 0x4085, RTS | 0xFFFF}, 1},
        {"MCS 1: 9 Mb/s", NEW_ENCODING, withAp({HTMIX, 1, BW40}), 0, 0,
         {NAV | 0x2001, NAV | 0x2081, NAV | 0x2001, NAV | 0x2081, NAV | 0x2001, NAV | 0x2081, NAV | 0x2101}, 0},
        {"MCS 9 at 20 MHz: 9 Mb/s", NEW_ENCODING, withAp({HTMIX, 9, BW20}), 0, 0,
         {NAV | 0x2001, NAV | 0x2081, NAV | 0x2001, NAV | 0x2081, NAV | 0x2001, NAV | 0x2081, NAV | 0x2101}, 0},
        {"MCS 9 at 40 MHz: 36 Mb/s", NEW_ENCODING, withAp({HTMIX, 9, BW40}), 0, 0,
         {NAV | 0x2005, NAV | 0x2085, NAV | 0x2005, NAV | 0x2085, NAV | 0x2005, NAV | 0x2085, NAV | 0x2105}, 0},
        {"MCS 3 at 20 MHz, mode 2, old encoding: 18 Mb/s", OLD_ENCODING, withAp({HTMIX, 3, BW20}), 2, 0,
         {NAV | 0x4003, RTS | 0x4083, NAV | 0x4003, RTS | 0x4083, NAV | 0x4003, RTS | 0x4083, RTS | 0xFFFF}, 0},
        {"MCS 3 at 40 MHz: 36 Mb/s", NEW_ENCODING, withAp({HTMIX, 3, BW40}), 0, 0,
         {NAV | 0x2005, NAV | 0x2085, NAV | 0x2005, NAV | 0x2085, NAV | 0x2005, NAV | 0x2085, NAV | 0x2105}, 0},
        {"MCS 0: 6 Mb/s", NEW_ENCODING, withAp({HTMIX, 0, BW20}), 0, 0,
         {NAV | 0x2000, NAV | 0x2080, NAV | 0x2000, NAV | 0x2080, NAV | 0x2000, NAV | 0x2080, NAV | 0x2100}, 0},
        {"MCS 16: 6 Mb/s", NEW_ENCODING, withAp({HTMIX, 16, BW40}), 0, 0,
         {NAV | 0x2000, NAV | 0x2080, NAV | 0x2000, NAV | 0x2080, NAV | 0x2000, NAV | 0x2080, NAV | 0x2100}, 0},
        {"mode 7: 6 Mb/s, controls and the full-protection flag as they were", NEW_ENCODING, keptFull, 7, 1,
         {NAV | 0x2000, NAV | 0x2080, NAV | 0x2000, NAV | 0x2080, NAV | 0x2000, NAV | 0x2080, NAV | 0x2100}, 1},
        {"no infrastructure link: 36 Mb/s whatever the entry's MCS", NEW_ENCODING, noLink, 0, 0,
         {NAV | 0x2005, NAV | 0x2085, NAV | 0x2005, NAV | 0x2085, NAV | 0x2005, NAV | 0x2085, NAV | 0x2105}, 0},
        {"ad hoc with non-ERP stations: CCK rates", NEW_ENCODING, adhocNonErp, 0, 0,
         {NAV | 0x0000, NAV | 0x0003, NAV | 0x0000, NAV | 0x0003, NAV | 0x0003, NAV | 0x0003, NAV | 0x0003}, 0},
        {"block-ack session turns mode 0 into full protection", NEW_ENCODING, ba, 0, 0,
         {RTS | 0x2005, RTS | 0x2085, RTS | 0x2005, RTS | 0x2085, RTS | 0x2005, RTS | 0x2085, RTS | 0x2105}, 1},
        {"block-ack session with mode 7: 6 Mb/s, full protection", NEW_ENCODING, ba, 7, 0,
         {RTS | 0x2000, RTS | 0x2080, RTS | 0x2000, RTS | 0x2080, RTS | 0x2000, RTS | 0x2080, RTS | 0x2100}, 1},
    };
    // Each case gets its own rig, so shadows and flags from one case cannot carry over into the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProtectRig rig(c.chip);
        rig.Set(c.s);
        // Mask 0x3C selects the HT and VHT blocks and leaves the legacy pair out, which is why
        // shadows 0 and 1 must still be zero below.
        AsicUpdateProtect(rig.Ad(), c.mode, 0x3C, 1, c.nonGf);
        const std::vector<Block> expected = {
            {REG_MM20, {c.words[0], c.words[1], c.words[2], c.words[3]}},
            {REG_VHT20, {c.words[4], c.words[5], c.words[6]}},
        };
        EXPECT_EQ(expected, rig.Posted());
        // Checked apart from the posted bytes: later calls build on the shadows, so a right post
        // with a stale shadow would only show up in a later call.
        for (ULONG n = 0; n < 7; ++n) EXPECT_EQ(c.words[n], rig.Shadows()[2 + n]) << "shadow " << 2 + n;
        EXPECT_EQ(0u, rig.Shadows()[0]);
        EXPECT_EQ(0u, rig.Shadows()[1]);
        EXPECT_EQ(c.full, rig.Ad()->Chip.Asic.RxCounters.HtProtectionOn);
        EXPECT_EQ(c.full, rig.Ad()->Cmd.Periodic.ProtectionByte);
    }
}

// Under the BSS's ERP protection every HT and VHT class is protected with RTS/CTS, at the CCK
// rates the protected (non-ERP) stations decode, whatever HT mode the BSS gives.
TEST(Protection, ErpProtectionCoversTheHtClasses) {
    Situation erp;
    erp.opStatus = INFRA_LINK | ERP_PROTECTION;
    // The 20 MHz mixed and greenfield classes use 1 Mb/s (code 0), the others 11 Mb/s (code 3).
    // CCK has no width bits, so the 40 MHz word is 0x00050003, without 0x80.
    const ULONG cckWords[7] = {RTS | 0x0000, RTS | 0x0003, RTS | 0x0000, RTS | 0x0003,
                               RTS | 0x0003, RTS | 0x0003, RTS | 0x0003};
    // Mode 0 matters most here: without ERP protection it leaves these words unprotected, so
    // RTS/CTS in this case can only come from the ERP flag.
    for (USHORT mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        ProtectRig rig(NEW_ENCODING);
        rig.Set(erp);
        AsicUpdateProtect(rig.Ad(), mode, 0x3C, 0, 0);
        const std::vector<Block> expected = {
            {REG_MM20, {cckWords[0], cckWords[1], cckWords[2], cckWords[3]}},
            {REG_VHT20, {cckWords[4], cckWords[5], cckWords[6]}},
        };
        EXPECT_EQ(expected, rig.Posted());
        // The flag counts as full protection even when the HT mode alone would have cleared it.
        EXPECT_EQ(1, rig.Ad()->Chip.Asic.RxCounters.HtProtectionOn);
    }
}

// Protection frames go at a basic rate of the BSS: the highest one of the rate's modulation
// not above it, else the lowest one; an OFDM rate in a BSS whose basic rates are all DSSS/CCK
// becomes the highest of those (no bandwidth bits). Legacy rate bits: 1, 2, 5.5, 11 Mb/s =
// 0x001, 0x002, 0x004, 0x008; 6, 12, 24 Mb/s = 0x010, 0x040, 0x100.
TEST(Protection, ProtectionRatesAreBasicRatesOfTheBss) {
    // Builds a case from the three inputs that decide the rate: link flags, the access point's
    // rate and the basic-rate bitmap.
    auto with = [](ULONG opStatus, Word ap, ULONG basic) {
        Situation s;
        s.opStatus = opStatus;
        s.ap = ap;
        s.basicRates = basic;
        return s;
    };
    // Two traces. Bitmap 0x150 is 6, 12 and 24 Mb/s; 36 is not among them, so the highest below
    // it, 24 (code 4), gives 0x2004. Bitmap 0x140 has nothing at or below 6 Mb/s, so the lowest,
    // 12 (code 2), gives 0x2002. The old encoding's 80 MHz word stays 0xFFFF, whatever the bitmap.
    const struct {
        const char* what;
        const char* chip;
        Situation s;
        ULONG words[7];   // MM20, MM40, GF20, GF40, VHT20, VHT40, VHT80 (mode 1: RTS/CTS)
    } cases[] = {
        {"36 Mb/s, 6/12/24 basic: 24 Mb/s", NEW_ENCODING, with(INFRA_LINK, {HTMIX, 7, BW40}, 0x150),
         {RTS | 0x2004, RTS | 0x2084, RTS | 0x2004, RTS | 0x2084, RTS | 0x2004, RTS | 0x2084, RTS | 0x2104}},
        {"36 Mb/s, old encoding, 6/12/24 basic: 24 Mb/s", OLD_ENCODING, with(INFRA_LINK, {HTMIX, 7, BW40}, 0x150),
         {RTS | 0x4004, RTS | 0x4084, RTS | 0x4004, RTS | 0x4084, RTS | 0x4004, RTS | 0x4084, RTS | 0xFFFF}},
        {"6 Mb/s, 12/24 basic: 12 Mb/s", NEW_ENCODING, with(INFRA_LINK, {HTMIX, 0, BW20}, 0x140),
         {RTS | 0x2002, RTS | 0x2082, RTS | 0x2002, RTS | 0x2082, RTS | 0x2002, RTS | 0x2082, RTS | 0x2102}},
        {"36 Mb/s, only 1/2/5.5/11 basic: 11 Mb/s", NEW_ENCODING, with(INFRA_LINK, {HTMIX, 7, BW40}, 0x00F),
         {RTS | 0x0003, RTS | 0x0003, RTS | 0x0003, RTS | 0x0003, RTS | 0x0003, RTS | 0x0003, RTS | 0x0003}},
        {"non-ERP stations, 1/2 basic: 11 Mb/s becomes 2 Mb/s", NEW_ENCODING,
         with(INFRA_LINK | NON_ERP, {HTMIX, 7, BW40}, 0x003),
         {RTS | 0x0000, RTS | 0x0001, RTS | 0x0000, RTS | 0x0001, RTS | 0x0001, RTS | 0x0001, RTS | 0x0001}},
        {"non-ERP stations, 2/5.5 basic: 1 Mb/s becomes 2, 11 becomes 5.5", NEW_ENCODING,
         with(INFRA_LINK | NON_ERP, {HTMIX, 7, BW40}, 0x006),
         {RTS | 0x0001, RTS | 0x0002, RTS | 0x0001, RTS | 0x0002, RTS | 0x0002, RTS | 0x0002, RTS | 0x0002}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProtectRig rig(c.chip);
        rig.Set(c.s);
        // Mode 1 protects each class, so the cases differ in their rate bits alone.
        AsicUpdateProtect(rig.Ad(), 1, 0x3C, 1, 0);
        const std::vector<Block> expected = {
            {REG_MM20, {c.words[0], c.words[1], c.words[2], c.words[3]}},
            {REG_VHT20, {c.words[4], c.words[5], c.words[6]}},
        };
        EXPECT_EQ(expected, rig.Posted());
    }
}

TEST(Protection, CckAndOfdmWordsFollowBandMinimumRateAndSwitch) {
    // The band and the minimum rate decide between CCK and OFDM. Minimum index 3 (11 Mb/s) still
    // gives the 1 Mb/s code 0, while index 4 (6 Mb/s) or 11 (54 Mb/s) gives OFDM 6 Mb/s. On
    // channels 36 and 149 the rate is OFDM even with minimum index 0, since CCK does not exist at
    // 5 GHz.
    const struct {
        const char* what;
        const char* chip;
        UCHAR channel;
        UCHAR minTxRate;
        // Nonzero switches CTS-to-self off. Only the OFDM word changes with it; the CCK word has
        // no control bits in either setting.
        UCHAR noBg;
        ULONG cck, ofdm;
        // Defaulted so that rows without a basic-rate restriction can leave it out.
        ULONG basicRates = 0;
    } cases[] = {
        {"2.4 GHz, 1 Mb/s minimum, protection on", NEW_ENCODING, 1, 0, 0, LEGACY, LEGACY | CTS},
        {"5 GHz, protection off, old encoding", OLD_ENCODING, 36, 0, 1, LEGACY | 0x4000, LEGACY | 0x4000},
        {"5 GHz, protection on, new encoding", NEW_ENCODING, 36, 0, 0, LEGACY | 0x2000, LEGACY | CTS | 0x2000},
        {"2.4 GHz, 6 Mb/s minimum, protection off", NEW_ENCODING, 1, 4, 1, LEGACY | 0x2000, LEGACY | 0x2000},
        {"2.4 GHz, 11 Mb/s minimum stays CCK", OLD_ENCODING, 6, 3, 0, LEGACY, LEGACY | CTS},
        {"channel 14, 54 Mb/s minimum", OLD_ENCODING, 14, 11, 0, LEGACY | 0x4000, LEGACY | CTS | 0x4000},
        {"E1A4 at 5 GHz", OLD_E1XX, 149, 0, 0, LEGACY | 0x4000, LEGACY | CTS | 0x4000},
        // At a basic rate of the BSS: 1 Mb/s not basic, 2 and 5.5 Mb/s are: 2 Mb/s.
        {"2.4 GHz, 2/5.5 Mb/s basic", NEW_ENCODING, 1, 0, 0, LEGACY | 0x0001, LEGACY | CTS | 0x0001, 0x006},
        // 6 Mb/s not basic, 12 and 24 Mb/s are: 12 Mb/s.
        {"5 GHz, 12/24 Mb/s basic", NEW_ENCODING, 36, 0, 0, LEGACY | 0x2002, LEGACY | CTS | 0x2002, 0x140},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProtectRig rig(c.chip);
        Situation s;
        s.channel = c.channel;
        s.minTxRate = c.minTxRate;
        s.basicRates = c.basicRates;
        rig.Set(s);
        // A marker outside the legacy pair: any write to the HT shadows during this call would
        // replace it.
        rig.Shadows()[2] = 0x11111111;
        // Mode 3 would turn full protection on if HT words were posted. With mask 0x3 they are
        // not, so the flag has to stay 0.
        AsicUpdateProtect(rig.Ad(), 3, 0x3, c.noBg, 0);
        const std::vector<Block> expected = {{REG_CCK, {c.cck, c.ofdm}}};
        EXPECT_EQ(expected, rig.Posted());
        EXPECT_EQ(c.cck, rig.Shadows()[0]);
        EXPECT_EQ(c.ofdm, rig.Shadows()[1]);
        EXPECT_EQ(0x11111111u, rig.Shadows()[2]) << "HT shadows not touched";
        EXPECT_EQ(0, rig.Ad()->Chip.Asic.RxCounters.HtProtectionOn) << "only the HT words set the flag";
    }
}

// A mask bit selects a whole group, not one register: 0x1 or 0x2 posts the legacy pair, and 0x4
// alone posts both the HT and the VHT block.
TEST(Protection, MaskAndLegacyProbeChooseTheBlocks) {
    const struct {
        const char* what;
        ULONG mask;
        UCHAR opMode;
        UCHAR probe;
        std::vector<USHORT> blocks;
    } cases[] = {
        {"0x3F: all three blocks", 0x3F, OP_MODE_STA, 0, {REG_CCK, REG_MM20, REG_VHT20}},
        {"0x2: the legacy pair only", 0x2, OP_MODE_STA, 0, {REG_CCK}},
        {"0x1: the legacy pair only", 0x1, OP_MODE_STA, 0, {REG_CCK}},
        {"0x3C: HT and VHT", 0x3C, OP_MODE_STA, 0, {REG_MM20, REG_VHT20}},
        {"0x4: HT and VHT", 0x4, OP_MODE_STA, 0, {REG_MM20, REG_VHT20}},
        {"0: nothing", 0, OP_MODE_STA, 0, {}},
        {"station with the legacy probe in force: the probe keeps 0x1364", 0x3F, OP_MODE_STA, 1,
         {REG_MM20, REG_VHT20}},
        {"probe flag outside station operation is not the probe", 0x3F, 1, 1, {REG_CCK, REG_MM20, REG_VHT20}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProtectRig rig(NEW_ENCODING);
        Situation s;
        s.opMode = c.opMode;
        s.probe = c.probe;
        rig.Set(s);
        // Nonzero markers, so that a skipped legacy block can be told from one that was rebuilt or
        // cleared.
        rig.Shadows()[0] = 0xAAAA;
        rig.Shadows()[1] = 0xBBBB;
        AsicUpdateProtect(rig.Ad(), 0, c.mask, 0, 0);
        // Only first addresses are compared, which also fixes the posting order: legacy, HT, VHT.
        // The words themselves are covered by other tests.
        std::vector<USHORT> firsts;
        for (const Block& b : rig.Posted()) firsts.push_back(b.first);
        EXPECT_EQ(c.blocks, firsts);
        // With the probe flag set but another operating mode, 0x1364 is posted as usual and its
        // shadows change, so the markers are expected to survive in the station case only.
        if (c.probe && c.opMode == OP_MODE_STA) {
            EXPECT_EQ(0xAAAAu, rig.Shadows()[0]);
            EXPECT_EQ(0xBBBBu, rig.Shadows()[1]);
        }
    }
}

TEST(Protection, BlockBytesAreLittleEndianRegisterCountAndWords) {
    ProtectRig rig(NEW_ENCODING);
    rig.Set(Situation{});
    AsicUpdateProtect(rig.Ad(), 0, 0x3, 0, 0);
    // Taken straight from the queue instead of through Posted, because the raw byte order is what
    // is being tested.
    InternalCmdElem* e = QXUSBTakeCmd(rig.Ad());
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(MAC_BLOCK_WRITE, e->Command);
    // Register 0x1364, then length 8, then 0x07F40000 (CCK, no control) and 0x07F60000 (OFDM with
    // CTS-to-self), each with its low byte first.
    const UCHAR expected[] = {0x64, 0x13, 0x08, 0x00, 0x00, 0x00, 0xF4, 0x07, 0x00, 0x00, 0xF6, 0x07};
    // Must hold before the comparison below, which reads as many bytes as the expected array has.
    ASSERT_EQ(sizeof(expected), e->BufferLength);
    EXPECT_TRUE(std::equal(expected, expected + sizeof(expected), static_cast<const UCHAR*>(e->Buffer)));
    QXUSBFreeCmdElem(rig.Ad(), e);
}

// The HT and VHT words keep bits 20-31 of their shadows; VHT shadows count only on E1xx chips.
TEST(Protection, HtWordsKeepTheirShadowsUpperBits) {
    // For MM20, shadow 0x00F0ABCD keeps 0x00F and takes new low bits: 0x00F42005. The greenfield
    // words do not keep their own upper bits; they copy the mixed-format words, so 0x55555555
    // vanishes. On the chip without VHT shadows the VHT words start from zero instead.
    const struct {
        const char* chip;
        ULONG words[7];
    } cases[] = {
        {NEW_ENCODING,
         {0x00F00000 | NAV | 0x2005, 0x0C300000 | RTS | 0x2085, 0x00F00000 | NAV | 0x2005, 0x0C300000 | RTS | 0x2085,
          0x0C300000 | NAV | 0x2005, 0x80000000 | RTS | 0x2085, 0x00300000 | RTS | 0x2105}},
        {OLD_ENCODING,
         {0x00F00000 | NAV | 0x4005, 0x0C300000 | RTS | 0x4085, 0x00F00000 | NAV | 0x4005, 0x0C300000 | RTS | 0x4085,
          NAV | 0x4005, RTS | 0x4085, RTS | 0xFFFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chip);
        ProtectRig rig(c.chip);
        rig.Set(Situation{});
        // The low 20 bits are filled with junk in several presets, to show that they are replaced
        // and not merged.
        const ULONG presets[7] = {0x00F0ABCD, 0x0C3F1234, 0x55555555, 0x55555555, 0x0C3F1234, 0x80000000, 0x00300000};
        std::copy(presets, presets + 7, rig.Shadows() + 2);
        AsicUpdateProtect(rig.Ad(), 2, 0x3C, 0, 0);
        for (ULONG n = 0; n < 7; ++n) EXPECT_EQ(c.words[n], rig.Shadows()[2 + n]) << "shadow " << 2 + n;
    }
}

// Runs several calls on one rig without resetting it, because mode 7 sets no control bits of its
// own and its outcome depends on the call before it.
TEST(Protection, LaterModesStartFromWhatEarlierCallsLeft) {
    ProtectRig rig(NEW_ENCODING);
    Situation s;
    s.ap = {HTMIX, 8, BW40};   // 6 Mb/s
    rig.Set(s);
    AsicUpdateProtect(rig.Ad(), 1, 0x3C, 0, 0);
    EXPECT_EQ(1, rig.Ad()->Chip.Asic.RxCounters.HtProtectionOn);
    AsicUpdateProtect(rig.Ad(), 0, 0x3C, 0, 0);
    // Masks the control field, bits 16-17. Mode 1 had set it in these seven words, so mode 0 has
    // to clear it and not merely leave it out.
    for (ULONG n = 2; n < 9; ++n) EXPECT_EQ(0u, rig.Shadows()[n] & 0x30000) << "mode 0 clears control " << n;
    EXPECT_EQ(0, rig.Ad()->Chip.Asic.RxCounters.HtProtectionOn);

    AsicUpdateProtect(rig.Ad(), 0, 0x3C, 0, 1);   // greenfield and VHT words protected
    // Three calls have posted by now; without this their blocks would come before those of the
    // mode 7 call.
    rig.Drain();
    // Mixed format was left unprotected and VHT protected, and both stay so. The greenfield words
    // lose their RTS/CTS because they are copied from mixed format again.
    AsicUpdateProtect(rig.Ad(), 7, 0x3C, 0, 0);   // greenfield copies mixed format again
    const std::vector<Block> expected = {
        {REG_MM20, {NAV | 0x2000, NAV | 0x2080, NAV | 0x2000, NAV | 0x2080}},
        {REG_VHT20, {RTS | 0x2000, RTS | 0x2080, RTS | 0x2100}},
    };
    EXPECT_EQ(expected, rig.Posted());
    EXPECT_EQ(0, rig.Ad()->Chip.Asic.RxCounters.HtProtectionOn);
}

// A block the command queue refused leaves its shadows and the full-protection flag as they
// were; the next call that gets through brings them up to date.
TEST(Protection, RefusedPostLeavesShadowsAsTheyWere) {
    ProtectRig rig(NEW_ENCODING);
    rig.Set(Situation{});
    // Distinct nonzero values, so an overwritten, cleared or swapped shadow is noticed.
    const ULONG before[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::copy(before, before + 9, rig.Shadows());
    // Closing the queue makes the posts fail while the rest of the call runs as usual.
    QXMPSetFlag(rig.Ad(), ADAPTER_FLAG_CMDQ_CLOSED);
    AsicUpdateProtect(rig.Ad(), 3, 0x3F, 0, 0);
    EXPECT_TRUE(rig.Posted().empty());
    for (ULONG n = 0; n < 9; ++n) EXPECT_EQ(before[n], rig.Shadows()[n]) << n;
    // Mode 3 raises this flag when its HT block is accepted, as the second half shows, so 0 here
    // means the refusal was taken into account.
    EXPECT_EQ(0, rig.Ad()->Chip.Asic.RxCounters.HtProtectionOn);
    EXPECT_EQ(0, rig.Ad()->Cmd.Periodic.ProtectionByte);

    QXMPClearFlag(rig.Ad(), ADAPTER_FLAG_CMDQ_CLOSED);
    AsicUpdateProtect(rig.Ad(), 3, 0x3F, 0, 0);
    EXPECT_EQ(3u, rig.Posted().size());
    // The legacy word is built anew, so nothing of the old value 2 remains. The HT and VHT words
    // below keep only bits 20-31, which are zero in these presets.
    EXPECT_EQ(LEGACY | CTS, rig.Shadows()[1]);
    EXPECT_EQ(RTS | 0x2085, rig.Shadows()[3]);
    EXPECT_EQ(RTS | 0x2105, rig.Shadows()[8]);
    EXPECT_EQ(1, rig.Ad()->Chip.Asic.RxCounters.HtProtectionOn);
}

TEST(Protection, HtCallRestoresTheReceiveWindowLimit) {
    ProtectRig rig(NEW_ENCODING);
    rig.Set(Situation{});
    MlmeSettings& m = rig.Ad()->Mlme.Cfg;
    m.HtBaConfig = 0x00010040;
    // The upper digits differ from the current value on purpose: copying the whole saved word
    // would give 0x12345620, while the expected 0x00010020 takes only the low byte from it.
    m.HtBaConfigSaved = 0x12345620;
    AsicUpdateProtect(rig.Ad(), 0, 0x3, 0, 0);
    EXPECT_EQ(0x00010040u, m.HtBaConfig) << "legacy words only";
    AsicUpdateProtect(rig.Ad(), 0, 0x3C, 0, 0);
    EXPECT_EQ(0x00010020u, m.HtBaConfig);
}

// A leftover probe flag would be harmful beyond rate control: for a station it keeps
// AsicUpdateProtect from posting the 0x1364 block, so a new peer would inherit that suppression.
TEST(Protection, ReusedEntryStartsWithoutTheLastPeersRateState) {
    ProtectRig rig(NEW_ENCODING);
    MacTableEntry& slot = rig.Ad()->Ap.MacTab.Content[1];
    slot.RateAdapt.LegacyProtectProbe = 1;
    slot.RateAdapt.RowIndex = 5;
    slot.RateAdapt.HoldCount[3] = 4;
    const UCHAR addr[6] = {0x02, 0, 0, 0, 0, 7};
    // The insertion has to land in the slot dirtied above; in another slot the zero checks would
    // prove nothing about reuse.
    ASSERT_EQ(&slot, MacTableInsertEntry(rig.Ad(), addr, FALSE));
    EXPECT_EQ(0, slot.RateAdapt.LegacyProtectProbe);
    EXPECT_EQ(0, slot.RateAdapt.RowIndex);
    EXPECT_EQ(0, slot.RateAdapt.HoldCount[3]);
}

}  // namespace
