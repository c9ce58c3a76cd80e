// Radio off and on per chip group: register, RF and command traffic, the bounded drains on the
// virtual clock, the busy guard, the WLAN function switch, receive/transmit enable and the
// restart of bulk-in reception.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/chip/asic_init.h"
#include "driver/chip/radio_power.h"
#include "driver/usb/mailbox.h"
#include "driver/usb/mcu.h"
#include "tests/support/chip_asic_support.h"

using namespace asic_test;
using Space = qx::sim::SimMacDrain::Space;

namespace {

// The MCU commands as {id, first payload word}.
std::vector<std::pair<int, uint32_t>> McuCommands(AsicRig& rig) {
    std::vector<std::pair<int, uint32_t>> out;
    for (const auto& c : rig.Mcu()->Commands()) {
        uint32_t word = 0;
        // The payload is read as little-endian, so bytes 31 00 00 00 give the word 0x31. A payload
        // of fewer than four bytes leaves the missing high bytes at zero instead of being read
        // past its end.
        for (size_t i = 0; i < 4 && i < c.payload.size(); ++i) word |= uint32_t(c.payload[i]) << (8 * i);
        out.emplace_back(c.id, word);
    }
    return out;
}

// Callers compare the result with a whole vector, so an extra, missing or reordered RF write fails
// the test just as a wrong value does.
std::vector<Write> RfWrites(AsicRig& rig) { return rig.Writes().Of(Kind::RF); }

// Sets the registers inside the simulated RF chip, not through the driver, so the preset itself
// does not show up in the recorded writes.
void PresetRf(AsicRig& rig, uint8_t value) {
    for (uint8_t reg = 0; reg < 64; ++reg) rig.RfRegisters()->SetRegister(0, reg, value);
}

// Lets the MAC run, as after start-up: the drain registers have work to finish.
void MacRunning(AsicRig& rig) { QXUSBWriteMACRegister(rig.Ad(), 0x1004, 0xC); }

}  // namespace

// ---- RF switch bits of the older chips ----

