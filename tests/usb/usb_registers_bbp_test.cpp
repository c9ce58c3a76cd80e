// BBP register access: the requests of a write and a read on each chip group, a chip that
// stays busy, the receive-gain write per path, and BBP sequences of several system threads
// that never interleave.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "driver/usb/register_access.h"
#include "platform/kernel/wdm.h"
#include "tests/support/usb_device_adapter.h"

using namespace usbdev;

namespace {

struct BbpCase {
    const char* model;
    uint16_t control;  // 0: the chip has no BBP control register
};

const BbpCase kBbpCases[] = {
    {"C3E4", 0x7028}, {"D4BC", 0x7028}, {"C8F1", 0x7028}, {"E1A4", 0x101C},
    {"E1B3", 0},      {"E1D9", 0},      {"E1F6", 0},      {"E100", 0},
};

class BbpAccess : public ::testing::TestWithParam<BbpCase> {};

// The BBP commands the device carried out, as (id, value) of writes, in order.
std::vector<std::pair<uint8_t, uint8_t>> BbpWrites(RegisterAccessRecorder& recorder) {
    std::vector<std::pair<uint8_t, uint8_t>> writes;
    for (const auto& a : recorder.Accesses()) {
        if (a.write && a.upperHalf && (a.value & BBP_CSR_READ) == 0) {
            writes.emplace_back(static_cast<uint8_t>(a.value >> 8), static_cast<uint8_t>(a.value));
        }
    }
    return writes;
}

}  // namespace

TEST_P(BbpAccess, WriteAndReadSendTheControlRegisterSequence) {
    const BbpCase& c = GetParam();
    DeviceAdapter ad(c.model);
    UCHAR value = 0xEE;
    if (c.control == 0) {
        EXPECT_EQ(STATUS_SUCCESS, QXUSBWriteBBPRegister(ad.get(), 0x42, 0x5A));
        EXPECT_EQ(STATUS_SUCCESS, QXUSBReadBBPRegister(ad.get(), 0x42, &value));
        EXPECT_EQ(0xEE, value) << "left as it was";
        EXPECT_TRUE(Requests(ad.device()).empty());
        return;
    }
    const uint16_t hi = c.control + 2;
    ad.Behaviour<qx::sim::SimBbpRegisters>().SetBusyReads(0);  // a chip that finishes at once
    EXPECT_EQ(STATUS_SUCCESS, QXUSBWriteBBPRegister(ad.get(), 0x42, 0x5A));
    EXPECT_EQ((std::vector<Request>{MacRead(c.control), MacWrite16(c.control, 0x425A), MacWrite16(hi, 0x000A)}),
              RequestsAt(ad.device(), c.control, hi + 1));
    EXPECT_EQ(0x5A, ad.Behaviour<qx::sim::SimBbpRegisters>().Register(0x42));
    EXPECT_EQ(0x5A, ad->Usb.Regs.BbpShadow[0x42].Read());

    ad.device().ClearControlLog();
    ad.Behaviour<qx::sim::SimBbpRegisters>().SetRegister(0x42, 0x77);
    EXPECT_EQ(STATUS_SUCCESS, QXUSBReadBBPRegister(ad.get(), 0x42, &value));
    EXPECT_EQ(0x77, value);
    EXPECT_EQ((std::vector<Request>{MacRead(c.control), MacWrite16(c.control, 0x4200), MacWrite16(hi, 0x000B),
                                    MacRead(c.control)}),
              RequestsAt(ad.device(), c.control, hi + 1));
    EXPECT_EQ(0, ad->Usb.Regs.BbpBusy);

    if (auto* mailbox = ad.device().FindBehaviour<qx::sim::SimLegacyMailbox>()) {
        // The older chips' MCU is kicked after each command.
        auto commands = mailbox->Commands();
        ASSERT_EQ(2u, commands.size());
        for (const auto& command : commands) {
            EXPECT_EQ(0x80, command.command);
            EXPECT_EQ(0xFF, command.token);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ChipGroups, BbpAccess, ::testing::ValuesIn(kBbpCases));

TEST(BbpWrite, RegisterId255IsRefusedWithoutATransfer) {
    DeviceAdapter ad("C5A1");
    EXPECT_EQ(STATUS_UNSUCCESSFUL, QXUSBWriteBBPRegister(ad.get(), 255, 1));
    EXPECT_TRUE(Requests(ad.device()).empty());
}

TEST(BbpRead, AChipThatStaysBusyGivesTheShadowValueAndFailure) {
    DeviceAdapter ad("E1A4");
    ad.Behaviour<qx::sim::SimBbpRegisters>().SetBusyReads(0);  // finishes at once until stuck
    EXPECT_EQ(STATUS_SUCCESS, QXUSBWriteBBPRegister(ad.get(), 5, 0x33));
    ad.device().AddBehaviour(std::make_unique<StuckBusy>(MAC_REG_BBP_CONTROL_E1A4, BBP_CSR_BUSY));
    ad.Behaviour<qx::sim::SimBbpRegisters>().SetRegister(5, 0x99);

    // A write still goes out after its polls and reports success.
    ad.device().ClearControlLog();
    EXPECT_EQ(STATUS_SUCCESS, QXUSBWriteBBPRegister(ad.get(), 6, 0x44));
    auto requests = Requests(ad.device());
    ASSERT_EQ(3u, requests.size()) << "the command register was idle until the first command";
    EXPECT_EQ(0x44, ad.Behaviour<qx::sim::SimBbpRegisters>().Register(6));

    ad.device().ClearControlLog();
    EXPECT_EQ(STATUS_SUCCESS, QXUSBWriteBBPRegister(ad.get(), 7, 0x45));
    requests = Requests(ad.device());
    ASSERT_EQ(13u, requests.size()) << "11 polls, then the command";
    EXPECT_EQ(MacWrite16(MAC_REG_BBP_CONTROL_E1A4, 0x0745), requests[11]);

    UCHAR value = 0;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, QXUSBReadBBPRegister(ad.get(), 5, &value));
    EXPECT_EQ(0x33, value) << "last value written, not the chip's";
    EXPECT_EQ(0, ad->Usb.Regs.BbpBusy) << "ownership released on failure";
}

TEST(BbpRead, FailureBeforeAnyWriteGivesZero) {
    DeviceAdapter ad("C3E8");
    ad.Behaviour<qx::sim::SimBbpRegisters>().SetBusyReads(0);
    ad.device().AddBehaviour(std::make_unique<StuckBusy>(MAC_REG_BBP_CONTROL, BBP_CSR_BUSY));
    ad.device().WriteMac32(MAC_REG_BBP_CONTROL, BBP_CSR_BUSY);
    UCHAR value = 0xAB;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, QXUSBReadBBPRegister(ad.get(), 70, &value));
    EXPECT_EQ(0, value);
}

