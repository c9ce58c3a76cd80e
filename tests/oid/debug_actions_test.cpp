// Debug actions of the register poke: the E1F6-class calibration request (order, repeat
// count, 10 ms apart, nothing else taken from its Value), the mailbox commands of the debug
// command address on the older MAC map (and none on the newer one), and the bulk-in and
// bulk-out recoveries 0x99 and 0x97.
#include <gtest/gtest.h>

#include <vector>

#include "driver/include/byte_order.h"
#include "driver/include/hw_register_access.h"
#include "driver/include/phy_cfg.h"
#include "driver/oid/debug_actions.h"
#include "driver/oid/hw_register_oids.h"
#include "driver/peer/mac_table.h"
#include "driver/usb/mcu.h"
#include "platform/trace/trace.h"
#include "tests/oid/debug_poke.h"
#include "tests/support/trace_capture.h"
#include "tests/support/usb_device_adapter.h"
#include "tests/support/usb_mcu_support.h"

namespace {

using mcu_test::ClockNow;
using mcu_test::kTicksPerMs;
using usbdev::DeviceAdapter;
using usbdev::RegisterAccessRecorder;

using debug_test::Poke;

// Keeps only the calibration commands among those the simulated MCU received, in arrival order,
// and takes the id from the first little-endian word of the payload. A calibration command must
// therefore carry at least four payload bytes. Other commands sent during the request don't
// disturb the comparison.
std::vector<uint8_t> CalibrationIds(mcu_test::McuRig& rig) {
    std::vector<uint8_t> ids;
    for (const auto& command : rig.Mcu().Commands())
        if (command.id == MCU_CMD_CALIBRATION) ids.push_back(static_cast<uint8_t>(GetLe32(command.payload.data())));
    return ids;
}

struct CalibrationCase {
    const char* name;
    ULONG value;
    std::vector<uint8_t> ids;   // calibration ids, in the order they ran
};

// The low byte of the Value is the selector and the next byte the repeat count. 0x00000203 is
// selector 3 run 0x02 times, giving ids {3, 3}; 0x00000108 is selector 8 run once; 0x000001FF is
// selector 0xFF, the whole table, run once. With 0x00000003 the count byte is 0, so a known
// selector still runs nothing.
const CalibrationCase kCalibrationCases[] = {
    {"selector 3 twice", 0x00000203, {3, 3}},
    {"selector 8 once", 0x00000108, {8}},
    // Selectors 0x11-0x13 run DPD and RX IQ FI/FD, whose calibration ids are 11-13.
    {"every calibration once, in table order", 0x000001FF, {3, 4, 6, 7, 8, 9, 11, 12, 13}},
    {"a repeat count of 0 runs nothing", 0x00000003, {}},
    {"an unknown selector runs nothing", 0x00000105, {}},
};

TEST(DebugE1F6Calibration, RunsTheSelectedCalibrationsInOrderTenMillisecondsApart) {
    for (const CalibrationCase& c : kCalibrationCases) {
        SCOPED_TRACE(c.name);
        mcu_test::McuRig rig("E1F6");
        QXMPAdapter* pAd = rig.Ad();
        pAd->Chip.HwVersion = {2, 2, 3, 2};
        // Seeded with a nonzero pattern, so the read after the request can tell restored bits from
        // bits left cleared.
        rig.Device().WriteMac32(0x1004, 0x0000000C);
        const auto start = ClockNow();
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(pAd, 0xA7F8, c.value));
        // The clock is read before Settle(), so the measured time covers the request alone and not
        // the time spent settling.
        const qx::platform::Ticks elapsed = ClockNow() - start;
        rig.Settle();
        EXPECT_EQ(c.ids, CalibrationIds(rig));
        // Each calibration that ran adds 10 ms to the lower bound: {3, 3} needs at least 20 ms and
        // the full table of nine at least 90 ms. For the cases that run nothing the bound is 0.
        EXPECT_GE(elapsed, static_cast<qx::platform::Ticks>(c.ids.size() * 10 * kTicksPerMs));
        // The ED bits come back, the plain write still happens, and the Value is no action word:
        // no port reset for bit 4.
        EXPECT_EQ(0x0000000Cu, rig.Device().ReadMac32(0x1004));
        EXPECT_EQ(c.value, rig.Device().ReadMac32(0xA7F8));
        EXPECT_EQ(0u, rig.Device().PortResetCount());
    }
}

