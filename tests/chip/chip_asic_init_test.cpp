// MAC bring-up and the settings from the EEPROM: the register, BBP and mailbox traffic per
// chip, the bounded waits, the hardware radio switch and the derived configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "driver/chip/asic_init.h"
#include "driver/chip/eeprom_params.h"
#include "driver/chip/radio_power.h"
#include "driver/usb/mailbox.h"
#include "tests/support/chip_asic_support.h"

using namespace asic_test;
using qx::sim::ConfigImage;
using Space = qx::sim::SimMacDrain::Space;

namespace {

// Returns the commands recorded after position `from`, a count the caller took before the call
// under test. A rig whose Mailbox() is null gives an empty list, and std::min keeps the start
// iterator inside the vector if `from` is larger than the record.
std::vector<qx::sim::MailboxCommandRecord> MailboxSince(AsicRig& rig, size_t from) {
    std::vector<qx::sim::MailboxCommandRecord> all = rig.Mailbox() ? rig.Mailbox()->Commands()
                                                                   : std::vector<qx::sim::MailboxCommandRecord>{};
    return std::vector<qx::sim::MailboxCommandRecord>(all.begin() + std::min(from, all.size()), all.end());
}

// The four bytes of a mailbox command that the tests compare. The defaulted equality lets whole
// command lists be compared with one EXPECT_EQ, and the stream operator below makes gtest print a
// mismatch in readable hex.
struct Cmd {
    uint8_t command, token, arg0, arg1;
    bool operator==(const Cmd&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Cmd& c) {
    char text[48];
    std::snprintf(text, sizeof(text), "{0x%02X tok 0x%02X %02X %02X}", c.command, c.token, c.arg0, c.arg1);
    return os << text;
}
// The commands of a sequence, without the BBP kicks of the register access underneath.
std::vector<Cmd> Cmds(const std::vector<qx::sim::MailboxCommandRecord>& records) {
    std::vector<Cmd> out;
    // Register access on the baseband goes through the mailbox as well, so its kicks would sit
    // between the commands of interest; the order of the remaining ones is kept.
    for (const auto& r : records)
        if (r.command != MCU_MB_BBP_KICK) out.push_back({r.command, r.token, r.arg0, r.arg1});
    return out;
}

// Both ends of the range are included and the write order is kept. Repeated writes to one register
// stay in the list, so a check on its size also catches a register written twice.
std::vector<Write> MacWritesIn(AsicRig& rig, uint16_t first, uint16_t last) {
    std::vector<Write> out;
    for (const Write& w : rig.Writes().Of(Kind::MAC))
        if (w.reg >= first && w.reg <= last) out.push_back(w);
    return out;
}

// The older chips' MAC defaults as the device received them: the MAC writes after the reset
// (MAC 0x1004 = 0) up to the next step (the transmit set-up at 0x1334/0x1338 or the RTS
// threshold at 0x1344).
std::vector<Write> MacDefaultsWritten(AsicRig& rig) {
    const std::vector<Write> mac = rig.Writes().Of(Kind::MAC);
    // The match includes the value 0, so the earlier write of 3 to the same register is passed
    // over. Only the first match counts: a test that runs the bring-up twice must clear the write
    // log in between, or it gets the rows of the first run again.
    const auto reset = std::find(mac.begin(), mac.end(), Mac(0x1004, 0));
    // With no reset in the log the result is empty, which the row count of 31 in
    // ExpectLegacyMacDefaults then reports as a failure.
    if (reset == mac.end()) return {};
    const auto end = std::find_if(reset + 1, mac.end(),
                                  [](const Write& w) { return w.reg == 0x1334 || w.reg == 0x1338 || w.reg == 0x1344; });
    return std::vector<Write>(reset + 1, end);
}

// What the older chips' MAC defaults must be: 31 rows at distinct registers, one of them
// 0x1330 with the chip's value. Returns the other rows, which are the same on every chip.
std::vector<Write> ExpectLegacyMacDefaults(const std::vector<Write>& written, uint32_t value1330) {
    EXPECT_EQ(31u, written.size());
    std::vector<Write> others;
    std::vector<uint32_t> values1330;
    for (const Write& w : written) {
        if (w.reg == 0x1330)
            values1330.push_back(w.value);
        else
            others.push_back(w);
    }
    // Comparing lists instead of one value makes the check fail both when the row is absent and
    // when it is written twice.
    EXPECT_EQ(std::vector<uint32_t>{value1330}, values1330) << "the 0x1330 row, once, with the chip's value";
    // Compares each pair of rows once, 465 pairs for 31 rows. Together with the row count this
    // means 31 different registers were set and none of them was overwritten by a later row.
    for (size_t i = 0; i < written.size(); ++i) {
        for (size_t j = i + 1; j < written.size(); ++j) EXPECT_NE(written[i].reg, written[j].reg) << written[i];
    }
    return others;
}

// The expected rows come from the driver's own table, so the tests that use them check that the
// table is written whole and in order, not that its values are right. Editing the table changes
// the expectation with it.
std::vector<Write> BbpDefaults() {
    std::vector<Write> out;
    for (const RegValue8& row : BBP_INIT_TABLE) out.push_back(Bbp(row.Register, row.Value));
    return out;
}

// The adapter after the MAC bring-up and the EEPROM read, ready for the EEPROM set-up.
void BringUpAndReadEeprom(AsicRig& rig) {
    // A failed ASSERT leaves only this helper, not the test that called it: the EEPROM read is
    // skipped, the failure is recorded and the test body goes on.
    ASSERT_EQ(NDIS_STATUS_SUCCESS, NICInitializeAsic(rig.Ad()));
    NICReadEEPROMParameters(rig.Ad());
}

ConfigImage ImageWithNicConfig1(const char* model, uint16_t nicConfig1, bool blank = false) {
    ConfigImage image = blank ? qx::sim::BlankConfigImage(ModelOf(model)) : qx::sim::BuildBoardImage(ModelOf(model));
    // Set after the base image is built, so the given word replaces whatever that image holds at
    // 0x36.
    qx::sim::SetImageWord(image, 0x36, nicConfig1);
    return image;
}

}  // namespace

// ---- MAC bring-up ----

TEST(ChipAsicInit, OlderChipsWriteTheirMacAndBasebandDefaults) {
    struct Case {
        const char* model;
        std::optional<uint16_t> revision;
        uint32_t value1330;          // the MAC table's 0x1330 row as written
        bool r84;                    // BBP R84 = 0x19
        std::vector<Write> bbpExtra; // after the table (besides R84)
        std::optional<uint32_t> txSwCfg2;  // MAC 0x1338
        std::optional<uint8_t> modeSetupArg;
        bool txopDefault;            // MAC 0x1340 = 0x583F
    };
    // The C3D1 rows show how the revision steers the writes: 0x0100 adds BBP R69 and R73 after
    // R84, while 0x0101 drops R84 and leaves MAC 0x1340 unwritten. An empty optional in txSwCfg2
    // or modeSetupArg means that the write or command must not happen at all.
    const Case cases[] = {
        {"C3D1", {}, 0x400, true, {}, {}, {}, true},
        {"C3D1", 0x0100, 0x400, true, {Bbp(69, 0x16), Bbp(73, 0x12)}, {}, {}, true},
        {"C3D1", 0x0101, 0x400, false, {}, {}, {}, false},
        {"C3E4", {}, 0x408, true, {}, {}, {}, true},
        {"C3E8", {}, 0x400, true, {}, {}, {}, true},
        {"C5A1", {}, 0x400, false, {Bbp(69, 0x0D), Bbp(70, 0x05)}, 0, 4, true},
        {"C5A1", 0x0200, 0x400, false, {Bbp(69, 0x0D), Bbp(70, 0x05)}, 0x2C, 4, true},
        {"C5A3", {}, 0x400, false, {}, 0, 4, true},
        {"C5A3", 0x0210, 0x400, false, {}, 0x0F, 4, true},
        {"C5A9", {}, 0x408, true, {}, {}, {}, true},
        {"C6B8", {}, 0x400, false, {}, 0, 4, true},
        {"C8D3", {}, 0x400, false, {}, 0, 4, true},
        {"C8F1", {}, 0x402, true, {}, 0, 4, true},
        {"D4B8", {}, 0x404, false, {}, 0, 4, true},
        {"D4BC", {}, 0x404, false, {}, 0, 4, true},
        {"D6BC", {}, 0x404, false, {}, 0, 4, true},
    };
    // Filled by the first case and compared with each later one, so a row other than 0x1330 that
    // differs on a single chip fails there without the table being copied into the test.
    std::vector<Write> sameOnEveryChip;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " revision " << std::hex << c.revision.value_or(0));
        qx::sim::SimUsbDeviceOptions options;
        options.revision = c.revision;
        AsicRig rig(c.model, options);
        const size_t mailboxBefore = rig.Mailbox()->Commands().size();
        EXPECT_EQ(NDIS_STATUS_SUCCESS, NICInitializeAsic(rig.Ad()));

