// Reading the registry into the adapter: value types, ranges, required rows, the fix-ups,
// and the single-value routines, through the NDIS configuration calls on an in-memory key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "driver/include/trace_flags.h"
#include "platform/trace/trace.h"
#include "tests/support/lifecycle_registry_support.h"
#include "tests/support/trace_capture.h"

using regtest::RegistryRig;
using regtest::Text;

namespace {

// Gives the low byte as two upper-case hex digits. The mask keeps the result within the
// three-character buffer, and it also wraps a negative difference, such as the check byte in
// Encode, into one byte.
std::string Hex2(unsigned value) {
    char text[3];
    std::snprintf(text, sizeof(text), "%02X", value & 0xFF);
    return text;
}

// The encoded form, built from the format (see the strings test).
std::string Encode(const std::string& plain, unsigned keyByte, ULONG key = REG_ENCODED_KEY_DEFAULT) {
    // The key setting packs two numbers: the step in the low byte and a nine-bit check value above
    // it. 0xF011 gives step 0x11 and check value 0xF0.
    const unsigned step = key & 0xFF;
    const unsigned checkValue = (key >> 8) & 0x1FF;
    const std::string keyHex = Hex2(keyByte);
    std::string body;
    // The mask moves on by one step per character and the first character already has one step
    // added. With key byte 0x40 and step 0x11, 'A' (0x41) is combined with 0x51 and gives "10".
    for (size_t i = 0; i < plain.size(); ++i)
        body += Hex2(static_cast<unsigned char>(plain[i]) ^ ((keyByte + step * (i + 1)) & 0xFF));
    // The two digits of the key byte enclose the body, and the last byte brings the key byte up to
    // the check value: 0xF0 - 0x40 = 0xB0. Six characters are added to two per plain character, so
    // ten digits become 26 characters.
    return std::string("QX") + keyHex[0] + body + keyHex[1] + Hex2(checkValue - keyByte);
}

// Captures the driver's trace for one test.
// Every line, so that no key byte can hide in a trace this test does not switch on.
class TraceCapture : public trace_test::TraceCapture {
public:
    TraceCapture() : trace_test::TraceCapture(qx::trace::ALL_FLAGS, TRACE_LEVEL_VERBOSE) {}
};

// Adds the quotes and escapes nothing. A text with a backslash must bring its own escapes, as the
// path in the power table test does.
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

// ---- Reading and ranges ----

TEST(LifecycleRegistryRead, EmptyKeyGivesDefaultsAndBuiltInTexts) {
    // Declared before the rig, so that it records the whole read and outlives the adapter.
    TraceCapture trace;
    RegistryRig rig;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read());
    // The configuration opened for the read must be closed again, on success as well.
    EXPECT_EQ(0, rig.host().OpenConfigurationCount());
    EXPECT_EQ(QX_BUILTIN_VENDOR_DESC, Text(rig->Oid.Cfg.VendorDesc, rig->Oid.Cfg.VendorDescLen));
    EXPECT_EQ(QX_BUILTIN_WPS_DEVICE_NAME, Text(rig->Wps.Cfg.DeviceName, rig->Wps.Cfg.DeviceNameLen));
    EXPECT_EQ(19, rig->Wps.Cfg.DeviceNameLen);
    EXPECT_EQ("XXX", Text(rig->Sta.Cfg.CountryCode, COUNTRY_CODE_LEN));
    EXPECT_EQ(0, rig->Oid.Cfg.KarselSsidValid);
    EXPECT_EQ(0, rig->Chip.Cfg.CurrentAddressValid);
    EXPECT_EQ(0, rig->Sta.Cfg.SsidLen);
    EXPECT_EQ(0, rig->TxPower.Cfg.ExtPwrTabFileNameLen);
    // An empty key still carries a cipher: length 0 goes with WEP128, not with a "none" value.
    // Code that wants to know whether a key exists has to look at the length.
    for (const CipherKey& key : rig->Security.Cfg.SharedKey) {
        EXPECT_EQ(0, key.KeyLen);
        EXPECT_EQ(CIPHER_WEP128, key.CipherAlg);
    }
    // Relies on the capture having all trace flags on; with fewer flags the line could be missing
    // even though a key was installed.
    EXPECT_FALSE(trace.Any("shared key wcid")) << "an empty default key is not installed";
    EXPECT_EQ(0, rig->Security.Cfg.DefaultKeyIndex);
    EXPECT_EQ(REG_ENCODED_KEY_DEFAULT, rig->Security.Cfg.EncodedStringKey);
}

