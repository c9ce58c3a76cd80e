// The HT and 20/40 coexistence test commands of DebugCmdBase+0xC (older MAC map only), the one
// CoexTestFlags word they share with the coexistence frame, the HT set-up, the EEPROM path
// counts and the rate code, and the trace switches of debug values 8/9 and 0xE/0xF.
#include <gtest/gtest.h>

#include "driver/include/coex_test_flags.h"
#include "driver/include/ht_cap_record.h"
#include "driver/include/ht_elements.h"
#include "driver/include/shared_field.h"
#include "driver/mlme/mlme_block.h"
#include "tests/oid/debug_poke.h"
#include "tests/support/usb_device_adapter.h"

namespace {

using debug_test::Poke;
using usbdev::DeviceAdapter;

constexpr ULONG OLD_SUB_COMMAND = 0x77FC;   // DebugCmdBase+0xC of the older map
constexpr ULONG NEW_SUB_COMMAND = 0xA7FC;   // the same offset on the newer map

// The adapter state the sub-commands write, read back whole so that a crossed wire shows as a
// change where none was asked for.
struct SubState {
    ULONG testFlags;
    ULONG mcsSet;
    ULONG coexistWord;
    UCHAR ackPolicy[4];
    UCHAR rdg;
    ULONG baConfig;
    ULONG baConfigSaved;
    UCHAR baWindowLimit;
    USHORT rxStbcRecord;   // bits 8-9 of the configured HT capabilities
    USHORT rxStbcOwn;      // bits 8-9 of the advertised HT capability information
    bool operator==(const SubState&) const = default;
};

SubState Read(QXMPAdapter* pAd) {
    const MlmeSettings& cfg = pAd->Mlme.Cfg;
    const UCHAR* ack = pAd->Data.Cfg.AckPolicy;
    return {cfg.CoexTestFlags.Read(),
            cfg.HtTestMcsSet,
            pAd->Mlme.BssCoexist2040Word,
            {ack[0], ack[1], ack[2], ack[3]},
            cfg.RdgSwitch,
            cfg.HtBaConfig,
            cfg.HtBaConfigSaved,
            pAd->Data.TxDesc.BaWindowLimit,
            static_cast<USHORT>(cfg.CfgHt.CapBits & HT_REC_CAP_RX_STBC_MASK),
            static_cast<USHORT>(cfg.OwnHtCapability.HtCapInfo & HT_CAP_RX_STBC_MASK)};
}

void Write(QXMPAdapter* pAd, const SubState& s) {
    MlmeSettings& cfg = pAd->Mlme.Cfg;
    cfg.CoexTestFlags.Write(s.testFlags);
    cfg.HtTestMcsSet = s.mcsSet;
    pAd->Mlme.BssCoexist2040Word = s.coexistWord;
    for (int i = 0; i < 4; ++i) pAd->Data.Cfg.AckPolicy[i] = s.ackPolicy[i];
    cfg.RdgSwitch = s.rdg;
    cfg.HtBaConfig = s.baConfig;
    cfg.HtBaConfigSaved = s.baConfigSaved;
    pAd->Data.TxDesc.BaWindowLimit = s.baWindowLimit;
    cfg.CfgHt.CapBits = static_cast<USHORT>((cfg.CfgHt.CapBits & ~HT_REC_CAP_RX_STBC_MASK) | s.rxStbcRecord);
    cfg.OwnHtCapability.HtCapInfo =
        static_cast<USHORT>((cfg.OwnHtCapability.HtCapInfo & ~HT_CAP_RX_STBC_MASK) | s.rxStbcOwn);
}

// Before every case: bit 4 of the test flags, a test set of 0x12, both HT words advertising
// three-stream receive STBC (bits 8-9 = 11, which no command writes), one receive path.
constexpr USHORT STBC_3 = 0x0300;
constexpr USHORT STBC_1 = 0x0100;
constexpr SubState kBefore{0x10, 0x12, 0x77, {0, 0, 0, 0}, 0, 0x00A5C3E1, 0x0011AABB, 9, STBC_3, STBC_3};

// kBefore with the changes a case names; the receive STBC of one stream that every command's
// last step sets (one receive path, no withholding).
SubState After(void (*change)(SubState&)) {
    SubState s = kBefore;
    s.rxStbcRecord = s.rxStbcOwn = STBC_1;
    change(s);
    return s;
}

struct SubCase {
    const char* name;
    ULONG value;
    SubState after;
};

const SubCase kSubCases[] = {
    {"0x12: the coexistence word from byte 1", 0x00005A12, After([](SubState& s) { s.coexistWord = 0x5A; })},
    {"0x13: the whole test word from byte 1, here withholding RX STBC", 0x00002013, After([](SubState& s) {
         s.testFlags = COEX_TEST_NO_RX_STBC;
         s.rxStbcRecord = s.rxStbcOwn = 0;
     })},
    {"0x13: the whole test word cleared", 0x00000013, After([](SubState& s) { s.testFlags = 0; })},
    {"0x16 unlinked: nothing but the receive STBC", 0x00000016, After([](SubState&) {})},
    {"0x1A: no RX STBC", 0x0000001A, After([](SubState& s) {
         s.testFlags |= COEX_TEST_NO_RX_STBC;
         s.rxStbcRecord = s.rxStbcOwn = 0;
     })},
    {"0x1E: one ack policy for all four classes (no explicit ack)", 0x0000021E,
     After([](SubState& s) { s.ackPolicy[0] = s.ackPolicy[1] = s.ackPolicy[2] = s.ackPolicy[3] = 0x40; })},
    {"0x1E: only the low nibble of byte 1 counts (block ack)", 0x0000F31E,
     After([](SubState& s) { s.ackPolicy[0] = s.ackPolicy[1] = s.ackPolicy[2] = s.ackPolicy[3] = 0x60; })},
    {"0x20: reverse-direction grant on by the low nibble", 0x00001120, After([](SubState& s) { s.rdg = 1; })},
    {"0x20: any other nibble turns it off", 0x00000220, After([](SubState& s) { s.rdg = 0; })},
    {"0x21: both block-ack windows, live and saved", 0x00402021, After([](SubState& s) {
         s.baConfig = 0x00A54020;
         s.baConfigSaved = 0x00114020;
     })},
    {"0x22: the TxWI block-ack window cap", 0x00001022, After([](SubState& s) { s.baWindowLimit = 0x10; })},
    {"0x26: a test MCS set from bits 16-31", 0x00FF0026, After([](SubState& s) {
         s.mcsSet = 0x00FF;
         s.testFlags |= COEX_TEST_MCS_SET;
     })},
    {"0x27: bits 16-31 added to the set", 0xFF000027, After([](SubState& s) {
         s.mcsSet = 0xFF000012;
         s.testFlags |= COEX_TEST_MCS_SET;
     })},
    {"0x28: the test set off", 0x00000028, After([](SubState& s) { s.mcsSet = 0xFFFFFFFF; })},
    {"0x2C: no MCS 32", 0x0000002C, After([](SubState& s) { s.testFlags |= COEX_TEST_NO_MCS32; })},
    {"'1': coexistence management at link up", 0x00000031, After([](SubState& s) { s.baConfig |= 0x08000000; })},
    {"'3': MCS 0-7 only", 0x00000033, After([](SubState& s) {
         s.mcsSet = 0xFF;
         s.testFlags |= COEX_TEST_MCS_SET;
     })},
    {"'4': MCS 8-15 only", 0x00000034, After([](SubState& s) {
         s.mcsSet = 0xFF00;
         s.testFlags |= COEX_TEST_MCS_SET;
     })},
    {"'5': MCS 16-23 only", 0x00000035, After([](SubState& s) {
         s.mcsSet = 0xFF0000;
         s.testFlags |= COEX_TEST_MCS_SET;
     })},
    {"'7': forced short GI", 0x00000037, After([](SubState& s) { s.testFlags |= COEX_TEST_FORCE_SHORT_GI; })},
    {"'9': forced greenfield", 0x00000039, After([](SubState& s) { s.testFlags |= COEX_TEST_FORCE_GREENFIELD; })},
    {"an unlisted command: the receive STBC only", 0x00000014, After([](SubState&) {})},
};

TEST(DebugSubCommand, EachCommandSetsItsOwnStateThenTheReceiveStbc) {
    for (const SubCase& c : kSubCases) {
        SCOPED_TRACE(c.name);
        DeviceAdapter ad("C3E4");
        ad->Chip.EepromSettings.AntennaWord = 0x0111;
        Write(ad.get(), kBefore);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), OLD_SUB_COMMAND, c.value));
        EXPECT_TRUE(c.after == Read(ad.get()));
        EXPECT_EQ(c.value, ad.device().ReadMac32(static_cast<uint16_t>(OLD_SUB_COMMAND)));  // written first
    }
}

