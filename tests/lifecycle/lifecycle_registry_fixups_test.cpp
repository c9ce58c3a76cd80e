// The fix-ups that follow the table read: settings made consistent with each other, with the
// chip and with the USB connection.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/ndis/ndis.h"
#include "tests/support/lifecycle_registry_support.h"

using regtest::RegistryRig;

// Runs each row's registry text on one chip model and checks the PHY mode and the HT and VHT
// switches that come out. The chip limits a configured mode: 11 on E1C7 falls back to 5 and 12 to
// 10, while E1F6 keeps 12. Modes 3 and 4 switch HT and VHT off even on a chip that has both.
TEST(LifecycleRegistryFixups, WirelessModeByChip) {
    const struct {
        const char* model;
        UCHAR rfIcType;  // 0: keep the default
        const char* text;
        UCHAR mode;
        UCHAR ht;
        UCHAR vht;
    } cases[] = {
        {"E1F6", 0, "", 11, 1, 1},
        {"E1A8", 0, "", 11, 1, 1},
        {"E1B3", 0, "", 11, 1, 1},
        {"E1C7", 0, "", 5, 1, 0},
        {"E100", 0, "", 5, 1, 0},
        {"C8F1", 0, "", 5, 1, 0},
        {"D6BC", 0, "", 5, 1, 0},
        {"E1A4", 0, "", 9, 1, 0},
        {"C3D1", 0, "", 9, 1, 0},
        {"C3D1", 2, "", 5, 1, 0},       // a dual-band RF chip on an older board
        {"D4BC", 2, "", 9, 1, 0},
        {"E1C7", 0, "WirelessMode = 11", 5, 1, 0},
        {"E1C7", 0, "WirelessMode = 12", 10, 1, 0},
        {"E100", 0, "WirelessMode = 11", 5, 1, 0},
        {"E1F6", 0, "WirelessMode = 12", 12, 1, 1},
        {"E1F6", 0, "WirelessMode = 3", 3, 0, 0},
        {"E1F6", 0, "WirelessMode = 4", 4, 0, 0},
        {"C3D1", 0, "WirelessMode = 13", 9, 1, 0},  // out of range: by chip
    };
    for (const auto& c : cases) {
        RegistryRig rig(c.model);
        rig.Load(c.text);
        UserCfgInit(rig.ad());
        // Set between the defaults and the read, because the read picks the mode from this value.
        // With type 2, C3D1 ends at mode 5 instead of 9, while D4BC still gets 9. A 0 in the row
        // leaves the field alone.
        if (c.rfIcType != 0) rig->Chip.EepromSettings.RfIcType = c.rfIcType;
        // An ASSERT leaves the whole test function, so a failed read also skips the remaining
        // rows; the EXPECT checks below let the loop go on.
        ASSERT_EQ(NDIS_STATUS_SUCCESS, NICReadRegParameters(rig.ad(), rig.context()));
        const std::string what = std::string(c.model) + " " + c.text;
        EXPECT_EQ(c.mode, rig->Sta.Cfg.PhyMode) << what;
        EXPECT_EQ(c.ht, rig->Mlme.Cfg.CfgHt.Enabled) << what;
        EXPECT_EQ(c.vht, rig->Mlme.Cfg.VhtEnabled) << what;
    }
}

// Checks the block-ack word after its limits are applied. In the test-mode row 0x03034040 becomes
// 0x03044040: only the second byte from the top changes, and the two window bytes stay. The
// receive window is the low byte: 0xC8 (200) is cut to 0x64 (100), while 100 and 99 pass
// unchanged, which pins the limit as inclusive.
TEST(LifecycleRegistryFixups, BlockAckWord) {
    const struct {
        const char* text;
        ULONG expected;
    } cases[] = {
        // The test mode refuses every session and drops automatic sessions.
        {"TGnWifiTest = 1\nBACapability = 0x03034040", 0x03044040},
        {"TGnWifiTest = 0\nBACapability = 0x03034040", 0x03034040},
        // The receive window is limited to the reordering store's 100 slots.
        {"BACapability = 0x030240C8", 0x03024064},
        {"BACapability = 0x03024064", 0x03024064},
        {"BACapability = 0x03024063", 0x03024063},
    };
    for (const auto& c : cases) {
        RegistryRig rig;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read(std::string(c.text) + "\n"));
        EXPECT_EQ(c.expected, rig->Mlme.Cfg.HtBaConfig) << c.text;
        // The saved copy has to hold the limited word too. If it kept the raw 0x030240C8, anything
        // that used it would bring back a window of 200.
        EXPECT_EQ(c.expected, rig->Mlme.Cfg.HtBaConfigSaved) << c.text;
    }
}

