// Shared pieces of the lifecycle tests: a sandbox folder holding the standard firmware set
// (and whatever a test writes there, such as the saved profile), a snapshot of what the
// platform has outstanding (pool, threads, armed timers), and the adapter rig with one
// adapter of a chip model plugged in.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "driver/include/adapter.h"
#include "platform/kernel/files.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/timer_dpc.h"
#include "sim/device/firmware_images.h"
#include "sim/host/machine.h"
#include "tests/support/adapter_rig.h"

namespace lifecycle_test {

// A fresh temporary folder with the standard firmware files, set as the file sandbox for the
// lifetime of the object.
class Sandbox {
public:
    Sandbox() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qx_life_XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        const char* made = mkdtemp(buffer.data());
        folder_ = made != nullptr ? made : "";
        EXPECT_FALSE(folder_.empty());
        EXPECT_TRUE(qx::sim::fw::WriteStandardFirmwareSet(folder_));
        qx::platform::SetFileSandboxRoot(folder_);
    }
    ~Sandbox() {
        qx::platform::SetFileSandboxRoot("");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::string& Folder() const { return folder_; }
    std::filesystem::path PathOf(const std::string& name) const { return std::filesystem::path(folder_) / name; }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<uint8_t> Read(const std::string& name) const {
        std::ifstream in(PathOf(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(PathOf(name)); }
    void Remove(const std::string& name) const {
        std::error_code ignored;
        std::filesystem::remove(PathOf(name), ignored);
    }

private:
    std::string folder_;
};

// What the platform has outstanding at one moment.
struct Outstanding {
    qx::platform::PoolUsage pool;
    int threads = 0;
    int timers = 0;
    int files = 0;

    static Outstanding Now() {
        Outstanding o;
        o.pool = qx::platform::OutstandingPool();
        o.threads = qx::platform::LiveSystemThreadCount();
        o.timers = qx::platform::ArmedTimerCount();
        o.files = qx::platform::OpenFileHandleCount();
        return o;
    }
};

// Waits (bounded) for finished threads and queued DPCs, then expects nothing more outstanding
// than at `before`.
inline void ExpectNothingLeft(const Outstanding& before) {
    qx::platform::WaitForSystemThreadCount(before.threads, 1000);
    qx::platform::FlushDpcs();
    const Outstanding now = Outstanding::Now();
    EXPECT_EQ(before.pool.bytes, now.pool.bytes) << "leaked pool bytes";
    EXPECT_EQ(before.pool.allocations, now.pool.allocations) << "leaked allocations";
    EXPECT_EQ(before.threads, now.threads) << "system threads left";
    EXPECT_EQ(before.timers, now.timers) << "armed timers left";
    EXPECT_EQ(before.files, now.files) << "open file handles left";
}

inline const qx::sim::ChipModel& Model(const char* name) { return adapter_rig::ModelOf(name); }

// One machine with one adapter of a chip model plugged in, driver loaded; the test calls
// Initialize.
struct Rig : adapter_rig::AdapterRig {
    explicit Rig(const char* chip, const std::string& registry = "", const qx::sim::SimUsbDeviceOptions& options = {},
                 bool attachLowerDevice = true)
        : AdapterRig(chip, adapter_rig::Stage::PLUGGED,
                     {.device = options, .registry = registry, .attachLowerDevice = attachLowerDevice}) {}
    ULONG Stage() { return FailureStage(); }
};

// Lets `ms` of virtual time pass on the calling (host) thread.
inline void RunFor(ULONG ms) {
    LARGE_INTEGER delay;
    delay.QuadPart = -static_cast<LONGLONG>(ms) * qx::platform::kTicksPerMs;
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
}

}  // namespace lifecycle_test
