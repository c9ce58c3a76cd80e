// The NDIS stand-in: registration and attributes, timers on the virtual clock, delays and
// time, tagged memory, spin locks, indications and request completion.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/ndis/ndis.h"
#include "platform/ndis/ndis_host.h"
#include "tests/support/platform_ndis_support.h"

using namespace qx::platform::ndis;
using qx::platform::ClockNow;
using qx::platform::kTicksPerMs;
using qx::platform::kTicksPerSecond;
using qx::platform::kTicksPerUs;
using qx::platform::Ticks;
using qx_ndis_test::AssertRecorder;

namespace {

// A level no handler runs at: the mark of a handler that has not run.
constexpr KIRQL UNSEEN_IRQL = 0xFF;

// ---------------------------------------------------------------- a small fake miniport

struct FakeMiniport {
    // Both handles are stored by FakeInitialize and stay null until it accepts a medium, so a
    // handler that completes something through miniportHandle needs an initialised adapter.
    NDIS_HANDLE miniportHandle = nullptr;
    NDIS_HANDLE wrapperContext = nullptr;
    // Armed by FakeQuery for a deferred query. LoadedFake cancels it on the way out, so that it
    // cannot fire into the next test's state.
    NDIS_MINIPORT_TIMER completionTimer{};
    // Points at the requester's own byte count while a query pends. That variable has to live
    // until the timer has fired, so a test waits for the completion before its locals go.
    PULONG pendingBytesWritten = nullptr;
    // Read when the timer fires, not when the query is made; a test may set it at any point before
    // the completion.
    NDIS_STATUS completionStatus = NDIS_STATUS_SUCCESS;
    int halts = 0;
    ULONG attributeFlags = NDIS_ATTRIBUTE_DESERIALIZE;
    // When false, FakeInitialize leaves out the attributes call and still returns success, which
    // is the case the adapter has to catch.
    bool setAttributes = true;
    bool resetPends = false;  // the reset handler returns pending (completed by the test)
    // The level each handler last ran at.
    KIRQL queryIrql = UNSEEN_IRQL;
    KIRQL setIrql = UNSEEN_IRQL;
    KIRQL resetIrql = UNSEEN_IRQL;
};
// One global object, because the initialise handler is given no driver context of its own. It
// registers this object's address as the adapter context, and the query, set, reset and halt
// handlers get it back through their context argument.
FakeMiniport gFake;

// Completes the pending query from a timer, as a driver's worker would: bytes first.
void CompleteQueryLater(PVOID, PVOID context, PVOID, PVOID) {
    auto* fake = static_cast<FakeMiniport*>(context);
    *fake->pendingBytesWritten = 4;
    // The completion record reports the byte count (4 in the request tests), so the count has to
    // be stored before this call.
    NdisMQueryInformationComplete(fake->miniportHandle, fake->completionStatus);
}

// Scans the offered media for 802.3 and reports its index: for 802.5, WAN, 802.3 the result is 2.
// If it is not offered, the handler returns before it writes the index or changes gFake, so a
// later attempt with another list starts from the same state.
NDIS_STATUS FakeInitialize(PNDIS_STATUS, PUINT selected, PNDIS_MEDIUM media, UINT count, NDIS_HANDLE handle,
                           NDIS_HANDLE context) {
    UINT i = 0;
    while (i < count && media[i] != NdisMedium802_3) ++i;
    if (i == count) return NDIS_STATUS_UNSUPPORTED_MEDIA;
    *selected = i;
    gFake.miniportHandle = handle;
    gFake.wrapperContext = context;
    // The 6 is the check-for-hang time in seconds, which the adapter test reads back. Without this
    // call the later handlers would have no context to work on.
    if (gFake.setAttributes) NdisMSetAttributesEx(handle, &gFake, 6, gFake.attributeFlags, NdisInterfaceInternal);
    // The timer has to be initialised before the first deferred query arms it, and initialisation
    // is the last point known to come before the requests.
    NdisMInitializeTimer(&gFake.completionTimer, handle, CompleteQueryLater, &gFake);
    return NDIS_STATUS_SUCCESS;
}
void FakeHalt(NDIS_HANDLE context) { ++static_cast<FakeMiniport*>(context)->halts; }
// Takes one of two paths by OID: 0x00010101 is answered inside the call, while the rest are pended
// and finished by CompleteQueryLater. The request tests pick an OID to choose the path, not for
// its meaning.
NDIS_STATUS FakeQuery(NDIS_HANDLE context, NDIS_OID oid, PVOID buffer, ULONG length, PULONG written, PULONG needed) {
    auto* fake = static_cast<FakeMiniport*>(context);
    // Stored ahead of the branch, so both the immediate and the deferred path leave a level for
    // the tests to check.
    fake->queryIrql = KeGetCurrentIrql();
    if (oid == 0x00010101) {  // answered at once
        // A short buffer is left untouched and the required size reported instead: with a length
        // of 2, needed becomes 4.
        if (length < 4) {
            *needed = 4;
            return NDIS_STATUS_BUFFER_TOO_SHORT;
        }
        std::memset(buffer, 0xAB, 4);
        *written = 4;
        return NDIS_STATUS_SUCCESS;
    }
    // The pointer is stored before the timer is armed, since the callback writes through it.
    fake->pendingBytesWritten = written;  // deferred: completed 50 ms later
    NdisMSetTimer(&fake->completionTimer, 50);
    return NDIS_STATUS_PENDING;
}
// Reports the whole input as read, so a 4-byte set gives a read count of 4, and completes inside
// the call. No SetComplete indication therefore comes from this handler.
NDIS_STATUS FakeSet(NDIS_HANDLE context, NDIS_OID, PVOID, ULONG length, PULONG read, PULONG) {
    static_cast<FakeMiniport*>(context)->setIrql = KeGetCurrentIrql();
    *read = length;
    return NDIS_STATUS_SUCCESS;
}
// A pended reset arms no timer here. The test itself has to end it with NdisMResetComplete, which
// lets it choose the moment and the addressing-reset flag.
NDIS_STATUS FakeReset(PBOOLEAN, NDIS_HANDLE context) {
    auto* fake = static_cast<FakeMiniport*>(context);
    fake->resetIrql = KeGetCurrentIrql();
    return fake->resetPends ? NDIS_STATUS_PENDING : NDIS_STATUS_SUCCESS;
}
// Completes the packets before the send call returns, with a failure status that a test can tell
// from a default success. It goes through gFake's handle and not the context, so the adapter must
// have been initialised.
void FakeSendPackets(NDIS_HANDLE, PPNDIS_PACKET packets, UINT count) {
    for (UINT i = 0; i < count; ++i) NdisMSendComplete(gFake.miniportHandle, packets[i], NDIS_STATUS_FAILURE);
}

// A complete 5.1 record that registration accepts. The record is zeroed first, so the handlers not
// named here are null, and the refusal test can spoil one thing at a time from a known good start.
NDIS51_MINIPORT_CHARACTERISTICS ValidCharacteristics() {
    NDIS51_MINIPORT_CHARACTERISTICS c{};
    c.MajorNdisVersion = 5;
    c.MinorNdisVersion = 1;
    c.InitializeHandler = FakeInitialize;
    c.HaltHandler = FakeHalt;
    c.QueryInformationHandler = FakeQuery;
    c.SetInformationHandler = FakeSet;
    c.ResetHandler = FakeReset;
    c.SendPacketsHandler = FakeSendPackets;
    return c;
}

// A registered fake driver with one adapter record.
struct LoadedFake {
    // The adapter is given the addresses of the driver and device objects. They are declared
    // before it and so destroyed after it, which keeps those addresses valid for the adapter's
    // whole life.
    DRIVER_OBJECT driver{};
    DEVICE_OBJECT pdo{}, fdo{}, lower{};
    std::unique_ptr<MiniportAdapter> adapter;
    // Registers the driver and builds the adapter, but does not call Initialize. Tests that need
    // the fake's handlers do that themselves; those that only indicate through the adapter's
    // handle can go without.
    LoadedFake() {
        // Wipes what the previous test left. A test that changes a gFake setting has to do so
        // after constructing this object, or the change is lost here.
        gFake = FakeMiniport{};
        NDIS_HANDLE wrapper = nullptr;
        NdisMInitializeWrapper(&wrapper, &driver, nullptr, nullptr);
        NDIS51_MINIPORT_CHARACTERISTICS c = ValidCharacteristics();
        // EXPECT and not ASSERT, because gtest's fatal assertions return from the function and
        // cannot be used in a constructor.
        EXPECT_EQ(NDIS_STATUS_SUCCESS, NdisMRegisterMiniport(wrapper, &c, sizeof c));
        AdapterSetup setup;
        setup.driverObject = &driver;
        setup.physicalDeviceObject = &pdo;
        setup.functionalDeviceObject = &fdo;
        setup.nextDeviceObject = &lower;
        adapter = std::make_unique<MiniportAdapter>(setup);
    }
    // Teardown runs in order: stop the timer, let callbacks already queued finish, then drop the
    // registration. The adapter member is destroyed after this body, so a late callback that
    // completes a query still finds it alive.
    ~LoadedFake() {
        BOOLEAN cancelled;
        NdisMCancelTimer(&gFake.completionTimer, &cancelled);
        qx::platform::FlushDpcs();
        ForgetDriverRegistration(&driver);
    }
};

}  // namespace