// One registry word feeds two HT capability records, and the records are meant to differ. The
// checks compare whole fields, so an additional capability bit in either record fails the test.
TEST(LifecycleRegistryFixups, HtCapabilitiesFollowTheBlockAckWord) {
    RegistryRig rig;
    // Spacing 5, delayed block ack, large A-MSDU, SM power save 1.
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read("BACapability = 0x01EA4040\n"));
    const HtCapabilityIe& own = rig->Mlme.Cfg.OwnHtCapability;
    const HtCapabilityIe& second = rig->Mlme.Cfg.HtCapability2;
    // The spacing sits from bit 2 up and the length exponent in the two low bits, so the first
    // record holds 20 + 2 = 22 and the second only 20.
    EXPECT_EQ((5 << 2) | 2, own.AmpduParams);
    // SM power save is a two-bit field that starts at bit 2, so mode 1 adds the value 4 to the two
    // flags.
    EXPECT_EQ(HT_CAP_DELAYED_BA | HT_CAP_MAX_AMSDU | (1 << 2), own.HtCapInfo);
    EXPECT_EQ(5 << 2, second.AmpduParams) << "the length exponent is set in the first record only";
    EXPECT_EQ(HT_CAP_MAX_AMSDU | (1 << 2), second.HtCapInfo) << "no delayed block ack in the second record";
}

// Separates the version in force from the configured one. The test bed forces 0x57 but leaves the
// saved value as configured, 0x20 or 0x10. The version 1 option follows the version in force: 0x10
// alone sets it, and the same 0x10 with the test bed does not.
TEST(LifecycleRegistryFixups, WpsVersionAndOptions) {
    const struct {
        const char* text;
        UCHAR version;
        UCHAR saved;
        bool v1Only;
    } cases[] = {
        {"", 0x20, 0x20, false},
        {"WSC20Testbed = 1", 0x57, 0x20, false},
        {"WSCVersion2 = 0x10", 0x10, 0x10, true},
        {"WSCVersion2 = 0x10\nWSC20Testbed = 1", 0x57, 0x10, false},
    };
    for (const auto& c : cases) {
        RegistryRig rig;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read(std::string(c.text) + "\n"));
        EXPECT_EQ(c.version, rig->Wps.Cfg.WscVersion2Setting) << c.text;
        EXPECT_EQ(c.saved, rig->Wps.Cfg.WscVersion2Saved) << c.text;
        // The option bit is masked out, so other bits in the options word do not affect this
        // check.
        EXPECT_EQ(c.v1Only, (rig->Wps.Cfg.WscOptions & WSC_OPTION_V1_ONLY) != 0) << c.text;
    }
}

// One registry number must reach the status and its three copies. A copy left behind would make
// the pair, group or original cipher disagree with the status.
TEST(LifecycleRegistryFixups, EncryptionStatusIsCopiedToItsThreeCopies) {
    RegistryRig rig;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read("Encryption = 6\nAuthenType = 7\n"));
    const SecuritySettings& sec = rig->Security.Cfg;
    EXPECT_EQ(ENCRYPTION_AES_ENABLED, sec.EncryptionStatus.Read());
    EXPECT_EQ(ENCRYPTION_AES_ENABLED, sec.PairCipher);
    EXPECT_EQ(ENCRYPTION_AES_ENABLED, sec.GroupCipher);
    EXPECT_EQ(ENCRYPTION_AES_ENABLED, sec.OrigEncryptionStatus);
    EXPECT_EQ(AUTH_MODE_WPA2_PSK, sec.AuthMode);
}

// The registry value has the opposite sense to the field: "Radio" 1 means off and gives SwRadioOn
// 0, while 0 means on. The off request applies to a station only, so the same value with OpMode 1
// leaves the radio on.
TEST(LifecycleRegistryFixups, StationRadioSwitch) {
    const struct {
        const char* text;
        UCHAR swRadioOn;
        ULONG status;
    } cases[] = {
        {"", 1, RADIO_STATUS_ON},
        {"Radio = 0", 1, RADIO_STATUS_ON},
        {"Radio = 1", 0, RADIO_STATUS_OFF_BY_REQUEST},
        {"Radio = 2", 1, RADIO_STATUS_ON},                       // out of range: default 0
        {"OpMode = 1\nRadio = 1", 1, RADIO_STATUS_ON},           // a soft access point keeps its radio on
    };
    for (const auto& c : cases) {
        RegistryRig rig;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read(std::string(c.text) + "\n"));
        EXPECT_EQ(c.swRadioOn, rig->Lifecycle.Cfg.SwRadioOn) << c.text;
        // The switch and the reported status code are set from the same decision and must agree.
        EXPECT_EQ(c.status, rig->Oid.Cfg.RadioStatusCode) << c.text;
    }
}