TEST(BbpR66, WritesR66OnEveryReceivePathOfTheChip) {
    struct Case {
        const char* model;
        int paths;
    };
    for (const Case& c : {Case{"D4BC", 2}, Case{"C8D3", 2}, Case{"D6BC", 2}, Case{"C8F1", 3}}) {
        SCOPED_TRACE(c.model);
        DeviceAdapter ad(c.model);
        ad.Behaviour<qx::sim::SimBbpRegisters>().SetRegister(BBP_R27, 0x7F);
        auto recorder = std::make_unique<RegisterAccessRecorder>(MAC_REG_BBP_CONTROL);
        RegisterAccessRecorder& rec = *recorder;
        ad.device().AddBehaviour(std::move(recorder));

        EXPECT_EQ(STATUS_SUCCESS, AsicWriteBBPR66(ad.get(), 0x2C));
        std::vector<std::pair<uint8_t, uint8_t>> expected;
        for (int path = 0; path < c.paths; ++path) {
            expected.emplace_back(BBP_R27, static_cast<uint8_t>(0x1F | path << 5));
            expected.emplace_back(BBP_R66, 0x2C);
        }
        EXPECT_EQ(expected, BbpWrites(rec));
    }
}

TEST(BbpR66, OtherChipsAreRefusedWithoutATransfer) {
    for (const char* model : {"C3E4", "D4B8", "E1A4", "E1F6"}) {
        SCOPED_TRACE(model);
        DeviceAdapter ad(model);
        EXPECT_EQ(STATUS_UNSUCCESSFUL, AsicWriteBBPR66(ad.get(), 0x2C));
        EXPECT_TRUE(Requests(ad.device()).empty());
    }
}