// Each switch with its "off" command: the second undoes the first and nothing else.
TEST(DebugSubCommand, OffCommandsUndoTheirOnCommand) {
    struct Pair {
        const char* name;
        ULONG on, off;
        ULONG testBit;    // of CoexTestFlags
        ULONG baBit;      // of HtBaConfig
    };
    const Pair pairs[] = {
        {"RX STBC", 0x1A, 0x1B, COEX_TEST_NO_RX_STBC, 0},
        {"MCS 32", 0x2C, 0x2D, COEX_TEST_NO_MCS32, 0},
        {"test MCS set, paused by '6'", 0x00FF0026, 0x36, COEX_TEST_MCS_SET, 0},
        {"short GI", 0x37, 0x38, COEX_TEST_FORCE_SHORT_GI, 0},
        {"greenfield", 0x39, 0x3A, COEX_TEST_FORCE_GREENFIELD, 0},
        {"coexistence management", 0x31, 0x32, 0, 0x08000000},
    };
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        DeviceAdapter ad("C3E4");
        ad->Chip.EepromSettings.AntennaWord = 0x0111;
        Write(ad.get(), kBefore);
        Poke(ad.get(), OLD_SUB_COMMAND, p.on);
        const SubState on = Read(ad.get());
        EXPECT_EQ(kBefore.testFlags | p.testBit, on.testFlags);
        EXPECT_EQ(kBefore.baConfig | p.baBit, on.baConfig);
        Poke(ad.get(), OLD_SUB_COMMAND, p.off);
        SubState off = on;
        off.testFlags = kBefore.testFlags;
        off.baConfig = kBefore.baConfig;
        off.rxStbcRecord = off.rxStbcOwn = STBC_1;
        EXPECT_TRUE(off == Read(ad.get()));   // the test set keeps its value
    }
}