TEST(ChipRadioRf, OffClearsAndOnSetsTheSwitchBits) {
    // Starting from all ones makes cleared bits visible, and starting from all zeros makes set
    // bits visible. On the C5A3, RF 9 goes from 0xFF to 0xF1 at off and from 0x00 to 0x0E at on:
    // the same bits 1-3 both times.
    struct Case {
        const char* model;
        uint16_t revision;
        uint16_t antenna;
        std::vector<Write> off;   // from registers at 0xFF
        std::vector<Write> on;    // from registers at 0x00
    };
    // RF 1 at on depends on the antenna word, RX count in the low nibble and TX count in the high
    // one. The base is 0x03; word 0x23 adds 0x54 for three RX paths and 0x28 for two TX paths,
    // which gives 0x7F. The revision matters too: RF 27 on the C5A3 and RF 6 on the D4B8 differ
    // between their two rows. Writes that leave a value as it was, such as RF 20, are expected as
    // well.
    const Case cases[] = {
        {"C5A3", 0x0211, 0x11,
         {Rf(1, 0xFE), Rf(7, 0xCF), Rf(9, 0xF1), Rf(21, 0x7F), Rf(27, 0xFF)},
         {Rf(1, 0x01), Rf(7, 0x30), Rf(9, 0x0E), Rf(21, 0x80), Rf(27, 0x00)}},
        {"C5A3", 0x0210, 0x11,
         {Rf(1, 0xFE), Rf(7, 0xCF), Rf(9, 0xF1), Rf(21, 0x7F), Rf(27, 0xFF)},
         {Rf(1, 0x01), Rf(7, 0x30), Rf(9, 0x0E), Rf(21, 0x80), Rf(27, 0x03)}},
        {"C5A1", 0x0201, 0x11,
         {Rf(1, 0xFE), Rf(7, 0xCF), Rf(9, 0xF1), Rf(21, 0x7F)},
         {Rf(1, 0x01), Rf(7, 0x30), Rf(9, 0x0E), Rf(21, 0x80)}},
        {"C6B8", 0x0211, 0x11, {Rf(1, 0xFE), Rf(7, 0xCF), Rf(21, 0x7F)}, {Rf(1, 0x01), Rf(7, 0x30), Rf(21, 0x80)}},
        {"D4B8", 0x0502, 0x11,
         {Rf(1, 0xFE), Rf(6, 0x3F), Rf(22, 0x1F), Rf(42, 0xBF), Rf(20, 0xFF)},
         {Rf(1, 0x0F), Rf(6, 0xC0), Rf(2, 0x80), Rf(22, 0x20), Rf(42, 0x40), Rf(20, 0x00), Rf(3, 0x80)}},
        {"D4B8", 0x0501, 0x11,
         {Rf(1, 0xFE), Rf(6, 0x3F), Rf(22, 0x1F), Rf(42, 0xBF), Rf(20, 0xFF)},
         {Rf(1, 0x0F), Rf(6, 0x80), Rf(2, 0x80), Rf(22, 0x20), Rf(42, 0x40), Rf(20, 0x00), Rf(3, 0x80)}},
        {"D4BC", 0x0211, 0x22,
         {Rf(1, 0xFE), Rf(6, 0x3F), Rf(22, 0x1F), Rf(42, 0xBF), Rf(20, 0xFF)},
         {Rf(1, 0x3F), Rf(6, 0x80), Rf(2, 0x80), Rf(22, 0x20), Rf(42, 0x40), Rf(20, 0x00), Rf(3, 0x80)}},
        {"D6BC", 0x0211, 0x22,
         {Rf(1, 0xFE), Rf(6, 0x3F), Rf(22, 0x1F), Rf(42, 0xBF), Rf(20, 0xFF)},
         {Rf(1, 0x3F), Rf(6, 0xC0), Rf(2, 0x80), Rf(22, 0x20), Rf(42, 0x40), Rf(20, 0x00), Rf(3, 0x80)}},
        {"C8F1", 0x0211, 0x23,
         {Rf(1, 0xFE), Rf(6, 0x3F), Rf(22, 0x1F), Rf(46, 0xDF), Rf(20, 0xFF)},
         {Rf(1, 0x7F), Rf(6, 0x80), Rf(2, 0x80), Rf(22, 0x20), Rf(46, 0x20), Rf(20, 0x00), Rf(3, 0x80)}},
        {"C8F1", 0x0211, 0x03,   // TX path count 0: only the RX bits
         {Rf(1, 0xFE), Rf(6, 0x3F), Rf(22, 0x1F), Rf(46, 0xDF), Rf(20, 0xFF)},
         {Rf(1, 0x57), Rf(6, 0x80), Rf(2, 0x80), Rf(22, 0x20), Rf(46, 0x20), Rf(20, 0x00), Rf(3, 0x80)}},
        {"C8F1", 0x0211, 0x54,   // counts above 3 give nothing
         {Rf(1, 0xFE), Rf(6, 0x3F), Rf(22, 0x1F), Rf(46, 0xDF), Rf(20, 0xFF)},
         {Rf(1, 0x03), Rf(6, 0x80), Rf(2, 0x80), Rf(22, 0x20), Rf(46, 0x20), Rf(20, 0x00), Rf(3, 0x80)}},
        {"C3D1", 0x0102, 0x12, {}, {}},
        {"C8D3", 0x0211, 0x22, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " " << std::hex << c.revision << " antenna " << c.antenna);
        AsicRig rig(c.model, WithRevision(c.revision));
        // Replaces what the rig read from its EEPROM, and has to come before the calls below,
        // whose RF 1 value depends on it.
        rig->Chip.EepromSettings.AntennaWord = c.antenna;
        PresetRf(rig, 0xFF);
        AsicRadioOff(rig.Ad());
        EXPECT_EQ(c.off, RfWrites(rig));
        EXPECT_TRUE(QXMPTestFlag(rig.Ad(), ADAPTER_FLAG_IDLE_RADIO_OFF));
        // The log is cumulative. Without the clear, the writes of radio off would stand in front
        // of those compared with the on list.
        rig.Writes().Clear();
        PresetRf(rig, 0x00);
        AsicRFOn(rig.Ad());
        EXPECT_EQ(c.on, RfWrites(rig));
    }
}

// ---- Radio off and on per group ----

