// The legacy MCU mailbox: posting a command, the owner wait and its bound, the channel-switch
// handshake sharing that bound, the host-command retry, and the completion-token wait.
#include <gtest/gtest.h>

#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/lifecycle/adapter_resources.h"
#include "driver/usb/mailbox.h"
#include "sim/device/legacy_mailbox.h"
#include "sim/device/sim_usb_device.h"

using qx::platform::ClockNow;
using qx::platform::kTicksPerMs;
using qx::platform::kTicksPerUs;
using qx::platform::Ticks;
using qx::sim::SimLegacyMailbox;

namespace {

// Joins a simulated chip to a real adapter block, so the driver's register accesses reach the
// simulated mailbox. A fresh rig starts with its own mailbox state and read counts, which is why
// table tests that count reads build one per row.
class MailboxRig {
public:
    // The model name must be one the simulator knows, as the lookup result is dereferenced. The
    // lower device, product id and version are filled in before NICInitResources runs on the
    // adapter.
    explicit MailboxRig(const char* model)
        : device_(*qx::sim::FindChipModel(model)), mailbox_(device_.FindBehaviour<SimLegacyMailbox>()) {
        EXPECT_EQ(NDIS_STATUS_SUCCESS, QXMPAllocAdapterBlock(&pAd_));
        pAd_->Usb.Device.LowerDeviceObject = device_.LowerDeviceObject();
        pAd_->Usb.Device.UsbProductId = device_.ProductId();
        pAd_->Chip.AsicVersionId = device_.VersionWord();
        EXPECT_EQ(NDIS_STATUS_SUCCESS, NICInitResources(pAd_));
    }
    // Runs before the members are destroyed, so the adapter is released while the simulated device
    // is still there.
    ~MailboxRig() { NICFreeAdapterResources(pAd_); }
    // The destructor frees the adapter through a raw pointer, so a copy would free it twice.
    MailboxRig(const MailboxRig&) = delete;
    MailboxRig& operator=(const MailboxRig&) = delete;

    QXMPAdapter* Ad() { return pAd_; }
    qx::sim::SimUsbDevice& Device() { return device_; }
    SimLegacyMailbox& Mailbox() { return *mailbox_; }  // older chips only

private:
    // Must stay declared before the mailbox pointer: members are initialised in this order, and
    // the pointer is looked up in the device.
    qx::sim::SimUsbDevice device_;
    SimLegacyMailbox* mailbox_;
    QXMPAdapter* pAd_ = nullptr;
};

}  // namespace

TEST(UsbMailbox, E1xxChipsNeverTouchTheDevice) {
    for (const char* model : {"E1A4", "E1B3", "E1F6"}) {
        MailboxRig rig(model);
        // Read after the rig is built, so transfers made during setup don't count. The command
        // must report success without adding any.
        const uint64_t before = rig.Device().ControlTransferCount();
        EXPECT_TRUE(AsicSendCommandToMcu(rig.Ad(), MCU_MB_LED_STATUS, MCU_TOKEN_ANY, 1, 2)) << model;
        EXPECT_EQ(before, rig.Device().ControlTransferCount()) << model;
    }
}

TEST(UsbMailbox, CommandIsPostedWithTokenAndArguments) {
    MailboxRig rig("C3E8");
    EXPECT_TRUE(AsicSendCommandToMcu(rig.Ad(), MCU_MB_LED_SIGNAL, 0x42, 0x07, 0x09));
    auto commands = rig.Mailbox().Commands();
    ASSERT_EQ(1u, commands.size());
    EXPECT_EQ(MCU_MB_LED_SIGNAL, commands[0].command);
    EXPECT_EQ(0x42, commands[0].token);
    EXPECT_EQ(0x07, commands[0].arg0);
    EXPECT_EQ(0x09, commands[0].arg1);
    EXPECT_EQ(0x01, commands[0].owner);
    // The top byte of the register is the owner: 1 when the command was posted, 0 again after the
    // firmware has taken it.
    EXPECT_EQ(0u, rig.Device().ReadMac32(MAC_REG_MCU_MAILBOX) >> 24);  // the firmware took it
    // One read by the driver was enough to find the mailbox free. The test's own look at the
    // register just above is not counted.
    EXPECT_EQ(1u, rig.Mailbox().ReadCount(MAC_REG_MCU_MAILBOX));
}

