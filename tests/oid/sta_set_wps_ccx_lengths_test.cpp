// Length rules of the WPS and client-extension set requests: a refused length returns its
// status, reads nothing and leaves nothing queued; the records the handlers read at fixed
// offsets (authentication result 18 bytes, capture 18, CCKM key 48) are refused when shorter.
#include "tests/oid/sta_set_wps_ccx_rig.h"

using namespace wps_ccx_test;

namespace {

// Sends set requests through the whole station set handler, one per row of two tables, and
// compares the status, the bytes read and the bytes needed. The rows of REFUSED must fail, and
// their test also looks at the message queue, the command queue, the MLME event and two fields of
// the adapter. The rows of ACCEPTED must succeed with the whole buffer consumed. A last test
// covers the relay of enrollee messages, whose length rule depends on the registrar being active.
struct LengthCase {
    ULONG oid;
    // Size of the buffer, which the table tests fill with 0x01 bytes. For 0 the rig passes a null
    // pointer, so such a row also runs the handler without any buffer.
    ULONG length;
    // Kept per row because refusals differ: an empty fail list is invalid data, while 17 bytes of
    // it are an invalid length.
    NDIS_STATUS status;
    // The length reported back to the caller. The two PBC mode rows expect 4 whether the buffer is
    // too short (2) or too long (8); the other rows expect 0.
    ULONG bytesNeeded;
};

// Every refused case is checked to change nothing the request could have queued.
const LengthCase REFUSED[] = {
    {OID_QX_WSC_MODE, 55, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QXC_WSC_MODE, 57, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_WSC_PROFILE_SET, 995, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QXC_WSC_PROFILE_SET, 997, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_WSC_SPARE_SWITCH, 3, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QXC_WSC_ASSOC_IE, 5, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_WSC_PROBE_IE, 8, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_WSC_DEVICE_INFO, 217, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QXC_WSC_STOP_ON_ERROR, 1, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QXC_WSC_PIN, 7, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QXC_WSC_PIN, 9, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_WSC_PBC_MODE_SET, 2, NDIS_STATUS_INVALID_LENGTH, 4},
    {OID_QX_WSC_PBC_MODE_SET, 8, NDIS_STATUS_INVALID_LENGTH, 4},
    {OID_QX_WSC_ENROLLEE_MESSAGE, 1039, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_WSC_ENROLLEE_MESSAGE, 0, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_WSC_VERSION_SET, 2, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_WSC_OPTIONS_SET, 5, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_WSC_REGISTRAR_OPTION, 1, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_WSC_REGISTRAR_ACCEPT, 3, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_CCX_CONTROL_SET, 2, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_CCX_FAIL_LIST, 0, NDIS_STATUS_INVALID_DATA, 0},
    {OID_QX_CCX_FAIL_LIST, 17, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_CCX_DOT1X, 3, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_CCX_OPTION_05, 3, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_CCX_KEY_READY, 3, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_CCX_CCKM_KEY, 4, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_CCX_CCKM_KEY, 47, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_CCX_KEY_HOLD, 6, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_CCX_KEY_HOLD_PRIVATE, 6, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_CCX_IAPP_FRAME_SET, 25, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_CCX_IAPP_FRAME_SET, 2049, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_CCX_DIAG_MODE, 0, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_CCX_CAPTURE, 1, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_CCX_CAPTURE, 17, NDIS_STATUS_INVALID_LENGTH, 0},
    {OID_QX_CCX_DIAG_TEXT, 0, NDIS_STATUS_INVALID_LENGTH, 0},
};

// The shortest and longest lengths each request takes (a record of 0x01 bytes).
const LengthCase ACCEPTED[] = {
    {OID_QX_WSC_PROFILE_SET, 996, NDIS_STATUS_SUCCESS, 0},
    {OID_QXC_WSC_SPARE_SWITCH, 4, NDIS_STATUS_SUCCESS, 0},
    {OID_QX_WSC_DEVICE_INFO, 218, NDIS_STATUS_SUCCESS, 0},
    {OID_QX_WSC_ENROLLEE_MESSAGE, 1040, NDIS_STATUS_SUCCESS, 0},
    {OID_QX_CCX_FAIL_LIST, 18, NDIS_STATUS_SUCCESS, 0},
    {OID_QX_CCX_DOT1X, 4, NDIS_STATUS_SUCCESS, 0},
    {OID_QX_CCX_OPTION_03, 0, NDIS_STATUS_SUCCESS, 0},
    {OID_QX_CCX_CCKM_KEY, 48, NDIS_STATUS_SUCCESS, 0},
    {OID_QX_CCX_CCKM_KEY_CLEAR, 0, NDIS_STATUS_SUCCESS, 0},
    {OID_QX_CCX_KEY_HOLD, 7, NDIS_STATUS_SUCCESS, 0},
    {OID_QX_CCX_IAPP_FRAME_SET, 26, NDIS_STATUS_SUCCESS, 0},
    {OID_QX_CCX_IAPP_FRAME_SET, 2048, NDIS_STATUS_SUCCESS, 0},
    {OID_QX_CCX_DIAG_MODE, 1, NDIS_STATUS_SUCCESS, 0},
    {OID_QX_CCX_CAPTURE, 18, NDIS_STATUS_SUCCESS, 0},
    {OID_QX_CCX_DIAG_TEXT, 1, NDIS_STATUS_SUCCESS, 0},
};

}  // namespace