TEST(ChipRadio, OlderChipsSleepAndWakeThroughTheMailbox) {
    AsicRig rig("D4BC");
    rig->Sta.Cfg.Channel.Write(6);
    rig->Chip.EepromSettings.AntennaWord = 0x22;
    rig.Device().WriteMac32(0x1004, 0x0000000D);
    rig.Device().WriteMac32(0x1344, 0x12345678);
    // The mailbox log is not cleared in this test, so commands are counted from this baseline.
    const size_t before = rig.Mailbox()->Commands().size();
    AsicRadioOff(rig.Ad());
    // 0x0D becomes 0x01: bits 2 and 3 are cleared and bit 0 is kept, so the step has to be a
    // read-modify-write. The same holds for MAC 0x1344 below, where only the low byte goes to
    // zero.
    EXPECT_EQ((std::vector<uint32_t>{0x00000001}), rig.Writes().MacValues(0x1004)) << "transmit and receive off";
    EXPECT_EQ((std::vector<uint32_t>{0x12345600}), rig.Writes().MacValues(0x1344)) << "retry limits cleared";
    auto commands = rig.Mailbox()->Commands();
    ASSERT_EQ(before + 1, commands.size());
    EXPECT_EQ(0x30, commands.back().command);
    EXPECT_EQ(0xFF, commands.back().token);
    EXPECT_EQ(0xFF, commands.back().arg0);
    EXPECT_EQ(0x02, commands.back().arg1);
    // The busy byte must be given back at the end, since the next radio off or on waits for it.
    EXPECT_EQ(0, rig->Chip.Asic.RadioOnOffBusy);

    rig.Writes().Clear();
    AsicRadioOn(rig.Ad());
    commands = rig.Mailbox()->Commands();
    ASSERT_EQ(before + 2, commands.size()) << "woken at the first attempt";
    EXPECT_EQ(0x31, commands.back().command);
    // Unlike the sleep command with its token 0xFF, the wake-up carries a token the driver looks
    // for in the mailbox status. The simulated mailbox reports it at once, so one command is
    // enough; UnansweredWakeUpStillTurnsTheRadioOn covers the retries.
    EXPECT_EQ(MCU_TOKEN_WAKEUP, commands.back().token);
    EXPECT_EQ(0x00, commands.back().arg0);
    EXPECT_EQ(0x02, commands.back().arg1);
    EXPECT_EQ((std::vector<uint32_t>{0x00050F0A}), rig.Writes().MacValues(0x1328)) << "transmit pins restored";
    // Radio off left 0x01 in the register, and radio on adds bit 3 alone. Bit 2, the transmit
    // enable, is still clear at this point on these chips.
    EXPECT_EQ((std::vector<uint32_t>{0x00000009}), rig.Writes().MacValues(0x1004)) << "receive on (older chips)";
    EXPECT_FALSE(QXMPTestFlag(rig.Ad(), ADAPTER_FLAG_IDLE_RADIO_OFF));
    EXPECT_FALSE(RfWrites(rig).empty()) << "RF bits on";
}

TEST(ChipRadio, TrafficMonitorBitsJoinTheSystemControl) {
    // With the monitor disabled the configuration word has no effect. Enabled, it adds 0x240, and
    // configuration 0x001 adds 0x1000 on top, which 0x400 does not. In each row the on value is
    // the off value plus the receive bit 0x8.
    const struct {
        UCHAR enabled;
        ULONG config;
        uint32_t off, on;
    } cases[] = {{0, 0x400, 0x0, 0x8}, {1, 0x400, 0x240, 0x248}, {1, 0x001, 0x1240, 0x1248}};
    for (const auto& c : cases) {
        AsicRig rig("C5A1");
        rig->Chip.Asic.TrafficMonitorEnabled = c.enabled;
        rig->Radio.Cfg.TrafficMonitorConfig = c.config;
        rig.Device().WriteMac32(0x1004, 0xC);
        AsicRadioOff(rig.Ad());
        // Written on the device side, so it is not logged. Starting from zero shows that radio on
        // puts the monitor bits in itself rather than keeping those left by radio off.
        rig.Device().WriteMac32(0x1004, 0x0);
        AsicRadioOn(rig.Ad());
        EXPECT_EQ((std::vector<uint32_t>{c.off, c.on}), rig.Writes().MacValues(0x1004)) << int(c.enabled) << " " << c.config;
    }
}

