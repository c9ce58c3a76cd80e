// Debug port settings and actions of the register poke: the newer map's test settings that
// end the request (forced rate table, receive-gain threshold, TxWI PHY override, thermal
// protection, descriptor port), the Jx4x calibration bits of 0xA7F7, the older chips' 0xA7F8
// action word, the acknowledgement-policy and EDCA test of DebugCmdBase+8, and the frequency
// calibration and NIC configuration switches and the Wi-Fi Direct test commands of the
// debug-command address.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver/include/byte_order.h"
#include "driver/include/hw_register_access.h"
#include "driver/oid/hw_register_oids.h"
#include "driver/usb/mcu.h"
#include "platform/trace/trace.h"
#include "tests/oid/debug_poke.h"
#include "tests/support/usb_device_adapter.h"
#include "tests/support/usb_mcu_support.h"

namespace {

using usbdev::DeviceAdapter;

using debug_test::Poke;

// ---- Newer-map settings that end the request ----
// The adapter state the settings touch, so that a case sees every field and a crossed wire
// shows up as a change where none was asked for.
struct SettingsState {
    UCHAR forcedOn;
    UCHAR forcedSelector;
    UCHAR forcedBw;
    UCHAR channelWidth;
    ULONG rxAgcThreshold;
    ULONG phyNibbles;
    ULONG thermalThresholds;
    UCHAR thermalEnable;
    UCHAR debugPort;
    bool operator==(const SettingsState&) const = default;
};

// Before every case: forced table on (selector 7, bandwidth 1), width 0, thermal on.
constexpr SettingsState kBefore{1, 7, 1, 0, 0x11, 0x22, 0x33, 1, 4};

SettingsState Read(QXMPAdapter* pAd) {
    const TxTestOverrides& t = pAd->Data.TxDesc.Test;
    return {t.ForcedBwOn,
            t.ForcedBwSelector,
            t.ForcedBw,
            pAd->Mlme.Cfg.ChannelWidth,
            pAd->Radio.Cfg.RxAgcThresholdWord,
            t.PhyNibbles,
            pAd->Cmd.Periodic.ThermalThresholdWord,
            pAd->Chip.EepromSettings.E1F6ThermalEnable,
            t.DebugPort};
}

void Write(QXMPAdapter* pAd, const SettingsState& s) {
    TxTestOverrides& t = pAd->Data.TxDesc.Test;
    t.ForcedBwOn = s.forcedOn;
    t.ForcedBwSelector = s.forcedSelector;
    t.ForcedBw = s.forcedBw;
    pAd->Mlme.Cfg.ChannelWidth = s.channelWidth;
    pAd->Radio.Cfg.RxAgcThresholdWord = s.rxAgcThreshold;
    t.PhyNibbles = s.phyNibbles;
    pAd->Cmd.Periodic.ThermalThresholdWord = s.thermalThresholds;
    pAd->Chip.EepromSettings.E1F6ThermalEnable = s.thermalEnable;
    t.DebugPort = s.debugPort;
}

struct SettingsCase {
    const char* name;
    const char* model;
    ULONG address;
    ULONG value;
    SettingsState after;
    bool written;  // the MAC register of the address holds the Value afterwards
};

const SettingsCase kSettingsCases[] = {
    {"forced table off", "E1A4", 0xA7F3, 0, {0, 7, 1, 0, 0x11, 0x22, 0x33, 1, 4}, false},
    {"forced table 2 at 80 MHz widens the operation", "E1A4", 0xA7F3, 0x0202,
     {1, 2, 2, 2, 0x11, 0x22, 0x33, 1, 4}, false},
    {"forced table 5 keeps the operating width", "E1A4", 0xA7F3, 0x0105, {1, 5, 1, 0, 0x11, 0x22, 0x33, 1, 4}, false},
    {"receive-gain threshold", "E1A4", 0xA7F4, 0x00001234, {1, 7, 1, 0, 0x1234, 0x22, 0x33, 1, 4}, false},
    {"TxWI PHY override", "E1A4", 0xA7FB, 0x00021A31, {1, 7, 1, 0, 0x11, 0x00021A31, 0x33, 1, 4}, false},
    {"thermal thresholds", "E1A4", 0xA7FF, 0x00600050, {1, 7, 1, 0, 0x11, 0x22, 0x00600050, 1, 4}, false},
    {"thermal protection off", "E1A4", 0xA7FF, 0, {1, 7, 1, 0, 0x11, 0x22, 0, 0, 4}, false},
    {"descriptor port on E1A4", "E1A4", 0xA7F6, 0x0000010D, {1, 7, 1, 0, 0x11, 0x22, 0x33, 1, 0x0D}, false},
    {"bits above the low 16 of a settings address still select it", "E1A4", 0x0001A7FB, 0x5,
     {1, 7, 1, 0, 0x11, 0x5, 0x33, 1, 4}, false},
    // The older map has none of these: only the register is written.
    {"older map: TxWI override address is a register", "C3E4", 0xA7FB, 0x00021A31, kBefore, true},
    {"older map: descriptor port address is a register", "C3E4", 0xA7F6, 0x0D, kBefore, true},
};

TEST(DebugNewMapSettings, EachAddressSetsItsOwnStateAndEndsWithoutAWrite) {
    for (const SettingsCase& c : kSettingsCases) {
        SCOPED_TRACE(c.name);
        DeviceAdapter ad(c.model);
        Write(ad.get(), kBefore);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), c.address, c.value));
        EXPECT_TRUE(c.after == Read(ad.get()));
        EXPECT_EQ(c.written ? c.value : 0u, ad.device().ReadMac32(static_cast<uint16_t>(c.address)));
    }
}

