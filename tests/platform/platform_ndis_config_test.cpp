// The adapter registry: its text form, NDIS's integer-from-string conversion, and the
// configuration calls on top of it.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/ndis/ndis.h"
#include "platform/ndis/ndis_host.h"
#include "tests/support/platform_ndis_support.h"

using namespace qx::platform::ndis;
using qx_ndis_test::WideName;

namespace {

// Checks the adapter settings from their text form up to the NDIS calls that read and write them.
// This sample text is first loaded straight into a RegistryStore, then through ConfiguredAdapter,
// which opens a configuration handle on an adapter's own store. Lookups ignore case, while the
// stored name keeps the spelling it was first given. The two layers treat bad numbers differently:
// the text loader rejects the line with an error, whereas converting a stored string on read
// yields whatever digits could be parsed, or 0.
const char* kRegistryText = R"(# adapter settings
OpMode = 1
Channel = 0x0B          # written in hexadecimal
RtsThresh = -1
SSID = "lab net # 2"
VendorDesc = "say \"hi\" \\ bye"
Empty = ""
2G256QAM = 0
)";

}  // namespace

TEST(NdisRegistryText, LoadsEveryValueType) {
    RegistryStore store;
    RegistryStore::LoadResult result = store.LoadText(kRegistryText);
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.errors.empty());
    // Seven settings count; the comment line does not.
    EXPECT_EQ(7u, result.loaded);

    EXPECT_EQ(1u, store.Get("OpMode")->integer);
    EXPECT_FALSE(store.Get("OpMode")->isString);
    EXPECT_EQ(11u, store.Get("Channel")->integer);
    // The store remembers that the value was written in hexadecimal, so that saving can use the
    // same notation.
    EXPECT_TRUE(store.Get("Channel")->hex);
    // Negative numbers are kept as their 32-bit two's complement pattern, so -1 becomes
    // 0xFFFFFFFF.
    EXPECT_EQ(0xFFFFFFFFu, store.Get("RtsThresh")->integer);
    // A # inside quotes belongs to the value; outside them it starts a comment, as on the Channel
    // line.
    EXPECT_EQ(u"lab net # 2", store.Get("SSID")->text);
    EXPECT_EQ(u"say \"hi\" \\ bye", store.Get("VendorDesc")->text);
    // An empty quoted value is a present string, unlike a name with nothing after the equals sign,
    // which is an error.
    EXPECT_TRUE(store.Get("Empty")->isString);
    EXPECT_EQ(u"", store.Get("Empty")->text);
    EXPECT_EQ(0u, store.Get("2G256QAM")->integer);
    // Names come back in the order of the text, not sorted.
    EXPECT_EQ((std::vector<std::string>{"OpMode", "Channel", "RtsThresh", "SSID", "VendorDesc", "Empty", "2G256QAM"}),
              store.Names());
}

TEST(NdisRegistryText, MalformedLinesAreReportedAndSkipped) {
    struct Case {
        const char* line;
        const char* reason;
    };
    // The numeric limits are tested one step outside the range: 4294967296 is 2^32, and
    // -2147483649 is one below the smallest signed 32-bit value. Trailing characters make an
    // integer bad instead of being dropped.
    const Case cases[] = {
        {"NoEquals 5", "expected Name = value"},
        {"= 5", "missing name"},
        {"Bad Name = 5", "bad character in name"},
        {"Value =", "missing value"},
        {"Value = abc", "bad integer"},
        {"Value = 12abc", "bad integer"},
        {"Value = 4294967296", "out of range"},
        {"Value = -2147483649", "out of range"},
        {"Value = 0x100000000", "above 0xFFFFFFFF"},
        {"Value = 0xG1", "bad hexadecimal"},
        {"Value = \"open", "unterminated string"},
        {"Value = \"a\" b", "after the closing quote"},
        {"Value = \"\\q\"", "unknown escape"},
        {"Value = \"\xff\"", "not valid UTF-8"},
    };
    for (const Case& k : cases) {
        RegistryStore store;
        std::string text = std::string("Before = 1\n\n") + k.line + "\nAfter = 2\n";
        RegistryStore::LoadResult result = store.LoadText(text);
        EXPECT_FALSE(result.ok) << k.line;
        ASSERT_EQ(1u, result.errors.size()) << k.line;
        // A find result of 0 means the message begins with the line number.
        EXPECT_EQ(0u, result.errors[0].find("line 3: ")) << result.errors[0];
        EXPECT_NE(std::string::npos, result.errors[0].find(k.reason)) << result.errors[0];
        EXPECT_EQ(2u, store.Size()) << k.line;
        EXPECT_EQ(2u, store.Get("After")->integer) << k.line;
    }
}