// Singles out the value where the two readings of 0xA7F8 collide. On models outside this class,
// 0x00000010 in the same register resets the port once, as the action word cases in
// debug_settings_test.cpp expect. Here the same bit is just part of a selector.
TEST(DebugE1F6Calibration, TheCalibrationBitsOfAnActionWordDoNotResetThePort) {
    mcu_test::McuRig rig("E1F6");
    rig.Ad()->Chip.HwVersion = {2, 2, 3, 2};
    // Selector 0x13 (bit 4 set: a port reset as an action word), count 1: RX IQ FD, id 13.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(rig.Ad(), 0xA7F8, 0x00000113));
    rig.Settle();
    EXPECT_EQ(std::vector<uint8_t>{13}, CalibrationIds(rig));
    EXPECT_EQ(0u, rig.Device().PortResetCount());
}

// ---- Mailbox commands of the debug-command address ----
struct MailboxCase {
    const char* model;
    ULONG address;
    ULONG value;
    std::vector<uint32_t> commandWrites;  // values written to MAC 0x7010
    uint32_t autoWakeup;                  // MAC 0x1208 afterwards
};

// For low byte 0x36, bits 8 to 23 of the Value become the low half of the command: 0x00123436
// carries 0x1234 and gives 0x01441234. The values 0x40 and 0x540 send the same command and differ
// only in MAC 0x1208, which is set when the second byte is 5 and stays 0 when it is 0.
const MailboxCase kMailboxCases[] = {
    {"C3E4", 0x77F0, 0x00000034, {0x01114001}, 0},
    {"C3E4", 0x77F0, 0x00000035, {0x01220000}, 0},
    {"C3E4", 0x77F0, 0x00123436, {0x01441234}, 0},
    {"C3E4", 0x77F0, 0x00000040, {0x01114001}, 0},
    {"C3E4", 0x77F0, 0x00000540, {0x01114001}, 0x0000840A},
    // Below the newer map's pseudo base: only the register is written.
    {"E1A4", 0x77F0, 0x00000034, {}, 0},
};

TEST(DebugCommand, MailboxCommandsOnTheOlderMapOnly) {
    for (const MailboxCase& c : kMailboxCases) {
        SCOPED_TRACE(std::string(c.model) + " value " + std::to_string(c.value));
        DeviceAdapter ad(c.model);
        auto recorder = std::make_unique<RegisterAccessRecorder>(0x7010);
        // The reference is taken before the move, because the unique_ptr is empty afterwards. The
        // recorder object itself does not move, so the reference is good for as long as the device
        // keeps the behaviour.
        RegisterAccessRecorder& seen = *recorder;
        ad.device().AddBehaviour(std::move(recorder));
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), c.address, c.value));
        std::vector<uint32_t> writes;
        // Counting only the records marked upperHalf gives one entry for each 32-bit write,
        // holding the whole word, so the list can be compared with the expected commands one to
        // one.
        for (const auto& access : seen.Accesses())
            if (access.write && access.upperHalf) writes.push_back(access.value);
        EXPECT_EQ(c.commandWrites, writes);
        EXPECT_EQ(c.value, ad.device().ReadMac32(0x77F0));
        EXPECT_EQ(c.autoWakeup, ad.device().ReadMac32(0x1208));
    }
}