// ---------------------------------------------------------------- registration

TEST(NdisRegistration, WrapperAndMiniportRecordWhatDriverEntryGave) {
    DRIVER_OBJECT driver{};
    // A path is passed here, unlike in LoadedFake, because this test checks that the wrapper call
    // keeps it in the registration record.
    qx_ndis_test::WideName path(u"\\Registry\\Machine\\System\\qxwlan");
    NDIS_HANDLE wrapper = nullptr;
    NdisMInitializeWrapper(&wrapper, &driver, &path.value, nullptr);
    ASSERT_NE(nullptr, wrapper);
    NDIS51_MINIPORT_CHARACTERISTICS c = ValidCharacteristics();
    ASSERT_EQ(NDIS_STATUS_SUCCESS, NdisMRegisterMiniport(wrapper, &c, sizeof c));

    std::optional<DriverRegistration> reg = FindDriverRegistration(&driver);
    ASSERT_TRUE(reg.has_value());
    EXPECT_TRUE(reg->registered);
    EXPECT_EQ(path.text, reg->registryPath);
    EXPECT_EQ(&FakeInitialize, reg->characteristics.InitializeHandler);
    EXPECT_EQ(&FakeSendPackets, reg->characteristics.SendPacketsHandler);

    // Terminating marks the record and clears its registered flag but does not remove it. The
    // record is looked up again because the optional fetched earlier holds the state from before
    // the call.
    NdisTerminateWrapper(wrapper, nullptr);
    reg = FindDriverRegistration(&driver);
    EXPECT_TRUE(reg->wrapperTerminated);
    EXPECT_FALSE(reg->registered);
    // Removal is a separate step, after which the lookup finds nothing. Without it the record
    // would outlive this test's driver object.
    ForgetDriverRegistration(&driver);
    EXPECT_FALSE(FindDriverRegistration(&driver).has_value());
}

TEST(NdisRegistration, RefusesBadCharacteristics) {
    struct Case {
        const char* what;
        // Gets the record and the length passed with it as separate things, so a case can spoil
        // the contents, the claimed size or both.
        void (*change)(NDIS51_MINIPORT_CHARACTERISTICS&, UINT&);
        NDIS_STATUS expected;
    };
    // Apart from the last one, the cases depart from the valid record in one respect, so the
    // expected status can be laid to that change alone.
    const Case cases[] = {
        {"major version 4", [](auto& c, UINT&) { c.MajorNdisVersion = 4; }, NDIS_STATUS_BAD_VERSION},
        {"minor version 2", [](auto& c, UINT&) { c.MinorNdisVersion = 2; }, NDIS_STATUS_BAD_VERSION},
        {"5.1 record too short", [](auto&, UINT& n) { n -= sizeof(PVOID); }, NDIS_STATUS_BAD_CHARACTERISTICS},
        {"no initialise handler", [](auto& c, UINT&) { c.InitializeHandler = nullptr; }, NDIS_STATUS_BAD_CHARACTERISTICS},
        {"no halt handler", [](auto& c, UINT&) { c.HaltHandler = nullptr; }, NDIS_STATUS_BAD_CHARACTERISTICS},
        {"no send handler of either form", [](auto& c, UINT&) { c.SendPacketsHandler = nullptr; },
         NDIS_STATUS_BAD_CHARACTERISTICS},
        {"5.0 record of 5.0 length", [](auto& c, UINT& n) {
             // A 5.0 record ends where the 5.1 handlers begin, at CancelSendPacketsHandler.
             // Lowering the minor version and the length together must be accepted, whereas the
             // shortened record above still claims 5.1 and is refused.
             c.MinorNdisVersion = 0;
             n = offsetof(NDIS51_MINIPORT_CHARACTERISTICS, CancelSendPacketsHandler);
         }, NDIS_STATUS_SUCCESS},
    };
    for (const Case& k : cases) {
        // Each case has its own driver object and wrapper, so the outcome of one registration
        // cannot affect the next.
        DRIVER_OBJECT driver{};
        NDIS_HANDLE wrapper = nullptr;
        NdisMInitializeWrapper(&wrapper, &driver, nullptr, nullptr);
        NDIS51_MINIPORT_CHARACTERISTICS c = ValidCharacteristics();
        UINT length = sizeof c;
        k.change(c, length);
        EXPECT_EQ(k.expected, NdisMRegisterMiniport(wrapper, &c, length)) << k.what;
        // The record exists even when registration is refused, because initialising the wrapper
        // created it; that is why the lookup is used without a check. Its registered flag must
        // agree with the returned status.
        EXPECT_EQ(k.expected == NDIS_STATUS_SUCCESS, FindDriverRegistration(&driver)->registered) << k.what;
        ForgetDriverRegistration(&driver);
    }
}

TEST(NdisRegistration, HostCanFailWrapperAndRegistration) {
    DRIVER_OBJECT driver{};
    // The start value is non-null so that the null expected after the failure must have been
    // written by the call.
    NDIS_HANDLE wrapper = reinterpret_cast<NDIS_HANDLE>(1);
    FailNextWrapperInitialization();
    NdisMInitializeWrapper(&wrapper, &driver, nullptr, nullptr);
    EXPECT_EQ(nullptr, wrapper);

    // The injected failure is used up by one call: the same call now succeeds. The registration
    // failure below behaves the same way, and a refused registration can be repeated on the same
    // wrapper.
    NdisMInitializeWrapper(&wrapper, &driver, nullptr, nullptr);
    ASSERT_NE(nullptr, wrapper);
    NDIS51_MINIPORT_CHARACTERISTICS c = ValidCharacteristics();
    FailNextMiniportRegistration(NDIS_STATUS_RESOURCES);
    EXPECT_EQ(NDIS_STATUS_RESOURCES, NdisMRegisterMiniport(wrapper, &c, sizeof c));
    EXPECT_FALSE(FindDriverRegistration(&driver)->registered);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, NdisMRegisterMiniport(wrapper, &c, sizeof c));
    ForgetDriverRegistration(&driver);
}