// The settle times that follow some commands, on the virtual clock.
TEST(UsbMailbox, CommandsWaitTheirSettleTime) {
    struct Row {
        UCHAR command;
        Ticks wait;
    };
    // The wait is 2000 microseconds after a wake-up and 200 after a frequency offset. The two zero
    // rows also show that the register transfers themselves take no time on this clock.
    const Row rows[] = {{MCU_MB_WAKEUP, 2000 * kTicksPerUs}, {MCU_MB_FREQ_OFFSET, 200 * kTicksPerUs},
                        {MCU_MB_SLEEP, 0}, {MCU_MB_START, 0}};
    MailboxRig rig("D4BC");
    for (const Row& r : rows) {
        const Ticks start = ClockNow();
        EXPECT_TRUE(AsicSendCommandToMcu(rig.Ad(), r.command, MCU_TOKEN_ANY, 0, 2));
        EXPECT_EQ(r.wait, ClockNow() - start) << std::hex << int(r.command);
    }
    EXPECT_EQ(4u, rig.Mailbox().Commands().size());
}

TEST(UsbMailbox, OwnedMailboxFailsAfterOneHundredReads) {
    MailboxRig rig("C3E8");
    // Sets the owner byte to 1, so the mailbox is taken before the driver looks, and the next line
    // keeps it from being released.
    rig.Device().WriteMac32(MAC_REG_MCU_MAILBOX, 0x01000000);
    rig.Mailbox().SetOwnerStuck(true);
    const Ticks start = ClockNow();
    EXPECT_FALSE(AsicSendCommandToMcu(rig.Ad(), MCU_MB_LED_STATUS, MCU_TOKEN_ANY, 0, 0));
    // Each of the 100 reads is followed by a 2 microsecond wait, the last one included, which
    // gives 200 microseconds.
    EXPECT_EQ(100 * 2 * kTicksPerUs, ClockNow() - start);
    EXPECT_EQ(100u, rig.Mailbox().ReadCount(MAC_REG_MCU_MAILBOX));
    EXPECT_TRUE(rig.Mailbox().Commands().empty());  // nothing written
    EXPECT_EQ(0x01000000u, rig.Device().ReadMac32(MAC_REG_MCU_MAILBOX));
}

TEST(UsbMailbox, OwnerThatClearsInTimeLetsTheCommandThrough) {
    MailboxRig rig("C3E8");
    // The hundredth read, the last one allowed, is the first to find the mailbox free; one more
    // owned read would make the command fail.
    rig.Mailbox().HoldOwnerForReads(99);
    EXPECT_TRUE(AsicSendCommandToMcu(rig.Ad(), MCU_MB_LED_STATUS, MCU_TOKEN_ANY, 0, 0));
    EXPECT_EQ(100u, rig.Mailbox().ReadCount(MAC_REG_MCU_MAILBOX));
    EXPECT_EQ(1u, rig.Mailbox().Commands().size());
}