// ---- Pipe recoveries ----
TEST(DebugCommand, BulkInRecoveryIsBoundedAndPostsTheTransfersAgain) {
    adapter_rig::AdapterRig rig("C3E4", adapter_rig::Stage::FULLY_INITIALISED);
    ASSERT_TRUE(rig.Initialized());
    QXMPAdapter* pAd = rig.Ad();
    // Without transfers in flight the recovery would have nothing to drain, and the request count
    // below would prove nothing.
    ASSERT_GT(rig.Device().PendingBulkInTransfers(), 0u);
    // Taken as a baseline because bringing the adapter up may already have sent requests with this
    // code; only the difference belongs to the recovery.
    const uint64_t before = rig.Device().RequestCount(0x0C);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(pAd, 0x77F0, 0x99));
    // The held transfers never come back, so the requests stop at the bound.
    EXPECT_EQ(DEBUG_BULKIN_DRAIN_REQUESTS, rig.Device().RequestCount(0x0C) - before);
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_BULKIN_RESET));
    EXPECT_FALSE(QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST));
    EXPECT_GT(rig.Device().PendingBulkInTransfers(), 0u);
}

TEST(DebugCommand, BulkInRecoveryMarksAVanishedDeviceGone) {
    adapter_rig::AdapterRig rig("C3E4", adapter_rig::Stage::FULLY_INITIALISED);
    ASSERT_TRUE(rig.Initialized());
    qx::sim::UsbFault fault = qx::sim::UsbFault::Urb(URB_FUNCTION_RESET_PIPE);
    fault.count = -1;
    rig.Device().InjectFault(fault);
    // A port status of 0 together with failing pipe resets is what makes the device look gone. The
    // poke still returns success, so the outcome shows only in the two flags.
    rig.Device().OverridePortStatus(0);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(rig.Ad(), 0x77F0, 0x99));
    EXPECT_TRUE(QXMPTestFlag(rig.Ad(), ADAPTER_FLAG_NIC_NOT_EXIST));
    EXPECT_TRUE(QXMPTestFlag(rig.Ad(), ADAPTER_FLAG_BULKIN_RESET));
    // The simulated device is made to answer again and both flags are cleared before the rig goes
    // out of scope, so its teardown does not run against a vanished device.
    rig.Device().OverridePortStatus(std::nullopt);
    rig.Device().ClearFaults();
    QXMPClearFlag(rig.Ad(), ADAPTER_FLAG_NIC_NOT_EXIST | ADAPTER_FLAG_BULKIN_RESET);
}

TEST(DebugCommand, BulkOutRecoveryClearsItsMarkOnlyWhenThePipesReset) {
    for (bool resetFails : {false, true}) {
        SCOPED_TRACE(resetFails ? "pipe reset fails" : "pipe reset succeeds");
        adapter_rig::AdapterRig rig("C3E4", adapter_rig::Stage::FULLY_INITIALISED);
        ASSERT_TRUE(rig.Initialized());
        if (resetFails) {
            qx::sim::UsbFault fault = qx::sim::UsbFault::Urb(URB_FUNCTION_RESET_PIPE);
            fault.count = -1;
            rig.Device().InjectFault(fault);
        }
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(rig.Ad(), 0x77F0, 0x97));
        // The mark must stay set exactly when the pipe reset failed. Comparing with FALSE turns
        // the flag test into a bool that can be matched against resetFails.
        EXPECT_EQ(resetFails, QXMPTestFlag(rig.Ad(), ADAPTER_FLAG_BULKOUT_RESET) != FALSE);
        rig.Device().ClearFaults();
        QXMPClearFlag(rig.Ad(), ADAPTER_FLAG_BULKOUT_RESET);
    }
}

TEST(DebugCommand, BulkOutRecoveryDoesNothingOnTheNewerChips) {
    for (const char* model : {"E1A4", "E1B3", "E1F6"}) {
        SCOPED_TRACE(model);
        DeviceAdapter ad(model);
        ad->Chip.HwVersion.MacGen = 2;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), 0xA7F0, 0x97));
        EXPECT_FALSE(QXMPTestFlag(ad.get(), ADAPTER_FLAG_BULKOUT_RESET));
        EXPECT_EQ(0x97u, ad.device().ReadMac32(0xA7F0));
    }
}