TEST(DebugNewMapSettings, DescriptorPortOnlyOnItsChips) {
    // A chip outside the list on the newer map: no descriptor port byte, only the register.
    DeviceAdapter ad("E1A4");
    ad->Usb.Device.UsbProductId = 0;
    ad->Chip.AsicVersionId = 0x12340000;
    Write(ad.get(), kBefore);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), 0xA7F6, 0x0D));
    EXPECT_TRUE(kBefore == Read(ad.get()));
    EXPECT_EQ(0x0Du, ad.device().ReadMac32(0xA7F6));
}

// ---- 0xA7F7: Jx4x calibrations ----
struct Jx4xCall {
    uint32_t id;
    uint32_t parameter;
    bool operator==(const Jx4xCall&) const = default;
};

std::vector<Jx4xCall> Calibrations(mcu_test::McuRig& rig) {
    std::vector<Jx4xCall> calls;
    for (const auto& command : rig.Mcu().Commands())
        if (command.id == MCU_CMD_CALIBRATION && command.payload.size() >= 8)
            calls.push_back({GetLe32(command.payload.data()), GetLe32(command.payload.data() + 4)});
    return calls;
}

struct Jx4xCase {
    const char* name;
    const char* model;
    ULONG value;
    UCHAR tunedChannel;
    USHORT paConfig;
    std::vector<Jx4xCall> calls;
    bool written;  // MAC 0xA7F7 holds the Value afterwards
};

const Jx4xCase kJx4xCases[] = {
    {"mode pattern 0xF100 also runs IQ 5 and group delay 0xB", "E1B3", 0xF100, 6, 0, {{5, 0}, {0xB, 0}}, false},
    {"every calibration bit, in bit order", "E1B3", 0x00111111, 6, 0,
     {{3, 0}, {4, 0}, {5, 0}, {0xB, 0}, {8, 0}, {0xA, 0}}, false},
    {"bit 24 does nothing", "E1D9", 0x01000000, 6, 0, {}, false},
    {"LC tank on 5 GHz with PA type 3", "E1B3", 0x1, 36, 3, {{3, 1}}, false},
    {"LC tank on 5 GHz with PA type 2", "E1B3", 0x1, 36, 2, {{3, 2}}, false},
    {"E1A4 has no such address: a register", "E1A4", 0x00000101, 6, 0, {}, true},
};