TEST(NdisAdapter, InitializeRecordsAttributesAndDeviceObjects) {
    LoadedFake fake;
    UINT selected = 99;
    // The refused attempt offers no 802.3. It leaves the adapter usable, as the second call on the
    // same object shows.
    EXPECT_EQ(NDIS_STATUS_UNSUPPORTED_MEDIA, fake.adapter->Initialize({NdisMedium802_5}, &selected));
    ASSERT_EQ(NDIS_STATUS_SUCCESS,
              fake.adapter->Initialize({NdisMedium802_5, NdisMediumWan, NdisMedium802_3}, &selected));
    // 802.3 stands third in the offered list, so its zero-based index is 2; the 99 set above could
    // not be mistaken for it.
    EXPECT_EQ(2u, selected);
    AdapterAttributes a = fake.adapter->Attributes();
    EXPECT_TRUE(a.set);
    EXPECT_EQ(&gFake, a.adapterContext);
    EXPECT_EQ(6u, a.checkForHangSeconds);
    EXPECT_EQ(NDIS_ATTRIBUTE_DESERIALIZE, a.flags);
    // The wrapper context given to the initialise handler leads back to the same adapter, which is
    // how configuration calls can find it.
    EXPECT_EQ(fake.adapter.get(), AdapterFromConfigurationContext(gFake.wrapperContext));

    PDEVICE_OBJECT pdo = nullptr, fdo = nullptr, next = nullptr;
    NdisMGetDeviceProperty(gFake.miniportHandle, &pdo, &fdo, &next, nullptr, nullptr);
    EXPECT_EQ(&fake.pdo, pdo);
    EXPECT_EQ(&fake.fdo, fdo);
    EXPECT_EQ(&fake.lower, next);
    // Cleared so that the second query has to write it again. The null arguments show that a
    // driver may ask for one device object alone.
    next = nullptr;
    NdisMGetDeviceProperty(gFake.miniportHandle, nullptr, nullptr, &next, nullptr, nullptr);
    EXPECT_EQ(&fake.lower, next);

    fake.adapter->Halt();
    EXPECT_EQ(1, gFake.halts);
}

TEST(NdisAdapter, SuccessWithoutAttributesTripsAnAssertion) {
    LoadedFake fake;
    // Set after LoadedFake has reset gFake and before Initialize reads it.
    gFake.setAttributes = false;
    AssertRecorder recorder;
    UINT selected;
    // The missing attributes are reported through the assertion alone; the handler's success
    // status still reaches the caller.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, fake.adapter->Initialize({NdisMedium802_3}, &selected));
    EXPECT_TRUE(recorder.Saw("NdisMSetAttributesEx"));
}

TEST(NdisAdapter, ErrorLogKeepsCodeAndValues) {
    LoadedFake fake;
    // The number after the code tells how many values follow it: two here, none in the next entry,
    // whose value list must then be empty.
    NdisWriteErrorLogEntry(fake.adapter->MiniportHandle(), NDIS_ERROR_CODE_HARDWARE_FAILURE, 2, 0x11u, 0x22u);
    NdisWriteErrorLogEntry(fake.adapter->MiniportHandle(), NDIS_ERROR_CODE_TIMEOUT, 0);
    std::vector<ErrorLogEntry> log = fake.adapter->ErrorLog();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(NDIS_ERROR_CODE_HARDWARE_FAILURE, log[0].code);
    EXPECT_EQ((std::vector<ULONG>{0x11, 0x22}), log[0].values);
    EXPECT_TRUE(log[1].values.empty());
}

TEST(NdisAdapter, InvalidHandleTripsAnAssertion) {
    AssertRecorder recorder;
    // The address of a plain int is a non-null handle that belongs to no adapter. The call has to
    // recognise this and name itself in the message.
    int notAnAdapter = 0;
    NdisMIndicateStatusComplete(&notAnAdapter);
    EXPECT_TRUE(recorder.Saw("NdisMIndicateStatusComplete with an invalid miniport adapter handle"));
}

// ---------------------------------------------------------------- timers

namespace {

struct TimerProbe {
    // Raised last in the callback, after the other fields are written, so a test that reads the
    // new count also sees those writes.
    std::atomic<int> fired{0};
    std::vector<Ticks> times;  // written on the DPC thread, read after it is idle
    // Starts at a level the callback does not run at, so a callback that did not run cannot pass
    // for one that ran at the expected level.
    KIRQL irql = 0xFF;
    PVOID context = nullptr;
};

// Notes the virtual time, level and context of a run. The two system arguments have to be null,
// which is checked inside the callback because the test body does not see them.
void ProbeCallback(PVOID, PVOID context, PVOID systemSpecific2, PVOID systemSpecific3) {
    auto* probe = static_cast<TimerProbe*>(context);
    probe->times.push_back(ClockNow());
    probe->irql = KeGetCurrentIrql();
    probe->context = context;
    EXPECT_EQ(nullptr, systemSpecific2);
    EXPECT_EQ(nullptr, systemSpecific3);
    ++probe->fired;
}

// NdisMSleep takes microseconds, hence the factor. The longest sleep here, 120000 ms, gives
// 120,000,000; a 32-bit product would wrap above roughly 4.29 million ms.
void SleepMs(ULONG ms) { NdisMSleep(ms * 1000); }

}  // namespace

TEST(NdisTimers, OneShotSixtySecondsFiresOnceAtItsVirtualTime) {
    // Real time is taken as well, because the sleeps below add up to about 180 virtual seconds and
    // must finish within two real ones.
    auto realStart = std::chrono::steady_clock::now();
    TimerProbe probe;
    NDIS_MINIPORT_TIMER timer{};
    NdisMInitializeTimer(&timer, nullptr, ProbeCallback, &probe);
    Ticks start = ClockNow();
    NdisMSetTimer(&timer, 60000);
    // Stops one millisecond short of the due time to show that nothing fires early; the 2 ms that
    // follow then cross it, ending at 60001 ms.
    SleepMs(59999);
    EXPECT_EQ(0, probe.fired.load());
    SleepMs(2);
    // The sleep only moves the clock past the due time. The callback runs on the DPC thread, so
    // the count is read after that thread has finished its queue.
    qx::platform::FlushDpcs();
    ASSERT_EQ(1, probe.fired.load());
    EXPECT_EQ(start + 60 * kTicksPerSecond, probe.times[0]);
    EXPECT_EQ(DISPATCH_LEVEL, probe.irql);
    EXPECT_EQ(&probe, probe.context);
    SleepMs(120000);
    EXPECT_EQ(1, probe.fired.load());
    EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::seconds(2));
}

TEST(NdisTimers, PeriodicHundredMillisecondsFiresTenTimesInOneSecond) {
    TimerProbe probe;
    NDIS_MINIPORT_TIMER timer{};
    NdisMInitializeTimer(&timer, nullptr, ProbeCallback, &probe);
    Ticks start = ClockNow();
    NdisMSetPeriodicTimer(&timer, 100);
    // The expiries fall at 100, 200 and so on up to 1000 ms. Stopping at 1050 lies halfway to the
    // eleventh, so the count of ten does not hang on a boundary.
    SleepMs(1050);
    qx::platform::FlushDpcs();
    ASSERT_EQ(10, probe.fired.load());
    // Times are compared with the start and not with the previous run, so drift would show: the
    // tenth must fall exactly 1000 ms after arming.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(start + (i + 1) * 100 * kTicksPerMs, probe.times[i]) << i;
    BOOLEAN cancelled = FALSE;
    NdisMCancelTimer(&timer, &cancelled);
    EXPECT_TRUE(cancelled);
    // Five more expiries would have fallen in these 500 ms, at 1100 to 1500, had the cancel not
    // worked.
    SleepMs(500);
    EXPECT_EQ(10, probe.fired.load());
}

TEST(NdisTimers, SettingAgainReplacesTheDueTime) {
    TimerProbe probe;
    NDIS_MINIPORT_TIMER timer{};
    NdisMInitializeTimer(&timer, nullptr, ProbeCallback, &probe);
    Ticks start = ClockNow();
    NdisMSetTimer(&timer, 100);
    // Replaces the first due time instead of adding a second expiry: the sleep passes both 100 and
    // 300 ms, yet there is one run, stamped at 300.
    NdisMSetTimer(&timer, 300);
    SleepMs(500);
    qx::platform::FlushDpcs();
    ASSERT_EQ(1, probe.fired.load());
    EXPECT_EQ(start + 300 * kTicksPerMs, probe.times[0]);
}