// 0x1097 is the bulk-out recovery's low byte 0x97 with 0x1000 added, the part that the fixed-rate
// values 0x1034 and 0x12C5 also carry. A mailbox low byte still runs beside such bits, as 0x1034
// shows further down, but a pipe recovery does not.
TEST(DebugCommand, FixedRateBitsSkipThePipeRecoveries) {
    DeviceAdapter ad("C3E4");
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), 0x77F0, 0x1097));
    EXPECT_FALSE(QXMPTestFlag(ad.get(), ADAPTER_FLAG_BULKOUT_RESET));
}

// ---- Fixed rate and PAPE ----
TEST(DebugFixedRate, APapeChangeOnEitherMapLeavesTheRateAlone) {
    for (const char* model : {"C3E4", "E1A4"}) {
        SCOPED_TRACE(model);
        DeviceAdapter ad(model);
        QXMPAdapter* pAd = ad.get();
        pAd->Rate.Cfg.AutoRateSwitch = 1;
        WRITE_PHY_CFG_MCS(pAd, &pAd->Rate.Cfg.HtTxPhy, 7);
        WRITE_PHY_CFG_MODE(pAd, &pAd->Rate.Cfg.HtTxPhy, PHYCFG_MODE_HTMIX);
        // The whole word is saved rather than just the MCS, so a change to any other rate field
        // would also be caught.
        const ULONG before = pAd->Rate.Cfg.HtTxPhy.Word;
        trace_test::TraceCapture trace(qx::trace::ALL_FLAGS, TRACE_LEVEL_VERBOSE);
        // As AsicCfgPAPEByStreams posts it: 0x77F0, arguments 1 and 2.
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(pAd, 0x77F0, 0x0102F800));
        // The rate state must stay as it was, so the trace line is what shows that the request was
        // recognised. Its numbers are the top two bytes of the Value: 0x01 and 0x02 in 0x0102F800.
        EXPECT_TRUE(trace.Any("MCS 1 -> 2"));
        EXPECT_EQ(before, pAd->Rate.Cfg.HtTxPhy.Word);
        EXPECT_EQ(1, pAd->Rate.Cfg.AutoRateSwitch);
        EXPECT_EQ(0x0102F800u, ad.device().ReadMac32(0x77F0));
    }
}

TEST(DebugFixedRate, FixesTheRateOfTheAdapterAndTheAccessPoint) {
    DeviceAdapter ad("C3E4");
    QXMPAdapter* pAd = ad.get();
    pAd->Rate.Cfg.AutoRateSwitch = 1;
    // MCS 5, short GI, STBC, mode 2, 20 MHz.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(pAd, 0x77F0, 0x000012C5));
    // One poke has to reach both places that hold a rate: the adapter's own setting and the access
    // point's entry in the station table. Automatic rate switching starts at 1, so the 0 checked
    // at the end comes from the request.
    for (PhyCfg* phy : {&pAd->Rate.Cfg.HtTxPhy, &pAd->Ap.MacTab.Content[STATION_AP_WCID].HTPhyMode}) {
        EXPECT_EQ(5u, READ_PHY_CFG_MCS(pAd, phy));
        EXPECT_EQ(1u, READ_PHY_CFG_SHORT_GI(pAd, phy));
        EXPECT_EQ(1u, READ_PHY_CFG_STBC(pAd, phy));
        EXPECT_EQ(2u, READ_PHY_CFG_MODE(pAd, phy));
        EXPECT_EQ(0u, READ_PHY_CFG_BW(pAd, phy));
    }
    EXPECT_EQ(0, pAd->Rate.Cfg.AutoRateSwitch);
}

