// MCU command sending: validation, the packet on the wire, done bits from the device's
// answers, time-outs on the virtual clock, the busy command buffer, refused kicks, and
// concurrent senders.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "driver/usb/bulk_in.h"
#include "driver/usb/bulk_out.h"
#include "tests/support/schedule_scope.h"
#include "tests/support/usb_mcu_support.h"

using mcu_test::ClockNow;
using mcu_test::kTicksPerMs;
using mcu_test::kTicksPerUs;
using mcu_test::McuRig;
using mcu_test::Ticks;

namespace {

const UCHAR kPayload8[8] = {1, 2, 3, 4, 5, 6, 7, 8};

ULONG DropCount(QXMPAdapter* pAd) { return pAd->Usb.Mcu.McuCmdDropCount.Read(); }

void SetPipePending(QXMPAdapter* pAd, UCHAR pipe, UCHAR value) {
    NdisAcquireSpinLock(&pAd->Locks.PipeLock[pipe]);
    pAd->Usb.PipeBulkOutPending[pipe].Write(value);
    NdisReleaseSpinLock(&pAd->Locks.PipeLock[pipe]);
}

}  // namespace

TEST(UsbMcuPacket, InformationWordPlacesEveryField) {
    struct Row {
        ULONG length;
        UCHAR tag, id, type, port;
        ULONG word;
    };
    const Row rows[] = {
        {8, 3, 31, 2, 1, 0x51F30008},
        {0x3FFF, 15, 0x7F, 7, 3, 0xFFFF3FFF},
        {4, 0, 1, 2, 1, 0x50100004},
        {14336, 0, 0, 2, 0, 0x10003800},  // a firmware chunk
    };
    for (const Row& r : rows) {
        const ULONG w = McuCmdInfoWord(r.length, r.tag, r.id, r.type, r.port);
        EXPECT_EQ(r.word, w) << "length " << r.length;
        EXPECT_EQ(r.length, McuCmdInfoLength(w));
        EXPECT_EQ(r.tag, McuCmdInfoTag(w));
        EXPECT_EQ(r.id, McuCmdInfoId(w));
        EXPECT_EQ(r.type, McuCmdInfoType(w));
        EXPECT_EQ(r.port, McuCmdInfoPort(w));
    }
}

TEST(UsbMcuSend, ValidationDecidesWhatReachesTheDevice) {
    McuRig rig("E1F6", false);
    static const UCHAR big[MCU_CMD_MAX_PAYLOAD + 1] = {};
    struct Row {
        const char* what;
        UCHAR id, tag;
        const void* payload;
        USHORT length;
        BOOLEAN expect;
    };
    const Row rows[] = {
        {"id 4 is not accepted", 4, 0, kPayload8, 8, FALSE},
        {"id 34 with tag 15", 34, 15, kPayload8, 8, TRUE},
        {"tag 16", 34, 16, kPayload8, 8, FALSE},
        {"no payload at all", 2, 0, nullptr, 0, TRUE},
        {"null payload with a length", 2, 0, nullptr, 4, FALSE},
        {"payload with length 0", 2, 0, kPayload8, 0, FALSE},
        {"largest payload", 9, 0, big, USHORT(MCU_CMD_MAX_PAYLOAD), TRUE},
        {"payload beyond the command buffer", 9, 0, big, USHORT(MCU_CMD_MAX_PAYLOAD + 1), FALSE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const size_t before = rig.Mcu().CommandCount();
        EXPECT_EQ(r.expect, TxPktCmd(rig.Ad(), r.id, r.tag, r.payload, r.length, 0));
        rig.Settle();
        auto commands = rig.Mcu().Commands();
        ASSERT_EQ(before + (r.expect ? 1 : 0), commands.size());
        if (!r.expect) continue;
        const auto& c = commands.back();
        EXPECT_EQ(r.id, c.id);
        EXPECT_EQ(r.tag, c.tag);
        EXPECT_EQ(MCU_PKT_TYPE_CMD, c.type);
        EXPECT_EQ(MCU_PORT_CPU, c.port);
        ASSERT_EQ(r.length, c.payload.size());
        if (r.length != 0) {
            EXPECT_EQ(0, std::memcmp(r.payload, c.payload.data(), r.length));
        }
    }
    EXPECT_EQ(0, rig.CommandContextInUse());
}

// The transfer is the information word, the payload and four zero bytes, also when a longer
// earlier packet left its bytes in the command buffer.
TEST(UsbMcuSend, TransferEndsWithFourZeroBytes) {
    McuRig rig("E1F6", false);
    std::vector<UCHAR> first(200, 0xAA);
    std::vector<UCHAR> second(120, 0x55);
    ASSERT_TRUE(TxPktCmd(rig.Ad(), MCU_CMD_BURST_WRITE, 0, first.data(), USHORT(first.size()), 0));
    rig.Settle();
    ASSERT_TRUE(TxPktCmd(rig.Ad(), MCU_CMD_BURST_WRITE, 0, second.data(), USHORT(second.size()), 0));
    rig.Settle();
    auto commands = rig.Mcu().Commands();
    ASSERT_EQ(2u, commands.size());
    const auto& raw = commands[1].raw;
    ASSERT_EQ(4 + second.size() + 4, raw.size());
    for (size_t i = 4 + second.size(); i < raw.size(); ++i) EXPECT_EQ(0, raw[i]) << "byte " << i;
}

// The answer to a tagged command sets the bit its tag maps to on that chip, and only that.
TEST(UsbMcuSend, AnswerSetsTheDoneBitOfItsTag) {
    struct Row {
        const char* model;
        UCHAR tag;
        ULONG mask;
    };
    const Row rows[] = {
        {"E1F6", 3, 0x4}, {"E1F6", 14, 0x2000}, {"E100", 1, 0x1}, {"E1B3", 3, 0x2},
        {"E1D9", 11, 0x200}, {"E1B3", 12, 0}, {"E1A4", 3, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.model) + " tag " + std::to_string(r.tag));
        McuRig rig(r.model);
        const BOOLEAN answered = McuSendCmdWaitDone(rig.Ad(), MCU_CMD_CALIBRATION, r.tag, kPayload8, 8, 3000);
        rig.Settle();
        EXPECT_EQ(r.mask != 0 ? TRUE : FALSE, answered);
        EXPECT_EQ(r.mask, McuCmdDoneRead(rig.Ad()));
        EXPECT_EQ(1u, rig.Mcu().AnswersSent());  // the device answered in every case
    }
}