TEST(NdisTimers, CancelReportsWhetherTheTimerWasPending) {
    struct Case {
        const char* what;
        void (*prepare)(NDIS_MINIPORT_TIMER*);
        BOOLEAN expected;
        int firedAfter;  // callbacks seen once the original due time has long passed
    };
    const Case cases[] = {
        {"armed one-shot", [](NDIS_MINIPORT_TIMER* t) { NdisMSetTimer(t, 100); }, TRUE, 0},
        {"armed periodic", [](NDIS_MINIPORT_TIMER* t) { NdisMSetPeriodicTimer(t, 100); }, TRUE, 0},
        {"one-shot that fired", [](NDIS_MINIPORT_TIMER* t) {
             // The 20 ms sleep passes the due time and the flush lets the callback finish, so the
             // cancel that follows finds neither an armed timer nor a queued run.
             NdisMSetTimer(t, 10);
             SleepMs(20);
             qx::platform::FlushDpcs();
         }, FALSE, 1},
        {"never armed", [](NDIS_MINIPORT_TIMER*) {}, FALSE, 0},
    };
    for (const Case& k : cases) {
        TimerProbe probe;
        NDIS_MINIPORT_TIMER timer{};
        NdisMInitializeTimer(&timer, nullptr, ProbeCallback, &probe);
        k.prepare(&timer);
        // 0x55 is neither TRUE nor FALSE, so a cancel that wrote nothing would fail in every case.
        BOOLEAN cancelled = 0x55;
        NdisMCancelTimer(&timer, &cancelled);
        EXPECT_EQ(k.expected, cancelled) << k.what;
        // Long enough for three periods of the periodic case, so a timer that was reported as
        // cancelled but went on running would be counted.
        SleepMs(300);
        qx::platform::FlushDpcs();
        EXPECT_EQ(k.firedAfter, probe.fired.load()) << k.what;
    }
}

TEST(NdisTimers, InitializingAnArmedTimerTripsAndLeavesItArmed) {
    TimerProbe probe;
    NDIS_MINIPORT_TIMER timer{};
    NdisMInitializeTimer(&timer, nullptr, ProbeCallback, &probe);
    NdisMSetTimer(&timer, 100);
    {
        // The recorder lives in its own block, so it covers the one call that is expected to trip
        // and is gone for the allowed one below.
        AssertRecorder recorder;
        NdisMInitializeTimer(&timer, nullptr, ProbeCallback, &probe);
        EXPECT_TRUE(recorder.Saw("NdisMInitializeTimer on an armed timer"));
    }
    BOOLEAN cancelled = FALSE;
    // TRUE proves that the refused initialisation left the timer armed; had it been reset, the
    // cancel would find nothing pending.
    NdisMCancelTimer(&timer, &cancelled);
    EXPECT_TRUE(cancelled);
    NdisMInitializeTimer(&timer, nullptr, ProbeCallback, &probe);  // disarmed: allowed again
    SleepMs(200);
    EXPECT_EQ(0, probe.fired.load());
}

namespace {

// Two timers with the same due time. The first one's callback gets the whole pair as its context
// so that it can cancel the second and store the answer.
struct QueuedPair {
    NDIS_MINIPORT_TIMER first{}, second{};
    TimerProbe secondProbe;
    // Written on the DPC thread by CancelTheOther and read by the test after the flush.
    BOOLEAN cancelResult = 0x55;
};

// Runs first: both timers expired together, so the second's callback is queued, not run.
void CancelTheOther(PVOID, PVOID context, PVOID, PVOID) {
    auto* pair = static_cast<QueuedPair*>(context);
    NdisMCancelTimer(&pair->second, &pair->cancelResult);
}

}  // namespace

TEST(NdisTimers, CancelTakesBackAnExpiryWhoseCallbackIsQueued) {
    QueuedPair pair;
    NdisMInitializeTimer(&pair.first, nullptr, CancelTheOther, &pair);
    NdisMInitializeTimer(&pair.second, nullptr, ProbeCallback, &pair.secondProbe);
    // The first timer is armed first and both are due 10 ms later. Its callback is expected to run
    // ahead of the second's; with the two lines swapped the probe could run before the cancel.
    NdisMSetTimer(&pair.first, 10);
    NdisMSetTimer(&pair.second, 10);
    SleepMs(50);
    qx::platform::FlushDpcs();
    // An expiry that is queued but has not run still counts as pending: the cancel reports TRUE
    // and the callback is dropped.
    EXPECT_TRUE(pair.cancelResult);
    EXPECT_EQ(0, pair.secondProbe.fired.load());
}

// ---------------------------------------------------------------- delays and time

TEST(NdisDelays, SleepStallAndClocksShareTheVirtualClock) {
    // Start on a whole millisecond, so that the stall below does not carry the up-time over
    // into the next one whatever time earlier tests left on the clock.
    LARGE_INTEGER toWholeMs;
    // A negative value is a delay relative to now. With 10000 ticks to a millisecond and a
    // remainder of 1200, it waits 8800 ticks; with no remainder it waits one whole millisecond,
    // which also ends on a boundary.
    toWholeMs.QuadPart = -(kTicksPerMs - ClockNow() % kTicksPerMs);
    KeDelayExecutionThread(KernelMode, FALSE, &toWholeMs);
    ASSERT_EQ(0, ClockNow() % kTicksPerMs);
    ULONG upStart, upEnd;
    LARGE_INTEGER sysStart, sysEnd;
    NdisGetSystemUpTime(&upStart);
    NdisGetCurrentSystemTime(&sysStart);
    Ticks start = ClockNow();
    // The up-time counts whole milliseconds, so the tick count is divided down to match it.
    EXPECT_EQ(static_cast<ULONG>(start / kTicksPerMs), upStart);

    NdisMSleep(1500000);  // 1.5 s
    EXPECT_EQ(start + 1500 * kTicksPerMs, ClockNow());
    // A stall moves the virtual clock just as a sleep does, here by 120 microseconds on top of the
    // 1.5 seconds.
    NdisStallExecution(120);
    EXPECT_EQ(start + 1500 * kTicksPerMs + 120 * kTicksPerUs, ClockNow());

    NdisGetSystemUpTime(&upEnd);
    NdisGetCurrentSystemTime(&sysEnd);
    // 1500.12 ms passed and the up-time drops the fraction. Had the start been 0.95 ms into a
    // millisecond, the sum would carry over and the difference would be 1501.
    EXPECT_EQ(1500u, upEnd - upStart);
    // The system time is finer and keeps the stall: 15,000,000 + 1,200 = 15,001,200 ticks.
    EXPECT_EQ(1500 * kTicksPerMs + 120 * kTicksPerUs, sysEnd.QuadPart - sysStart.QuadPart);
}

TEST(NdisDelays, SleepAbovePassiveLevelTrips) {
    AssertRecorder recorder;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    Ticks start = ClockNow();
    NdisMSleep(1000);
    // The level is lowered before the first ASSERT, which returns from the test on failure and
    // would leave the thread at dispatch level for the tests after it.
    KeLowerIrql(old);
    ASSERT_EQ(1u, AssertRecorder::Messages().size());
    EXPECT_TRUE(recorder.Saw("NdisMSleep called above passive level"));
    // An unchanged clock shows that the sleep was refused outright and not merely reported.
    EXPECT_EQ(start, ClockNow());
}

// ---------------------------------------------------------------- memory