// Radio off is one power command, id 20 with word 0x30, on each group here. Waking differs: the
// two E1F6 class chips get 0x31, then command 2, then 0x31 again, while the E1B3 and E1A4 get a
// single 0x31 but also have MAC 0x1204 written to zero at radio off.
TEST(ChipRadio, NewerChipsUseTheirPowerCommands) {
    const struct {
        const char* model;
        std::vector<std::pair<int, uint32_t>> off;
        std::vector<std::pair<int, uint32_t>> on;
        bool pwrPinCleared;
    } cases[] = {
        {"E1F6", {{20, 0x30}}, {{20, 0x31}, {2, 2}, {20, 0x31}}, false},
        {"E1A8", {{20, 0x30}}, {{20, 0x31}, {2, 2}, {20, 0x31}}, false},
        {"E1B3", {{20, 0x30}}, {{20, 0x31}}, true},
        {"E1A4", {{20, 0x30}}, {{20, 0x31}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        AsicRig rig(c.model);
        MacRunning(rig);
        // MacRunning writes through the driver, so its 0xC is in the log and has to go before the
        // writes of radio off are examined.
        rig.Writes().Clear();
        AsicRadioOff(rig.Ad());
        rig.Settle(5);
        EXPECT_EQ(c.off, McuCommands(rig));
        EXPECT_EQ(c.pwrPinCleared ? std::vector<uint32_t>{0} : std::vector<uint32_t>{}, rig.Writes().MacValues(0x1204));
        const std::vector<uint32_t> sysCtrl = rig.Writes().MacValues(0x1004);
        ASSERT_FALSE(sysCtrl.empty());
        // Radio off may write the register more than once and with other bits set, so the check is
        // on the last write and on the two enable bits alone.
        EXPECT_EQ(0u, sysCtrl.back() & 0xC) << "transmit and receive off";

        // Empties the command list, so that the comparison after radio on does not see the sleep
        // command again.
        rig.Mcu()->TakeCommands();
        rig.Writes().Clear();
        AsicRadioOn(rig.Ad());
        rig.Settle(5);
        EXPECT_EQ(c.on, McuCommands(rig));
        const std::vector<uint32_t> on = rig.Writes().MacValues(0x1004);
        ASSERT_FALSE(on.empty());
        EXPECT_EQ(0xCu, on.back() & 0xC);
    }
}

TEST(ChipRadio, PowerCommandLevelsOfTheJx4xGroup) {
    AsicRig rig("E1D9");
    AsicRadioOff(rig.Ad());
    AsicRadioOn(rig.Ad());
    rig.Settle(5);
    const auto commands = rig.Mcu()->Commands();
    ASSERT_EQ(2u, commands.size());
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_GE(commands[i].payload.size(), 8u);
        // The level is the low half of the second payload word, bytes 4 and 5, after the command
        // word in bytes 0-3. The size check above keeps these reads inside the payload.
        const uint32_t level = uint32_t(commands[i].payload[4]) | uint32_t(commands[i].payload[5]) << 8;
        EXPECT_EQ(i == 0 ? 1u : 0u, level) << "off sleeps at level 1, on wakes at level 0";
    }
}

// ---- Bounded drains ----

TEST(ChipRadioDrain, SettlingDrainsEndEarly) {
    for (const char* model : {"E1F6", "E1B3"}) {
        SCOPED_TRACE(model);
        AsicRig rig(model);
        MacRunning(rig);
        const Ticks start = ClockNow();
        // Calls the group's drain directly, without the guard and the power command around it, so
        // the return value and the elapsed time belong to the drain alone.
        const BOOLEAN drained = IS_E1F6_CLASS_CHIP(rig.Ad()) ? S345AsicRadioOffE1F6(rig.Ad()) : S345AsicRadioOffJx4x(rig.Ad());
        EXPECT_TRUE(drained);
        for (const auto& reg : rig.Drain().Registers()) {
            if (reg.offset == 0x2130) continue;   // polled by radio off itself, not by the drain
            const uint64_t polls = rig.Drain().PollCount(reg.space, reg.offset);
            // The simulated register reports busy at its first read, so at least two polls prove
            // that the driver looked again. Staying below 10, far from the limit of 50, proves
            // that it stopped once the register was idle.
            EXPECT_GE(polls, 2u) << std::hex << reg.offset << ": busy first";
            EXPECT_LT(polls, 10u) << std::hex << reg.offset;
        }
        EXPECT_LT(ClockNow() - start, Ticks(100 * kTicksPerMs));
    }
}

TEST(ChipRadioDrain, DrainsThatNeverFinishTimeOutOnTheClock) {
    // The time of a full timeout is waits × 50 reads × interval. E1F6: 17 × 50 × 1 ms = 850 ms.
    // E1B3 and E1A4: 11 × 50 × 20 µs = 11 ms.
    const struct {
        const char* model;
        ULONG waits;
        Ticks interval;
    } cases[] = {{"E1F6", 17, kTicksPerMs}, {"E1B3", 11, 20 * kTicksPerUs}, {"E1A4", 11, 20 * kTicksPerUs}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        AsicRig rig(c.model);
        MacRunning(rig);
        rig.Drain().KeepAllBusy(true);
        const Ticks start = ClockNow();
        const BOOLEAN drained = IS_E1F6_CLASS_CHIP(rig.Ad()) ? S345AsicRadioOffE1F6(rig.Ad()) : S345AsicRadioOffJx4x(rig.Ad());
        const Ticks elapsed = ClockNow() - start;
        EXPECT_FALSE(drained);
        EXPECT_GE(elapsed, Ticks(c.waits * 50) * c.interval);
        // The 20 ms on top leave room for the register transfers, which also take time on the
        // virtual clock.
        EXPECT_LT(elapsed, Ticks(c.waits * 50) * c.interval + 20 * kTicksPerMs);
        EXPECT_EQ(50u, rig.Drain().PollCount(Space::MAC, 0x0A0C)) << "each wait reads 50 times";
        // Two separate waits poll this register, one for each bit, so its count is 2 × 50 where
        // MAC 0x0A0C has 50.
        EXPECT_EQ(100u, rig.Drain().PollCount(Space::MAC, 0x1200)) << "bit 0, then bit 1";
    }
}

TEST(ChipRadioDrain, RadioOffGoesOnAfterATimedOutDrain) {
    AsicRig rig("E1F6");
    MacRunning(rig);
    // One register is stuck and the others settle, so a single wait runs to its limit: 50 reads at
    // 1 ms are the 50 ms expected below, against 850 ms when everything stays busy.
    rig.Drain().KeepBusy(Space::MAC, 0x0A0C);
    const Ticks start = ClockNow();
    AsicRadioOff(rig.Ad());
    rig.Settle(5);
    EXPECT_GE(ClockNow() - start, Ticks(50 * kTicksPerMs)) << "one wait timed out";
    EXPECT_LT(ClockNow() - start, Ticks(200 * kTicksPerMs)) << "only one";
    EXPECT_EQ((std::vector<std::pair<int, uint32_t>>{{20, 0x30}}), McuCommands(rig)) << "the power command still goes";
    EXPECT_TRUE(QXMPTestFlag(rig.Ad(), ADAPTER_FLAG_IDLE_RADIO_OFF));
    EXPECT_EQ(0, rig->Chip.Asic.RadioOnOffBusy);
    EXPECT_GE(rig.Drain().PollCount(Space::EXT1, 0x2150), 1u) << "the waits after it still ran";
}

TEST(ChipRadioDrain, MacBusyBitAtRadioOffIsBounded) {
    // On this older chip radio off has one wait on MAC 0x1200: 50 reads 20 µs apart, about 1 ms,
    // and then it goes on even though the bit is still set.
    AsicRig rig("C5A3");
    MacRunning(rig);
    rig.Drain().KeepBusy(Space::MAC, 0x1200);
    const Ticks start = ClockNow();
    AsicRadioOff(rig.Ad());
    EXPECT_EQ(50u, rig.Drain().PollCount(Space::MAC, 0x1200));
    EXPECT_GE(ClockNow() - start, Ticks(50 * 20 * kTicksPerUs));
    EXPECT_LT(ClockNow() - start, Ticks(20 * kTicksPerMs));
}

// ---- Guard ----

TEST(ChipRadioGuard, GoneDeviceOrRaisedIrqlChangesNothing) {
    {
        AsicRig rig("E1F6");
        QXMPSetFlag(rig.Ad(), ADAPTER_FLAG_NIC_NOT_EXIST);
        // Building the rig already used the bus, so the test compares against this count instead
        // of zero.
        const uint64_t transfers = rig.Device().ControlTransferCount();
        const Ticks start = ClockNow();
        AsicRadioOff(rig.Ad());
        AsicRadioOn(rig.Ad());
        EXPECT_EQ(transfers, rig.Device().ControlTransferCount());
        EXPECT_EQ(0, rig->Chip.Asic.RadioOnOffBusy);
        EXPECT_FALSE(QXMPTestFlag(rig.Ad(), ADAPTER_FLAG_IDLE_RADIO_OFF));
        // An unchanged virtual clock shows that neither call slept, not even for one polling
        // interval.
        EXPECT_EQ(start, ClockNow());
        // With the device gone the drain reports TRUE, as if it had finished, so a FALSE result
        // stands for a timeout and not for a missing device.
        EXPECT_TRUE(S345AsicRadioOffE1F6(rig.Ad())) << "a gone device ends every wait at once";
        EXPECT_EQ(transfers, rig.Device().ControlTransferCount());
    }
    {
        AsicRig rig("C8F1");
        QXMPSetFlag(rig.Ad(), ADAPTER_FLAG_IDLE_RADIO_OFF);
        const uint64_t transfers = rig.Device().ControlTransferCount();
        KIRQL old;
        // Register access here is a synchronous USB transfer, which cannot be waited for at
        // DISPATCH_LEVEL. The calls therefore have to return before they touch the device, the
        // flag or the busy byte.
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        AsicRadioOn(rig.Ad());
        AsicRadioOff(rig.Ad());
        AsicRFOn(rig.Ad());
        KeLowerIrql(old);
        EXPECT_EQ(transfers, rig.Device().ControlTransferCount());
        EXPECT_TRUE(QXMPTestFlag(rig.Ad(), ADAPTER_FLAG_IDLE_RADIO_OFF));
        EXPECT_EQ(0, rig->Chip.Asic.RadioOnOffBusy);
    }
}

// Radio on asked while radio off runs starts only when radio off has ended.
TEST(ChipRadioGuard, RadioOffAndOnNeverOverlap) {
    AsicRig rig("E1F6");
    MacRunning(rig);
    rig.Drain().KeepAllBusy(true);   // radio off takes 0.85 s of drains
    // Written by the two threads and read by the test after both joins, so these need no lock.
    Ticks offEnded = 0, onStarted = 0, onEnded = 0;
    ClockThread off([&] {
        AsicRadioOff(rig.Ad());
        offEnded = ClockNow();
    });
    // The busy byte is the driver's under RadioStateLock: read it there.
    auto radioBusy = [&] {
        NdisAcquireSpinLock(&rig->Locks.RadioStateLock);
        const UCHAR busy = rig->Chip.Asic.RadioOnOffBusy;
        NdisReleaseSpinLock(&rig->Locks.RadioStateLock);
        return busy;
    };
    while (radioBusy() == 0) NdisMSleep(100);
    // Started only once the busy byte has been seen set, which fixes the order: radio off owns the
    // byte and radio on has to wait for it.
    ClockThread on([&] {
        onStarted = ClockNow();
        AsicRadioOn(rig.Ad());
        onEnded = ClockNow();
    });
    off.Join();
    on.Join();
    rig.Settle(5);
    EXPECT_LT(onStarted, offEnded) << "radio on was asked while radio off ran";
    EXPECT_GE(onEnded - offEnded, Ticks(20 * kTicksPerMs)) << "radio on did its work after radio off";
    // The order of the commands is the real proof: the sleep command comes first, and the whole
    // wake sequence follows without being mixed into it.
    EXPECT_EQ((std::vector<std::pair<int, uint32_t>>{{20, 0x30}, {20, 0x31}, {2, 2}, {20, 0x31}}), McuCommands(rig));
    EXPECT_FALSE(QXMPTestFlag(rig.Ad(), ADAPTER_FLAG_IDLE_RADIO_OFF)) << "radio on came last";
    EXPECT_EQ(0, rig->Chip.Asic.RadioOnOffBusy);
}

// ---- Legacy wake-up and bulk-in restart ----

TEST(ChipRadio, UnansweredWakeUpStillTurnsTheRadioOn) {
    AsicRig rig("C6B8");
    AsicRadioOff(rig.Ad());
    // Turned off after radio off, so the commands still arrive but their tokens are no longer
    // reported, and the driver cannot tell that the chip woke.
    rig.Mailbox()->SetReportTokens(false);
    rig.Writes().Clear();
    const size_t before = rig.Mailbox()->Commands().size();
    AsicRadioOn(rig.Ad());
    rig.Settle(2);
    const auto commands = rig.Mailbox()->Commands();
    size_t wakeups = 0;
    // Each matching command adds one. Token 3 and command 0x31 pick out the wake-ups, and starting
    // at `before` leaves out the sleep command of radio off.
    for (size_t i = before; i < commands.size(); ++i) wakeups += commands[i].command == 0x31 && commands[i].token == 3;
    EXPECT_EQ(12u, wakeups);
    EXPECT_TRUE(rig.Writes().MacValues(0x1328).empty()) << "no transmit pin restore without the wake-up";
    EXPECT_FALSE(rig.Writes().MacValues(0x1004).empty());
    EXPECT_FALSE(RfWrites(rig).empty());
    EXPECT_EQ(4u, rig.Device().PendingBulkInTransfers()) << "reception restarted all the same";
}

TEST(ChipRadio, RadioOnRestartsReceptionFromContextZero) {
    for (const char* model : {"C5A3", "E1B3", "E1F6"}) {
        SCOPED_TRACE(model);
        AsicRig rig(model);
        AsicRadioOn(rig.Ad());
        rig.Settle(2);
        EXPECT_EQ(4u, rig.Device().PendingBulkInTransfers());
        // The index names the last context posted, not the next free one: four transfers in
        // contexts 0, 1, 2 and 3 leave it at 3. The same value after the second radio on shows
        // that posting began at context 0 again.
        EXPECT_EQ(3, rig->Usb.NextRxIndex) << "contexts 0-3";

        AsicRadioOff(rig.Ad());
        rig.Settle(2);
        EXPECT_EQ(0u, rig.Device().PendingBulkInTransfers()) << "radio off cancels reception";
        // The driver keeps its own count of transfers in flight. It has to reach zero along with
        // the device's, or a later restart would work from a wrong number.
        EXPECT_EQ(0u, QXUSBPendingBulkIns(rig.Ad()));
        QXUSBBulkReceive(rig.Ad());
        EXPECT_EQ(0u, rig.Device().PendingBulkInTransfers()) << "nothing is posted while the radio is off";

        AsicRadioOn(rig.Ad());
        rig.Settle(2);
        EXPECT_EQ(4u, rig.Device().PendingBulkInTransfers());
        EXPECT_EQ(4u, QXUSBPendingBulkIns(rig.Ad()));
        EXPECT_EQ(3, rig->Usb.NextRxIndex);
    }
}

// Off and on back to back: transfers cancelled by radio off may still be completing when
// radio on restarts reception; the in-flight count must come out right.
TEST(ChipRadio, BackToBackOffOnKeepsTheInFlightCount) {
    AsicRig rig("E1B3");
    AsicRadioOn(rig.Ad());
    // No settling between the calls: that is what lets cancelled transfers complete while new ones
    // are being posted. A completion counted twice or missed would leave the driver's count
    // different from the device's after five rounds.
    for (int round = 0; round < 5; ++round) {
        AsicRadioOff(rig.Ad());
        AsicRadioOn(rig.Ad());
    }
    rig.Settle(5);
    EXPECT_EQ(rig.Device().PendingBulkInTransfers(), QXUSBPendingBulkIns(rig.Ad()));
    EXPECT_EQ(4u, QXUSBPendingBulkIns(rig.Ad()));
}

// ---- WLAN function switch ----

TEST(ChipRadio, WlanFunctionSwitch) {
    struct Case {
        const char* model;
        uint32_t before;
        UCHAR on;
        std::vector<uint32_t> writes;   // bits 0-3 of MAC 0x0080
    };
    // Switching on takes two writes: bit 0 first, then the remaining bits, up to 0x3 on the E1B3
    // and 0xF on the E1F6. A function that is already on gets no write. Off clears bits 0 and 1,
    // so 0xF becomes 0xC, and the argument 2 acts as off, too.
    const Case cases[] = {
        {"E1B3", 0x0, 1, {0x1, 0x3}}, {"E1F6", 0x0, 1, {0x1, 0xF}}, {"E1A4", 0x1, 1, {}},
        {"E1F6", 0xF, 0, {0xC}},      {"E1B3", 0x3, 2, {0x0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " from " << c.before << " on " << int(c.on));
        AsicRig rig(c.model);
        rig.Device().WriteMac32(0x0080, c.before);
        AsicWlanChipOnOff(rig.Ad(), c.on);
        EXPECT_EQ(c.writes, rig.Device().FindBehaviour<qx::sim::SimWlanFunction>()->ControlWrites());
    }
    AsicRig slow("E1B3");
    // The power never reports ready. Two waits of 101 polls at 20 µs make at least 4.04 ms, after
    // which the same two writes are made as with a ready chip.
    slow.Device().FindBehaviour<qx::sim::SimWlanFunction>()->SetPowerReady(false);
    const Ticks start = ClockNow();
    AsicWlanChipOnOff(slow.Ad(), 1);
    EXPECT_GE(ClockNow() - start, Ticks(2 * 101 * 20 * kTicksPerUs)) << "two bounded waits for the power";
    EXPECT_EQ((std::vector<uint32_t>{0x1, 0x3}), slow.Device().FindBehaviour<qx::sim::SimWlanFunction>()->ControlWrites());
}

// ---- Receive and transmit enable ----

TEST(ChipRadio, EnableReceiveAndTransmit) {
    struct Case {
        const char* model;
        UCHAR opMode;
        ULONG role;
        UCHAR filterOption;
        USHORT packet;
        uint32_t filter;
        uint16_t dmaRegister;   // 0: Ext1 0x9018
        uint32_t dma;
    };
    // The usual filter is 0x17F97. Operating mode 1 or P2P role 2 clears bits 12 and 13 (0x14F97),
    // and filter option 1 clears bit 2 (0x17F93). In the DMA word, bit 21 is set for packets of
    // 512 and 1024 bytes but not for 64, and the E1F6 has bit 18 set as well.
    const Case cases[] = {
        {"C5A3", 0, 0, 0, 512, 0x17F97, 0x02A0, 0x00E01418}, {"C5A3", 1, 0, 0, 64, 0x14F97, 0x02A0, 0x00C01418},
        {"E1B3", 0, 2, 0, 512, 0x14F97, 0x0238, 0x00E01418}, {"E1B3", 0, 0, 1, 1024, 0x17F93, 0x0238, 0x00E01418},
        {"E1F6", 0, 0, 0, 1024, 0x17F97, 0, 0x00E41418},      {"E1F6", 0, 0, 0, 64, 0x17F97, 0, 0x00C41418},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " mode " << int(c.opMode) << " role " << c.role);
        AsicRig rig(c.model);
        rig->Ap.OpMode.Write(c.opMode);
        rig->P2p.P2pRole = c.role;
        rig->Chip.Asic.StaRxFilterOption = c.filterOption;
        rig->Usb.Device.BulkInMaxPacketSize = c.packet;
        QXMPEnableRxTx(rig.Ad());
        // Two writes in a fixed order: transmit alone (bit 2), then transmit and receive together
        // (bits 2 and 3).
        EXPECT_EQ((std::vector<uint32_t>{0x4, 0xC}), rig.Writes().MacValues(0x1004));
        EXPECT_EQ((std::vector<uint32_t>{c.filter}), rig.Writes().MacValues(0x1400));
        if (c.dmaRegister != 0) {
            EXPECT_EQ((std::vector<uint32_t>{c.dma}), rig.Writes().MacValues(c.dmaRegister));
        } else {
            const std::vector<Write> ext1 = rig.Writes().Of(Kind::EXT1);
            EXPECT_EQ((std::vector<Write>{Ext1(0x9018, c.dma)}), ext1);
        }
    }
}

// ---- CTS-to-self template ----

TEST(ChipRadio, CtsTemplateCarriesTheCallersDuration) {
    AsicRig rig("C8F1");
    // Needed before the template is written: the descriptor size decides how many words precede
    // the frame. With 16 bytes the TxWI fills mac[0] to mac[3] and the frame starts at mac[4].
    NICSetDescriptorSizes(rig.Ad());
    const UCHAR address[6] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    AsicWriteCtsToSelfTemplate(rig.Ad(), address, 0x1234);
    const std::vector<Write> mac = rig.Writes().Of(Kind::MAC);
    ASSERT_EQ(4u + 3u, mac.size()) << "a 16-byte TxWI and three frame words";
    // The words are little-endian: frame control 0x00C4 is in the low half and the duration 0x1234
    // in the high half. The six address bytes follow, four in one word and two in the next. That
    // makes 2 + 2 + 6 = 10 bytes, the length given in the TxWI.
    EXPECT_EQ(Mac(0x7710, 0x123400C4), mac[4]);
    EXPECT_EQ(Mac(0x7714, 0xDDCCBBAA), mac[5]);
    EXPECT_EQ(Mac(0x7718, 0x0000FFEE), mac[6]);
    EXPECT_EQ(0x800AFF00u, mac[1].value) << "ACK 0, WCID 0xFF, length 10, packet id 8";
}
