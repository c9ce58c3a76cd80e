// The host's OID client against a small fake miniport (answers at once, pended answers on a
// timer, a second completion), and its name table against the driver's OID header and the
// public NDIS header.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/irql.h"
#include "platform/kernel/timer_dpc.h"
#include "platform/ndis/ndis.h"
#include "platform/ndis/ndis_host.h"
#include "sim/host/machine.h"
#include "sim/host/oid_client.h"
#include "sim/host/oid_names.h"
#include "tests/support/source_dir.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define QX_TEST_ASAN 1
#endif
#endif

using namespace qx::platform::ndis;
using qx::platform::ClockNow;
using qx::platform::kTicksPerMs;
using qx::platform::kTicksPerSecond;
using qx::platform::Ticks;
using qx::sim::OidClient;
using qx::sim::OidResult;

namespace {

// A level no handler runs at: the mark of a handler that has not run.
constexpr KIRQL UNSEEN_IRQL = 0xFF;

// OIDs the fake answers (values as in NDIS and in the driver's vendor range).
constexpr NDIS_OID FAKE_BSSID = 0x0D010101;        // 6 bytes at once
constexpr NDIS_OID FAKE_SSID = 0x0D010102;         // set: bytes read = length
constexpr NDIS_OID FAKE_ADD_KEY = 0x0D01011D;      // set: pended, completed 30 ms later
constexpr NDIS_OID FAKE_RSSI_1 = 0x0D710125;       // query: pended, -57 written 20 ms later
constexpr NDIS_OID FAKE_EEPROM_READ = 0x0D73010B;  // query: the input's first byte + 1, at once
constexpr NDIS_OID FAKE_STATISTICS = 0x0D020212;   // query: pended, completed only by the test

struct Fake {
    NDIS_HANDLE handle = nullptr;
    NDIS_MINIPORT_TIMER timer{};
    PUCHAR pendedBuffer = nullptr;
    PULONG pendedDone = nullptr;
    bool pendedIsSet = false;
    bool completeTwice = false;
    std::vector<UCHAR> lastSet;
    KIRQL handlerIrql = UNSEEN_IRQL;
};
Fake gFake;

void CompleteLater(PVOID, PVOID, PVOID, PVOID) {
    if (gFake.pendedIsSet) {
        *gFake.pendedDone = 48;
        NdisMSetInformationComplete(gFake.handle, NDIS_STATUS_SUCCESS);
    } else {
        const LONG rssi = -57;
        std::memcpy(gFake.pendedBuffer, &rssi, sizeof rssi);
        *gFake.pendedDone = sizeof rssi;
        NdisMQueryInformationComplete(gFake.handle, NDIS_STATUS_SUCCESS);
    }
    if (gFake.completeTwice) NdisMQueryInformationComplete(gFake.handle, NDIS_STATUS_SUCCESS);
}

NDIS_STATUS FakeInitialize(PNDIS_STATUS, PUINT selected, PNDIS_MEDIUM, UINT, NDIS_HANDLE handle, NDIS_HANDLE) {
    *selected = 0;
    gFake.handle = handle;
    NdisMSetAttributesEx(handle, &gFake, 6, NDIS_ATTRIBUTE_DESERIALIZE, NdisInterfaceInternal);
    NdisMInitializeTimer(&gFake.timer, handle, CompleteLater, nullptr);
    return NDIS_STATUS_SUCCESS;
}
void FakeHalt(NDIS_HANDLE) {}

NDIS_STATUS FakeQuery(NDIS_HANDLE, NDIS_OID oid, PVOID buffer, ULONG length, PULONG written, PULONG needed) {
    gFake.handlerIrql = KeGetCurrentIrql();
    auto* bytes = static_cast<PUCHAR>(buffer);
    switch (oid) {
    case FAKE_BSSID:
        if (length < 6) {
            *needed = 6;
            return NDIS_STATUS_BUFFER_TOO_SHORT;
        }
        for (UCHAR i = 0; i < 6; ++i) bytes[i] = static_cast<UCHAR>(0xA0 + i);
        *written = 6;
        return NDIS_STATUS_SUCCESS;
    case FAKE_EEPROM_READ:
        if (length < 1) return NDIS_STATUS_INVALID_LENGTH;
        bytes[0] = static_cast<UCHAR>(bytes[0] + 1);
        *written = 1;
        return NDIS_STATUS_SUCCESS;
    case FAKE_RSSI_1:
        gFake.pendedBuffer = bytes;
        gFake.pendedDone = written;
        gFake.pendedIsSet = false;
        NdisMSetTimer(&gFake.timer, 20);
        return NDIS_STATUS_PENDING;
    case FAKE_STATISTICS:
        gFake.pendedBuffer = bytes;
        gFake.pendedDone = written;
        gFake.pendedIsSet = false;
        return NDIS_STATUS_PENDING;
    default:
        return NDIS_STATUS_NOT_SUPPORTED;
    }
}

NDIS_STATUS FakeSet(NDIS_HANDLE, NDIS_OID oid, PVOID buffer, ULONG length, PULONG read, PULONG) {
    gFake.handlerIrql = KeGetCurrentIrql();
    const auto* bytes = static_cast<const UCHAR*>(buffer);
    gFake.lastSet.assign(bytes, bytes + length);
    if (oid == FAKE_ADD_KEY) {
        gFake.pendedBuffer = nullptr;
        gFake.pendedDone = read;
        gFake.pendedIsSet = true;
        NdisMSetTimer(&gFake.timer, 30);
        return NDIS_STATUS_PENDING;
    }
    if (oid != FAKE_SSID) return NDIS_STATUS_NOT_SUPPORTED;
    *read = length;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS FakeReset(PBOOLEAN, NDIS_HANDLE) { return NDIS_STATUS_SUCCESS; }
void FakeSendPackets(NDIS_HANDLE, PPNDIS_PACKET, UINT) {}

// A host adapter whose driver is the fake.
struct FakeHost {
    DRIVER_OBJECT driver{};
    DEVICE_OBJECT lower{};
    qx::sim::HostAdapter host;

    FakeHost() {
        gFake = Fake{};
        NDIS_HANDLE wrapper = nullptr;
        NdisMInitializeWrapper(&wrapper, &driver, nullptr, nullptr);
        NDIS51_MINIPORT_CHARACTERISTICS c{};
        c.MajorNdisVersion = 5;
        c.MinorNdisVersion = 1;
        c.InitializeHandler = FakeInitialize;
        c.HaltHandler = FakeHalt;
        c.QueryInformationHandler = FakeQuery;
        c.SetInformationHandler = FakeSet;
        c.ResetHandler = FakeReset;
        c.SendPacketsHandler = FakeSendPackets;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, NdisMRegisterMiniport(wrapper, &c, sizeof c));
        AdapterSetup setup;
        setup.driverObject = &driver;
        setup.physicalDeviceObject = &host.physicalDeviceObject;
        setup.functionalDeviceObject = &host.functionalDeviceObject;
        setup.nextDeviceObject = &lower;
        host.ndis = std::make_unique<MiniportAdapter>(setup);
        UINT selected = 0;
        EXPECT_EQ(NDIS_STATUS_SUCCESS, host.ndis->Initialize({NdisMedium802_3}, &selected));
    }
    ~FakeHost() {
        BOOLEAN cancelled;
        NdisMCancelTimer(&gFake.timer, &cancelled);
        qx::platform::FlushDpcs();
        host.oidClient.reset();
        host.ndis.reset();
        ForgetDriverRegistration(&driver);
    }
};

std::vector<UCHAR> Le32(LONG v) {
    std::vector<UCHAR> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

}  // namespace

// Requests answered at once: status, byte counts and answer as the handler left them, the
// handler at dispatch level, the result in the history.
TEST(OidClient, AnsweredAtOnce) {
    FakeHost fake;
    OidClient& client = fake.host.Oids();
    struct Case {
        const char* name;
        NDIS_OID oid;
        bool isSet;
        std::vector<UCHAR> buffer;
        NDIS_STATUS status;
        ULONG bytesDone;
        ULONG bytesNeeded;
        std::vector<UCHAR> answer;
    };
    const Case cases[] = {
        {"query", FAKE_BSSID, false, std::vector<UCHAR>(8), NDIS_STATUS_SUCCESS, 6, 0,
         {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}},
        {"query too short", FAKE_BSSID, false, std::vector<UCHAR>(4), NDIS_STATUS_BUFFER_TOO_SHORT, 0, 6, {}},
        {"query reading its input", FAKE_EEPROM_READ, false, {0x41, 0x00}, NDIS_STATUS_SUCCESS, 1, 0, {0x42}},
        {"unknown query", 0x0D71FFFF, false, std::vector<UCHAR>(4), NDIS_STATUS_NOT_SUPPORTED, 0, 0, {}},
        {"set", FAKE_SSID, true, {3, 0, 0, 0, 'a', 'b', 'c'}, NDIS_STATUS_SUCCESS, 7, 0, {}},
        {"set without data", FAKE_SSID, true, {}, NDIS_STATUS_SUCCESS, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gFake.handlerIrql = UNSEEN_IRQL;
        const Ticks before = ClockNow();
        OidResult r = c.isSet ? client.Set(c.oid, c.buffer) : client.Query(c.oid, c.buffer);
        EXPECT_EQ(c.oid, r.oid);
        EXPECT_EQ(c.isSet, r.isSet);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.bytesDone, r.bytesDone);
        EXPECT_EQ(c.bytesNeeded, r.bytesNeeded);
        EXPECT_EQ(c.answer, r.answer);
        EXPECT_FALSE(r.pended);
        EXPECT_TRUE(r.completed);
        EXPECT_EQ(before, r.completionTime);
        EXPECT_EQ(DISPATCH_LEVEL, gFake.handlerIrql);
        EXPECT_FALSE(client.RequestOpen());
        if (c.isSet) EXPECT_EQ(c.buffer, gFake.lastSet);
    }
    EXPECT_EQ(std::size(cases), client.History().size());
    EXPECT_EQ(0u, client.UnexpectedCompletions());
}

// Pended requests are awaited on the virtual clock; the completion brings the byte counts and
// the answer, and its time.
TEST(OidClient, PendedRequestsAreAwaited) {
    FakeHost fake;
    OidClient& client = fake.host.Oids();
    struct Case {
        const char* name;
        NDIS_OID oid;
        bool isSet;
        Ticks after;
        ULONG bytesDone;
        std::vector<UCHAR> answer;
    };
    const Case cases[] = {
        {"query", FAKE_RSSI_1, false, 20 * kTicksPerMs, 4, Le32(-57)},
        {"key set", FAKE_ADD_KEY, true, 30 * kTicksPerMs, 48, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ticks start = ClockNow();
        OidResult r = c.isSet ? client.Set(c.oid, std::vector<UCHAR>(48, 0x11)) : client.Query(c.oid, 4);
        EXPECT_TRUE(r.pended);
        EXPECT_TRUE(r.completed);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, r.status);
        EXPECT_EQ(c.bytesDone, r.bytesDone);
        EXPECT_EQ(c.answer, r.answer);
        EXPECT_EQ(start, r.issueTime);
        EXPECT_EQ(start + c.after, r.completionTime);
        EXPECT_FALSE(client.RequestOpen());
    }
    EXPECT_EQ(0u, client.UnexpectedCompletions());
}

// A request not completed within the wait stays open; its later completion is taken by the
// next wait. The buffer is released at the completion itself.
TEST(OidClient, RequestOutlivingTheWait) {
    FakeHost fake;
    OidClient& client = fake.host.Oids();
    client.SetWaitLimit(100 * kTicksPerMs);
    const Ticks start = ClockNow();
    OidResult r = client.Query(FAKE_STATISTICS, 4);
    EXPECT_TRUE(r.pended);
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(start + 100 * kTicksPerMs, ClockNow());
    EXPECT_TRUE(client.RequestOpen());
    EXPECT_TRUE(client.History().empty());

    PUCHAR buffer = gFake.pendedBuffer;
    ASSERT_NE(nullptr, buffer);
    const LONG value = 1234;
    std::memcpy(buffer, &value, 4);
    *gFake.pendedDone = 4;
    {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        NdisMQueryInformationComplete(gFake.handle, NDIS_STATUS_SUCCESS);
        KeLowerIrql(old);
    }
#ifdef QX_TEST_ASAN
    EXPECT_TRUE(__asan_address_is_poisoned(buffer)) << "the buffer is freed by the completion";
#endif
    OidResult done = client.WaitForRequest(kTicksPerSecond);
    EXPECT_TRUE(done.completed);
    EXPECT_EQ(Le32(1234), done.answer);
    EXPECT_EQ(start + 100 * kTicksPerMs, done.completionTime);
    EXPECT_FALSE(client.RequestOpen());
    ASSERT_EQ(1u, client.History().size());
    EXPECT_FALSE(client.WaitForRequest(kTicksPerSecond).completed) << "nothing open";
}

// A driver completing one request twice: the second completion is counted and changes no
// result.
TEST(OidClient, SecondCompletionIsCounted) {
    FakeHost fake;
    OidClient& client = fake.host.Oids();
    gFake.completeTwice = true;
    OidResult r = client.Query(FAKE_RSSI_1, 4);
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(Le32(-57), r.answer);
    // The query returns at the first completion; the timer call that made it may still be
    // making the second one on another thread.
    for (int ms = 0; ms < 100 && client.UnexpectedCompletions() == 0; ++ms) {
        LARGE_INTEGER oneMs;
        oneMs.QuadPart = -static_cast<LONGLONG>(kTicksPerMs);
        KeDelayExecutionThread(KernelMode, FALSE, &oneMs);
    }
    EXPECT_EQ(1u, client.UnexpectedCompletions());
    EXPECT_EQ(1u, client.History().size());
}

// A reset beside an open request leaves it open.
TEST(OidClient, ResetBesideAnOpenRequest) {
    FakeHost fake;
    OidClient& client = fake.host.Oids();
    ASSERT_TRUE(client.BeginQuery(FAKE_RSSI_1, std::vector<UCHAR>(4)).pended);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, client.Reset());
    EXPECT_TRUE(client.RequestOpen());
    OidResult r = client.WaitForRequest(kTicksPerSecond);
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(Le32(-57), r.answer);
}