        const std::vector<Write> mac = rig.Writes().Of(Kind::MAC);
        // Guards the iterator arithmetic on the next line, which would run past the end of a
        // shorter log.
        ASSERT_GE(mac.size(), 4u);
        const std::vector<Write> reset(mac.begin(), mac.begin() + 4);
        // These must be the very first MAC writes, in this order: 0x1004 is raised to 3 and goes
        // back to 0 only after 0x02A0 has been cleared. The defaults have to follow the release,
        // which is where MacDefaultsWritten starts to collect them.
        EXPECT_EQ((std::vector<Write>{Mac(0x0400, 0), Mac(0x1004, 3), Mac(0x02A0, 0), Mac(0x1004, 0)}), reset);
        const std::vector<Write> others = ExpectLegacyMacDefaults(MacDefaultsWritten(rig), c.value1330);
        if (sameOnEveryChip.empty()) sameOnEveryChip = others;
        EXPECT_EQ(sameOnEveryChip, others) << "only the 0x1330 row differs by chip";

        // The whole baseband log is compared in order. For C3D1 revision 0x0100 it is the table,
        // then R84 = 0x19, then R69 = 0x16 and R73 = 0x12.
        std::vector<Write> bbp = BbpDefaults();
        if (c.model == std::string("C5A1")) bbp.insert(bbp.end(), c.bbpExtra.begin(), c.bbpExtra.end());
        if (c.r84) bbp.push_back(Bbp(84, 0x19));
        if (c.model != std::string("C5A1")) bbp.insert(bbp.end(), c.bbpExtra.begin(), c.bbpExtra.end());
        EXPECT_EQ(bbp, rig.Writes().Of(Kind::BBP));

        // Tests whether a value is present, not whether it is non-zero: on C5A3 the expected value
        // is 0 and the write must still be seen. The one-element lists also require that each
        // register is written exactly once.
        if (c.txSwCfg2) {
            EXPECT_EQ((std::vector<uint32_t>{0}), rig.Writes().MacValues(0x1334));
            EXPECT_EQ((std::vector<uint32_t>{*c.txSwCfg2}), rig.Writes().MacValues(0x1338));
        } else {
            EXPECT_TRUE(rig.Writes().MacValues(0x1338).empty());
        }
        EXPECT_EQ(c.txopDefault ? std::vector<uint32_t>{0x583F} : std::vector<uint32_t>{},
                  rig.Writes().MacValues(0x1340));
        EXPECT_EQ((std::vector<uint32_t>{0x1E}), rig.Writes().MacValues(0x02A4));

        std::vector<Cmd> mailbox;
        // The full command list is compared after the BBP kicks are removed, so a chip without an
        // argument here must send nothing else during the bring-up.
        if (c.modeSetupArg) mailbox.push_back({MCU_MB_MODE_SETUP, 0xFF, 0xFF, *c.modeSetupArg});
        EXPECT_EQ(mailbox, Cmds(MailboxSince(rig, mailboxBefore)));