// The row decides the type, not the form in the registry. Integers and strings are converted in
// both directions: "3" becomes 3 for the DTIM period, and the integer 4711 becomes a
// four-character SSID.
TEST(LifecycleRegistryRead, ValueTypesAsTheRegistryHoldsThem) {
    RegistryRig rig;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read("Channel = 11\n"
                                            "RtsThresh = 0x200\n"       // hexadecimal integer
                                            "DtimPeriod = \"3\"\n"       // a string read as an integer
                                            "SSID = 4711\n"              // an integer read as a string
                                            "CCX2Control = 0x80000000\n"));
    EXPECT_EQ(11, rig->Sta.Cfg.Channel.Read());
    EXPECT_EQ(0x200, rig->Data.Cfg.RtsThreshold);
    EXPECT_EQ(3, rig->Ap.Cfg.DtimPeriod);
    EXPECT_EQ("4711", Text(rig->Sta.Cfg.Ssid, rig->Sta.Cfg.SsidLen));
    // Only the top bit is compared, since the roaming fix-up may change lower parts of this word.
    // The bit shows that a value above the signed range arrives intact.
    EXPECT_EQ(0x80000000u, rig->Ext.Cfg.CcxControlWord.Read() & 0x80000000u);
}

// A value out of range is replaced by the row's default, not by the nearest bound: FragThresh 255
// gives 2346, while 256, the lower bound, is kept. The key number counts from 1 in the registry
// and from 0 in the adapter, so 4 becomes 3, and both 0 and 5 end at index 0.
TEST(LifecycleRegistryRead, OutOfRangeValuesTakeTheRowDefault) {
    const struct {
        const char* line;
        // Lambdas without captures convert to this plain function pointer, so each row can name
        // its own field and hand it back as a ULONG, whatever its width.
        ULONG (*read)(QXMPAdapter*);
        ULONG expected;
    } cases[] = {
        {"Channel = 197", [](QXMPAdapter* a) -> ULONG { return a->Sta.Cfg.Channel.Read(); }, 1},
        {"Channel = -1", [](QXMPAdapter* a) -> ULONG { return a->Sta.Cfg.Channel.Read(); }, 1},
        {"FragThresh = 255", [](QXMPAdapter* a) -> ULONG { return a->Data.Cfg.FragThreshold; }, 2346},
        {"FragThresh = 256", [](QXMPAdapter* a) -> ULONG { return a->Data.Cfg.FragThreshold; }, 256},
        {"RtsThresh = 0", [](QXMPAdapter* a) -> ULONG { return a->Data.Cfg.RtsThreshold; }, 2347},
        {"WEPKeyUse = 0", [](QXMPAdapter* a) -> ULONG { return a->Security.Cfg.DefaultKeyIndex; }, 0},
        {"WEPKeyUse = 5", [](QXMPAdapter* a) -> ULONG { return a->Security.Cfg.DefaultKeyIndex; }, 0},
        {"WEPKeyUse = 4", [](QXMPAdapter* a) -> ULONG { return a->Security.Cfg.DefaultKeyIndex; }, 3},
        {"CountryTargetTxPowerMode = 6",
         [](QXMPAdapter* a) -> ULONG { return a->TxPower.Cfg.TxPowerLimitMode; }, 0},
        {"CountryTargetTxPowerMode = 5",
         [](QXMPAdapter* a) -> ULONG { return a->TxPower.Cfg.TxPowerLimitMode; }, 5},
        {"TxPowerDefault = 101",
         [](QXMPAdapter* a) -> ULONG { return a->Radio.Cfg.TxPowerPercentage; }, TX_POWER_PERCENT_AUTO},
        {"TxPowerDefault = 40", [](QXMPAdapter* a) -> ULONG { return a->Radio.Cfg.TxPowerPercentage; }, 40},
        {"DtimPeriod = 0", [](QXMPAdapter* a) -> ULONG { return a->Ap.Cfg.DtimPeriod; }, 1},
        {"LEDConfig = 0x10000", [](QXMPAdapter* a) -> ULONG { return a->Chip.Cfg.LedConfigRegistry[0]; }, 0},
        {"LowerMCSRateBound = 0x2A", [](QXMPAdapter* a) -> ULONG { return a->Rate.Cfg.LowerMcsRateBound; }, 0x2A},
        {"Encryption = 10", [](QXMPAdapter* a) -> ULONG { return a->Security.Cfg.EncryptionStatus.Read(); }, 1},
        {"Encryption = 9", [](QXMPAdapter* a) -> ULONG { return a->Security.Cfg.EncryptionStatus.Read(); }, 9},
        {"LimitedTableCfg = 2", [](QXMPAdapter* a) -> ULONG { return a->Rate.Cfg.LimitedTableCfg; }, 0},
        {"LimitedTableCfg = 1", [](QXMPAdapter* a) -> ULONG { return a->Rate.Cfg.LimitedTableCfg; }, 1},
    };
    for (const auto& c : cases) {
        // A new rig for each row keeps a value set by one row from passing as the result of the
        // next.
        RegistryRig rig;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read(std::string(c.line) + "\n"));
        EXPECT_EQ(c.expected, c.read(rig.ad())) << c.line;
    }
}

