// The busy bits of the BBP and RF control registers as the chip keeps them: a command stays
// busy for a few reads of its register. The driver's polls wait it out and still write and
// read the right values; a bit that never clears takes the driver's failure path.
#include <gtest/gtest.h>

#include "driver/usb/register_access.h"
#include "sim/device/bbp_registers.h"
#include "sim/device/busy_countdown.h"
#include "sim/device/rf_registers.h"
#include "tests/support/usb_device_adapter.h"

using namespace usbdev;
using qx::sim::BusyCountdown;

namespace {

// Reads of the control register for two writes and then two reads, when every command stays
// busy for `busy` reads. A command still pending costs busy + 1 polls; a read waits for its
// own command (busy + 1 polls), so the access after it finds the register idle (1 poll).
//   write 1: 1;  write 2: busy + 1;  read 1: (busy + 1) + (busy + 1);  read 2: 1 + (busy + 1)
uint64_t ExpectedControlReads(int busy) { return 1 + (busy + 1) + 2 * (busy + 1) + 1 + (busy + 1); }

}  // namespace

TEST(RegisterBusyBits, BbpPollsWaitOutTheBusyBit) {
    struct Row {
        const char* model;
        int busy;
    };
    // 10 is the most a read's 11 polls can wait out.
    const Row rows[] = {{"C3E4", 0}, {"C3E4", 2}, {"C3E4", 10}, {"E1A4", 2}, {"E1A4", 10}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.model << " busy for " << r.busy << " reads");
        DeviceAdapter ad(r.model);
        auto& bbp = ad.Behaviour<qx::sim::SimBbpRegisters>();
        bbp.SetBusyReads(r.busy);
        EXPECT_EQ(STATUS_SUCCESS, QXUSBWriteBBPRegister(ad.get(), 0x42, 0x5A));
        EXPECT_EQ(STATUS_SUCCESS, QXUSBWriteBBPRegister(ad.get(), 0x43, 0x6B));
        UCHAR first = 0, second = 0;
        EXPECT_EQ(STATUS_SUCCESS, QXUSBReadBBPRegister(ad.get(), 0x42, &first));
        EXPECT_EQ(STATUS_SUCCESS, QXUSBReadBBPRegister(ad.get(), 0x43, &second));
        EXPECT_EQ(0x5A, first);
        EXPECT_EQ(0x6B, second);
        EXPECT_EQ(0x5A, bbp.Register(0x42));
        EXPECT_EQ(0x6B, bbp.Register(0x43));
        EXPECT_EQ(ExpectedControlReads(r.busy), bbp.ControlReads());
        EXPECT_EQ(4u, bbp.CommandCount());
    }
}

// A busy bit that never clears: a write still goes out after its 11 polls and reports
// success, a read gives the last value written and fails.
TEST(RegisterBusyBits, BbpBitThatNeverClears) {
    DeviceAdapter ad("C3E4");
    auto& bbp = ad.Behaviour<qx::sim::SimBbpRegisters>();
    bbp.SetBusyReads(BusyCountdown::NEVER);
    EXPECT_EQ(STATUS_SUCCESS, QXUSBWriteBBPRegister(ad.get(), 0x42, 0x5A));
    const uint64_t before = bbp.ControlReads();
    EXPECT_EQ(STATUS_SUCCESS, QXUSBWriteBBPRegister(ad.get(), 0x43, 0x6B));
    EXPECT_EQ(11u, bbp.ControlReads() - before) << "11 polls, then the command anyway";
    EXPECT_EQ(0x6B, bbp.Register(0x43));
    bbp.SetRegister(0x42, 0x99);
    UCHAR value = 0;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, QXUSBReadBBPRegister(ad.get(), 0x42, &value));
    EXPECT_EQ(0x5A, value) << "the last value written, not the chip's";
    EXPECT_EQ(2u, bbp.CommandCount()) << "the two writes; the read never finished";
    EXPECT_EQ(0, ad->Usb.Regs.BbpBusy);
}

TEST(RegisterBusyBits, RfPollsWaitOutTheBusyBit) {
    struct Row {
        const char* model;
        int busy;
    };
    // The 5-bit layout's write polls 10 times, the banked layouts' 20 times.
    const Row rows[] = {{"C3E4", 0}, {"C3E4", 2}, {"C3E4", 9}, {"E1B3", 2}, {"E1B3", 19}, {"E1A4", 19}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.model << " busy for " << r.busy << " reads");
        DeviceAdapter ad(r.model);
        auto& rf = ad.Behaviour<qx::sim::SimRfControl>();
        rf.SetBusyReads(r.busy);
        const bool banked = r.model != std::string("C3E4");
        const UCHAR bank = banked ? 3 : 0;
        auto write = [&](UCHAR reg, UCHAR value) {
            return banked ? WriteRfRegExt(ad.get(), bank, reg, value) : QXUSBWriteRFReg(ad.get(), reg, value);
        };
        auto read = [&](UCHAR reg, UCHAR* value) {
            return banked ? ReadRfRegExt(ad.get(), bank, reg, value) : QXUSBReadRFReg(ad.get(), reg, value);
        };
        EXPECT_EQ(STATUS_SUCCESS, write(5, 0x11));
        EXPECT_EQ(STATUS_SUCCESS, write(6, 0x22));
        UCHAR first = 0, second = 0;
        EXPECT_EQ(STATUS_SUCCESS, read(5, &first));
        EXPECT_EQ(STATUS_SUCCESS, read(6, &second));
        EXPECT_EQ(0x11, first);
        EXPECT_EQ(0x22, second);
        EXPECT_EQ(0x11, rf.Register(bank, 5));
        EXPECT_EQ(0x22, rf.Register(bank, 6));
        EXPECT_EQ(ExpectedControlReads(r.busy), rf.ControlReads());
        EXPECT_EQ(2u, rf.WriteCount());
    }
}

// A busy bit that never clears: the write after it is not sent and fails; a read fails.
TEST(RegisterBusyBits, RfBitThatNeverClears) {
    struct Row {
        const char* model;
        uint64_t writePolls;
    };
    for (const Row& r : {Row{"C3E4", 10}, Row{"D4BC", 20}, Row{"E1B3", 20}}) {
        SCOPED_TRACE(r.model);
        DeviceAdapter ad(r.model);
        auto& rf = ad.Behaviour<qx::sim::SimRfControl>();
        rf.SetBusyReads(BusyCountdown::NEVER);
        const bool banked = r.model == std::string("E1B3");
        auto write = [&](UCHAR reg, UCHAR value) {
            return banked ? WriteRfRegExt(ad.get(), 0, reg, value) : QXUSBWriteRFReg(ad.get(), reg, value);
        };
        EXPECT_EQ(STATUS_SUCCESS, write(5, 0x11)) << "the register was idle";
        const uint64_t before = rf.ControlReads();
        ad.device().ClearControlLog();
        EXPECT_EQ(STATUS_UNSUCCESSFUL, write(6, 0x22));
        EXPECT_EQ(r.writePolls, rf.ControlReads() - before);
        for (const Request& q : Requests(ad.device())) EXPECT_TRUE(q.request != 0x02 && q.request != 0x06) << "nothing written";
        UCHAR value = 0x77;
        EXPECT_EQ(STATUS_UNSUCCESSFUL, banked ? ReadRfRegExt(ad.get(), 0, 5, &value) : QXUSBReadRFReg(ad.get(), 5, &value));
        EXPECT_EQ(0x77, value);
        EXPECT_EQ(1u, rf.WriteCount()) << "only the first write reached the chip";
    }
}