namespace {

// Replaces the adapter's scan list. Count is reset first and then serves as the write index, so it
// ends as the number of entries. Only the channel number of an entry is written. The caller must
// stay within the capacity of the entry array; the longest list here has 13 channels.
void FillChannelList(QXMPAdapter* pAd, std::initializer_list<UCHAR> channels) {
    ScanChannelList& list = pAd->Sta.Cfg.ChannelList;
    list.Count = 0;
    for (UCHAR ch : channels) list.Entry[list.Count++].Channel = ch;
}

// Reads the registry as a soft access point with the given scan list and returns the channel that
// results. The default text asks for channel 0, which leaves the choice to the driver; another
// text replaces it, as the last check with channel 44 does.
UCHAR SoftApChannel(std::initializer_list<UCHAR> channels, UCHAR bandSelect, const char* text = "Channel = 0\n") {
    RegistryRig rig;
    rig.Load(std::string("OpMode = 1\nBandSelect = ") + std::to_string(bandSelect) + "\n" + text);
    UserCfgInit(rig.ad());
    // The list has to be in place before the read, since the channel is chosen from it during that
    // call.
    FillChannelList(rig.ad(), channels);
    // EXPECT and not ASSERT: GoogleTest's fatal checks need a function that returns void, and this
    // one returns the channel.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, NICReadRegParameters(rig.ad(), rig.context()));
    // The central channel must follow the chosen one, whichever way it was found.
    EXPECT_EQ(rig->Sta.Cfg.Channel.Read(), rig->Sta.Cfg.CentralChannel);
    return rig->Sta.Cfg.Channel.Read();
}

}  // namespace

// Collects the choices of many reads, as one result proves little when the clock decides. With 1
// to 13 in the list only 1, 6 and 11 may come out. Band selector 2 leaves only the 5 GHz entries
// of a mixed list. A list without 1, 6 or 11 may give any of its own entries.
TEST(LifecycleRegistryFixups, SoftAccessPointChoosesAChannelFromTheList) {
    std::set<UCHAR> seen24;
    std::set<UCHAR> seen5;
    std::set<UCHAR> seenShort;
    for (int round = 0; round < 24; ++round) {
        // NdisMSleep counts in microseconds, so the pauses grow from 1700 to 1999. The uneven step
        // keeps the reads from falling on the same phase of the clock.
        NdisMSleep(1700 + 13 * round);  // the choice is taken from the system time
        seen24.insert(SoftApChannel({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 0));
        seen5.insert(SoftApChannel({1, 6, 11, 36, 40, 44, 48}, 2));
        seenShort.insert(SoftApChannel({3, 4, 5}, 0));
    }
    // The cast prints the channel as a number; a UCHAR would be streamed as a character.
    for (UCHAR ch : seen24) EXPECT_TRUE(ch == 1 || ch == 6 || ch == 11) << int(ch);
    // Two different channels in 24 rounds are enough. Asking for all three would make the test
    // depend on timing.
    EXPECT_GE(seen24.size(), 2u) << "the choice varies with the time";
    for (UCHAR ch : seen5) EXPECT_TRUE(ch == 36 || ch == 40 || ch == 44 || ch == 48) << int(ch);
    for (UCHAR ch : seenShort) EXPECT_TRUE(ch >= 3 && ch <= 5) << int(ch);
    // Band selector 2 without 5 GHz channels: the 2.4 GHz rule.
    const UCHAR ch = SoftApChannel({1, 6, 11}, 2);
    EXPECT_TRUE(ch == 1 || ch == 6 || ch == 11) << int(ch);
    // At initialise the list is still empty: the channel stays 0.
    EXPECT_EQ(0, SoftApChannel({}, 0));
    // A configured channel is kept.
    EXPECT_EQ(44, SoftApChannel({1, 6, 11}, 0, "Channel = 44\n"));
}

// Values outside the range fall back to 0 instead of being cut: ShowHiddenSSID 2 and PSMode 3 both
// read as 0. Only power-save mode 1 raises the beacon wake-up count from 3 to 5; mode 2 is
// accepted but keeps 3.
TEST(LifecycleRegistryFixups, HiddenSsidReportingAndPowerSave) {
    const struct {
        const char* text;
        UCHAR hidden;
        ULONG psMode;
        USHORT wakeup;
    } cases[] = {
        {"", 0, 0, 3},
        {"ShowHiddenSSID = 1", 1, 0, 3},
        {"ShowHiddenSSID = 2", 0, 0, 3},
        {"PSMode = 1", 0, 1, 5},
        {"PSMode = 2", 0, 2, 3},
        {"PSMode = 3", 0, 0, 3},
        {"PSMode = 0x40000000", 0, 0, 3},
    };
    for (const auto& c : cases) {
        RegistryRig rig;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read(std::string(c.text) + "\n"));
        EXPECT_EQ(c.hidden, rig->Oid.Cfg.ShowHiddenSsid) << c.text;
        EXPECT_EQ(c.psMode, rig->Sta.Cfg.PsMode) << c.text;
        EXPECT_EQ(c.psMode, rig->Sta.Cfg.PsModeSaved) << c.text;
        EXPECT_EQ(c.wakeup, rig->Sta.Cfg.BeaconWakeupCount) << c.text;
    }
}