// Requests by name or number; an unknown name sends nothing.
TEST(OidClient, ByName) {
    FakeHost fake;
    OidClient& client = fake.host.Oids();
    std::optional<OidResult> bssid = client.Query("OID_802_11_BSSID", 6);
    ASSERT_TRUE(bssid.has_value());
    EXPECT_EQ(FAKE_BSSID, bssid->oid);
    EXPECT_EQ(6u, bssid->answer.size());
    std::optional<OidResult> byNumber = client.Set("0x0D010102", {1, 0, 0, 0, 'x'});
    ASSERT_TRUE(byNumber.has_value());
    EXPECT_EQ(FAKE_SSID, byNumber->oid);
    EXPECT_FALSE(client.Query("OID_NO_SUCH_OBJECT", 4).has_value());
    EXPECT_EQ(2u, client.History().size());
}

// ---------------------------------------------------------------- the name table

TEST(OidNames, ParseNamesAndNumbers) {
    struct Case {
        const char* text;
        std::optional<uint32_t> value;
    };
    const Case cases[] = {
        {"OID_802_11_SSID", 0x0D010102},
        {"OID_GEN_SUPPORTED_LIST", 0x00010101},
        {"OID_QX_PMK", 0x0DF10116},
        {"0x0D710125", 0x0D710125},
        {"0XFF8C0008", 0xFF8C0008},
        {"65793", 0x00010101},
        {"oid_802_11_ssid", std::nullopt},  // names are exact
        {"0x", std::nullopt},
        {"0x1G", std::nullopt},
        {"12x", std::nullopt},
        {"0x100000000", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, qx::sim::ParseOid(c.text)) << c.text;
    EXPECT_EQ("OID_802_11_BSSID", qx::sim::OidNameOf(0x0D010101));
    EXPECT_TRUE(qx::sim::OidNameOf(0x0D71FFFF).empty());
}

namespace {

// The OID constants of driver/include/oid_codes.h: "constexpr ULONG NAME = value;" where the
// value is a number or names and numbers joined by '|'. Every declaration must be readable.
std::map<std::string, uint32_t> DriverOidConstants() {
    std::ifstream in(std::string(QX_SOURCE_DIR) + "/driver/include/oid_codes.h");
    EXPECT_TRUE(in.good()) << "cannot read driver/include/oid_codes.h";
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const std::regex declaration(R"(constexpr\s+ULONG\s+(\w+)\s*=\s*([^;]+);)");
    std::map<std::string, uint32_t> values;
    for (auto it = std::sregex_iterator(all.begin(), all.end(), declaration); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        std::stringstream terms((*it)[2].str());
        uint32_t value = 0;
        bool readable = true;
        for (std::string term; std::getline(terms, term, '|');) {
            term = std::regex_replace(term, std::regex(R"(^\s+|\s+$)"), "");
            if (std::regex_match(term, std::regex("0x[0-9A-Fa-f]+"))) {
                value |= static_cast<uint32_t>(std::stoul(term, nullptr, 16));
            } else if (values.count(term)) {
                value |= values[term];
            } else {
                readable = false;
            }
        }
        EXPECT_TRUE(readable) << name << " = " << (*it)[2];
        if (readable) values[name] = value;
    }
    return values;
}

// The bit of a set-class value (0x0D01.... -> 0x0D81....).
constexpr uint32_t SET_CLASS_BIT = 0x00800000;

// Helper constants of the header that are not objects.
bool NotAnObject(const std::string& name) {
    return name == "OID_QX_SET_FLAG" || name == "OID_QX_FOLD_MASK" || name == "OID_QX_EXTENDED_FLOOR";
}

}  // namespace

// Every name the driver declares is in the host's table with the same value.
TEST(OidNames, CoverTheDriversHeader) {
    const std::map<std::string, uint32_t> driver = DriverOidConstants();
    ASSERT_GT(driver.size(), 50u) << "the header was not read";
    EXPECT_EQ(0x0DF10126u, driver.at("OID_QX_OP_MODE_SET")) << "set-class forms are evaluated";
    for (const auto& [name, value] : driver) {
        if (NotAnObject(name)) continue;
        std::optional<uint32_t> host = qx::sim::OidByName(name);
        ASSERT_TRUE(host.has_value()) << name << " is missing from sim/host/oid_names.cpp";
        EXPECT_EQ(value, *host) << name;
    }
}

// The table is one value per name, and its standard objects carry NDIS's values (the public
// header of the mingw-w64 package is the reference when it is installed).
TEST(OidNames, UniqueNamesAndStandardValues) {
    std::map<std::string_view, uint32_t> seen;
    for (const qx::sim::OidName& entry : qx::sim::OidNames())
        EXPECT_TRUE(seen.emplace(entry.name, entry.value).second) << entry.name << " twice";

    std::ifstream in("/usr/share/mingw-w64/include/ntddndis.h");
    if (!in.good()) GTEST_SKIP() << "no public NDIS header installed";
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const std::regex define(R"(#define\s+(OID_(?:GEN|802_3|802_11|PNP)_\w+)\s+(0x[0-9A-Fa-f]+|OID_\w+))");
    std::map<std::string, uint32_t> reference;
    for (auto it = std::sregex_iterator(all.begin(), all.end(), define); it != std::sregex_iterator(); ++it) {
        const std::string value = (*it)[2];
        if (value.rfind("0x", 0) == 0)
            reference[(*it)[1]] = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
        else if (reference.count(value))
            reference[(*it)[1]] = reference[value];
    }
    ASSERT_GT(reference.size(), 50u);
    size_t compared = 0;
    for (const qx::sim::OidName& entry : qx::sim::OidNames()) {
        const std::string name(entry.name);
        if (name.rfind("OID_QX", 0) == 0) continue;
        // A set-class form: the standard value with the set bit.
        const bool setForm = name.size() > 4 && name.compare(name.size() - 4, 4, "_SET") == 0;
        auto found = reference.find(setForm ? name.substr(0, name.size() - 4) : name);
        ASSERT_NE(reference.end(), found) << name << " is not a standard object";
        EXPECT_EQ(found->second | (setForm ? SET_CLASS_BIT : 0u), entry.value) << name;
        ++compared;
    }
    EXPECT_GT(compared, 60u);
}