TEST(UsbMcuSend, TagOneAnswerCarriesTheCrystalOffsetOnEveryChip) {
    for (const char* model : {"E1F6", "E1B3", "E1A4"}) {
        SCOPED_TRACE(model);
        McuRig rig(model);
        rig.Mcu().SetCrystalOffset(0x5A);
        UCHAR block[MCU_SWITCH_CHANNEL_BLOCK_SIZE] = {36};
        SendSwitchChannelOperationCMDToVorn(rig.Ad(), block);
        rig.Settle();
        EXPECT_EQ(0x5A, rig.Ad()->Usb.Mcu.CrystalFreqOffset.Read());
    }
}

TEST(UsbMcuSend, UnansweredCommandTimesOutAfterItsPollsOnTheVirtualClock) {
    McuRig rig("E1F6");
    rig.Mcu().StopAnswering();
    const auto realStart = std::chrono::steady_clock::now();
    const Ticks start = ClockNow();
    EXPECT_FALSE(McuSendCmdWaitDone(rig.Ad(), MCU_CMD_CALIBRATION, 5, kPayload8, 8, 3000));
    const Ticks elapsed = ClockNow() - start;
    EXPECT_GE(elapsed, 3000 * 100 * kTicksPerUs);
    EXPECT_LT(elapsed, 3000 * 100 * kTicksPerUs + kTicksPerMs);
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(20));
    EXPECT_EQ(0u, McuCmdDoneRead(rig.Ad()) & 0x10);
    ASSERT_EQ(1u, rig.Mcu().CommandCount());
    EXPECT_FALSE(rig.Mcu().Commands()[0].answered);

    // The MCU answers again: the next command's answer arrives after one poll.
    rig.Mcu().AnswerAgain();
    const Ticks again = ClockNow();
    EXPECT_TRUE(McuSendCmdWaitDone(rig.Ad(), MCU_CMD_CALIBRATION, 5, kPayload8, 8, 3000));
    EXPECT_LT(ClockNow() - again, kTicksPerMs);
}

// Senders on several threads, each waiting for its own tag while the others' answers
// arrive: no answer may be lost.
TEST(UsbMcuSend, ConcurrentSendersAllSeeTheirAnswers) {
    McuRig rig("E1F6");
    constexpr int kSenders = 4;
    constexpr int kRounds = 15;
    std::atomic<int> failures{0};
    mcu_test::RunOnClockThreads(kSenders, [&](int s) {
        const UCHAR tag = UCHAR(1 + s);
        for (int round = 0; round < kRounds; ++round) {
            if (!McuSendCmdWaitDone(rig.Ad(), MCU_CMD_CALIBRATION, tag, kPayload8, 8, 3000)) ++failures;
        }
    });
    rig.Settle();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(size_t(kSenders * kRounds), rig.Mcu().CommandCount());
}

