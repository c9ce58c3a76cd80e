// Carrier-detection mode through the older chips' mailbox: command 0x63 with token 0xFF, low
// argument = period / 100 (low byte), high argument = 27 + 32 x mode, + 128 on 2.4 GHz (low
// byte); the mailbox result is passed on; the E1xx chips accept it without any access.
#include <gtest/gtest.h>

#include "driver/radio/mac_setters.h"
#include "tests/support/chip_asic_support.h"

using asic_test::AsicRig;

TEST(MacSettersCarrierDetect, MailboxArguments) {
    struct Case {
        const char* name;
        UCHAR channel;
        UCHAR mode;
        ULONG periodMs;
        uint8_t low;
        uint8_t high;
    };
    // Channels 14 and 36 sit either side of the band limit: with mode 2 the high argument is 27 +
    // 64 + 128 = 219 on channel 14 but 27 + 64 = 91 on channel 36. A period of 99 divides down to
    // 0, yet the mode is still sent.
    const Case cases[] = {
        {"off, 2.4 GHz", 6, 0, 0, 0, 155},
        {"carrier seen, 2.4 GHz", 1, 1, 1000, 10, 187},
        {"clear, channel 14", 14, 2, 1000, 10, 219},
        {"clear, 5 GHz", 36, 2, 1000, 10, 91},
        {"carrier seen, 5 GHz", 149, 1, 1000, 10, 59},
        {"off, 5 GHz", 64, 0, 0, 0, 27},
        {"low bytes only", 11, 7, 30000, 44, 123},   // 300 -> 44; 27 + 224 + 128 = 379 -> 123
        {"period below 100 ms", 6, 1, 99, 0, 187},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsicRig rig("C5A1");
        // The band is taken from the configured channel, not from an argument, so it has to be
        // written before the call.
        rig->Sta.Cfg.Channel.Write(c.channel);
        EXPECT_TRUE(AsicSetCarrierDetectMode(rig.Ad(), c.mode, c.periodMs));
        const auto commands = rig.Mailbox()->Commands();
        // Stops the case here when nothing was sent, since the next lines index the first command.
        ASSERT_EQ(1u, commands.size());
        EXPECT_EQ(0x63, commands[0].command);
        EXPECT_EQ(0xFF, commands[0].token);
        EXPECT_EQ(c.low, commands[0].arg0);
        EXPECT_EQ(c.high, commands[0].arg1);
    }
}

TEST(MacSettersCarrierDetect, BusyMailboxIsReportedAndNothingSent) {
    for (const char* chip : {"C3D1", "C8F1", "D6BC"}) {
        SCOPED_TRACE(chip);
        AsicRig rig(chip);
        rig->Sta.Cfg.Channel.Write(6);
        rig.Mailbox()->SetOwnerStuck(true);
        // With the mailbox owned, the call must return false without even writing the command
        // register 0x0404.
        rig.Device().WriteMac32(0x7010, 0x01000000);  // owned
        EXPECT_FALSE(AsicSetCarrierDetectMode(rig.Ad(), 2, 1000));
        EXPECT_TRUE(rig.Mailbox()->Commands().empty());
        EXPECT_TRUE(rig.Writes().MacValues(0x0404).empty());
    }
}

TEST(MacSettersCarrierDetect, NewerChipsAcceptWithoutAccess) {
    for (const char* chip : {"E1B3", "E1A4", "E1F6", "E100"}) {
        SCOPED_TRACE(chip);
        AsicRig rig(chip);
        rig->Sta.Cfg.Channel.Write(6);
        // Clears what the rig's own setup logged. The control log holds reads as well as writes,
        // so an empty log afterwards shows the call did not touch the device at all.
        rig.Device().ClearControlLog();
        EXPECT_TRUE(AsicSetCarrierDetectMode(rig.Ad(), 1, 1000));
        EXPECT_TRUE(rig.Device().ControlLog().empty());
    }
}