TEST(DebugSubCommand, NoReceivePathAdvertisesNoReceiveStbc) {
    DeviceAdapter ad("C3E4");
    ad->Chip.EepromSettings.AntennaWord = 0x0110;
    Write(ad.get(), kBefore);
    Poke(ad.get(), OLD_SUB_COMMAND, 0x1B);
    const SubState s = Read(ad.get());
    EXPECT_EQ(0, s.rxStbcRecord);
    EXPECT_EQ(0, s.rxStbcOwn);
}

TEST(DebugSubCommand, OnlyTheOlderMapHasTheSubCommands) {
    struct Case {
        const char* model;
        ULONG address;
    };
    // The newer map ends 0xA7FC as its trace read; 0x77FC lies below its pseudo base.
    for (const Case& c : {Case{"E1F6", NEW_SUB_COMMAND}, Case{"E1F6", OLD_SUB_COMMAND}, Case{"E1A4", NEW_SUB_COMMAND}}) {
        SCOPED_TRACE(c.model);
        DeviceAdapter ad(c.model);
        ad->Chip.EepromSettings.AntennaWord = 0x0111;
        Write(ad.get(), kBefore);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), c.address, 0x0000001A));
        EXPECT_TRUE(kBefore == Read(ad.get()));
    }
}

TEST(DebugSubCommand, Bit30OfMac134CFollowsByteOne) {
    DeviceAdapter ad("C3E4");
    ad.device().WriteMac32(0x134C, 0x0000A5A5);
    Poke(ad.get(), OLD_SUB_COMMAND, 0x00000124);
    EXPECT_EQ(0x4000A5A5u, ad.device().ReadMac32(0x134C));
    Poke(ad.get(), OLD_SUB_COMMAND, 0x00001224);   // low nibble 2: off
    EXPECT_EQ(0x0000A5A5u, ad.device().ReadMac32(0x134C));
}

TEST(DebugSubCommand, CoexistenceFrameBitsHoldOnlyForTheirFrame) {
    for (ULONG sub = 0x16; sub <= 0x19; ++sub) {
        SCOPED_TRACE(sub);
        DeviceAdapter ad("C3E4");
        ad->Mlme.OpStatusFlags.Or(OP_STATUS_INFRA_ON);
        ad->Mlme.Cfg.CoexTestFlags.Write(COEX_TEST_FORCE_SHORT_GI);
        Poke(ad.get(), OLD_SUB_COMMAND, sub);
        // The frame saw its override: the information byte it was built with.
        const UCHAR expected[] = {COEXIST_INFO_40_INTOLERANT, COEXIST_INFO_20_REQUEST, 0, 0};
        EXPECT_EQ(expected[sub - 0x16], ad->Mlme.Cfg.CoexistInfo);
        EXPECT_EQ(COEX_TEST_FORCE_SHORT_GI, ad->Mlme.Cfg.CoexTestFlags.Read());
    }
}

TEST(DebugSubCommand, AutoScanValueStillRunsTheFinalStep) {
    DeviceAdapter ad("C3E4");
    ad->Chip.EepromSettings.AntennaWord = 0x0111;
    Write(ad.get(), kBefore);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), OLD_SUB_COMMAND, 0xFF000000));
    EXPECT_TRUE(After([](SubState&) {}) == Read(ad.get()));
}

// ---- Debug values 8/9 and 0xE/0xF: the data-path trace switches, on both maps ----
TEST(DebugTraceSwitches, TransmitAndReceiveTraceOnAndOff) {
    struct Case {
        const char* model;
        ULONG address;   // DebugCmdBase
    };
    for (const Case& c : {Case{"C3E4", 0x77F0}, Case{"E1F6", 0xA7F0}}) {
        SCOPED_TRACE(c.model);
        DeviceAdapter ad(c.model);
        struct Step {
            ULONG value;
            UCHAR tx, rx;
        };
        for (const Step& s : {Step{8, 1, 0}, Step{0xE, 1, 1}, Step{9, 0, 1}, Step{0xF, 0, 0}, Step{0x108, 0, 0}}) {
            SCOPED_TRACE(s.value);
            EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), c.address, s.value));
            EXPECT_EQ(s.tx, ad->Data.Cfg.TxPathTrace.Read());
            EXPECT_EQ(s.rx, ad->Data.Cfg.RxPathTrace.Read());
        }
    }
}

}  // namespace