// The channel-switch handshake polls 0x7070 within the budget the owner wait left.
TEST(UsbMailbox, ChannelSwitchHandshakeSharesTheReadBudget) {
    // The expected counts follow from a budget of 100 reads. With 30 owned reads, read 31 finds
    // the mailbox free and 69 remain for the acknowledgement; with none, 99 remain.
    struct Row {
        const char* what;
        int ownerReads;  // reads that find the mailbox owned
        bool ack;
        BOOLEAN result;
        uint64_t ackReads;
    };
    const Row rows[] = {
        {"acknowledged at once", 0, true, TRUE, 1},
        {"no acknowledgement", 0, false, FALSE, 99},
        {"owner wait took 30 reads", 30, false, FALSE, 69},
        {"owner wait took 30 reads, acknowledged", 30, true, TRUE, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        MailboxRig rig("C6B8");
        rig.Mailbox().SetChannelSwitchAck(r.ack);
        rig.Mailbox().HoldOwnerForReads(r.ownerReads);
        EXPECT_EQ(r.result, AsicSendCommandToMcu(rig.Ad(), MCU_MB_CHANNEL_SWITCH, MCU_TOKEN_ANY, 0, 0));
        // The extra one is the read that finds the mailbox free.
        EXPECT_EQ(uint64_t(r.ownerReads + 1), rig.Mailbox().ReadCount(MAC_REG_MCU_MAILBOX));
        EXPECT_EQ(r.ackReads, rig.Mailbox().ReadCount(MAC_REG_MCU_CHANNEL_ACK));
    }
}

// A host-command write that fails is repeated once after 10 microseconds.
TEST(UsbMailbox, FailedHostCommandWriteIsRepeatedOnce) {
    MailboxRig rig("C3E8");
    // Fail every attempt of the first write of the host command register's low half.
    const int vendorAttempts = 10;
    // The fault has to last for exactly the attempts of one register write. With fewer, the first
    // write would get through and the repeat would go untested; with more, the repeat would fail
    // as well.
    rig.Device().InjectFault(
        qx::sim::UsbFault::ControlRequest(0x02).WithIndex(MAC_REG_HOST_CMD).Fail(STATUS_UNSUCCESSFUL).Times(vendorAttempts));
    EXPECT_TRUE(AsicSendCommandToMcu(rig.Ad(), MCU_MB_LED_STATUS, MCU_TOKEN_ANY, 0, 0));
    auto commands = rig.Mailbox().Commands();
    // A single entry shows that the failed write posted nothing and that the repeat didn't post
    // the command twice.
    ASSERT_EQ(1u, commands.size());
    EXPECT_EQ(MCU_MB_LED_STATUS, commands[0].command);
}

TEST(UsbMailbox, WaitForTokenReadsItsLane) {
    // Tokens and status each hold four byte lanes. In 0xFF03FFFF token 3 is in lane 2, so the same
    // lane of the status word decides: 1 means success, and ones in other lanes don't count.
    struct Row {
        const char* what;
        ULONG tokens;
        ULONG status;
        UCHAR token;
        BOOLEAN result;
        uint64_t reads;
    };
    const Row rows[] = {
        {"lane 2 with status 1", 0xFF03FFFF, 0xFF01FFFF, 3, TRUE, 1},
        {"lane 2 with status 2", 0xFF03FFFF, 0xFF02FFFF, 3, FALSE, 1},
        {"status 1 in another lane only", 0xFF03FFFF, 0x01FF0101, 3, FALSE, 1},
        {"lane 0", 0xFFFFFF07, 0xFFFFFF01, 7, TRUE, 1},
        {"token never reported", 0xFFFFFFFF, 0xFFFFFFFF, 3, FALSE, 200},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        MailboxRig rig("C3E8");
        rig.Device().WriteMac32(MAC_REG_MCU_DONE_TOKENS, r.tokens);
        rig.Device().WriteMac32(MAC_REG_MCU_DONE_STATUS, r.status);
        const Ticks start = ClockNow();
        EXPECT_EQ(r.result, AsicWaitMcuCmdDone(rig.Ad(), r.token));
        // Finding the token ends the polling even when its status means failure, hence one read in
        // those rows too.
        EXPECT_EQ(r.reads, rig.Mailbox().ReadCount(MAC_REG_MCU_DONE_TOKENS));
        if (r.reads == 200) {
            // A token that never appears costs 200 polls of 100 microseconds, 20 milliseconds in
            // all.
            EXPECT_EQ(200 * 100 * kTicksPerUs, ClockNow() - start);
        }
        // Both registers are back to all ones whatever the result, so a token left from an earlier
        // command can't satisfy a later wait.
        EXPECT_EQ(0xFFFFFFFFu, rig.Device().ReadMac32(MAC_REG_MCU_DONE_TOKENS));
        EXPECT_EQ(0xFFFFFFFFu, rig.Device().ReadMac32(MAC_REG_MCU_DONE_STATUS));
    }
}

// Radio on's sequence: the wake-up command with token 3, then the wait for that token.
TEST(UsbMailbox, WakeUpTokenIsReportedAndConsumed) {
    MailboxRig rig("C5A1");
    // The simulated firmware reports the token when it takes the command, so the wait that follows
    // has something to find. Commands and waits are paired by this number.
    ASSERT_TRUE(AsicSendCommandToMcu(rig.Ad(), MCU_MB_WAKEUP, MCU_TOKEN_WAKEUP, 0, 2));
    EXPECT_TRUE(AsicWaitMcuCmdDone(rig.Ad(), MCU_TOKEN_WAKEUP));
    // Consumed: a second wait finds nothing.
    EXPECT_FALSE(AsicWaitMcuCmdDone(rig.Ad(), MCU_TOKEN_WAKEUP));

    // From here on the firmware still reports the token, but with status 0. Only 1 counts as
    // success, so the wait must return false.
    rig.Mailbox().SetCompletionStatus(0);
    ASSERT_TRUE(AsicSendCommandToMcu(rig.Ad(), MCU_MB_WAKEUP, MCU_TOKEN_WAKEUP, 0, 2));
    EXPECT_FALSE(AsicWaitMcuCmdDone(rig.Ad(), MCU_TOKEN_WAKEUP));
}