TEST(NdisRegistryText, DuplicateNameInOneTextKeepsTheFirst) {
    RegistryStore store;
    // The names differ only in case and so are the same setting. The second line is reported and
    // the value stays 1.
    RegistryStore::LoadResult result = store.LoadText("Channel = 1\nCHANNEL = 6\n");
    EXPECT_FALSE(result.ok);
    ASSERT_EQ(1u, result.errors.size());
    EXPECT_NE(std::string::npos, result.errors[0].find("line 2: duplicate"));
    EXPECT_EQ(1u, store.Get("channel")->integer);
    // A later text may replace it.
    EXPECT_TRUE(store.LoadText("channel = 6\n").ok);
    EXPECT_EQ(6u, store.Get("Channel")->integer);
    // The later load replaced the value in place and added no second entry.
    EXPECT_EQ(1u, store.Size());
}

TEST(NdisRegistryText, SaveTextReadsBackTheSameValues) {
    RegistryStore store;
    ASSERT_TRUE(store.LoadText(kRegistryText).ok);
    // A line break, a tab and quotes must be escaped on saving, or the value would not fit the
    // one-line form.
    store.SetString("Multi", std::string("line1\nline2\t\"q\""));
    store.SetInteger("NewHex", 0xABC, true);
    std::string saved = store.SaveText();
    // Numbers are written from the stored value, not the original text: 0x0B loses its leading
    // zero, and -1 comes back as unsigned decimal.
    EXPECT_NE(std::string::npos, saved.find("Channel = 0xB\n"));
    EXPECT_NE(std::string::npos, saved.find("RtsThresh = 4294967295\n"));

    RegistryStore again;
    RegistryStore::LoadResult result = again.LoadText(saved);
    ASSERT_TRUE(result.ok) << (result.errors.empty() ? "" : result.errors[0]);
    // Must hold before the loop, which looks up each name in both stores and dereferences the
    // results.
    ASSERT_EQ(store.Names(), again.Names());
    for (const std::string& name : store.Names()) {
        RegistryStore::Value a = *store.Get(name), b = *again.Get(name);
        EXPECT_EQ(a.isString, b.isString) << name;
        EXPECT_EQ(a.integer, b.integer) << name;
        EXPECT_EQ(a.hex, b.hex) << name;
        EXPECT_EQ(a.text, b.text) << name;
    }
}

TEST(NdisRegistryText, LoadFileReportsAnUnreadableFile) {
    RegistryStore store;
    RegistryStore::LoadResult result = store.LoadFile("/nonexistent/qx/registry.txt");
    EXPECT_FALSE(result.ok);
    // A file that cannot be read gives a failed result with one error, just like a bad line.
    EXPECT_EQ(1u, result.errors.size());
}

TEST(NdisRegistryText, IntegerFromStringAsNdisParsesIt) {
    struct Case {
        const char16_t* text;
        unsigned base;
        ULONG expected;
    };
    // Parsing skips leading blanks, takes a sign and stops at the first character that is no digit
    // in the base. So 1F gives 1 in base 10 but 31 in base 16. Text without digits gives 0, which
    // the caller cannot tell from a real zero.
    const Case cases[] = {
        {u"42", 10, 42},
        {u"  42", 10, 42},
        {u"+7", 10, 7},
        {u"-1", 10, 0xFFFFFFFF},
        {u"12abc", 10, 12},
        {u"1F", 10, 1},
        {u"1F", 16, 0x1F},
        {u"ff", 16, 0xFF},
        {u"FFFFFFFF", 16, 0xFFFFFFFF},
        {u"0x1F", 16, 0},  // no prefix: parsing stops at the 'x'
        {u"0x1F", 10, 0},
        {u"4294967296", 10, 0},  // wraps modulo 2^32
        {u"", 10, 0},
        {u"abc", 10, 0},
        {u"-", 10, 0},
    };
    for (const Case& k : cases) {
        std::u16string text(k.text);
        EXPECT_EQ(k.expected, ParseRegistryInteger(text, k.base))
            << std::string(text.begin(), text.end()) << " base " << k.base;
    }
}

// ---------------------------------------------------------------- configuration calls