// Hands the table routine three rows of its own with a required one in the middle that the
// registry lacks. The numbers at the end of a row are field size, default, minimum and maximum.
TEST(LifecycleRegistryRead, AMissingRequiredRowStopsTheRead) {
    RegistryRig rig;
    rig.Load("Channel = 9\nDtimPeriod = 4\n");
    const RegParamEntry table[] = {
        {NDIS_STRING_CONST("Channel"), 0, NdisParameterInteger, offsetof(QXMPAdapter, Sta.Cfg.Channel), 1, 1, 0, 196},
        {NDIS_STRING_CONST("BeaconInterval"), 1, NdisParameterInteger, offsetof(QXMPAdapter, Sta.Cfg.BeaconPeriod),
         2, 100, 20, 1000},
        {NDIS_STRING_CONST("DtimPeriod"), 0, NdisParameterInteger, offsetof(QXMPAdapter, Ap.Cfg.DtimPeriod), 1, 1, 1,
         255},
    };
    NDIS_STATUS status = NDIS_STATUS_FAILURE;
    NDIS_HANDLE config = nullptr;
    NdisOpenConfiguration(&status, &config, rig.context());
    ASSERT_EQ(NDIS_STATUS_SUCCESS, status);
    // A marker that is neither the registry's 4 nor the default 1, so a write of either kind to
    // this row would show.
    rig->Ap.Cfg.DtimPeriod = 77;
    // The last argument is the number of rows and has to match the table above.
    EXPECT_EQ(NDIS_STATUS_FAILURE, NICReadRegParameterTable(rig.ad(), config, table, 3));
    // The caller opened the configuration and closes it here, although the table read failed.
    NdisCloseConfiguration(config);
    // Rows before the missing one keep what was read; a failed read is not rolled back.
    EXPECT_EQ(9, rig->Sta.Cfg.Channel.Read());
    EXPECT_EQ(77, rig->Ap.Cfg.DtimPeriod) << "rows after the missing one are not read";
}

// Checks the four routines that open the configuration on their own. The readers leave the
// settings at their defaults, and the two writers return the status of the failed open and store
// nothing.
TEST(LifecycleRegistryRead, ConfigurationThatCannotBeOpened) {
    RegistryRig rig;
    rig.Load("SafelyRemoveOff = 1\nSSID = \"net\"\n");
    UserCfgInit(rig.ad());
    // Armed once, and the checks below expect the three later routines to fail to open as well.
    rig.host().FailOpenConfiguration(NDIS_STATUS_RESOURCES);
    EXPECT_EQ(NDIS_STATUS_RESOURCES, NICReadRegParameters(rig.ad(), rig.context()));
    EXPECT_EQ(0, rig->Sta.Cfg.SsidLen);
    EXPECT_EQ(3, rig->Sta.Cfg.PhyMode) << "the defaults stay as they were";
    // The text holds a 1, but a value that cannot be read counts as off.
    EXPECT_FALSE(QXMPReadSafelyRemoveOff(rig.ad(), rig.context()));
    EXPECT_EQ(NDIS_STATUS_RESOURCES, QXMPWriteUsbSpeedSwitchCount(rig.ad(), rig.context(), 1));
    EXPECT_EQ(NDIS_STATUS_RESOURCES, QXMPWriteMaxPlatformUsbSpeed(rig.ad(), rig.context(), 2));
    EXPECT_FALSE(rig.registry().Get("UsbSpeedSwitchCount").has_value());
    EXPECT_FALSE(rig.registry().Get("MaxPlatformUsbSpeed").has_value());
}