TEST(NdisMemory, TaggedAllocationsAreAccountedAndCanBeMadeToFail) {
    const ULONG tag = QX_TAG("Tn1a");
    // Reads this tag's usage afresh at each call. A tag with nothing outstanding may be missing
    // from the map, which counts as zero bytes and zero allocations.
    auto usage = [] {
        auto all = qx::platform::OutstandingPoolByTag();
        auto it = all.find("Tn1a");
        return it == all.end() ? qx::platform::PoolUsage{} : it->second;
    };
    PVOID a = nullptr, b = nullptr;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, NdisAllocateMemoryWithTag(&a, 100, tag));
    ASSERT_EQ(NDIS_STATUS_SUCCESS, NdisAllocateMemoryWithTag(&b, 28, tag));
    // The accounting holds the sizes asked for, 100 + 28 = 128, with no overhead added.
    EXPECT_EQ(128u, usage().bytes);
    EXPECT_EQ(2u, usage().allocations);
    NdisFreeMemory(a, 100, 0);
    EXPECT_EQ(28u, usage().bytes);

    qx::platform::FailPoolAllocationsWithTag(tag);
    // The non-null mark shows that a failed allocation clears the caller's pointer and does not
    // leave it as it was.
    PVOID c = reinterpret_cast<PVOID>(1);
    EXPECT_EQ(NDIS_STATUS_FAILURE, NdisAllocateMemoryWithTag(&c, 16, tag));
    EXPECT_EQ(nullptr, c);
    qx::platform::FailPoolAllocationsWithTag(0);

    // Lets one more allocation through and fails the next: d succeeds and e does not. This works
    // by count, unlike the failure by tag above.
    qx::platform::FailPoolAllocationAfter(1);
    PVOID d = nullptr, e = reinterpret_cast<PVOID>(1);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, NdisAllocateMemoryWithTag(&d, 16, tag));
    EXPECT_EQ(NDIS_STATUS_FAILURE, NdisAllocateMemoryWithTag(&e, 16, tag));
    EXPECT_EQ(nullptr, e);
    // -1 turns the counted failure off. Left on, it would reach into later allocations, in this
    // test and beyond.
    qx::platform::FailPoolAllocationAfter(-1);

    NdisFreeMemory(b, 28, 0);
    NdisFreeMemory(d, 16, 0);
    EXPECT_EQ(0u, usage().allocations);
}

TEST(NdisMemory, ByteHelpers) {
    UCHAR x[6] = {1, 2, 3, 4, 5, 6};
    UCHAR y[6] = {1, 2, 3, 4, 5, 7};
    // The arrays differ in the sixth byte alone, so a length of 5 compares equal and 6 does not.
    // The result is 1 for equal, the reverse of memcmp's zero.
    EXPECT_EQ(1u, NdisEqualMemory(x, y, 5));
    EXPECT_EQ(0u, NdisEqualMemory(x, y, 6));
    NdisMoveMemory(x + 1, x, 4);  // overlapping move keeps the source bytes
    // The bytes 1 2 3 4 move up by one place and the last byte, 6, lies outside the move. A
    // forward byte-by-byte copy would have spread the first 1 over the range.
    EXPECT_EQ(0, std::memcmp(x, "\x01\x01\x02\x03\x04\x06", 6));
    NdisZeroMemory(x, 3);
    EXPECT_EQ(0, std::memcmp(x, "\x00\x00\x00\x03\x04\x06", 6));
}

TEST(NdisStrings, InitializeStringUsesTheTaggedAllocator) {
    auto before = qx::platform::OutstandingPool();
    NDIS_STRING s;
    NdisInitializeString(&s, reinterpret_cast<const UCHAR*>("FW_E1F6.bin"));
    ASSERT_NE(nullptr, s.Buffer);
    // Length counts bytes and the characters take two each, so the 11 characters give a length of
    // 22 and the division by two returns the count.
    EXPECT_EQ(u"FW_E1F6.bin", std::u16string(s.Buffer, s.Length / 2));
    // The terminator stands just past the length and is not counted in it.
    EXPECT_EQ(0, s.Buffer[s.Length / 2]);
    EXPECT_EQ(before.allocations + 1, qx::platform::OutstandingPool().allocations);
    NdisFreeString(s);
    EXPECT_EQ(before.allocations, qx::platform::OutstandingPool().allocations);

    // When its buffer cannot be allocated, the string comes back empty. The call has no status to
    // return, so a null Buffer is how the caller learns of the failure.
    qx::platform::FailPoolAllocationsWithTag(QX_TAG("NDst"));
    NdisInitializeString(&s, reinterpret_cast<const UCHAR*>("x"));
    qx::platform::FailPoolAllocationsWithTag(0);
    EXPECT_EQ(nullptr, s.Buffer);
    EXPECT_EQ(0, s.Length);
}

// ---------------------------------------------------------------- spin locks

TEST(NdisSpinLocks, AcquireRaisesAndReleaseRestoresEachLocksLevel) {
    // Two locks are needed because each one stores the level it was taken at: outer keeps passive,
    // inner keeps dispatch. Releases in reverse order then restore the right level each time.
    NDIS_SPIN_LOCK outer, inner;
    NdisAllocateSpinLock(&outer);
    NdisAllocateSpinLock(&inner);
    ASSERT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());
    NdisAcquireSpinLock(&outer);
    EXPECT_EQ(DISPATCH_LEVEL, KeGetCurrentIrql());
    NdisAcquireSpinLock(&inner);  // taken at dispatch level: its release must stay there
    NdisReleaseSpinLock(&inner);
    EXPECT_EQ(DISPATCH_LEVEL, KeGetCurrentIrql());
    // The Dpr forms are for code that is already at dispatch level, as here under the outer lock,
    // and leave the level as it is.
    NdisDprAcquireSpinLock(&inner);
    NdisDprReleaseSpinLock(&inner);
    EXPECT_EQ(DISPATCH_LEVEL, KeGetCurrentIrql());
    NdisReleaseSpinLock(&outer);
    EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());
    NdisFreeSpinLock(&inner);
    NdisFreeSpinLock(&outer);
}

// ---------------------------------------------------------------- indications

TEST(NdisIndications, RecordedInOrderWithCopiesOfTheirBuffers) {
    LoadedFake fake;
    NDIS_HANDLE h = fake.adapter->MiniportHandle();
    std::vector<IndicationKind> seenByCallback;
    // This callback sees all kinds and the next one status alone. Setting the second does not
    // displace the first, so the five indications below give counts of 5 and 2.
    fake.adapter->SetIndicationCallback([&](const Indication& i) { seenByCallback.push_back(i.kind); });
    int statusCallbacks = 0;
    fake.adapter->SetIndicationCallback(IndicationKind::Status, [&](const Indication&) { ++statusCallbacks; });

    UCHAR record[68] = {};
    record[0] = 2;
    NdisMIndicateStatus(h, 0x60010002, record, sizeof record);
    record[0] = 9;  // the record keeps the bytes as they were at the call
    NdisMIndicateStatus(h, NDIS_STATUS_MEDIA_CONNECT, nullptr, 0);
    NdisMIndicateStatusComplete(h);

    UCHAR frame[60];
    for (int i = 0; i < 60; ++i) frame[i] = static_cast<UCHAR>(i);
    KIRQL old;
    // Receives are indicated at dispatch level, as a driver would from its DPC. The record notes
    // the level, so this entry must differ from the status entries made at passive level.
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // The 60-byte frame is split into 14 header bytes and 46 bytes of data. Lookahead and packet
    // size are equal here, meaning that the whole payload is shown at once.
    NdisMEthIndicateReceive(h, frame, frame, 14, frame + 14, 46, 46);
    NdisMEthIndicateReceiveComplete(h);
    KeLowerIrql(old);

    std::vector<Indication> all = fake.adapter->Indications();
    ASSERT_EQ(5u, all.size());
    EXPECT_EQ(IndicationKind::Status, all[0].kind);
    EXPECT_EQ(0x60010002, all[0].status);
    ASSERT_EQ(68u, all[0].data.size());
    // Still 2 although the caller's array was changed to 9 after the call, so the record holds its
    // own copy.
    EXPECT_EQ(2, all[0].data[0]);
    EXPECT_EQ(NDIS_STATUS_MEDIA_CONNECT, all[1].status);
    EXPECT_TRUE(all[1].data.empty());
    EXPECT_EQ(IndicationKind::StatusComplete, all[2].kind);
    EXPECT_EQ(IndicationKind::EthReceive, all[3].kind);
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + 14), all[3].header);
    EXPECT_EQ(std::vector<uint8_t>(frame + 14, frame + 60), all[3].data);
    EXPECT_EQ(46u, all[3].packetSize);
    EXPECT_EQ(DISPATCH_LEVEL, all[3].irql);
    EXPECT_EQ(PASSIVE_LEVEL, all[0].irql);
    EXPECT_EQ(IndicationKind::EthReceiveComplete, all[4].kind);

    EXPECT_EQ(2u, fake.adapter->IndicationCount(IndicationKind::Status));
    EXPECT_EQ(2, statusCallbacks);
    EXPECT_EQ(5u, seenByCallback.size());
    fake.adapter->ClearIndications();
    EXPECT_TRUE(fake.adapter->Indications().empty());
}