namespace {

// Opens a configuration handle for the length of a test. `driver` is declared before `adapter`
// because the adapter setup takes its address, and the destructor body closes the handle while the
// adapter still exists.
struct ConfiguredAdapter {
    DRIVER_OBJECT driver{};
    MiniportAdapter adapter{AdapterSetup{&driver, nullptr, nullptr, nullptr, "cfg"}};
    NDIS_HANDLE config = nullptr;
    ConfiguredAdapter() {
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_TRUE(adapter.Registry().LoadText(kRegistryText).ok);
        // Stored as a string, so the result of an integer read depends on the base the caller asks
        // for.
        adapter.Registry().SetString("HexText", std::string("1F"));
        NDIS_STATUS status;
        NdisOpenConfiguration(&status, &config, adapter.WrapperConfigurationContext());
        EXPECT_EQ(NDIS_STATUS_SUCCESS, status);
    }
    ~ConfiguredAdapter() {
        if (config) NdisCloseConfiguration(config);
    }
    NDIS_STATUS Read(const char16_t* name, NDIS_PARAMETER_TYPE type, PNDIS_CONFIGURATION_PARAMETER* out) {
        // The keyword buffer lives only for this call; the record handed back through `out` is
        // used after it is gone.
        WideName keyword(name);
        NDIS_STATUS status;
        NdisReadConfiguration(&status, out, config, &keyword.value, type);
        return status;
    }
};

std::u16string Text(const NDIS_CONFIGURATION_PARAMETER* p) {
    // Length is in bytes and a UTF-16 unit takes two, so a Length of 4 means two characters.
    return std::u16string(p->ParameterData.StringData.Buffer, p->ParameterData.StringData.Length / 2);
}

}  // namespace

TEST(NdisConfiguration, ReadsEachTypeAsNdisDoes) {
    ConfiguredAdapter a;
    struct Case {
        const char16_t* keyword;
        NDIS_PARAMETER_TYPE asked;
        NDIS_PARAMETER_TYPE returned;
        ULONG integer;
        const char16_t* text;  // for string results
    };
    // The type asked for steers the conversion, but the type returned may differ: a stored integer
    // read as hexadecimal comes back as a plain integer. HexText gives 31 or 1 depending on the
    // base, a non-numeric SSID read as an integer succeeds with 0, and Channel read as a string is
    // decimal "11" although it was written in hexadecimal.
    const Case cases[] = {
        {u"OpMode", NdisParameterInteger, NdisParameterInteger, 1, nullptr},
        {u"Channel", NdisParameterHexInteger, NdisParameterInteger, 11, nullptr},
        {u"HexText", NdisParameterHexInteger, NdisParameterHexInteger, 0x1F, nullptr},
        {u"HexText", NdisParameterInteger, NdisParameterInteger, 1, nullptr},
        {u"SSID", NdisParameterInteger, NdisParameterInteger, 0, nullptr},
        {u"SSID", NdisParameterString, NdisParameterString, 0, u"lab net # 2"},
        {u"Channel", NdisParameterString, NdisParameterString, 0, u"11"},
        {u"opmode", NdisParameterInteger, NdisParameterInteger, 1, nullptr},
        {u"OPMODE", NdisParameterInteger, NdisParameterInteger, 1, nullptr},
        {u"ssid", NdisParameterString, NdisParameterString, 0, u"lab net # 2"},
    };
    for (const Case& k : cases) {
        std::u16string name(k.keyword);
        std::string label(name.begin(), name.end());
        PNDIS_CONFIGURATION_PARAMETER p = nullptr;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, a.Read(k.keyword, k.asked, &p)) << label;
        ASSERT_NE(nullptr, p) << label;
        EXPECT_EQ(k.returned, p->ParameterType) << label;
        if (k.text) {
            EXPECT_EQ(std::u16string(k.text), Text(p)) << label;
            // Looks one unit past Length: for "11" that is index 2, which must hold a terminating
            // zero.
            EXPECT_EQ(0, p->ParameterData.StringData.Buffer[p->ParameterData.StringData.Length / 2]) << label;
        } else {
            EXPECT_EQ(k.integer, p->ParameterData.IntegerData) << label;
        }
    }
}

TEST(NdisConfiguration, MissingKeywordFailsWithNoRecord) {
    ConfiguredAdapter a;
    // Starts as a non-null dummy, so the null found afterwards proves that the failing call wrote
    // it.
    PNDIS_CONFIGURATION_PARAMETER p = reinterpret_cast<PNDIS_CONFIGURATION_PARAMETER>(1);
    EXPECT_EQ(NDIS_STATUS_FAILURE, a.Read(u"SafelyRemoveOff", NdisParameterInteger, &p));
    EXPECT_EQ(nullptr, p);
    // A mere prefix of the existing OpMode must not match.
    EXPECT_EQ(NDIS_STATUS_FAILURE, a.Read(u"OpMod", NdisParameterInteger, &p));
}