// Covers the routines that handle a single value and need neither the defaults nor the table read.
// The result is a clean TRUE for any non-zero value: 0x80000000 would turn into 0 if it were
// simply cut to a BOOLEAN.
TEST(LifecycleRegistryRead, SafelyRemoveOffAndTheSpeedWrites) {
    const struct {
        const char* text;
        BOOLEAN expected;
    } cases[] = {{"", FALSE}, {"SafelyRemoveOff = 0", FALSE}, {"SafelyRemoveOff = 1", TRUE},
                 {"SafelyRemoveOff = 0x80000000", TRUE}, {"SafelyRemoveOff = \"7\"", TRUE}};
    for (const auto& c : cases) {
        RegistryRig rig;
        rig.Load(c.text);
        EXPECT_EQ(c.expected, QXMPReadSafelyRemoveOff(rig.ad(), rig.context())) << c.text;
        EXPECT_EQ(0, rig.host().OpenConfigurationCount());
    }
    // Starts from an empty registry, so the two values found afterwards were created by the
    // writes.
    RegistryRig rig;
    // More than 16 bits on purpose: 0x12345 must be stored as 0x2345.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, QXMPWriteUsbSpeedSwitchCount(rig.ad(), rig.context(), 0x12345));
    EXPECT_EQ(NDIS_STATUS_SUCCESS, QXMPWriteMaxPlatformUsbSpeed(rig.ad(), rig.context(), 3));
    auto count = rig.registry().Get("UsbSpeedSwitchCount");
    auto speed = rig.registry().Get("MaxPlatformUsbSpeed");
    ASSERT_TRUE(count && speed);
    EXPECT_FALSE(count->isString);
    EXPECT_EQ(0x2345u, count->integer) << "the low 16 bits";
    EXPECT_EQ(3u, speed->integer);
    EXPECT_EQ(0, rig.host().OpenConfigurationCount());
}

// Two adapters share one driver instance and are read one after the other. The second names no
// strings, so it must get an empty SSID and the built-in description, not the texts read for the
// first.
TEST(LifecycleRegistryRead, StringSlotsAreReinitialisedForEveryAdapter) {
    RegistryRig first;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, first.Read("SSID = \"alpha\"\nVendorDesc = \"Lab adapter\"\n"));
    EXPECT_EQ("alpha", Text(first->Sta.Cfg.Ssid, first->Sta.Cfg.SsidLen));
    // A second adapter of the same driver instance, with a key that names no strings.
    RegistryRig second;
    // Links both adapters to the same driver instance before the second read; with separate
    // instances nothing could be carried over and the test would prove nothing.
    second->Lifecycle.Driver = first->Lifecycle.Driver;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, second.Read());
    EXPECT_EQ(0, second->Sta.Cfg.SsidLen);
    EXPECT_EQ(QX_BUILTIN_VENDOR_DESC, Text(second->Oid.Cfg.VendorDesc, second->Oid.Cfg.VendorDescLen));
    EXPECT_EQ("alpha", Text(first->Sta.Cfg.Ssid, first->Sta.Cfg.SsidLen)) << "the first kept its copy";
}

// ---- Texts ----

TEST(LifecycleRegistryTexts, LongStringsAreCutToTheirSlot) {
    RegistryRig rig;
    const std::string ssid40(40, 's');
    // The tail differs from the filler, so the cut must fall exactly after 64 characters: one more
    // and the 'E' would show.
    const std::string desc70 = std::string(64, 'd') + "EXTRA!";
    const std::string karsel40 = std::string(32, 'k') + "12345678";
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read("SSID = " + Quoted(ssid40) + "\nVendorDesc = " + Quoted(desc70) +
                                            "\nKarselSSID = " + Quoted(karsel40) + "\n"));
    EXPECT_EQ(std::string(32, 's'), Text(rig->Sta.Cfg.Ssid, rig->Sta.Cfg.SsidLen));
    EXPECT_EQ(std::string(64, 'd'), Text(rig->Oid.Cfg.VendorDesc, rig->Oid.Cfg.VendorDescLen));
    EXPECT_EQ(1, rig->Oid.Cfg.KarselSsidValid);
    EXPECT_EQ(std::string(32, 'k'), Text(rig->Oid.Cfg.KarselSsid, rig->Oid.Cfg.KarselSsidLen));
    // The reconnect SSID is not a copy of the SSID: its length is set to the maximum while all its
    // bytes are zero.
    EXPECT_EQ(MAX_SSID_LEN, rig->Sta.Cfg.AutoReconnectSsidLen);
    EXPECT_EQ(std::string(32, '\0'), Text(rig->Sta.Cfg.AutoReconnectSsid, 32));
}

