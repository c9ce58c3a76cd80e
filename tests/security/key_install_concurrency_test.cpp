// The command thread and the MLME thread install keys at the same moment: their installations
// never interleave on the wire, and neither loses the other's shared-key mode nibble (a
// read-modify-write of one register shared by the key slots).
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "tests/security/key_install_support.h"
#include "tests/support/schedule_scope.h"
#include "tests/support/usb_device_adapter.h"

using namespace key_test;

namespace {

struct Installer {
    QXMPAdapter* pAd;
    ULONG index;
    int iterations;
    PKEVENT start;
    KEVENT ready{};
    int failures = 0;
    std::thread::id thread;
    static void Run(PVOID context) {
        auto* w = static_cast<Installer*>(context);
        w->thread = std::this_thread::get_id();
        KeSetEvent(&w->ready, IO_NO_INCREMENT, FALSE);
        KeWaitForSingleObject(w->start, Executive, KernelMode, FALSE, nullptr);
        for (int i = 0; i < w->iterations; ++i) {
            const Bytes record = AddKeyRecord(w->index, Material(16, static_cast<uint8_t>(w->index * 64 + i)), kBroadcast);
            if (QXMPWPAAddKeyProc(w->pAd, record.data(), static_cast<ULONG>(record.size())) != NDIS_STATUS_SUCCESS)
                ++w->failures;
        }
    }
};

void RunOnThreads(std::vector<Installer>& workers, PKEVENT start) {
    std::vector<PVOID> threads;
    for (auto& worker : workers) {
        KeInitializeEvent(&worker.ready, NotificationEvent, FALSE);
        HANDLE handle;
        ASSERT_EQ(STATUS_SUCCESS, PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                                       &Installer::Run, &worker));
        PVOID thread;
        ASSERT_EQ(STATUS_SUCCESS, ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, &thread, nullptr));
        ZwClose(handle);
        threads.push_back(thread);
    }
    // Both wait at the start line before either goes.
    for (auto& worker : workers) KeWaitForSingleObject(&worker.ready, Executive, KernelMode, FALSE, nullptr);
    KeSetEvent(start, IO_NO_INCREMENT, FALSE);
    for (PVOID thread : threads) {
        EXPECT_EQ(STATUS_SUCCESS, KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr));
        ObDereferenceObject(thread);
    }
}

// Two workers race under a seeded schedule that may hand the run token over at any
// scheduling point (lock releases, waits).
void Race(const char* chip, uint16_t modeWord, uint64_t seed) {
    {
        ScopedSchedule schedule(qx::platform::ScheduleMode::Token, seed);
        KeyRig rig(chip);
        usbdev::SubmitterLog log(rig.Device());
        PDEVICE_OBJECT lower = rig->Usb.Device.LowerDeviceObject;
        rig->Usb.Device.LowerDeviceObject = log.Object();

        // One installation alone: how many vendor requests it makes.
        const Bytes solo = AddKeyRecord(3, Material(16, 0xF0), kBroadcast);
        ASSERT_EQ(NDIS_STATUS_SUCCESS, QXMPWPAAddKeyProc(rig.Ad(), solo.data(), static_cast<ULONG>(solo.size())));
        const size_t perInstall = log.Entries().size();
        ASSERT_GT(perInstall, 3u);
        rig.Device().WriteMac32(modeWord, 0);
        // Each register transfer takes as long as a waiter for the control path sleeps, so
        // both threads are ready at the same moments and the seed picks who goes on.
        for (uint8_t request : {0x02, 0x06, 0x07})
            rig.Device().InjectFault(
                qx::sim::UsbFault::ControlRequest(request).Delay(500 * qx::platform::kTicksPerUs).Always());

        KEVENT start;
        KeInitializeEvent(&start, NotificationEvent, FALSE);
        constexpr int kIterations = 6;
        std::vector<Installer> workers = {{rig.Ad(), 1, kIterations, &start}, {rig.Ad(), 2, kIterations, &start}};
        RunOnThreads(workers, &start);
        for (const auto& w : workers) EXPECT_EQ(0, w.failures) << "key " << w.index;

        // Cut each worker's requests into the runs it made without the other in between: every
        // run must hold whole installations.
        std::map<std::thread::id, std::vector<size_t>> runs;
        std::thread::id previous;
        const auto entries = log.Entries();
        for (size_t i = perInstall; i < entries.size(); ++i) {
            const auto& entry = entries[i];
            if (entry.thread != workers[0].thread && entry.thread != workers[1].thread) continue;
            auto& mine = runs[entry.thread];
            if (mine.empty() || entry.thread != previous) mine.push_back(0);
            ++mine.back();
            previous = entry.thread;
        }
        ASSERT_EQ(2u, runs.size());
        for (const auto& [thread, lengths] : runs) {
            size_t total = 0;
            for (size_t length : lengths) {
                EXPECT_EQ(0u, length % perInstall) << "a run that ends inside an installation";
                total += length;
            }
            EXPECT_EQ(kIterations * perInstall, total);
        }
        // Both keys are AES keys (the WPA group cipher), each in its own nibble.
        EXPECT_EQ(0x00000440u, rig.Device().ReadMac32(modeWord) & 0xFF0);
        rig.Device().ClearFaults();
        rig->Usb.Device.LowerDeviceObject = lower;
    }
}

TEST(KeyInstallConcurrency, CommandAndMlmeThreadsNeverInterleave) {
    for (uint64_t seed : {1u, 2u, 3u, 7u, 11u}) {
        SCOPED_TRACE(seed);
        Race("D4BC", LEGACY_MAP.mode, seed);
        Race("E1B3", NEW_MAP.mode, seed);
    }
}

}  // namespace
