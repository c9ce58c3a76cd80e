// USB configuration: device and configuration descriptors, the pipe tables per chip and speed
// with the E1xx rotation, refusal of devices whose descriptors do not fit, pipe reset and
// abort, port requests, the speed check and the bulk-out hold mask.
#include <gtest/gtest.h>

#include <atomic>

#include "driver/include/mac_regs.h"
#include "driver/lifecycle/miniport.h"
#include "driver/usb/usb_config.h"
#include "driver/usb/vendor_request.h"
#include "platform/trace/trace.h"
#include "sim/device/control_transfer_monitor.h"
#include "sim/host/machine.h"
#include "tests/support/usb_vendor_support.h"

namespace {

using namespace usb_vendor_test;
using qx::sim::ChipModel;
using qx::sim::FindChipModel;
using qx::sim::SimUsbDevice;
using qx::sim::SimUsbDeviceOptions;
using qx::sim::UsbFault;
using qx::sim::UsbSpeed;

SimUsbDeviceOptions WithSpeed(UsbSpeed speed) {
    SimUsbDeviceOptions options;
    options.speed = speed;
    return options;
}

// Which endpoint a bulk-out pipe handle leads to: send one transfer on it and see where it lands.
uint8_t EndpointBehind(QXMPAdapter* pAd, SimUsbDevice& device, PVOID handle) {
    // Pipe handles are opaque, so the endpoint is found by its effect: note the transfer count of
    // each bulk-out endpoint, send one byte, then look for the count that moved.
    std::vector<uint8_t> before;
    auto endpoints = device.BulkOutEndpointAddresses();
    for (uint8_t ep : endpoints) before.push_back(static_cast<uint8_t>(device.BulkOutTransferCount(ep)));
    UCHAR byte = 0x5A;
    URB urb{};
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(URB_BULK_OR_INTERRUPT_TRANSFER), handle, &byte, nullptr, 1,
                                           USBD_TRANSFER_DIRECTION_OUT, nullptr);
    // The submit is synchronous, so the counts can be read again as soon as it returns. A result
    // of 0 means that the transfer failed or that no count changed.
    if (!NT_SUCCESS(QXUSB_SubmitUrbSync(pAd, &urb))) return 0;
    for (size_t i = 0; i < endpoints.size(); ++i) {
        if (device.BulkOutTransferCount(endpoints[i]) != before[i]) return endpoints[i];
    }
    return 0;
}

// The E1xx order: endpoints 1 .. n-2, then the first, then the last.
std::vector<uint8_t> RotatedOrder(const std::vector<uint8_t>& endpoints) {
    // Needs at least two endpoints, since the middle range runs from the second to the one before
    // the last. Six endpoints 4 to 9 give 5, 6, 7, 8, 4, 9; with two the middle is empty and the
    // order stays as it was.
    const size_t n = endpoints.size();
    std::vector<uint8_t> order(endpoints.begin() + 1, endpoints.end() - 1);
    order.push_back(endpoints[0]);
    order.push_back(endpoints[n - 1]);
    return order;
}

class UsbConfig : public ::testing::Test {
protected:
    // The pool is measured before a test makes its device and adapter, so that TearDown can demand
    // the same usage once both are gone.
    void SetUp() override { poolBefore = qx::platform::OutstandingPool(); }
    void TearDown() override {
        // The adapter was built on the device's lower device object, so it goes first. Both must
        // be gone before the pool is compared.
        pAd.reset();
        device.reset();
        EXPECT_TRUE(SamePool(poolBefore, qx::platform::OutstandingPool()));
    }
    void MakeDevice(const char* model, const SimUsbDeviceOptions& options = {}) {
        device = std::make_unique<SimUsbDevice>(*FindChipModel(model), options);
        pAd = MakeAdapter(device->LowerDeviceObject());
        // The tests call the USB code directly, without a full initialise, so the chip version is
        // filled in by hand. It has to be there before QXUSB_InitDevice, which orders the bulk-out
        // pipes by chip family.
        pAd->Chip.AsicVersionId = device->VersionWord();
    }
    void Release() {
        // The adapter keeps the device descriptor after configuration, so a test that configures
        // must free it before TearDown compares the pool. The pointer must also be cleared,
        // because the adapter lives on.
        QXUSB_FreeDescriptors(pAd.get());
        EXPECT_EQ(nullptr, pAd->Usb.Device.DeviceDescriptor);
    }

    qx::platform::PoolUsage poolBefore;
    std::unique_ptr<SimUsbDevice> device;
    std::unique_ptr<QXMPAdapter> pAd;
};

// ---- pipe tables per model and speed ----