// Indications recorded after a clear are whole and their own, though the record reuses the
// cleared entries' buffers: a shorter one shows none of a longer one's bytes, an empty one
// none at all.
TEST(NdisIndications, RecordedAfterAClearTheyKeepTheirOwnBytes) {
    LoadedFake fake;
    NDIS_HANDLE h = fake.adapter->MiniportHandle();
    UCHAR frame[100];
    // The values start at 0xA0 and wrap to zero at index 96. Bytes left from one part of the frame
    // would therefore not match those expected from another.
    for (int i = 0; i < 100; ++i) frame[i] = static_cast<UCHAR>(0xA0 + i);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // Two long entries with header and data come first, so there are filled buffers to reuse after
    // the clear.
    NdisMEthIndicateReceive(h, frame, frame, 14, frame + 14, 86, 86);
    NdisMEthIndicateReceive(h, frame, frame, 14, frame + 14, 86, 86);
    KeLowerIrql(old);
    fake.adapter->ClearIndications();

    UCHAR status[6] = {1, 2, 3, 4, 5, 6};
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // Shorter than the entry before it, and with a lookahead of 20 out of 30 bytes: the record
    // keeps the 20 that were shown and gives 30 as the packet size.
    NdisMEthIndicateReceive(h, reinterpret_cast<NDIS_HANDLE>(0x51), frame + 50, 14, frame + 64, 20, 30);
    KeLowerIrql(old);
    NdisMIndicateStatus(h, NDIS_STATUS_MEDIA_CONNECT, status, sizeof status);
    NdisMIndicateStatusComplete(h);

    const std::vector<Indication> all = fake.adapter->Indications();
    ASSERT_EQ(3u, all.size());
    EXPECT_EQ(IndicationKind::EthReceive, all[0].kind);
    EXPECT_EQ(std::vector<uint8_t>(frame + 50, frame + 64), all[0].header);
    EXPECT_EQ(std::vector<uint8_t>(frame + 64, frame + 84), all[0].data);
    EXPECT_EQ(30u, all[0].packetSize);
    EXPECT_EQ(reinterpret_cast<NDIS_HANDLE>(0x51), all[0].receiveContext);
    EXPECT_EQ(DISPATCH_LEVEL, all[0].irql);
    EXPECT_EQ(IndicationKind::Status, all[1].kind);
    EXPECT_EQ(NDIS_STATUS_MEDIA_CONNECT, all[1].status);
    // A status indication has no header, so the 14 header bytes of the cleared receive entry must
    // not show through.
    EXPECT_TRUE(all[1].header.empty());
    EXPECT_EQ(std::vector<uint8_t>(status, status + 6), all[1].data);
    EXPECT_EQ(PASSIVE_LEVEL, all[1].irql);
    EXPECT_EQ(IndicationKind::StatusComplete, all[2].kind);
    EXPECT_TRUE(all[2].header.empty());
    EXPECT_TRUE(all[2].data.empty());
}

// A callback that is replaced while it runs on another thread has returned before the
// replacement does; one that replaces itself does not wait for itself.
TEST(NdisIndications, ReplacingACallbackWaitsForItsRunsOnOtherThreads) {
    LoadedFake fake;
    NDIS_HANDLE h = fake.adapter->MiniportHandle();
    // Lets the test wait until the callback is known to be running; replacing it sooner would
    // prove nothing about a run in progress.
    KEVENT entered;
    KeInitializeEvent(&entered, NotificationEvent, FALSE);
    std::atomic<bool> returned{false};
    fake.adapter->SetIndicationCallback(IndicationKind::Status, [&](const Indication&) {
        KeSetEvent(&entered, 0, FALSE);
        LARGE_INTEGER busy;
        busy.QuadPart = -10 * 10000;  // 10 ms
        KeDelayExecutionThread(KernelMode, FALSE, &busy);
        // Set after the delay, as the callback's last act, so the flag is true only once the run
        // is all but over.
        returned = true;
    });
    struct Indicator {
        static void Run(PVOID handle) { NdisMIndicateStatus(handle, NDIS_STATUS_MEDIA_CONNECT, nullptr, 0); }
    };
    HANDLE thread;
    ASSERT_EQ(STATUS_SUCCESS, PsCreateSystemThread(&thread, 0, nullptr, nullptr, nullptr, &Indicator::Run, h));
    KeWaitForSingleObject(&entered, Executive, KernelMode, FALSE, nullptr);
    // Has to block for the rest of the callback's 10 ms. The callback uses locals of this test by
    // reference, so a driver host relies on this wait before it lets such captures go.
    fake.adapter->SetIndicationCallback(IndicationKind::Status, {});
    EXPECT_TRUE(returned);
    PVOID object;
    // A reference to the thread object is taken before its handle is closed, so that the thread's
    // end can still be waited for. The reference is dropped last.
    ASSERT_EQ(STATUS_SUCCESS, ObReferenceObjectByHandle(thread, 0, nullptr, KernelMode, &object, nullptr));
    ZwClose(thread);
    KeWaitForSingleObject(object, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(object);

    int runs = 0;
    fake.adapter->SetIndicationCallback(IndicationKind::Status, [&](const Indication&) {
        ++runs;
        // Replaces the callback from within its own run. Waiting for that run to end would
        // deadlock here; instead the call returns and the second indication finds no callback, so
        // runs stays at 1.
        fake.adapter->SetIndicationCallback(IndicationKind::Status, {});
    });
    NdisMIndicateStatus(h, NDIS_STATUS_MEDIA_CONNECT, nullptr, 0);
    NdisMIndicateStatus(h, NDIS_STATUS_MEDIA_DISCONNECT, nullptr, 0);
    EXPECT_EQ(1, runs);
}

TEST(NdisIndications, ReceivePacketsAndSendCompletions) {
    LoadedFake fake;
    UINT selected;
    // Needed because the fake completes sends through the handle that its initialise handler
    // stored.
    ASSERT_EQ(NDIS_STATUS_SUCCESS, fake.adapter->Initialize({NdisMedium802_3}, &selected));
    NDIS_HANDLE h = fake.adapter->MiniportHandle();
    NDIS_HANDLE packetPool, bufferPool;
    NDIS_STATUS status;
    NdisAllocatePacketPool(&status, &packetPool, 4, 32);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, status);
    NdisAllocateBufferPool(&status, &bufferPool, 4);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, status);
    UCHAR head[14] = {1, 2, 3}, body[5] = {7, 7, 7, 7, 7};
    PNDIS_PACKET packet;
    PNDIS_BUFFER b1, b2;
    NdisAllocatePacket(&status, &packet, packetPool);
    NdisAllocateBuffer(&status, &b1, bufferPool, head, sizeof head);
    NdisAllocateBuffer(&status, &b2, bufferPool, body, sizeof body);
    NdisChainBufferAtBack(packet, b1);
    NdisChainBufferAtBack(packet, b2);
    NDIS_SET_PACKET_HEADER_SIZE(packet, 14);
    // With this status the driver has the packet back as soon as the indication returns, so the
    // test may use the same packet for the send that follows.
    NDIS_SET_PACKET_STATUS(packet, NDIS_STATUS_RESOURCES);
    NdisMIndicateReceivePacket(h, &packet, 1);

    // The array has room for two, but the count passed is one, so a single completion must come
    // back.
    PNDIS_PACKET sent[2] = {packet, packet};
    fake.adapter->SendPackets(sent, 1);  // the fake completes each with failure

    std::vector<Indication> rx = fake.adapter->Indications(IndicationKind::ReceivePacket);
    ASSERT_EQ(1u, rx.size());
    // The record joins the packet's chain into one run of bytes: 14 from the first buffer and 5
    // from the second make 19, with the last body byte at index 18.
    EXPECT_EQ(19u, rx[0].data.size());
    EXPECT_EQ(1, rx[0].data[0]);
    EXPECT_EQ(7, rx[0].data[18]);
    EXPECT_EQ(14u, rx[0].headerSize);
    EXPECT_EQ(NDIS_STATUS_RESOURCES, rx[0].status);
    std::vector<Indication> done = fake.adapter->Indications(IndicationKind::SendComplete);
    ASSERT_EQ(1u, done.size());
    EXPECT_EQ(packet, done[0].packet);
    EXPECT_EQ(NDIS_STATUS_FAILURE, done[0].status);

    // The test still owns the buffers: they are taken off the packet and freed one by one before
    // the packet and then the pools go back.
    PNDIS_BUFFER b;
    NdisUnchainBufferAtFront(packet, &b);
    NdisFreeBuffer(b);
    NdisUnchainBufferAtFront(packet, &b);
    NdisFreeBuffer(b);
    NdisFreePacket(packet);
    NdisFreeBufferPool(bufferPool);
    NdisFreePacketPool(packetPool);
}

