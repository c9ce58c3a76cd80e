// The RTS-threshold set carried through to the device: the command thread runs the MAC block
// write the set posted, and the RTS configuration register of the simulated chip holds the
// retry limit 0x20 with the threshold in bits 8-23 (all ones when RTS is off).
#include <gtest/gtest.h>

#include "driver/include/oid_codes.h"
#include "tests/oid/oid_set_front_rig.h"

namespace {

constexpr uint16_t RTS_CFG = 0x1344;

struct DeviceRtsCase {
    ULONG threshold;
    NDIS_STATUS status;
    uint32_t registerValue;
};

TEST(OidSetFrontDevice, RtsThresholdReachesTheRtsRegister) {
    const DeviceRtsCase cases[] = {
        {1000, NDIS_STATUS_SUCCESS, 0x0003E820},
        {2347, NDIS_STATUS_SUCCESS, 0x00FFFF20},
        {2348, NDIS_STATUS_INVALID_DATA, 0x00FFFF20},   // the previous 2347 programmed again
        {0, NDIS_STATUS_SUCCESS, 0x00000020},
    };
    set_front::SetFrontRig rig(true);
    for (const DeviceRtsCase& c : cases) {
        SCOPED_TRACE(c.threshold);
        rig.Cmdq().device().WriteMac32(RTS_CFG, 0xDEADBEEF);
        EXPECT_EQ(c.status, rig.SetU32(OID_802_11_RTS_THRESHOLD, c.threshold).status);
        EXPECT_TRUE(cmdq::WaitFor([&] {
            return QXUSBCmdQueueCount(rig.Ad()) == 0 && rig.Cmdq().device().ReadMac32(RTS_CFG) == c.registerValue;
        })) << std::hex << rig.Cmdq().device().ReadMac32(RTS_CFG);
    }
}

}  // namespace
