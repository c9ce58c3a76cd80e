// The chip-model table and what each model's device shows on the bus: descriptors, the
// pipes a configuration select hands out, and the version word.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/usb_test_support.h"

using namespace qx::usbtest;
using qx::sim::ChipGroup;
using qx::sim::ChipModel;
using qx::sim::SimUsbDevice;
using qx::sim::UsbSpeed;

namespace {

bool InList(uint16_t id, std::initializer_list<uint16_t> ids) {
    for (uint16_t x : ids) {
        if (x == id) return true;
    }
    return false;
}

// The chip groups as the chip identification defines them, from chip id and product id.
ChipGroup ExpectedGroup(uint16_t chipId, uint16_t productId) {
    if (InList(chipId, {0xE1F6, 0xE1B5, 0xE1A8, 0xE1C7}) || productId == 0xE100) return ChipGroup::E1F6;
    if (InList(chipId, {0xE1B3, 0xE1D9})) return ChipGroup::JX4X;
    if (chipId == 0xE1A4) return ChipGroup::E1A4;
    return ChipGroup::LEGACY;
}

}  // namespace

TEST(SimChipModels, EveryChipOfTheFamilyIsModelledOnce) {
    const std::set<std::string> expected = {"C3D1", "C3E4", "C3E8", "C5A1", "C5A3", "C5A9", "C6B8",
                                            "C8D3", "C8F1", "D4B8", "D4BC", "D6BC", "E1A4", "E1A8",
                                            "E1B3", "E1B5", "E1C7", "E1D9", "E1F6", "E100"};
    std::set<std::string> names;
    for (const ChipModel& model : qx::sim::ChipModels()) {
        EXPECT_TRUE(names.insert(model.name).second) << "duplicate " << model.name;
    }
    EXPECT_EQ(expected, names);
    EXPECT_EQ(qx::sim::FindChipModel("e1f6"), qx::sim::FindChipModel("E1F6"));
    EXPECT_EQ(nullptr, qx::sim::FindChipModel("B9E4"));
}

TEST(SimChipModels, GroupsVersionRegistersAndRecordsAgreeWithTheChipIds) {
    for (const ChipModel& model : qx::sim::ChipModels()) {
        SCOPED_TRACE(model.name);
        ChipGroup group = ExpectedGroup(model.chipId, model.productId);
        EXPECT_EQ(group, model.group);
        bool newer = group != ChipGroup::LEGACY;
        EXPECT_EQ(newer ? 0x0000 : 0x1000, model.versionRegister);
        const uint8_t* hw = model.hwVersion;
        if (!newer) {
            EXPECT_EQ(0x01010101u, uint32_t(hw[0]) << 24 | hw[1] << 16 | hw[2] << 8 | hw[3]);
        } else {
            EXPECT_EQ(group == ChipGroup::E1F6 ? 3 : 2, hw[2]);
            EXPECT_EQ(2, hw[0]);
            EXPECT_EQ(2, hw[1]);
            EXPECT_EQ(2, hw[3]);
        }
        // The eFuse layout the driver assumes for the chip.
        uint16_t dataSize = newer ? 480 : (InList(model.chipId, {0xC8D3, 0xC8F1, 0xD6BC}) ? 960 : 720);
        EXPECT_EQ(dataSize, model.efuseDataSize);
        EXPECT_EQ(dataSize / 16, model.efuseMapEnd - model.efuseDataSize + 1);
        EXPECT_GE(qx::sim::EfuseImageBytes(model), model.efuseMapEnd + 1);
        // The newer chips need a command pipe after four data pipes; every chip needs four.
        EXPECT_GE(model.bulkOutEndpoints, newer ? 5 : 4);
        EXPECT_EQ(newer ? 0x84 : 0x81, model.bulkInEndpoint);
        // Only the E100 device is known by its product id alone.
        if (model.productId == 0xE100) {
            EXPECT_EQ(ChipGroup::LEGACY, ExpectedGroup(model.chipId, 0));
        }
    }
}