// The length decides whether the address is used: 12 or 13 characters are accepted, 11 and 14 are
// not. A thirteenth character is ignored, so both accepted texts give the same six bytes. Digits
// may be in either case.
TEST(LifecycleRegistryTexts, NetworkAddressOverridesOnlyWith12Or13Characters) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {{"00A0C5123456", true}, {"00a0c51234567", true}, {"00A0C512345", false},
                 {"00A0C5123456FF", false}, {"", false}};
    for (const auto& c : cases) {
        RegistryRig rig;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read(std::string("NetworkAddress = ") + Quoted(c.text) + "\n"));
        EXPECT_EQ(c.valid ? 1 : 0, rig->Chip.Cfg.CurrentAddressValid) << c.text;
        if (c.valid) {
            const UCHAR expected[6] = {0x00, 0xA0, 0xC5, 0x12, 0x34, 0x56};
            EXPECT_EQ(0, std::memcmp(expected, rig->Chip.Cfg.CurrentAddress, 6)) << c.text;
        }
    }
}

// Up to three characters are taken and padded with zeros. Four characters are refused and not cut,
// unlike a long SSID, and give the same "XXX" as an empty text.
TEST(LifecycleRegistryTexts, CountryCode) {
    const struct {
        const char* text;
        // A std::string with an explicit length, because the padding zeros belong to the expected
        // value and a plain literal would end at the first one.
        std::string expected;
    } cases[] = {{"US", std::string("US\0", 3)}, {"DEU", "DEU"}, {"J", std::string("J\0\0", 3)},
                 {"ABCD", "XXX"}, {"", "XXX"}};
    for (const auto& c : cases) {
        RegistryRig rig;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read(std::string("CountryCodeString = ") + Quoted(c.text) + "\n"));
        EXPECT_EQ(c.expected, Text(rig->Sta.Cfg.CountryCode, COUNTRY_CODE_LEN)) << c.text;
    }
}

// A name is refused if it holds a backslash, a slash or a colon, or starts with a dot, so it
// cannot lead out of the directory the file is looked up in. Dashes, underscores and an inner dot
// are allowed.
TEST(LifecycleRegistryTexts, PowerTableFileMustBeABareFileName) {
    const struct {
        const char* text;
        const char* expected;  // null: refused
    } cases[] = {{"PwrTableE1F6.dat", "PwrTableE1F6.dat"},
                 {"custom_table-2.bin", "custom_table-2.bin"},
                 {"..\\\\Windows\\\\system.ini", nullptr},
                 {"tables/PwrTable.dat", nullptr},
                 {"C:PwrTable.dat", nullptr},
                 {".hidden", nullptr},
                 {"", nullptr}};
    for (const auto& c : cases) {
        RegistryRig rig;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read(std::string("ExtPwrTableFile = ") + Quoted(c.text) + "\n"));
        const TxPowerSettings& txp = rig->TxPower.Cfg;
        if (c.expected == nullptr) {
            // A refused name is recognised by its length of 0, the same state as when no name is
            // given.
            EXPECT_EQ(0, txp.ExtPwrTabFileNameLen) << c.text;
        } else {
            EXPECT_EQ(std::strlen(c.expected), txp.ExtPwrTabFileNameLen);
            EXPECT_STREQ(c.expected, txp.ExtPwrTabFileName);
        }
    }
}