TEST(DebugNewMapJx4x, CalibrationBitsRunInOrderOnTheirChips) {
    for (const Jx4xCase& c : kJx4xCases) {
        SCOPED_TRACE(c.name);
        mcu_test::McuRig rig(c.model);
        QXMPAdapter* pAd = rig.Ad();
        pAd->Chip.HwVersion.MacGen = 2;
        pAd->Radio.TunedChannel.Write(c.tunedChannel);
        pAd->Chip.EepromSettings.E1xxPaConfig = c.paConfig;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(pAd, 0xA7F7, c.value));
        rig.Settle();
        EXPECT_TRUE(c.calls == Calibrations(rig));
        EXPECT_EQ(c.written ? c.value : 0u, rig.Device().ReadMac32(0xA7F7));
    }
}

// ---- 0xA7F8 action word outside the E1F6 class ----
struct ActionWordCase {
    const char* model;
    ULONG value;
    UCHAR apRunningBefore;
    UCHAR apRunningAfter;
    uint32_t portResets;
};

const ActionWordCase kActionWordCases[] = {
    {"C3E4", 0x00000001, 1, 0, 0},   // access point stop
    {"C3E4", 0x00000002, 0, 1, 0},   // access point start
    {"C3E4", 0x00000013, 1, 1, 1},   // stop, start, then a port reset
    {"C8F1", 0x00000010, 0, 0, 1},
    {"E1A4", 0x00000010, 0, 0, 1},   // a newer map outside the E1F6 class still has the word
    {"C3E4", 0x00000000, 1, 1, 0},
};

TEST(DebugActionWord, EachBitRunsItsActionAfterThePlainWrite) {
    for (const ActionWordCase& c : kActionWordCases) {
        SCOPED_TRACE(std::string(c.model) + " value " + std::to_string(c.value));
        DeviceAdapter ad(c.model);
        ad->Ap.Thread.ApRunning.Write(c.apRunningBefore);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), 0xA7F8, c.value));
        EXPECT_EQ(c.apRunningAfter, ad->Ap.Thread.ApRunning.Read());
        EXPECT_EQ(c.portResets, ad.device().PortResetCount());
        EXPECT_EQ(c.value, ad.device().ReadMac32(0xA7F8));
    }
}

// ---- DebugCmdBase+8: acknowledgement policy and EDCA test ----
struct AckPolicyCase {
    const char* model;
    ULONG value;
    UCHAR policies[4];
    bool edcaRecord;
    USHORT beTxop;
};

const AckPolicyCase kAckPolicyCases[] = {
    {"C8F1", 0x03020100, {0x00, 0x20, 0x40, 0x60}, true, 0x00},  // one policy a byte
    {"C8F1", 0x00000003, {0x60, 0x00, 0x00, 0x00}, false, 0},
    {"C3E4", 0x00000002, {0x40, 0x40, 0x40, 0x40}, false, 0},    // bit 1: no explicit ack
    {"C3E4", 0x00000001, {0x00, 0x00, 0x00, 0x00}, false, 0},
    {"C3E4", 0x00002023, {0x40, 0x40, 0x40, 0x40}, true, 0x23},
};

TEST(DebugAckPolicy, PoliciesAndTheEdcaTestRecord) {
    for (const AckPolicyCase& c : kAckPolicyCases) {
        SCOPED_TRACE(std::string(c.model) + " value " + std::to_string(c.value));
        DeviceAdapter ad(c.model);
        for (UCHAR& policy : ad->Data.Cfg.AckPolicy) policy = 0x7F;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), 0x77F8, c.value));
        for (int ac = 0; ac < 4; ++ac) EXPECT_EQ(c.policies[ac], ad->Data.Cfg.AckPolicy[ac]) << "class " << ac;
        const EdcaParm& edca = ad->Radio.Mac.ActiveEdcaParm;
        ASSERT_EQ(c.edcaRecord ? 1 : 0, edca.Valid);
        if (!c.edcaRecord) continue;
        const UCHAR aifsn[4] = {3, 7, 2, 2};
        const UCHAR cwmin[4] = {4, 4, 3, 2};
        const UCHAR cwmax[4] = {10, 10, 4, 3};
        const USHORT txop[4] = {c.beTxop, 0, 0x60, 0x30};
        for (int ac = 0; ac < 4; ++ac) {
            SCOPED_TRACE(ac);
            EXPECT_EQ(aifsn[ac], edca.Aifsn[ac]);
            EXPECT_EQ(cwmin[ac], edca.Cwmin[ac]);
            EXPECT_EQ(cwmax[ac], edca.Cwmax[ac]);
            EXPECT_EQ(txop[ac], USHORT{edca.Txop[ac]});
        }
    }
}