// ---------------------------------------------------------------- requests

TEST(NdisRequests, AnsweredAtOnceOrCompletedLater) {
    LoadedFake fake;
    UINT selected;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, fake.adapter->Initialize({NdisMedium802_3}, &selected));

    UCHAR buffer[8] = {};
    ULONG written = 0, needed = 0;
    EXPECT_EQ(NDIS_STATUS_BUFFER_TOO_SHORT, fake.adapter->QueryInformation(0x00010101, buffer, 2, &written, &needed));
    EXPECT_EQ(4u, needed);
    EXPECT_EQ(NDIS_STATUS_SUCCESS, fake.adapter->QueryInformation(0x00010101, buffer, 8, &written, &needed));
    EXPECT_EQ(4u, written);
    EXPECT_FALSE(fake.adapter->RequestPending());
    // A request answered inside the call leaves nothing to wait for, so the wait gives an empty
    // result and not the earlier answer.
    EXPECT_FALSE(fake.adapter->WaitForRequest(kTicksPerSecond).has_value());

    Ticks start = ClockNow();
    // Set before the query is made. An error status is used so that the completion's value can be
    // told from a default success.
    gFake.completionStatus = NDIS_STATUS_INVALID_DATA;
    ASSERT_EQ(NDIS_STATUS_PENDING, fake.adapter->QueryInformation(0x0D710130, buffer, 8, &written, &needed));
    EXPECT_TRUE(fake.adapter->RequestPending());
    // The one-second limit is virtual time and leaves ample room for the 50 ms timer. The
    // completion arrives during this wait.
    std::optional<Indication> completion = fake.adapter->WaitForRequest(kTicksPerSecond);
    ASSERT_TRUE(completion.has_value());
    EXPECT_EQ(IndicationKind::QueryComplete, completion->kind);
    EXPECT_EQ(NDIS_STATUS_INVALID_DATA, completion->status);
    // The driver's completion call passes no OID, so the adapter has to supply it from the request
    // it kept pending.
    EXPECT_EQ(0x0D710130u, completion->oid);
    EXPECT_EQ(4u, completion->bytesWritten);
    EXPECT_FALSE(completion->unexpected);
    EXPECT_EQ(DISPATCH_LEVEL, completion->irql);
    // The time is that of the completion itself, exactly 50 ms after the query, and not the time
    // at which the wait returned.
    EXPECT_EQ(start + 50 * kTicksPerMs, completion->time);
    EXPECT_FALSE(fake.adapter->RequestPending());

    ULONG read = 0;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, fake.adapter->SetInformation(0x0D010204, buffer, 4, &read, &needed));
    EXPECT_EQ(4u, read);
}

TEST(NdisRequests, CompletionsWithoutARequestAreMarkedUnexpected) {
    LoadedFake fake;
    // No Initialize is needed: the completions go straight to the adapter's handle and find no
    // request or reset to match. They are still recorded, in order, but flagged.
    NdisMSetInformationComplete(fake.adapter->MiniportHandle(), NDIS_STATUS_SUCCESS);
    NdisMResetComplete(fake.adapter->MiniportHandle(), NDIS_STATUS_SUCCESS, FALSE);
    std::vector<Indication> all = fake.adapter->Indications();
    ASSERT_EQ(2u, all.size());
    EXPECT_TRUE(all[0].unexpected);
    EXPECT_EQ(IndicationKind::SetComplete, all[0].kind);
    EXPECT_TRUE(all[1].unexpected);
    EXPECT_EQ(2u, fake.adapter->UnexpectedCompletionCount());
}

TEST(NdisRequests, ASecondRequestWhileOneIsPendingTrips) {
    LoadedFake fake;
    UINT selected;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, fake.adapter->Initialize({NdisMedium802_3}, &selected));
    UCHAR buffer[8];
    ULONG written, needed;
    ASSERT_EQ(NDIS_STATUS_PENDING, fake.adapter->QueryInformation(0x0D710130, buffer, 8, &written, &needed));
    {
        AssertRecorder recorder;
        ULONG read;
        // FakeSet would have answered with success, so the failure shows that the adapter refused
        // the request itself.
        EXPECT_EQ(NDIS_STATUS_FAILURE, fake.adapter->SetInformation(0x0D010204, buffer, 4, &read, &needed));
        EXPECT_TRUE(recorder.Saw("another is pending"));
    }
    // The first query is unharmed by the refusal and ends normally. Waiting for it also keeps the
    // byte count alive until the driver has written it.
    std::optional<Indication> completion = fake.adapter->WaitForRequest(kTicksPerSecond);
    ASSERT_TRUE(completion.has_value());
    EXPECT_EQ(IndicationKind::QueryComplete, completion->kind);
    EXPECT_TRUE(fake.adapter->Indications(IndicationKind::SetComplete).empty());
}

// NDIS 5.1 calls the query and set handlers at dispatch level and lowers again afterwards;
// the reset handler runs at the caller's level.
TEST(NdisRequests, HandlersRunAtDispatchLevel) {
    LoadedFake fake;
    UINT selected;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, fake.adapter->Initialize({NdisMedium802_3}, &selected));
    struct Case {
        const char* name;
        std::function<NDIS_STATUS()> request;
        // Tells which of the fake's level fields this request is expected to change.
        KIRQL* handlerIrql;
        NDIS_STATUS status;
    };
    UCHAR buffer[8] = {};
    ULONG done = 0, needed = 0;
    BOOLEAN addressingReset = FALSE;
    MiniportAdapter& ndis = *fake.adapter;
    const Case cases[] = {
        {"query answered at once", [&] { return ndis.QueryInformation(0x00010101, buffer, 8, &done, &needed); },
         &gFake.queryIrql, NDIS_STATUS_SUCCESS},
        {"query pended", [&] { return ndis.QueryInformation(0x0D710130, buffer, 8, &done, &needed); },
         &gFake.queryIrql, NDIS_STATUS_PENDING},
        {"set", [&] { return ndis.SetInformation(0x0D010204, buffer, 4, &done, &needed); }, &gFake.setIrql,
         NDIS_STATUS_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *c.handlerIrql = UNSEEN_IRQL;
        // The level has to be dispatch inside the handler and passive again once the call is back,
        // even when the query was pended.
        EXPECT_EQ(c.status, c.request());
        EXPECT_EQ(DISPATCH_LEVEL, *c.handlerIrql);
        EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());
        // The pended query is finished before the next case, which would otherwise be refused
        // because another request is pending.
        if (c.status == NDIS_STATUS_PENDING) ASSERT_TRUE(ndis.WaitForRequest(kTicksPerSecond).has_value());
    }
    EXPECT_EQ(NDIS_STATUS_SUCCESS, ndis.Reset(&addressingReset));
    EXPECT_EQ(PASSIVE_LEVEL, gFake.resetIrql);
}