        // The protection registers saved as the chip holds them.
        for (ULONG n = 0; n < 6; ++n) {
            // Six consecutive 32-bit registers: n = 0 gives 0x1364 and n = 5 gives 0x1378.
            const uint16_t reg = uint16_t(0x1364 + 4 * n);
            EXPECT_EQ(rig.Device().ReadMac32(reg), rig->Chip.Asic.SavedProtect[n]) << std::hex << reg;
        }
    }
}

TEST(ChipAsicInit, NewerChipsSetUpClockResetAndEfuseMode) {
    struct Case {
        const char* model;
        uint32_t clockFinal;
        std::vector<uint32_t> wlanControl;   // bits 0-3 of MAC 0x0080 after each write
        bool e1f6;
    };
    // The chips fall into two sets. The first three step the control register through 1 and 3 and
    // write 0x02A4. The other five leave both alone, end with a different clock value and write
    // MAC 0x1398 instead.
    const Case cases[] = {
        {"E1A4", 0xC0000027, {1, 3}, false}, {"E1B3", 0xC0000027, {1, 3}, false},
        {"E1D9", 0xC0000027, {1, 3}, false}, {"E1F6", 0x80000018, {}, true},
        {"E1B5", 0x80000018, {}, true},      {"E1A8", 0x80000018, {}, true},
        {"E1C7", 0x80000018, {}, true},      {"E100", 0x80000018, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        AsicRig rig(c.model);
        // Presets 0x13E0, 0x13E4 and 0x13E8 to 0x1110, 0x2220 and 0x3330 before the bring-up.
        // Distinct non-zero values show below that slots 6 to 8 of SavedProtect were read from the
        // chip and that no two were swapped.
        for (uint16_t n = 0; n < 3; ++n) rig.Device().WriteMac32(uint16_t(0x13E0 + 4 * n), 0x1110u * (n + 1));
        EXPECT_EQ(NDIS_STATUS_SUCCESS, NICInitializeAsic(rig.Ad()));

        // The list is in write order, so the clock register must first receive 0x80000000 alone
        // and then the final value, with no further write to it.
        EXPECT_EQ((std::vector<uint32_t>{0x80000000, c.clockFinal}), rig.Writes().MacValues(0x0038));
        EXPECT_EQ(c.wlanControl, rig.Device().FindBehaviour<qx::sim::SimWlanFunction>()->ControlWrites());
        EXPECT_EQ((std::vector<uint32_t>{3, 0}), rig.Writes().MacValues(0x1004));
        EXPECT_EQ((std::vector<uint32_t>{0}), rig.Writes().MacValues(0x0238)) << "USB DMA stopped during the reset";
        EXPECT_EQ((std::vector<uint32_t>{0}), rig.Writes().MacValues(0x1204));
        EXPECT_EQ(c.e1f6 ? std::vector<uint32_t>{1u << 18} : std::vector<uint32_t>{}, rig.Writes().MacValues(0x1398));
        EXPECT_EQ(c.e1f6 ? std::vector<uint32_t>{} : std::vector<uint32_t>{0x1E}, rig.Writes().MacValues(0x02A4));
        EXPECT_TRUE(rig.Writes().Of(Kind::BBP).empty()) << "no older baseband defaults";
        EXPECT_TRUE(rig.Writes().MacValues(0x1330).empty()) << "the older chips' MAC table is not written";
        EXPECT_TRUE(rig.Writes().MacValues(0x102C).empty()) << "the older chips' MAC table is not written";
        EXPECT_EQ(1, rig->Chip.EepromSettings.EfuseModeFlag) << "the chip's eFuse-in-use bit";
        for (ULONG n = 0; n < 3; ++n) EXPECT_EQ(0x1110u * (n + 1), rig->Chip.Asic.SavedProtect[6 + n]);
    }
}

TEST(ChipAsicInit, ReceiveWcidTableClearedUpToEntry253) {
    // One older chip and one from each of the two newer sets, since the table is cleared on all of
    // these paths.
    for (const char* model : {"C5A3", "E1B3", "E1F6"}) {
        SCOPED_TRACE(model);
        AsicRig rig(model);
        NICInitializeAsic(rig.Ad());
        // The window reaches beyond the last cleared entry. Entry 253 occupies 0x1FE8 and 0x1FEC,
        // so a write to entry 254 or 255 at 0x1FF0 and up would raise the count above 508 and
        // fail.
        const std::vector<Write> wcid = MacWritesIn(rig, 0x1800, 0x1FFF);
        ASSERT_EQ(2u * 254, wcid.size());
        for (size_t n = 0; n < 254; ++n) {
            EXPECT_EQ(Mac(uint16_t(0x1800 + 8 * n), 0xFFFFFFFF), wcid[2 * n]);
            EXPECT_EQ(Mac(uint16_t(0x1804 + 8 * n), 0x0000FFFF), wcid[2 * n + 1]);
        }
    }
}

TEST(ChipAsicInit, RtsThresholdKeepsTheOtherBits) {
    const struct {
        USHORT threshold;
        // The threshold belongs in bits 8 to 23. 2346 is 0x092A and goes in as it is, giving
        // 0xAB092ACD, and 100 gives 0x0064; 2347 and 3000 lie above that limit and are written as
        // 0xFFFF.
        uint32_t expected;
    } cases[] = {{2347, 0xABFFFFCD}, {2346, 0xAB092ACD}, {3000, 0xABFFFFCD}, {100, 0xAB0064CD}};
    for (const auto& c : cases) {
        AsicRig rig("C6B8");
        // Non-zero outer bytes show that the driver reads the register and changes only the middle
        // 16 bits. The preset goes straight into the simulated device, so the write log below
        // holds the driver's write alone.
        rig.Device().WriteMac32(0x1344, 0xAB0000CD);
        rig->Data.Cfg.RtsThreshold = c.threshold;
        NICInitializeAsic(rig.Ad());
        EXPECT_EQ((std::vector<uint32_t>{c.expected}), rig.Writes().MacValues(0x1344)) << c.threshold;
    }
}

TEST(ChipAsicInit, ModeSetupFollowsTheDeviceModeWordAndTheEfuse) {
    const struct {
        ULONG deviceMode;
        bool efuseBit;
        uint8_t arg;
        UCHAR efuseMode;
    } cases[] = {{0, false, 4, 0}, {0, true, 0, 1}, {2, false, 8, 1}, {0x6, false, 8, 1}, {3, true, 0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.deviceMode << " efuse " << c.efuseBit);
        AsicRig rig("C6B8");
        // Bit 31 of MAC 0x0580 is the eFuse-in-use bit. It has to be in the device before the
        // bring-up, which picks the mode argument from it.
        if (c.efuseBit) rig.Device().WriteMac32(0x0580, 0x80000000);
        rig->Chip.Fw.DeviceModeWord = c.deviceMode;
        const size_t before = rig.Mailbox()->Commands().size();
        NICInitializeAsic(rig.Ad());
        EXPECT_EQ((std::vector<Cmd>{{MCU_MB_MODE_SETUP, 0xFF, 0xFF, c.arg}}), Cmds(MailboxSince(rig, before)));
        EXPECT_EQ(c.efuseMode, rig->Chip.EepromSettings.EfuseModeFlag);
    }
}

// A chip that never answers: every wait ends, the legacy path runs with the table's own
// values, and the call still succeeds. A row replaced once stays replaced.
TEST(ChipAsicInit, SilentChipStillCompletesAndKeepsAReplacedRow) {
    AsicRig rig("C5A3");
    // This first run on an answering chip is what replaces the 0x1330 row: 0x400 is written where
    // the table itself holds 0x408. The later runs depend on that state.
    ASSERT_EQ(NDIS_STATUS_SUCCESS, NICInitializeAsic(rig.Ad()));
    const std::vector<Write> first = MacDefaultsWritten(rig);
    const std::vector<Write> others = ExpectLegacyMacDefaults(first, 0x400);

    // From here the version register reads as all ones, which the driver treats as no answer and
    // keeps polling.
    rig.Device().WriteMac32(0x1000, 0xFFFFFFFF);
    // Without this, MacDefaultsWritten would find the reset of the first run and compare that run
    // with itself.
    rig.Writes().Clear();
    rig.Device().ClearControlLog();
    const Ticks start = ClockNow();
    EXPECT_EQ(NDIS_STATUS_SUCCESS, NICInitializeAsic(rig.Ad()));
    EXPECT_EQ(0xFFFFFFFFu, rig->Chip.AsicVersionId);
    // 101 tries at 10 us each make at least 1010 us on the simulated clock. The exact number of
    // tries is checked separately by counting the reads.
    EXPECT_GE(ClockNow() - start, Ticks(101 * 10 * kTicksPerUs)) << "101 tries, 10 us apart";
    size_t versionReads = 0;
    for (const auto& entry : rig.Device().ControlLog())
        if (entry.setup.request == 0x07 && entry.setup.index == 0x1000) ++versionReads;
    EXPECT_EQ(101u, versionReads);
    EXPECT_EQ(first, MacDefaultsWritten(rig)) << "the replaced 0x1330 row stays";
    EXPECT_EQ(254u * 2, MacWritesIn(rig, 0x1800, 0x1FFF).size()) << "every step still runs";

    // A second adapter in the same process. If the replaced row were kept in data shared between
    // adapters, 0x400 would appear here; 0x408 shows that the replacement belongs to one adapter.
    AsicRig fresh("C5A3");
    fresh.Device().WriteMac32(0x1000, 0);
    NICInitializeAsic(fresh.Ad());
    EXPECT_EQ(others, ExpectLegacyMacDefaults(MacDefaultsWritten(fresh), 0x408)) << "never replaced: the table's value";
}

TEST(ChipAsicInit, MacIdleWaitIsBoundedOnTheClock) {
    for (bool stuck : {false, true}) {
        SCOPED_TRACE(stuck ? "MAC never idle" : "MAC busy for a while");
        AsicRig rig("D4BC");
        // Goes through the driver's register access, unlike the presets made directly in the
        // device, so that the simulated MAC sees itself started and reports busy at first.
        QXUSBWriteMACRegister(rig.Ad(), 0x1004, 0xC);   // the MAC ran: it has something to finish
        if (stuck) rig.Drain().KeepBusy(Space::MAC, 0x1200);
        const Ticks start = ClockNow();
        NICInitializeAsic(rig.Ad());
        const uint64_t polls = rig.Drain().PollCount(Space::MAC, 0x1200);
        if (stuck) {
            // One poll per millisecond gives at least 101 ms. The upper limit of 150 ms makes the
            // test fail if the wait were run twice or each step took much longer.
            EXPECT_EQ(101u, polls);
            EXPECT_GE(ClockNow() - start, Ticks(101 * kTicksPerMs));
            EXPECT_LT(ClockNow() - start, Ticks(150 * kTicksPerMs));
        } else {
            EXPECT_EQ(2u, polls) << "busy at the first read, idle 1 ms later";
            EXPECT_LT(ClockNow() - start, Ticks(20 * kTicksPerMs));
        }
        EXPECT_EQ((std::vector<uint32_t>{0x583F}), rig.Writes().MacValues(0x1340)) << "the sequence went on";
    }
}

TEST(ChipAsicInit, RadioSwitchedOffInConfigurationMarksTheAdapter) {
    AsicRig rig("C8D3");
    rig->Lifecycle.Cfg.RadioOn = 0;
    NICInitializeAsic(rig.Ad());
    EXPECT_TRUE(QXMPTestFlag(rig.Ad(), ADAPTER_FLAG_RADIO_OFF));
    // The same chip with the setting left alone, to show that the flag comes from RadioOn = 0 and
    // is not set by every bring-up.
    AsicRig on("C8D3");
    NICInitializeAsic(on.Ad());
    EXPECT_FALSE(QXMPTestFlag(on.Ad(), ADAPTER_FLAG_RADIO_OFF));
}

// ---- Settings from the EEPROM ----

TEST(ChipAsicEeprom, BlankEepromTakesDefaults) {
    for (const char* model : {"C3D1", "C5A1", "C6B8", "C8F1", "D4BC", "E1A4", "E1B3", "E1F6"}) {
        SCOPED_TRACE(model);
        AsicRig rig(model, WithImage(qx::sim::BlankConfigImage(ModelOf(model))));
        // The receive DMA value checked at the end depends on this packet size. The rig does not
        // run the USB enumeration here, so the test copies the size from the simulated device.
        rig->Usb.Device.BulkInMaxPacketSize = rig.Device().MaxPacketSize();
        BringUpAndReadEeprom(rig);
        // Drops the bring-up's writes. On the newer chips those include the 0 written to 0x0238
        // during the reset, which would otherwise be the first entry of the list compared below.
        rig.Writes().Clear();
        const size_t before = rig.Mailbox() ? rig.Mailbox()->Commands().size() : 0;
        const uint64_t switchReads = rig.Switch().ReadCount();
        NICInitAsicFromEEPROM(rig.Ad());

        const ChipEepromSettings& ee = rig->Chip.EepromSettings;
        EXPECT_EQ(0, ee.NicConfig1Clean);
        EXPECT_EQ(1, ee.LedMode);
        EXPECT_EQ((std::vector<USHORT>{0x5555, 0x2221, 0x5627}), std::vector<USHORT>(ee.LedConfig, ee.LedConfig + 3));
        EXPECT_EQ(0x8C22, rig->Chip.Asic.WscConfigMethods) << "0x228C in network byte order";
        EXPECT_EQ(0xFF, rig->Chip.Cfg.LastSignalLevel);
        EXPECT_EQ(0, rig->Lifecycle.Cfg.HwRadioSwitchPresent);
        EXPECT_EQ(1, rig->Lifecycle.Cfg.RadioOn);
        EXPECT_FALSE(QXMPTestFlag(rig.Ad(), ADAPTER_FLAG_RADIO_OFF));
        EXPECT_EQ(0, ee.Tssi24G.AutoCompEnable);
        EXPECT_EQ(0, ee.Tssi5G.AutoCompEnable);
        EXPECT_EQ(0, rig->TxPower.Cfg.InternalTxAlcEnable);
        EXPECT_EQ(switchReads, rig.Switch().ReadCount()) << "no switch on the board: not read";

        if (rig.Model().group == qx::sim::ChipGroup::LEGACY) {
            // The default LED words go out low byte first: 0x2221 is sent as 21 22 and 0x5627 as
            // 27 56. Then follow the 0x51 command and the radio's sleep and wake-up. Only this
            // beginning is compared, so later commands are allowed.
            const std::vector<Cmd> expected = {
                {0x52, 0xFF, 0x55, 0x55}, {0x53, 0xFF, 0x21, 0x22}, {0x54, 0xFF, 0x27, 0x56},
                {0x51, 0xFF, 0x00, 0x00}, {0x30, 0xFF, 0xFF, 0x02}, {0x31, 0xFF, 0x00, 0x02},
            };
            const std::vector<Cmd> seen = Cmds(MailboxSince(rig, before));
            ASSERT_GE(seen.size(), expected.size());
            EXPECT_EQ(expected, std::vector<Cmd>(seen.begin(), seen.begin() + expected.size()));
        } else {
            // With 512-byte packets the expected value is 0x00E01418, with smaller ones
            // 0x00C01418.
            const uint32_t dma = 0x00C01418 | (rig.Device().MaxPacketSize() == 512 ? 0x00200000 : 0);
            EXPECT_EQ((std::vector<uint32_t>{dma}), rig.Writes().MacValues(0x0238));
        }
    }
}

TEST(ChipAsicEeprom, BoardImageLedWordsAndBasebandWords) {
    for (const char* model : {"C5A1", "C8D3", "C8F1", "D6BC"}) {
        SCOPED_TRACE(model);
        AsicRig rig(model, WithImage(qx::sim::BuildBoardImage(ModelOf(model))));
        BringUpAndReadEeprom(rig);
        rig.Writes().Clear();
        const size_t before = rig.Mailbox()->Commands().size();
        NICInitAsicFromEEPROM(rig.Ad());
        const std::vector<Cmd> seen = Cmds(MailboxSince(rig, before));
        ASSERT_GE(seen.size(), 4u);
        // The board's LED words are 0x5544, 0x2233 and 0x5627, again low byte first. The first and
        // second differ from the defaults for a blank EEPROM, so this shows that the words come
        // from the image.
        EXPECT_EQ((std::vector<Cmd>{{0x52, 0xFF, 0x44, 0x55}, {0x53, 0xFF, 0x33, 0x22}, {0x54, 0xFF, 0x27, 0x56},
                                    {0x51, 0xFF, 0x00, 0x00}}),
                  std::vector<Cmd>(seen.begin(), seen.begin() + 4));
        const std::vector<Write> bbp = rig.Writes().Of(Kind::BBP);
        const bool c8f1 = model == std::string("C8F1");
        if (c8f1) {
            EXPECT_EQ(0, std::count(bbp.begin(), bbp.end(), Bbp(105, 0x40))) << "C8F1 takes no EEPROM baseband words";
        } else {
            ASSERT_FALSE(bbp.empty());
            // In such a word the high byte names the register and the low byte is its value: 0x69
            // is register 105 and 0x40 is what it gets.
            EXPECT_EQ(Bbp(105, 0x40), bbp.front()) << "the board's word 0xF2 = 0x6940 comes first";
        }
    }
}

TEST(ChipAsicEeprom, LedOverrideFromTheConfiguration) {
    AsicRig rig("C5A3", WithImage(qx::sim::BuildBoardImage(ModelOf("C5A3"))));
    BringUpAndReadEeprom(rig);
    // The overrides are put in place after the EEPROM has been read and before the set-up, the
    // step that chooses between the two sources. With LedCtlBySw set, all three words and the mode
    // come from the configuration: 0x1234 is sent as 34 12.
    rig->Chip.Cfg.LedCtlBySw = 1;
    rig->Chip.Cfg.LedModeRegistry = 0x82;
    rig->Chip.Cfg.LedConfigRegistry[0] = 0x1234;
    rig->Chip.Cfg.LedConfigRegistry[1] = 0x5678;
    rig->Chip.Cfg.LedConfigRegistry[2] = 0x9ABC;
    const size_t before = rig.Mailbox()->Commands().size();
    NICInitAsicFromEEPROM(rig.Ad());
    const std::vector<Cmd> seen = Cmds(MailboxSince(rig, before));
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ((std::vector<Cmd>{{0x52, 0xFF, 0x34, 0x12}, {0x53, 0xFF, 0x78, 0x56}, {0x54, 0xFF, 0xBC, 0x9A},
                                {0x51, 0xFF, 0x00, 0x01}}),
              std::vector<Cmd>(seen.begin(), seen.begin() + 4));
    EXPECT_EQ(0x82, rig->Chip.EepromSettings.LedMode);
}

TEST(ChipAsicEeprom, NicConfigurationWordBits) {
    const struct {
        const char* model;
        uint16_t word;
        uint16_t clean;
        uint16_t wsc;      // host order
        UCHAR tssi;
    } cases[] = {
        {"C5A3", 0xFFFF, 0x0000, 0x228C, 0}, {"C5A3", 0x12FF, 0x1200, 0x228C, 0}, {"C5A3", 0xFF82, 0x0082, 0x268C, 1},
        {"E1A4", 0x0180, 0x0080, 0x268C, 0}, {"E1B3", 0x0102, 0x0102, 0x228C, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " 0x" << std::hex << c.word);
        AsicRig rig(c.model, WithImage(ImageWithNicConfig1(c.model, c.word)));
        BringUpAndReadEeprom(rig);
        NICInitAsicFromEEPROM(rig.Ad());
        const ChipEepromSettings& ee = rig->Chip.EepromSettings;
        EXPECT_EQ(c.clean, ee.NicConfig1Clean);
        // The driver stores the value in network byte order, so 0x268C is expected as 0x8C26. The
        // cast cuts off the bits that the left shift carries beyond 16.
        EXPECT_EQ(uint16_t(c.wsc >> 8 | c.wsc << 8), rig->Chip.Asic.WscConfigMethods);
        EXPECT_EQ(c.tssi, ee.Tssi24G.AutoCompEnable);
        EXPECT_EQ(c.tssi, ee.Tssi5G.AutoCompEnable);
        EXPECT_EQ(c.tssi ? 0x21 : 0, rig->Chip.Asic.TssiDeltaCount);
        EXPECT_EQ(c.tssi ? 7 : 0, rig->Chip.Asic.TssiDeltaBase);
    }
}

TEST(ChipAsicEeprom, HardwareRadioSwitch) {
    struct Case {
        const char* model;
        bool switchOn;
        UCHAR present;   // polled afterwards
    };
    // All boards here have bit 0 of the word set, which announces a switch. C8F1 reads the switch
    // once at start-up and obeys it, yet ends with the present flag at 0, so that chip is not
    // polled later.
    const Case cases[] = {
        {"C5A3", true, 1}, {"C5A3", false, 1}, {"C8F1", false, 0}, {"C8F1", true, 0}, {"E1B3", false, 1},
        {"E1A4", true, 1}, {"E1F6", false, 1}, {"E1F6", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << (c.switchOn ? " on" : " off"));
        AsicRig rig(c.model, WithImage(ImageWithNicConfig1(c.model, 0x0001)));
        // The position must be set before the set-up, because that is when the switch is read and
        // the radio state is derived from it.
        rig.Switch().SetOn(c.switchOn);
        BringUpAndReadEeprom(rig);
        const size_t before = rig.Mailbox() ? rig.Mailbox()->Commands().size() : 0;
        NICInitAsicFromEEPROM(rig.Ad());
        const LifecycleSettings& life = rig->Lifecycle.Cfg;
        EXPECT_GT(rig.Switch().ReadCount(), 0u);
        EXPECT_EQ(c.present, life.HwRadioSwitchPresent);
        EXPECT_EQ(c.switchOn ? 1 : 0, life.HwRadioOn);
        EXPECT_EQ(c.switchOn ? 1 : 0, life.RadioOn);
        EXPECT_EQ(!c.switchOn, bool(QXMPTestFlag(rig.Ad(), ADAPTER_FLAG_RADIO_OFF)));
        EXPECT_EQ(c.switchOn ? RADIO_STATUS_ON : RADIO_STATUS_OFF_BY_SWITCH, rig->Oid.Cfg.RadioStatusCode);
        if (rig.Mailbox() != nullptr) {
            // Sleep, and wake-up again only with the switch on.
            const std::vector<Cmd> seen = Cmds(MailboxSince(rig, before));
            const Cmd sleep = {0x30, 0xFF, 0xFF, 0x02};
            const auto at = std::find(seen.begin(), seen.end(), sleep);
            ASSERT_NE(seen.end(), at);
            // The wake-up must directly follow the sleep command. The end test comes first because
            // sleep is the last command when the switch is off, and reading the next element would
            // then go past the list.
            const bool woken = at + 1 != seen.end() && *(at + 1) == Cmd{0x31, 0xFF, 0x00, 0x02};
            EXPECT_EQ(c.switchOn, woken);
        }
    }
}

TEST(ChipAsicEeprom, SoftwareRadioOffWithoutASwitch) {
    // Bit 0 is clear, so there is no switch and the hardware side counts as on. RadioOn needs both
    // sides, so the software setting alone turns the radio off, and the status code keeps its
    // value for on.
    AsicRig rig("D4B8", WithImage(ImageWithNicConfig1("D4B8", 0x0000)));
    rig->Lifecycle.Cfg.SwRadioOn = 0;
    BringUpAndReadEeprom(rig);
    NICInitAsicFromEEPROM(rig.Ad());
    EXPECT_EQ(0, rig->Lifecycle.Cfg.RadioOn);
    EXPECT_EQ(1, rig->Lifecycle.Cfg.HwRadioOn);
    EXPECT_TRUE(QXMPTestFlag(rig.Ad(), ADAPTER_FLAG_RADIO_OFF));
    EXPECT_EQ(RADIO_STATUS_ON, rig->Oid.Cfg.RadioStatusCode) << "not off by the switch";
}

TEST(ChipAsicEeprom, InternalAlcChoice) {
    const struct {
        const char* model;
        std::optional<uint16_t> revision;
        uint16_t word;
        ULONG option;
        UCHAR expected;
    } cases[] = {
        {"D4B8", {}, 0x2000, 0, 0},     {"D4B8", {}, 0x2000, 1, 1},     {"D4B8", 0x0501, 0x2000, 1, 0},
        {"D4B8", {}, 0x2002, 1, 0},     {"C6B8", {}, 0x2000, 1, 1},     {"C5A3", {}, 0x2000, 1, 0},
        {"E1B3", {}, 0x2000, 0, 1},     {"E1F6", {}, 0x2000, 0, 1},     {"E1F6", {}, 0x0000, 1, 0},
        {"D4BC", {}, 0x2000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " word 0x" << std::hex << c.word << " option " << c.option);
        qx::sim::SimUsbDeviceOptions options = WithImage(ImageWithNicConfig1(c.model, c.word));
        options.revision = c.revision;
        AsicRig rig(c.model, options);
        BringUpAndReadEeprom(rig);
        rig->Radio.Cfg.TxAlcConfig = c.option;
        NICInitAsicFromEEPROM(rig.Ad());
        EXPECT_EQ(c.expected, rig->TxPower.Cfg.InternalTxAlcEnable);
    }
}

TEST(ChipAsicEeprom, FrequencyCalibrationAndFixedRf) {
    const struct {
        const char* model;
        UCHAR fixedRf;
        UCHAR option;
        UCHAR switchBefore;
        UCHAR switchAfter;
        uint16_t antennaBits;   // bits 11-12 of the clean word afterwards
    } cases[] = {
        {"C5A3", 1, 1, 1, 0, 0},      {"C6B8", 1, 1, 0, 1, 0},      {"C6B8", 0, 0, 1, 1, 0x1800},
        {"C5A3", 0, 1, 0, 0, 0x1800}, {"E1B3", 0, 1, 0, 1, 0x1800}, {"C8F1", 1, 0, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " fixed " << int(c.fixedRf) << " option " << int(c.option));
        AsicRig rig(c.model, WithImage(ImageWithNicConfig1(c.model, 0x1800)));
        BringUpAndReadEeprom(rig);
        rig->Radio.Cfg.FixedRfOption = c.fixedRf;
        rig->Radio.Cfg.FreqCalOption = c.option;
        rig->Radio.Cfg.FreqCalSwitch = c.switchBefore;
        NICInitAsicFromEEPROM(rig.Ad());
        EXPECT_EQ(c.switchAfter, rig->Radio.Cfg.FreqCalSwitch);
        EXPECT_EQ(c.antennaBits, rig->Chip.EepromSettings.NicConfig1Clean & 0x1800);
    }
}

TEST(ChipAsicEeprom, ExtraRegisterWordsOfTheFirstPowerGeneration) {
    ConfigImage image = qx::sim::BuildBoardImage(ModelOf("C6B8"));
    qx::sim::SetImageWord(image, 0x104, 0x0A33);   // RF10 = 0x33
    qx::sim::SetImageWord(image, 0x106, 0x0000);   // not a register word
    qx::sim::SetImageWord(image, 0x120, 0x0911);   // RF9 = 0x11 (names register 9: taken)
    qx::sim::SetImageWord(image, 0x122, 0x1422);   // names 20 where 19 belongs: ignored
    qx::sim::SetImageWord(image, 0x124, 0x1544);   // RF21 = 0x44
    qx::sim::SetImageWord(image, 0x128, 0xFFFF);
    AsicRig rig("C6B8", WithImage(image));
    BringUpAndReadEeprom(rig);
    rig.Writes().Clear();
    NICInitAsicFromEEPROM(rig.Ad());
    const std::vector<Write> rf = rig.Writes().Of(Kind::RF);
    ASSERT_GE(rf.size(), 3u);
    // The extra words are the last RF writes of the set-up, so the log is compared from its end,
    // in EEPROM order. A write caused by one of the ignored words at 0x106, 0x122 or 0x128 would
    // fall among these three or after them and break the match.
    EXPECT_EQ((std::vector<Write>{Rf(10, 0x33), Rf(9, 0x11), Rf(21, 0x44)}), std::vector<Write>(rf.end() - 3, rf.end()));
    const std::vector<Write> bbp = rig.Writes().Of(Kind::BBP);
    EXPECT_EQ(2, std::count(bbp.begin(), bbp.end(), Bbp(105, 0x40))) << "baseband words, then again as extra words";
}

TEST(ChipAsicEeprom, CarrierDetectionWritesTheCtsTemplate) {
    const struct {
        const char* model;
        uint16_t txwiSize;
        uint8_t wcid;
        UCHAR channel;
    } cases[] = {{"C5A3", 16, 0xFF, 6}, {"E1A4", 20, 0x7F, 6}, {"D6BC", 20, 0xFF, 36}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        AsicRig rig(c.model, WithImage(qx::sim::BuildBoardImage(ModelOf(c.model))));
        BringUpAndReadEeprom(rig);
        rig->Radio.Cfg.CarrierDetectEnable = 1;
        rig->Sta.Cfg.Channel.Write(c.channel);
        const UCHAR address[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
        std::copy(address, address + 6, rig->Chip.Cfg.CurrentAddress);
        ASSERT_EQ(0, rig->Chip.TxWISize) << "start-up records the sizes only later";
        const size_t before = rig.Mailbox() ? rig.Mailbox()->Commands().size() : 0;
        NICInitAsicFromEEPROM(rig.Ad());

        // The frame follows the transmit descriptor in the template memory: at 0x7710 for 16 bytes
        // and at 0x7714 for 20.
        const uint16_t frame = uint16_t(0x7700 + c.txwiSize);
        EXPECT_EQ((std::vector<uint32_t>{0x88B800C4}), rig.Writes().MacValues(frame)) << "CTS, duration 0x88B8";
        // The station address in little-endian words: 02 11 22 33 becomes 0x33221102, and 44 55
        // fills the low half of the next word. With 2 bytes of frame control and 2 of duration
        // this makes the 10 bytes checked as the MPDU length.
        EXPECT_EQ((std::vector<uint32_t>{0x33221102}), rig.Writes().MacValues(frame + 4));
        EXPECT_EQ((std::vector<uint32_t>{0x00005544}), rig.Writes().MacValues(frame + 8));
        // at(0) throws if the descriptor word was not written, so the test fails there instead of
        // reading from an empty list.
        const uint32_t word1 = rig.Writes().MacValues(0x7704).at(0);
        EXPECT_EQ(c.wcid, (word1 >> 8) & 0xFF);
        EXPECT_EQ(10u, (word1 >> 16) & 0xFFF) << "MPDU length";
        EXPECT_EQ(c.channel > 14 ? 1u : 0u, (rig.Writes().MacValues(0x7700).at(0) >> 30) & 3) << "OFDM above 14";
        EXPECT_EQ((std::vector<uint32_t>{0x40305040}), rig.Writes().MacValues(0x702C));
        if (rig.Mailbox() != nullptr) {
            const std::vector<Cmd> seen = Cmds(MailboxSince(rig, before));
            EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), Cmd{0x72, 0x00, 0x00, 0x00}));
        }
    }
}

