// The vendor station sets, called at dispatch level as NDIS calls them: length rules, the
// fields each request writes, and what it hands to the command thread and the MLME queue.
// Device work (the HT request, the PMF link end, the USB switch) leaves the chip untouched in
// the request context and runs only when the command thread takes it.
#include <gtest/gtest.h>

#include <vector>

#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/mlme_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/oid/oid_table.h"
#include "driver/oid/sta_set_vendor.h"
#include "tests/oid/sta_set_connect_rig.h"

namespace {

using sta_set_test::Bytes;
using sta_set_test::U32;

// Requests in this file are looked up in this merged table by their code, so a test covers the row
// for that code as well as the handler behind it.
constexpr auto VENDOR_ROWS = MergeOidRows(STA_SET_VENDOR_ROWS);

using namespace sta_set_test::ndis_status;

// Command codes as the command thread takes them.
constexpr ULONG CMD_POWER_MODE = 0x0D010216;
// This code differs from the radio request 0x0DF10108 that leads to it. Switching off and
// switching on are both expected to post it.
constexpr ULONG CMD_RADIO_ON_OFF = 0x0D730214;
constexpr ULONG CMD_PSM = 0x0DF1012B;
constexpr ULONG CMD_USB_SPEED_SWITCH = 0xFFF10155;
// The DLS set-up request's own number serves again as the message type in the MLME queue.
constexpr ULONG MSG_DLS_PARAM = 0x0DF10132;
constexpr ULONG TSPEC_MLME_REQ = 1;

class VendorRig : public sta_set_test::SetRig {
public:
    explicit VendorRig(const char* model = "D4BC") : SetRig(model) {}
    QXMPAdapter* Ad() { return pAd(); }
    // The rig keeps the buffer after the call as rig.last. The HT PHY mode tests use this to see
    // what the handler wrote back into the caller's record.
    NDIS_STATUS Set(ULONG oid, Bytes buffer) { return SetThrough(VENDOR_ROWS, oid, std::move(buffer)); }
    NDIS_STATUS SetU32(ULONG oid, ULONG value) { return Set(oid, U32(value)); }
};

// ---- Length rules ----

struct LengthCase {
    // One request that must have no effect, with the status it returns. Most rows are refused for
    // their length, but a few are accepted and ignored.
    const char* name;
    const char* model;
    ULONG oid;
    ULONG length;
    // Not every row is a refusal. A TSPEC of 155 bytes, the spare requests and the empty
    // configuration word return success, and the USB speed switch on a chip without it returns not
    // supported even though its 4 bytes are the right size.
    NDIS_STATUS status;
};

// The request codes are written out here and not named, and some functions appear under two codes,
// such as the two HT PHY mode forms with 11 and 13 bytes on either side of the 12-byte record.
const LengthCase LENGTH_CASES[] = {
    {"power mode, 3 bytes", "D4BC", 0x0D010216, 3, INVALID_LENGTH},
    {"power mode set form, 5 bytes", "D4BC", 0x0D810216, 5, INVALID_LENGTH},
    {"power-save hold, 2 bytes", "D4BC", 0x0DF10104, 2, INVALID_LENGTH},
    {"radio, no byte", "D4BC", 0x0DF10108, 0, INVALID_LENGTH},
    {"compatible radio, no byte", "D4BC", 0xFFF10352, 0, INVALID_LENGTH},
    {"transmit power, 3 bytes", "D4BC", 0x0DF10118, 3, INVALID_LENGTH},
    {"U-APSD, 8 bytes", "D4BC", 0x0DF1012A, 8, INVALID_LENGTH},
    {"PSM, 2 bytes", "D4BC", 0x0DF1012B, 2, INVALID_LENGTH},
    {"HT PHY mode, 11 bytes", "D4BC", 0x0DF1013B, 11, INVALID_LENGTH},
    {"compatible HT PHY mode, 13 bytes", "D4BC", 0xFF8C0028, 13, INVALID_LENGTH},
    {"event log switch, 1 byte", "D4BC", 0x0DF1012F, 1, INVALID_LENGTH},
    {"open receive filter, no byte", "D4BC", 0x0DF10150, 0, INVALID_LENGTH},
    {"connect disable, 2 bytes", "D4BC", 0x0DF10154, 2, INVALID_LENGTH},
    {"data-path option, 3 bytes", "D4BC", 0x0DF1013D, 3, INVALID_LENGTH},
    {"USB speed switch, 2 bytes", "E1F6", 0xFFF10155, 2, INVALID_LENGTH},
    {"USB speed switch on another chip", "D4BC", 0xFFF10155, 4, NOT_SUPPORTED},
    {"DLS set-up, 11 bytes", "D4BC", 0x0DF10132, 11, INVALID_LENGTH},
    {"DLS set-up, 13 bytes", "D4BC", 0x0DF10132, 13, INVALID_LENGTH},
    {"TSPEC, 155 bytes: ignored", "D4BC", 0x0DF10153, 155, SUCCESS},
    {"physical configuration word, no data", "D4BC", 0x0DF1011C, 0, SUCCESS},
    {"spare 0x27", "D4BC", 0x0DF10127, 0, SUCCESS},
    {"spare 0x39", "D4BC", 0x0DF10139, 0, SUCCESS},
};

TEST(StaSetVendor, LengthRulesRefuseWithoutAnyEffect) {
    for (const LengthCase& c : LENGTH_CASES) {
        SCOPED_TRACE(c.name);
        VendorRig rig(c.model);
        // An HT mode is set because the HT PHY mode request posts nothing outside HT modes. With
        // another mode the empty queue would not show that the length was what stopped it.
        rig->Sta.Cfg.PhyMode = PHYMODE_A_B_G_N;
        rig->Lifecycle.Cfg.SwRadioOn = 1;
        rig->Lifecycle.Cfg.HwRadioOn = 1;
        rig->Usb.Device.UsbVersionClass = 3;
        EXPECT_EQ(c.status, rig.Set(c.oid, Bytes(c.length, 0x01)));
        EXPECT_TRUE(rig.Commands().empty());
        EXPECT_TRUE(rig.Messages().empty());
        EXPECT_TRUE(rig.ChipUntouched());
    }
}

// ---- Power save ----

struct PowerCase {
    // One power mode request with the state expected afterwards. The mode in effect and the
    // configured mode are separate because a hold lets them differ.
    const char* name;
    UCHAR hold;
    ULONG mode;
    NDIS_STATUS status;
    ULONG psMode;        // in effect after the request
    ULONG psSaved;       // configured
    // Starts at 7. MAX_PSP sets 5 and Fast_PSP sets 3, while CAM and the requests that change
    // nothing leave 7.
    USHORT listen;
    bool psConfigured;   // OpStatus bit 0x20
    // Only CAM that takes effect at once needs the command thread. The two power-save modes are
    // handled by writing fields.
    bool camPosted;
};

// In the held row the mode in effect stays 0, but the configured mode, the listen interval and the
// status bit all follow the request. The last two rows differ in status only: 0x11 is ignored with
// success, 3 is refused as invalid data, and neither touches a field.
const PowerCase POWER_CASES[] = {
    {"CAM", 0, 0, SUCCESS, 0, 0, 7, true, true},
    {"MAX_PSP", 0, 1, SUCCESS, 1, 1, 5, true, false},
    {"Fast_PSP", 0, 2, SUCCESS, 2, 2, 3, true, false},
    {"MAX_PSP while held changes the configured mode only", 1, 1, SUCCESS, 0, 1, 5, true, false},
    {"0x11 has bit 4: no change", 0, 0x11, SUCCESS, 2, 2, 7, false, false},
    {"3 is no mode", 0, 3, INVALID_DATA, 2, 2, 7, false, false},
};

TEST(StaSetVendor, PowerModeFollowsTheHoldAndPostsOnlyCam) {
    for (const PowerCase& c : POWER_CASES) {
        SCOPED_TRACE(c.name);
        VendorRig rig;
        rig->Sta.Cfg.PsModeHold = c.hold;
        // A hold pins the mode to 0, so the held case starts there. The others start at 2, which
        // differs from both CAM and MAX_PSP.
        rig->Sta.Cfg.PsMode = c.hold ? 0 : 2;
        rig->Sta.Cfg.PsModeSaved = 2;
        rig->Sta.ListenInterval = 7;
        // Cleared so that bit 0x20, checked below, can only have been set by this request.
        rig->Mlme.OpStatusFlags.Write(0);
        EXPECT_EQ(c.status, rig.SetU32(0x0D810216, c.mode));
        EXPECT_EQ(c.psMode, rig->Sta.Cfg.PsMode);
        EXPECT_EQ(c.psSaved, rig->Sta.Cfg.PsModeSaved);
        EXPECT_EQ(c.listen, rig->Sta.ListenInterval);
        EXPECT_EQ(c.psConfigured, (rig->Mlme.OpStatusFlags.Read() & 0x20) != 0);
        const auto commands = rig.Commands();
        ASSERT_EQ(c.camPosted ? 1u : 0u, commands.size());
        if (c.camPosted) {
            // The request came in as 0x0D810216 but is posted as 0x0D010216, so the command thread
            // sees one code for both forms.
            EXPECT_EQ(CMD_POWER_MODE, commands[0].Code);
            EXPECT_EQ(U32(0), commands[0].Arg);
            EXPECT_EQ(1, commands[0].FromNdis);
        }
    }
}

// Traces the pair (in effect, configured): it starts at (2, 2), the hold gives (0, 2), the request
// for mode 1 gives (0, 1), and the release gives (1, 1). The release takes the mode configured at
// that moment, not the one in effect when the hold began.
TEST(StaSetVendor, PowerSaveHoldPinsCamAndReleasesToTheConfiguredMode) {
    VendorRig rig;
    rig->Sta.Cfg.PsMode = 2;
    rig->Sta.Cfg.PsModeSaved = 2;
    EXPECT_EQ(SUCCESS, rig.SetU32(0x0DF10104, 1));
    EXPECT_EQ(0u, rig->Sta.Cfg.PsMode);
    EXPECT_EQ(1, rig->Sta.Cfg.PsModeHold);
    EXPECT_EQ(SUCCESS, rig.SetU32(0x0D010216, 1));   // held: only the configured mode
    EXPECT_EQ(0u, rig->Sta.Cfg.PsMode);
    EXPECT_EQ(SUCCESS, rig.SetU32(0x0DF10104, 0));
    EXPECT_EQ(1u, rig->Sta.Cfg.PsMode);
    EXPECT_EQ(0, rig->Sta.Cfg.PsModeHold);
    // Neither the hold nor the release posts a command, although the hold brings the mode to 0,
    // which a direct CAM request would post.
    EXPECT_TRUE(rig.Commands().empty());
}

// ---- Radio ----

struct RadioCase {
    // One radio request, with the software switch, the hardware switch and the resulting radio
    // byte before and after it.
    const char* name;
    UCHAR sw, hw, on;
    ULONG ccx;
    ULONG op;
    UCHAR request;
    // The radio byte is 1 only when both switches are 1. The software setting follows the request
    // in every row, even when the hardware switch keeps the radio off.
    UCHAR swAfter, onAfter, ccxOffAfter;
    bool posted;
};

// A command goes out only when the radio byte changes. On with the hardware switch off changes the
// setting from 0 to 1, but the radio byte stays 0, so nothing is posted. The CCX mark needs both
// the control word and a link: with status 0x1 it becomes 1, with status 0 it stays 0.
const RadioCase RADIO_CASES[] = {
    {"off", 1, 1, 1, 0, 0, 0, 0, 0, 0, true},
    {"on", 0, 1, 0, 0, 0, 1, 1, 1, 0, true},
    {"already on: nothing", 1, 1, 1, 0, 0, 1, 1, 1, 0, false},
    {"on with the switch off: the setting only", 0, 0, 0, 0, 0, 1, 1, 0, 0, false},
    {"off with CCX on a link", 1, 1, 1, 1, 0x1, 0, 0, 0, 1, true},
    {"off with CCX and no link", 1, 1, 1, 1, 0, 0, 0, 0, 0, true},
};

TEST(StaSetVendor, RadioPostsOneCommandPerChangeOfTheRadioOnByte) {
    for (const RadioCase& c : RADIO_CASES) {
        SCOPED_TRACE(c.name);
        VendorRig rig;
        rig->Lifecycle.Cfg.SwRadioOn = c.sw;
        rig->Lifecycle.Cfg.HwRadioOn = c.hw;
        rig->Lifecycle.Cfg.RadioOn = c.on;
        rig->Ext.Cfg.CcxControlWord.Write(c.ccx);
        rig->Mlme.OpStatusFlags.Write(c.op);
        rig->Ext.CcxRadioOffLinked = 0;
        EXPECT_EQ(SUCCESS, rig.Set(0x0DF10108, {c.request}));
        EXPECT_EQ(c.swAfter, rig->Lifecycle.Cfg.SwRadioOn);
        EXPECT_EQ(c.onAfter, rig->Lifecycle.Cfg.RadioOn);
        EXPECT_EQ(c.ccxOffAfter, rig->Ext.CcxRadioOffLinked);
        EXPECT_EQ(c.posted ? std::vector<ULONG>{CMD_RADIO_ON_OFF} : std::vector<ULONG>{}, rig.CommandCodes());
        // The request only writes fields and posts. The work on the chip is left to the command
        // thread.
        EXPECT_TRUE(rig.ChipUntouched());
    }
}

// ---- Plain fields ----

TEST(StaSetVendor, TransmitPowerAboveOneHundredIsAutomatic) {
    // The limit is inclusive: 100 is stored as it is, while 150 becomes 0xFFFFFFFF. Zero is an
    // ordinary value and does not mean automatic.
    const struct { ULONG request, stored; } cases[] = {{150, 0xFFFFFFFF}, {100, 100}, {0, 0}};
    for (const auto& c : cases) {
        VendorRig rig;
        EXPECT_EQ(SUCCESS, rig.SetU32(0xFF8C0007, c.request));
        EXPECT_EQ(c.stored, rig->Radio.Cfg.TxPowerPercentage) << c.request;
        // Both the configured value and the one in effect are written by the request, so they must
        // agree straight away.
        EXPECT_EQ(c.stored, rig->Radio.Cfg.TxPowerPercentageInEffect) << c.request;
    }
}

TEST(StaSetVendor, UapsdWordSplitsIntoItsBytes) {
    // Bit 0 is the enable, bits 1 to 4 are BE, BK, VI and VO, and bits 5 and 6 are the service
    // period length. For 0x65, binary 1100101, that gives enable 1, BE 0, BK 1, VI 0, VO 0 and
    // length 3. In 0x3F only bit 5 of the length is set, so it is 1.
    const struct { ULONG word; UCHAR enable, be, bk, vi, vo, maxSp; } cases[] = {
        {0x3F, 1, 1, 1, 1, 1, 1},
        {0x00, 0, 0, 0, 0, 0, 0},
        {0x65, 1, 0, 1, 0, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        VendorRig rig;
        EXPECT_EQ(SUCCESS, rig.SetU32(0x0DF1012A, c.word));
        EXPECT_EQ(c.enable, rig->Ext.ApsdCapable);
        EXPECT_EQ(c.be, rig->Sta.Cfg.ApsdAc[0]);
        EXPECT_EQ(c.bk, rig->Sta.Cfg.ApsdAc[1]);
        EXPECT_EQ(c.vi, rig->Sta.Cfg.ApsdAc[2]);
        EXPECT_EQ(c.vo, rig->Sta.Cfg.ApsdAc[3]);
        EXPECT_EQ(c.maxSp, rig->Sta.Cfg.MaxSpLength);
    }
}

TEST(StaSetVendor, SwitchesOfTheConfigurationUtility) {
    VendorRig rig;
    EXPECT_EQ(SUCCESS, rig.SetU32(0x0DF1012F, 1));
    EXPECT_EQ(1u, rig->Lifecycle.State.EventLog.Enable.Read());
    EXPECT_EQ(SUCCESS, rig.Set(0x0DF10150, {1}));
    EXPECT_EQ(1, rig->Chip.Asic.StaRxFilterOption);
    EXPECT_EQ(SUCCESS, rig.SetU32(0x0DF10154, 1));
    EXPECT_EQ(1u, rig->Oid.ConnectDisableWord);
    // Only bit 0 of the option word drives WAPI: 0x3 switches it on and 0x2 switches it off,
    // although bit 1 is set in both.
    EXPECT_EQ(SUCCESS, rig.SetU32(0x0DF1013D, 0x3));
    EXPECT_EQ(1, rig->Security.Cfg.WapiEnable);
    EXPECT_EQ(SUCCESS, rig.SetU32(0x0DF1013D, 0x2));
    EXPECT_EQ(0, rig->Security.Cfg.WapiEnable);
    rig->Lifecycle.Cfg.Usb3To2Request = 0;
    // This request takes no data; its arrival alone sets the field.
    EXPECT_EQ(SUCCESS, rig.Set(0xFFF10168, {}));
    EXPECT_EQ(1, rig->Lifecycle.Cfg.Usb3To2Request);
    EXPECT_TRUE(rig.Commands().empty());
    EXPECT_TRUE(rig.ChipUntouched());
}

TEST(StaSetVendor, PsmIsPostedAndItsRefusalIsNotLooked) {
    VendorRig rig;
    EXPECT_EQ(SUCCESS, rig.Set(0x0DF1012B, {1, 0, 0, 0}));
    const auto commands = rig.Commands();
    ASSERT_EQ(1u, commands.size());
    EXPECT_EQ(CMD_PSM, commands[0].Code);
    EXPECT_EQ((Bytes{1, 0, 0, 0}), commands[0].Arg);
    // The first command has been taken out by Commands, so the queue is empty when it closes. The
    // second request can't be posted and still returns success, unlike the HT bandwidth or
    // operation mode requests, which report a lack of resources.
    QXMPSetFlag(rig.Ad(), ADAPTER_FLAG_CMDQ_CLOSED);
    EXPECT_EQ(SUCCESS, rig.Set(0x0DF1012B, {1, 0, 0, 0}));
    EXPECT_TRUE(rig.Commands().empty());
}

// ---- HT PHY mode ----

TEST(StaSetVendor, HtPhyModeRunsOnlyOnTheCommandThread) {
    VendorRig rig("E1F6");
    rig->Sta.Cfg.PhyMode = PHYMODE_A_B_G_N;
    // The path count written back comes from this word: 0x0022 gives 2 here, and 0x0011 gives 1 in
    // the next test.
    rig->Chip.EepromSettings.AntennaWord = 0x0022;   // two transmit paths
    // Mode 9, path byte to be filled, HT mixed, extension above, MCS 7, 40 MHz, no STBC, short GI.
    const Bytes record = {9, 0, 0, 0, 0xEE, 1, 1, 7, 1, 0, 1, 0};
    EXPECT_EQ(SUCCESS, rig.Set(0x0DF1013B, record));
    // The byte started as 0xEE, so a 2 can only have been written by the handler. It is filled in
    // during the request, before the command has run.
    EXPECT_EQ(2, rig.last[4]);   // the caller's record carries the transmit paths
    EXPECT_TRUE(rig.ChipUntouched());
    // The command is taken from the queue by hand, so the test can look at the chip both before
    // and after it runs.
    InternalCmdElem* posted = QXUSBTakeCmd(rig.Ad());
    ASSERT_NE(nullptr, posted);
    EXPECT_EQ(INTCMD_APPLY_HT_VHT, posted->Command);
    // An empty queue here means the request posted exactly one command.
    EXPECT_EQ(nullptr, QXUSBTakeCmd(rig.Ad()));
    // This stands in for the command thread. Only this call may touch the chip, which the two
    // checks around it show.
    QXUSBProcessCmd(rig.Ad(), posted);
    EXPECT_FALSE(rig.ChipUntouched());
}

// The two cases stop at different points. Outside an HT mode the path byte is still written back
// as 1 and only the command is left out; in P2P state 30 the handler returns before the path byte,
// which stays 0. Both answer success.
TEST(StaSetVendor, HtPhyModeAppliesNothingOutsideHtModesAndWhileAGroupRuns) {
    {
        VendorRig rig("E1F6");
        rig->Sta.Cfg.PhyMode = PHYMODE_B_G;
        rig->Chip.EepromSettings.AntennaWord = 0x0011;
        EXPECT_EQ(SUCCESS, rig.Set(0xFF8C0028, Bytes(12, 0)));
        EXPECT_EQ(1, rig.last[4]);
        EXPECT_TRUE(rig.Commands().empty());
    }
    {
        VendorRig rig("E1F6");
        rig->Sta.Cfg.PhyMode = PHYMODE_A_B_G_N;
        rig->P2p.Ctl.ConnectState = 30;
        EXPECT_EQ(SUCCESS, rig.Set(0x0DF1013B, Bytes(12, 0)));
        EXPECT_EQ(0, rig.last[4]);
        EXPECT_TRUE(rig.Commands().empty());
    }
}

// ---- WAPI security mode ----

TEST(StaSetVendor, SecurityModeTakesWapiPairsOnly) {
    // Authentication is the word at offset 0 and encryption the word at offset 4. A wrong pair is
    // invalid data with nothing needed. With WAPI off even a correct 8-byte record is refused as a
    // length error that asks for 8 bytes.
    const struct { const char* name; UCHAR wapi; ULONG length, auth, enc; NDIS_STATUS status; ULONG needed; } cases[] = {
        {"WAI-PSK with SMS4", 1, 8, 10, 9, SUCCESS, 0},
        {"WAI-CERT with SMS4", 1, 8, 11, 9, SUCCESS, 0},
        {"WPA2-PSK with SMS4", 1, 8, 7, 9, INVALID_DATA, 0},
        {"WAI-PSK with AES", 1, 8, 10, 6, INVALID_DATA, 0},
        {"WAPI off", 0, 8, 10, 9, INVALID_LENGTH, 8},
        {"12 bytes", 1, 12, 10, 9, INVALID_LENGTH, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VendorRig rig;
        rig->Security.Cfg.WapiEnable = c.wapi;
        // Starting values that no accepted pair uses, so a refused request that wrote anything
        // would show.
        rig->Security.Cfg.AuthMode = 0;
        rig->Security.Cfg.EncryptionStatus.Write(1);
        rig->Sta.Cfg.ReconnectPending = 0;
        Bytes b(c.length, 0);
        b[0] = UCHAR(c.auth);
        b[4] = UCHAR(c.enc);
        EXPECT_EQ(c.status, rig.Set(0x0DF1013C, b));
        EXPECT_EQ(c.needed, rig.bytesNeeded);
        const bool taken = c.status == SUCCESS;
        // An accepted request writes the encryption to three places, the status and the pair and
        // group ciphers, and marks a reconnect. A refused one must leave all of them alone.
        EXPECT_EQ(taken ? c.auth : 0u, rig->Security.Cfg.AuthMode);
        EXPECT_EQ(taken ? 9u : 1u, rig->Security.Cfg.EncryptionStatus.Read());
        EXPECT_EQ(taken ? 9u : 0u, rig->Security.Cfg.PairCipher);
        EXPECT_EQ(taken ? 9u : 0u, rig->Security.Cfg.GroupCipher);
        EXPECT_EQ(taken ? 1 : 0, rig->Sta.Cfg.ReconnectPending);
    }
}

TEST(StaSetVendor, SecurityModeResetsTheKeyState) {
    VendorRig rig;
    rig->Security.Cfg.WapiEnable = 1;
    // The pair already in place is the one requested below. This separates the two effects: no
    // reconnect is marked, yet the key state is reset all the same.
    rig->Security.Cfg.AuthMode = 10;
    rig->Security.Cfg.EncryptionStatus.Write(9);
    rig->Security.Cfg.PortSecured.Write(1);
    rig->Security.Cfg.SharedKey[0].CipherAlg = 4;
    rig->Security.CcxDot1xMode = 1;
    rig->Sta.Connect.CcxKeyReady.Write(1);
    rig->Sta.Link.FastRoamRequestNumber = 9;
    rig->Sta.Connect.GroupWepSuite = 5;
    rig->Sta.Cfg.ReconnectPending = 0;
    EXPECT_EQ(SUCCESS, rig.Set(0x0DF1013C, {10, 0, 0, 0, 9, 0, 0, 0}));
    EXPECT_EQ(0, rig->Sta.Cfg.ReconnectPending);   // nothing changed
    // The port state starts at 1 and must end at 3, and the roam request number goes from 9 to 1.
    // These two are reset to a nonzero value, while the other fields checked here go to 0.
    EXPECT_EQ(3, rig->Security.Cfg.PortSecured.Read());
    EXPECT_EQ(0, rig->Security.Cfg.SharedKey[0].CipherAlg);
    EXPECT_EQ(0, rig->Security.CcxDot1xMode);
    EXPECT_EQ(0, rig->Sta.Connect.CcxKeyReady.Read());
    EXPECT_EQ(1u, rig->Sta.Link.FastRoamRequestNumber);
    EXPECT_EQ(0u, rig->Sta.Connect.GroupWepSuite);
}

// ---- Direct links and TSPEC ----

TEST(StaSetVendor, DlsSetUpIsItsTwelveBytesThenZeros) {
    VendorRig rig;
    const Bytes head = {0x1E, 0x00, 0x00, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x01};
    EXPECT_EQ(SUCCESS, rig.Set(0x0DF10132, head));
    const auto messages = rig.Messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(MACHINE_CNTL, messages[0].machine);
    EXPECT_EQ(MSG_DLS_PARAM, messages[0].msg);
    // The message is always 208 bytes: the caller's 12 and then 196 zeros. Comparing the whole
    // body shows that no leftover memory goes out behind the caller's data.
    Bytes expected(208, 0);
    std::copy(head.begin(), head.end(), expected.begin());
    EXPECT_EQ(expected, messages[0].body);
}

TEST(StaSetVendor, MlmeQueueRefusalsAreResources) {
    VendorRig rig;
    rig.FillMlmeQueue(0);
    EXPECT_EQ(RESOURCES, rig.Set(0x0DF10132, Bytes(12, 1)));
    EXPECT_EQ(RESOURCES, rig.Set(0x0DF10153, Bytes(156, 1)));
    // The MLME task is not to be woken for a message that was never queued.
    EXPECT_FALSE(rig.request.SetMlmeEvent);
}

TEST(StaSetVendor, TspecRequestGoesToItsMachineAndWakesIt) {
    VendorRig rig;
    Bytes tspec(156);
    // The indices 0 to 155 fit in a byte, so every byte is different and a shifted copy would be
    // noticed.
    for (size_t i = 0; i < tspec.size(); ++i) tspec[i] = UCHAR(i);
    EXPECT_EQ(SUCCESS, rig.Set(0x0DF10153, tspec));
    EXPECT_TRUE(rig.request.SetMlmeEvent);
    const auto messages = rig.Messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(MACHINE_WMM_TSPEC, messages[0].machine);
    EXPECT_EQ(TSPEC_MLME_REQ, messages[0].msg);
    EXPECT_EQ(tspec, messages[0].body);
}

// ---- USB speed switch ----

TEST(StaSetVendor, UsbSpeedSwitchEndsTheLinkOnTheCommandThreadOnly) {
    VendorRig rig("E1F6");
    rig->Usb.Device.UsbVersionClass = 3;
    rig->Lifecycle.Cfg.MaxPlatformUsbSpeed = 3;
    rig->Mlme.OpStatusFlags.Write(OP_STATUS_INFRA_ON);
    // A scan in progress doesn't hold the request back: the switch is still marked pending and
    // posted.
    QXMPSetFlag(rig.Ad(), ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS);
    EXPECT_EQ(SUCCESS, rig.SetU32(0xFFF10155, 2));
    // The pending mark is set in the request itself, before the command thread has taken anything.
    EXPECT_EQ(1, rig->Usb.Mcu.UsbSpeedSwitchPending.Read());
    EXPECT_TRUE(rig.Statuses().empty());   // no disconnect in the request context
    EXPECT_TRUE(rig.ChipUntouched());
    const auto commands = rig.Commands();
    ASSERT_EQ(1u, commands.size());
    EXPECT_EQ(CMD_USB_SPEED_SWITCH, commands[0].Code);
    EXPECT_EQ(U32(2), commands[0].Arg);
}

TEST(StaSetVendor, UsbSpeedSwitchToTheSameOrAForbiddenVersionDoesNothing) {
    // The rows are {requested, current, platform maximum}. The first and third ask for the version
    // in use, the third with a platform maximum of 0. The second asks for 3 where the platform
    // allows 2. All are answered with success, so only the empty queue shows that nothing happens.
    const struct { ULONG request; USHORT current; UCHAR platformMax; } cases[] = {{3, 3, 3}, {3, 2, 2}, {2, 2, 0}};
    for (const auto& c : cases) {
        VendorRig rig("E1F6");
        rig->Usb.Device.UsbVersionClass = c.current;
        rig->Lifecycle.Cfg.MaxPlatformUsbSpeed = c.platformMax;
        EXPECT_EQ(SUCCESS, rig.SetU32(0xFFF10155, c.request)) << c.request;
        EXPECT_TRUE(rig.Commands().empty()) << c.request;
    }
}

// ---- PMF test ----

TEST(StaSetVendor, PmfTestLinkDownWaitsForTheCommandThread) {
    VendorRig rig;
    rig->Security.Pmf.TestRequestEnabled = 1;
    Bytes record(12, 0);
    record[0] = 1;
    record[10] = 1;
    EXPECT_EQ(SUCCESS, rig.Set(0x0DF1013F, record));
    // Byte 10 of the record is 1, but the setting with that index still reads 0 after the request.
    EXPECT_EQ(0, rig->Security.Cfg.PmfSettings[10]);
    EXPECT_EQ(std::vector<ULONG>{INTCMD_PMF_TEST_LINK_DOWN}, rig.CommandCodes());

    // CommandCodes has already taken the first command, so the empty queue below is about the
    // second request alone. With the test switch off, the same record is refused as not supported.
    rig->Security.Pmf.TestRequestEnabled = 0;
    EXPECT_EQ(NOT_SUPPORTED, rig.Set(0x0DF1013F, record));
    EXPECT_TRUE(rig.Commands().empty());
}

}  // namespace