// Threads clearing and setting their own bits of the mask, one of them through the
// response handler as the bulk-in completion does: every bit must stick.
TEST(UsbMcuDoneBits, ConcurrentChangesNeverLoseABit) {
    ScopedSchedule parallel(qx::platform::ScheduleMode::Free);  // truly simultaneous changes
    auto adapter = std::unique_ptr<QXMPAdapter>(new QXMPAdapter{});
    QXMPAdapter* pAd = adapter.get();
    pAd->Chip.AsicVersionId = 0xE1F60022;
    constexpr int kRounds = 200000;
    std::atomic<int> lost{0};
    auto bySender = [&](ULONG bit) {
        for (int i = 0; i < kRounds; ++i) {
            McuCmdDoneClearBit(pAd, bit);
            if (McuCmdDoneTestBit(pAd, bit)) ++lost;
            McuCmdDoneSetBit(pAd, bit);
            if (!McuCmdDoneTestBit(pAd, bit)) ++lost;
        }
    };
    auto byResponse = [&](UCHAR tag) {
        const std::vector<UCHAR> event = qx::sim::SimVornMcu::BuildResponse(tag, 0);
        const ULONG bit = ULONG(McuDoneBitOfTag(pAd, tag));
        for (int i = 0; i < kRounds; ++i) {
            McuCmdDoneClearBit(pAd, bit);
            RxRspEvtHandle(pAd, event.data(), 0);
            if (!McuCmdDoneTestBit(pAd, bit)) ++lost;
        }
    };
    std::thread a(bySender, 4);
    std::thread b(bySender, 5);
    std::thread c(byResponse, UCHAR(1));
    std::thread d(byResponse, UCHAR(2));
    a.join();
    b.join();
    c.join();
    d.join();
    EXPECT_EQ(0, lost.load());
    EXPECT_EQ(0x33u, McuCmdDoneRead(pAd));
}

// An E1F6-class chip whose command buffer stays busy for the whole wait: refused, marked
// timed out, and every later command is refused at once until the mark is cleared.
TEST(UsbMcuSend, BusyBufferOnE1F6ClassMarksTimeOut) {
    McuRig rig("E1F6", false);
    rig.HoldCommandContext(1);
    Ticks start = ClockNow();
    EXPECT_FALSE(TxPktCmd(rig.Ad(), MCU_CMD_LOAD_CR, 0, kPayload8, 4, 0));
    EXPECT_EQ(300 * 100 * kTicksPerUs, ClockNow() - start);
    EXPECT_EQ(1, rig.Ad()->Usb.Mcu.McuCmdTimedOut.Read());

    rig.HoldCommandContext(0);
    start = ClockNow();
    EXPECT_FALSE(TxPktCmd(rig.Ad(), MCU_CMD_LOAD_CR, 0, kPayload8, 4, 0));
    EXPECT_EQ(0, ClockNow() - start);
    EXPECT_EQ(0u, rig.Mcu().CommandCount());

    rig.Ad()->Usb.Mcu.McuCmdTimedOut.Write(0);  // as the periodic tick does
    EXPECT_TRUE(TxPktCmd(rig.Ad(), MCU_CMD_LOAD_CR, 0, kPayload8, 4, 0));
    rig.Settle();
    EXPECT_EQ(1u, rig.Mcu().CommandCount());
}

// Outside the E1F6 class a buffer that stays busy is not taken over: the packet is not
// sent and the call says so.
TEST(UsbMcuSend, BusyBufferOutsideE1F6ClassReportsNotSent) {
    McuRig rig("E1B3", false);
    rig.HoldCommandContext(1);
    const Ticks start = ClockNow();
    EXPECT_FALSE(TxPktCmdRst(rig.Ad(), 0, kPayload8, MCU_CMD_LOAD_CR, 0, 4));
    EXPECT_EQ(300 * 100 * kTicksPerUs, ClockNow() - start);
    EXPECT_EQ(0, rig.Ad()->Usb.Mcu.McuCmdTimedOut.Read());
    EXPECT_EQ(1, rig.CommandContextInUse());  // still the other owner's
    EXPECT_FALSE(McuCmdIsPending(rig.Ad()));
    rig.HoldCommandContext(0);
    rig.Settle();
    EXPECT_EQ(0u, rig.Mcu().CommandCount());
}