// The access point's default WAPI key: the well-known ten digits when the value is absent,
// the registry's value when it is 1 to 10 printable characters, no default key otherwise.
TEST(LifecycleRegistryTexts, WapiDefaultKeyIsReadOrRefused) {
    const struct {
        const char* name;
        std::string line;       // empty: no value in the registry
        const char* expected;   // null: refused, no default key
    } cases[] = {
        {"absent: the built-in digits", "", "1234567890"},
        {"ten digits", "WapiDefaultKey = \"0987654321\"\n", "0987654321"},
        {"one character", "WapiDefaultKey = \"k\"\n", "k"},
        {"printable punctuation and space", "WapiDefaultKey = \"a b~!\"\n", "a b~!"},
        {"eleven characters", "WapiDefaultKey = \"12345678901\"\n", nullptr},
        {"longer than the slot", "WapiDefaultKey = \"" + std::string(80, 'x') + "\"\n", nullptr},
        {"empty", "WapiDefaultKey = \"\"\n", nullptr},
        {"a control character", "WapiDefaultKey = \"12\\t45\"\n", nullptr},
    };
    for (const auto& c : cases) {
        // Adds the row's name to the failure messages in this pass; several of the texts would be
        // hard to recognise.
        SCOPED_TRACE(c.name);
        RegistryRig rig;
        // The row holds the complete line and not just the text, so that an absent value and an
        // empty one can be told apart: the first gives the built-in digits, the second no key.
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read(c.line));
        const WapiAdapterState& wapi = rig->Security.Wapi;
        if (c.expected == nullptr) {
            EXPECT_EQ(0, wapi.ApDefaultPskRead);
            // The whole slot must be zero after a refusal. Eleven characters may not leave the
            // first ten behind as a shorter key.
            EXPECT_EQ(std::string(sizeof(wapi.ApDefaultPsk), '\0'), Text(wapi.ApDefaultPsk, sizeof(wapi.ApDefaultPsk)));
        } else {
            EXPECT_EQ(1, wapi.ApDefaultPskRead);
            // The string comparison also needs a zero after the last character, even for a key of
            // the full ten.
            EXPECT_STREQ(c.expected, reinterpret_cast<const char*>(wapi.ApDefaultPsk));
        }
        EXPECT_EQ(0, wapi.ApWapiPskLen) << "the access point's own key is not set from the default";
    }
}

// Registry texts replace the built-in ones, which are written first when the key is empty.
TEST(LifecycleRegistryTexts, WpsDeviceNameAndVendorDescriptionFromTheRegistry) {
    RegistryRig rig;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read("WPSDevName = \"Kitchen\"\nVendorDesc = \"Lab\"\n"));
    EXPECT_EQ("Kitchen", Text(rig->Wps.Cfg.DeviceName, rig->Wps.Cfg.DeviceNameLen));
    // The name has seven characters, so index 7 must be the terminator; a rest of the 19-character
    // built-in name would show here.
    EXPECT_EQ(0, rig->Wps.Cfg.DeviceName[7]);
    EXPECT_EQ("Lab", Text(rig->Oid.Cfg.VendorDesc, rig->Oid.Cfg.VendorDescLen));
    EXPECT_EQ(0, rig->Oid.Cfg.VendorDesc[3]);
}

// ---- Shared keys ----

TEST(LifecycleRegistryKeys, KeyLengthsCiphersAndRefusals) {
    // Two hex digits make a byte, and the byte count decides: 5 gives WEP64, while 13 and 16 give
    // WEP128. Texts of 17 and 32 bytes are refused as a whole, not shortened, and look the same as
    // an empty key.
    const struct {
        std::string text;
        UCHAR length;
        UCHAR cipher;
        const char* bytesHex;  // the key bytes expected, in the text's own digits
    } cases[] = {
        {"0123456789", 5, CIPHER_WEP64, "0123456789"},
        {"0123456789abcdef0123456789", 13, CIPHER_WEP128, "0123456789ABCDEF0123456789"},
        {"00112233445566778899AABBCCDDEEFF", 16, CIPHER_WEP128, "00112233445566778899AABBCCDDEEFF"},
        {"0123456789A", 5, CIPHER_WEP64, "0123456789"},                 // odd: the last one is lost
        {"", 0, CIPHER_WEP128, ""},
        {"00112233445566778899AABBCCDDEEFF00", 0, CIPHER_WEP128, ""},  // 17 bytes: refused
        {std::string(64, 'A'), 0, CIPHER_WEP128, ""},                  // 32 bytes: refused
        {Encode("1A2B3C4D5E", 0x77), 5, CIPHER_WEP64, "1A2B3C4D5E"},    // decoded first
    };
    for (const auto& c : cases) {
        RegistryRig rig;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read("WEPKey2 = " + Quoted(c.text) + "\n"));
        // The registry numbers its keys from 1, the array from 0.
        const CipherKey& key = rig->Security.Cfg.SharedKey[1];
        EXPECT_EQ(c.length, key.KeyLen) << c.text;
        EXPECT_EQ(c.cipher, key.CipherAlg) << c.text;
        // Starts as zeros and is compared over the full key field, so bytes left behind after a
        // short or refused key are found. In rows of length 0 it stays all zero.
        UCHAR expected[CIPHER_KEY_LEN] = {};
        QXMPHexStringToBytes(reinterpret_cast<const UCHAR*>(c.bytesHex), expected, c.length);
        EXPECT_EQ(0, std::memcmp(expected, key.Key, CIPHER_KEY_LEN)) << c.text << ": key bytes, zero beyond";
    }
}