TEST(NdisConfiguration, RecordsStayValidUntilTheHandleCloses) {
    ConfiguredAdapter a;
    PNDIS_CONFIGURATION_PARAMETER first = nullptr, second = nullptr;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, a.Read(u"SSID", NdisParameterString, &first));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, a.Read(u"VendorDesc", NdisParameterString, &second));
    // The second read must get a record of its own; reusing the first would change the text
    // checked next.
    EXPECT_NE(first, second);
    EXPECT_EQ(u"lab net # 2", Text(first));
    EXPECT_EQ(u"say \"hi\" \\ bye", Text(second));
}

TEST(NdisConfiguration, WritesAreSeenByLaterReadsAndSavedText) {
    ConfiguredAdapter a;
    NDIS_STATUS status;
    NDIS_CONFIGURATION_PARAMETER value{};
    value.ParameterType = NdisParameterInteger;
    value.ParameterData.IntegerData = 0x12345;  // a value above 16 bits is kept whole
    NDIS_STRING count = NDIS_STRING_CONST("UsbSpeedSwitchCount");
    NdisWriteConfiguration(&status, a.config, &count, &value);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, status);

    WideName name(u"ssid");
    NDIS_CONFIGURATION_PARAMETER text{};
    text.ParameterType = NdisParameterString;
    WideName newSsid(u"other");
    // Copies only the string descriptor, so `newSsid` must stay alive until the write is done.
    text.ParameterData.StringData = newSsid.value;
    NdisWriteConfiguration(&status, a.config, &name.value, &text);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, status);

    NDIS_CONFIGURATION_PARAMETER binary{};
    binary.ParameterType = NdisParameterBinary;
    // Aimed at the same name as the string just written, so the later read of "other" also shows
    // that the refused write changed nothing.
    NdisWriteConfiguration(&status, a.config, &name.value, &binary);
    EXPECT_EQ(NDIS_STATUS_NOT_SUPPORTED, status);

    PNDIS_CONFIGURATION_PARAMETER p;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, a.Read(u"usbspeedswitchcount", NdisParameterInteger, &p));
    EXPECT_EQ(0x12345u, p->ParameterData.IntegerData);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, a.Read(u"SSID", NdisParameterString, &p));
    EXPECT_EQ(u"other", Text(p));

    std::string saved = a.adapter.Registry().SaveText();
    EXPECT_NE(std::string::npos, saved.find("SSID = \"other\"\n"));  // keeps the stored name's case
    // An integer written through NDIS is saved in decimal: 0x12345 is 74565.
    EXPECT_NE(std::string::npos, saved.find("UsbSpeedSwitchCount = 74565\n"));
}

TEST(NdisConfiguration, OpenCanFailAndHandlesAreCounted) {
    DRIVER_OBJECT driver{};
    // Built by hand because ConfiguredAdapter opens a handle of its own, which would add one to
    // the count.
    MiniportAdapter adapter(AdapterSetup{&driver, nullptr, nullptr, nullptr, "cfg"});
    NDIS_STATUS status;
    NDIS_HANDLE h1 = nullptr, h2 = nullptr;
    adapter.FailOpenConfiguration(NDIS_STATUS_RESOURCES);
    NdisOpenConfiguration(&status, &h1, adapter.WrapperConfigurationContext());
    EXPECT_EQ(NDIS_STATUS_RESOURCES, status);
    EXPECT_EQ(nullptr, h1);
    // Passing the success status turns the injected failure off, so the next two opens go through.
    // The count of 2 shows that the failed open was not included.
    adapter.FailOpenConfiguration(NDIS_STATUS_SUCCESS);
    NdisOpenConfiguration(&status, &h1, adapter.WrapperConfigurationContext());
    NdisOpenConfiguration(&status, &h2, adapter.WrapperConfigurationContext());
    EXPECT_EQ(2, adapter.OpenConfigurationCount());
    NdisCloseConfiguration(h1);
    NdisCloseConfiguration(h2);
    EXPECT_EQ(0, adapter.OpenConfigurationCount());
}

TEST(NdisConfiguration, RegistryFileRoundTrip) {
    qx_ndis_test::TempSandbox dir;
    std::string path = dir.Root() + "/registry.txt";
    dir.Write(path, kRegistryText);
    RegistryStore store;
    ASSERT_TRUE(store.LoadFile(path).ok);
    // Added after loading and saved over the same file, so the second store must find both the new
    // setting and the old ones.
    store.SetInteger("MaxPlatformUsbSpeed", 2);
    ASSERT_TRUE(store.SaveFile(path));
    RegistryStore again;
    ASSERT_TRUE(again.LoadFile(path).ok);
    EXPECT_EQ(2u, again.Get("maxplatformusbspeed")->integer);
    EXPECT_EQ(u"lab net # 2", again.Get("SSID")->text);
}