TEST(StaSetWpsCcxLengths, RefusedLengthsReadNothingAndQueueNothing) {
    for (const LengthCase& c : REFUSED) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.oid << std::dec << ", " << c.length << " bytes");
        // A new adapter for each row, so that nothing one request queued or changed can reach the
        // checks of the next.
        WpsCcxRig rig;
        rig->Wps.Session.RegistrarActive = 1;   // the relay tests its length only then
        EXPECT_EQ(c.status, rig.SetSta(c.oid, Bytes(c.length, 0x01)));
        // The rig presets both counts to 0xDEAD before the call, so a 0 here was written during
        // the request and is not a leftover.
        EXPECT_EQ(0u, rig.bytesRead);
        EXPECT_EQ(c.bytesNeeded, rig.bytesNeeded);
        EXPECT_TRUE(rig.Messages().empty());
        EXPECT_TRUE(rig.Commands().empty());
        EXPECT_FALSE(rig.MlmeEventSet());
        EXPECT_EQ(0u, rig->Ext.CcxCaptureEnabled);
        EXPECT_EQ(0u, rig->Wps.Session.PbcSessionCount);
    }
}

TEST(StaSetWpsCcxLengths, AcceptedLengthsReadTheWholeBuffer) {
    for (const LengthCase& c : ACCEPTED) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.oid << std::dec << ", " << c.length << " bytes");
        WpsCcxRig rig;
        EXPECT_EQ(c.status, rig.SetSta(c.oid, Bytes(c.length, 0x01)));
        // Success must account for the full buffer, not just the part a handler uses: a 2048-byte
        // IAPP frame reports 2048 bytes read.
        EXPECT_EQ(c.length, rig.bytesRead);
        EXPECT_EQ(0u, rig.bytesNeeded);
    }
}

// RegistrarActive is not set here, so the 5-byte record passes, although the same request is
// refused at 1039 bytes once a registrar is active.
TEST(StaSetWpsCcxLengths, RelayWithoutAnActiveRegistrarSucceedsWhateverTheLength) {
    WpsCcxRig rig;
    EXPECT_EQ(NDIS_STATUS_SUCCESS, rig.SetSta(OID_QX_WSC_ENROLLEE_MESSAGE, Bytes(5, 0)));
    EXPECT_EQ(5u, rig.bytesRead);
    // The record counts as consumed, yet no push-button session comes out of it.
    EXPECT_EQ(0u, rig->Wps.Pending.PbcRecords);
}