// Each model at each speed it can run at: descriptors and selected pipes.
class SimDeviceBus : public ::testing::TestWithParam<std::tuple<const ChipModel*, UsbSpeed>> {};

TEST_P(SimDeviceBus, DescriptorsAndPipesFollowTheModelAndTheSpeed) {
    const ChipModel& model = *std::get<0>(GetParam());
    UsbSpeed speed = std::get<1>(GetParam());
    const uint16_t bcd = speed == UsbSpeed::FULL ? 0x0110 : speed == UsbSpeed::HIGH ? 0x0200 : 0x0300;
    const uint16_t packet = speed == UsbSpeed::FULL ? 64 : speed == UsbSpeed::HIGH ? 512 : 1024;
    SimUsbDevice device(model, {.speed = speed});
    PDEVICE_OBJECT lower = device.LowerDeviceObject();
    EXPECT_EQ(1, lower->StackSize);
    EXPECT_EQ(&device, lower->Lower);

    USB_DEVICE_DESCRIPTOR descriptor{};
    URB urb{};
    UsbBuildGetDescriptorRequest(&urb, sizeof(URB_CONTROL_DESCRIPTOR_REQUEST), USB_DEVICE_DESCRIPTOR_TYPE, 0, 0,
                                 &descriptor, nullptr, sizeof(descriptor), nullptr);
    ASSERT_EQ(STATUS_SUCCESS, SubmitUrb(lower, &urb));
    EXPECT_EQ(18u, urb.UrbControlDescriptorRequest.TransferBufferLength);
    EXPECT_EQ(18, descriptor.bLength);
    EXPECT_EQ(USB_DEVICE_DESCRIPTOR_TYPE, descriptor.bDescriptorType);
    EXPECT_EQ(bcd, descriptor.bcdUSB);
    EXPECT_EQ(model.productId, descriptor.idProduct);
    EXPECT_EQ(qx::sim::SIM_USB_VENDOR_ID, descriptor.idVendor);
    EXPECT_EQ(1, descriptor.bNumConfigurations);

    Configuration config = SelectConfiguration(lower);
    ASSERT_EQ(STATUS_SUCCESS, config.status);
    ASSERT_EQ(1u + model.bulkOutEndpoints, config.pipes.size());
    std::set<USBD_PIPE_HANDLE> handles;
    int ins = 0;
    uint8_t nextOut = model.firstBulkOutEndpoint;
    for (const USBD_PIPE_INFORMATION& pipe : config.pipes) {
        EXPECT_EQ(UsbdPipeTypeBulk, pipe.PipeType);
        EXPECT_EQ(packet, pipe.MaximumPacketSize);
        EXPECT_NE(nullptr, pipe.PipeHandle);
        handles.insert(pipe.PipeHandle);
        if (pipe.EndpointAddress & 0x80) {
            ++ins;
        } else {
            EXPECT_EQ(nextOut++, pipe.EndpointAddress);  // bulk-out endpoints in ascending order
        }
    }
    EXPECT_EQ(1, ins);
    EXPECT_EQ(config.pipes.size(), handles.size());
    EXPECT_TRUE(device.IsConfigured());

    // The version word sits where the chip group keeps it; the other register reads 0 on a
    // legacy chip (a value that is no newer chip's id).
    uint32_t word = 0;
    ASSERT_EQ(STATUS_SUCCESS, ReadMac(lower, model.versionRegister, &word).status);
    EXPECT_EQ(uint32_t(model.chipId) << 16 | model.revision, word);
    if (model.versionRegister == 0x1000) {
        ASSERT_EQ(STATUS_SUCCESS, ReadMac(lower, 0x0000, &word).status);
        EXPECT_EQ(0u, word);
    }
    // The device's full-speed mode bit (Ext1 0xC bit 16) agrees with the packet size; the older
    // chips have no Ext1 space and stall the request.
    uint8_t ext1[4] = {};
    const VendorResult mode = VendorRequest(lower, 1, 0xC0, 0x47, 0, 0x000C, ext1, 4);
    if (model.group == ChipGroup::LEGACY) {
        EXPECT_EQ(USBD_STATUS_STALL_PID, mode.urbStatus);
    } else {
        ASSERT_EQ(STATUS_SUCCESS, mode.status);
        EXPECT_EQ(speed == UsbSpeed::FULL, (ext1[2] & 0x01) != 0);
    }
}

