// The adapter options of qxsim's scenario verbs: --registry FILE (the registry's text form; a
// malformed line refused with its number; a name the verb sets itself refused by name) and
// --eeprom FILE (an image exactly as long as the chip's EEPROM), and both reaching the driver
// of an adapter plugged in with them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "sim/device/eeprom_images.h"
#include "sim/host/machine.h"
#include "tools/qxsim/adapter_options.h"
#include "tools/qxsim/connect_scenario.h"
#include "tools/qxsim/scan_scenario.h"

namespace {

const qx::sim::ChipModel& Model(const char* name) { return *qx::sim::FindChipModel(name); }

// A file of the test's own, removed with it.
class TempFile {
public:
    // The process id keeps test processes running side by side apart. Within one process only the
    // suffix differs, so two files alive at once need different ones, such as ".reg" and ".bin".
    // The temporary stream closes at the end of its statement, so the bytes are on disk before
    // anyone opens the path.
    TempFile(const std::string& name, const std::string& bytes)
        : path_(std::filesystem::temp_directory_path() / ("qx_adapter_options_" + std::to_string(::getpid()) + name)) {
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~TempFile() { std::filesystem::remove(path_); }
    std::string Path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// Built from the iterator range, so zero bytes in an image are kept and do not end the string.
std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Takes --registry with the given file text; the option's answer and what it said on stderr.
struct Taken {
    bool ok;
    std::string said;
    qxsim::AdapterOptions options;
};
// The option has three answers: no value when it is not an adapter option, false when it is
// refused and true when it is taken. The file is removed on return, so later checks on the options
// run without it.
Taken TakeRegistry(const std::string& text) {
    TempFile file(".reg", text);
    Taken t{};
    testing::internal::CaptureStderr();
    const std::optional<bool> answer = qxsim::TakeAdapterOption("--registry", file.Path(), t.options);
    t.said = testing::internal::GetCapturedStderr();
    // This folds "not an adapter option" into a refusal; the expectation on has_value() below
    // tells the two apart.
    t.ok = answer.value_or(false);
    EXPECT_TRUE(answer.has_value()) << "--registry is an adapter option";
    return t;
}

}  // namespace

TEST(AdapterOptions, RegistryFileLinesAreReadOrRefusedWithTheirNumber) {
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        const char* said;   // part of the message when refused
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"values and comments", "# sensor on\nEnableTemperatureSensor = 1\n\nVGAGainThreshold = 0xC420BA10  # word\n",
         true, "", {"EnableTemperatureSensor", "VGAGainThreshold"}},
        {"a quoted string", "ExtPwrTableFile = \"table.bin\"\n", true, "", {"ExtPwrTableFile"}},
        {"no equals sign", "ThermalEnable = 1\nThermalEnable 1\n", false, "line 2", {}},
        {"a word where a number goes", "# c\n\nEDCCAEnable = on\n", false, "line 3", {}},
        {"a name twice", "ThermalEnable = 1\nthermalenable = 0\n", false, "line 2", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Taken t = TakeRegistry(c.text);
        EXPECT_EQ(c.ok, t.ok);
        if (c.ok) {
            // The names are compared in the order of the file's lines.
            EXPECT_EQ(c.names, t.options.registryNames);
        } else {
            EXPECT_NE(std::string::npos, t.said.find(c.said)) << t.said;
        }
    }
    qxsim::AdapterOptions none;
    EXPECT_FALSE(qxsim::TakeAdapterOption("--ssid", "x", none).has_value()) << "not an adapter option";
}

TEST(AdapterOptions, ANameTheVerbSetsItselfIsRefusedByName) {
    struct Case {
        const char* name;
        const char* line;
        bool connect;      // the connect and traffic verbs; else scan
        bool refused;
    };
    // Each line is well formed and is refused, if at all, only for its name. The connect and scan
    // verbs bring their own lists of reserved names.
    const Case cases[] = {
        {"connect: the network", "SSID = \"other\"\n", true, true},
        {"connect: the authentication, in other case", "authentype = 0\n", true, true},
        {"connect: the PMF setting of one mode", "MFPC = 0\n", true, true},
        {"connect: the receive-gain tuning it turns on", "DynamicVGAEnable = 0\n", true, true},
        {"connect: a WEP key", "WEPKey2 = \"12345\"\n", true, true},
        {"connect: the temperature sensor is the user's", "EnableTemperatureSensor = 1\n", true, false},
        {"scan: the SSID", "SSID = \"x\"\n", false, true},
        {"scan: the country region is the user's", "CountryRegion = 1\n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Taken t = TakeRegistry(c.line);
        // Reading must succeed first, so that a refusal below comes from the check against the
        // verb's names and not from parsing.
        ASSERT_TRUE(t.ok);
        testing::internal::CaptureStderr();
        const bool allowed = qxsim::CheckAdapterOptions(t.options, {&Model("E1F6")},
                                                        c.connect ? qxsim::ConnectRegistryKeys() : qxsim::ScanRegistryKeys());
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(!c.refused, allowed);
        // Each case has a single line, so the front name is the one that was refused.
        if (c.refused) EXPECT_NE(std::string::npos, said.find(t.options.registryNames.front())) << said;
    }
}

TEST(AdapterOptions, AnEepromImageMustBeAsLongAsTheChipsEeprom) {
    const qx::sim::ChipModel& e1f6 = Model("E1F6");   // 512 bytes
    const qx::sim::ChipModel& c8f1 = Model("C8F1");   // 1024 bytes
    struct Case {
        const char* name;
        size_t bytes;
        std::vector<const qx::sim::ChipModel*> chips;
        bool allowed;
    };
    // The length has to fit every chip of the run: 512 bytes suit the E1F6 but not the C8F1, so a
    // run with both refuses the image.
    const Case cases[] = {
        {"exactly the EEPROM", 512, {&e1f6}, true},
        {"one byte short", 511, {&e1f6}, false},
        {"one byte over", 513, {&e1f6}, false},
        {"empty", 0, {&e1f6}, false},
        {"the larger EEPROM", 1024, {&c8f1}, true},
        {"right for one chip of the run, wrong for the other", 512, {&e1f6, &c8f1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(".bin", std::string(c.bytes, '\xFF'));
        qxsim::AdapterOptions options;
        // Taking the option succeeds for any length, even an empty file; the length is judged in
        // the check below, where the chips are known.
        ASSERT_EQ(true, qxsim::TakeAdapterOption("--eeprom", file.Path(), options));
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.allowed, qxsim::CheckAdapterOptions(options, c.chips, {}));
        const std::string said = testing::internal::GetCapturedStderr();
        // The message has to give the file's own size, for example "511 bytes".
        if (!c.allowed) EXPECT_NE(std::string::npos, said.find(std::to_string(c.bytes) + " bytes")) << said;
    }
    qxsim::AdapterOptions missing;
    testing::internal::CaptureStderr();
    // A file that cannot be opened answers false rather than no value, since the option itself is
    // known. The capture only keeps the message out of the test output.
    EXPECT_EQ(false, qxsim::TakeAdapterOption("--eeprom", "/nonexistent/qx.bin", missing));
    testing::internal::GetCapturedStderr();
}

// The options put on a plugged-in adapter: the image's address is the one the driver reads
// and programs; "EnableTemperatureSensor" turns the temperature update on unless the board
// says it has no sensor (EEPROM word 0x42 bit 11); "ThermalEnable" is the thermal protection,
// another setting.
TEST(AdapterOptions, RegistryValuesAndImageBytesReachTheDriver) {
    struct Case {
        const char* name;
        const char* chip;
        const char* registry;
        bool noSensorBit;
        UCHAR temperatureUpdate;
        UCHAR thermalProtection;
    };
    const Case cases[] = {
        {"nothing configured", "E1B3", "", false, 0, 0},
        {"the temperature update", "E1B3", "EnableTemperatureSensor = 1\n", false, 1, 0},
        {"the thermal protection alone", "E1D9", "ThermalEnable = 1\n", false, 0, 1},
        {"a board without a sensor", "E1B3", "EnableTemperatureSensor = 1\nThermalEnable = 1\n", true, 0, 1},
        {"an EEPROM chip", "C6B8", "", false, 0, 0},
    };
    // Byte offsets into the image: the address fills bytes 0x04 to 0x09, and the word at 0x42
    // holds the no-sensor bit.
    constexpr uint16_t ADDRESS = 0x04, NIC_CONFIG2 = 0x42;
    const std::vector<uint8_t> address = {0x02, 0x44, 0x55, 0x66, 0x77, 0x88};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qx::sim::ChipModel& model = Model(c.chip);
        std::vector<uint8_t> image = qx::sim::BuildBoardImage(model);
        std::copy(address.begin(), address.end(), image.begin() + ADDRESS);
        uint16_t nic2 = qx::sim::ImageWord(image, NIC_CONFIG2);
        // Bit 11 (0x0800) is set or cleared explicitly, so a case does not depend on what the
        // board image holds there.
        nic2 = static_cast<uint16_t>(c.noSensorBit ? nic2 | 1u << 11 : nic2 & ~(1u << 11));
        qx::sim::SetImageWord(image, NIC_CONFIG2, nic2);
        TempFile registryFile(".reg", c.registry);
        TempFile imageFile(".bin", Text(image));
        qxsim::AdapterOptions options;
        ASSERT_EQ(true, qxsim::TakeAdapterOption("--registry", registryFile.Path(), options));
        ASSERT_EQ(true, qxsim::TakeAdapterOption("--eeprom", imageFile.Path(), options));
        // The registry names used in the cases are ones the connect verb leaves to the user, so
        // this check has to pass before the options are applied.
        ASSERT_TRUE(qxsim::CheckAdapterOptions(options, {&model}, qxsim::ConnectRegistryKeys()));

        qx::sim::Machine machine("adapter-options");
        ASSERT_EQ(NDIS_STATUS_SUCCESS, machine.LoadDriver());
        qx::sim::SimUsbDeviceOptions device;
        // The device starts with the plain board image, without the edits made above, so the
        // changed address has to arrive through ApplyAdapterOptions.
        device.configImage = qx::sim::BuildBoardImage(model);
        std::string registry;
        // Fills in both the device options and the registry text, so it has to run before
        // AddAdapter takes them.
        qxsim::ApplyAdapterOptions(options, device, registry);
        qx::sim::HostAdapter& adapter = machine.AddAdapter(model, device, registry);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, machine.Initialize(adapter));
        // The driver's own adapter structure is read after Initialize has succeeded and before
        // Halt ends the adapter.
        auto* pAd = static_cast<QXMPAdapter*>(adapter.ndis->Attributes().adapterContext);
        ASSERT_NE(nullptr, pAd);
        EXPECT_EQ(address, std::vector<uint8_t>(pAd->Chip.Cfg.PermanentAddress, pAd->Chip.Cfg.PermanentAddress + 6));
        EXPECT_EQ(nic2, pAd->Chip.EepromSettings.NicConfig2);
        // The two flags have similar names but separate sources. With both registry values set and
        // the no-sensor bit on, this one is 0 while the thermal protection below stays 1.
        EXPECT_EQ(c.temperatureUpdate, pAd->NewGen.Cfg.TempSensorEnable);
        EXPECT_EQ(c.thermalProtection, pAd->TxPower.Cfg.TempSensorEnableJx4x);
        machine.Halt(adapter);
    }
}
