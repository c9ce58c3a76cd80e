// Chip identification and firmware in initialise: the unsupported revisions refused before
// the firmware (no stage), the firmware download with its stage, and the E1F6-class
// revision limit checked after the download (no stage).
#include <gtest/gtest.h>

#include "driver/chip/firmware.h"
#include "sim/host/machine.h"
#include "tests/support/chip_firmware_support.h"
#include "tests/support/driver_test_support.h"

namespace {

namespace fw = qx::sim::fw;

// Results copied out of one run, so a test can check them after the machine and its device are
// gone. A field keeps its zero default when its source is missing: a chip without a legacy loader
// reports legacyStarts 0, which the tests use as proof that the other loader did the work.
struct InitRun {
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
    ULONG stage = 0;
    ULONG fwError = 0;
    uint64_t vornStarts = 0;
    size_t vornChunks = 0;
    uint64_t legacyStarts = 0;
};

// Plugs a device of the model in, lets `prepare` set up the folder and the device, and
// runs initialise (halting again when it succeeded).
template <typename Prepare>
InitRun Initialise(const char* model, uint16_t revision, Prepare prepare) {
    InitRun run;
    // Declared before the machine and so destroyed after it: the folder outlives the driver that
    // opens its files.
    chipfw::FirmwareFolder folder;
    qx::sim::Machine machine("station");
    EXPECT_EQ(STATUS_SUCCESS, machine.LoadDriver());
    qx::sim::SimUsbDeviceOptions options;
    options.revision = revision;
    qx::sim::HostAdapter& adapter = machine.AddAdapter(*qx::sim::FindChipModel(model), options);
    // Has to come after AddAdapter, which creates the device, and before Initialize, which looks
    // for the files and talks to the chip.
    prepare(folder, *adapter.device);
    run.status = machine.Initialize(adapter);
    QXDriverInstance* driver = QXGetDriverInstance(machine.DriverObject());
    EXPECT_NE(nullptr, driver);
    // EXPECT_NE records a failure but does not stop the function, so the pointer still needs its
    // own check.
    if (driver != nullptr) {
        run.stage = driver->InitFailureStage.Read();
        run.fwError = driver->VornFwLoadError.Read();
    }
    // The counters are read before Halt, so they describe initialise alone. Either loader pointer
    // can be null.
    qx::sim::FirmwareLoaders loaders = qx::sim::FindFirmwareLoaders(*adapter.device);
    if (loaders.vorn != nullptr) {
        run.vornStarts = loaders.vorn->StartCount();
        run.vornChunks = loaders.vorn->Chunks().size();
    }
    if (loaders.legacy != nullptr) run.legacyStarts = loaders.legacy->StartCount();
    machine.Halt(adapter);
    return run;
}

// Takes the device only to match the call that Initialise makes to its `prepare` argument.
void StandardSet(const chipfw::FirmwareFolder& folder, qx::sim::SimUsbDevice&) { folder.WriteStandardSet(); }

}  // namespace

TEST(ChipFirmwareInit, FirmwareRunsBeforeTheChipIsSetUp) {
    struct Case {
        const char* model;
        uint16_t revision;
        bool vorn;
    };
    // The revisions are ones that the tests below expect to pass: 0x22 for E1F6 and 0x2 for E1B3
    // are the lowest accepted there.
    for (const Case& c : {Case{"E1F6", 0x22, true}, Case{"E1B3", 0x2, true}, Case{"E1A4", 0x1, true},
                          Case{"C6B8", 0x211, false}, Case{"C3D1", 0x102, false}}) {
        SCOPED_TRACE(c.model);
        driver_test::AssertRecorder asserts;
        const InitRun run = Initialise(c.model, c.revision, StandardSet);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, run.status);
        EXPECT_EQ(0u, run.stage);
        // Exactly one loader starts, exactly once; the other must stay at zero, so a chip routed
        // to the wrong loader fails here.
        EXPECT_EQ(c.vorn ? 1u : 0u, run.vornStarts);
        EXPECT_EQ(c.vorn ? 0u : 1u, run.legacyStarts);
        EXPECT_TRUE(driver_test::AssertRecorder::Messages().empty());
        chipfw::ExpectFilesReleased();
    }
}

