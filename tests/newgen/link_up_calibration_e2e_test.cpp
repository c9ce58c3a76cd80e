// The E1F6-class link-up calibration set follows link up by its timer: 3 s after an
// infrastructure link comes up, 5 s after an ad hoc one (where the receive DC-offset
// calibration of the centre channel goes first), as the device's calibration log shows.
#include <gtest/gtest.h>

#include "driver/include/adapter.h"
#include "driver/include/shared_field.h"
#include "driver/newgen/mcu_calibration_e1f6.h"
#include "sim/device/vorn_calibration.h"
#include "tests/support/adhoc_pair_rig.h"
#include "tests/support/connect_rig.h"

namespace {

using qx::platform::kTicksPerMs;
using qx::platform::Ticks;

// The link-up set's first member, and the calibration that goes before it on an ad hoc link.
std::optional<qx::sim::SimCalibrationRecord> FirstAfter(qx::sim::SimUsbDevice& device, uint32_t id, Ticks after) {
    for (const qx::sim::SimCalibrationRecord& r : qx::sim::SimVornCalibration::Of(device)->Calibrations()) {
        if (r.id == id && r.sentAt >= after) return r;
    }
    return std::nullopt;
}

// The test sees the link's flag within a millisecond of LinkUp setting it; LinkUp arms the
// timer a few register accesses later, and the command thread then takes the command.
constexpr Ticks EARLY = 2 * kTicksPerMs;
constexpr Ticks LATE = 50 * kTicksPerMs;

}  // namespace

TEST(LinkUpCalibrationE2e, InfrastructureLinkUpCalibratesThreeSecondsLater) {
    connect_rig::Rig rig({.chip = "E1F6"});
    ASSERT_NE(nullptr, rig.Ad());
    qx::sim::ScriptedApConfig ap;
    ap.ssid = "lab";
    ap.channel = 6;
    ap.bssid = {0x02, 0x51, 0x00, 0x00, 0x00, 0x01};
    rig.AddAp(ap);
    ASSERT_TRUE(rig.Base().ListScan().completed);
    ASSERT_TRUE(qxsim::RequestSsid(rig.Base().Adapter().Ndis(), "lab") == NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(rig.Base().WaitUntil([&] { return (rig.Ad()->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0; }, 30000, 1));
    const Ticks linkUp = qx::platform::ClockNow();
    rig.Base().Sleep(4000);
    const auto loft = FirstAfter(rig.Device(), CAL_ID_LOFT, linkUp - EARLY);
    ASSERT_TRUE(loft.has_value()) << "no link-up set within 4 s";
    EXPECT_GE(loft->sentAt - linkUp, 3000 * kTicksPerMs - EARLY);
    EXPECT_LE(loft->sentAt - linkUp, 3000 * kTicksPerMs + LATE);
    EXPECT_FALSE(FirstAfter(rig.Device(), CAL_ID_RXIQC_FI, linkUp - EARLY).value_or(*loft).sentAt < loft->sentAt);
}

TEST(LinkUpCalibrationE2e, AdHocLinkUpCalibratesFiveSecondsLaterAfterTheDcOffset) {
    adhoc_pair::Rig rig({.chips = {"E1F6", "C3D1"}, .security = qxsim::LinkSecurity::Open});
    QXMPAdapter* pAd = rig.Ad(0);
    ASSERT_NE(nullptr, pAd);
    ASSERT_TRUE(qxsim::RequestSsid(rig.Adapter(0).Ndis(), "lab") == NDIS_STATUS_SUCCESS);
    ASSERT_TRUE(rig.WaitUntil([&] { return (pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_ADHOC_ON) != 0; }, 30000, 1));
    const Ticks linkUp = qx::platform::ClockNow();
    rig.Sleep(6000);
    qx::sim::SimUsbDevice& device = rig.Adapter(0).Device();
    const auto loft = FirstAfter(device, CAL_ID_LOFT, linkUp - EARLY);
    ASSERT_TRUE(loft.has_value()) << "no link-up set within 6 s";
    EXPECT_GE(loft->sentAt - linkUp, 5000 * kTicksPerMs - EARLY);
    EXPECT_LE(loft->sentAt - linkUp, 5000 * kTicksPerMs + LATE);
    const auto dcoc = FirstAfter(device, CAL_ID_RXDCOC, linkUp + 4000 * kTicksPerMs);
    ASSERT_TRUE(dcoc.has_value());
    EXPECT_LT(dcoc->sentAt, loft->sentAt) << "the DC offset of the centre channel goes first";
}
