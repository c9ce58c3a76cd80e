#include <gtest/gtest.h>
#include "chip_firmware_support.h"
#include "driver/include/trace_flags.h"
#include "driver/chip/firmware.h"
#include "sim/device/vorn_mcu.h"
TEST(ZzFwDebug, E100) {
    qx::trace::SetTraceSinkStderr();
    qx::trace::SetTraceControl(0xFFFFFFFF, TRACE_LEVEL_INFORMATION);
    chipfw::FirmwareFolder folder;
    folder.WriteStandardSet();
    chipfw::FwAdapter a("E100");
    fprintf(stderr, "ver %08x prod %04x\n", a->Chip.AsicVersionId, a->Usb.Device.UsbProductId);
    EXPECT_EQ(0, NICLoadFirmware(a.get()));
    chipfw::FwAdapter b("E1F6");
    qx::sim::SimVornMcu& mcu = qx::sim::SimVornMcu::Attach(b.device());
    folder.Remove("FW_E1F6.bin");
    EXPECT_NE(0, NICLoadFirmware(b.get()));
    fprintf(stderr, "mcu %zu, rec %zu\n", mcu.Commands().size(), b.device().TakeBulkOut(b.device().BulkOutEndpointAddresses()[4]).size());
    qx::trace::SetTraceControl(0, TRACE_LEVEL_NONE);
}
