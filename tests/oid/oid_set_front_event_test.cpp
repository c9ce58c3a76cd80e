// The Wi-Fi Direct service's event, registered by handle: the registration references the
// event and posts event 1 to the service, a new handle releases the event it replaces, an
// invalid handle leaves none registered, and halt releases the last reference. Reference
// counts include the service's own handle (1 while nothing else holds the event).
#include <gtest/gtest.h>

#include "driver/include/oid_codes.h"
#include "driver/oid/oid_set_handlers.h"
#include "platform/kernel/event_object.h"
#include "tests/oid/oid_set_front_rig.h"
#include "tests/support/adapter_rig.h"

namespace {

using set_front::SetFrontRig;

std::vector<UCHAR> HandleArgument(HANDLE handle) { return cmdq::U32(static_cast<ULONG>(reinterpret_cast<uintptr_t>(handle))); }

class OidSetFrontEvent : public ::testing::Test {
protected:
    void TearDown() override {
        for (HANDLE h : handles_) qx::platform::CloseUserEvent(h);
    }
    HANDLE NewEvent() {
        handles_.push_back(qx::platform::CreateUserEvent());
        return handles_.back();
    }

private:
    std::vector<HANDLE> handles_;
};

TEST_F(OidSetFrontEvent, RegistrationReferencesTheEventAndPostsEventOne) {
    SetFrontRig rig;
    const HANDLE first = NewEvent();
    const set_front::Outcome o = rig.Set(OID_QX_P2P_EVENT_HANDLE, HandleArgument(first));
    EXPECT_EQ(NDIS_STATUS_SUCCESS, o.status);
    EXPECT_EQ(4u, o.bytesRead);
    EXPECT_EQ(2, qx::platform::UserEventReferences(first));
    EXPECT_NE(nullptr, rig.Ad()->P2p.Ctl.ServiceEvent);
    EXPECT_EQ(1u, rig.Ad()->P2p.Ctl.LastPostedEvent);
    EXPECT_EQ(1u, rig.Ad()->P2p.Ctl.PostedEventCount);
    EXPECT_EQ(1, qx::platform::UserEventSignalled(first));

    // A second registration releases the first event.
    const HANDLE second = NewEvent();
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_QX_P2P_EVENT_HANDLE, HandleArgument(second)).status);
    EXPECT_EQ(1, qx::platform::UserEventReferences(first));
    EXPECT_EQ(2, qx::platform::UserEventReferences(second));
    EXPECT_EQ(2u, rig.Ad()->P2p.Ctl.PostedEventCount);

    OidReleaseP2pEvent(rig.Ad());
    EXPECT_EQ(1, qx::platform::UserEventReferences(second));
    EXPECT_EQ(nullptr, rig.Ad()->P2p.Ctl.ServiceEvent);
}

TEST_F(OidSetFrontEvent, InvalidHandleLeavesNoEventRegistered) {
    SetFrontRig rig;
    const HANDLE registered = NewEvent();
    ASSERT_EQ(NDIS_STATUS_SUCCESS, rig.Set(OID_QX_P2P_EVENT_HANDLE, HandleArgument(registered)).status);

    const HANDLE closed = NewEvent();
    qx::platform::CloseUserEvent(closed);
    const std::vector<ULONG> invalid = {0, 0x7FFFFFF0, static_cast<ULONG>(reinterpret_cast<uintptr_t>(closed))};
    for (ULONG value : invalid) {
        SCOPED_TRACE(value);
        const set_front::Outcome o = rig.SetU32(OID_QX_P2P_EVENT_HANDLE, value);
        EXPECT_EQ(NDIS_STATUS_INVALID_OID, o.status);
        EXPECT_EQ(0u, o.bytesRead);
        EXPECT_EQ(nullptr, rig.Ad()->P2p.Ctl.ServiceEvent);
    }
    // The event registered before is released, not leaked, and no event was posted.
    EXPECT_EQ(1, qx::platform::UserEventReferences(registered));
    EXPECT_EQ(1u, rig.Ad()->P2p.Ctl.PostedEventCount);
}

TEST_F(OidSetFrontEvent, HaltReleasesTheLastReference) {
    adapter_rig::AdapterRig rig("E1F6", adapter_rig::Stage::FULLY_INITIALISED);
    ASSERT_TRUE(rig.Initialized());
    const HANDLE event = NewEvent();
    ULONG read = 0, needed = 0;
    std::vector<UCHAR> argument = HandleArgument(event);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const NDIS_STATUS status = QXMPSetInformation(rig.Ad(), OID_QX_P2P_EVENT_HANDLE, argument.data(), 4, &read, &needed);
    KeLowerIrql(old);
    ASSERT_EQ(NDIS_STATUS_SUCCESS, status);
    EXPECT_EQ(2, qx::platform::UserEventReferences(event));
    rig.Halt();
    EXPECT_EQ(1, qx::platform::UserEventReferences(event));
}

}  // namespace