// The refused revisions fail before any firmware goes out and record no stage; the next
// revision of the same chips passes.
TEST(ChipFirmwareInit, UnsupportedRevisionsAreRefusedBeforeTheFirmware) {
    struct Case {
        const char* model;
        uint16_t revision;
        bool refused;
    };
    // E1A4 at revision 0x1 is accepted, which shows that the refusal depends on the chip as well
    // as on the number.
    for (const Case& c : {Case{"E1D9", 0x1, true}, Case{"E1B3", 0x1, true}, Case{"E1D9", 0x2, false},
                          Case{"E1B3", 0x2, false}, Case{"E1A4", 0x1, false}}) {
        SCOPED_TRACE(testing::Message() << c.model << " revision " << c.revision);
        const InitRun run = Initialise(c.model, c.revision, StandardSet);
        if (c.refused) {
            EXPECT_EQ(NDIS_STATUS_DEVICE_FAILED, run.status);
            EXPECT_EQ(0u, run.stage);
            // Chunks are checked rather than starts, because a download that was sent but not
            // started would also leave the start count at 0.
            EXPECT_EQ(0u, run.vornChunks);
        } else {
            // Rules out only the refusal status; the single start below shows that initialise went
            // on to the firmware.
            EXPECT_NE(NDIS_STATUS_DEVICE_FAILED, run.status);
            EXPECT_EQ(1u, run.vornStarts);
        }
    }
}

// An E1F6-class chip below revision 0x22 is refused after its firmware was downloaded, with
// no stage; 0x22 passes. (The lower revision's patch is found applied: it could not be
// confirmed otherwise.)
TEST(ChipFirmwareInit, E1F6ClassRevisionLimitAfterTheDownload) {
    for (const char* model : {"E1F6", "E1B5", "E1C7"}) {
        SCOPED_TRACE(model);
        const InitRun old = Initialise(model, 0x21, [](const chipfw::FirmwareFolder& folder, qx::sim::SimUsbDevice& device) {
            folder.WriteStandardSet();
            device.WriteExt1_32(0x0230, 0x2);  // patch applied
        });
        EXPECT_EQ(NDIS_STATUS_FAILURE, old.status);
        // The status is the same as for a failed download, which records stage 10; stage 0 tells
        // the two apart.
        EXPECT_EQ(0u, old.stage);
        EXPECT_EQ(1u, old.vornStarts) << "the firmware was downloaded and started first";

        const InitRun current = Initialise(model, 0x22, StandardSet);
        EXPECT_EQ(NDIS_STATUS_SUCCESS, current.status);
        EXPECT_EQ(1u, current.vornStarts);
    }
}

TEST(ChipFirmwareInit, FailedDownloadFailsAtStageTen) {
    struct Case {
        const char* name;
        const char* model;
        uint16_t revision;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*prepare)(const chipfw::FirmwareFolder&, qx::sim::SimUsbDevice&);
        ULONG fwError;
    };
    const Case cases[] = {
        {"E1F6 without files", "E1F6", 0x22, [](const chipfw::FirmwareFolder&, qx::sim::SimUsbDevice&) {}, 0},
        {"E1F6 without firmware file", "E1F6", 0x22,
         [](const chipfw::FirmwareFolder& f, qx::sim::SimUsbDevice&) {
             f.WriteStandardSet();
             // The rest of the standard set stays, and the error is then NO_FILE; with an empty
             // folder, the case above, the error stays 0.
             f.Remove(fw::VORN_FILE_E1F6);
         },
         VORN_FW_ERROR_NO_FILE},
        {"E1B3 truncated file", "E1B3", 0x2,
         [](const chipfw::FirmwareFolder& f, qx::sim::SimUsbDevice&) {
             std::vector<uint8_t> image = fw::BuildVornImage(fw::DefaultVornSpec(qx::sim::ChipGroup::JX4X));
             // One byte short of a valid image, and the only file in the folder.
             image.resize(image.size() - 1);
             f.Write(fw::VORN_FILE_JX4X, image);
         },
         VORN_FW_ERROR_BAD_HEADER},
        {"E1A4 firmware never starts", "E1A4", 0x1,
         [](const chipfw::FirmwareFolder& f, qx::sim::SimUsbDevice& device) {
             f.WriteStandardSet();
             // The files are good here and only the start is refused, so no file error is recorded
             // and stage 10 is the only detail left.
             qx::sim::FindFirmwareLoaders(device).vorn->RefuseStart(true);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver_test::AssertRecorder asserts;
        const InitRun run = Initialise(c.model, c.revision, c.prepare);
        EXPECT_EQ(NDIS_STATUS_FAILURE, run.status);
        EXPECT_EQ(10u, run.stage);
        EXPECT_EQ(c.fwError, run.fwError);
        EXPECT_TRUE(driver_test::AssertRecorder::Messages().empty());
        chipfw::ExpectFilesReleased();
    }
}