// 0x1034 is read twice. Its low byte 0x34 sends the same 0x01114001 command as in the mailbox
// table, and the word as a whole also fixes the rate, with the last hex digit 4 as the MCS.
TEST(DebugFixedRate, AMailboxLowByteAndTheFixedRateBothRun) {
    DeviceAdapter ad("C3E4");
    auto recorder = std::make_unique<RegisterAccessRecorder>(0x7010);
    RegisterAccessRecorder& seen = *recorder;
    ad.device().AddBehaviour(std::move(recorder));
    QXMPAdapter* pAd = ad.get();
    WRITE_PHY_CFG_MODE(pAd, &pAd->Rate.Cfg.HtTxPhy, PHYCFG_MODE_HTMIX);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(pAd, 0x77F0, 0x00001034));
    bool sleepSent = false;
    // Searches all writes without the upperHalf filter, since it only matters that the command was
    // seen, not how often.
    for (const auto& access : seen.Accesses()) sleepSent |= access.write && access.value == 0x01114001;
    EXPECT_TRUE(sleepSent);
    EXPECT_EQ(4u, READ_PHY_CFG_MCS(pAd, &pAd->Rate.Cfg.HtTxPhy));
    EXPECT_EQ(0u, READ_PHY_CFG_MODE(pAd, &pAd->Rate.Cfg.HtTxPhy));
}

// ---- Newer-map pseudo addresses before the plain write ----
TEST(DebugNewMap, TheAccessPointsFixedWordEndsWithoutAWrite) {
    DeviceAdapter ad("E1A4");
    QXMPAdapter* pAd = ad.get();
    pAd->Rate.Cfg.AutoRateSwitch = 1;
    PhyCfg given{0};
    WRITE_PHY_CFG_MCS(pAd, &given, 3);
    WRITE_PHY_CFG_MODE(pAd, &given, PHYCFG_MODE_HTMIX);
    WRITE_PHY_CFG_SHORT_GI(pAd, &given, 1);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(pAd, 0x77F1, given.Word));
    PhyCfg* ap = &pAd->Ap.MacTab.Content[STATION_AP_WCID].HTPhyMode;
    EXPECT_EQ(3u, READ_PHY_CFG_MCS(pAd, ap));
    EXPECT_EQ(PHYCFG_MODE_HTMIX, READ_PHY_CFG_MODE(pAd, ap));
    EXPECT_EQ(1u, READ_PHY_CFG_SHORT_GI(pAd, ap));
    EXPECT_EQ(0, pAd->Rate.Cfg.AutoRateSwitch);
    EXPECT_TRUE(usbdev::Requests(ad.device()).empty());
}

// The poked Value is 0, so the results come from the address alone. MAC 0x1018 gains bits 12 and
// 13 and keeps its seeded bit 0 (0x1 becomes 0x3001), while 0x0408 loses only bit 22 (0xFFFFFFFF
// becomes 0xFFBFFFFF).
TEST(DebugNewMap, TransmitTuningChangesItsThreeRegisters) {
    DeviceAdapter ad("E1A4");
    ad.device().WriteMac32(0x1018, 0x00000001);
    ad.device().WriteMac32(0x0408, 0xFFFFFFFF);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), 0xA7F1, 0));
    EXPECT_EQ(0x0000007Fu, ad.device().ReadMac32(0x1040));
    EXPECT_EQ(0x00003001u, ad.device().ReadMac32(0x1018));
    EXPECT_EQ(0xFFBFFFFFu, ad.device().ReadMac32(0x0408));
}

TEST(DebugNewMap, TraceAndNothingAddressesEndBeforeAnyWrite) {
    for (ULONG address : {0xA7F2u, 0xA7FAu, 0xA7FCu}) {
        SCOPED_TRACE(address);
        DeviceAdapter ad("E1A4");
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), address, 0x12345678));
        // Request type 0xC0 is a device-to-host vendor request, so reads are allowed here and
        // anything that sends data to the device fails the test.
        for (const auto& request : usbdev::Requests(ad.device())) EXPECT_EQ(0xC0, request.type);
    }
}