std::vector<std::tuple<const ChipModel*, UsbSpeed>> ModelSpeeds() {
    std::vector<std::tuple<const ChipModel*, UsbSpeed>> cases;
    for (const ChipModel& model : qx::sim::ChipModels()) {
        cases.emplace_back(&model, UsbSpeed::FULL);
        cases.emplace_back(&model, UsbSpeed::HIGH);
        if (model.maxSpeed == UsbSpeed::SUPER) cases.emplace_back(&model, UsbSpeed::SUPER);
    }
    return cases;
}

std::string ModelSpeedName(const ::testing::TestParamInfo<std::tuple<const ChipModel*, UsbSpeed>>& info) {
    static const char* const kSpeeds[] = {"Full", "High", "Super"};
    return std::string(std::get<0>(info.param)->name) + "_" + kSpeeds[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(AllModels, SimDeviceBus, ::testing::ValuesIn(ModelSpeeds()), ModelSpeedName);

TEST(SimDeviceOptions, OverridesChangeWhatTheDeviceReports) {
    SimUsbDevice device(*qx::sim::FindChipModel("E1F6"),
                        {.revision = 0x0021, .productId = 0x1234, .bulkOutEndpoints = 4});
    EXPECT_EQ(0xE1F60021u, device.VersionWord());
    EXPECT_EQ(UsbSpeed::SUPER, device.Speed());  // the model's fastest by default
    EXPECT_EQ(0x1234, device.DeviceDescriptor().idProduct);
    Configuration config = SelectConfiguration(device.LowerDeviceObject());
    ASSERT_EQ(STATUS_SUCCESS, config.status);
    EXPECT_EQ(5u, config.pipes.size());
    EXPECT_EQ((std::vector<uint8_t>{0x04, 0x05, 0x06, 0x07}), device.BulkOutEndpointAddresses());
}

TEST(SimDeviceConfiguration, SelectRequestsThatDoNotFitTheInterfaceAreRefused) {
    SimUsbDevice device(*qx::sim::FindChipModel("C5A3"));
    PDEVICE_OBJECT lower = device.LowerDeviceObject();
    std::vector<uint8_t> full = device.ConfigurationDescriptor();
    auto* config = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(full.data());
    USBD_INTERFACE_LIST_ENTRY list[2] = {};
    list[0].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(config, config, -1, -1, -1, -1, -1);
    ASSERT_NE(nullptr, list[0].InterfaceDescriptor);
    EXPECT_EQ(1, config->bNumInterfaces);
    EXPECT_EQ(full.size(), config->wTotalLength);

    // A request built for fewer pipes than the interface has.
    list[0].InterfaceDescriptor->bNumEndpoints = 2;
    PURB select = USBD_CreateConfigurationRequestEx(config, list);
    ASSERT_NE(nullptr, select);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, SubmitUrb(lower, select));
    EXPECT_EQ(USBD_STATUS_INVALID_PARAMETER, select->UrbHeader.Status);
    ExFreePool(select);
    EXPECT_FALSE(device.IsConfigured());

    // Bulk transfers need a selected configuration.
    URB bulk{};
    uint8_t byte = 0;
    BuildBulk(&bulk, reinterpret_cast<USBD_PIPE_HANDLE>(0x1000), &byte, 1, 0);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, SubmitUrb(lower, &bulk));
    EXPECT_EQ(USBD_STATUS_INVALID_PIPE_HANDLE, bulk.UrbHeader.Status);
}