TEST_F(UsbConfig, PipeTablesFollowEveryModelAndSpeed) {
    // The packet sizes are the bulk maximum of each USB speed. Configuration must take them from
    // the endpoint descriptors and derive the class from the device's USB version.
    const struct {
        UsbSpeed speed;
        USHORT versionClass;
        USHORT packet;
    } speeds[] = {{UsbSpeed::FULL, 1, 64}, {UsbSpeed::HIGH, 2, 512}, {UsbSpeed::SUPER, 3, 1024}};
    for (const ChipModel& model : qx::sim::ChipModels()) {
        for (const auto& s : speeds) {
            SCOPED_TRACE(testing::Message() << model.name << " speed class " << s.versionClass);
            MakeDevice(model.name, WithSpeed(s.speed));
            ASSERT_TRUE(QXUSB_InitDevice(pAd.get()));
            const UsbDeviceInfo& info = pAd->Usb.Device;
            EXPECT_NE(nullptr, info.DeviceDescriptor);
            EXPECT_EQ(s.versionClass, info.UsbVersionClass);
            EXPECT_EQ(model.productId, info.UsbProductId);
            EXPECT_EQ(qx::sim::SIM_USB_VENDOR_ID, info.UsbVendorId);
            // The simulated chips have one bulk-in endpoint, so the total is that one plus the
            // model's bulk-out endpoints.
            EXPECT_EQ(1u + model.bulkOutEndpoints, info.NumberOfPipes);
            EXPECT_EQ(1u, info.BulkInPipeCount);
            EXPECT_EQ(model.bulkOutEndpoints, info.BulkOutPipeCount);
            EXPECT_EQ(s.packet, info.BulkInMaxPacketSize);
            EXPECT_EQ(s.packet, info.BulkOutMaxPacketSize);
            EXPECT_NE(nullptr, info.BulkInPipes[0]);
            EXPECT_EQ(nullptr, info.BulkInPipes[1]);

            const bool e1xx = model.group != qx::sim::ChipGroup::LEGACY;
            // The driver's own family test must agree with the simulator's chip group, because the
            // expected pipe order below is chosen by the group.
            EXPECT_EQ(e1xx, IS_E1XX_CHIP(pAd.get()));
            auto endpoints = device->BulkOutEndpointAddresses();
            auto expected = e1xx ? RotatedOrder(endpoints) : endpoints;
            std::vector<uint8_t> actual;
            // One transfer goes through each table entry in turn, which gives the endpoints in the
            // order the driver stored them.
            for (ULONG p = 0; p < info.BulkOutPipeCount; ++p)
                actual.push_back(EndpointBehind(pAd.get(), *device, info.BulkOutPipes[p]));
            EXPECT_EQ(expected, actual);
            // Slots past the last pipe must stay null, so that a stale handle cannot be taken for
            // a pipe.
            for (ULONG p = info.BulkOutPipeCount; p < MAX_BULKOUT_PIPES; ++p) EXPECT_EQ(nullptr, info.BulkOutPipes[p]);
            Release();
        }
    }
}

// On the E1xx chips here the first bulk-out endpoint is 0x04, and it lands at index n-2: index 4
// of six, 8 of ten, 1 of three and 0 of two.
TEST_F(UsbConfig, E1xxCommandPipeIsTheFirstBulkOutEndpoint) {
    const struct {
        const char* model;
        uint8_t endpoints;
        // Written out by hand rather than computed with RotatedOrder, so that a mistake in that
        // helper cannot hide the same mistake in the driver.
        std::vector<uint8_t> order;
    } cases[] = {
        {"E1F6", 6, {0x05, 0x06, 0x07, 0x08, 0x04, 0x09}},
        {"C5A1", 6, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}},  // legacy: endpoint order
        {"E1B3", 2, {0x04, 0x05}},                         // two: nothing moves
        {"E1A4", 3, {0x05, 0x04, 0x06}},
        {"E1C7", 10, {0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x04, 0x0D}},
        {"E100", 6, {0x05, 0x06, 0x07, 0x08, 0x04, 0x09}},  // E1xx by its product id alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        SimUsbDeviceOptions options;
        // Overrides the endpoint count, so the rotation can be tried at sizes from 2 to 10.
        options.bulkOutEndpoints = c.endpoints;
        MakeDevice(c.model, options);
        ASSERT_TRUE(QXUSB_InitDevice(pAd.get()));
        std::vector<uint8_t> actual;
        for (ULONG p = 0; p < pAd->Usb.Device.BulkOutPipeCount; ++p)
            actual.push_back(EndpointBehind(pAd.get(), *device, pAd->Usb.Device.BulkOutPipes[p]));
        EXPECT_EQ(c.order, actual);
        Release();
    }
}

// ---- descriptors from a scripted device ----

class UsbConfigScripted : public ::testing::Test {
protected:
    void SetUp() override {
        // The scripted device is a member and already exists here, so anything it holds is part of
        // the starting figure. The adapter is made afterwards.
        poolBefore = qx::platform::OutstandingPool();
        pAd = MakeAdapter(lower.Object());
    }
    void TearDown() override {
        pAd.reset();
        EXPECT_TRUE(SamePool(poolBefore, qx::platform::OutstandingPool()));
    }
    qx::platform::PoolUsage poolBefore;
    ScriptedUsbDevice lower;
    std::unique_ptr<QXMPAdapter> pAd;
};

TEST_F(UsbConfigScripted, UsbVersionClassComesFromTheMajorVersion) {
    // Major versions 1 to 3 become the class and the minor digits are dropped, so 0x0210 gives 2.
    // A version outside that range is stored unchanged, as 0x0400 shows.
    const struct {
        USHORT bcd;
        USHORT versionClass;
    } cases[] = {{0x0110, 1}, {0x0100, 1}, {0x0200, 2}, {0x0210, 2}, {0x0300, 3}, {0x0320, 3},
                 {0x0000, 0}, {0x0400, 0x0400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.bcd);
        lower.SetBcdUsb(c.bcd);
        lower.SetProductId(0x1234);
        ASSERT_EQ(STATUS_SUCCESS, QXUSB_GetDeviceDescriptor(pAd.get()));
        EXPECT_EQ(c.versionClass, pAd->Usb.Device.UsbVersionClass);
        EXPECT_EQ(0x1234u, pAd->Usb.Device.UsbProductId);
        // The descriptor is freed in each round, because the same adapter fetches a new one in the
        // next.
        QXUSB_FreeDescriptors(pAd.get());
    }
}