TEST(UsbMcuSend, TxPktCmdRstRefusals) {
    McuRig rig("E1F6", false);
    EXPECT_FALSE(TxPktCmdRst(rig.Ad(), 4, kPayload8, MCU_CMD_LED, 0, 8));
    EXPECT_FALSE(TxPktCmdRst(rig.Ad(), 0, nullptr, MCU_CMD_LED, 0, 8));
    QXMPSetFlag(rig.Ad(), ADAPTER_FLAG_NIC_NOT_EXIST);
    EXPECT_FALSE(TxPktCmdRst(rig.Ad(), 3, kPayload8, MCU_CMD_LED, 0, 8));
    QXMPClearFlag(rig.Ad(), ADAPTER_FLAG_NIC_NOT_EXIST);
    EXPECT_TRUE(TxPktCmdRst(rig.Ad(), 3, kPayload8, MCU_CMD_LED, 0, 8));
    rig.Settle();
    EXPECT_EQ(1u, rig.Mcu().CommandCount());
    EXPECT_EQ(0, rig.CommandContextInUse());
}

// A packet waiting for its pipe when the device goes away is dropped by the next kick:
// context free and no longer pending, so no later kick sends what the buffer then holds.
TEST(UsbMcuSend, KickRefusedWhileDeviceGoneDropsTheWaitingPacket) {
    McuRig rig("E1F6", false);
    QXMPAdapter* pAd = rig.Ad();
    const UCHAR pipe = QXUSBMgmtPipe(pAd);
    SetPipePending(pAd, pipe, 1);  // an earlier transfer still out
    ASSERT_TRUE(TxPktCmd(pAd, MCU_CMD_LED, 0, kPayload8, 8, 0));
    EXPECT_TRUE(McuCmdIsPending(pAd));
    EXPECT_EQ(1, rig.CommandContextInUse());

    const ULONG drops = DropCount(pAd);
    QXMPSetFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST);
    SetPipePending(pAd, pipe, 0);
    QXUSBKickBulkOut(pAd);  // as the earlier transfer's completion does
    EXPECT_FALSE(McuCmdIsPending(pAd));
    EXPECT_EQ(0, rig.CommandContextInUse());
    EXPECT_EQ(drops + 1, DropCount(pAd));

    QXMPClearFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST);
    QXUSBKickBulkOut(pAd);
    rig.Settle();
    EXPECT_EQ(0u, rig.Mcu().CommandCount());

    EXPECT_TRUE(TxPktCmd(pAd, MCU_CMD_LED, 0, kPayload8, 8, 0));
    rig.Settle();
    EXPECT_EQ(1u, rig.Mcu().CommandCount());
}

// While a bulk-out recovery is pending the sender retries the kick every millisecond for
// 300 tries, then drops its packet and reports it.
TEST(UsbMcuSend, KickThatNeverBecomesPossibleDropsThePacket) {
    McuRig rig("E1F6", false);
    QXMPAdapter* pAd = rig.Ad();
    QXMPSetFlag(pAd, ADAPTER_FLAG_BULKOUT_RESET);
    const Ticks start = ClockNow();
    EXPECT_FALSE(TxPktCmd(pAd, MCU_CMD_LED, 0, kPayload8, 8, 0));
    EXPECT_EQ(300 * kTicksPerMs, ClockNow() - start);
    EXPECT_FALSE(McuCmdIsPending(pAd));
    EXPECT_EQ(0, rig.CommandContextInUse());
    EXPECT_EQ(1u, DropCount(pAd));

    // The recovery ends while the sender retries: the packet goes out.
    {
        mcu_test::ClockThread recovery([pAd] {
            NdisMSleep(50000);
            QXMPClearFlag(pAd, ADAPTER_FLAG_BULKOUT_RESET);
        });
        EXPECT_TRUE(TxPktCmd(pAd, MCU_CMD_LED, 0, kPayload8, 8, 0));
    }
    rig.Settle();
    EXPECT_EQ(1u, rig.Mcu().CommandCount());
    EXPECT_EQ(1u, DropCount(pAd));
}

// The answer reaches the done bit through the driver's own bulk-in rotation and receive
// parser, as in a running adapter.
TEST(UsbMcuSend, AnswerTravelsThroughTheReceiveRotation) {
    McuRig rig("E1B5", false);
    QXMPAdapter* pAd = rig.Ad();
    pAd->Chip.VornMcuFlag = 1;
    pAd->Usb.BulkIn.BulkInQueueDepth = 1;
    QXUSBBulkReceive(pAd);
    EXPECT_TRUE(McuSendCmdWaitDone(pAd, MCU_CMD_CALIBRATION, 6, kPayload8, 8, 3000));
    EXPECT_EQ(0x20u, McuCmdDoneRead(pAd));
    QXUSBCancelPendingBulkInIRP(pAd);
    for (int i = 0; i < 100 && QXUSBPendingBulkIns(pAd) != 0; ++i) NdisMSleep(1000);
    EXPECT_EQ(0u, QXUSBPendingBulkIns(pAd));
}