// The bulk-in packet size stands for the bus speed: 512 bytes is USB 2 high speed, 64 is full
// speed. At 512 the registry may turn dual bulk-out and piggy-back off; at 64 they stay off even
// when it asks for 1. WMM depends on the pipes: five keep it, four lose it, and with three a
// WMMCapable of 1 is overruled.
TEST(LifecycleRegistryFixups, UsbConnectionLimitsTransfersAndWmm) {
    const struct {
        USHORT bulkInPacket;
        ULONG pipes;
        const char* text;
        UCHAR dual;
        UCHAR depth;
        UCHAR piggy;
        UCHAR wmm;
    } cases[] = {
        {512, 7, "", 1, 8, 1, 1},
        {512, 5, "", 1, 8, 1, 1},
        {512, 4, "", 1, 8, 1, 0},
        {512, 7, "MultipleIRP = 0\nFrameAggregation = 0", 0, 1, 0, 1},
        {64, 7, "MultipleIRP = 1\nFrameAggregation = 1", 0, 1, 0, 1},
        {64, 3, "WMMCapable = 1", 0, 1, 0, 0},
    };
    for (const auto& c : cases) {
        RegistryRig rig;
        // Both connection values are set before the read, because the fix-ups that use them run
        // inside it.
        rig->Usb.Device.BulkInMaxPacketSize = c.bulkInPacket;
        rig->Usb.Device.NumberOfPipes = c.pipes;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read(std::string(c.text) + "\n"));
        const std::string what = std::to_string(c.bulkInPacket) + "/" + std::to_string(c.pipes) + " " + c.text;
        EXPECT_EQ(c.dual, rig->Usb.BulkOut.DualBulkOutMode.Read()) << what;
        // The depth drops from 8 to 1 together with the dual mode, whether the registry or the
        // slow bus turned that off.
        EXPECT_EQ(c.depth, rig->Usb.BulkIn.BulkInQueueDepth) << what;
        EXPECT_EQ(c.piggy, rig->Data.PiggyBackSwitch.Read()) << what;
        EXPECT_EQ(c.piggy, rig->Data.PiggyBackConfigured) << what;
        EXPECT_EQ(c.wmm, rig->Ext.WmmCapable) << what;
    }
}

// Ad-hoc HT stays on only if neither the registry nor the hardware rules it out. RF type 6 and
// board 0x27 each clear it alone; board 0x26 with RF type 2 keeps it.
TEST(LifecycleRegistryFixups, AdhocHtOffOnBoardsWithoutIt) {
    const struct {
        UCHAR rfIcType;
        UCHAR boardId;
        const char* text;
        UCHAR expected;
    } cases[] = {{1, 0, "", 1}, {6, 0, "", 0}, {1, 0x27, "", 0}, {1, 0, "AdhocNMode = 0", 0}, {2, 0x26, "", 1}};
    for (const auto& c : cases) {
        RegistryRig rig;
        rig.Load(c.text);
        UserCfgInit(rig.ad());
        // Chip data goes in after the defaults and before the read, which decides on ad-hoc HT
        // from both fields.
        rig->Chip.EepromSettings.RfIcType = c.rfIcType;
        rig->Chip.EepromSettings.EfuseBoardId = c.boardId;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, NICReadRegParameters(rig.ad(), rig.context()));
        EXPECT_EQ(c.expected, rig->Sta.Cfg.AdhocNMode) << int(c.rfIcType) << "/" << int(c.boardId);
        EXPECT_EQ(c.expected, rig->Sta.Cfg.AdhocNModeSaved);
    }
}