// A string that does not pass the check is not rejected. Its 26 characters are taken as they
// stand, which makes 13 bytes and so WEP128, where the decoded text would have given 5 bytes and
// WEP64.
TEST(LifecycleRegistryKeys, AStringWithAWrongCheckByteIsUsedAsPlainText) {
    std::string text = Encode("0123456789", 0x90);  // 26 characters once encoded
    // Changes only the last digit, and always to a different one, so the check byte no longer fits
    // the key byte.
    text.back() = text.back() == '0' ? '1' : '0';
    RegistryRig rig;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read("WEPKey1 = " + Quoted(text) + "\n"));
    EXPECT_EQ(13, rig->Security.Cfg.SharedKey[0].KeyLen);
    EXPECT_EQ(CIPHER_WEP128, rig->Security.Cfg.SharedKey[0].CipherAlg);
}

// The legacy MAC map of the rig's chip: shared keys at 0x6C00 + 32 x slot, their mode nibbles
// in the word at 0x7000 (key k of BSS 0 at bit 4 k), the IV/EIV entries at 0x6000 + 8 x WCID
// and the attribute words at 0x6800 + 4 x WCID.
constexpr uint16_t LEGACY_SHARED_KEYS = 0x6C00;
constexpr uint16_t LEGACY_KEY_MODES = 0x7000;
constexpr uint16_t LEGACY_IV_EIV = 0x6000;
constexpr uint16_t LEGACY_ATTRIBUTES = 0x6800;

// Fills all four keys, selects each in turn and looks at the chip's memory. For WEPKeyUse 3 the
// index is 2: the key must be at 0x6C40, its mode at bit 8 of the mode word, and the other three
// slots must be empty.
TEST(LifecycleRegistryKeys, OnlyTheDefaultKeyIsInstalled) {
    for (UCHAR use = 1; use <= 4; ++use) {
        RegistryRig rig;
        std::string text = "WEPKeyUse = " + std::to_string(use) + "\n";
        // Odd keys get 10 digits and even ones 26, so the cipher changes from round to round and a
        // fixed mode value would be caught.
        for (int k = 1; k <= 4; ++k) text += "WEPKey" + std::to_string(k) + " = \"" + std::string(k % 2 ? 10 : 26, '1') + "\"\n";
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read(text));
        const UCHAR index = use - 1;
        EXPECT_EQ(index, rig->Security.Cfg.DefaultKeyIndex);
        const CipherKey& key = rig->Security.Cfg.SharedKey[index];
        const UCHAR cipher = key.CipherAlg;
        // One key goes to the hardware: the default one, in its slot of BSS 0, with its nibble.
        for (UCHAR slot = 0; slot < 4; ++slot) {
            // Reads the 16 key bytes at the start of a 32-byte slot; a shorter key is expected to
            // be followed by zeros.
            const std::vector<uint8_t> bytes = rig.device().ReadMacBytes(static_cast<uint16_t>(LEGACY_SHARED_KEYS + 32 * slot), 16);
            if (slot == index)
                EXPECT_EQ(std::vector<uint8_t>(key.Key, key.Key + 16), bytes) << int(use);
            else
                EXPECT_EQ(std::vector<uint8_t>(16, 0), bytes) << int(use) << " slot " << int(slot);
        }
        // The whole word is compared, so the mode nibbles of the other three keys must be 0.
        EXPECT_EQ(uint32_t(cipher) << (4 * index), rig.device().ReadMac32(LEGACY_KEY_MODES)) << int(use);
        // The access point's WCID 1: IV with the key index in bits 30-31, the shared keys of BSS 0.
        EXPECT_EQ(uint32_t(index) << 30, rig.device().ReadMac32(LEGACY_IV_EIV + 8)) << int(use);
        // The second word of the same eight-byte entry, the EIV, which WEP does not use.
        EXPECT_EQ(0u, rig.device().ReadMac32(LEGACY_IV_EIV + 12)) << int(use);
        // The cipher starts at bit 1, so bit 0 has to be 0 in this word.
        EXPECT_EQ(uint32_t(cipher) << 1, rig.device().ReadMac32(LEGACY_ATTRIBUTES + 4)) << int(use);
    }
}

