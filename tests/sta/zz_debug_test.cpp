/*
 * Joins a simulated station to a scripted WPA2-CCMP access point with verbose tracing to stderr,
 * so the connection can be followed in the log.
 */
#include <gtest/gtest.h>
#include "platform/trace/trace.h"
#include "driver/include/trace_flags.h"
#include "tests/support/connect_rig.h"
#include "tools/qxsim/passphrase_pmk.h"
TEST(ZzDebug, Wpa2) {
    connect_rig::Rig rig({.chip = "E1F6", .security = qxsim::LinkSecurity::Wpa2Ccmp});
    qx::sim::ScriptedApConfig c; c.ssid = "lab"; c.security = qx::sim::ApSecurity::Wpa2Ccmp; c.passphrase = "correct horse battery";
    rig.AddAp(c);
    // The PMK is derived from passphrase and SSID together, so both must match the access point's.
    const auto pmk = qxsim::PmkFromPassphrase("correct horse battery", "lab");
    EXPECT_EQ(qxsim::SetPmk(rig.Base().Adapter().Ndis(), *pmk), NDIS_STATUS_SUCCESS);
    qx::trace::SetTraceSinkStderr();
    qx::trace::SetTraceControl(FLAG_MLME | FLAG_RX | FLAG_OID, TRACE_LEVEL_VERBOSE);
    rig.Connect("lab");
    qxsim::WaitPortSecured(rig.Ad(), 3000);
    qx::trace::SetTraceSinkNone();
}