TEST(DebugAckPolicy, NotOnTheNewerMap) {
    // 0x77F8 lies below the newer map's pseudo base: a plain register.
    DeviceAdapter ad("E1A4");
    for (UCHAR& policy : ad->Data.Cfg.AckPolicy) policy = 0x7F;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), 0x77F8, 0x00002002));
    for (UCHAR policy : ad->Data.Cfg.AckPolicy) EXPECT_EQ(0x7F, policy);
    EXPECT_EQ(0x00002002u, ad.device().ReadMac32(0x77F8));
}

// ---- Switches of the debug-command address ----
struct SwitchCase {
    ULONG value;
    UCHAR freqCalBefore;
    UCHAR freqCalAfter;
    USHORT nicConfigBefore;
    USHORT nicConfigAfter;
};

const SwitchCase kSwitchCases[] = {
    {0x92, 1, 0, 0xFFFF, 0xFFFF},
    {0x93, 0, 1, 0x0000, 0x0000},
    {0x52, 1, 1, 0xFFFF, 0xE7FF},     // bits 11-12 := 00
    {0x53, 1, 1, 0xFFFF, 0xEFFF},     // bits 11-12 := 01
    {0x53, 1, 1, 0x0000, 0x0800},
    {0x1192, 1, 1, 0x0000, 0x0000},   // not the exact value: no switch
};

TEST(DebugCommand, FrequencyCalibrationAndNicConfigurationSwitches) {
    for (const SwitchCase& c : kSwitchCases) {
        SCOPED_TRACE(c.value);
        DeviceAdapter ad("C3E4");
        ad->Radio.Cfg.FreqCalSwitch = c.freqCalBefore;
        ad->Chip.EepromSettings.NicConfig1 = c.nicConfigBefore;
        ad->Chip.EepromSettings.NicConfig1Clean = c.nicConfigBefore;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), 0x77F0, c.value));
        EXPECT_EQ(c.freqCalAfter, ad->Radio.Cfg.FreqCalSwitch);
        EXPECT_EQ(c.nicConfigAfter, ad->Chip.EepromSettings.NicConfig1);
        EXPECT_EQ(c.nicConfigAfter, ad->Chip.EepromSettings.NicConfig1Clean);
    }
}

// ---- Wi-Fi Direct test commands: low bytes 0x60 to 0x6F, unless the fixed-rate bits end first ----
bool TraceHas(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

TEST(DebugCommand, WifiDirectTestCommandsTakeTheirLowBytesOnly) {
    struct Case {
        ULONG value;
        bool forwarded;
    };
    for (const Case& c : {Case{0x60, true}, Case{0x0012056F, true}, Case{0x5F, false}, Case{0x70, false},
                          Case{0x1065, false}}) {
        SCOPED_TRACE(c.value);
        DeviceAdapter ad("C3E4");
        qx::trace::SetTraceSinkCapture();
        qx::trace::ClearCapturedTrace();
        qx::trace::SetTraceControl(qx::trace::ALL_FLAGS, TRACE_LEVEL_VERBOSE);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, Poke(ad.get(), 0x77F0, c.value));
        const std::vector<std::string> lines = qx::trace::CapturedTraceLines();
        qx::trace::SetTraceControl(0, TRACE_LEVEL_NONE);
        qx::trace::SetTraceSinkNone();
        char expected[64];
        std::snprintf(expected, sizeof(expected), "Wi-Fi Direct test command 0x%08x", static_cast<unsigned>(c.value));
        EXPECT_EQ(c.forwarded, TraceHas(lines, expected));
        EXPECT_EQ(c.forwarded, TraceHas(lines, "Wi-Fi Direct test command"));
    }
}

}  // namespace