TEST(ChipAsicInit, DescriptorSizesByChip) {
    const struct {
        const char* model;
        USHORT tx, rx;
    } cases[] = {{"E1B3", 20, 28}, {"E1D9", 20, 28}, {"E1F6", 20, 28}, {"E100", 20, 28}, {"E1A4", 20, 24},
                 {"D6BC", 20, 24}, {"C8F1", 16, 20}, {"C3D1", 16, 16}, {"D4BC", 16, 16}, {"C5A1", 16, 16}};
    for (const auto& c : cases) {
        AsicRig rig(c.model);
        // Called without a bring-up: the sizes depend only on which chip the rig has identified.
        // The transmit size does not settle the receive size, since 20 goes with 28 or 24 and 16
        // goes with 20 or 16.
        NICSetDescriptorSizes(rig.Ad());
        EXPECT_EQ(c.tx, rig->Chip.TxWISize) << c.model;
        EXPECT_EQ(c.rx, rig->Chip.RxWISize) << c.model;
    }
}

// After radio on the whole set-up runs again from the settings read at start-up: the MAC,
// baseband and RF defaults come back, and the EEPROM is read only for the extra register
// words of the first power generation and, on a board with temperature compensation (D4BC),
// the five words its boundary table is built from.
TEST(ChipAsicInit, ReinitialisationAfterRadioOnRepeatsTheSetUp) {
    const struct {
        const char* model;
        uint64_t eepromReads;   // vendor request 0x09
    } cases[] = {{"C5A3", 20}, {"D4BC", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        AsicRig rig(c.model, WithImage(qx::sim::BuildBoardImage(ModelOf(c.model))));
        BringUpAndReadEeprom(rig);
        NICInitAsicFromEEPROM(rig.Ad());
        const USHORT cleanBefore = rig->Chip.EepromSettings.NicConfig1Clean;
        // Must be taken before the log is cleared. Afterwards the same helper finds the reset of
        // the second set-up, and the two lists can be compared.
        const std::vector<Write> startUpDefaults = MacDefaultsWritten(rig);
        rig.Writes().Clear();
        // Request counts only grow, so the reads made by the repeated set-up are the difference
        // from this value.
        const uint64_t readsBefore = rig.Device().RequestCount(0x09);
        NICReinitAsicAfterRadioOn(rig.Ad());
        EXPECT_EQ(c.eepromReads, rig.Device().RequestCount(0x09) - readsBefore);
        const uint32_t value1330 = c.model == std::string("C5A3") ? 0x400 : 0x404;
        ExpectLegacyMacDefaults(MacDefaultsWritten(rig), value1330);
        EXPECT_EQ(startUpDefaults, MacDefaultsWritten(rig)) << "the same defaults as at start-up";
        const std::vector<Write> bbp = rig.Writes().Of(Kind::BBP);
        const std::vector<Write> defaults = BbpDefaults();
        // Looks for the whole table as one unbroken run in its own order; other baseband writes
        // may come before or after it.
        EXPECT_TRUE(std::search(bbp.begin(), bbp.end(), defaults.begin(), defaults.end()) != bbp.end());
        EXPECT_FALSE(rig.Writes().Of(Kind::RF).empty()) << "RF set-up again";
        EXPECT_EQ(cleanBefore, rig->Chip.EepromSettings.NicConfig1Clean);
        // A six-byte address needs two 32-bit registers, hence two writes in the log since it was
        // cleared.
        EXPECT_EQ(2u, rig.Writes().MacValues(0x1008).size() + rig.Writes().MacValues(0x100C).size())
            << "the station address programmed again";
    }
}