// ---- Switches and MCU commands of the debug-command address ----
TEST(DebugCommand, RssiCorrectionSwitch) {
    DeviceAdapter ad("C3E4");
    // The correction is switched on first, so that the 0 after 0x0A is a visible change and not
    // just the starting state.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), 0x77F0, 0x0B));
    EXPECT_EQ(0x51, ad->Oid.RssiReportCorrection);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), 0x77F0, 0x0A));
    EXPECT_EQ(0, ad->Oid.RssiReportCorrection);
}

struct McuCommandCase {
    ULONG value;
    qx::sim::MailboxCommandRecord command;  // owner not compared
    uint32_t psControl;                     // MAC 0x228 afterwards, from all ones
};
// Commands 0x50 and 0x51 also clear bits in MAC 0x228: bit 11 for both, and bit 3 as well for
// 0x51, which gives 0xFFFFF7F7. Commands 0x94 and 0x95 differ only in arg0 and leave the register
// alone.
const McuCommandCase kMcuCommandCases[] = {
    {0x50, {0x73, 0xFF, 0, 0, 0}, 0xFFFFF7FF},
    {0x51, {0x73, 0xFF, 1, 0, 0}, 0xFFFFF7F7},
    {0x94, {0x91, 0xFF, 3, 1, 0}, 0xFFFFFFFF},
    {0x95, {0x91, 0xFF, 0x0C, 1, 0}, 0xFFFFFFFF},
};

TEST(DebugCommand, McuCommandsReachTheLegacyMailbox) {
    for (const McuCommandCase& c : kMcuCommandCases) {
        SCOPED_TRACE(c.value);
        DeviceAdapter ad("C3E4");
        // Starting from all ones makes each cleared bit show up.
        ad.device().WriteMac32(0x228, 0xFFFFFFFF);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), 0x77F0, c.value));
        const auto commands = ad.Behaviour<qx::sim::SimLegacyMailbox>().Commands();
        // Must be fatal, because the checks below index the first command.
        ASSERT_EQ(1u, commands.size());
        EXPECT_EQ(c.command.command, commands[0].command);
        EXPECT_EQ(c.command.token, commands[0].token);
        EXPECT_EQ(c.command.arg0, commands[0].arg0);
        EXPECT_EQ(c.command.arg1, commands[0].arg1);
        EXPECT_EQ(c.psControl, ad.device().ReadMac32(0x228));
    }
}

// ---- After the plain write ----
TEST(DebugAfterWrite, EdccaThresholdsTakeTheValueAtTheirFullAddressOnly) {
    struct Case {
        ULONG address;
        ULONG high;
        ULONG low;
    };
    // The thresholds are matched on the full 32-bit address. 0x0001A8F4 shares its low 16 bits
    // with 0xA8F4, so the plain write lands in that register, yet both thresholds keep their
    // seeded 6 and 7. The newer map's settings addresses behave differently: there 0x0001A7FB
    // still selects 0xA7FB.
    for (const Case& c : {Case{0xA8F4, 0x1234, 7}, Case{0xA8F8, 6, 0x1234}, Case{0x0001A8F4, 6, 7}}) {
        SCOPED_TRACE(c.address);
        DeviceAdapter ad("C3E4");
        ad->Chip.EepromSettings.EdccaHighThreshold = 6;
        ad->Chip.EepromSettings.EdccaLowThreshold = 7;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), c.address, 0x1234));
        EXPECT_EQ(c.high, ad->Chip.EepromSettings.EdccaHighThreshold);
        EXPECT_EQ(c.low, ad->Chip.EepromSettings.EdccaLowThreshold);
        EXPECT_EQ(0x1234u, ad.device().ReadMac32(static_cast<uint16_t>(c.address)));
    }
}

}  // namespace