TEST_F(UsbConfigScripted, ConfigurationDescriptorIsReadTwiceUnlessItIsOnlyItsHead) {
    const struct {
        const char* name;
        ConfigSpec recipe;
        // The first read fetches the 9-byte head to learn wTotalLength, and the second fetches
        // that many bytes. When the total is itself 9, the head is the whole descriptor and the
        // second read is left out.
        int reads;
    } cases[] = {
        {"head only (9 bytes, no interface)", ConfigSpec().NoInterface(), 1},
        {"head, interface and endpoints", ConfigSpec({{0x81}, {0x01}}), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lower.configDescriptor = BuildConfigDescriptor(c.recipe);
        lower.configReads = 0;
        // The configuration descriptor belongs to the caller and has its own free function, unlike
        // the device descriptor, which stays with the adapter until QXUSB_FreeDescriptors.
        PUSB_CONFIGURATION_DESCRIPTOR config = QXUSB_GetConfigDescriptor(pAd.get());
        ASSERT_NE(nullptr, config);
        EXPECT_EQ(c.reads, lower.configReads);
        EXPECT_EQ(lower.configDescriptor.size(), config->wTotalLength);
        EXPECT_EQ(0, std::memcmp(config, lower.configDescriptor.data(), lower.configDescriptor.size()));
        QXUSB_FreeConfigDescriptor(config);
    }
}

// Devices outside the driver's bounds are refused: configuration fails, the pipe tables stay
// empty, and once the saved device descriptor is released nothing of the attempt is left.
TEST_F(UsbConfigScripted, DevicesOutsideThePipeTablesOrWithMalformedDescriptorsAreRefused) {
    // Eleven is one more than the ten bulk-out pipes that the driver accepts. The bulk-in endpoint
    // is put in front later, so that the bulk-out count is the sole reason for refusal.
    std::vector<EndpointSpec> elevenOut;
    for (uint8_t i = 1; i <= 11; ++i) elevenOut.push_back({i});
    // Three bulk-in and fifteen bulk-out endpoints make eighteen, which exceeds both pipe tables
    // at once.
    std::vector<EndpointSpec> wayTooMany{{0x81}, {0x82}, {0x83}};
    for (uint8_t i = 1; i <= 15; ++i) wayTooMany.push_back({i});
    struct Case {
        const char* name;
        ConfigSpec recipe;
        ULONG chip = 0xC3E40102;                 // legacy unless stated
        // Limits how much the device returns, while the descriptor keeps its stated total. With
        // standard sizes, head, interface and two endpoints take 9 + 9 + 7 + 7 = 32 bytes, so 20
        // stops inside the first endpoint.
        std::optional<uint32_t> configBytesSent;
        // A full device descriptor has 18 bytes, so 8 is a short answer.
        std::optional<uint32_t> deviceBytesSent;
        int selects = 1;                         // select-configuration requests that reach the device
        Case(const char* n, ConfigSpec s, ULONG c = 0xC3E40102, std::optional<uint32_t> config = {},
             std::optional<uint32_t> dev = {}, int sel = 1)
            : name(n), recipe(std::move(s)), chip(c), configBytesSent(config), deviceBytesSent(dev), selects(sel) {}
    };
    // The expected number of select requests tells how far the attempt gets. A wrong set of
    // endpoints is refused after the configuration has been selected, and so is an interface that
    // announces too many. A short or malformed descriptor, or a wrong number of interfaces, stops
    // the attempt before anything is selected.
    const Case cases[] = {
        {"no bulk-in endpoint", ConfigSpec({{0x01}, {0x02}})},
        {"no bulk-out endpoint", ConfigSpec(std::vector<EndpointSpec>{{0x81}})},
        {"no endpoint at all", ConfigSpec()},
        {"three bulk-in endpoints", ConfigSpec({{0x81}, {0x82}, {0x83}, {0x01}})},
        {"eleven bulk-out endpoints", ConfigSpec([&] {
             auto eps = elevenOut;
             eps.insert(eps.begin(), EndpointSpec{0x81});
             return eps;
         }())},
        {"eighteen bulk endpoints", ConfigSpec(wayTooMany)},
        {"one bulk-out endpoint on an E1xx chip", ConfigSpec({{0x84}, {0x04}}), 0xE1F60022},
        {"bulk-out packet size 0", ConfigSpec({{0x81}, {0x01, 0}})},
        {"bulk-in packet size 0", ConfigSpec({{0x81, 0}, {0x01}})},
        {"only interrupt endpoints",
         ConfigSpec({{0x81, 64, USB_ENDPOINT_TYPE_INTERRUPT}, {0x01, 64, USB_ENDPOINT_TYPE_INTERRUPT}})},
        {"interface announces more endpoints than follow", ConfigSpec({{0x81}, {0x01}}).NumEndpoints(4)},
        {"two interfaces", ConfigSpec({{0x81}, {0x01}}).Interfaces(2), 0xC3E40102, {}, {}, 0},
        {"no interface descriptor", ConfigSpec().NoInterface(), 0xC3E40102, {}, {}, 0},
        {"total length below the head", ConfigSpec({{0x81}, {0x01}}).TotalLength(5), 0xC3E40102, {}, {}, 0},
        {"total length beyond what is sent", ConfigSpec({{0x81}, {0x01}}).TotalLength(200), 0xC3E40102, {}, {}, 0},
        {"not a configuration descriptor", ConfigSpec({{0x81}, {0x01}}).Type(0x07), 0xC3E40102, {}, {}, 0},
        {"nothing sent for the configuration", ConfigSpec({{0x81}, {0x01}}), 0xC3E40102, 0u, {}, 0},
        {"configuration cut short", ConfigSpec({{0x81}, {0x01}}), 0xC3E40102, 20u, {}, 0},
        {"device descriptor cut short", ConfigSpec({{0x81}, {0x01}}), 0xC3E40102, {}, 8u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One adapter and one scripted device serve all cases, so everything a case can change is
        // set again here, including the byte limits, which go back to empty when a case does not
        // use them.
        lower.configDescriptor = BuildConfigDescriptor(c.recipe);
        lower.configBytesSent = c.configBytesSent;
        lower.deviceBytesSent = c.deviceBytesSent;
        lower.selects = 0;
        pAd->Chip.AsicVersionId = c.chip;
        EXPECT_FALSE(QXUSB_InitDevice(pAd.get()));
        EXPECT_EQ(c.selects, lower.selects);
        const UsbDeviceInfo& info = pAd->Usb.Device;
        EXPECT_EQ(0u, info.BulkInPipeCount);
        EXPECT_EQ(0u, info.BulkOutPipeCount);
        for (PVOID pipe : info.BulkInPipes) EXPECT_EQ(nullptr, pipe);
        for (PVOID pipe : info.BulkOutPipes) EXPECT_EQ(nullptr, pipe);
        // A refused attempt can leave the device descriptor with the adapter, so it is freed
        // before the pool is compared.
        QXUSB_FreeDescriptors(pAd.get());
        // The starting figure was taken before the adapter was made, and the adapter is still
        // alive here. The check therefore counts on the adapter object itself using no pool
        // memory.
        EXPECT_TRUE(SamePool(poolBefore, qx::platform::OutstandingPool()));
    }
}

TEST_F(UsbConfigScripted, DevicesAtTheBoundsAreAccepted) {
    std::vector<EndpointSpec> full{{0x81, 512}, {0x82, 1024}};
    // The last endpoint of each direction gets a size of its own, 1024 for bulk-in and 64 for
    // bulk-out, so the result shows which pipe the recorded size comes from.
    for (uint8_t i = 1; i <= 10; ++i) full.push_back({i, static_cast<uint16_t>(i == 10 ? 64 : 512)});
    struct Case {
        const char* name;
        ConfigSpec recipe;
        ULONG chip;
        UCHAR in;
        UCHAR out;
        USHORT inPacket;
        USHORT outPacket;
    };
    // The interrupt endpoint comes first and has size 16. Were it counted, there would be two
    // bulk-in pipes. One bulk-out pipe is enough for the legacy chip, while the E1xx chip needs
    // the two it has here.
    const Case cases[] = {
        {"two bulk-in, ten bulk-out; sizes of the last of each", ConfigSpec(full), 0xC3E40102, 2, 10, 1024, 64},
        {"interrupt endpoint passed over", ConfigSpec({{0x83, 16, USB_ENDPOINT_TYPE_INTERRUPT}, {0x81}, {0x01}}),
         0xC3E40102, 1, 1, 512, 512},
        {"two bulk-out on an E1xx chip", ConfigSpec({{0x84}, {0x04}, {0x05}}), 0xE1B30002, 1, 2, 512, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lower.configDescriptor = BuildConfigDescriptor(c.recipe);
        pAd->Chip.AsicVersionId = c.chip;
        ASSERT_TRUE(QXUSB_InitDevice(pAd.get()));
        const UsbDeviceInfo& info = pAd->Usb.Device;
        EXPECT_EQ(c.in, info.BulkInPipeCount);
        EXPECT_EQ(c.out, info.BulkOutPipeCount);
        EXPECT_EQ(c.inPacket, info.BulkInMaxPacketSize);
        EXPECT_EQ(c.outPacket, info.BulkOutMaxPacketSize);
        QXUSB_FreeDescriptors(pAd.get());
    }
}

TEST_F(UsbConfigScripted, RefusalIsTraced) {
    lower.configDescriptor = BuildConfigDescriptor(ConfigSpec({{0x81}, {0x82}, {0x83}, {0x01}}));
    // Trace output and level are global, so they are switched to capture for this one call and put
    // back below. Old lines are cleared first so that they cannot satisfy the search.
    qx::trace::SetTraceSinkCapture();
    qx::trace::ClearCapturedTrace();
    qx::trace::SetTraceControl(qx::trace::ALL_FLAGS, TRACE_LEVEL_ERROR);
    // EXPECT rather than ASSERT, because leaving the test at this point would skip the restoring
    // of the trace settings.
    EXPECT_FALSE(QXUSB_InitDevice(pAd.get()));
    auto lines = qx::trace::CapturedTraceLines();
    qx::trace::SetTraceControl(0, TRACE_LEVEL_NONE);
    qx::trace::SetTraceSinkStderr();
    bool countTraced = false, refusalTraced = false;
    // Two messages are wanted, in any order: the cause with its pipe count, and the refusal that
    // follows from it.
    for (const auto& line : lines) {
        countTraced |= line.find("3 bulk-in pipes") != std::string::npos;
        refusalTraced |= line.find("device refused") != std::string::npos;
    }
    EXPECT_TRUE(countTraced);
    EXPECT_TRUE(refusalTraced);
    QXUSB_FreeDescriptors(pAd.get());
}

TEST_F(UsbConfigScripted, ShortMemoryAtAnyStepFailsWithoutLeaks) {
    lower.configDescriptor = BuildConfigDescriptor(ConfigSpec({{0x81}, {0x01}, {0x02}}));
    // Each round lets one more allocation succeed before the failure, so every step that allocates
    // fails in turn. The first round in which configuration succeeds has gone past the last
    // allocation and ends the loop.
    for (int64_t skip = 0;; ++skip) {
        SCOPED_TRACE(skip);
        qx::platform::FailPoolAllocationAfter(skip);
        BOOLEAN ok = QXUSB_InitDevice(pAd.get());
        // Disarms the failure before anything else runs, so that it cannot hit an allocation
        // outside the call under test.
        qx::platform::FailPoolAllocationAfter(-1);
        QXUSB_FreeDescriptors(pAd.get());
        EXPECT_TRUE(SamePool(poolBefore, qx::platform::OutstandingPool()));
        if (ok) break;
        // Stops the loop if configuration never succeeds, which would otherwise go on for ever.
        ASSERT_LT(skip, 50);
    }
}

// ---- pipe reset and abort ----

TEST_F(UsbConfigScripted, PipeIndexCountsBulkInPipesFirst) {
    struct Case {
        const char* name;
        std::vector<EndpointSpec> endpoints;
        // Index 2 shows the rule: with one bulk-in pipe it is bulk-out 1, endpoint 0x02; with two
        // it is bulk-out 0, endpoint 0x01. The number of bulk-in pipes is taken off before the
        // bulk-out table is used.
        ULONG index;
        uint8_t endpoint;  // 0: no such pipe
    };
    const Case cases[] = {
        {"one bulk-in: index 0", {{0x81}, {0x01}, {0x02}}, 0, 0x81},
        {"one bulk-in: index 1 is bulk-out 0", {{0x81}, {0x01}, {0x02}}, 1, 0x01},
        {"one bulk-in: index 2 is bulk-out 1", {{0x81}, {0x01}, {0x02}}, 2, 0x02},
        {"two bulk-in: index 1 is bulk-in 1", {{0x81}, {0x82}, {0x01}}, 1, 0x82},
        {"two bulk-in: index 2 is bulk-out 0", {{0x81}, {0x82}, {0x01}}, 2, 0x01},
        {"beyond the last pipe", {{0x81}, {0x01}, {0x02}}, 3, 0},
        {"far beyond", {{0x81}, {0x01}}, 40, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lower.configDescriptor = BuildConfigDescriptor(ConfigSpec(c.endpoints));
        pAd->Chip.AsicVersionId = 0xC3E40102;
        ASSERT_TRUE(QXUSB_InitDevice(pAd.get()));
        // Reset and abort share the numbering, so both run on every index and must differ in
        // nothing but the function of their request.
        for (bool abort : {false, true}) {
            lower.pipeRequests.clear();
            NTSTATUS status = abort ? QXUSB_AbortPipe(pAd.get(), c.index) : QXUSB_ResetPipe(pAd.get(), c.index);
            if (c.endpoint == 0) {
                EXPECT_EQ(STATUS_INVALID_PARAMETER, status);
                // An index without a pipe must be turned down before any request reaches the
                // device.
                EXPECT_TRUE(lower.pipeRequests.empty());
            } else {
                EXPECT_EQ(STATUS_SUCCESS, status);
                ASSERT_EQ(1u, lower.pipeRequests.size());
                EXPECT_EQ(abort ? URB_FUNCTION_ABORT_PIPE : URB_FUNCTION_RESET_PIPE, lower.pipeRequests[0].function);
                EXPECT_EQ(c.endpoint, lower.pipeRequests[0].endpoint);
            }
            // Checked after refusals as well as after successes, since a flag or a busy mark left
            // behind would outlast the call.
            EXPECT_EQ(0u, QXMPReadFlags(pAd.get()) & ADAPTER_FLAG_PIPE_RESET);
            EXPECT_EQ(0u, pAd->Usb.Control.ControlPipeBusy);
        }
        QXUSB_FreeDescriptors(pAd.get());
    }
}

TEST_F(UsbConfig, PipeResetRetriesEveryMillisecondAndHoldsItsFlag) {
    MakeDevice("E1F6");
    ASSERT_TRUE(QXUSB_InitDevice(pAd.get()));
    auto probe = std::make_shared<FlagProbe>(pAd.get());
    // The tap notes the adapter's flags while a request is under way, so the number of entries is
    // the number of attempts and their content shows whether the reset flag was up.
    device->AddTransferTap(probe);
    struct Case {
        const char* name;
        std::optional<UsbFault> fault;
        UCHAR resetOff;
        NTSTATUS expected;
        size_t attempts;
        Ticks elapsed;
    };
    // A wait of 1 ms follows each failed attempt, the last one included: two failures and a
    // success take 2 ms, and ten failures take 10 ms. A missing device ends the attempts at once,
    // and with resets switched off the call succeeds without any request.
    const Case cases[] = {
        {"clean reset", std::nullopt, 0, STATUS_SUCCESS, 1, 0},
        {"two failures first", UsbFault::Urb(URB_FUNCTION_RESET_PIPE).Fail(STATUS_UNSUCCESSFUL).Times(2), 0,
         STATUS_SUCCESS, 3, 2 * kTicksPerMs},
        {"always failing", UsbFault::Urb(URB_FUNCTION_RESET_PIPE).Fail(STATUS_UNSUCCESSFUL).Always(), 0,
         STATUS_UNSUCCESSFUL, 10, 10 * kTicksPerMs},
        {"device gone: no retry", UsbFault::Urb(URB_FUNCTION_RESET_PIPE).Fail(STATUS_NO_SUCH_DEVICE), 0,
         STATUS_NO_SUCH_DEVICE, 1, 0},
        {"resets switched off", std::nullopt, 1, STATUS_SUCCESS, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->ClearFaults();
        if (c.fault) device->InjectFault(*c.fault);
        // The cases share one adapter, so the missing-device flag and the failure count must not
        // carry over from the case before.
        QXMPClearFlag(pAd.get(), ADAPTER_FLAG_NIC_NOT_EXIST);
        pAd->Usb.Control.UrbFailureCount.Write(0);
        pAd->Usb.Control.PipeResetOff = c.resetOff;
        probe->seen.clear();
        const Ticks start = ClockNow();
        // Index 5 is bulk-out pipe 4, because the single bulk-in pipe takes index 0.
        EXPECT_EQ(c.expected, QXUSB_ResetPipe(pAd.get(), 5));
        EXPECT_EQ(c.elapsed, ClockNow() - start);
        EXPECT_EQ(c.attempts, probe->seen.size());
        for (ULONG flags : probe->seen) EXPECT_NE(0u, flags & ADAPTER_FLAG_PIPE_RESET);
        EXPECT_EQ(0u, QXMPReadFlags(pAd.get()) & ADAPTER_FLAG_PIPE_RESET);
        EXPECT_EQ(0u, pAd->Usb.Control.ControlPipeBusy);
    }
    Release();
}

struct BulkInCounter {
    QXMPAdapter* pAd;
    // Starts as pending, so a transfer that was never completed cannot be mistaken for a cancelled
    // one.
    std::atomic<NTSTATUS> status{STATUS_PENDING};
    static NTSTATUS Complete(PDEVICE_OBJECT, PIRP irp, PVOID context) {
        auto* self = static_cast<BulkInCounter*>(context);
        // The status is stored before the count drops, because the abort may return as soon as it
        // sees zero and the test then reads the status.
        self->status = irp->IoStatus.Status;
        self->pAd->Usb.PendingBulkIns.Sub(1);
        // Tells the I/O manager to leave the IRP alone after completion. The test allocated it and
        // frees it itself.
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
};

TEST_F(UsbConfig, AbortWaitsForTheAbortedTransfersWithinItsBound) {
    MakeDevice("E1F6");
    ASSERT_TRUE(QXUSB_InitDevice(pAd.get()));
    // A bulk-in transfer waiting for data, counted as the bulk-in path counts it.
    BulkInCounter counter{pAd.get()};
    UCHAR buffer[512];
    URB urb{};
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(URB_BULK_OR_INTERRUPT_TRANSFER),
                                           pAd->Usb.Device.BulkInPipes[0], buffer, nullptr, sizeof(buffer),
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    PIRP irp = IoAllocateIrp(1, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = &urb;
    // The three TRUE values ask for the routine on success, on error and on cancel. Without the
    // last one the abort would not bring the count down.
    IoSetCompletionRoutine(irp, &BulkInCounter::Complete, &counter, TRUE, TRUE, TRUE);
    // Counted before the request is sent, because the completion routine subtracts one and may run
    // at any time after that.
    pAd->Usb.PendingBulkIns.Write(1);
    ASSERT_EQ(STATUS_PENDING, IoCallDriver(device->LowerDeviceObject(), irp));
    EXPECT_EQ(1u, device->PendingBulkInTransfers());

    // Index 0 is the bulk-in pipe. The checks that follow hold right after the return because the
    // abort waits until the pending count is zero.
    EXPECT_EQ(STATUS_SUCCESS, QXUSB_AbortPipe(pAd.get(), 0));
    EXPECT_EQ(STATUS_CANCELLED, counter.status.load());
    EXPECT_EQ(0u, pAd->Usb.PendingBulkIns.Read());
    EXPECT_EQ(0u, device->PendingBulkInTransfers());
    EXPECT_EQ(0u, QXMPReadFlags(pAd.get()) & ADAPTER_FLAG_PIPE_RESET);
    IoFreeIrp(irp);

    // A data pipe whose count never drops: 331 sleeps of 10 us, then the abort returns anyway.
    pAd->Usb.PendingDataBulkOuts[2].Write(1);
    Ticks start = ClockNow();
    // Index 3 is the one bulk-in pipe plus bulk-out pipe 2, the pipe whose count was just raised.
    // The wait comes to 3.31 ms.
    EXPECT_EQ(STATUS_SUCCESS, QXUSB_AbortPipe(pAd.get(), 1 + 2));
    EXPECT_EQ(331 * 10 * qx::platform::kTicksPerUs, ClockNow() - start);
    // Giving up the wait must not clear the count, which still belongs to the transfer that has
    // not finished.
    EXPECT_EQ(1u, pAd->Usb.PendingDataBulkOuts[2].Read());
    // A pipe without a data queue (the command pipe) has nothing to wait for.
    start = ClockNow();
    EXPECT_EQ(STATUS_SUCCESS, QXUSB_AbortPipe(pAd.get(), 1 + BULKOUT_COMMAND_PIPE));
    EXPECT_EQ(start, ClockNow());
    // A gone device ends the wait at once.
    QXMPSetFlag(pAd.get(), ADAPTER_FLAG_NIC_NOT_EXIST);
    start = ClockNow();
    EXPECT_EQ(STATUS_DEVICE_NOT_CONNECTED, QXUSB_AbortPipe(pAd.get(), 1 + 2));
    EXPECT_EQ(start, ClockNow());
    EXPECT_EQ(0u, QXMPReadFlags(pAd.get()) & ADAPTER_FLAG_PIPE_RESET);
    pAd->Usb.PendingDataBulkOuts[2].Write(0);
    Release();
}

// ---- port ----

class PortFlagProbe final : public qx::sim::DeviceBehaviour {
public:
    // The device takes ownership of the probe, so the results go into a vector that belongs to the
    // test.
    explicit PortFlagProbe(QXMPAdapter* pAd, std::vector<ULONG>* seen) : pAd_(pAd), seen_(seen) {}
    // Runs while the port request is being handled, which is the moment when the driver's flag has
    // to be up. A check after the call could not show that.
    void OnPortEvent(SimUsbDevice&, qx::sim::PortEvent) override { seen_->push_back(QXMPReadFlags(pAd_)); }

private:
    QXMPAdapter* pAd_;
    std::vector<ULONG>* seen_;
};

TEST_F(UsbConfig, PortRequestsReachThePortAndHoldTheirFlag) {
    // The device is not configured in this test: port requests work without pipes or descriptors,
    // so there is nothing to release at the end.
    MakeDevice("C8F1");
    std::vector<ULONG> seen;
    device->AddBehaviour(std::make_unique<PortFlagProbe>(pAd.get(), &seen));
    EXPECT_EQ(STATUS_SUCCESS, QXUSB_ResetPort(pAd.get()));
    EXPECT_EQ(STATUS_SUCCESS, QXUSB_CyclePort(pAd.get()));
    EXPECT_EQ(1u, device->PortResetCount());
    EXPECT_EQ(1u, device->PortCycleCount());
    ASSERT_EQ(2u, seen.size());
    for (ULONG flags : seen) EXPECT_NE(0u, flags & ADAPTER_FLAG_PORT_RESET);
    EXPECT_EQ(0u, QXMPReadFlags(pAd.get()) & ADAPTER_FLAG_PORT_RESET);

    // Filled with ones so that a status the driver failed to write would show.
    ULONG port = 0xFFFFFFFF;
    EXPECT_EQ(STATUS_SUCCESS, QXUSB_GetPortStatus(pAd.get(), &port));
    EXPECT_EQ(USBD_PORT_ENABLED | USBD_PORT_CONNECTED, port);
    device->LeaveBus();
    // A device that has left the bus is not an error for this request: the call succeeds and
    // reports neither enabled nor connected.
    EXPECT_EQ(STATUS_SUCCESS, QXUSB_GetPortStatus(pAd.get(), &port));
    EXPECT_EQ(0u, port);
    device->InjectFault(UsbFault::PortRequest(IOCTL_INTERNAL_USB_GET_PORT_STATUS).Fail(STATUS_UNSUCCESSFUL));
    port = 0xFFFFFFFF;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, QXUSB_GetPortStatus(pAd.get(), &port));
    // A failed request must still set the result to 0, so a caller that overlooks the status does
    // not see the old value.
    EXPECT_EQ(0u, port);
}

// ---- speed check ----

TEST_F(UsbConfig, SpeedCheckSendsAMismatchedDeviceToEnumerateAgainAtMostThreeTimes) {
    // The speeds agree when the mode bit is clear at high speed or set at full speed. Agreement
    // puts the attempt counter back to 0. A mismatch adds one and disconnects the device as long
    // as the new count is at most 3: 2 becomes 3 with a disconnect, 3 becomes 4 without.
    struct Case {
        const char* name;
        UsbSpeed speed;
        bool modeBit;
        ULONG attemptsBefore;
        NTSTATUS expected;
        ULONG attemptsAfter;
        uint64_t disconnects;
    };
    const Case cases[] = {
        {"high speed, bit clear", UsbSpeed::HIGH, false, 2, STATUS_SUCCESS, 0, 0},
        {"full speed, bit set", UsbSpeed::FULL, true, 1, STATUS_SUCCESS, 0, 0},
        {"high speed, bit set", UsbSpeed::HIGH, true, 0, STATUS_USB_SPEED_MISMATCH, 1, 1},
        {"full speed, bit clear", UsbSpeed::FULL, false, 0, STATUS_USB_SPEED_MISMATCH, 1, 1},
        {"third attempt", UsbSpeed::HIGH, true, 2, STATUS_USB_SPEED_MISMATCH, 3, 1},
        {"fourth attempt only fails", UsbSpeed::HIGH, true, 3, STATUS_USB_SPEED_MISMATCH, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeDevice("E1A4", WithSpeed(c.speed));
        ASSERT_TRUE(QXUSB_InitDevice(pAd.get()));
        device->WriteExt1_32(EXT1_REG_USB_SPEED_MODE, c.modeBit ? USB_SPEED_MODE_BIT : 0);
        // This register holds the attempt counter. It is kept in the device, so the driver can
        // still find it after the device has enumerated again.
        device->WriteExt1_32(EXT1_REG_CHUNK_CTRL, c.attemptsBefore);
        // Drops the requests made during configuration, so that the first log entry below is the
        // first request of the speed check.
        device->ClearControlLog();
        EXPECT_EQ(c.expected, USB_20Check(pAd.get()));
        EXPECT_EQ(c.attemptsAfter, device->ReadExt1_32(EXT1_REG_CHUNK_CTRL));
        EXPECT_EQ(USB_MODE_CONTROL_VALUE, device->ReadExt1_32(EXT1_REG_USB_MODE_CONTROL));
        uint64_t disconnects = 0;
        for (const auto& entry : device->ControlLog()) {
            // The disconnect is recognised by its vendor request, and its number must match the
            // port cycles: the two belong together, and neither may occur alone.
            if (entry.setup.request == 0x01 && entry.setup.value == 2 && entry.setup.index == 8) ++disconnects;
        }
        EXPECT_EQ(c.disconnects, disconnects);
        EXPECT_EQ(c.disconnects, device->PortCycleCount());
        auto log = device->ControlLog();
        // Must be ASSERT, since the next lines index the first two entries.
        ASSERT_GE(log.size(), 2u);
        // The order counts: the mode control register is dealt with first, and the speed mode is
        // read after that.
        EXPECT_EQ(0x46, log[0].setup.request);
        EXPECT_EQ(0u, log[0].setup.value);
        EXPECT_EQ(EXT1_REG_USB_MODE_CONTROL, log[0].setup.index);
        EXPECT_EQ(0x47, log[1].setup.request);
        EXPECT_EQ(EXT1_REG_USB_SPEED_MODE, log[1].setup.index);
        Release();
        // The adapter goes before the device it was built on, as in TearDown, and both go before
        // the next case makes new ones.
        pAd.reset();
        device.reset();
    }
}

TEST_F(UsbConfig, SpeedCheckFailsWhenItCannotReadTheMode) {
    // Both opening requests of the check are made to fail in turn. Either failure must end it with
    // the error and without a port cycle, for an unknown speed is not a mismatch.
    for (uint8_t failing : {0x46, 0x47}) {
        SCOPED_TRACE(int(failing));
        MakeDevice("E1A4", WithSpeed(UsbSpeed::HIGH));
        ASSERT_TRUE(QXUSB_InitDevice(pAd.get()));
        // The fault is permanent, so repeating the request cannot get past it.
        device->InjectFault(UsbFault::ControlRequest(failing).Fail(STATUS_UNSUCCESSFUL).Always());
        EXPECT_EQ(STATUS_UNSUCCESSFUL, USB_20Check(pAd.get()));
        EXPECT_EQ(0u, device->PortCycleCount());
        Release();
        pAd.reset();
        device.reset();
    }
}

// ---- bulk-out hold mask ----

TEST(UsbHoldMask, DecayEveryTenSecondsRebuildsTheMaskAndThePiggyBackSwitch) {
    // Bit n of the mask stands for class n. A rebuild happens when the seconds counter ends in 9,
    // so 8 and 10 leave everything as it was.
    struct Case {
        const char* name;
        ULONG cycle;
        ULONG states[4];
        UCHAR mask;
        ULONG statesAfter[4];
        UCHAR piggyBack;
    };
    // Bit 0 is set in each rebuilt mask, and class 0 keeps its state. For classes 1 to 3 a state
    // other than 0 sets the bit and then drops by one: states 0, 2, 0, 2 give 1 + 2 + 8 = 0x0B and
    // become 0, 1, 0, 1. A class at 2 is thus held for two rebuilds. Piggy-back comes on when
    // classes 1 to 3 are all at 0.
    const Case cases[] = {
        {"idle classes", 9, {2, 0, 0, 0}, 0x01, {2, 0, 0, 0}, 1},
        {"one transfer completed on class 2", 19, {0, 0, 1, 0}, 0x05, {0, 0, 0, 0}, 0},
        {"classes 1 and 3 submitting", 29, {0, 2, 0, 2}, 0x0B, {0, 1, 0, 1}, 0},
        {"not the tenth second", 8, {0, 2, 2, 2}, 0x0E, {0, 2, 2, 2}, 7},
        {"not the tenth second either", 10, {0, 1, 1, 1}, 0x0E, {0, 1, 1, 1}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No device is needed: the decay works on counters in the adapter alone, so a zeroed
        // adapter is enough.
        auto pAd = std::unique_ptr<QXMPAdapter>(new QXMPAdapter{});
        pAd->Mlme.OneSecondCycleCount.Write(c.cycle);
        pAd->Usb.Control.BulkOutHoldMask.Write(0x0E);  // what the previous decay left
        pAd->Data.PiggyBackConfigured = 1;
        // A rebuild writes 0 or 1 here, so a 7 that survives proves that the switch was not
        // touched.
        pAd->Data.PiggyBackSwitch.Write(7);
        for (int ac = 0; ac < 4; ++ac) pAd->Usb.HtTx[ac].TransferState.Write(c.states[ac]);
        EXPECT_EQ(STATUS_SUCCESS, QXUSBDecayBulkOutCounters(pAd.get()));
        EXPECT_EQ(c.mask, pAd->Usb.Control.BulkOutHoldMask.Read());
        EXPECT_EQ(c.piggyBack, pAd->Data.PiggyBackSwitch.Read());
        for (int ac = 0; ac < 4; ++ac) EXPECT_EQ(c.statesAfter[ac], pAd->Usb.HtTx[ac].TransferState.Read()) << ac;
    }
}

// ---- initialise ----

TEST(UsbConfigInitialize, DeviceThatCannotBeConfiguredFailsInitialiseAtTheUsbStage) {
    const auto poolBefore = qx::platform::OutstandingPool();
    {
        // The inner block ends the machine's life before the pool is compared, so the driver's own
        // memory is included in the check.
        qx::sim::Machine machine("station");
        ASSERT_EQ(STATUS_SUCCESS, machine.LoadDriver());
        auto& adapter = machine.AddAdapter(*FindChipModel("C3E4"));
        // The fault sits on this one device, so the second adapter below is free of it.
        adapter.device->InjectFault(UsbFault::Urb(URB_FUNCTION_SELECT_CONFIGURATION).Fail(STATUS_UNSUCCESSFUL));
        EXPECT_EQ(NDIS_STATUS_ADAPTER_NOT_FOUND, machine.Initialize(adapter));
        EXPECT_FALSE(adapter.initialized);
        // The failed stage is recorded in the driver instance, where it can still be read after
        // the adapter's initialise has failed.
        EXPECT_EQ(INIT_STAGE_USB_DEVICE, QXGetDriverInstance(machine.DriverObject())->InitFailureStage.Read());

        // A second device of the same model must come up under the same loaded driver, which shows
        // that the failure left no state that blocks later adapters.
        auto& good = machine.AddAdapter(*FindChipModel("C3E4"));
        ASSERT_EQ(NDIS_STATUS_SUCCESS, machine.Initialize(good));
        EXPECT_TRUE(good.device->IsConfigured());
        // The working adapter is halted before the machine goes. The first was never initialised,
        // so it has nothing to halt.
        machine.Halt(good);
    }
    EXPECT_TRUE(SamePool(poolBefore, qx::platform::OutstandingPool()));
}

}  // namespace