// Shows which chips obey the disable value. E1F6 starts at 1, accepts 3 and drops to 0 when
// disabled. E1C7 also drops from 2 to 0, but C8F1 ignores the value and keeps 2. The order of the
// two registry lines does not matter, as the rows use both.
TEST(LifecycleRegistryFixups, ExplicitBeamformingOfTheE1F6Class) {
    const struct {
        const char* model;
        const char* text;
        ULONG expected;
    } cases[] = {
        {"E1F6", "", 1},
        {"E1F6", "ETxBfEn = 3", 3},
        {"E1F6", "ETxBfEn = 3\nDisableE1F6ETXBF = 1", 0},
        {"E1C7", "DisableE1F6ETXBF = 1\nETxBfEn = 2", 0},
        {"E1B3", "", 0},
        {"C8F1", "ETxBfEn = 2\nDisableE1F6ETXBF = 1", 2},
    };
    for (const auto& c : cases) {
        RegistryRig rig(c.model);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read(std::string(c.text) + "\n"));
        EXPECT_EQ(c.expected, rig->Radio.Cfg.TxBf.ETxBfEn.Read()) << c.model << " " << c.text;
    }
}

// A level in range turns on roaming by signal strength and selects a threshold. Sensitivity lowers
// it by 5 per level: 1 gives 80, 2 gives 75, 5 gives 60. For the tendency, 1 gives 85 and 3 gives
// 65. Levels 6 and 4 are out of range and leave roaming off.
TEST(LifecycleRegistryFixups, RoamingLevelsSetTheSignalThreshold) {
    const struct {
        const char* text;
        bool roam;
        UCHAR threshold;
        UCHAR active;
    } cases[] = {
        {"", false, 0, 0},
        {"FastRoamingSensitivity = 1", true, 80, 0},
        {"FastRoamingSensitivity = 3", true, 70, 0},
        {"FastRoamingSensitivity = 5", true, 60, 0},
        {"FastRoamingSensitivity = 6", false, 0, 0},
        {"RoamTendency = 1", true, 85, 1},
        {"RoamTendency = 3", true, 65, 1},
        {"RoamTendency = 4", false, 0, 0},
        {"FastRoamingSensitivity = 2\nRoamTendency = 3", true, 75, 0},  // the first level wins
        {"CCX2Control = 0x5A21", false, 0x5A, 0},                         // bit 5 cleared, byte kept
    };
    for (const auto& c : cases) {
        RegistryRig rig;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read(std::string(c.text) + "\n"));
        const ULONG ccx = rig->Ext.Cfg.CcxControlWord.Read();
        EXPECT_EQ(c.roam, (ccx & CCX_CONTROL_ROAM_BY_RSSI) != 0) << c.text;
        // The threshold is the second byte of the control word. In rows with roaming off and
        // threshold 0 it is not compared, so those rows say nothing about its content. The 0x5A21
        // row has roaming off as well, but its 0x5A must survive.
        if (c.roam || c.threshold != 0) {
            EXPECT_EQ(c.threshold, (ccx >> 8) & 0xFF) << c.text;
        }
        // Only RoamTendency marks the preset as active. When both levels are given the sensitivity
        // wins, so the flag stays 0 although a tendency was set.
        EXPECT_EQ(c.active, rig->Sta.Cfg.RoamPresetActive) << c.text;
    }
}

TEST(LifecycleRegistryFixups, E1F6ClassProgramsMacRegister0x400) {
    for (const char* model : {"E1F6", "E1B5", "E1A4", "C8F1"}) {
        RegistryRig rig(model);
        // A marker no chip is expected to program, so an untouched register can be told from a
        // written one.
        rig.device().WriteMac32(0x400, 0x11111111);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read());
        // The conversion to std::string makes this compare the text; comparing two char pointers
        // would compare addresses.
        const bool e1f6Class = std::string(model) == "E1F6" || std::string(model) == "E1B5";
        EXPECT_EQ(e1f6Class ? 0x00080C00u : 0x11111111u, rig.device().ReadMac32(0x400)) << model;
    }
}