namespace {

struct BbpWorker {
    QXMPAdapter* pAd;
    UCHAR id;
    int iterations;
    PKEVENT start;
    int mismatches = 0;
    static void Run(PVOID context) {
        auto* w = static_cast<BbpWorker*>(context);
        KeWaitForSingleObject(w->start, Executive, KernelMode, FALSE, nullptr);
        for (int i = 0; i < w->iterations; ++i) {
            const UCHAR written = static_cast<UCHAR>(w->id * 16 + i);
            QXUSBWriteBBPRegister(w->pAd, w->id, written);
            UCHAR back = 0;
            if (!NT_SUCCESS(QXUSBReadBBPRegister(w->pAd, w->id, &back)) || back != written) ++w->mismatches;
        }
    }
};

// Starts every worker on its own system thread and lets them go at once.
void RunOnThreads(std::vector<BbpWorker>& workers, PKEVENT start) {
    std::vector<PVOID> threads;
    for (auto& worker : workers) {
        HANDLE handle;
        ASSERT_EQ(STATUS_SUCCESS, PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                                       &BbpWorker::Run, &worker));
        PVOID thread;
        ASSERT_EQ(STATUS_SUCCESS, ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &thread, nullptr));
        ZwClose(handle);
        threads.push_back(thread);
    }
    KeSetEvent(start, IO_NO_INCREMENT, FALSE);
    for (PVOID thread : threads) {
        EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr));
        ObDereferenceObject(thread);
    }
}

}  // namespace

namespace {

// A legacy MCU that is slow to take mailbox commands: the owner byte reads as taken for
// 30 reads out of every 31, so each BBP sequence spends a while polling the mailbox between
// its control transfers (and sleeping between the polls).
class SlowMailbox final : public qx::sim::DeviceBehaviour {
public:
    void BeforeMacRead(SimUsbDevice& device, uint16_t offset, uint32_t length) override {
        constexpr uint16_t MAILBOX = MAC_REG_MCU_MAILBOX;
        if (offset > MAILBOX + 3 || offset + length <= MAILBOX + 3u) return;
        const uint32_t word = device.ReadMac32(MAILBOX) & 0x00FFFFFF;
        device.WriteMac32(MAILBOX, ++reads_ % 31 == 0 ? word : word | 0x01000000);
    }

private:
    uint64_t reads_ = 0;
};

}  // namespace

TEST(BbpConcurrency, SequencesOfSeveralThreadsStayWhole) {
    for (const char* model : {"D4BC", "C3E4"}) {
        SCOPED_TRACE(model);
        DeviceAdapter ad(model);
        ad.Behaviour<qx::sim::SimBbpRegisters>().SetBusyReads(0);  // the run lengths below assume it
        ad.device().AddBehaviour(std::make_unique<SlowMailbox>());
        SubmitterLog log(ad.device());
        ad->Usb.Device.LowerDeviceObject = log.Object();

        KEVENT start;
        KeInitializeEvent(&start, NotificationEvent, FALSE);
        std::vector<BbpWorker> workers;
        for (UCHAR id = 1; id <= 4; ++id) workers.push_back({ad.get(), id, 6, &start});
        RunOnThreads(workers, &start);

        for (const auto& w : workers) EXPECT_EQ(0, w.mismatches) << "register " << int(w.id);

        // Cut each thread's control-register requests into the runs it made without another
        // thread in between. A write is 3 requests (poll, command halves), a read 4 (poll,
        // command halves, result); every run must end where one of the thread's operations ends.
        std::map<std::thread::id, std::vector<int>> runs;
        std::thread::id previous;
        for (const auto& entry : log.Entries()) {
            if (entry.index < MAC_REG_BBP_CONTROL || entry.index > MAC_REG_BBP_CONTROL + 3) continue;
            auto& mine = runs[entry.thread];
            if (mine.empty() || entry.thread != previous) mine.push_back(0);
            ++mine.back();
            previous = entry.thread;
        }
        EXPECT_EQ(4u, runs.size());
        int split = 0;
        for (const auto& [thread, lengths] : runs) {
            size_t op = 0;  // even: a write, odd: a read
            for (int length : lengths) {
                while (length > 0) {
                    length -= op++ % 2 == 0 ? 3 : 4;
                }
                if (length < 0) ++split;
            }
            EXPECT_EQ(2u * 6, op) << "every operation of every thread";
        }
        EXPECT_EQ(0, split) << "runs that ended inside an operation";
        EXPECT_EQ(0, ad->Usb.Regs.BbpBusy);
        ad->Usb.Device.LowerDeviceObject = ad.device().LowerDeviceObject();
    }
}