// Three ways to end with no key: no digits, 34 digits (17 bytes) and 64 digits (32 bytes). For all
// of them the key slot, the mode word and the entries of WCID 1 must stay untouched.
TEST(LifecycleRegistryKeys, EmptyOrRefusedDefaultKeyIsNotInstalled) {
    const std::string texts[] = {"", std::string(34, 'B'), std::string(64, 'C')};
    for (const std::string& text : texts) {
        RegistryRig rig;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read("WEPKeyUse = 3\nWEPKey3 = " + Quoted(text) + "\n"));
        EXPECT_EQ(0, rig->Security.Cfg.SharedKey[2].KeyLen);
        // Looks at all 32 bytes of the slot and not only the key part, as nothing at all may be
        // written here.
        EXPECT_EQ(std::vector<uint8_t>(32, 0), rig.device().ReadMacBytes(LEGACY_SHARED_KEYS + 32 * 2, 32)) << text.size();
        EXPECT_EQ(0u, rig.device().ReadMac32(LEGACY_KEY_MODES)) << text.size();
        EXPECT_EQ(0u, rig.device().ReadMac32(LEGACY_IV_EIV + 8)) << text.size();
        EXPECT_EQ(0u, rig.device().ReadMac32(LEGACY_ATTRIBUTES + 4)) << text.size();
    }
}

// Without a WEPKeyUse line the first key is the default, so the trace covers both reading the key
// and installing it in the hardware.
TEST(LifecycleRegistryKeys, KeyBytesNeverReachTheTrace) {
    TraceCapture trace;
    RegistryRig rig;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read("WEPKey1 = \"C0FFEE1234\"\n"));
    for (const auto& line : qx::trace::CapturedTraceLines()) {
        std::string lower = line;
        // Lower case lets one search text match hex output in either case. The two searches cover
        // bytes printed together and bytes separated by spaces.
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        EXPECT_EQ(std::string::npos, lower.find("c0ffee")) << line;
        EXPECT_EQ(std::string::npos, lower.find("c0 ff ee")) << line;
    }
}

// The other strings are decoded with this setting, so it has to be known before any of them is
// read. The same encoded text is tried with its own key, then with the default one.
TEST(LifecycleRegistryKeys, TheEncodedStringKeySettingIsReadFirst) {
    // Check value 0xF0 above step 0x11, together 0xF011.
    const ULONG otherKey = (0x0F0 << 8) | 0x11;
    const std::string withOther = Encode("A1B2C3D4E5", 0x40, otherKey);
    {
        RegistryRig rig;
        // The number is written in decimal, 61457, which the registry text takes as well as
        // hexadecimal.
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read("EncodedStringKey = " + std::to_string(otherKey) +
                                                "\nWEPKey1 = " + Quoted(withOther) + "\n"));
        EXPECT_EQ(otherKey, rig->Security.Cfg.EncodedStringKey);
        EXPECT_EQ(5, rig->Security.Cfg.SharedKey[0].KeyLen);
        // The first byte proves that the text was decoded; the length alone would not show that
        // the right mask was used.
        EXPECT_EQ(0xA1, rig->Security.Cfg.SharedKey[0].Key[0]);
    }
    {
        // Under the default key the same string is not encoded: 26 characters of plain text.
        RegistryRig rig;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read("WEPKey1 = " + Quoted(withOther) + "\n"));
        EXPECT_EQ(13, rig->Security.Cfg.SharedKey[0].KeyLen);
    }
    {
        // A check value above 510 cannot be met: the default key applies.
        RegistryRig rig;
        // The upper part is 0x1FF, or 511. The key byte and the check byte add up to at most 255 +
        // 255 = 510, so no string could pass, and the setting is replaced. The key text is
        // therefore encoded with the default.
        ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Read("EncodedStringKey = 0x1FF00\nWEPKey1 = " +
                                                Quoted(Encode("0102030405", 0xA0)) + "\n"));
        EXPECT_EQ(REG_ENCODED_KEY_DEFAULT, rig->Security.Cfg.EncodedStringKey);
        EXPECT_EQ(5, rig->Security.Cfg.SharedKey[0].KeyLen);
    }
}