// A reset has its own slot: it is passed to the driver while a query pends, and the query
// stays pending until the driver completes it. A pended reset ends with NdisMResetComplete.
TEST(NdisRequests, ResetBesideAPendingQuery) {
    struct Case {
        const char* name;
        bool resetPends;
    };
    const Case cases[] = {{"reset answered at once", false}, {"reset pended", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new adapter for each case, so that counts and pending slots start empty. The reset
        // setting is changed after this line, as construction restores its default.
        LoadedFake fake;
        UINT selected;
        ASSERT_EQ(NDIS_STATUS_SUCCESS, fake.adapter->Initialize({NdisMedium802_3}, &selected));
        gFake.resetPends = c.resetPends;
        UCHAR buffer[8] = {};
        ULONG written = 0, needed = 0;
        // Taken just before the query, as the base for its expected completion time further down.
        const Ticks start = ClockNow();
        ASSERT_EQ(NDIS_STATUS_PENDING, fake.adapter->QueryInformation(0x0D710130, buffer, 8, &written, &needed));

        BOOLEAN addressingReset = FALSE;
        EXPECT_EQ(c.resetPends ? NDIS_STATUS_PENDING : NDIS_STATUS_SUCCESS, fake.adapter->Reset(&addressingReset));
        EXPECT_EQ(c.resetPends, fake.adapter->ResetPending());
        EXPECT_TRUE(fake.adapter->RequestPending()) << "the reset does not end the query";
        if (c.resetPends) {
            {
                AssertRecorder recorder;
                // A reset does not clash with the pending query but does with another pending
                // reset: the slot holds one.
                EXPECT_EQ(NDIS_STATUS_FAILURE, fake.adapter->Reset(&addressingReset));
                EXPECT_TRUE(recorder.Saw("another is pending"));
            }
            // The test plays the driver here and completes the reset with TRUE, which must come
            // back in the record's addressingReset field.
            NdisMResetComplete(fake.adapter->MiniportHandle(), NDIS_STATUS_SUCCESS, TRUE);
            std::optional<Indication> reset = fake.adapter->WaitForReset(kTicksPerSecond);
            ASSERT_TRUE(reset.has_value());
            EXPECT_EQ(IndicationKind::ResetComplete, reset->kind);
            EXPECT_TRUE(reset->addressingReset);
            EXPECT_FALSE(reset->unexpected);
            EXPECT_FALSE(fake.adapter->ResetPending());
            // Completing the reset frees its own slot alone; the query is still waiting for its
            // timer.
            EXPECT_TRUE(fake.adapter->RequestPending());
        } else {
            EXPECT_FALSE(fake.adapter->WaitForReset(kTicksPerSecond).has_value()) << "nothing pended";
        }

        std::optional<Indication> query = fake.adapter->WaitForRequest(kTicksPerSecond);
        ASSERT_TRUE(query.has_value());
        EXPECT_EQ(IndicationKind::QueryComplete, query->kind);
        EXPECT_FALSE(query->unexpected);
        // Both cases give the same time, 50 ms after the query: neither the reset nor the waits
        // for it move the query's completion.
        EXPECT_EQ(start + 50 * kTicksPerMs, query->time);
        EXPECT_EQ(0u, fake.adapter->UnexpectedCompletionCount());
    }
}

// A second completion of one request, or a completion of the wrong kind, is flagged and
// counted; it does not touch the request that is pending.
TEST(NdisRequests, SecondOrMismatchedCompletionIsFlagged) {
    LoadedFake fake;
    UINT selected;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, fake.adapter->Initialize({NdisMedium802_3}, &selected));
    UCHAR buffer[8] = {};
    ULONG written = 0, needed = 0;
    ASSERT_EQ(NDIS_STATUS_PENDING, fake.adapter->QueryInformation(0x0D710130, buffer, 8, &written, &needed));
    // The wrong kind of completion for a pending query. It adds to the unexpected count and leaves
    // the query's slot as it was.
    NdisMSetInformationComplete(fake.adapter->MiniportHandle(), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(1u, fake.adapter->UnexpectedCompletionCount());
    EXPECT_TRUE(fake.adapter->RequestPending()) << "a set completion does not end a query";

    ASSERT_TRUE(fake.adapter->WaitForRequest(kTicksPerSecond).has_value());
    // Still 1: the query's true completion is matched to its request and adds nothing to the
    // count.
    EXPECT_EQ(1u, fake.adapter->UnexpectedCompletionCount());
    // The slot is empty by now, so the same call that would have been right a moment ago is
    // flagged, and the count goes from 1 to 2.
    NdisMQueryInformationComplete(fake.adapter->MiniportHandle(), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(2u, fake.adapter->UnexpectedCompletionCount());
    std::vector<Indication> queries = fake.adapter->Indications(IndicationKind::QueryComplete);
    ASSERT_EQ(2u, queries.size());
    EXPECT_FALSE(queries[0].unexpected);
    EXPECT_TRUE(queries[1].unexpected);
    EXPECT_EQ(0u, queries[1].oid) << "a flagged completion belongs to no request";
}

// The requester's completion step runs once, inside the driver's completion call, after the
// completion is recorded; a request answered at once never runs it.
TEST(NdisRequests, RequesterCompletionStepRunsInsideTheCompletion) {
    LoadedFake fake;
    UINT selected;
    ASSERT_EQ(NDIS_STATUS_SUCCESS, fake.adapter->Initialize({NdisMedium802_3}, &selected));
    std::vector<Indication> seen;
    // Filled in by the step with the number of query completions recorded at that moment. A value
    // of 1 proves that the record is made before the step runs.
    size_t recordedBefore = 0;
    // Runs on the thread that completes the query, inside the timer's callback, hence the dispatch
    // level it expects.
    auto step = [&](const Indication& i) {
        seen.push_back(i);
        recordedBefore = fake.adapter->IndicationCount(IndicationKind::QueryComplete);
        EXPECT_EQ(DISPATCH_LEVEL, KeGetCurrentIrql());
    };
    UCHAR buffer[8] = {};
    ULONG written = 0, needed = 0;
    // The step is passed here too, to show that an answer given inside the call does not use it.
    EXPECT_EQ(NDIS_STATUS_SUCCESS, fake.adapter->QueryInformation(0x00010101, buffer, 8, &written, &needed, step));
    EXPECT_TRUE(seen.empty());

    ASSERT_EQ(NDIS_STATUS_PENDING, fake.adapter->QueryInformation(0x0D710130, buffer, 8, &written, &needed, step));
    ASSERT_TRUE(fake.adapter->WaitForRequest(kTicksPerSecond).has_value());
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(0x0D710130u, seen[0].oid);
    EXPECT_EQ(4u, seen[0].bytesWritten);
    EXPECT_EQ(1u, recordedBefore);

    // The request and its step were used up by the first completion, so this one finds no step to
    // call and the list stays at one entry.
    NdisMQueryInformationComplete(fake.adapter->MiniportHandle(), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(1u, seen.size()) << "a second completion does not reach the requester";
}
